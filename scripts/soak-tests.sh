#!/usr/bin/env bash
# Runs the whole test suite N times while two busy loops keep the processors loaded, and prints
# how many rounds passed. A test that fails in any round has a race to find and mend at its
# root; it is never to be retried or loosened.
#   scripts/soak-tests.sh 3            # after ./test.sh has built build/
#   scripts/soak-tests.sh 3 build/asan # the sanitizer build (its "engine" tests left out)
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:?usage: scripts/soak-tests.sh ROUNDS [BUILD_DIR]}
build=${2:-build}
[[ -f $build/CTestTestfile.cmake ]] || { echo "no test build in $build: run ./test.sh first" >&2; exit 2; }
cmake --build "$build" >/dev/null
exclude=()
[[ $build == *asan* ]] && exclude=(-LE engine)

busy() { while :; do :; done; }
busy & first=$!
busy & second=$!
trap 'kill "$first" "$second" 2>/dev/null || true' EXIT

log=$(mktemp)
passed=0
for ((round = 1; round <= rounds; round++)); do
  if ctest --test-dir "$build" -j "$(nproc)" "${exclude[@]}" --output-on-failure >"$log" 2>&1; then
    passed=$((passed + 1))
    echo "round $round: passed"
  else
    echo "round $round: FAILED"
    sed -n '/The following tests FAILED/,$p' "$log"
    cp "$log" "$build/soak-round-$round.log"
    echo "(whole output in $build/soak-round-$round.log)"
  fi
done
rm -f "$log"
echo "$passed of $rounds rounds passed with the processors loaded by two busy loops"
((passed == rounds))
