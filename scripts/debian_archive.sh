# Sourced: where this machine's apt gets Debian from, so that scripts fetch Debian source packages
# and make Debian roots from the same archive, with no host name written anywhere in the repository.

# quorvane_debian_archive: prints the URI of the archive that serves this machine's own release
# (its VERSION_CODENAME in /etc/os-release), as apt's configuration names it.
quorvane_debian_archive() {
    local codename uri
    codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
    if [ -z "$codename" ]; then
        echo "quorvane_debian_archive: /etc/os-release names no VERSION_CODENAME: not a Debian machine?" >&2
        return 1
    fi
    uri="$(apt-get indextargets --format '$(RELEASE) $(REPO_URI)' 'Created-By: Packages' |
           awk -v suite="$codename" '$1 == suite { print $2; exit }')"
    if [ -z "$uri" ]; then
        echo "quorvane_debian_archive: apt's configuration has no source for '$codename'" \
             "(apt-get indextargets lists none; run apt-get update?)" >&2
        return 1
    fi
    echo "${uri%/}"
}

# The Debian archive keyring (package debian-archive-keyring): signs every release these scripts use.
QUORVANE_DEBIAN_KEYRING=/usr/share/keyrings/debian-archive-keyring.gpg
