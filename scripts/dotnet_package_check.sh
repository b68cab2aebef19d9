#!/usr/bin/env bash
# Packs the Quorvane NuGet package with the native library of a CMake build, checks what it holds,
# and uses it as a new user would: a fresh console project that adds it from a local folder source
# with `dotnet add package` and runs with `dotnet run`, with no LD_LIBRARY_PATH. The consumer gets
# an empty package cache of its own, so it can only see the package just made.
# Usage: dotnet_package_check.sh [build-dir]   (default build/ci; libquorvane.so must be built there)
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath "${1:-build/ci}")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The package's version, which the project takes from the top CMakeLists.txt.
version="$(dotnet msbuild bindings/dotnet/Quorvane/Quorvane.csproj -nologo -getProperty:Version)"
[ -n "$version" ] || { echo "Quorvane.csproj has no Version" >&2; exit 1; }
dotnet pack bindings/dotnet/Quorvane/Quorvane.csproj -nologo -v:q -c Release \
    -p:QuorvaneNativeDir="$build" --artifacts-path "$work/artifacts" -o "$work/feed"
package="$work/feed/Quorvane.$version.nupkg"
listing="$(python3 -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$package")"
for entry in runtimes/linux-x64/native/libquorvane.so lib/netstandard2.0/Quorvane.dll lib/net8.0/Quorvane.dll \
             lib/net8.0/Quorvane.xml LICENSE README.md; do
    if ! grep -qx "$entry" <<<"$listing"; then
        echo "$package lacks $entry; it holds:" >&2
        echo "$listing" >&2
        exit 1
    fi
done
echo "$package holds the managed assemblies, libquorvane.so for linux-x64 and the licence"

export NUGET_PACKAGES="$work/packages" DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
unset LD_LIBRARY_PATH MONO_PATH
dotnet new console -o "$work/consumer" -n Consumer --no-restore >/dev/null
cd "$work/consumer"
dotnet add package Quorvane --version "$version" --source "$work/feed" >/dev/null
cat > Program.cs <<'CS'
// A cosine of amplitude 0.5 on bin 1 of four samples reads 0.25 there and 0 elsewhere.
short[] samples = { 16384, 0, -16384, 0 };
double[] spectrum = new double[3];
using (var calculator = new Quorvane.FFTCalculator(4, samples, spectrum))
{
    calculator.Calculate();
}
Print(spectrum);
// The real-input engine with the rectangular window divides by sum(w) = N as well.
using (var engine = new Quorvane.RealSpectrum(4, Quorvane.Window.Rectangular))
{
    engine.Compute(samples, spectrum);
}
Print(spectrum);

static void Print(double[] values) =>
    Console.WriteLine(string.Join(" ", Array.ConvertAll(values, v => v.ToString("F6", System.Globalization.CultureInfo.InvariantCulture))));
CS
output="$(dotnet run -c Release)"
echo "consumer printed: $output"
expected="0.000000 0.250000 0.000000
0.000000 0.250000 0.000000"
if [ "$output" != "$expected" ]; then
    echo "expected: $expected" >&2
    exit 1
fi
echo "the package works from a fresh project"
