"""Runs every benchmark in this folder (bench_*.py), each in a process of
its own, and prints its report; the names of those that failed are listed
at the end and make the exit status 1.

A process per benchmark: the modules read their settings (sorvan.ini) once
at import, and each benchmark sets up its own. `run.py bench_x.py ...` runs
the named ones only."""
import glob
import os
import runpy
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
lib = os.path.abspath(os.environ.get("VEXTO_LIB", os.path.join(here, "..", "build", "lib")))


def run_one(path):
    """The benchmark at `path` in this process."""
    sys.path.insert(0, lib)
    sys.argv = [path]
    runpy.run_path(path, run_name="__main__")


def main(names):
    paths = [os.path.join(here, os.path.basename(n)) for n in names]
    paths = paths or sorted(glob.glob(os.path.join(here, "bench_*.py")))
    failed = []
    for path in paths:
        name = os.path.basename(path)
        print(f"## {name}", flush=True)
        code = subprocess.call([sys.executable, os.path.abspath(__file__), "--one", path])
        if code != 0:
            print(f"!! {name} failed (exit status {code})", flush=True)
            failed.append(name)
    print(f"\n{len(paths) - len(failed)} of {len(paths)} benchmarks ran to the end", flush=True)
    if failed:
        print("failed: " + ", ".join(failed), flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    if sys.argv[1:2] == ["--one"]:
        run_one(sys.argv[2])
    else:
        sys.exit(main(sys.argv[1:]))
