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


def utf8_form(c, length):
    """Code point c in the generalised UTF-8 form of `length` bytes (also
    overlong and out-of-range forms)."""
    if length == 1:
        return bytes([c])
    lead = (0xC0, 0xE0, 0xF0)[length - 2] | (c >> (6 * (length - 1)))
    return bytes([lead] + [0x80 | ((c >> (6 * k)) & 0x3F) for k in range(length - 2, -1, -1)])


# Every kind of byte sequence strict UTF-8 refuses; each ends before the
# separator "_", so a lead is truncated there.
INVALID_FORMS = {
    "lone continuation": [bytes([b]) for b in range(0x80, 0xC0)],
    "truncated 2-byte": [bytes([b]) for b in range(0xC2, 0xE0)],
    "truncated 3-byte": [bytes([b]) for b in range(0xE0, 0xF0)]
                        + [utf8_form(c, 3)[:2] for c in (0x800, 0x1000, 0xD7FF, 0xE000, 0xFFFF)],
    "truncated 4-byte": [bytes([b]) for b in range(0xF0, 0xF5)]
                        + [utf8_form(c, 4)[:k] for c in (0x10000, 0x40000, 0x10FFFF) for k in (2, 3)],
    "overlong": [utf8_form(c, 2) for c in (0, 0x2F, 0x41, 0x7F)]
                + [utf8_form(c, 3) for c in (0, 0x2F, 0x7F, 0x80, 0x7FF)]
                + [utf8_form(c, 4) for c in (0, 0x2F, 0x7FF, 0x800, 0xD800, 0xFFFF)],
    # (U+DC80..U+DCFF left out: their form is how the escapes of a host str
    # travel inside the engine, and print as those escapes)
    "encoded surrogate": [utf8_form(c, 3) for c in list(range(0xD800, 0xE000, 0x41)) + [0xDBFF, 0xDC00, 0xDC7F, 0xDD00, 0xDFFF]
                          if not 0xDC80 <= c <= 0xDCFF],
    "above U+10FFFF": [utf8_form(c, 4) for c in (0x110000, 0x13FFFF, 0x140000, 0x1FFFFF)],
    "F5 to FF": [bytes([b]) for b in range(0xF5, 0x100)] + [bytes([b, 0x80, 0x80, 0x80]) for b in (0xF5, 0xF7, 0xFF)],
}
VALID = "é߿中\ue000\uffff😀\U0010ffff".encode()  # every length, at the edges of the ranges


def names_of(forms, size=200):
    """The forms joined by "_" into names of at most `size` bytes."""
    names, name = [], VALID + b"_"
    for form in forms:
        if len(name) + len(form) + 1 > size:
            names.append(name)
            name = VALID + b"_"
        name += form + b"_"
    return names + [name]


@pytest.mark.parametrize("kind", INVALID_FORMS)
def test_printed_names_decode_as_the_host_decodes_every_invalid_form(names, kind):
    for form in INVALID_FORMS[kind]:
        with pytest.raises(UnicodeDecodeError):
            form.decode("utf-8")
    for name in names_of(INVALID_FORMS[kind]):
        path = os.path.join(FOLDER, os.fsdecode(name))
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            vi.imread(path)
        assert path in out.getvalue(), (name, out.getvalue())
