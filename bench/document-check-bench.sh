#!/usr/bin/env bash
# What knowing a document by its bytes costs a job, run by hand (not in CI): the claim on a
# name where another input's document of BYTES (default 1 MB, the transcript of many hours)
# stands, against one where nothing stands.
#
#   bench/document-check-bench.sh [BUILD_DIR]
#
# Environment: BENCH_BYTES (default 1048576), BENCH_ROUNDS (default 200), BENCH_WORK (default:
# BUILD_DIR/bench).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build=${1:-$source_dir/build}
source "$here/lib.sh"
work=$(bench_work "$build")
cmake --build "$build" --target sorafumi_core -- -j"$(nproc)" >/dev/null

c++ -std=c++20 -O2 -DNDEBUG -I"$source_dir/src" "$here/document_check_bench.cpp" \
  "$build/libsorafumi_core.a" -lcrypto -lpthread -o "$work/document_check_bench"
"$work/document_check_bench" "$work/document-check" "${BENCH_BYTES:-1048576}" "${BENCH_ROUNDS:-200}"
