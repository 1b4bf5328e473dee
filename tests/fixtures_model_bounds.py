"""Model files that nest objects deeply, refer to one object many times or
make objects in long runs of opcodes, written opcode by opcode (the host's
pickler cannot write most of them), and the child process that loads them
and reports what it cost."""
import copy
import pickle
import pickletools
import struct

import numpy as np

from fixtures_image_classify import op_get, op_global, op_put

HEAD = b"\x80\x02"


def ops(obj):
    """The opcodes that push `obj`, without header, STOP or memo puts."""
    return pickletools.optimize(pickle.dumps(obj, protocol=2))[2:-1]


def text(s):
    data = s.encode()
    return b"X" + struct.pack("<I", len(data)) + data


def setup(*globals_):
    """Memo 0: the object dtype; 1, 2: _reconstruct and ndarray; then the
    named globals from 10 on."""
    parts = [HEAD, ops(np.dtype(object)), op_put(0), b"0",
             op_global("numpy.core.multiarray", "_reconstruct"), op_put(1), b"0",
             op_global("numpy", "ndarray"), op_put(2), b"0"]
    for i, (module, name) in enumerate(globals_):
        parts += [op_global(module, name), op_put(10 + i), b"0"]
    return parts


def object_array(items):
    """An object array of the items the opcodes `items` push, as NumPy
    pickles one: _reconstruct, then the state with a list of its items."""
    return b"".join([op_get(1), op_get(2), b"K\x00\x85C\x01b\x87R",
                     b"(K\x01K", bytes([len(items)]), b"\x85", op_get(0), b"\x89]",
                     b"".join(i + b"a" for i in items), b"tb"])


def wrapped(inner, via):
    """The opcodes of a container holding what `inner` pushes."""
    return {"array": inner,
            "list": b"]" + inner + b"a",
            "tuple": inner + b"\x85",
            "dict": b"}" + text("k") + inner + b"s",
            "estimator": op_get(10) + b")\x81}" + text("constant") + inner + b"sb"}[via]


def nested_object_arrays(depth, via):
    """`depth` object arrays, each holding the one before, directly or
    through a list, a tuple, a dict or an estimator's attribute."""
    parts = setup(("sklearn.dummy", "DummyClassifier"))
    parts += [text("x"), op_put(3), b"0"]
    for _ in range(depth):
        parts += [object_array([wrapped(op_get(3), via)]), op_put(3), b"0"]
    return b"".join(parts + [op_get(3), b"."])


def nested_containers(depth, kind):
    """Lists, tuples or dicts nested `depth` deep, no array among them."""
    if kind == "list":
        body = b"]" * depth + b"a" * (depth - 1)
    elif kind == "tuple":
        body = b"N" + b"\x85" * depth
    else:
        body = b"}" + (text("k") + b"}") * (depth - 1) + b"s" * (depth - 1)
    return HEAD + body + b"."


def nested_dtype(depth):
    """A structured dtype whose one field is the dtype before, `depth`
    times (NumPy frees and compares them recursively)."""
    parts = [HEAD, ops(np.dtype("<f8")), op_put(3), b"0"]
    for _ in range(depth):
        inner = np.dtype([("a", "<f8")])
        cls, args, state = inner.__reduce__()
        state = (3, "|", None, ("a",), {"a": ("INNER", 0)}, 8, 1, 16)
        frag = ops(type("R", (), {"__reduce__": lambda self: (cls, args, state)})())
        frag = frag.replace(text("INNER"), op_get(3))
        parts += [frag, op_put(3), b"0"]
    return b"".join(parts + [op_get(3), b"."])


# --- One object under many references ----------------------------------------

def shared_forest(model, refs, n_jobs=None):
    """A forest whose estimators are one tree `refs` times over."""
    forest = copy.deepcopy(model)
    forest.estimators_ = [forest.estimators_[0]] * refs
    forest.n_estimators = refs
    if n_jobs is not None:
        forest.n_jobs = n_jobs
    return pickle.dumps(forest, protocol=4)


def shared_tree_objects(model, refs):
    """A forest of distinct estimators that all hold one fitted tree."""
    forest = copy.deepcopy(model)
    forest.estimators_ = [copy.copy(forest.estimators_[0]) for _ in range(refs)]
    forest.n_estimators = refs
    return pickle.dumps(forest, protocol=4)


def shared_stages(model, stages, whole_rows):
    """Boosting whose stage table repeats one regressor (or one stage's
    row of regressors) `stages` times."""
    boosting = copy.deepcopy(model)
    table = np.empty((stages, boosting.estimators_.shape[1]), dtype=object)
    for i in range(stages):
        for k in range(table.shape[1]):
            table[i, k] = boosting.estimators_[0, k] if whole_rows else boosting.estimators_[0, 0]
    boosting.estimators_ = table
    boosting.n_estimators_ = boosting.n_estimators = stages
    return pickle.dumps(boosting, protocol=4)


