#!/usr/bin/env bash
# Which FFTW build is fastest on this machine: builds FFTW 3.3.10 (the checked tarball of
# scripts/fftw_source.sh) as a shared libfftw3.so.3 once per configuration below, then runs
# bench/bundled_fftw.c, linked with a libquorvane over the system FFTW, with each of them in turn
# put first on the library path, and with Debian's own, alternately in every round. Only FFTW
# differs between the runs: the same libquorvane, the same program, the same pinned core.
# Prints nanoseconds per call of RealSpectrum (Hann, int16) and Calculate, the median over the
# rounds, and each build's speed-up over Debian's FFTW.
# Usage: fftw_flags.sh SYSTEM-BUILD [ROUNDS [CORE]]
#   SYSTEM-BUILD  a CMake build over the system FFTW holding libquorvane.so (e.g. build/ci)
#   ROUNDS        processes per FFTW (default 5; 0 only builds); CORE the core to pin to (default 5)
# Environment: QUORVANE_FFTW_FLAGS_ONLY="name ..." limits the builds; QUORVANE_FFTW_FLAGS_BATCHES
# (default 5) and QUORVANE_FFTW_FLAGS_SECONDS (default 0.1) set bundled_fftw's timing batches.
# Built FFTWs are kept in ${XDG_CACHE_HOME:-$HOME/.cache}/quorvane/fftw-flags, keyed by their flags.
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$(pwd)"
system="$(realpath "${1:?usage: fftw_flags.sh SYSTEM-BUILD [ROUNDS [CORE]]}")"
rounds="${2:-5}"
core="${3:-5}"
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-6}"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/quorvane"

# name|configure options|CFLAGS ("configure" leaves CFLAGS unset: FFTW's configure picks them)
simd="--enable-sse2 --enable-avx --enable-avx2 --enable-avx512"
ours="-O3 -fomit-frame-pointer -fstrict-aliasing"
configurations=(
    "ours|$simd|$ours"
    "ours-fma|$simd --enable-fma|$ours"
    "ours-avx128fma|$simd --enable-avx-128-fma|$ours"
    "ours-O3|$simd|-O3"
    "ours-configure-cflags|$simd|configure"
    "avx2-fma-avx512|--enable-avx2 --enable-fma --enable-avx512|configure"
)

tarball="$(bash scripts/fftw_source.sh "$cache")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# build NAME OPTIONS CFLAGS: prints the prefix of that FFTW, building it when the cache lacks it.
build() {
    local name="$1" options="$2" cflags="$3" key prefix source
    key="$(printf '%s|%s|%s|%s|%s' "$(sha256sum "$tarball" | cut -c1-16)" "$options" "$cflags" \
        "$(gcc --version | head -1)" "$(uname -m)" | sha256sum | cut -c1-16)"
    prefix="$cache/fftw-flags/$name-$key"
    if [ ! -f "$prefix/done" ]; then
        source="$work/src-$name"
        mkdir -p "$source"
        tar -xzf "$tarball" -C "$source" --strip-components=1
        # shellcheck disable=SC2086 # the options are words
        if [ "$cflags" = configure ]; then
            (cd "$source" && ./configure --quiet --prefix="$prefix" --enable-shared --disable-static \
                --disable-fortran --disable-doc --disable-threads $options CC=gcc) >&2 || return 1
        else
            (cd "$source" && ./configure --quiet --prefix="$prefix" --enable-shared --disable-static \
                --disable-fortran --disable-doc --disable-threads $options CC=gcc CFLAGS="$cflags") >&2 || return 1
        fi
        (cd "$source" && make -s -j"$jobs" >/dev/null 2>"$work/$name.log" && make -s install >/dev/null) ||
            { cat "$work/$name.log" >&2; echo "fftw_flags.sh: FFTW '$name' did not build" >&2; return 1; }
        sed -n 's/^CFLAGS = //p' "$source/Makefile" >"$prefix/cflags"
        touch "$prefix/done"
        rm -rf "$source"
    fi
    echo "$prefix"
}

names=(debian)
declare -A library_path=([debian]="")
for configuration in "${configurations[@]}"; do
    IFS='|' read -r name options cflags <<<"$configuration"
    if [ -n "${QUORVANE_FFTW_FLAGS_ONLY:-}" ] && [[ " $QUORVANE_FFTW_FLAGS_ONLY " != *" $name "* ]]; then
        continue
    fi
    echo "-- FFTW '$name': configure $options; CFLAGS $cflags" >&2
    if ! prefix="$(build "$name" "$options" "$cflags")"; then
        echo "   skipped: it does not build here" >&2
        continue
    fi
    echo "   CFLAGS used: $(cat "$prefix/cflags")" >&2
    names+=("$name")
    library_path[$name]="$prefix/lib"
done

[ "$rounds" -gt 0 ] || exit 0  # 0 rounds: only build
[ -f "$system/libquorvane.so" ] || { echo "fftw_flags.sh: no libquorvane.so in $system" >&2; exit 1; }
gcc -std=c99 -O2 -Icapi/include -I"$system/capi/include" -Iruntime/include -DQUORVANE_SHARED bench/bundled_fftw.c \
    -o "$work/bench" -L"$system" -lquorvane -Wl,-rpath,"$system"

# Each run must load the FFTW it is meant to: Debian's from the system, the others from their prefix.
for name in "${names[@]}"; do
    loaded="$(LD_LIBRARY_PATH="${library_path[$name]}" ldd "$work/bench" | sed -n 's/.*libfftw3\.so\.3 => \([^ ]*\).*/\1/p')"
    case "$name:$loaded" in
        debian:/usr/lib/*|debian:/lib/*) ;;
        debian:*) echo "fftw_flags.sh: the Debian run loads $loaded" >&2; exit 1 ;;
        *:"${library_path[$name]}"/*) ;;
        *) echo "fftw_flags.sh: the '$name' run loads '$loaded', not its own FFTW" >&2; exit 1 ;;
    esac
done

for round in $(seq "$rounds"); do
    for name in "${names[@]}"; do
        LD_LIBRARY_PATH="${library_path[$name]}" taskset -c "$core" "$work/bench" \
            "${QUORVANE_FFTW_FLAGS_BATCHES:-5}" "${QUORVANE_FFTW_FLAGS_SECONDS:-0.1}" >"$work/$name.$round"
    done
    echo "   round $round of $rounds done" >&2
done

python3 - "$work" "$rounds" "${names[@]}" <<'PY'
import statistics, sys
work, rounds, names = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
def read(name):
    rows = {}
    for r in range(1, rounds + 1):
        for line in open(f"{work}/{name}.{r}"):
            n, real, calc = line.split()
            rows.setdefault(int(n), ([], []))
            rows[int(n)][0].append(float(real))
            rows[int(n)][1].append(float(calc))
    return {n: (statistics.median(a), statistics.median(b)) for n, (a, b) in rows.items()}
medians = {name: read(name) for name in names}
debian = medians["debian"]
for column, title in ((0, "RealSpectrum (Hann, int16)"), (1, "Calculate")):
    print(f"\n{title}: median ns per call over {rounds} processes; speed-up over Debian's FFTW in brackets\n")
    print("| N | " + " | ".join(names) + " |")
    print("| ---: |" + " ---: |" * len(names))
    for n in debian:
        cells = [f"{debian[n][column]:.0f}"]
        for name in names[1:]:
            value = medians[name][n][column]
            cells.append(f"{value:.0f} ({debian[n][column] / value:.2f}x)")
        print(f"| {n} | " + " | ".join(cells) + " |")
PY
