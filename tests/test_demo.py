"""The demo host script runs to its end and prints every section."""
import os
import subprocess
import sys

from conftest import LIB

DEMO = os.path.join(os.path.dirname(__file__), "..", "examples", "demo.py")
SECTIONS = [
    "factor evaluation of a bid",
    "text utilities (wordbase)",
    "page ranges and sentence structure (vexto_page)",
    "call-stack context (mylog)",
    "dates in tender wording (mydate)",
    "arithmetic helpers (vexto_utils)",
    "word segmentation and approximate containment (vexto_line)",
    "storage facade (myos, local disk)",
    "passages two documents share (vexto_similarity)",
    "semantic matching of two bids (vexto_similarity)",
    "images of two documents (vexto_image)",
    "image classifiers on a page, a photo and a seal (vexto_image)",
    "LLM client (mygpt",
]


def test_demo_runs_and_shows_every_section(tmp_path):
    env = dict(os.environ, VEXTO_LIB=LIB, PYTHONIOENCODING="utf-8", TMPDIR=str(tmp_path))
    proc = subprocess.run([sys.executable, DEMO], env=env, capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stdout[-3000:] + proc.stderr[-3000:]
    headings = [line[3:] for line in proc.stdout.splitlines() if line.startswith("== ")]
    for section in SECTIONS:
        assert any(h.startswith(section) for h in headings), section
    assert "行号" not in proc.stdout  # no module reported a failure
    assert os.listdir(tmp_path) == []  # its temporary folder is gone, and it wrote nowhere else there
