#!/usr/bin/env python3
"""Checks every #include "..." of the core and the tools against the folder
map in docs/DEVELOPING.md: a source may include its own folder and what its
folder's row allows, nothing else. Lists each other include and exits 1.

usage: scripts/include-check.py
"""
import os
import re
import subprocess
import sys

MAP = "docs/DEVELOPING.md"
BEGIN = "<!-- folder map -->"
END = "<!-- end of folder map -->"


def read_map(text):
    """{folder: [allowed folder or file, ...]} from the map's table rows."""
    if BEGIN not in text or END not in text:
        sys.exit(f"include-check: no folder map in {MAP}")
    rows = {}
    for line in text.split(BEGIN, 1)[1].split(END, 1)[0].splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 3 or not cells[0].startswith("`"):
            continue
        folder = cells[0].strip("`")
        rows[folder] = re.findall(r"`([^`]+)`", cells[2])
    return rows


def main():
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    with open(MAP, encoding="utf-8") as f:
        rows = read_map(f.read())
    roots = {folder.split("/")[0] + "/" for folder in rows}
    files = subprocess.run(["git", "ls-files", "*.c", "*.cpp", "*.h"],
                           check=True, capture_output=True,
                           text=True).stdout.split()
    bad = []
    for path in files:
        if not any(path.startswith(r) for r in roots):
            continue  # tests, bench, fuzz: outside the map
        folder = os.path.dirname(path) + "/"
        if folder not in rows:
            bad.append(f"{path}: its folder {folder} is not in the map")
            continue
        allowed = rows[folder]
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
                if not m:
                    continue
                target = m.group(1)
                where = os.path.dirname(target) + "/"
                if where == folder or where in allowed or target in allowed:
                    continue
                bad.append(f"{path}:{number}: includes {target}, which the "
                           f"map does not allow in {folder}")
    if bad:
        for b in bad:
            print(f"include-check: {b}", file=sys.stderr)
        print(f"include-check: the folder map is in {MAP}", file=sys.stderr)
        return 1
    print(f"include-check: {len(files)} sources checked against the folder map")
    return 0


if __name__ == "__main__":
    sys.exit(main())
