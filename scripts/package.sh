#!/usr/bin/env bash
# Makes the NuGet package with libquorvane for every runtime identifier it ships, each with FFTW
# built in (QUORVANE_FFTW=bundled), and tests each as its users meet it:
#   linux-x64    built with clang against a Debian 11 root (glibc 2.31); the C interface's tests and
#                the consumer test (a self-contained publish) run inside that root, which has no FFTW;
#                the package's library has libstdc++ and libgcc linked in, the archive's (for C and
#                C++ users) links the system's, so that its C++ exceptions reach C++ callers;
#   linux-arm64  cross-built against the arm64 Debian 11 root; the same tests run under qemu-aarch64;
#   win-x64      cross-built with mingw-w64 (libgcc, libstdc++ and winpthread linked in); the same
#                tests run under wine.
# Every Linux library is checked to need no glibc symbol above GLIBC_2.31, the DLL to import only
# DLLs that every Windows has, and none to export an FFTW symbol. A C++ program built against each
# archive catches every documented exception type of the C++ API, run where the C tests run. Each
# archive and the package carry the licence notices. A runtime the package does not ship
# (linux-musl-x64) gets the QUORVANE001 warning at build time, and a glibc process beside a musl
# loader is still taken for linux-x64.
# Sources, roots and built FFTWs are cached, keyed by what they are made from, in
# ${XDG_CACHE_HOME:-$HOME/.cache}/quorvane; the builds go to build/package. Needs root (debootstrap, chroot).
# Usage: package.sh DIR [RID...]   (default RIDs: linux-x64 linux-arm64 win-x64)
# Writes into DIR the .nupkg (and .snupkg) with every RID built, per RID an archive for C and
# C++ users, quorvane-VERSION-RID.tar.gz, and for each Linux RID the Python wheels of CPython 3.9
# and 3.11 (scripts/package_wheels.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$(pwd)"
source scripts/packages.sh
quorvane_require_packages "${QUORVANE_BUILD_PACKAGES[@]}" "${QUORVANE_PACKAGING_PACKAGES[@]}"
out="$(mkdir -p "${1:?usage: package.sh DIR [RID...]}" && realpath "$1")"
shift
rids=("$@")
[ ${#rids[@]} -gt 0 ] || rids=(linux-x64 linux-arm64 win-x64)
cache="${XDG_CACHE_HOME:-$HOME/.cache}/quorvane"
work="$repo/build/package"
glibc_limit=2.31
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
# Wine's prefix maps drive Z: to /, so it stays out of the source tree, where anything that walks the
# tree (BenchmarkDotNet's project search, grep -r, an editor's indexer) would follow it into /proc.
export WINEPREFIX="$cache/wine" WINEDEBUG=-all WINEARCH=win64
# The DLLs libquorvane.dll may import: ones every 64-bit Windows has.
windows_system_dlls="KERNEL32.dll msvcrt.dll ADVAPI32.dll USER32.dll ntdll.dll"

mounted=()
created=()
cleanup() {
    local point
    # On the way out, whatever the status: a mount that will not go is reported, and the rest go on.
    for point in "${mounted[@]}"; do umount "$point" || echo "package.sh: could not unmount $point" >&2; done
    rm -f "${created[@]}"
}
trap cleanup EXIT

step_start=0
step() { step_start=$SECONDS; echo; echo "-- $*"; }
step_done() { echo "   ($((SECONDS - step_start)) s)"; }

# One version for the archives and the package: the project's, as the csproj reads it.
version="$(dotnet msbuild bindings/dotnet/Quorvane/Quorvane.csproj -nologo -getProperty:Version)"
[ -n "$version" ] || { echo "Quorvane.csproj has no Version" >&2; exit 1; }

step "FFTW source"
fftw_source="$(bash scripts/fftw_source.sh "$cache")"
echo "   $fftw_source"
step_done

# root_of RID, processor_of RID, debian_arch_of RID
debian_arch_of() { case "$1" in linux-x64) echo amd64 ;; linux-arm64) echo arm64 ;; esac; }
# The native library's file name in runtimes/RID/native.
library_of() { case "$1" in win-*) echo libquorvane.dll ;; *) echo libquorvane.so ;; esac; }

