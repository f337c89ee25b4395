#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz (clang 16, AddressSanitizer and
# UndefinedBehaviorSanitizer on) in build-fuzz/, runs each over its seed
# corpus (tests/fuzz/corpus/<target>), then fuzzes every target at once for
# SECONDS more (default 20). Fails when a target crashes or fails a check;
# the input that did it is left in build-fuzz/artifacts/.
#   bash scripts/fuzz.sh            # as in .ci/run
#   bash scripts/fuzz.sh 3600       # a longer run
#   VESKO_FUZZ_TARGETS="url base64" bash scripts/fuzz.sh 600
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD

seconds=${1:-20}
build=${VESKO_FUZZ_BUILD_DIR:-build-fuzz}
bash scripts/setup.sh --fuzz
# libc++: clang 16 cannot compile libstdc++ 12's <expected>.
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_CXX_FLAGS=-stdlib=libc++ -DCMAKE_EXE_LINKER_FLAGS=-stdlib=libc++ \
  -DVESKO_SANITIZE=fuzzer-no-link,address,undefined -DVESKO_BUILD_FUZZ=ON \
  -DVESKO_BUILD_TESTS=OFF -DVESKO_BUILD_BENCH=OFF
cmake --build "$build" -j "${VESKO_BUILD_JOBS:-$(nproc)}" --target fuzz_targets

targets=${VESKO_FUZZ_TARGETS:-$(cd tests/fuzz/corpus && echo *)}
artifacts=$root/$build/artifacts
mkdir -p "$artifacts"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

run_target() {
  local name=$1 bin=$root/$build/tests/fuzz/fuzz_$1 seeds=$root/tests/fuzz/corpus/$1
  local found=$root/$build/corpus/$1
  mkdir -p "$found"
  # Every seed once, then new inputs for the time given; new ones are kept
  # in the build folder, never in the repository.
  "$bin" "$seeds"/* &&
    "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$name-" "$found" "$seeds"
}

declare -A pids
for t in $targets; do
  run_target "$t" >"$root/$build/fuzz-$t.log" 2>&1 &
  pids[$t]=$!
done
status=0
for t in $targets; do
  if wait "${pids[$t]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$root/$build/fuzz-$t.log" | grep -o '[0-9]*$' || true)
    echo "fuzz: $t: ${runs:-?} inputs, no crash"
  else
    echo "fuzz: $t FAILED; its log:" >&2
    tail -n 60 "$root/$build/fuzz-$t.log" >&2
    status=1
  fi
done
exit "$status"
