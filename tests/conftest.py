"""Shared test set-up: the built modules on sys.path."""
import os
import sys

LIB = os.environ.get("VEXTO_LIB") or os.path.join(os.path.dirname(__file__), "..", "build", "lib")
LIB = os.path.abspath(LIB)
if LIB not in sys.path:
    sys.path.insert(0, LIB)
