"""The facade `myos` on both back ends: one table of cases, each run in a
child process per back end (local disk and s3rver), with the answers the
two back ends must share and those where each has its own."""
import json

import pytest

from fixtures_storage import *

# The tree every case starts from, made through the facade itself.
SETUP = """
import io, os, warnings
def w(path, data, mode='w'):
    if not myos._use_minio:
        os.makedirs(os.path.dirname(path), exist_ok=True)
    with myos.open(path, mode) as f:
        f.write(data)
w('./docs/a.txt', 'héllo\\nworld\\n')
w('./docs/sub/b.bin', b'\\x00\\xff\\r\\n', 'wb')
w('./docs/.lnk', '')
w('./lnkdir/x.lnk', '')
w('./lnkdir/x', 'x')
w('./src.txt', 'source')
w('./dst.txt', 'destination')
w('./abc.txt', 'abc')
myos.makedirs('./empty')
myos.symlink('./docs/a.txt', './link.txt')
myos.symlink('./missing', './dangling')
myos.symlink('./docs', './dirlink')
myos.symlink('./cyc2', './cyc1')
myos.symlink('./cyc1', './cyc2')
w('./tree/__walk__.json', '[["a", ["b"], ["x.txt"]], ["a/b", [], []]]')

def outcome(code):
    ns = {'myos': myos, 'io': io, 'warnings': warnings, 'w': w}
    try:
        exec(code, ns)
        value = ns.get('r')
        if isinstance(value, bytes):
            value = ['bytes', list(value)]
        json.dumps(value)
        return ['ok', value]
    except Exception as e:
        return ['err', type(e).__name__, str(e)]
"""

TESTS = "r = [(p, myos.path.exists(p), myos.path.isfile(p), myos.path.isdir(p)) for p in {}]"
SAME = object()

