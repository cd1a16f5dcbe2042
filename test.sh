#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds sorafumi and runs the whole test suite twice:
# once as built for users, once under AddressSanitizer and UndefinedBehaviorSanitizer; then
# each fuzz target of the pure readers for 20 seconds (tests/fuzz/run.sh).
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh --test

# Every source file as .clang-format lays it out.
mapfile -t sources < <(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp')
clang-format --dry-run --Werror "${sources[@]}"

werror=OFF
[[ ${CI:-} == true ]] && werror=ON
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORAFUMI_TESTS=ON \
  -DSORAFUMI_WERROR=$werror -DSORAFUMI_FUZZ=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSORAFUMI_SANITIZE=ON -DSORAFUMI_TESTS=ON \
  -DSORAFUMI_WERROR=$werror >/dev/null
cmake --build build/asan -j "$jobs"
# Cases labelled "engine" spend their time decoding audio inside the engine, which is not
# instrumented; our side of them (reading chunks, the segment callback) is covered under the
# sanitizers by the job and link tests, so they run in the first pass only.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan -j "$jobs" --output-on-failure -LE engine

# Five targets, 20 s each: about 100 s in all. tests/fuzz/run.sh SECONDS runs them longer.
tests/fuzz/run.sh 20 build
