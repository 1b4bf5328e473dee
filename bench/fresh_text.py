"""Text a process has not cut before, for first-pass figures: the Chinese
message catalogues that Debian packages install (read from their .mo files)
and generated tender pages.

First-pass figures come from running a path once over texts it has never
seen in that process; the warm figure runs it again over the same texts."""
import glob
import os
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

CATALOGUES = "/usr/share/locale/zh_CN/LC_MESSAGES/*.mo"


def mo_translations(data):
    """The translated texts of one .mo file (plural forms apart), without the
    catalogue header."""
    magic = struct.unpack_from("<I", data)[0]
    order = "<" if magic == 0x950412DE else ">"
    count, originals, translations = struct.unpack_from(order + "III", data, 8)
    out = []
    for i in range(count):
        original_length, _ = struct.unpack_from(order + "II", data, originals + 8 * i)
        if original_length == 0:  # the header entry
            continue
        length, offset = struct.unpack_from(order + "II", data, translations + 8 * i)
        for piece in data[offset:offset + length].split(b"\0"):
            if piece:
                out.append(piece.decode("utf-8", errors="replace"))
    return out


def catalogue_texts(pattern=CATALOGUES):
    """Every distinct translated text of the installed catalogues, in file
    order."""
    seen = set()
    texts = []
    for path in sorted(glob.glob(pattern)):
        with open(path, "rb") as f:
            for text in mo_translations(f.read()):
                if text not in seen:
                    seen.add(text)
                    texts.append(text)
    return texts


def tender_parts(pages, seed):
    """The pieces between table tags of a generated tender document, distinct
    and in order (the texts the containment test normalises and cuts)."""
    import re

    from fixtures_segment import page_text

    seen = set()
    parts = []
    for part in re.split("<td>|<tr>|<table>", page_text(pages=pages, paragraphs=12, seed=seed)):
        if part and part not in seen:
            seen.add(part)
            parts.append(part)
    return parts


# On a shared machine set BENCH_CLOCK=cpu: single-thread figures then count
# the calling thread's processor time instead of elapsed time.
CLOCK = time.thread_time if os.environ.get("BENCH_CLOCK") == "cpu" else time.perf_counter


def timed(func, clock=None):
    """(seconds, result) of `func()`. The host's cyclic collector is held off
    meanwhile: the passes keep every result for the comparisons, and its
    sweeps over them would be timed into whichever path ran last."""
    import gc

    clock = clock or CLOCK
    gc.collect()
    gc.disable()
    try:
        start = clock()
        result = func()
        return clock() - start, result
    finally:
        gc.enable()


def per_char_ns(seconds, texts):
    return seconds / sum(map(len, texts)) * 1e9


def in_fresh_process(script, flag):
    """Runs `script` with `flag` in a new interpreter, so that the texts it
    cuts are new to that process whatever ran before in this one, and
    prints what it prints."""
    import subprocess

    import vexto_line

    env = dict(os.environ)
    lib = os.path.dirname(os.path.abspath(vexto_line.__file__))
    env["PYTHONPATH"] = os.pathsep.join([lib] + [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p])
    sys.stdout.flush()
    subprocess.run([sys.executable, script, flag], env=env, check=True)