# build_win_x64: libquorvane.dll with FFTW built in, checked and tested under wine, into runtimes/win-x64.
build_win_x64() {
    local build="$work/win-x64" library imports dll test tests
    step "win-x64: libquorvane.dll with FFTW built in (mingw-w64)"
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchains/mingw-w64-x86_64.cmake" -DQUORVANE_FFTW=bundled \
        -DQUORVANE_FFTW_SOURCE="$fftw_source" -DQUORVANE_FFTW_CACHE="$cache/fftw-builds" -DQUORVANE_TESTS=OFF \
        -DQUORVANE_TOOLS=OFF -DQUORVANE_BENCH=OFF -DQUORVANE_DOTNET=OFF -DQUORVANE_PACKAGE_TARGET=win-x64 \
        -DQUORVANE_WERROR=ON >"$build.configure.log" || { cat "$build.configure.log" >&2; exit 1; }
    cmake --build "$build"
    library="$build/libquorvane.dll"
    archive win-x64 "$build"
    step_done

    step "win-x64: what the DLL imports and exports"
    imports="$(x86_64-w64-mingw32-objdump -p "$library" | sed -n 's/^\s*DLL Name: //p' | tr '\n' ' ')"
    for dll in $imports; do
        case " $windows_system_dlls " in
            *" $dll "*) ;;
            *) echo "$library imports $dll, which is not a DLL every Windows has ($windows_system_dlls)" >&2; exit 1 ;;
        esac
    done
    if x86_64-w64-mingw32-objdump -p "$library" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -i 'fftw'; then
        echo "$library exports the FFTW symbols above" >&2
        exit 1
    fi
    echo "   imports only $imports; no FFTW symbol exported"
    mkdir -p "$work/runtimes/win-x64/native"
    cp "$library" "$work/runtimes/win-x64/native/libquorvane.dll"
    step_done

    step "win-x64: the C interface's tests, under wine"
    tests="$build/c-tests"
    rm -rf "$tests"
    mkdir -p "$tests"
    cp "$library" "$tests/"
    for test in capi_test planning_capi_test real_spectrum_capi_test; do
        x86_64-w64-mingw32-gcc-posix -std=c99 -O2 -Icapi/include -I"$build/capi/include" -Iruntime/include \
            -DQUORVANE_SHARED "tests/c/$test.c" -o "$tests/$test.exe" "$library" -static
        wine "$tests/$test.exe" >"$tests/$test.log" 2>&1 ||
            { cat "$tests/$test.log" >&2; echo "$test failed on win-x64" >&2; exit 1; }
        echo "   $test passed: $(tail -1 "$tests/$test.log")"
    done
    step_done

    step "win-x64: C++ exceptions from the archive's DLL, caught as their types, under wine"
    cxx_exceptions win-x64
    step_done
}
processor_of() { case "$1" in linux-x64) echo x86_64 ;; linux-arm64) echo aarch64 ;; esac; }

# archive RID BUILD: the build's install tree as quorvane-VERSION-RID.tar.gz in DIR, for C and C++
# users (headers, library, CMake package, quorvane.pc).
archive() {
    (cd "$2" && cpack -G TGZ >"$2/cpack.log") || { cat "$2/cpack.log" >&2; exit 1; }
    cp "$2/quorvane-$version-$1.tar.gz" "$out/"
    echo "   wrote $out/quorvane-$version-$1.tar.gz"
    python3 scripts/package/check_notices.py "$out/quorvane-$version-$1.tar.gz" cmake/fftw3.sha256
}

