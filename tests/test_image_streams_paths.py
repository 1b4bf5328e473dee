"""Folder arguments of the image streams that no platform path can hold: a
NUL must be refused as the host's os.walk refuses it (the stream reports the
error and ends), never cut short, which once walked a folder holding a link
to itself for ever."""
import os
import subprocess
import textwrap

from fixtures_image import *
from fixtures_storage import PYTHON, VEXTO_LIB, HOST_DIR

SCRIPT = """
import builtins, hashlib, os, sys
sys.path[:0] = [{lib!r}, {host!r}]
import vexto_page, vexto_image
builtins.getfilemd5 = lambda p: hashlib.md5(open(p, 'rb').read()).hexdigest()
folder = {folder!r}
try:
    os.walk(folder + '\\0').__next__()
except ValueError as e:
    print('host', e)
for name, call in (('process_image', lambda: vexto_image.process_image('a', folder + '\\0/x/a.pdf', {{}}, {{}}, {{}})),
                   ('process_compare', lambda: vexto_image.process_compare(
                       folder + '\\0/x/a.pdf', folder + '/b.pdf', 'a', 'b', 1, 2, 9, 9, {{}}, {{}}, {{}}, {{}},
                       'h', 3, 'u', 'c', '/x'))):
    print(name, list(call()))
"""


def test_folder_with_nul_is_refused(tmp_path):
    folder = tmp_path / "doc"
    folder.mkdir()
    os.symlink(str(folder), str(folder / "again"))  # the one link the walk meets
    done = subprocess.run([PYTHON, "-c", SCRIPT.format(lib=VEXTO_LIB, host=HOST_DIR, folder=str(folder))],
                          cwd=tmp_path, capture_output=True, text=True, timeout=120)
    lines = [line.split("] ", 1)[-1] for line in done.stdout.splitlines()]
    lines = [line for line in lines if not line.startswith(("redis ", "未配置"))]  # the start-up lines
    assert [line.split(" ", 1) if line.startswith(("host", "process")) else line.split(" ", 2)[::2]
            for line in lines] == [
        ["host", "embedded null byte"], ["行号", "embedded null byte"], ["process_image", "[]"],
        ["行号", "embedded null byte"], ["process_compare", "[]"]], done.stdout + done.stderr
