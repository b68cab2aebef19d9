#!/usr/bin/env bash
# Makes the Python wheels with FFTW built in, beside scripts/package.sh and with its caches, and
# tests each as its users meet it. Per wheel (TAG: cp39-x86_64, cp311-x86_64, cp39-aarch64,
# cp311-aarch64):
#   - the extension module is built with clang against the Debian 11 root (glibc 2.31), with the
#     static libquorvane, the built-in FFTW and libstdc++/libgcc linked in and only PyInit__quorvane
#     exported (scripts/package/python_module.map), and the Python headers of its CPython: 3.9
#     from a Debian 11 root, 3.11 from a Debian 12 root (each root has python3, numpy, venv, pytest
#     and Python's headers, and no FFTW and no compiler);
#   - the module must need no glibc symbol above GLIBC_2.31 and no library beyond glibc's own, and
#     export no FFTW symbol: the wheel is tagged manylinux_2_31;
#   - the wheel carries LICENSE, FFTW's notice and licence and THIRD-PARTY-NOTICES.txt;
#   - it is installed with `pip install --no-index` into a fresh venv inside its root (chroot for
#     x86_64, qemu-aarch64 for aarch64), and the package's tests that need numpy alone run there.
#   - with QUORVANE_PACKAGE_RUNTIMES (package.sh's folder of RID/native/ libraries), the wheel gives
#     the same bits as the .nupkg's library of its processor (scripts/package/same_bits.py).
# Usage: package_wheels.sh DIR [TAG...]. Needs root (debootstrap, chroot).
#        package_wheels.sh --roots [TAG...]: only makes the roots (all at once), for a caller that
#        makes them in the background while it builds something else.
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$(pwd)"
source scripts/packages.sh
quorvane_require_packages "${QUORVANE_BUILD_PACKAGES[@]}" "${QUORVANE_PACKAGING_PACKAGES[@]}" pybind11-dev
roots_only=false
if [ "${1:-}" = --roots ]; then
    roots_only=true
else
    out="$(mkdir -p "${1:?usage: package_wheels.sh DIR [TAG...]}" && realpath "$1")"