def doubled_lists(model, levels):
    """A forest attribute of lists each holding the one before twice: a
    few hundred bytes that stand for 2**levels trees."""
    parts = [HEAD, ops(model.estimators_[0]), op_put(3), b"0"]
    for _ in range(levels):
        parts += [b"]", op_get(3), op_get(3), b"aa", op_put(3), b"0"]
    return b"".join(parts + [op_get(3), b"."])


# --- Long runs of opcodes that make objects or memo entries --------------------

def run_of(unit, size, prefix=b"", suffix=b""):
    """`unit` repeated to make a file of about `size` bytes."""
    body = HEAD + prefix
    count = max(1, (size - len(body) - len(suffix) - 1) // len(unit))
    return body + unit * count + suffix + b"."


def long_binputs(size):
    """LONG_BINPUT under a new key each time."""
    count = (size - 4) // 5
    return HEAD + b"N" + b"".join(b"r" + struct.pack("<I", i) for i in range(count)) + b"."


def object_runs(size):
    """Files of `size` bytes, each a run of one kind of object-making
    opcode (with memo puts, marks, duplicates and calls)."""
    dummy = op_global("sklearn.dummy", "DummyClassifier")
    dtype = op_global("numpy", "dtype")
    reconstruct = op_global("numpy.core.multiarray", "_reconstruct") + op_put(1) + b"0" + op_global(
        "numpy", "ndarray") + op_put(2) + b"0"
    return {
        "EMPTY_SET": run_of(b"\x8f", size),
        "EMPTY_LIST": run_of(b"]", size),
        "EMPTY_DICT": run_of(b"}", size),
        "EMPTY_LIST, MEMOIZE": run_of(b"]\x94", size),
        "EMPTY_DICT, MEMOIZE": run_of(b"}\x94", size),
        "EMPTY_SET, MEMOIZE": run_of(b"\x8f\x94", size),
        "None, MEMOIZE": run_of(b"N\x94", size),
        "LONG_BINPUT of new keys": long_binputs(size),
        "MARK": run_of(b"(", size),
        "MARK, LIST": run_of(b"(l", size),
        "MARK, DICT": run_of(b"(d", size),
        "MARK, FROZENSET": run_of(b"(\x91", size),
        "TUPLE1 of None": run_of(b"N\x85", size),
        "TUPLE2, MEMOIZE": run_of(b"NN\x86\x94", size),
        "DUP": run_of(b"2", size, prefix=b"N"),
        "BININT": run_of(b"J\x00\x00\x01\x00", size),
        "BINFLOAT": run_of(b"G" + struct.pack(">d", 1.5), size),
        "short texts, MEMOIZE": run_of(b"\x8c\x02ab\x94", size),
        "short bytes": run_of(b"C\x02ab", size),
        "list of Nones": run_of(b"N", size, prefix=b"](", suffix=b"e"),
        "list of lists": run_of(b"]", size, prefix=b"](", suffix=b"e"),
        "set of tuples": run_of(b"J\x00\x00\x01\x00\x85", size, prefix=b"\x8f(", suffix=b"\x90"),
        "dict of new keys": b"".join([HEAD, b"}("] + [b"J" + struct.pack("<i", i) + b"N" for i in
                                                      range((size - 6) // 6)] + [b"u."]),
        "globals": run_of(op_global("builtins", "object"), size),
        "estimators made": run_of(op_get(0) + b")\x81", size, prefix=dummy + op_put(0)),
        "dtypes made": run_of(op_get(0) + op_get(1) + b"R", size,
                              prefix=dtype + op_put(0) + b"0" + ops(("f8", False, True)) + op_put(1) + b"0"),
        "empty arrays made": run_of(op_get(1) + op_get(2) + b"K\x00\x85C\x01b\x87R", size, prefix=reconstruct),
    }


def colliding_keys(count):
    """Dicts and sets whose keys all have one hash: numbers past the hash's
    modulus, floats scaled by it, tuples of them."""
    import sys
    m = sys.hash_info.modulus
    ints = [1 + k * m for k in range(count)]
    as_ops = lambda keys: b"".join(ops(k) for k in keys)
    floats = [float(2 ** (61 * k)) for k in range(16)]
    return {
        "dict of numbers of one hash": HEAD + b"}(" + b"".join(ops(k) + b"N" for k in ints) + b"u.",
        "dict of numbers of one hash, SETITEM": HEAD + b"}" + b"".join(ops(k) + b"Ns" for k in ints) + b".",
        "set of numbers of one hash": HEAD + b"\x8f(" + as_ops(ints) + b"\x90.",
        "frozenset of numbers of one hash": HEAD + b"(" + as_ops(ints) + b"\x91.",
        "dict of floats of one hash": HEAD + b"}(" + b"".join(ops(k) + b"N" for k in floats) + b"u.",
        "dict of tuples": HEAD + b"}(" + b"".join(ops((k,)) + b"N" for k in ints) + b"u.",
    }


# --- Reference cycles ------------------------------------------------------------

def cycles(big=500_000):
    """Files that make an object hold itself (with a large item beside it)."""
    payload = b"B" + struct.pack("<I", big) + b"\0" * big
    parts = setup()
    two = object_array([text("a"), text("b")])
    return {
        "object array holding itself": b"".join(parts + [two, op_put(5), b"K\x00", op_get(5), b"s",
                                                         b"K\x01", payload, b"s."]),
        "list holding itself": HEAD + b"]" + op_put(5) + op_get(5) + b"a" + payload + b"a.",
        "dict holding itself": HEAD + b"}" + op_put(5) + text("k") + op_get(5) + b"s" + text("b") + payload + b"s.",
        "two lists holding each other": HEAD + b"]" + op_put(5) + b"]" + op_put(6) + payload + b"a" + b"a" +
        op_get(6) + op_get(5) + b"a.",
        "estimator state holding the estimator": b"".join(
            [HEAD, op_global("sklearn.dummy", "DummyClassifier"), b")\x81", op_put(5), b"}", text("x"), op_get(5),
             b"s", text("y"), payload, b"sb."]),
        "list holding a tuple that holds the list": HEAD + b"]" + op_put(5) + op_get(5) + b"\x85" + op_put(6) +
        b"0" + op_get(5) + op_get(6) + b"a" + payload + b"a.",
    }


# --- The child process -----------------------------------------------------------

CHILD = r"""
import gc, json, os, resource, sys, threading, time, warnings
import cv2
import numpy as np
import vexto_image as vi
from fixtures_image_v6 import text_page
warnings.simplefilter("ignore")
path, warm, repeat = sys.argv[1], sys.argv[2], int(sys.argv[3])
img = cv2.resize(text_page(), (200, 280))
features = dict.fromkeys(vi.RobustCameraClassifierV7().feature_names, 0.5)
threads = []
done = threading.Event()
def sample():
    while not done.is_set():
        threads.append(len(os.listdir("/proc/self/task")))
        time.sleep(0.002)
sampler = threading.Thread(target=sample)
sampler.start()
# Warm: every module a load, a refusal and a classification import, the
# allocator's arenas as they leave them, and the threads a classification
# with a plain model starts.
refused = path + ".refused"
with open(refused, "wb") as f:
    f.write(b"\x80\x02]\x94" + b"K\x01a" * 20 + b"cos\nsystem\n.")
for _ in range(2):
    vi.RobustCameraClassifierV7(warm).classify_ml(features)
    vi.robust_camera_check_v7(img, True, warm)
    vi.RobustCameraClassifierV11(refused)
    vi.robust_camera_check_v7(img, True, refused)
warm_threads = max(threads)
threads.clear()
gc.collect()
gc.disable()
def load(path):
    outcomes = []
    for _ in range(repeat):
        loaded = [vi.RobustCameraClassifierV7(path), vi.RobustCameraClassifierV11(path)]
        outcomes.append([c.use_ml for c in loaded])
        if loaded[0].use_ml:
            loaded[0].classify_ml(features)
        del loaded
    return outcomes
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
start = time.monotonic()
outcomes = load(path)
# The peak of the loads alone (the image check's own buffers vary by a
# megabyte or two from one run to the next).
grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
label = vi.robust_camera_check_v7(img, True, path)[0]
elapsed = time.monotonic() - start
cycles = gc.collect()
gc.enable()
# The same loads of a file of the same size made of the plainest opcodes
# (None pushed and popped): what reading that many bytes costs this build
# on this machine now.
plain = path + ".plain"
with open(plain, "wb") as f:
    f.write(b"\x80\x02" + b"N0" * max(0, (os.path.getsize(path) - 4) // 2) + b"N.")
gc.collect()
gc.disable()
start = time.monotonic()
load(plain)
vi.robust_camera_check_v7(img, True, plain)
plain_seconds = time.monotonic() - start
done.set()
sampler.join()
print(json.dumps({"loaded": outcomes[0], "same": all(o == outcomes[0] for o in outcomes), "label": label,
                  "grown_kb": grown, "seconds": elapsed, "plain_seconds": plain_seconds, "cycles": cycles,
                  "threads": max(threads, default=0) - warm_threads}), flush=True)
"""
