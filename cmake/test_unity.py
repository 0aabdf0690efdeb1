#!/usr/bin/env python3
"""Writes one batch of test files as a single translation unit.

    test_unity.py TESTS_DIR --batch OUTPUT FILE... [--batch OUTPUT FILE...]...

Each OUTPUT is written only when its text changes, so that a run that
changes nothing rebuilds nothing.

Each test file keeps the names it declares to itself: the headers of the whole
batch are included first, then each file's body is included inside a namespace
of its own, so that a helper of one file is never seen, overloaded or
redefined by another. Once its headers are in, a file's own #include lines
are no-ops (every header is guarded).

A file that only means the same at global scope (it reopens a named
namespace, specialises a template or holds preprocessor conditions) cannot be
read from inside a namespace: the build compiles it on its own, and a batch
that is handed one fails with the reason.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^#include\s+([<"])([^">]+)[">]')
# What only means the same at global scope.
GLOBAL_ONLY = re.compile(r"^(namespace\s+[A-Za-z_][\w:]*\s*\{|template\s*<\s*>|#\s*if)", re.M)
HEADER = re.compile(r"(\.h|\.hpp|/[^./]+|^[^./]+)$")


def hoisted(path, tests_dir):
    """The header includes of one test file, resolved so they hold from the batch's file."""
    here = os.path.dirname(path)
    out = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = INCLUDE.match(line)
            if not m or not HEADER.search(m.group(2)):
                continue
            kind, name = m.groups()
            if kind == '"':
                local = os.path.normpath(os.path.join(here, name))
                if here != tests_dir and os.path.exists(local):
                    name = os.path.relpath(local, tests_dir)
                out.append(f'#include "{name}"')
            else:
                out.append(f"#include <{name}>")
    return out


def write_batch(output, tests_dir, files):
    headers, wrapped = [], []
    for path in files:
        for h in hoisted(path, tests_dir):
            if h not in headers:
                headers.append(h)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        if GLOBAL_ONLY.search(text):
            sys.exit(f"{path} only means the same at global scope: configure the tree again "
                     "to compile it on its own")
        wrapped.append(os.path.relpath(path, tests_dir))
    lines = ["// Generated: one batch of test files, each in a namespace of its own.", *headers, ""]
    for i, rel in enumerate(wrapped):
        lines += [f"namespace engine_test_file_{i} {{", f'#include "{rel}"', "}", ""]
    text = "\n".join(lines) + "\n"
    try:
        with open(output, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(output), exist_ok=True)
    tmp = output + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, output)


def main():
    tests_dir = os.path.normpath(sys.argv[1])
    batches = []
    args = sys.argv[2:]
    for i, arg in enumerate(args):
        if arg == "--batch":
            batches.append((args[i + 1], []))
        elif i == 0 or args[i - 1] != "--batch":
            batches[-1][1].append(os.path.normpath(arg))
    for output, files in batches:
        write_batch(output, tests_dir, files)


if __name__ == "__main__":
    main()
