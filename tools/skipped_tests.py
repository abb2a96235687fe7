#!/usr/bin/env python3
"""Prints why each skipped test was skipped, from ctest's JUnit report (ctest --output-junit),
so that `make test` shows the reasons without -V."""
import sys
import xml.etree.ElementTree as ElementTree


def reason(output: str) -> str:
    lines = [line.strip() for line in output.splitlines() if line.strip()]
    # GoogleTest: "file:line: Skipped", the message, then "[  SKIPPED ] Suite.Test".
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            message = []
            for follow in lines[i + 1:]:
                if follow.startswith("[  SKIPPED ]"):
                    break
                message.append(follow)
            if message:
                return " ".join(message)
    said = [line for line in lines if "skip" in line.lower() and not line.startswith("[  SKIPPED ]")]
    if said:
        return " ".join(said)
    return lines[-1] if lines else "(the test printed no reason)"


def main() -> int:
    if len(sys.argv) != 2:
        print("usage: skipped_tests.py CTEST_JUNIT.xml", file=sys.stderr)
        return 2
    try:
        suite = ElementTree.parse(sys.argv[1]).getroot()
    except (OSError, ElementTree.ParseError) as error:
        print(f"skipped_tests.py: cannot read {sys.argv[1]}: {error}", file=sys.stderr)
        return 1
    skipped = [case for case in suite.iter("testcase") if case.find("skipped") is not None]
    if skipped:
        print(f"\nSkipped tests and why ({len(skipped)}):")
    for case in skipped:
        print(f"  {case.get('name')}: {reason(case.findtext('system-out') or '')}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
