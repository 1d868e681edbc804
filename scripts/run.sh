#!/usr/bin/env bash
# Builds the release configuration and starts the program with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXIL_BUILD_TESTS=OFF -DVEXIL_BUILD_BENCH=OFF
cmake --build build/release
exec build/release/src/app/vexil "$@"
