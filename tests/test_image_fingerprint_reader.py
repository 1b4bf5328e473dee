"""The cached image reader and the module set-up of vexto_image."""
import os
import subprocess
import sys
import threading

import cv2
import numpy as np
import pytest

from fixtures_image import *

LIB = os.path.abspath(os.environ.get("VEXTO_LIB") or os.path.join(os.path.dirname(__file__), "..", "build", "lib"))


def store(path, array):
    cv2.imwrite(str(path), array)
    return str(path)


def test_hits_share_one_read_only_array(vexto_image, tmp_path):
    array = photo(30, 40, 1)
    path = store(tmp_path / "a.png", array)
    first = vexto_image.imread(path)
    os.remove(path)  # a hit never touches storage
    assert vexto_image.imread(path) is first
    assert first.shape == (30, 40, 3) and first.dtype == np.uint8
    assert np.array_equal(first, array)
    with pytest.raises(ValueError):
        first[0, 0, 0] = 1
    with pytest.raises(ValueError):
        first.setflags(write=True)


def test_argument_lists_are_separate_entries(vexto_image, tmp_path):
    array = photo(20, 25, 2)
    path = store(tmp_path / "b.png", array)
    plain = vexto_image.imread(path)
    flagged = vexto_image.imread(path, cv2.IMREAD_COLOR)
    keyword = vexto_image.imread(path, imstyle=cv2.IMREAD_COLOR)
    grey = vexto_image.imread(path, cv2.IMREAD_GRAYSCALE)
    assert plain is not flagged and flagged is not keyword
    assert np.array_equal(plain, flagged) and np.array_equal(plain, array)
    assert grey.shape == (20, 25) and np.array_equal(grey, cv2.imread(path, cv2.IMREAD_GRAYSCALE))
    assert vexto_image.imread(path, imstyle=cv2.IMREAD_COLOR) is keyword
    assert vexto_image.imread(path, max_retries=3) is not plain
    with pytest.raises(TypeError):
        vexto_image.imread(path, 1, 3, 4)
    with pytest.raises(TypeError):
        vexto_image.imread(path, colour=1)


def test_failed_read_is_remembered(vexto_image, tmp_path, capsys):
    path = str(tmp_path / "late.png")
    assert vexto_image.imread(path) is None
    lines = capsys.readouterr().out.splitlines()
    assert len(lines) == 3 and all(" 行号 " in line and "late.png" in line for line in lines)
    # The null result is memoised like any other: no new attempts or error
    # lines, and a file written since is not seen under the same arguments.
    store(path, photo(5, 6, 3))
    assert vexto_image.imread(path) is None
    assert capsys.readouterr().out == ""
    assert vexto_image.imread(path, 1).shape == (5, 6, 3)  # another argument list reads afresh


def test_undecodable_and_no_attempts(vexto_image, tmp_path, capsys):
    path = tmp_path / "text.png"
    path.write_text("not an image")
    assert vexto_image.imread(str(path)) is None
    assert capsys.readouterr().out == ""
    assert vexto_image.imread(str(tmp_path / "nothing.png"), max_retries=0) is None
    assert capsys.readouterr().out == ""


def test_least_recently_used_eviction(vexto_image, tmp_path):
    first = store(tmp_path / "first.png", np.zeros((2, 2, 3), np.uint8))
    kept = store(tmp_path / "kept.png", np.zeros((2, 2, 3), np.uint8))
    a, k = vexto_image.imread(first), vexto_image.imread(kept)
    filler = store(tmp_path / "filler.png", np.zeros((1, 1, 3), np.uint8))
    for i in range(999):
        if i == 500:
            assert vexto_image.imread(kept) is k  # a hit makes it recent again
        vexto_image.imread(filler, max_retries=100 + i)
    assert vexto_image.imread(kept) is k
    assert vexto_image.imread(first) is not a  # dropped, read again


def test_cached_reads_do_not_wait_for_a_failing_read(vexto_image, tmp_path):
    cached = store(tmp_path / "cached.png", photo(4, 4, 4))
    image = vexto_image.imread(cached)
    failing = threading.Thread(target=vexto_image.imread, args=(str(tmp_path / "absent.png"),))
    failing.start()
    hit = vexto_image.imread(cached)
    was_running = failing.is_alive()
    failing.join()
    assert hit is image and was_running


def run_python(code, cwd, host_dir=HOST_DIR):
    path = [LIB] + ([host_dir] if host_dir else [])
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(path), PYTHONIOENCODING="utf-8")
    return subprocess.run([sys.executable, "-c", code], cwd=cwd, env=env, capture_output=True, text=True)


# The names the set-up binds, in the order the host sees them.
SET_UP_ORDER = [
    "print_stack_linenos", "os", "io", "myfile", "multiprocessing", "time", "Empty", "configparser", "config",
    "worker_image", "process_image", "process_compare", "np", "hex_to_hash", "lru_cache", "imread",
    "analyze_image_colors", "is_single_color", "load_hashes_from_json", "get_phash", "save_single_color",
    "save_hashes_to_json", "compare_images", "split_image_into_9_parts_advanced", "SSIM", "PSNR",
    "compare_images2", "compare_images9", "compare_images8", "align_images", "test", "json", "Counter", "Path",
    "Dict", "List", "Tuple", "hashlib", "pickle", "concurrent", "Optional", "ProcessPoolExecutor", "as_completed",
    "functools", "cpu_count", "datetime",
]


def test_module_set_up(tmp_path):
    code = ("import os as real_os, numpy, configparser, collections, functools, typing, vexto_image as v\n"
            "assert v.os is real_os and v.np is numpy and isinstance(v.config, configparser.ConfigParser)\n"
            "assert callable(v.print_stack_linenos) and v.defaultdict is collections.defaultdict\n"
            "assert v.Counter is collections.Counter and v.lru_cache is functools.lru_cache\n"
            "assert v.Optional is typing.Optional and v.concurrent.futures.as_completed is v.as_completed\n"
            f"order = {SET_UP_ORDER!r}\n"
            "assert [n for n in vars(v) if n in order] == order, list(vars(v))\n"
            "assert not any(hasattr(v, n) for n in ('DIR1', 'DIR2', 'MAX_WORKERS', 'results'))\n"
            "assert v.test() is None\n")
    done = run_python(code, tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[-1] == "image ok"
    (tmp_path / "sorvan.ini").write_text("key = value\n")
    assert "MissingSectionHeaderError" in run_python("import vexto_image", tmp_path).stderr
    (tmp_path / "sorvan.ini").unlink()
    assert "No module named 'myfile'" in run_python("import vexto_image", tmp_path, host_dir=None).stderr
    only_myfile = tmp_path / "host"
    only_myfile.mkdir()
    (only_myfile / "myfile.py").write_text("")
    assert "No module named 'np'" in run_python("import vexto_image", tmp_path, host_dir=str(only_myfile)).stderr