# run_in RID ROOT PROGRAM [ARG...]: runs a program of the root's architecture inside the root:
# chroot for the machine's own architecture, qemu-user with the root as its library prefix otherwise.
run_in() {
    local rid="$1" root="$2"
    shift 2
    if [ "$rid" = linux-x64 ]; then
        chroot "$root" "$@"
    else
        QEMU_LD_PREFIX="$root" qemu-aarch64-static "$root$1" "${@:2}"
    fi
}

# cxx_exceptions RID [ROOT]: builds tests/packaging/exceptions_consumer.cpp against the RID's archive
# as a C++ user would (against the root as sysroot, or with mingw-w64) and runs it inside the root
# (under qemu for arm64; under wine for win-x64): each documented exception must be caught as its
# type. A library whose exceptions cannot unwind into its caller aborts the program.
cxx_exceptions() {
    local rid="$1" root="${2:-}" dir log status=0
    if [ -n "$root" ]; then dir="$root/opt/quorvane-cxx"; else dir="$work/$rid-cxx"; fi
    rm -rf "$dir"
    mkdir -p "$dir/prefix"
    tar -xzf "$out/quorvane-$version-$rid.tar.gz" -C "$dir/prefix" --strip-components=1
    log="$dir/exceptions_consumer.log"
    case "$rid" in
        win-x64)
            x86_64-w64-mingw32-g++-posix -std=c++17 -O2 -DQUORVANE_SHARED -I"$dir/prefix/include" \
                tests/packaging/exceptions_consumer.cpp -o "$dir/exceptions_consumer.exe" "$dir/prefix/lib/libquorvane.dll.a" -static
            cp "$dir/prefix/bin/libquorvane.dll" "$dir/"
            # wine's exit status does not carry an abort's: the last line tells.
            wine "$dir/exceptions_consumer.exe" >"$log" 2>&1 || status=$?
            ;;
        *)
            clang++ --target="$(processor_of "$rid")-linux-gnu" --sysroot="$root" -std=c++17 -O2 -DQUORVANE_SHARED \
                -I"$dir/prefix/include" tests/packaging/exceptions_consumer.cpp -o "$dir/exceptions_consumer" \
                -L"$dir/prefix/lib" -lquorvane -Wl,-rpath,'$ORIGIN/prefix/lib'
            run_in "$rid" "$root" /opt/quorvane-cxx/exceptions_consumer >"$log" 2>&1 || status=$?
            ;;
    esac
    if [ "$status" != 0 ] || ! tr -d '\r' <"$log" | tail -1 | grep -qx "[0-9]* passed, 0 failed"; then
        tr -d '\r' <"$log" >&2
        echo "the C++ exceptions of the $rid archive do not all reach their caller as their type (exit status $status)" >&2
        exit 1
    fi
    echo "   $(tr -d '\r' <"$log" | tail -1)"
}

# The Debian roots (the Linux runtimes' sysroots and the wheels' Python roots) take minutes cold,
# mostly downloading: they are made in the background from here on, while win-x64, which needs
# none, builds first.
wheel_tags=()
for rid in "${rids[@]}"; do
    case "$rid" in
        linux-x64) wheel_tags+=(cp39-x86_64 cp311-x86_64) ;;
        linux-arm64) wheel_tags+=(cp39-aarch64 cp311-aarch64) ;;
    esac
