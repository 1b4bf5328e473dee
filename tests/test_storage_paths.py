"""The facade's path-text rules, the object-key rule and content types: pure
functions that answer alike on both back ends."""
import pytest

import vexto_page  # noqa: F401  (installs myos)
import myos


@pytest.mark.parametrize("path,key", [
    ("./a/b.pdf", "sorvan/a/b.pdf"), ("./tmp//y/", "sorvan/tmp/y/"), (".//a", "sorvan/a"), ("./", "sorvan/"),
    ("/data/x.txt", "data/x.txt"), ("data//x.txt", "data/x.txt"), ("tmp/x", "tmp/x"), ("a///b", "a//b"),
    ("////a////b", "a//b"), ("/./a", "./a"), ("a/./b", "a/./b"), ("../a", "../a"), (".", "."),
    ("a/b/", "a/b/"), ("/", ""), ("//", ""), ("", ""), ("./文档/a b.pdf", "sorvan/文档/a b.pdf"),
])
def test_object_key(path, key):
    assert myos.path_to_object_key(path) == key


@pytest.mark.parametrize("path,expected", [
    ("a/b/c.txt", ("a/b", "c.txt")), ("a/b/", ("a", "b")), ("/a", ("", "a")), ("/", ("", "")),
    ("a//b", ("a/", "b")), ("c.txt", ("", "c.txt")), ("d:\\x\\y", ("d:\\x", "y")), ("a\\b/c", ("a\\b", "c")),
    ("a/b\\c", ("a", "b\\c")), ("文/件\udc80", ("文", "件\udc80")),
])
def test_split(path, expected):
    assert myos.path.split(path) == expected
    assert (myos.path.dirname(path), myos.path.basename(path)) == expected


@pytest.mark.parametrize("parts,expected", [
    (("a", "b"), "a/b"), (("a/", "/b"), "a/b"), (("/srv/", "x", "y.pdf"), "/srv/x/y.pdf"), (("/", "a"), "/a"),
    (("/",), ""), (("a", "b/"), "a/b/"), (("a", "b/", "c"), "a/b//c"), (("", "a"), "a"), (("a", "", "b"), "a/b"),
    (("a", "/"), "a/"), ((), ""), (("a", None, "b"), "a/b"),
])
def test_join(parts, expected):
    assert myos.path.join(*parts) == expected
    assert myos.path.join is myos.path_join


@pytest.mark.parametrize("path,expected", [
    ("a/b.txt", ("a/b", ".txt")), ("a/b.tar.gz", ("a/b.tar", ".gz")), ("a/.env", ("a/", ".env")),
    ("a.d/c", ("a.d/c", "")), ("file.", ("file", ".")), (".", ("", ".")), ("", ("", "")),
    ("文件.数据", ("文件", ".数据")),
])
def test_splitext(path, expected):
    assert myos.path.splitext(path) == expected


@pytest.mark.parametrize("path,expected", [
    ("/a/b", "a/b"), ("a//b/./c/", "a/b/c"), ("a/../../b", "b"), ("../a", "a"), ("a/b/../c", "a/c"),
    ("a\\b\\c", "a/b/c"), ("/", ""), (".", ""),
])
def test_normpath(path, expected):
    assert myos.path.normpath(path) == expected


@pytest.mark.parametrize("call,error,text", [
    (lambda: myos.path.split(None), AttributeError, "'NoneType' object has no attribute 'rstrip'"),
    (lambda: myos.path.basename(None), AttributeError, "'NoneType' object has no attribute 'rstrip'"),
    (lambda: myos.path.splitext(3), AttributeError, "'int' object has no attribute 'rstrip'"),
    (lambda: myos.path.normpath(None), AttributeError, "'NoneType' object has no attribute 'replace'"),
    (lambda: myos.path.join(5, "a"), AttributeError, "'int' object has no attribute 'rstrip'"),
    (lambda: myos.path.join("a", 5), AttributeError, "'int' object has no attribute 'lstrip'"),
    (lambda: myos.path.split(b"a/b"), TypeError, "a bytes-like object is required, not 'str'"),
])
def test_text_functions_fail_as_the_string_method_would(call, error, text):
    with pytest.raises(error) as caught:
        call()
    assert str(caught.value) == text


@pytest.mark.parametrize("name,content_type", [
    ("A.PDF", "application/pdf"), ("report.tar.gz", "application/octet-stream"),
    ("page.HTML", "text/plain; charset=utf-8"), ("x.json", "application/json; charset=utf-8"),
    (".png", "application/octet-stream"), ("dir.d/noext", "application/octet-stream"), ("a.jpeg", "image/jpeg"),
])
def test_content_type(name, content_type):
    assert myos.get_content_type(name) == content_type


def test_surface_shapes():
    assert callable(myos.sep) and myos.sep() == "/" and myos.linesep() == "\n"
    assert not hasattr(myos.path, "sep") and not hasattr(myos.environ, "keys")
    for name in ("MinioDirEntry", "LocalDirEntry", "StatResult", "Stat"):
        assert not hasattr(myos, name)
    assert "列出目录内容 (替代 os.listdir)" in myos.listdir.__doc__
    assert "扫描目录，返回 DirEntry 对象 (替代 os.scandir)" in myos.scandir.__doc__


SURFACE = """symlink readlink is_symlink path_exists path_isfile path_isdir MinioFileHandler LocalFileHandler myopen
open path_join path_split path_basename path_dirname path_splitext path_abspath path_relpath path_normpath
path_expanduser path_expandvars path_isabs path_getsize path_getmtime path_getctime path_getatime listdir scandir
makedirs mkdir rmdir removedirs remove unlink copyfile rename replace walk download download_file upload
get_content_type os_send_from_directory getpid getppid environ_get environ_set getenv putenv unsetenv getcwd chdir
stat utime cpu_count linesep sep urandom system chmod guess generate _PathModule path _EnvironWrapper
environ""".split()


def test_surface_is_complete_in_binding_order():
    assert [name for name in vars(myos) if name in SURFACE] == SURFACE
    assert list(vars(myos)).index("_resolve_symlink_path") < list(vars(myos)).index("symlink")


@pytest.mark.parametrize("path,key", [("./a\udc80", "sorvan/a\udc80"), ("//\ud800//x", "\ud800/x")])
def test_object_key_of_paths_with_lone_surrogates(path, key):
    assert myos.path_to_object_key(path) == key


@pytest.mark.parametrize("value,error,text", [
    (None, AttributeError, "'NoneType' object has no attribute 'startswith'"),
    (5, AttributeError, "'int' object has no attribute 'startswith'"),
    (b"./a", TypeError, "startswith first arg must be bytes or a tuple of bytes, not str"),
])
def test_object_key_of_a_value_that_is_no_text(value, error, text):
    with pytest.raises(error) as caught:
        myos.path_to_object_key(value)
    assert str(caught.value) == text
