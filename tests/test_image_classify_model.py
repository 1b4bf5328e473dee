"""The V7 model file: a classifier and a scaler trained with scikit-learn
here and pickled in turn, read back by the restricted unpickler; crafted
files are refused without running anything."""
import ctypes
import io
import os
import pickle
import signal
import struct
import subprocess
import sys
import warnings
import zipfile

from threadpoolctl import threadpool_limits

import cv2
import numpy as np
import pytest
from sklearn.dummy import DummyClassifier
from sklearn.ensemble import RandomForestClassifier
from sklearn.preprocessing import StandardScaler

from fixtures_image_v6 import qr_grid, text_page
from fixtures_image_classify import crafted_model_files, far_children, forest_far_features, oversized_model_files, typed
import image_oracle_v7 as oracle
import vexto_image as vi

TYPES = oracle.TYPE_KEYS


def write_model(path, model, scaler, protocol=pickle.DEFAULT_PROTOCOL):
    with open(path, "wb") as f:
        pickle.dump(model, f, protocol=protocol)
        pickle.dump(scaler, f, protocol=protocol)
    return str(path)


def forest_and_scaler():
    rng = np.random.default_rng(5)
    x = rng.normal(size=(140, 15))
    y = np.repeat(np.arange(7), 20)
    x[:, 0] += y * 3  # separable on the first feature
    scaler = StandardScaler().fit(x)
    model = RandomForestClassifier(n_estimators=12, random_state=0).fit(scaler.transform(x), y)
    return model, scaler


def prior_model(counts):
    """A model whose probabilities are the class shares of `counts`."""
    y = np.repeat(np.arange(7), counts)
    return DummyClassifier(strategy="prior").fit(np.zeros((len(y), 15)), y), StandardScaler().fit(
        np.random.default_rng(1).normal(size=(20, 15)))


@pytest.fixture(scope="module")
def page():
    return cv2.resize(text_page(), (400, 560))


@pytest.mark.parametrize("protocol", [2, 4, 5])
def test_forest_model_is_read_and_used(tmp_path, capsys, page, protocol):
    model, scaler = forest_and_scaler()
    path = write_model(tmp_path / "m.pkl", model, scaler, protocol)
    clf = vi.RobustCameraClassifierV7(path)
    assert capsys.readouterr().out == f"加载ML模型成功: {path}\n"
    assert clf.use_ml is True and list(vars(clf)) == ["feature_names", "feature_weights", "use_ml", "model",
                                                       "scaler"]
    features = clf.extract_all_features(page)
    row = np.array([features.get(k, 0) for k in oracle.FEATURE_NAMES]).reshape(1, -1)
    proba = model.predict_proba(scaler.transform(row))[0]
    best = int(np.argmax(proba))
    assert clf.classify_ml(features) == (TYPES[best], proba[best] * 100)
    # The row misses keys as zeros.
    partial = {"red_ratio": 1.0}
    proba = model.predict_proba(scaler.transform(np.array([[1.0] + [0] * 14])))[0]
    assert clf.classify_ml(partial)[1] == proba[np.argmax(proba)] * 100


@pytest.mark.parametrize("counts, use_ml, expected", [
    ([1, 1, 1, 1, 1, 121, 74], True, ("图案/二维码", 60.5)),       # 0.605: taken
    ([1, 1, 1, 1, 1, 120, 75], True, None),                        # 0.6: not above 60, rules answer
    ([1, 1, 1, 1, 1, 121, 74], False, None),                       # not asked for
])
def test_model_answer_is_taken_above_60(tmp_path, capsys, page, counts, use_ml, expected):
    path = tmp_path / "p.pkl"
    cv2.imwrite(str(tmp_path / "page.png"), page)
    write_model(path, *prior_model(counts))
    got = vi.robust_camera_check_v7(str(tmp_path / "page.png"), use_ml, str(path))
    assert capsys.readouterr().out.startswith("加载ML模型成功: ")
    rules = oracle.robust_camera_check_v7(page)
    if expected is None:
        assert typed(got) == typed(rules)
    else:
        assert got[:2] == expected and typed(got[2]) == typed(rules[2])