done
roots_job=
if [ ${#wheel_tags[@]} -gt 0 ]; then
    mkdir -p "$work"
    bash scripts/package_wheels.sh --roots "${wheel_tags[@]}" >"$work/roots.log" 2>&1 &
    roots_job=$!
fi
wait_for_roots() {
    [ -n "$roots_job" ] || return 0
    step "Debian roots (made in the background since the start)"
    wait "$roots_job" || { cat "$work/roots.log" >&2; exit 1; }
    roots_job=
    step_done
}
build_order=()
for rid in "${rids[@]}"; do
    if [ "$rid" = win-x64 ]; then build_order=(win-x64 "${build_order[@]}"); else build_order+=("$rid"); fi
done

mkdir -p "$work/runtimes"
for rid in "${build_order[@]}"; do
    rm -rf "$work/runtimes/$rid"  # no file of an earlier build of this runtime goes into the package
    if [ "$rid" = win-x64 ]; then
        build_win_x64
        continue
    fi
    wait_for_roots
    arch="$(debian_arch_of "$rid")"
    [ -n "$arch" ] || { echo "package.sh: no build for runtime identifier '$rid' (linux-x64, linux-arm64, win-x64)" >&2; exit 1; }
    processor="$(processor_of "$rid")"
    root="$cache/roots/debian11-$arch"

    step "$rid: Debian 11 root"
    bash scripts/debian_root.sh "$arch" "$root"
    if [ "$rid" = linux-x64 ] && ! mountpoint -q "$root/proc"; then
        # What runs inside needs /proc: the dynamic loader for $ORIGIN, .NET for itself.
        mount -t proc proc "$root/proc"
        mounted+=("$root/proc")
    fi
    step_done

    # Two builds: the archive's library links the system's libstdc++ and libgcc_s, which its C++
    # callers share with it (exceptions cross into them); the package's has both linked in, as .NET
    # calls it through the C interface only, and loads it where the C++ runtime is older than GCC 10.
    step "$rid: libquorvane with FFTW built in, for the archive and for the NuGet package"
    for variant in archive nuget; do
        build="$work/$rid"
        static_runtime=OFF
        if [ "$variant" = nuget ]; then build="$work/$rid-nuget"; static_runtime=ON; fi
        cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchains/debian11-root.cmake" -DQUORVANE_ROOT="$root" \
            -DQUORVANE_ROOT_PROCESSOR="$processor" -DQUORVANE_STATIC_CXX_RUNTIME="$static_runtime" \
            -DQUORVANE_FFTW=bundled -DQUORVANE_FFTW_SOURCE="$fftw_source" -DQUORVANE_FFTW_CACHE="$cache/fftw-builds" \
            -DQUORVANE_TESTS=OFF -DQUORVANE_TOOLS=OFF -DQUORVANE_BENCH=OFF -DQUORVANE_DOTNET=OFF \
            -DQUORVANE_PACKAGE_TARGET="$rid" -DQUORVANE_WERROR=ON \
            >"$build.configure.log" || { cat "$build.configure.log" >&2; exit 1; }
        cmake --build "$build"
    done
    archive "$rid" "$work/$rid"
    archive_library="$(realpath "$work/$rid/libquorvane.so")"
    library="$(realpath "$work/$rid-nuget/libquorvane.so")"
    build="$work/$rid-nuget"
    step_done

    if [ "$rid" = linux-x64 ]; then
        step "$rid: the C and C++ archive, consumed as an install (find_package, pkg-config, versions)"
        bash tests/consumer/check_install.sh "$out/quorvane-$version-$rid.tar.gz" "$repo" "$work/$rid-consumer" lib ON
        step_done
    fi

    step "$rid: what the libraries need and export"
    for checked in "$library" "$archive_library"; do
        newest="$(objdump -T "$checked" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -1)"
        if [ "$(printf '%s\n%s\n' "$newest" "$glibc_limit" | sort -V | tail -1)" != "$glibc_limit" ]; then
            echo "$checked needs GLIBC_$newest, above GLIBC_$glibc_limit:" >&2
            objdump -T "$checked" | grep -v "GLIBC_2\.\([0-9]\|[12][0-9]\|3[01]\)[ .)]" | grep GLIBC_ >&2
            exit 1
        fi
        if nm -D --defined-only "$checked" | grep -i 'fftw'; then
            echo "$checked exports the FFTW symbols above" >&2
            exit 1
        fi
        needed="$(readelf -d "$checked" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')"
        # The archive's library shares the C++ runtime of its callers; the package's has its own.
        if [ "$checked" = "$archive_library" ]; then
            for runtime in libstdc++.so.6 libgcc_s.so.1; do
                case " $needed" in *" $runtime "*) ;; *) echo "$checked does not link the system's $runtime (needs: $needed)" >&2; exit 1 ;; esac
            done
            echo "   archive: newest glibc symbol GLIBC_$newest, newest libstdc++ symbol" \
                "$(objdump -T "$checked" | grep -o 'GLIBCXX_[0-9.]*' | sort -uV | tail -1); no FFTW symbol exported; needs: $needed"
        else
            case " $needed" in *" libstdc++.so.6 "*) echo "$checked needs libstdc++.so.6; it should have it linked in" >&2; exit 1 ;; esac
            echo "   package: newest glibc symbol GLIBC_$newest; no FFTW symbol exported; needs: $needed"
        fi
    done
    mkdir -p "$work/runtimes/$rid/native"
    cp "$library" "$work/runtimes/$rid/native/libquorvane.so"
    step_done

    if [ "$rid" = linux-x64 ]; then
        step "$rid: beside the system's FFTW in one process"
        for checked in "$work/$rid" "$work/$rid-nuget"; do
            gcc -std=c99 -O2 -Icapi/include -I"$checked/capi/include" -Iruntime/include -DQUORVANE_SHARED tests/packaging/private_fftw_test.c \
                -o "$checked/private_fftw_test" -lfftw3 -L"$checked" -lquorvane -lm -Wl,-rpath,"$checked"
            "$checked/private_fftw_test"
        done
        step_done
    fi

    step "$rid: the C interface's tests, inside the root"
    tests="$root/opt/quorvane-c-tests"
    rm -rf "$tests"
    mkdir -p "$tests"
    soname="$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
    cp "$library" "$tests/$soname"
    for test in capi_test planning_capi_test real_spectrum_capi_test; do
        clang --target="$processor-linux-gnu" --sysroot="$root" -std=c99 -O2 -Icapi/include -I"$build/capi/include" -Iruntime/include \
            -DQUORVANE_SHARED "tests/c/$test.c" -o "$tests/$test" -L"$build" -lquorvane -lm -Wl,-rpath,'$ORIGIN'
        run_in "$rid" "$root" "/opt/quorvane-c-tests/$test" >"$tests/$test.log" 2>&1 ||
            { cat "$tests/$test.log" >&2; echo "$test failed on $rid" >&2; exit 1; }
        echo "   $test passed: $(tail -1 "$tests/$test.log")"
    done
    step_done

    step "$rid: C++ exceptions from the archive's library, caught as their types inside the root"
    cxx_exceptions "$rid" "$root"
    step_done
