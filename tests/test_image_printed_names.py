"""Printed lines that quote a file name that is not UTF-8 show it as the
host's print shows the name's str: its undecodable bytes as surrogate
escapes (os.fsdecode), never U+FFFD."""
import contextlib
import io
import os

import cv2
import numpy as np
import pytest

import vexto_image as vi

FOLDER = os.fsdecode(b"a\xff.pdf.ex")
UNREADABLE = os.path.join(FOLDER, os.fsdecode(b"img_9_0_0_640_480\xff.png"))
GOOD = os.path.join(FOLDER, os.fsdecode(b"img_8_0_0_640_480\xff.png"))


def missing(tag):
    """A name no file has; one for each entry (the image reader remembers failed reads)."""
    return UNREADABLE + tag

PLAIN_UNREADABLE = os.path.join(FOLDER, "img_7_0_0_640_480.png")  # a name the comparison takes as a page crop


def compare_directories():
    inventory = [(FOLDER + "/", [], os.path.basename(PLAIN_UNREADABLE))]
    return list(vi.compare_directories_with_debug(inventory, inventory, None))


# entry: (call, the file whose name the line quotes)
ENTRIES = {
    "get_phash": (lambda: vi.get_phash(UNREADABLE), UNREADABLE),
    "get_phash (missing)": (lambda: vi.get_phash(missing("p")), missing("p")),
    "is_single_color": (lambda: vi.is_single_color(missing("s")), missing("s")),
    "imread": (lambda: vi.imread(missing("r")), missing("r")),
    "compare_images2": (lambda: vi.compare_images2(UNREADABLE, GOOD), UNREADABLE),
    "find_images_contained": (lambda: vi.find_images_contained(UNREADABLE, GOOD), UNREADABLE),
    "draw_crop_region_on_big_image_enhanced": (
        lambda: vi.draw_crop_region_on_big_image_enhanced(UNREADABLE, GOOD), UNREADABLE),
    "compare_directories_with_debug": (compare_directories, PLAIN_UNREADABLE),
}


@pytest.fixture
def names(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    os.makedirs(FOLDER)
    for path in (UNREADABLE, PLAIN_UNREADABLE):
        with open(path, "wb") as f:
            f.write(b"not an image")
    with open(GOOD, "wb") as f:
        f.write(cv2.imencode(".png", np.full((60, 60, 3), 128, np.uint8))[1].tobytes())


@pytest.mark.parametrize("entry", ENTRIES)
def test_printed_names_keep_their_surrogate_escapes(names, entry):
    call, quoted = ENTRIES[entry]
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        call()
    printed = out.getvalue()
    assert "\ufffd" not in printed
    assert quoted in printed, printed
