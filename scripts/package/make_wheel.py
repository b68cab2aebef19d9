"""Makes a wheel of the quorvane package from a CMake build of its extension module: the package's
Python files and the module (BUILD/python/quorvane), the licence notices (NOTICES, into the
dist-info's licenses/), and the metadata from pyproject.toml with the library's version.
Usage: make_wheel.py BUILD NOTICES VERSION PYTHON-TAG PLATFORM-TAG OUT-DIR"""

import base64
import hashlib
import pathlib
import sys
import tomllib
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[2]


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def main(build, notices, version, python_tag, platform_tag, out_dir):
    project = tomllib.loads((ROOT / "pyproject.toml").read_text(encoding="utf-8"))["project"]
    package = pathlib.Path(build) / "python" / "quorvane"
    modules = sorted(package.glob(f"_quorvane.{python_tag.replace('cp', 'cpython-')}-*.so"))
    if len(modules) != 1:
        sys.exit(f"{package}: {len(modules)} extension modules for {python_tag}, one expected: {modules}")
    files = {f"quorvane/{p.name}": p.read_bytes()
             for p in sorted(package.iterdir()) if p.suffix in (".py", ".pyi", ".typed") or p in modules}
    dist_info = f"quorvane-{version}.dist-info"
    for notice in sorted(pathlib.Path(notices).iterdir()):
        files[f"{dist_info}/licenses/{notice.name}"] = notice.read_bytes()
    files[f"{dist_info}/licenses/LICENSE"] = (ROOT / "LICENSE").read_bytes()
    metadata = [
        "Metadata-Version: 2.1",
        f"Name: {project['name']}",
        f"Version: {version}",
        f"Summary: {project['description']}",
        f"License: {project['license']['text']}",
        f"Requires-Python: {project['requires-python']}",
        *(f"Requires-Dist: {d}" for d in project["dependencies"]),
        *(f"Classifier: {c}" for c in project.get("classifiers", [])),
        "Description-Content-Type: text/markdown",
        "",
        (ROOT / project["readme"]).read_text(encoding="utf-8"),
    ]
    files[f"{dist_info}/METADATA"] = "\n".join(metadata).encode()
    files[f"{dist_info}/WHEEL"] = (
        "Wheel-Version: 1.0\nGenerator: quorvane scripts/package/make_wheel.py\nRoot-Is-Purelib: false\n"
        f"Tag: {python_tag}-{python_tag}-{platform_tag}\n").encode()
    record = [record_line(name, data) for name, data in files.items()] + [f"{dist_info}/RECORD,,"]
    files[f"{dist_info}/RECORD"] = ("\n".join(record) + "\n").encode()
    wheel = pathlib.Path(out_dir) / f"quorvane-{version}-{python_tag}-{python_tag}-{platform_tag}.whl"
    with zipfile.ZipFile(wheel, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in files.items():
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))  # the same bytes every time
            info.external_attr = (0o755 if name.endswith(".so") else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data)
    print(wheel)


if __name__ == "__main__":
    main(*sys.argv[1:7])
