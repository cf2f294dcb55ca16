#!/usr/bin/env python3
"""Reads the fenced code blocks of the documentation pages for the samples stage.

  page_blocks.py extract ROOT OUT PAGE...   writes each block's text to OUT/NNN.<ext>
                                            and prints one line per block:
                                            NNN<TAB>PAGE:LINE<TAB>INFO<TAB>ACTION<TAB>DETAIL
  page_blocks.py fragment ROOT PATH FILE    checks that the non-blank lines of FILE
                                            appear in ROOT/PATH, in that order

An info string is a language and words: `c`, `c windows`, `cpp`, `python`, `js`,
`ts`, `csharp`, `sh`, `text`, `json`; `LANG fragment=PATH` for an excerpt of the
complete sample PATH (the only form of `cmake` and `xml`/`xaml` blocks); `sh no-run`
for commands that cannot run here. ACTION is what the stage does with the block;
`error` (DETAIL says why) fails it.
"""

import json
import os
import re
import sys

LANGUAGES = {
    "c": "c", "cpp": "cpp", "c++": "cpp", "cxx": "cpp",
    "python": "python", "py": "python",
    "js": "js", "javascript": "js",
    "ts": "ts", "typescript": "ts",
    "csharp": "csharp", "cs": "csharp", "c#": "csharp",
    "sh": "sh", "bash": "sh", "shell": "sh",
    "text": "text", "json": "json", "cmake": "cmake", "xml": "xml", "xaml": "xml",
}
EXTENSIONS = {"c": "c", "cpp": "cpp", "python": "py", "js": "js", "ts": "ts", "csharp": "cs",
              "sh": "sh", "text": "txt", "json": "json", "cmake": "cmake",
              "xml": "xml"}
FENCE = re.compile(r"^(\s*)(`{3,}|~{3,})(.*)$")


def blocks(text):
    """Yields (line number of the opening fence, info string, body) for each fenced block."""
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        opening = FENCE.match(lines[i])
        if not opening or (opening.group(2)[0] == "`" and "`" in opening.group(3)):
            i += 1
            continue
        indent, fence, info = len(opening.group(1)), opening.group(2), opening.group(3).strip()
        start, body = i + 1, []
        i += 1
        while i < len(lines):
            closing = re.match(r"^\s*" + re.escape(fence[0]) + "{" + str(len(fence)) + r",}\s*$", lines[i])
            if closing:
                break
            line = lines[i]
            # The fence's own indentation is not part of the sample.
            body.append(line[indent:] if line[:indent].strip() == "" else line.lstrip())
            i += 1
        else:
            yield start, info, None  # never closed
            return
        yield start, info, "\n".join(body) + "\n"
        i += 1


def fragment_problem(root, path, body):
    """None when the body's non-blank lines appear in ROOT/PATH in order, else why not."""
    full = os.path.join(root, path)
    if os.path.isabs(path) or ".." in path.split("/"):
        return f"fragment={path}: give a path inside the repository"
    if not os.path.isfile(full):
        return f"fragment={path}: no such file in the repository"
    with open(full, encoding="utf-8") as source:
        complete = [line.strip() for line in source.read().split("\n")]
    at = 0
    for wanted in (line.strip() for line in body.split("\n")):
        if not wanted:
            continue
        while at < len(complete) and complete[at] != wanted:
            at += 1
        if at == len(complete):
            return f"this line of the fragment is not in {path} (after the lines before it):\n    {wanted}"
        at += 1
    return None


def classify(root, info, body):
    """(action, detail) for a block."""
    if body is None:
        return "error", "the block is never closed"
    words = info.split()
    if not words:
        return "error", "no language: say which (`text` for output or listings)"
    language = LANGUAGES.get(words[0].lower())
    if language is None:
        return "error", f"unknown language {words[0]!r}; the stage knows {', '.join(sorted(set(LANGUAGES)))}"
    fragment, no_run, windows = None, False, False
    for word in words[1:]:
        if word.startswith("fragment="):
            fragment = word[len("fragment="):]
        elif word == "no-run" and language == "sh":
            no_run = True
        elif word == "windows" and language in ("c", "cpp"):
            windows = True
        else:
            return "error", f"unknown word {word!r} in the info string {info!r}"
    if fragment is not None:
        if not fragment:
            return "error", "fragment= names no file"
        return "fragment", fragment
    if language == "text":
        return "listed", "output or data"
    if language == "json":
        try:
            json.loads(body)
        except ValueError as error:
            return "error", f"not JSON: {error}"
        return "listed", "data, parses as JSON"
    if language == "cmake":
        return "error", "a cmake block is part of a project: give fragment=PATH of its CMakeLists.txt"
    if language == "xml":
        return "error", "an xml block is part of a project: give fragment=PATH of its file"
    if no_run:
        return "no-run", "not run"
    if windows:
        return language + "-windows", "MinGW build, run under wine"
    return language, "run"


def extract(root, out, pages):
    os.makedirs(out, exist_ok=True)
    index = 0
    for page in pages:
        with open(os.path.join(root, page), encoding="utf-8") as source:
            text = source.read()
        for line, info, body in blocks(text):
            index += 1
            action, detail = classify(root, info, body)
            language = LANGUAGES.get((info.split() or [""])[0].lower(), "text")
            name = f"{index:03d}"
            with open(os.path.join(out, f"{name}.{EXTENSIONS[language]}"), "w", encoding="utf-8") as block:
                block.write(body or "")
            print("\t".join([name, f"{page}:{line}", info or "(none)", action, detail]))


def main(argv):
    if len(argv) >= 4 and argv[1] == "extract":
        extract(argv[2], argv[3], argv[4:])
        return 0
    if len(argv) == 5 and argv[1] == "fragment":
        with open(argv[4], encoding="utf-8") as block:
            problem = fragment_problem(argv[2], argv[3], block.read())
        if problem:
            print(problem)
            return 1
        print(f"every line of the fragment is in {argv[3]}, in order")
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
