"""Gives every test the pytest fixtures of fixtures.py, the one home of
what the tests share."""

from fixtures import golden, write  # noqa: F401
