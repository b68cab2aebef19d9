"""Checks that an artefact (.tar.gz archive, .nupkg or .whl) carries the licence notices of a library
with FFTW built in, side by side in one folder: LICENSE (the GPL, version 2), FFTW-COPYRIGHT and
FFTW-COPYING (as in FFTW's tarball) and THIRD-PARTY-NOTICES.txt, which names FFTW's version, the
SHA-256 of the tarball that cmake/fftw3.sha256 pins and the combined work's licence.
Usage: check_notices.py ARTEFACT FFTW3_SHA256_FILE"""

import posixpath
import re
import sys
import tarfile
import zipfile

NOTICES = ("LICENSE", "FFTW-COPYRIGHT", "FFTW-COPYING", "THIRD-PARTY-NOTICES.txt")


def members(artefact):
    """{path inside the artefact: bytes} of every regular file."""
    if artefact.endswith(".tar.gz"):
        with tarfile.open(artefact) as archive:
            return {m.name: archive.extractfile(m).read() for m in archive.getmembers() if m.isfile()}
    with zipfile.ZipFile(artefact) as archive:
        return {name: archive.read(name) for name in archive.namelist() if not name.endswith("/")}


def main(artefact, pin_file):
    pin = open(pin_file, encoding="utf-8").readline()
    found = re.fullmatch(r"([0-9a-f]{64})  fftw3_([0-9.]+)\.orig\.tar\.gz\s*", pin)
    if not found:
        sys.exit(f"{pin_file} does not read '<sha256>  fftw3_<version>.orig.tar.gz'")
    sha256, version = found.groups()
    files = members(artefact)
    folders = {posixpath.dirname(name) for name in files if posixpath.basename(name) == "THIRD-PARTY-NOTICES.txt"}
    if len(folders) != 1:
        sys.exit(f"{artefact}: {len(folders)} folders with THIRD-PARTY-NOTICES.txt, one expected; it holds:\n"
                 + "\n".join(sorted(files)))
    folder = folders.pop()
    text = {}
    for notice in NOTICES:
        path = posixpath.join(folder, notice)
        if path not in files:
            sys.exit(f"{artefact} lacks {path} (beside THIRD-PARTY-NOTICES.txt)")
        text[notice] = files[path].decode("utf-8")
    wanted = {
        "LICENSE": ["GNU GENERAL PUBLIC LICENSE", "Version 2, June 1991"],
        "FFTW-COPYRIGHT": ["Matteo Frigo", "Massachusetts Institute of Technology", "either version 2"],
        "FFTW-COPYING": ["GNU GENERAL PUBLIC LICENSE", "Version 2, June 1991"],
        "THIRD-PARTY-NOTICES.txt": [f"FFTW {version}", sha256, "combined work", "GPL-2.0-or-later"],
    }
    for notice, phrases in wanted.items():
        for phrase in phrases:
            if phrase not in " ".join(text[notice].split()):
                sys.exit(f"{artefact}: {posixpath.join(folder, notice)} does not say '{phrase}'")
    print(f"   {artefact.rsplit('/', 1)[-1]}: {', '.join(NOTICES)} in {folder or 'its top folder'}")


if __name__ == "__main__":
    main(*sys.argv[1:3])
