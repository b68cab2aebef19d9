#!/bin/bash
# scripts/check_links.py on a fixture with known good and broken links: it must exit with 1 and
# report exactly the broken ones, each once.
set -u
checker="$1"
cd "$(dirname "$0")" || exit 1

output="$(python3 "$checker" links_fixture.md 2>/dev/null)"
status=$?
expected="links_fixture.md:16: 'no-such-file.md': no file no-such-file.md
links_fixture.md:16: '#no-such-heading': no heading with anchor '#no-such-heading' in links_fixture.md
links_fixture.md:17: 'no-such-picture.png': no file no-such-picture.png
links_fixture.md:17: '../../docs/README.md#no-such-heading': no heading with anchor '#no-such-heading' in ../../docs/README.md"

if [ "$status" -ne 1 ]; then
    echo "check_links.py exited with $status on the fixture, expected 1" >&2
    exit 1
fi
if [ "$output" != "$expected" ]; then
    echo "check_links.py reported:" >&2
    echo "$output" >&2
    echo "expected:" >&2
    echo "$expected" >&2
    exit 1
fi
echo "check_links.py reports the 4 broken links of the fixture and none of the good ones"