def test_equal_probabilities_pick_the_first_column(tmp_path):
    path = write_model(tmp_path / "t.pkl", *prior_model([50, 50, 1, 1, 1, 1, 1]))
    clf = vi.RobustCameraClassifierV7(path)
    assert clf.classify_ml(dict.fromkeys(oracle.FEATURE_NAMES, 0)) == ("stamp", 50 / 105 * 100)


class Shell:
    """Pickles as a call of os.system: a crafted model file."""

    def __init__(self, marker):
        self.marker = marker

    def __reduce__(self):
        return os.system, (f"touch {self.marker}",)


class EvalCall:
    def __reduce__(self):
        return eval, ("1 + 1",)


def test_crafted_files_are_refused_unrun(tmp_path, capsys):
    marker = tmp_path / "ran"
    model, scaler = forest_and_scaler()
    cases = {
        "system first": (Shell(marker), scaler),
        "system second": (model, Shell(marker)),
        "eval": (EvalCall(), scaler),
        "dotted name through numpy": (None, None),
    }
    for name, (first, second) in cases.items():
        path = tmp_path / (name.replace(" ", "_") + ".pkl")
        if first is None:
            # A dotted name that reaches through NumPy to os.system.
            path.write_bytes(b"\x80\x04cnumpy\ncore.overrides.os.system\n(S'touch " + str(marker).encode() +
                             b"'\ntR.")
        else:
            write_model(path, first, second)
        clf = vi.RobustCameraClassifierV7(str(path))
        assert capsys.readouterr().out == "加载ML模型失败，使用规则引擎\n", name
        # Nothing of a refused file stays, not even an object read before.
        assert clf.use_ml is False and clf.model is None and clf.scaler is None, name
    assert not marker.exists()


def test_memmap_is_refused(tmp_path, capsys):
    target = tmp_path / "written"
    data = pickle.dumps(np.memmap(str(tmp_path / "mm"), dtype=np.uint8, mode="w+", shape=(4,)))
    assert b"memmap" in data
    path = tmp_path / "mm.pkl"
    # memmap(filename, mode="w+") creates the file it is given.
    path.write_bytes(b"\x80\x04cnumpy\nmemmap\n(S'" + str(target).encode() + b"'\ncnumpy\nuint8\nS'w+'\nI0\nI4\ntR.")
    vi.RobustCameraClassifierV7(str(path))
    assert capsys.readouterr().out == "加载ML模型失败，使用规则引擎\n"
    assert not target.exists()


@pytest.mark.parametrize("content", [b"", b"garbage", None])
def test_unreadable_model_files(tmp_path, capsys, content):
    path = tmp_path / "bad.pkl"
    if content is None:
        path.mkdir()  # an entry that exists but cannot be opened as a file
    else:
        path.write_bytes(content)
    clf = vi.RobustCameraClassifierV7(str(path))
    assert capsys.readouterr().out == "加载ML模型失败，使用规则引擎\n"
    assert clf.use_ml is False


@pytest.mark.parametrize("model_path", [None, "", "no/such/model.pkl"])
def test_no_model_is_silent(tmp_path, capsys, model_path):
    img = cv2.resize(qr_grid(), (300, 300))
    got = vi.robust_camera_check_v7(img, True, model_path)
    assert capsys.readouterr().out == ""
    assert typed(got) == typed(oracle.robust_camera_check_v7(img))


# --- Globals that reach the platform through NumPy, and forged states ------

class Reduce:
    """Pickles as `func(*args)`, then BUILD with `state` and SETITEMs."""

    def __init__(self, func, args, state=None, items=None):
        self.func, self.args, self.state, self.items = func, args, state, items

    def __reduce__(self):
        return self.func, self.args, self.state, None, iter(self.items) if self.items else None


