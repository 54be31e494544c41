#!/usr/bin/env bash
# Builds the interface and the program, and the host tests and benchmarks,
# into build/. Arguments go to `cmake --build`: `scripts/build.sh --target
# pembrix` builds only the program and what it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" "$@"