# name: (code setting r, local answer, object-store answer or SAME)
CASES = {
    "read_text": ("r = myos.open('./docs/a.txt').read()", ["ok", "héllo\nworld\n"], SAME),
    "read_lines": ("f = myos.open('./docs/a.txt'); r = [f.readline(), f.readline(), f.readline()]",
                   ["ok", ["héllo\n", "world\n", ""]], SAME),
    "read_through_link": ("r = myos.open('./link.txt').read()", ["ok", "héllo\nworld\n"], SAME),
    "read_bytes": ("r = myos.open('./docs/sub/b.bin', 'rb', encoding='gbk').read()",
                   ["ok", ["bytes", [0, 255, 13, 10]]], SAME),
    "iterate_with_block": ("with myos.open('./docs/a.txt') as f:\n    r = [line for line in f]",
                           ["ok", ["héllo\n", "world\n"]], SAME),
    "missing_file": ("myos.open('./nothing')", ["err", "FileNotFoundError",
                     "[Errno 2] No such file or directory: './nothing'"],
                     ["err", "FileNotFoundError", "文件不存在: sorvan/nothing"]),
    "tests": (TESTS.format("['./docs/a.txt', './docs', './docs/sub', './empty', './link.txt', './dangling',"
                           " './dirlink', './nothing', './docs/a.txt/']"),
              ["ok", [["./docs/a.txt", True, True, False], ["./docs", True, False, True],
                      ["./docs/sub", True, False, True], ["./empty", True, False, True],
                      ["./link.txt", True, True, False], ["./dangling", True, True, False],
                      ["./dirlink", True, True, True], ["./nothing", False, False, False],
                      ["./docs/a.txt/", False, False, False]]],
              SAME),
    "sizes": ("r = [myos.path.getsize('./docs/a.txt'), myos.path.getsize('./link.txt'),"
              " type(myos.path.getmtime('./docs/a.txt')).__name__]", ["ok", [13, 13, "float"]], SAME),
    "size_of_missing": ("myos.path.getsize('./nothing')", ["err", "FileNotFoundError",
                        "[Errno 2] No such file or directory: './nothing'"],
                        ["err", "FileNotFoundError", "文件不存在: sorvan/nothing"]),
    "listdir": ("r = sorted(myos.listdir('./docs'))", ["ok", ["", "a.txt", "sub"]], SAME),
    "listdir_link_files": ("r = sorted(myos.listdir('./lnkdir'))", ["ok", ["x"]], SAME),
    "scandir": ("r = sorted((e.name, e.is_dir(), e.is_file()) for e in myos.scandir('./docs') if e.name not in ('.lnk', ''))",
                ["ok", [["a.txt", False, True], ["sub", True, False]]], SAME),
    "walk_dirs_and_files": ("r = sorted((sorted(d), sorted(f)) for _, d, f in myos.walk('./docs'))",
                            # the local walk cuts ".lnk" from file names, the store's does not
                            ["ok", [[[], ["b.bin"]], [["sub"], ["", "a.txt"]]]],
                            ["ok", [[[], ["b.bin"]], [["sub"], [".lnk", "a.txt"]]]]),
    "walk_precomputed": ("r = list(myos.walk('./tree', topdown=False))",
                         ["ok", [["a", ["b"], ["x.txt"]], ["a/b", [], []]]], SAME),
    "stat": ("import stat as s\nr = [myos.stat('./docs/a.txt').st_size, s.S_ISDIR(myos.stat('./docs/a.txt').st_mode),"
             " s.S_ISDIR(myos.stat('./docs').st_mode), myos.stat('./link.txt').st_size]",
             ["ok", [13, False, True, 13]], SAME),
    "append": ("w('./app.txt', 'x', 'a'); w('./app.txt', 'y', 'a'); r = myos.open('./app.txt').read()",
               ["ok", "xy"], SAME),
    "write_refused_when_reading": ("myos.open('./abc.txt').write('z')",
                                   ["err", "UnsupportedOperation", "not writable"], SAME),
    # Mended: a read-write handler on the store uploads what was written, and
    # its writes replace only the bytes they cover, as on the local disk.
    "read_plus_write": ("f = myos.open('./abc.txt', 'r+'); f.write('Z'); f.close(); r = myos.open('./abc.txt').read()",
                        ["ok", "Zbc"], SAME),
    "read_write_header": ("w('./hdr.bin', b'HDR1' + bytes(range(26)), 'wb')\n"
                          "with myos.open('./hdr.bin', 'rb+') as f:\n    f.write(b'HDR2')\n"
                          "    f.seek(10); f.write(b'!!'); f.seek(28); f.write(b'tail')\n"
                          "r = myos.open('./hdr.bin', 'rb').read()",
                          ["ok", ["bytes", list(b'HDR2' + bytes(range(6)) + b'!!' + bytes(range(8, 24)) + b'tail')]],
                          SAME),
    "write_plus_overwrites": ("with myos.open('./wplus.txt', 'w+') as f:\n    f.write('abcdef'); f.seek(2); f.write('XY')\n"
                              "r = myos.open('./wplus.txt').read()", ["ok", "abXYef"], SAME),
    "mode_w_without_write": ("myos.open('./unwritten.txt', 'w').close(); r = myos.path.exists('./unwritten.txt')",
                             ["ok", True], ["ok", False]),
    "copy_and_rename": ("myos.copyfile('./docs/a.txt', './copy.txt'); myos.rename('./copy.txt', './moved.txt');"
                        " r = [myos.path.exists('./copy.txt'), myos.open('./moved.txt').read()]",
                        ["ok", [False, "héllo\nworld\n"]], SAME),
    "replace_existing": ("w('./r1.txt', 'one'); w('./r2.txt', 'two'); myos.replace('./r1.txt', './r2.txt');"
                         " r = [myos.path.exists('./r1.txt'), myos.open('./r2.txt').read()]",
                         ["ok", [False, "one"]], SAME),
    # Mended: a missing source leaves the destination in place.
    "replace_missing_source": ("try:\n    myos.replace('./no-src.txt', './dst.txt')\nexcept Exception as e:\n"
                               "    r = [type(e).__name__, myos.open('./dst.txt').read()]",
                               ["ok", ["FileNotFoundError", "destination"]], ["ok", ["S3Error", "destination"]]),
    "remove": ("w('./gone.txt', 'g'); myos.remove('./gone.txt'); r = myos.path.exists('./gone.txt')",
               ["ok", False], SAME),
    "remove_link_keeps_target": ("myos.symlink('./src.txt', './l2'); myos.remove('./l2');"
                                 " r = [myos.path.islink('./l2'), myos.open('./src.txt').read()]",
                                 ["ok", [False, "source"]], SAME),
    "makedirs_existing": ("myos.makedirs('./docs')", ["err", "FileExistsError",
                          "[Errno 17] File exists: './docs'"], ["err", "FileExistsError", "目录已存在: sorvan/docs"]),
    "makedirs_exist_ok": ("myos.makedirs('./docs', exist_ok=True); r = 'ok'", ["ok", "ok"], SAME),
    "rmdir_not_empty": ("myos.rmdir('./docs')", ["err", "OSError", "[Errno 39] Directory not empty: './docs'"],
                        ["err", "OSError", "目录不为空: sorvan/docs"]),
    "mkdir_rmdir": ("myos.mkdir('./m1'); a = myos.path.isdir('./m1'); myos.rmdir('./m1');"
                    " r = [a, myos.path.isdir('./m1')]", ["ok", [True, False]], SAME),
    # Mended: loops of links stop with the resolver's error everywhere.
    "link_cycle": ("r = []\nfor call in (lambda: myos.open('./cyc1'), lambda: myos.path.isdir('./cyc1'),"
                   " lambda: myos.path.getsize('./cyc1'), lambda: myos.stat('./cyc1'), lambda: myos.listdir('./cyc1')):\n"
                   "    try:\n        call()\n    except OSError as e:\n        r.append(str(e))",
                   ["ok", ["符号链接嵌套层级过深"] * 5],
                   # listdir does not follow links on the store: a link object lists nothing.
                   ["ok", ["符号链接嵌套层级过深"] * 4]),
    "resolve_depth": ("r = [myos._resolve_symlink_path('./link.txt'), myos._resolve_symlink_path('./src.txt')]",
                      ["ok", ["./docs/a.txt", "./src.txt"]], ["ok", ["sorvan/docs/a.txt", "./src.txt"]]),
    "environ": ("myos.environ['VX_A'] = '1'; r = [myos.environ['VX_A'], myos.getenv('VX_A'), 'VX_A' in myos.environ,"
                " myos.environ['VX_NONE'], myos.environ.get('VX_NONE', 'd'), myos.sep(), myos.linesep()]",
                ["ok", ["1", "1", True, None, "d", "/", "\n"]], SAME),
}

