#!/usr/bin/env bash
# Runs bench_csv_parallel of the release build in five interleaved rounds on
# the CPUs given (default: all), beside DuckDB through Node when
# @duckdb/node-api is installed in ORVVL_DUCKDB_DIR (default
# $HOME/.cache/orvvl/duckdb-node; `npm install @duckdb/node-api` there), and
# prints the load average before and after.
#   bench/run-csv-parallel.sh [CPU-LIST] [benchmark options...]
set -euo pipefail
cd "$(dirname "$0")/.."
cpus="${1:-0-$(($(nproc) - 1))}"
shift || true
binary=build/release/bench/bench_csv_parallel
[[ -x "$binary" ]] || {
  echo "run-csv-parallel: build the release preset first" >&2
  exit 1
}
duckdb_dir="${ORVVL_DUCKDB_DIR:-$HOME/.cache/orvvl/duckdb-node}"
if [[ -d "$duckdb_dir/node_modules/@duckdb/node-api" ]] && command -v node >/dev/null; then
  export ORVVL_DUCKDB_NODE_MODULES="$duckdb_dir/node_modules"
else
  echo "run-csv-parallel: no @duckdb/node-api in $duckdb_dir: DuckDB is skipped" >&2
fi
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), CPUs $cpus"
taskset -c "$cpus" "$binary" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true "$@"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
