"""Today for the date tests: 2026-12-28, a Monday, at 10:00 local time, as
the host's time.time gives it to the time parser."""
import time

import pytest


@pytest.fixture(autouse=True)
def today_2026_12_28(monkeypatch):
    base = time.mktime((2026, 12, 28, 10, 0, 0, 0, 0, -1))
    monkeypatch.setattr(time, "time", lambda: base)
