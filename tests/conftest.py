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