STORE_CASES = {
    "same_object_three_ways": ("r = [myos.open('/sorvan/docs/a.txt').read() == myos.open('sorvan/docs/a.txt').read(),"
                               " myos.path.exists('docs/a.txt')]", ["ok", [True, False]]),
    "name_is_target_key": ("r = myos.open('./link.txt').name", ["ok", "sorvan/docs/a.txt"]),
    "readlink": ("r = myos.readlink('./link.txt')", ["ok", "sorvan/docs/a.txt"]),
    "readlink_plain_object": ("myos.readlink('./docs/a.txt')", ["err", "OSError",
                              "无效的符号链接: sorvan/docs/a.txt - 不是有效的 MinIO 符号链接: sorvan/docs/a.txt"]),
    "root": ("r = [myos.path.exists('/'), myos.path.isdir(''), myos.path.isfile('/'), sorted(myos.listdir('/')),"
             " myos.listdir()]", ["ok", [True, True, False, ["sorvan"], []]]),
    "makedirs_root": ("myos.makedirs('/')", ["err", "FileExistsError", "目录已存在: "]),
    "makedirs_marker_only_for_last": ("myos.makedirs('./m/a/b/'); r = [myos.path.isdir('./m/a'),"
                                      " myos.path.exists('./m/a/b'), myos.path.isfile('./m/a/b/')]",
                                      ["ok", [True, True, False]]),
    "rmdir_missing": ("myos.rmdir('./nothing')", ["err", "NotADirectoryError", "不是目录: sorvan/nothing"]),
    "rmdir_marker_with_deeper_marker": ("myos.makedirs('./p/q'); myos.mkdir('./p/q/r'); myos.rmdir('./p/q')",
                                        ["err", "OSError", "目录不为空: sorvan/p/q"]),
    "removedirs": ("myos.mkdir('./z'); myos.mkdir('./z/y'); myos.removedirs('./z/y');"
                   " r = [myos.path.exists('./z/y'), myos.path.exists('./z')]", ["ok", [False, False]]),
    "remove_directory": ("myos.remove('./empty')", ["err", "FileNotFoundError", "文件不存在: sorvan/empty"]),
    "rename_onto_itself": ("w('./self.txt', 's'); myos.rename('./self.txt', '/sorvan/self.txt');"
                           " myos.replace('./self.txt', 'sorvan/self.txt'); r = myos.open('./self.txt').read()",
                           ["ok", "s"]),
    "rename_missing": ("try:\n    myos.rename('./no-src', './x')\nexcept Exception as e:\n"
                       "    r = ['NoSuchKey' in str(e), myos.path.exists('./x')]", ["ok", [True, False]]),
    "handler_write_discards_tail": ("f = myos.MinioFileHandler('./t.txt', 'w'); f.write('abcdef'); f.seek(2);"
                                    " n = f.write(b'XY'); r = [n, f.content, f.tell()]", ["ok", [2, "abXY", 4]]),
    "handler_append_after_seek": ("w('./abc2.txt', 'abc'); f = myos.open('./abc2.txt', 'a'); f.seek(0); f.write('!'); r = [f.content, f.position]",
                                  ["ok", ["abc!", 1]]),
    "handler_seek_clamps": ("f = myos.open('./t10', 'w'); f.write('0123456789'); out = []\n"
                            "for args in ((100,), (1,), (-3, 1), (-2, 2), (5, 7)):\n"
                            "    out.append([f.seek(*args), f.tell()])\nr = out",
                            ["ok", [[None, 10], [None, 1], [None, 0], [None, 8], [None, 8]]]),
    "handler_text_positions": ("f = myos.open('./docs/a.txt'); r = [f.read(3), f.tell(), f.readlines()]",
                               ["ok", ["hél", 3, ["lo\n", "world\n"]]]),
    "handler_closed": ("f = myos.open('./docs/a.txt'); f.close(); f.close(); f.flush(); f.read()",
                       ["err", "ValueError", "文件已关闭"]),
    "handler_seek_uploads_empty": ("f = myos.open('./sought.txt', 'w'); f.seek(0); f.close();"
                                   " r = myos.path.getsize('./sought.txt')", ["ok", 0]),
    "handler_append_missing_creates": ("myos.open('./new-a.txt', 'a').close(); r = myos.path.getsize('./new-a.txt')",
                                       ["ok", 0]),
    "handler_failed_block_uploads": ("try:\n    with myos.open('./half.txt', 'w') as f:\n        f.write('part')\n"
                                     "        raise KeyError('x')\nexcept KeyError:\n    r = myos.open('./half.txt').read()",
                                     ["ok", "part"]),
    "scandir_entries": ("r = [(e.name, e.path, e.is_symlink(), e.stat().st_mode, e.stat().st_size)"
                        " for e in myos.scandir('./docs')]",
                        ["ok", [["", "sorvan/docs", True, 33188, 0],
                                ["a.txt", "sorvan/docs/a.txt", False, 33188, 13],
                                ["sub", "sorvan/docs/sub", False, 16877, 0]]]),
    "walk_orders": ("r = [list(myos.walk('./docs')), list(myos.walk('./docs', topdown=False))]",
                    ["ok", [[["sorvan/docs", ["sub"], [".lnk", "a.txt"]], ["sorvan/docs/sub", [], ["b.bin"]]],
                            [["sorvan/docs/sub", [], ["b.bin"]], ["sorvan/docs", ["sub"], [".lnk", "a.txt"]]]]]),
    "walk_steered": ("g = myos.walk('./docs'); first = next(g); first[1].clear(); r = [first[0], list(g)]",
                     ["ok", ["sorvan/docs", []]]),
    "walk_link_top": ("r = [list(myos.walk('./dirlink')), [t[0] for t in myos.walk('./dirlink', followlinks=True)]]",
                      ["ok", [[], ["sorvan/docs", "sorvan/docs/sub"]]]),
    "walk_dot": ("r = list(myos.walk('.'))", ["ok", [[".", [], []]]]),
    "stat_records": ("s = myos.stat('./nothing'); f = myos.stat('./docs/a.txt');"
                     " r = [s.st_size, s.st_mode, s.st_mtime, f.st_mode, f.st_mtime == f.st_ctime == f.st_atime,"
                     " f.st_uid, type(myos.path.getctime('./docs/a.txt')).__name__]",
                     ["ok", [0, 16877, 0, 33188, True, 0, "float"]]),
    "store_wrappers": ("with warnings.catch_warnings(record=True) as caught:\n    warnings.simplefilter('always')\n"
                       "    myos.chdir('/nowhere'); myos.chmod('./x', 0); myos.utime('./x')\n"
                       "r = [myos.getcwd(), [str(c.message) for c in caught], myos.guess('./docs/a.txt')]",
                       ["ok", ["/", ["MinIO 模式下 chdir 无效", "MinIO 模式下 chmod 无效", "MinIO 模式下 utime 无效"], None]]),
    "store_path_text": ("r = [myos.path.abspath('..a'), myos.path.abspath('/a/../b'), myos.path.relpath('./docs/a.pdf'),"
                        " myos.path.relpath('./docs/a.pdf', './docs'), myos.path.relpath('x/yz', 'x/y'),"
                        " myos.path.isabs('a'), myos.path.expanduser('~/x')]",
                        ["ok", ["/a", "/a/../b", "sorvan/docs/a.pdf", "a.pdf", "z", False, "~/x"]]),
}

