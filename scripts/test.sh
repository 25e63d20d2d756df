#!/usr/bin/env bash
# `make test`: the whole suite. Native build (unit, integration, page, window, fault tests),
# the release package (`make package`: the shipped program is a release build), then the
# sanitizer builds (ASan+UBSan: every C++ test; TSan: the thread tests), the Windows
# cross-build under Wine, and a short run of every fuzz target; last, a check that no process the
# suite started is still running. Exits non-zero on any failure.
#
# ORVANLINK_TEST_STAGES limits the stages (e.g. "native" or "native asan"); default: all.
# "release" uses the native stage's build (its demo server and development program).
set -uo pipefail
cd "$(dirname "$0")/.."
JOBS="${CTEST_JOBS:-2}"
STAGES="${ORVANLINK_TEST_STAGES:-native release asan tsan windows fuzz}"
failed=()

# Every process the suite starts inherits this mark (unique to the run); whatever still carries
# it once the stages are over was left running by a test.
export ORVANLINK_TEST_RUN="$$-$(date +%s%N)"
# The sample catalogs name LAN addresses; the program's reachability checks stay on this
# machine during the tests (the suite's own listeners are on 127.0.0.1). Only development
# builds read this test hook: the release stage's packaged programs show no host to check
# (tests/e2e/release_test.sh), and the Windows suites ask for it in-process.
export ORVANLINK_REACH_LOOPBACK_ONLY=1
# The program ignores the proxy variables (a test sets them to show it), but the browser and
# tools the tests drive may not; the suite's servers are local, so a proxy from the machine's
# environment must not come between them.
unset http_proxy https_proxy all_proxy HTTPS_PROXY ALL_PROXY no_proxy NO_PROXY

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
# The .deb exactly as `make package` builds it, checked by its program and window.
release() {
  make --no-print-directory package &&
    ORVANLINK_BIN_DIR="$PWD/build/bin" ORVANLINK_SOURCE_DIR="$PWD" \
      ORVANLINK_ARTIFACT_DIR="$PWD/test-artifacts" \
      bash tests/e2e/release_test.sh build-release/orvanlink-launcher_*_amd64.deb
}
sanitizer() {
  local preset=$1
  cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$(nproc)" &&
    ctest --preset "$preset" -j "$JOBS"
}

stage native && run_stage native native
stage release && run_stage release release
stage asan && run_stage asan sanitizer asan
stage tsan && run_stage tsan sanitizer tsan
if stage windows && [[ -x scripts/windows-test.sh ]]; then run_stage windows bash scripts/windows-test.sh; fi
if stage fuzz && [[ -x scripts/fuzz.sh ]]; then run_stage fuzz bash scripts/fuzz.sh --smoke; fi

# Lists (pid and command line) the processes that still carry this run's mark and ends them,
# by id; fails when there were any. Processes on their way out get a few seconds first (a web
# view's helper processes end shortly after the window's own). The scanner runs without the
# mark, so it never finds itself.
leftovers() {
  env -u ORVANLINK_TEST_RUN python3 - "$ORVANLINK_TEST_RUN" "$$" "$(pwd)/" <<'EOF'
import os, signal, sys, time

mark = b"ORVANLINK_TEST_RUN=" + sys.argv[1].encode()
skip = {int(sys.argv[2]), os.getpid(), os.getppid()}
checkout = sys.argv[3].encode()

def marked():
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) in skip:
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                raw = f.read()
            try:
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if mark not in f.read().split(b"\0"):
                        continue
            except PermissionError:
                # The program and the bridge host make themselves non-dumpable, which hides
                # their environment from other processes unless we run as root: a program
                # of ours started from this checkout and still running counts as left over.
                if os.stat(f"/proc/{entry}").st_uid != os.getuid() or not raw.startswith(checkout):
                    continue
            cmd = raw.replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:  # gone meanwhile, or another user's
            continue
        found.append((int(entry), cmd))
    return found

deadline = time.monotonic() + 10
found = marked()
while found and time.monotonic() < deadline:
    time.sleep(0.5)
    found = marked()
for pid, cmd in found:
    print(f"  still running: {pid} {cmd}")
for pid, _ in found:
    try:
        os.kill(pid, signal.SIGTERM)
    except OSError:
        pass
sys.exit(1 if found else 0)
EOF
}
run_stage "no-leftovers" leftovers

if ((${#failed[@]})); then
  echo "make test: FAILED stages: ${failed[*]}"
  exit 1
fi
echo "make test: all stages passed"
