"""The parser of the package's command lines (the report, the generator,
the calibration), whose mistakes are one line: the reason first, the usage
only on request."""

import argparse
from typing import Any, NoReturn


class Parser(argparse.ArgumentParser):
    """An argparse parser whose mistakes print "NAME: what is wrong (PROG -h
    lists the options)" on standard error and exit with status 2."""

    def __init__(self, name: str, **options: Any) -> None:
        super().__init__(**options)
        self.name = name

    def error(self, message: str) -> NoReturn:
        self.exit(2, f"{self.name}: {message} ({self.prog} -h lists the options)\n")
