#!/usr/bin/env bash
# The Python package as a user gets it: Debian's python3 in a fresh virtual environment that sees
# the system's numpy, scipy, dask and soundfile (--system-site-packages), `pip wheel .` of this
# repository and `pip install` of that wheel with no network and no build isolation, then the pytest
# suite against the installed package (run from outside the repository, so that the source
# folder python/quorvane, which has no extension module, cannot shadow it).
# PYTHON picks another interpreter (default /usr/bin/python3, Debian's).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
quorvane_require_packages "${QUORVANE_BUILD_PACKAGES[@]}" "${QUORVANE_PYTHON_PACKAGES[@]}"

repository=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"${PYTHON:-/usr/bin/python3}" -m venv --system-site-packages "$work/venv"
pip=("$work/venv/bin/python" -m pip --disable-pip-version-check --no-cache-dir)
export PIP_NO_INDEX=1  # nothing from the network: every dependency is the system's

"${pip[@]}" wheel --no-build-isolation --no-deps --wheel-dir "$work/wheels" .
"$work/venv/bin/python" - "$work"/wheels/quorvane-*.whl <<'PY'
import sys, zipfile
names = zipfile.ZipFile(sys.argv[1]).namelist()
for wanted in ("quorvane/__init__.py", "quorvane/_version.py", "quorvane/dask.py", "quorvane/signal.py", "quorvane/_quorvane.pyi", "quorvane/py.typed"):
    assert wanted in names, f"{wanted} missing from the wheel: {names}"
assert any(n.startswith("quorvane/_quorvane.") and n.endswith(".so") for n in names), names
print("wheel holds:", ", ".join(sorted(names)))
PY

# The wheel just built, which is what `pip install .` builds and installs (built once: it takes a
# minute on 2 cores).
"${pip[@]}" install --no-deps "$work"/wheels/quorvane-*.whl
cd "$work"
"$work/venv/bin/python" -c 'import quorvane, sys; print("installed:", quorvane.__file__)' | grep -q "$work/venv/"
"$work/venv/bin/python" -m pytest -q -p no:cacheprovider "$repository/python/tests"
