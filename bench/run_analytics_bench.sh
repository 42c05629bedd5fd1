#!/usr/bin/env bash
# Runs the analytics benchmark in C++ and its JavaScript twin on Node, one after the other on
# the same machine, and prints the comparison table.
#   bench/run_analytics_bench.sh            (BUILD_DIR defaults to build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${BUILD_DIR:-$root/build}
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target analytics_bench
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$build/bench/analytics_bench" --benchmark_format=json --benchmark_min_time=0.2 --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true >"$out/cpp.json"
node "$here/js/bench.js" >"$out/js.json"
"$build/bench/analytics_bench" --readings >"$out/cpp_readings.json"
node "$here/js/bench.js" --readings >"$out/js_readings.json"
node "$here/js/compare.js" "$out/cpp.json" "$out/js.json" "$out/cpp_readings.json" "$out/js_readings.json"