done

step "NuGet package"
feed="$work/feed"
rm -rf "$feed"
# ContinuousIntegrationBuild: deterministic, with source paths mapped, so the folder does not matter.
# The notices of the FFTW built in (the same tarball for every runtime): the first build's.
pack_options=(-nologo -v:q -c Release -p:ContinuousIntegrationBuild=true -p:QuorvaneRuntimesDir="$work/runtimes"
              -p:QuorvaneNoticesDir="$work/${rids[0]}/notices")
dotnet pack bindings/dotnet/Quorvane/Quorvane.csproj "${pack_options[@]}" --artifacts-path "$work/pack-artifacts" -o "$feed"
package="$feed/Quorvane.$version.nupkg"
listing="$(python3 -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$package")"
for rid in "${rids[@]}"; do
    grep -qx "runtimes/$rid/native/$(library_of "$rid")" <<<"$listing" ||
        { echo "$package lacks runtimes/$rid/native/$(library_of "$rid"); it holds:" >&2; echo "$listing" >&2; exit 1; }
done
for entry in lib/net8.0/Quorvane.dll lib/netstandard2.0/Quorvane.dll buildTransitive/Quorvane.targets README.md LICENSE; do
    grep -qx "$entry" <<<"$listing" || { echo "$package lacks $entry" >&2; exit 1; }
