"""A lazy sequence freed by host code that one of its own workers runs: the
host's collector taking a cycle that holds the sequence, run in a worker
thread that writes a printed line to a host sys.stdout. Its teardown must
not wait for the very task that freed it (a pool joining its own thread
aborts the process) nor free what that task still uses; the sequence is
closed, and the next call works."""
from long_entries import TABLE, child, model_servers, run_child  # noqa: F401

BODY = """
import gc
class Collecting:
    armed = False
    def write(self, text):
        if Collecting.armed and threading.current_thread() is not threading.main_thread():
            Collecting.armed = False
            gc.collect()
        return len(text)
    def flush(self):
        pass
sys.stdout = Collecting()
gc.disable()  # only the worker's collection takes the cycle
freed = []
for run in range(3):
    seq = start(prepare(run))
    next(seq)
    node = type("Node", (), {})()
    node.me, node.seq = node, seq
    del seq, node
    Collecting.armed = True
    began = time.monotonic()
    while Collecting.armed and time.monotonic() - began < 60:
        time.sleep(0.01)
    freed.append(not Collecting.armed)
timed(prepare(9))  # the next call works
report({"freed_by_a_worker": freed})
"""


def test_a_sequence_freed_inside_a_task_of_its_own_worker(tmp_path, model_servers):
    name = "vexto_image.extract_all_regions_from_image_list_filtered"
    rc, lines, err, _ = run_child(child(TABLE[name], BODY), tmp_path, model_servers, timeout=300)
    assert (rc, lines) == (0, [{"freed_by_a_worker": [True, True, True]}]), err
