"""A forked child while a thread of the parent is inside an entry that takes a
lock of ours, runs a pool (ours or OpenCV's) or prints: the child's first call
of every such entry ends, as with the host's own modules, whose locks start
free in a child. A child that hangs is ended by an alarm far above the calls'
own time, also under load."""
import pytest

from fixtures_llm import run_client

CHILD_BOUND = 90  # seconds; the child's calls take well under one

SETUP = """
import multiprocessing, signal, threading, time
import cv2, numpy as np
import vexto_image, vexto_line, wordbase

# A large picture whose decoding holds the reader's lock for a while, under
# two names (the reader keeps what it read by name).
tile = np.random.RandomState(0).randint(0, 255, (500, 500, 3), np.uint8)
cv2.imwrite("big0.png", np.tile(tile, (12, 12, 1)))
os.link("big0.png", "big1.png")
cv2.imwrite("small.jpg", np.random.RandomState(1).randint(0, 255, (80, 120, 3), np.uint8))

class SlowOut:
    # A host stream whose write() gives the GIL up: a line of ours is being
    # written while the fork happens.
    def __init__(self, real):
        self.real = real
    def write(self, s):
        time.sleep(0.002)
        return self.real.write(s)
    def flush(self):
        self.real.flush()

stop = threading.Event()
threads = []

def forever(step):
    def loop():
        i = 0
        while not stop.is_set():
            step(i)
            i += 1
    threads.append(threading.Thread(target=loop))
    threads[-1].start()

def finish(value):
    # The parent's threads end before it does (a host library's pool may
    # not outlive the interpreter).
    stop.set()
    for t in threads:
        t.join()
    result(value)

def long_text(i):
    return "".join(chr(0x4e00 + (i * 7919 + k * 31) % 20000) for k in range(200000))

def check_child():
    # Every entry below takes a lock of ours, runs a pool or prints.
    assert vexto_image.imread("small.jpg") is not None
    vexto_image.quick_detect_contour("small.jpg")
    assert vexto_line.jieba_cut("子进程里新的一句话%d" % os.getpid())
    assert vexto_line.jieba_cut(long_text(os.getpid()))
    wordbase.get_word_qtypricedate("一年")
    a = np.random.RandomState(2).randint(0, 255, (3000, 3000, 3), np.uint8)
    cv2.GaussianBlur(a, (31, 31), 0)
    cv2.resize(a, (5000, 5000))

def fork_and_check():
    pid = os.fork()
    if pid == 0:
        signal.alarm(BOUND)
        try:
            check_child()
        except BaseException as e:
            os.write(2, repr(e).encode())
            os._exit(3)
        os._exit(0)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status)

def fork_inside(call):
    # The call's time, measured on one name; then a thread makes it on the
    # other and the parent forks halfway through.
    start = time.monotonic()
    call("big0.png")
    took = time.monotonic() - start
    threads.append(threading.Thread(target=call, args=("big1.png",)))
    threads[-1].start()
    time.sleep(took / 2)

def imread_small(_):
    return vexto_image.imread("small.jpg") is not None
""".replace("BOUND", str(CHILD_BOUND))

# The parent's thread: one call of a reader of a large picture, the fork
# halfway through it; or a loop of calls, forks at three moments.
ONE_CALL = {
    "imread": "vexto_image.imread",
    "quick_detect_contour": "vexto_image.quick_detect_contour",
}
LOOPS = {
    "jieba_cut": "forever(lambda i: vexto_line.jieba_cut(long_text(i)))",
    "OpenCV's pool": "big = np.zeros((6000, 6000, 3), np.uint8)\n"
                     "forever(lambda i: cv2.GaussianBlur(big, (41, 41), 0))",
    "printed lines": "sys.stdout = SlowOut(sys.stdout)\n"
                     "forever(lambda i: wordbase.get_word_qtypricedate('一年'))",
}


@pytest.mark.parametrize("entry", ONE_CALL)
def test_a_child_forked_inside_a_read_runs_every_entry(tmp_path, entry):
    codes, _ = run_client(tmp_path, {}, SETUP + "fork_inside(%s)\nfinish([fork_and_check()])" % ONE_CALL[entry],
                          timeout=600)
    assert codes == [0]


@pytest.mark.parametrize("busy", LOOPS)
def test_a_child_forked_beside_a_loop_of_calls_runs_every_entry(tmp_path, busy):
    codes, _ = run_client(tmp_path, {}, SETUP + LOOPS[busy] + """
codes = []
for delay in (0.3, 0.6, 0.9):
    time.sleep(delay)
    codes.append(fork_and_check())
finish(codes)
""", timeout=600)
    assert codes == [0, 0, 0]


def test_a_fork_pool_made_inside_a_read_reads(tmp_path):
    done, _ = run_client(tmp_path, {}, SETUP + """
fork_inside(vexto_image.imread)
with multiprocessing.get_context("fork").Pool(2) as pool:
    done = pool.map_async(imread_small, range(4)).get(%d)
finish(done)
""" % CHILD_BOUND, timeout=600)
    assert done == [True] * 4
