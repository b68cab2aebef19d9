#!/usr/bin/env bash
# Checks that a shared libquorvane exports exactly its API, as the installed headers declare it:
# - every C function a header declares with QUORVANE_API (quorvane_*) is exported, and no other
#   plain name is;
# - every other exported symbol is C++ in namespace Quorvane (outside Quorvane::Detail): a
#   function, or the typeinfo, vtable or thunk of a class;
# - every function a header marks QUORVANE_API, and something of every class it marks so, is
#   among them.
# Usage: check_exports.sh <libquorvane.so> <header>...
set -euo pipefail
library="$1"; shift
for header in "$@"; do
    [ -f "$header" ] || { echo "check_exports: no header $header" >&2; exit 1; }
done

mapfile -t exported < <(nm -D --defined-only --format=just-symbols "$library" | c++filt | sort -u)
[ ${#exported[@]} -gt 0 ] || { echo "no exported symbols in $library" >&2; exit 1; }

# The headers without comments and preprocessor lines, as one line each.
declarations=$(perl -0777 -ne 's{/\*.*?\*/}{ }gs; s{//[^\n]*}{}g; s{^\s*#[^\n]*}{}gm; s{\s+}{ }g; print "$_\n"' "$@")
mapfile -t functions < <(perl -ne 'print "$1\n" while /QUORVANE_API\s[^;{}()]*?\b(\w+)\s*\(/g' <<<"$declarations" | sort -u)
mapfile -t classes < <(perl -ne 'print "$1\n" while /\b(?:class|struct)\s+QUORVANE_API\s+(\w+)/g' <<<"$declarations" | sort -u)

failed=0
problem() { echo "check_exports: $*" >&2; failed=1; }
# grep reads here-strings, not pipes: under pipefail, grep -q quitting early would fail the writer.
exported_list=$(printf '%s\n' "${exported[@]}")
function_list=$(printf '%s\n' "${functions[@]}")
is_exported() { grep -qE -- "$1" <<<"$exported_list"; }

for name in "${functions[@]}"; do
    if [[ $name == quorvane_* ]]; then
        is_exported "^${name}\$" || problem "the header declares $name, but the library does not export it"
    else
        is_exported "^Quorvane::(\\w+::)*${name}(\\[abi:\\w+\\])?\\(" || problem "the header declares Quorvane::...::$name(), but the library does not export it"
    fi
done
for name in "${classes[@]}"; do  # its typeinfo (a class with virtual functions) or a member
    is_exported "^(typeinfo for )?Quorvane::(\\w+::)*${name}(::|\$)" ||
        problem "the header exports class $name, but the library exports nothing of it"
done
cxx='^((typeinfo|typeinfo name|vtable|VTT|construction vtable) for |(non-virtual|virtual|covariant return) thunk to )?Quorvane::'
for symbol in "${exported[@]}"; do
    if [[ $symbol =~ ^quorvane_ ]]; then
        grep -qxF -- "$symbol" <<<"$function_list" || problem "exported $symbol is declared in no header"
    elif [[ $symbol =~ $cxx ]]; then
        [[ $symbol =~ Quorvane::Detail:: ]] && problem "exported $symbol is internal"
    else
        problem "exported $symbol is not part of the API"
    fi
done
[ $failed -eq 0 ] && echo "check_exports: ${#exported[@]} symbols, ${#functions[@]} functions and ${#classes[@]} classes from the headers"
exit $failed