def npz_bag_payload(path, marker):
    """A pickle that opens its own file as an .npz archive with pickles
    allowed; BUILD then asks the BagObj for __setstate__, which loads the
    member __setstate__.npy with the ordinary unpickler (os.system)."""
    from numpy.lib import npyio
    member = io.BytesIO()
    np.save(member, np.array([Shell(marker)], dtype=object), allow_pickle=True)
    archive = io.BytesIO()
    with zipfile.ZipFile(archive, "w") as z:
        z.writestr("__setstate__.npy", member.getvalue())
    npz = Reduce(npyio.NpzFile, (str(path), False, True))
    return pickle.dumps(Reduce(npyio.BagObj, (npz,), {"a": 1}), protocol=2) + archive.getvalue()


def raw_address_payload(kind, address, protocol=2):
    """An array over a raw address (DummyArray's array interface), written
    through by SETITEM."""
    from numpy.lib.stride_tricks import DummyArray
    dummy = Reduce(DummyArray, ({"data": (address, False), "shape": (16,), "typestr": "|u1", "version": 3},))
    wrap = {"matrix": np.matrix, "masked": np.ma.MaskedArray}[kind]
    key = (0, 0) if kind == "matrix" else 0
    return pickle.dumps(Reduce(wrap, (dummy,), None, [(key, 66)]), protocol=protocol)


def forged_dtype_payload():
    """A structured dtype whose only field lies far past the item: an array
    of it reads and writes outside its memory."""
    forged = Reduce(np.dtype, ("V8", False, True), (3, "|", None, ("a",), {"a": (np.dtype("<i8"), 1 << 30)}, 8, 1, 0))
    array = Reduce(np.core.multiarray._reconstruct, (np.ndarray, (0,), b"b"), (1, (1,), forged, False, b"\0" * 8))
    return pickle.dumps(Reduce(dict, (), None, [("x", array)]), protocol=2)


def object_flags_payload():
    """A dtype with an object field but flags that deny it: the array's raw
    bytes would be taken as object pointers."""
    forged = Reduce(np.dtype, ("V8", False, True), (3, "|", None, ("a",), {"a": (np.dtype("O"), 0)}, 8, 8, 0))
    return pickle.dumps(Reduce(np.core.multiarray._reconstruct, (np.ndarray, (0,), b"b"),
                               (1, (1,), forged, False, b"\x10" * 8)), protocol=2)


def refilled_view_payload():
    """A view over a filled array, then a second BUILD of that array: its
    memory is freed while the view still points at it, and SETITEM writes
    through the view."""
    u8 = pickle.dumps(np.dtype(np.uint8), protocol=2)[2:-1]
    put, get = (lambda i: b"r" + struct.pack("<I", i)), (lambda i: b"j" + struct.pack("<I", i))
    return b"".join([
        b"\x80\x02cnumpy.core.multiarray\n_reconstruct\ncnumpy\nndarray\nK\x00\x85C\x01b\x87R", put(1000),
        b"(K\x01M\x00\x10\x85", u8, b"\x89B", struct.pack("<I", 4096), b"\0" * 4096, b"tb0",
        b"cnumpy\nndarray\n(M\x00\x10\x85", u8, get(1000), b"tR", put(1001), b"0",
        get(1000), b"(K\x01K\x01\x85", u8, b"\x89C\x01\x00tb0",
        get(1001), b"K\x00K\x42s."])


