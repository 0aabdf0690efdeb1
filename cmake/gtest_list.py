#!/usr/bin/env python3
"""Writes the CTest entries of one test executable: one entry per test, each
labelled by the test file it comes from (tests/lib/time_util_test.cpp:
lib_time_util_test), so a run can still pick whole test files with -L.

    gtest_list.py EXECUTABLE TESTS_DIR BUILD_DIR OUTPUT TIMEOUT WORKING_DIR
"""
import json
import os
import subprocess
import sys


def bracket(text):
    """A CMake bracket argument that holds `text` as it stands."""
    fence = "="
    while f"]{fence}]" in text:
        fence += "="
    return f"[{fence}[{text}]{fence}]"


def main():
    exe, tests_dir, build_dir, output, timeout, working_dir = sys.argv[1:7]
    listing = output + ".json"
    subprocess.run([exe, "--gtest_list_tests", f"--gtest_output=json:{listing}"], check=True,
                   stdout=subprocess.DEVNULL, timeout=120, cwd=working_dir)
    with open(listing, encoding="utf-8") as f:
        data = json.load(f)
    lines = []
    seen = set()
    for suite in data.get("testsuites", []):
        for test in suite.get("testsuite", []):
            name = f"{suite['name']}.{test['name']}"
            if name in seen:
                sys.exit(f"{exe}: two tests are named {name}")
            seen.add(name)
            source = test.get("file", "")
            # The compiler may have been handed the path relative to the build tree.
            if not os.path.isabs(source):
                source = os.path.join(build_dir, source)
            rel = os.path.relpath(os.path.normpath(source), tests_dir)
            label = os.path.splitext(rel)[0].replace(os.sep, "_")
            lines.append(f"add_test({bracket(name)} {bracket(exe)} {bracket('--gtest_filter=' + name)})")
            props = f"TIMEOUT {timeout} LABELS {bracket(label)} WORKING_DIRECTORY {bracket(working_dir)}"
            # The end-to-end suites take seconds a test: a run without timings
            # of its own starts them first, so that none is left for the end.
            if label.endswith("e2e_test"):
                props += " COST 10"
            if ".DISABLED_" in name or name.startswith("DISABLED_"):
                props += " DISABLED TRUE"
            lines.append(f"set_tests_properties({bracket(name)} PROPERTIES {props})")
    tmp = output + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, output)


if __name__ == "__main__":
    main()
