# Sourced by the scripts in this folder: makes sure that the Debian packages they need are there.
# As root it installs what is missing with apt-get; otherwise it uses sudo when it can, and else
# names the packages and stops.

# quorvane_require_packages <package>...
quorvane_require_packages() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    local apt=(apt-get)
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
            apt=(sudo apt-get)
        else
            echo "Missing Debian packages: ${missing[*]}" >&2
            echo "Install them with: sudo apt-get install ${missing[*]}" >&2
            exit 1
        fi
    fi
    echo "Installing missing Debian packages: ${missing[*]}"
    "${apt[@]}" update -qq
    DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
}

# What building the library and its program needs.
QUORVANE_BUILD_PACKAGES=(gcc g++ cmake ninja-build pkg-config libfftw3-dev libsndfile1-dev libcairo2-dev libfontconfig-dev
                         libcli11-dev)
# What the tests add: GoogleTest, Google Benchmark, Mono for the .NET binding's second runtime
# (mono-devel has the netstandard facade), rsvg-convert for the plot, sox (with its MP3 and Ogg
# formats) for quorvane-spectrum's audio files, python3 for the docs link check, pdftotext
# (poppler-utils) to read the titles of quorvane-spectrum's PDF plots, numpy and scipy for the
# analyser's comparison with scipy.signal.
QUORVANE_TEST_PACKAGES=(libgtest-dev libbenchmark-dev mono-mcs mono-runtime mono-devel librsvg2-bin sox libsox-fmt-all python3
                        poppler-utils python3-numpy python3-scipy)
# What the Python package needs to build and test (the ci presets build its module and run its
# tests; scripts/python_check.sh installs it into a fresh virtual environment): Debian's Python
# with its headers, venv and pip, setuptools and wheel as the build backend, pybind11, numpy,
# scipy, dask and distributed, soundfile (libsndfile) and pytest.
QUORVANE_PYTHON_PACKAGES=(python3-dev python3-venv python3-pip python3-setuptools python3-wheel python3-pybind11
                          pybind11-dev python3-numpy python3-scipy python3-dask python3-distributed python3-soundfile
                          python3-pandas python3-pytest)
# What CI adds: the second compiler, its sanitizer and fuzzer runtimes, valgrind, clang-format and
# ccache (the compiler cache that .ci/run keeps beside the package stage's).
QUORVANE_CHECK_PACKAGES=(clang libclang-rt-14-dev valgrind clang-format ccache)
# What the benchmark scripts add (not needed by CI): hyperfine for the timings; numpy for the
# script bench/cold_start.sh compares with, and pgrep (procps) for its wait for detached measuring
# processes; scipy and sox for what bench/whole_file.sh compares with and the files both generate.
QUORVANE_BENCH_PACKAGES=(hyperfine python3-numpy python3-scipy sox procps)
# What scripts/docs_pictures.sh adds: espeak-ng speaks the sentence that the pictures analyse.
QUORVANE_DOCS_PACKAGES=(espeak-ng)
# What scripts/package.sh adds (the NuGet package with FFTW built in, for each runtime identifier):
# debootstrap and the archive keyring for the Debian 11 roots, clang (the C and C++ compiler for
# those roots as sysroots) with the arm64 linker, GCC for arm64 (FFTW's compiler), qemu-user for
# the arm64 tests, mingw-w64 with its POSIX thread model for win-x64 (C and C++ compilers,
# binutils; cmake/toolchains/mingw-w64-x86_64.cmake) and wine for its tests.
QUORVANE_PACKAGING_PACKAGES=(debootstrap debian-archive-keyring clang binutils-aarch64-linux-gnu gcc-aarch64-linux-gnu
                             qemu-user-static gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix
                             binutils-mingw-w64-x86-64 wine wine64)
# What scripts/web_check.sh adds (the WebAssembly module and the npm package): Debian's emscripten
# (3.1.6; its tools run on nodejs) and chromium, the headless browser of the browser test. npm
# (for the package and the browser test's puppeteer-core) is Debian's package npm where nodejs
# does not bring its own: QUORVANE_WEB_NPM_PACKAGES, installed only when no npm is on PATH.
QUORVANE_WEB_PACKAGES=(emscripten nodejs chromium make)
QUORVANE_WEB_NPM_PACKAGES=(npm)
