"""Local-disk facade calls with names the platform holds as bytes that are not
UTF-8 (the host sees surrogate escapes) and with texts no platform path can
hold (NUL, a lone surrogate standing for no byte). The host's own `os` is the
oracle: the facade must accept, return and refuse exactly what it does."""
import os
import stat

import pytest

import vexto_page  # noqa: F401  (installs myos)
import myos

RAW = b"\xff\xfe-gbk.txt"        # a file name as archives unpacked with GBK names leave it
NAME = os.fsdecode(RAW)          # '\udcff\udcfe-gbk.txt'
DIR = os.fsdecode(b"d\xe9j\xe0")  # a folder name in Latin-1


@pytest.fixture
def tree(tmp_path):
    assert not myos._use_minio
    base = os.fsencode(tmp_path)
    os.mkdir(base + b"/" + os.fsencode(DIR))
    with open(base + b"/" + os.fsencode(DIR) + b"/" + RAW, "wb") as f:
        f.write(b"raw name")
    os.symlink(os.fsencode(DIR) + b"/" + RAW, base + b"/link-" + RAW)
    return str(tmp_path)


def test_listing_and_walk_return_the_hosts_names(tree):
    folder = os.path.join(tree, DIR)
    assert myos.listdir(folder) == os.listdir(folder) == [NAME]
    assert sorted(myos.listdir(tree)) == sorted(os.listdir(tree))
    assert list(myos.walk(tree)) == [tuple(t) for t in os.walk(tree)]
    assert sorted(e.name for e in myos.scandir(folder)) == [NAME]


def test_file_operations_reach_the_same_file(tree):
    path = os.path.join(tree, DIR, NAME)
    link = os.path.join(tree, "link-" + NAME)
    assert (myos.path.exists(path), myos.path.isfile(path), myos.path.isdir(os.path.join(tree, DIR))) == (True,) * 3
    assert myos.path.islink(link) and myos.readlink(link) == os.readlink(link)
    assert myos._resolve_symlink_path(link) == os.path.join(DIR, NAME)
    with myos.open(path, "rb") as f:
        assert f.read() == b"raw name"
    assert myos.path.getsize(path) == 8 and myos.stat(path).st_size == 8
    assert isinstance(myos.path.getmtime(path), float)
    copy = os.path.join(tree, "copy-" + NAME)
    myos.copyfile(path, copy)
    myos.rename(copy, copy + "2")
    assert open(os.fsencode(copy + "2"), "rb").read() == b"raw name"
    myos.remove(copy + "2")
    assert not os.path.exists(copy + "2")
    made = os.path.join(tree, DIR, DIR)
    myos.makedirs(made)
    assert stat.S_ISDIR(os.stat(made).st_mode)
    myos.rmdir(made)
    with myos.open(os.path.join(tree, NAME), "w") as f:
        f.write("new")
    assert os.path.exists(os.path.join(tree, NAME))


BAD_TEXTS = ["a\0b", "\ud800.txt", "\0"]


@pytest.mark.parametrize("text", BAD_TEXTS)
def test_tests_answer_false_for_texts_no_platform_path_holds(tree, text):
    path = os.path.join(tree, text)
    host = [os.path.exists(path), os.path.isfile(path), os.path.isdir(path), os.path.islink(path)]
    assert host == [False] * 4
    assert [myos.path.exists(path), myos.path.isfile(path), myos.path.isdir(path), myos.path.islink(path)] == host


def host_error(call):
    try:
        call()
    except Exception as e:  # the oracle's failure, whatever it is
        return type(e), str(e)
    return None


@pytest.mark.parametrize("operation", ["open", "listdir", "getsize", "stat", "remove", "makedirs", "rmdir", "walk"])
def test_nul_is_refused_as_the_host_refuses_it(tree, operation):
    path = os.path.join(tree, DIR) + "\0/x"
    mine, theirs = {
        "open": (lambda: myos.open(path, "rb"), lambda: open(path, "rb")),
        "listdir": (lambda: myos.listdir(path), lambda: os.listdir(path)),
        "getsize": (lambda: myos.path.getsize(path), lambda: os.path.getsize(path)),
        "stat": (lambda: myos.stat(path), lambda: os.stat(path)),
        "remove": (lambda: myos.remove(path), lambda: os.remove(path)),
        "makedirs": (lambda: myos.makedirs(path), lambda: os.makedirs(path)),
        "rmdir": (lambda: myos.rmdir(path), lambda: os.rmdir(path)),
        "walk": (lambda: list(myos.walk(path)), lambda: list(os.walk(path))),
    }[operation]
    expected = host_error(theirs)
    assert expected == (ValueError, "embedded null byte")
    assert host_error(mine) == expected
