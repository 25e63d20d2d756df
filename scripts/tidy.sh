#!/usr/bin/env bash
# `make tidy`: checks the C++ names against docs/conventions.md with clang-tidy (.clang-tidy) over
# the native build's compile database. clang-tidy 16 takes C++23 as c++2b and, like the fuzz
# build, needs the concepts level that GCC 12's <expected> asks for.
set -euo pipefail
cd "$(dirname "$0")/.."
files=$(git ls-files 'client/*.cpp' 'tools/*.cpp' | grep -v '_windows\.cpp$' | grep -v '_dpapi\.cpp$' | grep -v '_winhttp\.cpp$')
out=$(clang-tidy-16 -p build --quiet --extra-arg=-std=c++2b --extra-arg=-D__cpp_concepts=202002L \
  --extra-arg=-Wno-error $files 2>&1 | grep -E 'warning:|error:' | grep -v "'expr-type'" || true)
if [[ -n "$out" ]]; then
  echo "$out"
  exit 1
fi
echo "tidy: names follow docs/conventions.md"
