#!/usr/bin/env bash
# Builds the Debian package into dist/ (dist/vesko-sleep_<version>_<arch>.deb)
# from a build of the program alone in build-package/ (VESKO_PACKAGE_BUILD_DIR
# sets another folder), with the same build type as the tests use.
# VESKO_BUILD_JOBS sets the build's parallelism. One commit gives the same
# package byte for byte wherever the tree lies.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build=${VESKO_PACKAGE_BUILD_DIR:-build-package}
# cpack gives the archive's members the modes its files were made with.
umask 022
bash scripts/setup.sh
cmake -S . -B "$build" -G Ninja -DVESKO_BUILD_TESTS=OFF -DVESKO_BUILD_BENCH=OFF
cmake --build "$build" ${VESKO_BUILD_JOBS:+-j "$VESKO_BUILD_JOBS"}
rm -rf "$build/cpack"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$build/cpack"
mkdir -p dist
for deb in "$build"/cpack/*.deb; do
  cp "$deb" dist/
  echo "package: dist/$(basename "$deb")"
done