def forged_tree_payload(kind):
    """A fitted tree whose state lies about its size or points outside
    itself: the tree copies past its arrays, or follows the child when it
    predicts."""
    from sklearn.tree import DecisionTreeClassifier
    rng = np.random.default_rng(3)
    tree = DecisionTreeClassifier(random_state=0).fit(rng.normal(size=(40, 15)), np.arange(40) % 7).tree_
    cls, args = tree.__reduce__()[:2]
    state = dict(tree.__getstate__())
    nodes, values = state["nodes"].copy(), state["values"]
    if kind == "count":
        state["node_count"] = len(nodes) * 1000
    elif kind == "values":
        state["values"] = values[:1].copy()
    elif kind == "child":
        nodes["left_child"][0] = 1 << 40
    elif kind == "loop":
        nodes["right_child"][0] = 0
    elif kind == "feature":
        nodes["feature"][0] = 10 ** 6
    state["nodes"] = nodes
    return pickle.dumps(Reduce(cls, args, state), protocol=4)


def test_platform_reaching_globals_and_forged_states_are_refused(tmp_path, capsys):
    marker = tmp_path / "ran"
    host_memory = bytearray(b"A" * 16)
    address = ctypes.addressof((ctypes.c_char * 16).from_buffer(host_memory))
    payloads = {
        "npz archive with pickles": lambda p: npz_bag_payload(p, marker),
        "matrix over the host's bytearray": lambda p: raw_address_payload("matrix", address),
        "masked array over the host's bytearray": lambda p: raw_address_payload("masked", address),
        "matrix over address 8": lambda p: raw_address_payload("matrix", 8, protocol=4),
        "dtype field outside the item": lambda p: forged_dtype_payload(),
        "object field denied by flags": lambda p: object_flags_payload(),
        "view of an array whose state is set again": lambda p: refilled_view_payload(),
        **{"tree state: " + kind: (lambda p, kind=kind: forged_tree_payload(kind))
           for kind in ("count", "values", "child", "loop", "feature")},
    }
    img = cv2.resize(text_page(), (200, 280))
    for name, make in payloads.items():
        path = tmp_path / "model.pkl"
        path.write_bytes(make(path))
        for build in (vi.RobustCameraClassifierV7, vi.RobustCameraClassifierV11):
            clf = build(str(path))
            assert clf.use_ml is False and clf.model is None and clf.scaler is None, (name, build)
        assert vi.robust_camera_check_v7(img, True, str(path))[0] in oracle.TYPE_NAMES.values(), name
        assert capsys.readouterr().out == "加载ML模型失败，使用规则引擎\n" * 2, name
    assert not marker.exists()
    assert host_memory == bytearray(b"A" * 16)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["model.pkl"]


def test_payloads_are_live(tmp_path):
    """The refused payloads do what they claim under the host's own
    unpickler (run in a child process, the plain interpreter: no runtime
    preloaded into this one reaches it, as its own crash handler would turn
    the signal into an exit status)."""
    host_env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    marker = tmp_path / "ran"
    path = tmp_path / "bag.pkl"
    path.write_bytes(npz_bag_payload(path, marker))
    subprocess.run([sys.executable, "-c", f"import pickle; pickle.load(open({str(path)!r}, 'rb'))"],
                   capture_output=True, env=host_env)
    assert marker.exists()
    path = tmp_path / "crash.pkl"
    path.write_bytes(forged_dtype_payload())
    child = subprocess.run([sys.executable, "-c", f"import pickle; d = pickle.load(open({str(path)!r}, 'rb'));"
                            "d['x']['a'] = 5"], capture_output=True, env=host_env)
    assert child.returncode == -signal.SIGSEGV


