"""Checks that every CTest of a build carries exactly one lane label (unit,
e2e, deploy or package), so that `ctest -L LANE` over the lanes runs each
test once and none is left out. Prints each test that does not, with its
labels, and exits 1.

Usage: test_lanes.py BUILD_DIR
"""

import json
import subprocess
import sys

LANES = ("unit", "e2e", "deploy", "package")


def main() -> int:
    listing = subprocess.run(["ctest", "--test-dir", sys.argv[1], "--show-only=json-v1"],
                             capture_output=True, text=True, check=True)
    tests = json.loads(listing.stdout)["tests"]
    wrong = []
    for test in tests:
        labels = next((p["value"] for p in test.get("properties", []) if p["name"] == "LABELS"), [])
        if len([label for label in labels if label in LANES]) != 1:
            wrong.append(f"{test['name']}: labels {labels}, want one of {', '.join(LANES)}")
    print("\n".join(wrong) if wrong else f"{len(tests)} tests, each in one lane")
    return 1 if wrong or not tests else 0


if __name__ == "__main__":
    sys.exit(main())
