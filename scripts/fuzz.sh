#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each one.
#   scripts/fuzz.sh [seconds]   each target for `seconds` (default 300)
#   scripts/fuzz.sh --smoke     each target for about 20 s (CI)
# The seed corpora in fuzz/corpus/<target>/ are replayed first (regression inputs live there
# too); what a run discovers goes to the build folder, never into the repository. A crash stops
# the script with its input under <build>/fuzz-work/artifacts/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=300
if [[ "${1:-}" == "--smoke" ]]; then
  seconds=${ORVANLINK_FUZZ_SMOKE_SECONDS:-20}
elif [[ -n "${1:-}" ]]; then
  seconds=$1
fi
build=${ORVANLINK_FUZZ_BUILD:-$root/build-fuzz}
jobs=${JOBS:-2}
targets=(${ORVANLINK_FUZZ_TARGETS:-sync_payload settings cache args wincmdline error_text host})

cxx=${ORVANLINK_FUZZ_CXX:-}
if [[ -z "$cxx" ]]; then
  for c in clang++-16 clang++; do
    if command -v "$c" >/dev/null; then cxx=$c; break; fi
  done
fi
if [[ -z "$cxx" ]]; then
  echo "fuzz: clang++ not found (install clang-16 and libclang-rt-16-dev)" >&2
  exit 1
fi
cc=${cxx/clang++/clang}

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" >/dev/null
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}" >/dev/null

work=$build/fuzz-work
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$root/fuzz/ubsan.supp"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
status=0
printf '%-14s %10s %12s %8s  %s\n' target seconds executions corpus result
for t in "${targets[@]}"; do
  mkdir -p "$work/corpus/$t" "$work/artifacts/$t"
  log=$work/$t.log
  set +e
  "$build/bin/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 -max_len=65536 \
    -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$work/artifacts/$t/" \
    "$work/corpus/$t" "fuzz/corpus/$t" >"$log" 2>&1
  rc=$?
  set -e
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  size=$(find "$work/corpus/$t" -type f | wc -l)
  result=ok
  if ((rc != 0)); then
    result="FAILED (see $log)"
    status=1
  fi
  printf '%-14s %10s %12s %8s  %s\n' "$t" "$seconds" "${execs:-?}" "$size" "$result"
done
exit $status
