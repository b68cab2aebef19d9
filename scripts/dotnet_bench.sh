#!/usr/bin/env bash
# The .NET benchmarks: FFTCalculator.Calculate against MathNet.Numerics, FftSharp, NWaves and
# NAudio, and against a bare P/Invoke of the native calculate; then, in the same session, the
# native BM_Calculate medians of quorvane_bench for the managed-call overhead.
# Usage: dotnet_bench.sh [build-dir] [BenchmarkDotNet options...]
#   (default: build/ci, --job short; the build directory must hold libquorvane.so and quorvane_bench)
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath "${1:-build/ci}")"
if [ $# -gt 0 ]; then shift; fi
[ $# -gt 0 ] || set -- --job short

# BenchmarkDotNet builds its own runner projects: the property reaches them from the environment.
export QuorvaneNativeDir="$build" DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
dotnet run -c Release --project bindings/dotnet/Quorvane.Benchmarks -- --artifacts "$build/dotnet-bench" "$@"

echo
echo "Native Calculate (quorvane_bench BM_Calculate, median of 10 repetitions):"
"$build/bench/quorvane_bench" "--benchmark_filter=^BM_Calculate/(64|1024|4096|65536|1000|4095)$" \
    --benchmark_repetitions=10 --benchmark_report_aggregates_only=true 2>/dev/null | grep -E "_median|^Run|CPU"
