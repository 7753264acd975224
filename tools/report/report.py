#!/usr/bin/python3
"""Entry point of the sweep report; see sweep_report/cli.py."""

import sys

from sweep_report import cli

if __name__ == "__main__":
    sys.exit(cli.main())