fi
shift
tags=("$@")
[ ${#tags[@]} -gt 0 ] || tags=(cp39-x86_64 cp311-x86_64 cp39-aarch64 cp311-aarch64)
cache="${XDG_CACHE_HOME:-$HOME/.cache}/quorvane"
work="$repo/build/package/wheels"
glibc_limit=2.31
version="$(sed -n '/^project(Quorvane/,/)/s/^ *VERSION \([0-9.]*\)$/\1/p' CMakeLists.txt)"
[ -n "$version" ] || { echo "CMakeLists.txt has no project() VERSION" >&2; exit 1; }
python_packages=python3,python3-numpy,python3-venv,python3-pytest,libpython3-dev

mounted=()
cleanup() {
    local point
    for point in "${mounted[@]}"; do umount "$point" || echo "package_wheels.sh: could not unmount $point" >&2; done
}
trap cleanup EXIT

step_start=0
step() { step_start=$SECONDS; echo; echo "-- $*"; }
step_done() { echo "   ($((SECONDS - step_start)) s)"; }

# The roots first, all at once: made cold, each is mostly a download.
make_roots() {
    local tag arch suite i jobs=()
    mkdir -p "$cache/roots"
    for tag in "${tags[@]}"; do
        case "$tag" in *-x86_64) arch=amd64 ;; *) arch=arm64 ;; esac
        case "$tag" in cp39-*) suite=bullseye ;; *) suite=bookworm ;; esac
        case " ${jobs[*]:-} " in *" $cache/roots/$suite-python-$arch "*) ;; *)
            bash scripts/debian_root.sh "$arch" "$cache/roots/$suite-python-$arch" "$suite" "$python_packages" \
                >"$cache/roots/$suite-python-$arch.make.log" 2>&1 &
            jobs+=("$cache/roots/$suite-python-$arch" "$!") ;;
        esac
        case " ${jobs[*]:-} " in *" $cache/roots/debian11-$arch "*) ;; *)
            bash scripts/debian_root.sh "$arch" "$cache/roots/debian11-$arch" >"$cache/roots/debian11-$arch.make.log" 2>&1 &
            jobs+=("$cache/roots/debian11-$arch" "$!") ;;
        esac
    done
    for ((i = 0; i < ${#jobs[@]}; i += 2)); do
        wait "${jobs[i + 1]}" || { cat "${jobs[i]}.make.log" >&2; echo "could not make the root ${jobs[i]}" >&2; exit 1; }
    done
}
if $roots_only; then
    make_roots
    exit 0
fi

fftw_source="$(bash scripts/fftw_source.sh "$cache")"
# pybind11's headers and CMake package (Debian's, header-only) in a prefix of their own, so that the
# sysroot build never gets the host's /usr/include on its include path.
pybind11_prefix="$cache/pybind11-$(dpkg-query -W -f='${Version}' pybind11-dev)"
if [ ! -f "$pybind11_prefix/.done" ]; then
    rm -rf "$pybind11_prefix"
    mkdir -p "$pybind11_prefix/include" "$pybind11_prefix/lib/cmake"
    cp -r /usr/include/pybind11 "$pybind11_prefix/include/"
    cp -r /usr/lib/cmake/pybind11 "$pybind11_prefix/lib/cmake/"
    touch "$pybind11_prefix/.done"
fi

# run_python ARCH ROOT ARG...: the root's python3, inside the root (chroot) or under qemu.
run_in_root() {
    local arch="$1" root="$2"
    shift 2
    if [ "$arch" = amd64 ]; then
        chroot "$root" "$@"
    else
        QEMU_LD_PREFIX="$root" qemu-aarch64-static "$root$1" "${@:2}"
    fi
}

step "Python roots and Debian 11 sysroots"
make_roots
step_done

# test_wheel: installs $wheel into a fresh venv inside $pyroot and runs the tests there (the loop's
# variables say which). Run in the background: it takes one core (pytest's one process, or qemu)
# while the next wheel builds.
test_wheel() {
    if ls "$pyroot"/usr/lib/*/libfftw3* >/dev/null 2>&1 || [ -e "$pyroot/usr/bin/cc" ] || [ -e "$pyroot/usr/bin/gcc" ]; then
        echo "the root $pyroot has an FFTW or a compiler: the test would not show the wheel's own" >&2
        exit 1
    fi
    trial="$pyroot/opt/quorvane-wheel"
    rm -rf "$trial"
    mkdir -p "$trial/python"
    cp "$wheel" "$trial/"
    cp -r python/tests "$trial/python/"
    cp CMakeLists.txt "$trial/"
    if [ "$arch" = amd64 ]; then
        chroot "$pyroot" "/usr/bin/python$python_version" -m venv --system-site-packages /opt/quorvane-wheel/venv
        place=/opt/quorvane-wheel
        venv_python() { chroot "$pyroot" /opt/quorvane-wheel/venv/bin/python "$@"; }
        pip=(-m pip)
    else
        # qemu-user runs the root's programs on the host's file system, where the kernel cannot
        # start an aarch64 program itself: the venv's interpreter is started through a wrapper
        # that qemu names as argv[0], so that sys.executable (which the tests start again) is the
        # wrapper too. ensurepip would start the bare interpreter: pip runs from Debian's wheel.
        place="$trial"
        QEMU_LD_PREFIX="$pyroot" qemu-aarch64-static "$pyroot/usr/bin/python$python_version" \
            -m venv --system-site-packages --without-pip "$place/venv"
        printf '#!/bin/sh\nQEMU_LD_PREFIX=%q exec qemu-aarch64-static -0 "$0" %q "$@"\n' \
            "$pyroot" "$place/venv/bin/python$python_version" >"$place/venv/bin/python-qemu"
        chmod +x "$place/venv/bin/python-qemu"
        venv_python() { "$place/venv/bin/python-qemu" "$@"; }
        pip=("$(ls "$pyroot"/usr/share/python-wheels/pip-*.whl)/pip")
    fi
    venv_python "${pip[@]}" install --no-index --no-cache-dir --disable-pip-version-check -q "$place/$(basename "$wheel")"
    venv_python -c 'import quorvane, sys; print("   installed", quorvane.__version__, "in", quorvane.__file__)' | grep -F "$place/venv/"
    deselect=()
    # Under qemu-user, left to the x86_64 wheels, which run the whole suite:
    # - the tests that start interpreters of their own (seconds each there, as each imports numpy
    #   under emulation: 200 of the 210 s that the suite took). What they check of a process (its
    #   signals, fork, exit, the plan cache's file locks) is qemu-user's emulation there, not the
    #   aarch64 machine's; the C interface's tests inside the arm64 root measure in a detached
    #   process and merge into a plan cache under qemu too;
    # - the one that limits a child's address space to 2 GiB: qemu-user keeps RLIMIT_AS from the
    #   host (its own allocations need the room), so the limit does not apply there.
    [ "$arch" = amd64 ] || deselect=(-m "not new_interpreter" -k "not test_fftw_allocation_failure_raises_memory_error")
    venv_python -m pytest -q -p no:cacheprovider "${deselect[@]}" "$place/python/tests" | tail -n 1 | sed 's/^/   /'
    native="${QUORVANE_PACKAGE_RUNTIMES:-}/linux-${processor/x86_64/x64}/native/libquorvane.so"
    native="${native/linux-aarch64/linux-arm64}"
    if [ -n "${QUORVANE_PACKAGE_RUNTIMES:-}" ]; then
        # The .nupkg's library beside the wheel, in the same root and process.
        cp "$native" "$trial/libquorvane-nupkg.so"
        cp scripts/package/same_bits.py "$trial/"
        venv_python "$place/same_bits.py" "$place/libquorvane-nupkg.so"
    fi
}

test_jobs=()  # tag, pid, log of each wheel tested in the background
for tag in "${tags[@]}"; do
    python_tag="${tag%%-*}"
    processor="${tag#*-}"
    case "$processor" in x86_64) arch=amd64 ;; aarch64) arch=arm64 ;; *) echo "package_wheels.sh: no processor '$processor'" >&2; exit 1 ;; esac
    case "$python_tag" in cp39) suite=bullseye ;; cp311) suite=bookworm ;; *) echo "package_wheels.sh: no CPython '$python_tag'" >&2; exit 1 ;; esac
    python_version="3.${python_tag#cp3}"
    sysroot="$cache/roots/debian11-$arch"
    pyroot="$cache/roots/$suite-python-$arch"

    step "$tag: roots (Debian 11 sysroot; $suite with Python $python_version)"
    bash scripts/debian_root.sh "$arch" "$sysroot"
    bash scripts/debian_root.sh "$arch" "$pyroot" "$suite" "$python_packages"
    if [ "$arch" = amd64 ] && ! mountpoint -q "$pyroot/proc"; then
        mount -t proc proc "$pyroot/proc"
        mounted+=("$pyroot/proc")
    fi
    if [ "$arch" != amd64 ]; then
        # An unpacked foreign root ran no maintainer scripts: numpy's BLAS and LAPACK are reached
        # through the links that update-alternatives would have made.
        for library in blas/libblas.so.3 lapack/liblapack.so.3; do
            link="$pyroot/usr/lib/$processor-linux-gnu/${library#*/}"
            [ -e "$link" ] || ln -s "$library" "$link"
        done
    fi
    # Python's headers alone (the generic ones and the architecture's pyconfig.h), so that the
    # build sees none of the root's other headers (glibc of Debian 12 among them).
    headers="$work/python-headers-$tag"
    rm -rf "$headers"
    mkdir -p "$headers/$processor-linux-gnu"
    cp -r "$pyroot/usr/include/python$python_version" "$headers/"
    cp -r "$pyroot/usr/include/$processor-linux-gnu/python$python_version" "$headers/$processor-linux-gnu/"
    # The root's interpreter, for CMake's FindPython and pybind11 (version, extension suffix).
    interpreter="$work/python-$tag"
    if [ "$arch" = amd64 ]; then
        printf '#!/bin/sh\nexec chroot %q /usr/bin/python%s "$@"\n' "$pyroot" "$python_version" >"$interpreter"
    else
        printf '#!/bin/sh\nQEMU_LD_PREFIX=%q exec qemu-aarch64-static %q "$@"\n' "$pyroot" "$pyroot/usr/bin/python$python_version" >"$interpreter"
    fi
    chmod +x "$interpreter"
    step_done

    step "$tag: the extension module with libquorvane and FFTW built in"
    build="$work/$tag"
    static_link="-static-libstdc++ -static-libgcc -Wl,--version-script=$repo/scripts/package/python_module.map -Wl,--exclude-libs,ALL"
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchains/debian11-root.cmake" -DQUORVANE_ROOT="$sysroot" \
        -DQUORVANE_ROOT_PROCESSOR="$processor" -DQUORVANE_STATIC_CXX_RUNTIME=ON -DQUORVANE_SHARED=OFF \
        -DQUORVANE_FFTW=bundled -DQUORVANE_FFTW_SOURCE="$fftw_source" -DQUORVANE_FFTW_CACHE="$cache/fftw-builds" \
        -DQUORVANE_PYTHON=ON -DQUORVANE_INSTALL=OFF -DQUORVANE_TESTS=OFF -DQUORVANE_TOOLS=OFF -DQUORVANE_BENCH=OFF \
        -DQUORVANE_DOTNET=OFF -DQUORVANE_WERROR=ON \
        -DPython_EXECUTABLE="$interpreter" -DPython_INCLUDE_DIR="$headers/python$python_version" \
        -DCMAKE_CXX_FLAGS="-isystem $headers" -Dpybind11_DIR="$pybind11_prefix/lib/cmake/pybind11" \
        -DCMAKE_MODULE_LINKER_FLAGS="$static_link" >"$build.configure.log" 2>&1 ||
        { cat "$build.configure.log" >&2; exit 1; }
    # Linked anew each time: the build does not know the version script's file as a dependency.
    rm -f "$build"/python/quorvane/_quorvane.*.so
    cmake --build "$build" --target quorvane_python
    module="$(ls "$build"/python/quorvane/_quorvane.cpython-"${python_tag#cp}"-"$processor"-linux-gnu.so)"
    step_done

    step "$tag: what the module needs and exports (manylinux_2_31)"
    newest="$(objdump -T "$module" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -1)"
    if [ "$(printf '%s\n%s\n' "$newest" "$glibc_limit" | sort -V | tail -1)" != "$glibc_limit" ]; then
        echo "$module needs GLIBC_$newest, above GLIBC_$glibc_limit" >&2
        exit 1
    fi
    needed="$(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')"
    for library in $needed; do
        case "$library" in
            libc.so.6|libm.so.6|libpthread.so.0|libdl.so.2|librt.so.1|ld-linux-x86-64.so.2|ld-linux-aarch64.so.1) ;;
            *) echo "$module needs $library, beyond glibc's own libraries (needs: $needed)" >&2; exit 1 ;;
        esac
    done
    exported="$(nm -D --defined-only "$module" | awk '{ print $3 }' | tr '\n' ' ')"
    [ "$exported" = "PyInit__quorvane " ] || { echo "$module exports more than PyInit__quorvane: $exported" >&2; exit 1; }
    echo "   newest glibc symbol GLIBC_$newest; exports only PyInit__quorvane; needs: $needed"
    step_done

    step "$tag: the wheel"
    wheel="$(python3 scripts/package/make_wheel.py "$build" "$build/notices" "$version" "$python_tag" \
        "manylinux_2_31_$processor" "$out")"
    python3 scripts/package/check_notices.py "$wheel" cmake/fftw3.sha256
    step_done

    step "$tag: pip install --no-index into a fresh venv inside the $suite root, then pytest"
    log="$work/test-$tag.log"
    test_wheel >"$log" 2>&1 &
    test_jobs+=("$tag" "$!" "$log")
    echo "   in the background (reported at the end)"
    step_done
done

for ((i = 0; i < ${#test_jobs[@]}; i += 3)); do
    step "${test_jobs[i]}: the tests (chroot for x86_64, qemu for aarch64)"
    status=0
    wait "${test_jobs[i + 1]}" || status=$?
    cat "${test_jobs[i + 2]}"
    [ "$status" = 0 ] || { echo "the ${test_jobs[i]} wheel's tests failed (status $status)" >&2; exit 1; }
    step_done
done