@pytest.fixture(scope="module")
def fitted_models():
    """(admitted classifiers, dropped classifiers, scalers, x): the dropped
    ones are those whose predict paths the model check does not cover, and
    two-class models, which give no column per image type."""
    from sklearn.ensemble import (AdaBoostClassifier, BaggingClassifier, ExtraTreesClassifier,
                                  GradientBoostingClassifier, HistGradientBoostingClassifier)
    from sklearn.linear_model import LogisticRegression, SGDClassifier
    from sklearn.preprocessing import MaxAbsScaler, MinMaxScaler, RobustScaler
    from sklearn.tree import DecisionTreeClassifier, ExtraTreeClassifier
    rng = np.random.default_rng(3)
    x = rng.normal(size=(70, 15))
    y = np.repeat(np.arange(7), 10)
    admitted = [RandomForestClassifier(n_estimators=3, random_state=np.random.RandomState(2)),
                ExtraTreesClassifier(n_estimators=2, random_state=0), DecisionTreeClassifier(),
                ExtraTreeClassifier(), GradientBoostingClassifier(n_estimators=2, random_state=0),
                GradientBoostingClassifier(n_estimators=2, init="zero", subsample=0.8, random_state=1),
                # init and init_ one object, random_state and _rng another: shared references of a real pickle.
                GradientBoostingClassifier(n_estimators=2, init=DummyClassifier(strategy="prior"),
                                           random_state=np.random.RandomState(4)),
                LogisticRegression(max_iter=20), LogisticRegression(max_iter=20, multi_class="ovr"),
                SGDClassifier(loss="log_loss", max_iter=5), SGDClassifier(loss="modified_huber", max_iter=5),
                DummyClassifier(strategy="prior"), DummyClassifier(strategy="most_frequent")]
    dropped = [AdaBoostClassifier(n_estimators=2), HistGradientBoostingClassifier(max_iter=2),
               BaggingClassifier(n_estimators=2)]
    scalers = [StandardScaler(), MinMaxScaler(), MaxAbsScaler(), RobustScaler(), StandardScaler(with_mean=False),
               MinMaxScaler(clip=True), RobustScaler(with_centering=False)]
    # One thread: OpenMP's waiting threads make boosting slow on a busy machine.
    with warnings.catch_warnings(), threadpool_limits(1):
        warnings.simplefilter("ignore")
        binary = [GradientBoostingClassifier(n_estimators=2).fit(x, y % 2),
                  HistGradientBoostingClassifier(max_iter=2).fit(x, y % 2),
                  LogisticRegression(max_iter=20).fit(x, y % 2)]
        return ([c.fit(x, y) for c in admitted], [c.fit(x, y) for c in dropped] + binary,
                [s.fit(x) for s in scalers], x)


@pytest.mark.parametrize("protocol", range(6))
def test_models_load_at_every_protocol(tmp_path, capsys, fitted_models, protocol):
    admitted, dropped, scalers, x = fitted_models
    features = [dict(zip(oracle.FEATURE_NAMES, row)) for row in x[:5]]
    for i, model in enumerate(admitted):
        scaler = scalers[(i + protocol) % len(scalers)]
        path = write_model(tmp_path / f"m{i}.pkl", model, scaler, protocol)
        clf = vi.RobustCameraClassifierV7(path)
        assert capsys.readouterr().out == f"加载ML模型成功: {path}\n", (type(model), protocol)
        assert clf.use_ml is True
        np.testing.assert_array_equal(clf.scaler.transform(x), scaler.transform(x))
        with threadpool_limits(1):
            np.testing.assert_array_equal(clf.model.predict_proba(x), model.predict_proba(x))
            for f in features:
                proba = model.predict_proba(scaler.transform(np.array([list(f.values())])))[0]
                best = int(np.argmax(proba))
                assert clf.classify_ml(f) == (TYPES[best], proba[best] * 100), (type(model), protocol)
        v11 = vi.RobustCameraClassifierV11(path)
        assert v11.use_ml is True and type(v11.model) is type(model)
    for i, model in enumerate(dropped):
        path = write_model(tmp_path / f"d{i}.pkl", model, scalers[0], protocol)
        clf = vi.RobustCameraClassifierV7(path)
        assert capsys.readouterr().out == "加载ML模型失败，使用规则引擎\n", (type(model), protocol)
        assert clf.use_ml is False and clf.model is None and clf.scaler is None


# --- Files that corrupt or read the host's memory, or ask for gigabytes ------

