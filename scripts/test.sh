#!/usr/bin/env bash
# `make test`: the whole suite. Native build (unit, integration, page, window, fault tests),
# then the sanitizer builds (ASan+UBSan: every C++ test; TSan: the thread tests), the Windows
# cross-build under Wine, and a short run of every fuzz target. Exits non-zero on any failure.
#
# ORVANLINK_TEST_STAGES limits the stages (e.g. "native" or "native asan"); default: all.
set -uo pipefail
cd "$(dirname "$0")/.."
JOBS="${CTEST_JOBS:-2}"
STAGES="${ORVANLINK_TEST_STAGES:-native asan tsan windows fuzz}"
failed=()

stage() { [[ " $STAGES " == *" $1 "* ]]; }
run_stage() {
  local name=$1; shift
  echo "==== stage: $name"
  local t0=$SECONDS
  if "$@"; then
    echo "==== stage $name passed ($((SECONDS - t0)) s)"
  else
    echo "==== stage $name FAILED ($((SECONDS - t0)) s)"
    failed+=("$name")
  fi
}

native() { ctest --preset default -j "$JOBS"; }
sanitizer() {
  local preset=$1
  cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$(nproc)" &&
    ctest --preset "$preset" -j "$JOBS"
}

stage native && run_stage native native
stage asan && run_stage asan sanitizer asan
stage tsan && run_stage tsan sanitizer tsan
if stage windows && [[ -x scripts/windows-test.sh ]]; then run_stage windows bash scripts/windows-test.sh; fi
if stage fuzz && [[ -x scripts/fuzz.sh ]]; then run_stage fuzz bash scripts/fuzz.sh --smoke; fi

if ((${#failed[@]})); then
  echo "make test: FAILED stages: ${failed[*]}"
  exit 1
fi
echo "make test: all stages passed"
