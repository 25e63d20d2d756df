#!/usr/bin/env bash
# Runs the whole CTest suite of the native build; exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
ctest --preset default -j "${CTEST_JOBS:-2}"
