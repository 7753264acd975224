"""`python3 -m sweep_report`: the report's command line."""

import sys

from .cli import main

sys.exit(main())
