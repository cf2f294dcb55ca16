#!/usr/bin/env python3
"""What goes stale on a page or in a comment, kept out of the tree:

- a package file named with its version (dist/kestrin_member_service-1.0.0-...whl):
  the tree makes development versions (1.0.0-dev.N+SHA, 1.0.0.devN+gSHA), so a
  page writes the version as a pattern (<version>); blocks of shown output
  (```text) are a run's record and keep what that run made;
- a measured figure in a comment of the code ("about 19 ms", "~800 MB/s";
  a time a test sets, "the callback takes 3 ms", is no measurement):
  figures come from a run and stand in docs/performance.md, which comments
  refer to; the benchmarks' own settings (bench/) are not measurements;
- a comment that lists the byte kernels' forms "each form ... (a, b, c)" but
  not every form that KernelSet (src/frame/KernelDispatch.h) names.

Usage: scripts/drift-check.py ROOT. Prints each finding as FILE:LINE: what; exit
status 1 when there is one."""

import os
import re
import subprocess
import sys

PACKAGE_FILE = re.compile(
    r"[\w.+-]*\d+\.\d+\.\d+[\w.+-]*\.(?:whl|tgz|nupkg|snupkg|tar\.gz|zip)\b")
MEASURED = re.compile(
    r"(?:\babout|~|\baround|\broughly)\s*\d+(?:\.\d+)?\s*"
    r"(?:ms|µs|us|ns|[KMG]i?B/s)\b")
COMMENT = {".c": "//", ".cc": "//", ".cpp": "//", ".h": "//", ".hpp": "//", ".cs": "//",
           ".js": "//", ".ts": "//", ".py": "#", ".sh": "#"}
# Folders whose figures are settings of their own (how long a bench sample
# runs), not results.
SETTINGS = ("bench/",)


def tree_files(root):
    listed = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], check=True, capture_output=True).stdout
    for name in listed.decode().split("\0"):
        if name and os.path.isfile(os.path.join(root, name)):
            yield name


def lines_of(root, name):
    with open(os.path.join(root, name), encoding="utf-8", errors="replace") as text:
        return text.read().splitlines()


def page_findings(name, lines):
    fence = None
    for number, line in enumerate(lines, 1):
        opening = re.match(r"\s*(```+|~~~+)\s*(\S*)", line)
        if opening:
            if fence is None:
                fence = opening.group(2) or "plain"
            elif line.strip().startswith(opening.group(1)[:3]):
                fence = None
            continue
        if fence == "text":
            continue
        for found in PACKAGE_FILE.findall(line):
            yield f"{name}:{number}: package file {found!r} names a version; write it as <version>"


def kernel_forms(root):
    header = "\n".join(lines_of(root, "src/frame/KernelDispatch.h"))
    members = re.search(r"enum class KernelSet \{([^}]*)\}", header)
    return [m.strip() for m in members.group(1).split(",")] if members else []


def comment_findings(name, lines, marker, forms):
    for number, line in enumerate(lines, 1):
        at = line.find(marker)
        if at < 0 or (marker == "#" and line.lstrip().startswith("#!")):
            continue
        comment = line[at + len(marker):]
        if not name.startswith(SETTINGS):
            for found in MEASURED.findall(comment):
                yield (f"{name}:{number}: the comment quotes a measured figure ({found.strip()}); "
                       "refer to docs/performance.md")
        listed = re.search(r"\b(?:each|every) form\b[^(]*\(([^)]*)\)", comment)
        if listed and forms:
            named = {word.lower() for word in re.findall(r"\w+", listed.group(1))}
            lacking = [form for form in forms if form.lower() not in named]
            if lacking:
                yield (f"{name}:{number}: the comment lists the kernels' forms without "
                       f"{', '.join(lacking)} (KernelSet names {', '.join(forms)})")


def main(root):
    forms = kernel_forms(root)
    findings = []
    for name in tree_files(root):
        ending = os.path.splitext(name)[1]
        if ending == ".md":
            findings += page_findings(name, lines_of(root, name))
        elif ending in COMMENT:
            findings += comment_findings(name, lines_of(root, name), COMMENT[ending], forms)
    for finding in findings:
        print(finding)
    if not findings:
        print("no package version on a page, no measured figure in a comment, every kernel form listed")
    return 1 if findings else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