LOCAL_CASES = {
    # A relative target is read from the working directory, not the link's folder.
    "relative_link_target": ("import os\nos.makedirs('tmp2'); myos.symlink('docs/a.txt', 'tmp2/b.txt');"
                             " r = [myos.open('tmp2/b.txt').read(), myos.path.exists('tmp2/b.txt')]",
                             ["ok", ["héllo\nworld\n", True]]),
    "local_handler": ("h = myos.open('./docs/a.txt')\nwith h as f:\n    kind = type(f).__name__\n"
                      "r = [kind, h.mode, h.encoding, h.closed, h.name]",
                      ["ok", ["TextIOWrapper", "r", None, True, "./docs/a.txt"]]),
    "local_walk_cuts_link_suffix": ("r = [f for _, _, f in myos.walk('./lnkdir')]", ["ok", [["x", "x"]]]),
    "local_scandir_lnk": ("r = sorted((e.name, e.is_file(), e.is_symlink()) for e in myos.scandir('./lnkdir'))",
                          ["ok", [["x", True, False], ["x.lnk", False, False]]]),
}


def run_table(cwd, cases, files=None):
    code = SETUP + "\nresult = {}\n" + "".join(f"result[{n!r}] = outcome({c[0]!r})\n" for n, c in cases.items())
    return run_snippet(code, cwd=cwd, files=files)


