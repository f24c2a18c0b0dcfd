#!/usr/bin/env python3
"""The suites that ctest skipped, from the JUnit files of test-all's steps.

Usage: ctest-skips.py STEP=FILE.xml...

Prints one line per step and reason: the suites skipped and the last line
they printed (their reason, such as "this machine runs no 32-bit
programs"); a step whose every suite skipped says so. Prints nothing when
no suite was skipped.
"""
import sys
import xml.etree.ElementTree as ET


def reason_of(case):
    lines = [l.strip() for l in (case.findtext("system-out") or "").splitlines()]
    lines = [l for l in lines if l]
    return lines[-1][:200] if lines else "no reason printed"


def main(args):
    for arg in args:
        step, _, path = arg.partition("=")
        try:
            cases = list(ET.parse(path).iter("testcase"))
        except (OSError, ET.ParseError) as e:
            print(f"  {step}: no test results ({e})")
            continue
        by_reason = {}
        for case in cases:
            if case.find("skipped") is not None or case.get("status") == "notrun":
                by_reason.setdefault(reason_of(case), []).append(case.get("name"))
        skipped = sum(len(names) for names in by_reason.values())
        if skipped == 0:
            continue
        whole = " (every suite of the step)" if skipped == len(cases) else ""
        for reason, names in by_reason.items():
            print(f"  {step}: {len(names)} skipped{whole}: {', '.join(names)}")
            print(f"    because: {reason}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
