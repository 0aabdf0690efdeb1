#!/usr/bin/env python3
"""Fails on a conditional expression inside the operand of a co_await, and on
a co_await that is itself a branch of a conditional expression.

GCC 12 miscompiles `co_await f(c ? a : b)`: the temporary of the conditional is
constructed once too few and destroyed once too many. It also miscompiles
`c ? co_await a : co_await b` (the engine crashed on it). The value must be
computed in its own statement first. This check reads the C++ sources as text:
for every `co_await` it takes the operand up to the end of its full expression
and reports any `?` in it outside literals and comments.

Usage: check_co_await.py DIR_OR_FILE...   (exit 1 and one line a finding)
"""

import os
import re
import sys

SUFFIXES = (".cpp", ".h", ".hpp", ".cc", ".inc")
KEYWORD = re.compile(r"\bco_await\b")


def strip(text):
    """The text with comments and literals blanked, line breaks kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i + 2)
            delim = text[i + 2:open_paren]
            end = text.find(")" + delim + '"', open_paren)
            j = n if end < 0 else end + len(delim) + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            # A digit separator (1'000'000) is no character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                out.append(" ")
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def operand_end(code, start):
    """Index just past the operand of the co_await that ends at `start`."""
    depth = 0
    i = start
    while i < len(code):
        c = code[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                return i
            depth -= 1
        elif depth == 0 and c in ";,?":
            # A `?` outside every bracket takes the awaited value as its condition.
            return i
        i += 1
    return i


def in_conditional(code, start):
    """Whether the co_await at `start` stands after a `?` of its own expression."""
    depth = 0
    i = start - 1
    while i >= 0:
        c = code[i]
        if c in ")]}":
            if c == "}" and depth == 0:
                return False
            depth += 1
        elif c in "([{":
            if depth == 0:
                return False
            depth -= 1
        elif depth == 0 and c in ";,":
            return False
        elif depth == 0 and c == "?":
            return True
        i -= 1
    return False


def findings(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        code = strip(f.read())
    for match in KEYWORD.finditer(code):
        end = operand_end(code, match.end())
        operand = code[match.end():end]
        line = code.count("\n", 0, match.start()) + 1
        if "?" in operand:
            yield line, "conditional inside a co_await operand", " ".join(operand.split())[:120]
        elif in_conditional(code, match.start()):
            yield line, "co_await as a branch of a conditional", " ".join(operand.split())[:120]


def sources(paths):
    for path in paths:
        if os.path.isfile(path):
            yield path
            continue
        for root, _, files in os.walk(path):
            for name in sorted(files):
                if name.endswith(SUFFIXES):
                    yield os.path.join(root, name)


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    bad = 0
    for path in sources(argv[1:]):
        for line, what, operand in findings(path):
            print(f"{path}:{line}: {what}; compute it in its own statement: co_await {operand}")
            bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
