#!/usr/bin/env bash
# The .NET benchmarks: FFTCalculator.Calculate against MathNet.Numerics, FftSharp, NWaves and
# NAudio, and against a bare P/Invoke of the native calculate; then, in the same session, the
# native BM_Calculate medians of quorvane_bench for the managed-call overhead.
# With a second folder holding the packaged libquorvane.so (FFTW built in; by default
# build/package/runtimes/linux-x64/native, which scripts/package.sh leaves), Calculate and the bare
# P/Invoke run side by side in one BenchmarkDotNet run with that library and with the build's
# (over the system FFTW): two jobs that differ only in the library they load.
# Usage: dotnet_bench.sh [build-dir [built-in-folder]] [BenchmarkDotNet options...]
#   (default: build/ci; --job short when not side by side; the build directory must hold
#   libquorvane.so and quorvane_bench; a built-in folder of "-" runs without the side-by-side jobs)
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath "${1:-build/ci}")"
if [ $# -gt 0 ]; then shift; fi
built_in="build/package/runtimes/linux-x64/native"
if [ $# -gt 0 ] && [[ "$1" != -* || "$1" = - ]]; then
    built_in="$1"
    shift
fi
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
log="$build/dotnet-bench.log"
mkdir -p "$build/dotnet-bench"
if [ "$built_in" != - ] && [ -f "$built_in/libquorvane.so" ]; then
    built_in="$(realpath "$built_in")"
    echo "side by side: $built_in/libquorvane.so (FFTW built in) and $build/libquorvane.so (system FFTW)"
    # No QuorvaneNativeDir: the build must not copy a libquorvane.so beside the assemblies, where it
    # would come before LD_LIBRARY_PATH. The peers' agreement check in this process uses the built-in one.
    unset QuorvaneNativeDir
    LD_LIBRARY_PATH="$built_in" dotnet run -c Release --project bindings/dotnet/Quorvane.Benchmarks \
        --artifacts-path "$build/dotnet-bench/side-by-side-build" -- \
        --artifacts "$build/dotnet-bench" --native-side-by-side "$built_in" "$build" "$@" | tee "$log"
    # Each job must have loaded its own library.
    for library in "$built_in/libquorvane.so" "$build/libquorvane.so"; do
        loaded="$(realpath "$library")"
        grep -q "^// libquorvane loaded: $loaded$" "$log" ||
            { echo "dotnet_bench.sh: no benchmark process loaded $loaded (see $log)" >&2; exit 1; }
    done
    if grep "^// libquorvane loaded: " "$log" | grep -v -e "$(realpath "$built_in/libquorvane.so")$" \
        -e "$(realpath "$build/libquorvane.so")$" | sort -u | grep .; then
        echo "dotnet_bench.sh: benchmark processes loaded the libraries above, neither of the two compared" >&2
        exit 1
    fi
else
    [ $# -gt 0 ] || set -- --job short
    # BenchmarkDotNet builds its own runner projects: the property reaches them from the environment.
    export QuorvaneNativeDir="$build"
    dotnet run -c Release --project bindings/dotnet/Quorvane.Benchmarks -- --artifacts "$build/dotnet-bench" "$@" | tee "$log"
fi

echo
echo "Native Calculate (quorvane_bench BM_Calculate, median of 10 repetitions):"
"$build/bench/quorvane_bench" "--benchmark_filter=^BM_Calculate/(64|1024|4096|65536|1000|4095)$" \
    --benchmark_repetitions=10 --benchmark_report_aggregates_only=true 2>/dev/null | grep -E "_median|^Run|CPU"
