#!/usr/bin/env python3
"""The Debian forms of the project's documents, gzip-compressed as Debian
wants them (maximum compression, no name or time in the header, so the same
input always gives the same bytes).

  debian_docs.py changelog CHANGELOG.md OUT.gz --version V --maintainer M
  debian_docs.py copyright LICENSE OUT
  debian_docs.py gzip IN OUT.gz [--version V]   (a man page gets V in .TH)
"""
import argparse
import datetime
import email.utils
import gzip
import re
import sys
import textwrap

kWidth = 78


def Gzip(data, out):
    with open(out, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=9,
                           mtime=0) as z:
            z.write(data)


def WithVersion(page, version):
    """The man page with the release's version in its .TH line, so that the
    page cannot name an older release than the one it comes with."""
    return re.sub(r'^(\.TH .*?)"vusk [^"]*"', lambda m: m.group(1) +
                  '"vusk %s"' % version, page, count=1, flags=re.M)


def Sections(markdown):
    """(heading, body lines) for each '## ' section."""
    sections, heading, body = [], None, []
    for line in markdown.splitlines():
        if line.startswith("## "):
            if heading is not None:
                sections.append((heading, body))
            heading, body = line[3:].strip(), []
        elif heading is not None:
            body.append(line)
    if heading is not None:
        sections.append((heading, body))
    return sections


def Items(body):
    """The section's paragraphs and bullets, each joined into one line."""
    items, current = [], None
    for line in body:
        stripped = line.strip()
        if not stripped:
            current = None
            continue
        if stripped.startswith("- "):
            current = [stripped[2:]]
            items.append(current)
        elif current is None:
            current = [stripped]
            items.append(current)
        else:
            current.append(stripped)
    return [" ".join(item) for item in items]


def Changelog(markdown, version, maintainer, today):
    """Debian changelog entries, newest first. An 'Unreleased' section
    stands for the project's version until that version has its own."""
    entries = []
    versions = set()
    parsed = []
    for heading, body in Sections(markdown):
        m = re.fullmatch(r"(\d[\w.+~]*) - (\d{4}-\d{2}-\d{2})", heading)
        if m:
            versions.add(m.group(1))
            parsed.append((m.group(1), datetime.date.fromisoformat(m.group(2)), body))
        elif heading.lower() == "unreleased":
            parsed.append((None, today, body))
        else:
            raise ValueError("unknown section heading: " + heading)
    for v, day, body in parsed:
        if v is None:
            if version in versions:
                continue
            v = version
        items = Items(body) or ["No changes listed."]
        lines = [f"vusk ({v}) unstable; urgency=medium", ""]
        for item in items:
            lines += textwrap.wrap(item, kWidth, initial_indent="  * ",
                                   subsequent_indent="    ",
                                   break_on_hyphens=False, break_long_words=False)
        when = datetime.datetime.combine(day, datetime.time(12, 0),
                                         datetime.timezone.utc)
        lines += ["", f" -- {maintainer}  {email.utils.format_datetime(when)}", ""]
        entries.append("\n".join(lines))
    if not entries:
        raise ValueError("no released section")
    return "\n".join(entries)


def Copyright(license_text):
    """DEP-5 copyright from an MIT LICENSE: its Copyright line, its text."""
    lines = license_text.rstrip("\n").splitlines()
    holder = next(line for line in lines if line.startswith("Copyright"))
    holder = re.sub(r"^Copyright\s+(\(C\)\s*)?", "", holder)
    start = lines.index(next(line for line in lines if line.startswith("Permission")))
    text = [(" " + line) if line.strip() else " ." for line in lines[start:]]
    return "\n".join([
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
        "Upstream-Name: vusk",
        "",
        "Files: *",
        f"Copyright: {holder}",
        "License: Expat",
        "",
        "License: Expat",
    ] + text) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("what", choices=["changelog", "copyright", "gzip"])
    parser.add_argument("input")
    parser.add_argument("output")
    parser.add_argument("--version")
    parser.add_argument("--maintainer")
    args = parser.parse_args()
    with open(args.input, encoding="utf-8") as f:
        text = f.read()
    if args.what == "changelog":
        today = datetime.datetime.now(datetime.timezone.utc).date()
        Gzip(Changelog(text, args.version, args.maintainer, today).encode(), args.output)
    elif args.what == "copyright":
        with open(args.output, "w", encoding="utf-8") as f:
            f.write(Copyright(text))
    else:
        if args.version:
            text = WithVersion(text, args.version)
        Gzip(text.encode("utf-8"), args.output)


if __name__ == "__main__":
    sys.exit(main())
