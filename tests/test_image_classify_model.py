"""The V7 model file: a classifier and a scaler trained with scikit-learn
here and pickled in turn, read back by the restricted unpickler; crafted
files are refused without running anything."""
import os
import pickle

import cv2
import numpy as np
import pytest
from sklearn.dummy import DummyClassifier
from sklearn.ensemble import RandomForestClassifier
from sklearn.preprocessing import StandardScaler

from fixtures_image_v6 import qr_grid, text_page
from fixtures_image_classify import typed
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
        assert clf.use_ml is False
        assert hasattr(clf, "model") == (name == "system second"), name
        assert not hasattr(clf, "scaler")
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
