"""Shared test set-up: the built modules and the host stand-ins on sys.path."""
import os
import sys

LIB = os.environ.get("VEXTO_LIB") or os.path.join(os.path.dirname(__file__), "..", "build", "lib")
LIB = os.path.abspath(LIB)
# Stand-ins for the host application's own modules (mydb, myfile, np).
HOST = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "host"))
for path in (HOST, LIB):
    if path not in sys.path:
        sys.path.insert(0, path)

import child_lifetime  # noqa: E402

child_lifetime.install()

# Files whose every case runs child processes for many seconds. pytest-xdist
# hands each worker runs of consecutive cases, so such a file's cases, kept
# together, end the run on one worker while the others idle: they are
# spread evenly over the first four fifths of the order instead, placed only
# between two files (a file's module-scoped set-up runs once).
SPREAD = ("test_image_long_interrupts.py", "test_long_entries.py", "test_long_call_interrupts.py")


def pytest_collection_modifyitems(items):
    heavy = [item for name in SPREAD for item in items if item.path.name == name]
    if not heavy:
        return
    light = [item for item in items if item.path.name not in SPREAD]
    step = len(light) * 0.8 / len(heavy)
    order, placed = [], 0
    for n, item in enumerate(light):
        if n == 0 or item.path != light[n - 1].path:
            while placed < len(heavy) and placed * step <= n:
                order.append(heavy[placed])
                placed += 1
        order.append(item)
    items[:] = order + heavy[placed:]
