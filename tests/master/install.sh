#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Installs the master's npm packages, pinned by package-lock.json, into
# tests/master/node_modules unless that version is there already. canopen
# needs node-crc, a small native addon that node-gyp builds against the
# Node.js headers installed with node (/usr/include/node), not downloaded ones.
set -eu
cd "$(dirname "$0")"
want=$(node -p "require('./package-lock.json').packages['node_modules/canopen'].version")
have=$(node -p "try { require('./node_modules/canopen/package.json').version } catch (e) { '' }")
if [ "$want" != "$have" ]; then
    nodedir=$(dirname "$(dirname "$(command -v node)")")
    npm ci --no-audit --no-fund --loglevel=error --nodedir="$nodedir"
fi
