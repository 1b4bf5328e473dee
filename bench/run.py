"""Runs every benchmark in this folder (bench_*.py) and prints its report."""
import glob
import os
import runpy
import sys

here = os.path.dirname(os.path.abspath(__file__))
lib = os.environ.get("VEXTO_LIB", os.path.join(here, "..", "build", "lib"))
sys.path.insert(0, os.path.abspath(lib))

for path in sorted(glob.glob(os.path.join(here, "bench_*.py"))):
    print(f"## {os.path.basename(path)}")
    runpy.run_path(path, run_name="__main__")