done
python3 scripts/package/check_notices.py "$package" cmake/fftw3.sha256
[ -f "$feed/Quorvane.$version.snupkg" ] || { echo "no symbol package $feed/Quorvane.$version.snupkg" >&2; exit 1; }
echo "   $(grep '^runtimes/' <<<"$listing" | tr '\n' ' ')and Quorvane.$version.snupkg"
step_done

step "symbol package: every PDB embeds its sources"
mapfile -t binding_sources < <(cd bindings/dotnet/Quorvane && ls ./*.cs | sed 's|^\./||')
dotnet run --project scripts/package/PdbSources -v:q -c Release --artifacts-path "$work/pdb-sources" -- \
    "$feed/Quorvane.$version.snupkg" "${binding_sources[@]}"
step_done

step "deterministic: the same package's assemblies when packed from another folder"
elsewhere="$work/elsewhere"
rm -rf "$elsewhere"
mkdir -p "$elsewhere/source"
tar -c --exclude=./build -C "$repo" . | tar -x -C "$elsewhere/source"
dotnet pack "$elsewhere/source/bindings/dotnet/Quorvane/Quorvane.csproj" "${pack_options[@]}" \
    --artifacts-path "$elsewhere/source/build/package/pack-artifacts" -o "$elsewhere/feed"
python3 - "$package" "$elsewhere/feed/Quorvane.$version.nupkg" <<'PY'
import sys, zipfile
first, second = (zipfile.ZipFile(name) for name in sys.argv[1:3])
for entry in ("lib/net8.0/Quorvane.dll", "lib/netstandard2.0/Quorvane.dll"):
    if first.read(entry) != second.read(entry):
        sys.exit(f"{entry} differs between packs from two folders: the build is not deterministic")
print("   lib/net8.0/Quorvane.dll and lib/netstandard2.0/Quorvane.dll are byte for byte the same")
PY
rm -rf "$elsewhere"
step_done

step "consumer test: a fresh console project using the package"
consumer="$work/consumer"
rm -rf "$consumer"
export NUGET_PACKAGES="$work/consumer-packages"
rm -rf "$NUGET_PACKAGES"
dotnet new console -o "$consumer" -n Consumer --no-restore >/dev/null
cp scripts/package/Consumer.cs "$consumer/Program.cs"
(cd "$consumer" && dotnet add package Quorvane --version "$version" --source "$feed" >/dev/null)
step_done
for rid in "${rids[@]}"; do
    if [ "$rid" = win-x64 ]; then
        step "win-x64: consumer test, self-contained, under wine"
        app="$work/consumer-win-x64"
        rm -rf "$app"
        dotnet publish "$consumer" -nologo -v:q -c Release -r win-x64 --self-contained -p:InvariantGlobalization=true \
            --artifacts-path "$work/consumer-artifacts" -o "$app"
        # wine's exit status does not carry an unhandled exception's: the last line tells.
        wine "$app/Consumer.exe" >"$app.log" 2>&1 || true
        if ! grep -q "^consumer test passed on win-x64" "$app.log"; then
            echo "the consumer test failed on win-x64:" >&2
            cat "$app.log" >&2
            exit 1
        fi
        tr -d '\r' <"$app.log" | sed 's/^/   /'
        step_done
        continue
    fi
    step "$rid: consumer test, self-contained, inside the Debian 11 root"
    root="$cache/roots/debian11-$(debian_arch_of "$rid")"
    app="$root/opt/quorvane-consumer"
    rm -rf "$app"
    # The roots have no ICU: the invariant culture is all the test needs.
    dotnet publish "$consumer" -nologo -v:q -c Release -r "$rid" --self-contained -p:InvariantGlobalization=true \
        --artifacts-path "$work/consumer-artifacts" -o "$app"
    if ls "$root"/usr/lib/*/libfftw3* >/dev/null 2>&1; then
        echo "the root $root has a system FFTW: the test would not show the package's own" >&2
        exit 1
    fi
    run_in "$rid" "$root" /opt/quorvane-consumer/Consumer
    step_done
    if [ "$rid" = linux-x64 ]; then
        # The package's net8.0 assembly on the oldest .NET it serves: the same consumer project made
        # for net8.0 and published with the .NET 8 runtime pack (the SDK's own choice of version).
        step "$rid: consumer test on .NET 8, self-contained, inside the Debian 11 root"
        consumer_net8="$work/consumer-net8"
        rm -rf "$consumer_net8"
        mkdir -p "$consumer_net8"
        cp "$consumer/Program.cs" "$consumer_net8/"
        sed 's|<TargetFramework>[^<]*</TargetFramework>|<TargetFramework>net8.0</TargetFramework>|' \
            "$consumer/Consumer.csproj" >"$consumer_net8/Consumer.csproj"
        grep -q '<TargetFramework>net8.0</TargetFramework>' "$consumer_net8/Consumer.csproj" ||
            { echo "the consumer project names no TargetFramework to set to net8.0" >&2; exit 1; }
        app="$root/opt/quorvane-consumer-net8"
        rm -rf "$app"
        dotnet publish "$consumer_net8" -nologo -v:q -c Release -r "$rid" --self-contained -p:InvariantGlobalization=true \
            --artifacts-path "$work/consumer-artifacts-net8" -o "$app"
        run_in "$rid" "$root" /opt/quorvane-consumer-net8/Consumer | tee "$app.log" | sed 's/^/   /'
        expected="consumer test passed on $rid, .NET 8.0.[0-9]*, Quorvane.dll for .NETCoreApp,Version=v8.0$"
        if ! tail -1 "$app.log" | grep -q "^$expected"; then
            echo "the .NET 8 consumer did not end with '$expected'" >&2
            exit 1
        fi
        step_done
    fi
done

if [[ " ${rids[*]} " == *" linux-x64 "* ]]; then  # the linux-x64 consumer published above
    step "linux-x64: a native library that cannot load is reported with the loader's reason first"
    root="$cache/roots/debian11-amd64"
    broken="$root/opt/quorvane-broken"
    rm -rf "$broken"
    cp -r "$root/opt/quorvane-consumer" "$broken"
    echo "not a shared library" > "$broken/libquorvane.so"
    if run_in linux-x64 "$root" /opt/quorvane-broken/Consumer >"$broken.log" 2>&1; then
        echo "the consumer ran with a libquorvane.so that is not a library" >&2
        exit 1
    fi
    first="$(head -1 "$broken.log")"
    case "$first" in
        "Unhandled exception. System.DllNotFoundException: /opt/quorvane-broken/libquorvane.so: "*) echo "   $first" ;;
        *) echo "the loader's reason does not come first:" >&2; head -5 "$broken.log" >&2; exit 1 ;;
    esac
    step_done

    step "linux-x64: a native library of another version is refused, both versions named"
    # Stand-in libraries: one whose quorvane_version() reports a version no release has, one
    # without quorvane_version (as libquorvane before 0.2.0). Each line: source | message expected.
    library="System.DllNotFoundException: /opt/quorvane-broken/libquorvane.so"
    stand_ins=(
        "const char* quorvane_version(void) { return \"0.0.0-other\"; }|$library is libquorvane 0.0.0-other, but this Quorvane assembly is $version"
        "int quorvane_calculator_live_count(void) { return 0; }|$library has no quorvane_version(): it is a libquorvane older than 0.2.0, but this Quorvane assembly is $version"
    )
    for stand_in in "${stand_ins[@]}"; do
        printf '%s\n' "${stand_in%%|*}" > "$broken/stand_in.c"
        expected="${stand_in#*|}"
        clang --target=x86_64-linux-gnu --sysroot="$root" -shared -fPIC "$broken/stand_in.c" -o "$broken/libquorvane.so"
        if run_in linux-x64 "$root" /opt/quorvane-broken/Consumer >"$broken.log" 2>&1; then
            echo "the consumer ran with a libquorvane.so that reports another version or none:" >&2
            head -5 "$broken.log" >&2
            exit 1
        fi
        if ! grep -qF "$expected" "$broken.log"; then
            echo "expected '$expected'; the consumer printed:" >&2
            head -5 "$broken.log" >&2
            exit 1
        fi
        echo "   $(grep -m1 -F "$expected" "$broken.log")"
    done
    rm -rf "$broken"
    step_done
