#!/usr/bin/env bash
# Builds the WebAssembly library, the npm package and the web page with
# Debian's emscripten: build-wasm/package/ and build-wasm/page/.
# Usage: web/build.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-wasm}
# Debian's emscripten finds its JavaScript tools (acorn) only through this.
export NODE_PATH=/usr/share/nodejs
emcmake cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j2
