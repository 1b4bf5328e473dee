"""Paths from documents and users through the storage facade's read-only
functions: NUL, lone surrogates, "..", very long and empty paths and wrong
types end with a value or the host's own exception (ValueError for an
embedded NUL, OSError for what the platform refuses)."""
import os

import pytest
from hypothesis import given, strategies as st

import vexto_page  # noqa: F401  (installs myos)
import myos

from property_outcomes import ANY_CHAR, FAMILY, WRONG_TYPES, ends_as_documented

PARTS = st.one_of(st.sampled_from(["", ".", "..", "/", "//", "./", "a", "文档", "img_1_0_0_9_9.png", "\x00", "\udc80",
                                   "\ud800", " ", "\\", "~", "$HOME", "%s", "a" * 300]),
                  st.text(ANY_CHAR, max_size=12))
PATHS = st.one_of(st.lists(PARTS, max_size=6).map("/".join), st.just("x" * 5000), st.just("a/" * 3000), WRONG_TYPES)

TEXT_FUNCTIONS = [myos.path_join, myos.path_split, myos.path_basename, myos.path_dirname, myos.path_splitext,
                  myos.path_normpath, myos.path_isabs, myos.path_abspath, myos.path_to_object_key,
                  myos.get_content_type, myos.path_expanduser]
READ_FUNCTIONS = [myos.path_exists, myos.path_isfile, myos.path_isdir, myos.path_getsize, myos.path_getmtime,
                  myos.is_symlink, myos.readlink, myos.listdir, myos.stat]


@pytest.fixture(autouse=True)
def in_empty_folder(tmp_path, monkeypatch):
    # Relative paths land in an empty folder of the test's own.
    monkeypatch.chdir(tmp_path)


@FAMILY
@given(st.sampled_from(TEXT_FUNCTIONS + READ_FUNCTIONS), PATHS)
def test_path_functions(function, path):
    ends_as_documented(function, path)


@FAMILY
@given(PATHS, st.sampled_from(["r", "rb"]))
def test_open_for_reading(path, mode):
    f = ends_as_documented(myos.open, path, mode)
    if not isinstance(f, Exception):
        f.close()


@FAMILY
@given(PATHS)
def test_scandir_and_walk(path):
    listing = ends_as_documented(myos.scandir, path)
    if not isinstance(listing, Exception):
        ends_as_documented(lambda: [e.name for e in listing])
    if isinstance(path, str) and (os.path.isabs(path) or ".." in path or path.startswith("~")):
        return  # a walk out of the test's folder could read the whole machine
    ends_as_documented(lambda p: list(myos.walk(p)), path)


def image_functions():
    import vexto_image
    return [getattr(vexto_image, n) for n in (
        "get_phash", "load_robust_camera_check_v6", "load_is_heavy_text_image_fast", "load_ss_mser_detect",
        "load_fd_detect", "load_features_from_cache", "load_hashes_from_json")]


def has_surrogate(text):
    return any("\ud800" <= c <= "\udfff" for c in text)


TEXT_PATHS = st.one_of(st.lists(PARTS, max_size=6).map("/".join), st.just("x" * 5000))


@FAMILY
@given(st.data(), TEXT_PATHS.filter(lambda p: not has_surrogate(p)))
def test_image_readers_with_path_texts(data, path):
    function = data.draw(st.sampled_from(image_functions()))
    ends_as_documented(function, path)


@FAMILY
@given(st.data(), st.one_of(TEXT_PATHS.filter(has_surrogate), WRONG_TYPES))
def test_image_readers_with_surrogates_and_wrong_types(data, value):
    function = data.draw(st.sampled_from(image_functions()))
    ends_as_documented(function, value)
