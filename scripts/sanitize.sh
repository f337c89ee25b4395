#!/usr/bin/env bash
# Builds vesko-sleep and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer in their own folder (build-sanitize/) and runs the
# unit tests and the end-to-end tests there. Any sanitizer report fails the
# run: every finding is fatal to the process that makes it, and each report
# is also written to a file under the build folder, so that one from a
# program whose exit status no test looks at (the program under an
# end-to-end test, a child it starts) still fails the run.
# VESKO_SANITIZE_BUILD_DIR sets the folder, VESKO_BUILD_JOBS and
# VESKO_TEST_JOBS the parallelism; arguments are passed on to ctest (e.g. -R NAME).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD

build=${VESKO_SANITIZE_BUILD_DIR:-build-sanitize}
jobs=${VESKO_TEST_JOBS:-$(nproc)}
bash scripts/setup.sh
# g++: clang 14 cannot compile libstdc++ 12's <expected>. With g++'s
# runtimes an UndefinedBehaviorSanitizer report ignores log_path once
# AddressSanitizer has one, so undefined behaviour traps instead and comes
# out as AddressSanitizer's report of the signal, with the stack, in the log.
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc \
  -DCMAKE_CXX_FLAGS=-fsanitize-undefined-trap-on-error -DCMAKE_C_FLAGS=-fsanitize-undefined-trap-on-error \
  -DVESKO_SANITIZE=address,undefined -DVESKO_BUILD_BENCH=OFF
cmake --build "$build" -j "${VESKO_BUILD_JOBS:-$(nproc)}"

reports=$root/$build/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
supp=$root/tests/sanitize
export ASAN_OPTIONS="halt_on_error=1:handle_sigill=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:log_path=$reports/asan"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"

status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@" || status=$?

shopt -s nullglob
found=("$reports"/*)
if [[ ${#found[@]} -gt 0 ]]; then
  echo "sanitize: ${#found[@]} sanitizer report(s):" >&2
  for f in "${found[@]}"; do
    echo "==== $f" >&2
    head -n 60 "$f" >&2
  done
  status=1
fi
[[ $status -eq 0 ]] && echo "sanitize: no sanitizer reports"
exit "$status"
