#!/usr/bin/env bash
# Builds vesko-sleep in build/ and runs every test: the unit tests and the
# end-to-end tests, which run the real program in tests/e2e/sandbox.sh.
# Exits non-zero when anything fails. VESKO_TEST_JOBS sets the parallelism,
# VESKO_BUILD_DIR the build folder (default build/).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build=${VESKO_BUILD_DIR:-build}
bash scripts/setup.sh
cmake -S . -B "$build" -G Ninja
cmake --build "$build"
jobs=${VESKO_TEST_JOBS:-$(nproc)}
ctest --test-dir "$build" --output-on-failure -j "$jobs"
