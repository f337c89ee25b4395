#!/usr/bin/env bash
# Builds vesko-sleep and starts it; arguments go to the program.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja
cmake --build build --target vesko-sleep
exec ./build/src/vesko-sleep "$@"