@pytest.fixture(scope="module")
def local_run(tmp_path_factory):
    return run_table(str(tmp_path_factory.mktemp("local")), dict(CASES, **LOCAL_CASES))


@pytest.fixture(scope="module")
def store_run(s3rver, tmp_path_factory):
    return run_table(str(tmp_path_factory.mktemp("store")), dict(CASES, **STORE_CASES),
                     {"sorvan.ini": storage_ini(s3rver.endpoint, "facade-table")})


@pytest.mark.parametrize("name", CASES)
def test_both_back_ends(local_run, store_run, name):
    local, store = CASES[name][1:]
    assert local_run.result[name] == local
    assert store_run.result[name] == (local if store is SAME else store)


@pytest.mark.parametrize("name", STORE_CASES)
def test_object_store(store_run, name):
    assert store_run.result[name] == STORE_CASES[name][1]


@pytest.mark.parametrize("name", LOCAL_CASES)
def test_local_disk(local_run, name):
    assert local_run.result[name] == LOCAL_CASES[name][1]


def test_store_prints_the_documented_lines(store_run):
    lines = [line.split("] ", 1)[-1] for line in store_run.stdout.splitlines()]
    assert lines[0] == "MinIO: 创建桶 facade-table" and lines[1].startswith("MinIO: 已连接到 127.0.0.1:")
    assert "创建符号链接 sorvan/docs/a.txt -> sorvan/link.txt" in lines
    assert "创建符号链接成功 sorvan/link.txt -> sorvan/docs/a.txt" in lines
    assert "sorvan/empty False" in lines  # remove() of a directory reports the failed file test
    assert "./m1 511 False" in lines      # mkdir prints as makedirs
    assert not any("S3RVER" in line for line in lines)


def test_local_prints_one_start_line(local_run):
    assert local_run.stdout.splitlines()[0].endswith("] 未配置 MinIO，使用本地文件系统")
