#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing:
# the tool chain, GoogleTest, can-utils and python-can for the bus tests, and
# clang-format and cppcheck for the static checks.
set -euo pipefail

packages=(cmake g++ clang libgtest-dev libgmock-dev libbenchmark-dev can-utils python3-can clang-format cppcheck git)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
