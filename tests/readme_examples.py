#!/usr/bin/env python3
"""Runs the shell examples of the README and of each page beside it in docs/, and compares
what each prints with what the page shows, so that every example stays true. Each file's
examples run in their own order, in a scratch folder of their own.

An example is a line "$ COMMAND" in an indented block (a trailing backslash continues it);
the lines after it, up to the next "$ " or the block's end, are what it prints, its
standard error first (unbuffered), then its standard output. A line "..." stands for any
number of lines. The commands run one after another in one shell, in a scratch folder laid
out as the checkout is where the examples reach: a copy of docs/examples/, and the two
programs at build/native/quorvane-cli and build/native/tests/make_sample_firmware. Neither is
put on PATH here: each page must say how they come onto it, as a reader types it. The README
must hold examples; a page of docs/ may hold none.

usage: readme_examples.py README CLI SAMPLE_MAKER
"""
import os
import shutil
import subprocess
import sys
import tempfile

MARK = "@@readme-example@@"


def examples(readme):
    """The (command, expected lines, line number) of each example, in order."""
    lines = open(readme, encoding="utf-8").read().split("\n")
    found = []
    i = 0
    while i < len(lines):
        if not lines[i].startswith("    "):
            i += 1
            continue
        block = []
        start = i
        while i < len(lines) and (lines[i].startswith("    ") or lines[i].strip() == ""):
            block.append(lines[i][4:])
            i += 1
        while block and block[-1].strip() == "":
            block.pop()
        k = 0
        while k < len(block):
            if not block[k].startswith("$ "):
                k += 1
                continue
            number = start + k + 1
            command = block[k][2:]
            while command.endswith("\\") and k + 1 < len(block):
                k += 1
                command = command[:-1] + " " + block[k].strip()
            k += 1
            expected = []
            while k < len(block) and not block[k].startswith("$ "):
                expected.append(block[k].rstrip())
                k += 1
            while expected and expected[-1] == "":
                expected.pop()
            found.append((command, expected, number))
    return found


def matches(expected, actual):
    """Whether the lines match, "..." standing for any number of lines."""
    if not expected:
        return not actual
    if expected[0] == "...":
        return any(matches(expected[1:], actual[n:]) for n in range(len(actual) + 1))
    return bool(actual) and actual[0] == expected[0] and matches(expected[1:], actual[1:])


def run(page, name, root, cli, maker):
    """Runs the examples of one file in a fresh scratch folder; the number that failed."""
    found = examples(page)
    if not found:
        return 0
    with tempfile.TemporaryDirectory() as scratch:
        shutil.copytree(os.path.join(root, "docs", "examples"), os.path.join(scratch, "docs", "examples"))
        native = os.path.join(scratch, "build", "native")
        os.makedirs(os.path.join(native, "tests"))
        os.symlink(os.path.abspath(cli), os.path.join(native, "quorvane-cli"))
        os.symlink(os.path.abspath(maker), os.path.join(native, "tests", "make_sample_firmware"))
        script = "".join(
            "echo '%s %d'\n{ %s\n} 2>&1\n" % (MARK, n, command) for n, (command, _, _) in enumerate(found)
        )
        run = subprocess.run(["bash", "-c", script], cwd=scratch, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, timeout=300)
    outputs = {}
    current = None
    for line in run.stdout.decode("utf-8", "replace").split("\n"):
        if line.startswith(MARK + " "):
            current = int(line.split()[1])
            outputs[current] = []
        elif current is not None:
            outputs[current].append(line.rstrip())
    failed = 0
    for n, (command, expected, number) in enumerate(found):
        actual = outputs.get(n, [])
        while actual and actual[-1] == "":
            actual.pop()
        if matches(expected, actual):
            continue
        failed += 1
        print("%s:%d: $ %s" % (name, number, command))
        print("  shows:\n    " + "\n    ".join(expected))
        print("  prints:\n    " + "\n    ".join(actual))
    print("%s: %d passed, %d failed" % (name, len(found) - failed, failed))
    return failed


def main():
    readme, cli, maker = sys.argv[1:4]
    if not examples(readme):
        print("readme_examples: no example found in " + readme)
        return 1
    root = os.path.dirname(os.path.abspath(readme))
    docs = os.path.join(root, "docs")
    pages = [(readme, os.path.basename(readme))] + [
        (os.path.join(docs, f), "docs/" + f) for f in sorted(os.listdir(docs)) if f.endswith(".md")
    ]
    failed = sum(run(page, name, root, cli, maker) for page, name in pages)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