fi

# As NativeLibraryLoader.ShippedRuntimes and the targets file list them.
shipped="linux-x64, linux-arm64, win-x64"
step "linux-musl-x64, which the package does not ship: the QUORVANE001 warning at build time"
unsupported="$work/unsupported-linux-musl-x64"
rm -rf "$unsupported"
# Framework-dependent and without an app host: the build needs no runtime pack of that runtime.
dotnet build "$consumer" -nologo -c Release -r linux-musl-x64 --no-self-contained -p:UseAppHost=false \
    --artifacts-path "$work/consumer-artifacts-musl" -o "$unsupported" >"$unsupported.build.log"
if ! grep -q "warning QUORVANE001: The Quorvane package has no native library for linux-musl-x64; it ships $shipped" "$unsupported.build.log"; then
    echo "building for linux-musl-x64 gave no QUORVANE001 warning naming $shipped:" >&2
    # The build's warnings and errors, or its last lines where it printed none.
    grep -i "warn\|error" "$unsupported.build.log" >&2 || tail -20 "$unsupported.build.log" >&2
    exit 1
fi
echo "   $(grep -m1 -o "warning QUORVANE001: [^[]*" "$unsupported.build.log")"
step_done

if [[ " ${rids[*]} " == *" linux-x64 "* ]]; then  # the linux-x64 consumer published above
    step "linux-x64: a glibc process on a machine that also has a musl loader in /lib runs as linux-x64"
    # The loader asks the process which C library it runs on, not the machine's files: an empty
    # /lib/ld-musl-x86_64.so.1 in the root for this one run changes nothing.
    root="$cache/roots/debian11-amd64"
    marker="$root/lib/ld-musl-x86_64.so.1"
    [ ! -e "$marker" ] || { echo "$marker exists already: the root is not Debian's" >&2; exit 1; }
    : >"$marker"
    created+=("$marker")
    status=0
    run_in linux-x64 "$root" /opt/quorvane-consumer/Consumer >"$unsupported.log" 2>&1 || status=$?
    rm -f "$marker"
    if [ "$status" != 0 ] || ! grep -q "^consumer test passed on linux-x64" "$unsupported.log"; then
        echo "the linux-x64 consumer did not run beside a musl loader in /lib (exit status $status):" >&2
        head -5 "$unsupported.log" >&2
        exit 1
    fi
    echo "   $(grep -m1 "^consumer test passed" "$unsupported.log")"
    step_done
fi

# The Python wheels for the Linux runtimes built, with the same FFTW (and the same bits as these libraries).
if [ ${#wheel_tags[@]} -gt 0 ]; then
    step "Python wheels: ${wheel_tags[*]} (scripts/package_wheels.sh)"
    QUORVANE_PACKAGE_RUNTIMES="$work/runtimes" bash scripts/package_wheels.sh "$out" "${wheel_tags[@]}"
    step_done
fi

cp "$package" "$out/"
cp "$feed/Quorvane.$version.snupkg" "$out/"
echo
echo "wrote $out/Quorvane.$version.nupkg"
