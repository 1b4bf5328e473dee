"""Side files of images whose names are long: every side file whose own
name fits the file system is written and read back, its temporary name
never being what stops it; one whose name would not fit fails as a write
failure does. Writers in threads and in forked processes never meet on a
temporary name."""
import os
import threading

import numpy as np
import pytest

from fixtures_image import encode, reference_phash
import vexto_image as vi

IMAGE = encode(np.full((8, 8, 3), 77, np.uint8))  # of one colour: ".single" holds 1
HASH = reference_phash(IMAGE)


def box(n):
    return [1, 2, 3, n]


# suffix -> (write the side file of path, true when written; read it back,
# true when it holds what was written). The colour test reports no failed
# write: it counts the colours itself.
KINDS = {
    ".hash": (lambda p, n: vi.get_phash(p) is not None, lambda p, n: str(vi.get_phash(p)) == HASH),
    ".single": (lambda p, n: vi.is_single_color(p) and os.path.exists(p + ".single"),
                lambda p, n: vi.is_single_color(p) is True),
    ".check": (lambda p, n: vi.save_robust_camera_check_v6(p, "photo", 0.5, {"n": n}),
               lambda p, n: vi.load_robust_camera_check_v6(p) == ("photo", 0.5, {"n": n})),
    ".detect": (lambda p, n: vi.save_ss_mser_detect(p, [box(n)], [[]], [], [], []),
                lambda p, n: vi.load_ss_mser_detect(p)[:2] == ([box(n)], [[]])),
    ".fd": (lambda p, n: vi.save_fd_detect(p, [box(n)], [[]], [], [], []),
            lambda p, n: vi.load_fd_detect(p)[:2] == ([box(n)], [[]])),
}


def image_named(folder, length):
    """A page crop whose file name is `length` bytes long."""
    path = os.path.join(folder, "img_" + "y" * (length - 8) + ".png")
    with open(path, "wb") as f:
        f.write(IMAGE)
    return path


def test_side_files_at_every_name_length(tmp_path, capsys):
    name_max = os.pathconf(tmp_path, "PC_NAME_MAX")
    folder = str(tmp_path)
    fitting = {}
    for length in range(9, name_max + 1):
        path = image_named(folder, length)
        fitting[path] = {suffix for suffix in KINDS if length + len(suffix) <= name_max}
        for suffix, (write, _) in KINDS.items():
            assert write(path, length) is (suffix in fitting[path]), (suffix, length)
        os.remove(path)  # what follows comes from the side files alone
    out = capsys.readouterr().out
    too_long = sum(len(KINDS) - len(kinds) for kinds in fitting.values())
    # Each failed write but the colour test's reports its cause.
    assert out.count("File name too long") == too_long - sum(".single" not in k for k in fitting.values())
    for path, kinds in fitting.items():
        length = len(os.path.basename(path))
        for suffix in kinds:
            assert KINDS[suffix][1](path, length), (suffix, length)
    on_disk = set(os.listdir(folder))
    assert on_disk == {os.path.basename(p) + s for p, kinds in fitting.items() for s in kinds}  # no leftovers


@pytest.mark.parametrize("suffix", [".check", ".fd"])
def test_writers_never_share_a_temporary_name(tmp_path, capsys, suffix):
    path = os.path.join(str(tmp_path), "img_z.png")
    write, read = KINDS[suffix]
    assert write(path, 0)  # this thread's temporary names are drawn from here on
    children = []
    for n in range(4):
        pid = os.fork()
        if pid == 0:  # each child starts where its parent's draws stood
            ok = all(write(path, n) for _ in range(200))
            os._exit(0 if ok else 1)
        children.append(pid)
    results = []
    threads = [threading.Thread(target=lambda n=n: results.append(all(write(path, 10 + n) for _ in range(200))))
               for n in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(os.waitpid(pid, 0)[1] == 0 for pid in children) and results == [True] * 4
    assert any(read(path, n) for n in list(range(4)) + list(range(10, 14)))  # one writer's whole file
    assert os.listdir(tmp_path) == [os.path.basename(path) + suffix]
