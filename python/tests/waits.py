"""The one bounded wait of the checks: for a condition, never for a fixed time."""

from __future__ import annotations

import time
from typing import Callable, Optional, TypeVar

T = TypeVar("T")


def wait_until(condition: Callable[[], Optional[T]], what: str, patience: float = 10.0) -> T:
    """The condition's value once it is true, asked every 10 ms for at most ``patience`` s;
    past that an AssertionError that says what was waited for."""
    until = time.monotonic() + patience
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > until:
            raise AssertionError(f"not in {patience:g} s: {what}")
        time.sleep(0.01)