HOSTILE_CHILD = """
import json, os, resource, sys, warnings
import cv2
import vexto_image as vi
from fixtures_image_v6 import text_page
warnings.simplefilter("ignore")
img = cv2.resize(text_page(), (200, 280))
folder = sys.argv[1]
for name in sorted(os.listdir(folder)):
    print(json.dumps({"start": name}), flush=True)
    path = os.path.join(folder, name)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    loaded = [(c.use_ml, c.model, c.scaler) for c in (vi.RobustCameraClassifierV7(path),
                                                      vi.RobustCameraClassifierV11(path))]
    label = vi.robust_camera_check_v7(img, True, path)[0]
    grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
    print(json.dumps({"name": name, "refused": loaded == [(False, None, None)] * 2, "label": label,
                      "grown_kb": grown}), flush=True)
"""


def run_hostile(tmp_path, files):
    """Loads each file in a child process (a crash there fails the test, not
    the worker) and returns {name: report}, or the case it died in."""
    folder = tmp_path / "files"
    folder.mkdir()
    names = {}
    for i, (name, data) in enumerate(files.items()):
        (folder / f"{i:02d}.pkl").write_bytes(data)
        names[f"{i:02d}.pkl"] = name
    here = os.path.dirname(__file__)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p) + os.pathsep + here)
    child = subprocess.run([sys.executable, "-c", HOSTILE_CHILD, str(folder)], capture_output=True, text=True,
                           env=env, cwd=here)
    import json
    lines = [json.loads(line) for line in child.stdout.splitlines() if line.startswith("{")]
    started = [names[l["start"]] for l in lines if "start" in l]
    assert child.returncode == 0, (started[-1:], child.returncode, child.stderr[-2000:])
    return {names[l["name"]]: l for l in lines if "name" in l}


def test_hostile_model_files_are_refused(tmp_path):
    rng = np.random.default_rng(3)
    x = rng.normal(size=(70, 15))
    y = np.repeat(np.arange(7), 10)
    with warnings.catch_warnings(), threadpool_limits(1):
        warnings.simplefilter("ignore")
        files = crafted_model_files(x, y)
    reports = run_hostile(tmp_path, files)
    assert sorted(reports) == sorted(files)
    for name, report in reports.items():
        assert report["refused"], name
        assert report["label"] in oracle.TYPE_NAMES.values(), name


def test_oversized_model_files_are_refused_at_once(tmp_path):
    files = oversized_model_files()
    reports = run_hostile(tmp_path, files)
    assert sorted(reports) == sorted(files)
    for name, report in reports.items():
        assert report["refused"], name
        # Each would take hundreds of megabytes to gigabytes when honoured.
        assert report["grown_kb"] < 100_000, (name, report["grown_kb"])


def test_edited_models_are_live(tmp_path):
    """The edited real models crash the host's own pickle and scikit-learn
    (in a child process, the plain interpreter, as above)."""
    from sklearn.ensemble import HistGradientBoostingClassifier
    host_env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    rng = np.random.default_rng(3)
    x = rng.normal(size=(70, 15))
    y = np.repeat(np.arange(7), 10)
    with warnings.catch_warnings(), threadpool_limits(1):
        warnings.simplefilter("ignore")
        edited = {"hist": far_children(HistGradientBoostingClassifier(max_iter=2).fit(x, y)),
                  "forest": forest_far_features(RandomForestClassifier(n_estimators=3, random_state=0).fit(x, y))}
    for name, model in edited.items():
        path = tmp_path / f"{name}.pkl"
        path.write_bytes(pickle.dumps(model))
        child = subprocess.run([sys.executable, "-c", "import pickle, sys, numpy as np; "
                                f"m = pickle.load(open({str(path)!r}, 'rb')); m.predict_proba(np.zeros((1, 15)))"],
                               capture_output=True, env=host_env)
        assert child.returncode == -signal.SIGSEGV, (name, child.returncode, child.stderr[-500:])
