#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing:
# the tool chain, GoogleTest, can-utils and python-can for the bus tests,
# clang-format, clang-tidy and cppcheck for the static checks, the 32- and
# 64-bit ARM cross compilers and qemu-user for the armhf and arm64 builds,
# valgrind for benchmarks/count_instructions.sh, and Node.js with npm for the
# independent master (tests/master, which installs its npm package itself).
# With --run (./run.sh): only what building and running the device needs.
set -euo pipefail

packages=(cmake g++ clang libgtest-dev libgmock-dev libbenchmark-dev can-utils python3-can clang-format clang-tidy
    cppcheck git make g++-arm-linux-gnueabihf g++-aarch64-linux-gnu qemu-user valgrind)
missing=()
if [ "${1:-}" = "--run" ]; then
    packages=(cmake make g++)
else
    # Node.js may come from another source than Debian (with npm inside): only
    # when there is no npm at all are Debian's packages taken.
    command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
fi
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "Installing missing Debian packages: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
