#!/usr/bin/env bash
# RealSpectrum and Calculate per call with the built-in FFTW against the system's (Debian's), in
# one run: the same program linked with each libquorvane, run alternately, each on its own
# (FFTW_MEASURE plans, no wisdom). Prints a table of nanoseconds per call and the speed-ups.
# Usage: bundled_fftw.sh BUNDLED-BUILD SYSTEM-BUILD   (folders holding libquorvane.so, e.g.
#        build/package/linux-x64 from scripts/package.sh and build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
bundled="$(realpath "${1:?usage: bundled_fftw.sh BUNDLED-BUILD SYSTEM-BUILD}")"
system="$(realpath "${2:?usage: bundled_fftw.sh BUNDLED-BUILD SYSTEM-BUILD}")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for kind in bundled system; do
    gcc -std=c99 -O2 -Icapi/include -I"${!kind}/capi/include" -Iruntime/include -DQUORVANE_SHARED bench/bundled_fftw.c -o "$work/$kind" \
        -L"${!kind}" -lquorvane -Wl,-rpath,"${!kind}"
done
for round in 1 2; do
    for kind in bundled system; do "$work/$kind" > "$work/$kind.$round"; done
done
# Best of the two rounds for each.
python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
def read(kind):
    rows = {}
    for round in (1, 2):
        for line in open(f"{work}/{kind}.{round}"):
            n, real, calc = (int(float(x)) for x in line.split())
            old = rows.get(n, (float("inf"), float("inf")))
            rows[n] = (min(old[0], real), min(old[1], calc))
    return rows
bundled, system = read("bundled"), read("system")
print("| N | RealSpectrum, built-in (ns) | RealSpectrum, Debian's (ns) | speed-up | Calculate, built-in (ns) | Calculate, Debian's (ns) | speed-up |")
print("| ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
for n in bundled:
    b, s = bundled[n], system[n]
    print(f"| {n} | {b[0]} | {s[0]} | {s[0] / b[0]:.2f}x | {b[1]} | {s[1]} | {s[1] / b[1]:.2f}x |")
PY
