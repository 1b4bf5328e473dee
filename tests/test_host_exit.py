"""A host daemon thread still inside a native call when the interpreter
ends: the thread is parked where it would take the GIL back, and the process
exits normally (status 0, no abort)."""
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from PIL import Image

from conftest import LIB

HOST_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "host"))

# Each snippet calls one function in a loop over links to one large image
# (each a path not yet seen, so no side file answers it); the call gives up
# the GIL to decode the image, so the host's end finds the thread there.
CALLS = {
    "is_single_color": "for path in IMAGES: vexto_image.is_single_color(path)",
}


@pytest.fixture(scope="module")
def large_images(tmp_path_factory):
    folder = tmp_path_factory.mktemp("exit")
    pixels = np.random.default_rng(7).integers(0, 256, (1600, 1600, 3), dtype=np.uint8)
    path = folder / "large.png"
    Image.fromarray(pixels).save(path)
    links = [folder / ("link%02d.png" % i) for i in range(40)]
    for link in links:
        os.link(path, link)
    return [str(link) for link in links]


@pytest.mark.parametrize("name", sorted(CALLS))
def test_daemon_thread_inside_a_native_call_when_the_host_ends(large_images, name):
    loop = textwrap.indent(CALLS[name], "    ")
    code = textwrap.dedent("""
        import sys, threading, time
        sys.path[:0] = [%r, %r]
        import vexto_image
        IMAGES = %r
        def work():
        %s
        threading.Thread(target=work, daemon=True).start()
        time.sleep(0.6)
        print("main ends")
    """) % (LIB, HOST_DIR, large_images, loop)
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60,
                          cwd=os.path.dirname(large_images[0]))
    assert (proc.returncode, proc.stdout.splitlines()[-1:]) == (0, ["main ends"]), proc.stderr[-2000:]
