#!/usr/bin/env python3
"""Checks the relative links of Markdown files: each must name an existing file, and a #fragment
must name a heading of the page it points to (GitHub's anchors). Links with a scheme (https:,
mailto:, ...) are not checked. Code spans and fenced code blocks hold no links.

Usage: check_links.py PATH...   (a directory stands for the *.md files directly in it)
Prints one line per broken link and exits with 1 if there is any, 2 for a bad argument.
"""

import os
import re
import sys

FENCE = re.compile(r"^\s*(```|~~~)")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
LINK = re.compile(r"!?\[[^\]]*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
HEADING = re.compile(r"^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def text_lines(path):
    """(line number, text) of every line outside fenced code blocks."""
    fence = None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            match = FENCE.match(line)
            if match:
                if fence is None:
                    fence = match.group(1)
                elif line.strip().startswith(fence):
                    fence = None
                continue
            if fence is None:
                yield number, line.rstrip("\n")


def slug(heading):
    """GitHub's anchor for a heading: its text as rendered, lower case, punctuation dropped,
    spaces as hyphens."""
    text = CODE_SPAN.sub(lambda m: m.group(2), heading)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"[*_]{1,3}([^*_]+)[*_]{1,3}", r"\1", text)
    text = text.strip().lower()
    text = "".join(c for c in text if c.isalnum() or c in " -_")
    return text.replace(" ", "-")


_anchors = {}


def anchors(path):
    if path not in _anchors:
        seen = {}
        found = set()
        for _, line in text_lines(path):
            match = HEADING.match(line)
            if match:
                base = slug(match.group(2))
                count = seen.get(base, 0)
                seen[base] = count + 1
                found.add(base if count == 0 else f"{base}-{count}")
        _anchors[path] = found
    return _anchors[path]


def broken_links(path):
    for number, line in text_lines(path):
        for target in LINK.findall(CODE_SPAN.sub("code", line)):
            if not target or SCHEME.match(target):
                continue
            file_part, _, fragment = target.partition("#")
            linked = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
            if not os.path.exists(linked):
                yield f"{path}:{number}: '{target}': no file {linked}"
            elif fragment and linked.endswith(".md") and fragment.lower() not in anchors(linked):
                yield f"{path}:{number}: '{target}': no heading with anchor '#{fragment}' in {linked}"


def markdown_files(arguments):
    for argument in arguments:
        if os.path.isdir(argument):
            yield from sorted(os.path.join(argument, name) for name in os.listdir(argument) if name.endswith(".md"))
        elif os.path.isfile(argument):
            yield argument
        else:
            print(f"check_links.py: no such file or directory: {argument}", file=sys.stderr)
            sys.exit(2)


def main(arguments):
    if not arguments:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    files = list(markdown_files(arguments))
    problems = [problem for path in files for problem in broken_links(path)]
    for problem in problems:
        print(problem)
    print(f"{len(files)} Markdown files checked, {len(problems)} broken links", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
