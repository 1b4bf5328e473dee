"""Shared helpers of the colour and image-type classifier tests.

``typed(value)``
    The value with every number tagged by its exact type (int, float,
    numpy.float32, numpy.float64 as float), so 90 and 90.0 differ.
``pixel_image(parts, width)``
    An RGB array built from (colour, pixel count) parts, row by row.
``write_rgb(path, rgb)``
    Writes an RGB array as a lossless PNG and returns the path.
``classifier_images(folder)``
    {name: path} of the drawn test images (seal, pages, grid, texture...)
    and their transformed variants.
``op_put(i)``, ``op_get(i)``, ``op_global(module, name)``, ``fragment(obj)``
    Pieces of a hand-written pickle: memo store and fetch at index i, a
    global, and the protocol 2 opcodes of `obj` (no PROTO, no STOP).
``crafted_model_files(x, y)``
    {name: bytes} of hostile model files, each built here from models
    fitted to (x, y) or written opcode by opcode, each refused by the
    loader; the classifiers' scaler follows each first object.
``oversized_model_files()``
    {name: bytes} of small files asking for gigabytes.
"""
import copy
import os
import pickle
import struct

import cv2
import numpy as np

from fixtures_image_v6 import FIXTURES

__all__ = ["typed", "pixel_image", "write_rgb", "classifier_images", "op_put", "op_get", "op_global", "fragment",
           "crafted_model_files", "oversized_model_files"]


def typed(value):
    if isinstance(value, dict):
        return {k: typed(v) for k, v in value.items()}, list(value)
    if isinstance(value, (list, tuple)):
        return [typed(v) for v in value]
    if isinstance(value, np.ndarray):
        return ("array", str(value.dtype), value.shape, value.tolist())
    if isinstance(value, (bool, np.bool_)):
        return ("bool", bool(value))
    if isinstance(value, np.float32):
        return ("float32", float(value))
    if isinstance(value, int):
        return ("int", value)
    if isinstance(value, (float, np.floating)):
        return ("float", float(value))
    if isinstance(value, np.integer):
        return ("int", int(value))
    return value


def pixel_image(parts, width=100):
    """Rows of `width` pixels holding each (rgb, count) part in turn."""
    pixels = []
    for colour, count in parts:
        pixels.extend([colour] * count)
    assert len(pixels) % width == 0, "parts must fill whole rows"
    return np.array(pixels, np.uint8).reshape(-1, width, 3)


def write_rgb(path, rgb):
    cv2.imwrite(str(path), cv2.cvtColor(np.ascontiguousarray(rgb), cv2.COLOR_RGB2BGR))
    return str(path)


def variants(img):
    h, w = img.shape[:2]
    turn = cv2.warpAffine(img, cv2.getRotationMatrix2D((w / 2, h / 2), 17, 1.0), (w, h),
                          borderValue=(255, 255, 255))
    return {"": img, "half": cv2.resize(img, (w // 2, h // 2), interpolation=cv2.INTER_AREA),
            "turned": turn, "crop": img[h // 5:h - h // 7, w // 6:]}


def classifier_images(folder):
    paths = {}
    for name, make in FIXTURES.items():
        for suffix, img in variants(make()).items():
            path = os.path.join(str(folder), f"{name}{'_' + suffix if suffix else ''}.png")
            cv2.imwrite(path, img)
            paths[f"{name} {suffix}".strip()] = path
    return paths


# --- Hostile model files -----------------------------------------------------

def op_put(i):
    return b"r" + struct.pack("<I", i)


def op_get(i):
    return b"j" + struct.pack("<I", i)


def op_global(module, name):
    return b"c" + f"{module}\n{name}\n".encode()


def fragment(obj):
    return pickle.dumps(obj, protocol=2)[2:-1]


def restated_dtype(field, offset, stated_first):
    """A dtype made, used by an array of 16 items, then given (again) a state
    whose item is far larger: the array reads or frees memory past its own."""
    wide = np.dtype({"names": ["a"], "formats": [field], "offsets": [offset], "itemsize": offset + 8})
    parts = [b"\x80\x02", op_global("numpy", "dtype"), fragment(("V8", False, True)), b"R", op_put(1000)]
    if stated_first:
        parts += [fragment(np.dtype("V8").__reduce__()[2]), b"b"]
    parts += [b"0", op_global("numpy.core.multiarray", "_reconstruct"), fragment((np.ndarray, (0,), b"b")), b"R",
              b"(K\x01K\x10\x85", op_get(1000), b"\x89", fragment(b"\0" * 128), b"tb",
              op_get(1000), fragment(wide.__reduce__()[2]), b"b0."]
    return b"".join(parts)


def rebuilt_state(obj_class, state, second):
    """An object made by the file, then given a state while a list already
    holds it (or a second time)."""
    parts = [b"\x80\x02", op_global(obj_class.__module__, obj_class.__name__), b")\x81", op_put(1000)]
    if second:
        parts += [fragment(state), b"b0", op_get(1000), fragment(state), b"b."]
    else:
        parts += [b"0(", op_get(1000), b"l", op_get(1000), fragment(state), b"b0."]
    return b"".join(parts)


def repeated_call(module, name, args, times):
    """One admitted call made `times` times from a small file: what it makes
    adds up far past the file's size."""
    return b"".join([b"\x80\x02", op_global(module, name), op_put(1000), fragment(args), op_put(1001), b"(",
                     (op_get(1000) + op_get(1001) + b"R") * times, b"l."])


def forest_far_features(forest):
    """Each tree rebuilt with 2**31-1 features and splits on feature 2**31-2:
    its walk reads that far past the row of 15."""
    from sklearn.tree._tree import Tree
    forest = copy.deepcopy(forest)
    for estimator in forest.estimators_:
        state = estimator.tree_.__getstate__()
        nodes = state["nodes"].copy()
        nodes["feature"][nodes["left_child"] != -1] = 2 ** 31 - 2
        state["nodes"] = nodes
        tree = Tree(2 ** 31 - 1, np.array([7], dtype=np.intp), 1)
        tree.__setstate__(state)
        estimator.tree_ = tree
    return forest


def wide_stages(boosting, columns=64):
    """Boosting whose stage array has `columns` trees a stage: the stages
    write that many columns into a row of the model's own width."""
    boosting = copy.deepcopy(boosting)
    trees = boosting.estimators_.ravel().tolist()
    wide = np.empty((len(boosting.estimators_), columns), dtype=object)
    for i in range(wide.size):
        wide.flat[i] = trees[i % len(trees)]
    boosting.estimators_ = wide
    return boosting


def far_children(hist):
    hist = copy.deepcopy(hist)
    for stage in hist._predictors:
        for predictor in stage:
            nodes = predictor.nodes
            nodes["left"][nodes["is_leaf"] == 0] = 10 ** 9
    return hist


def changed(model, **attributes):
    model = copy.deepcopy(model)
    for name, value in attributes.items():
        target = model
        *path, last = name.split("__")
        for step in path:
            target = getattr(target, step) if not step.isdigit() else target[int(step)]
        setattr(target, last, value)
    return model


def forged_leaf(tree_model):
    """A tree whose first leaf keeps a right child: the walk stops at the
    left marker and another reader follows the right one."""
    model = copy.deepcopy(tree_model)
    state = model.tree_.__getstate__()
    nodes = state["nodes"].copy()
    leaf = int(np.flatnonzero(nodes["left_child"] == -1)[0])
    nodes["right_child"][leaf] = len(nodes) - 1
    state["nodes"] = nodes
    model.tree_.__setstate__(state)
    return model


def crafted_model_files(x, y):
    from sklearn.dummy import DummyClassifier
    from sklearn.ensemble import GradientBoostingClassifier, HistGradientBoostingClassifier, RandomForestClassifier
    from sklearn.linear_model import LogisticRegression
    from sklearn.preprocessing import StandardScaler
    from sklearn.tree import DecisionTreeClassifier
    scaler = StandardScaler().fit(x)
    forest = RandomForestClassifier(n_estimators=3, random_state=0).fit(x, y)
    tree = DecisionTreeClassifier(random_state=0).fit(x, y)
    boosting = GradientBoostingClassifier(n_estimators=3, random_state=0).fit(x, y)
    binary = GradientBoostingClassifier(n_estimators=3, random_state=0).fit(x, y % 2)
    hist = HistGradientBoostingClassifier(max_iter=2).fit(x, y)
    logistic = LogisticRegression(max_iter=30).fit(x, y)
    dummy = DummyClassifier(strategy="prior").fit(x, y)
    with_scaler = lambda first: pickle.dumps(first, protocol=4) + pickle.dumps(scaler, protocol=4)
    raw = lambda payload: payload + pickle.dumps(scaler, protocol=4)
    files = {
        # States set again, or on an object already in use.
        "dtype restated with an object field": raw(restated_dtype("O", 65536, True)),
        "dtype stated while in use, object field": raw(restated_dtype("O", 65536, False)),
        "dtype restated with a wide integer field": raw(restated_dtype("<i8", 4 << 20, True)),
        "estimator state set while a list holds it": raw(rebuilt_state(DummyClassifier, vars(dummy), False)),
        "estimator state set twice": raw(rebuilt_state(DummyClassifier, vars(dummy), True)),
        # Real models edited past what their compiled predict paths check.
        "histogram boosting with children at 10**9": with_scaler(far_children(hist)),
        "forest of trees of 2**31-1 features": with_scaler(forest_far_features(forest)),
        "binary boosting with a (3, 64) stage array": with_scaler(wide_stages(binary)),
        "boosting with a (3, 64) stage array": with_scaler(wide_stages(boosting)),
        "boosting with a loss of 2 columns": with_scaler(changed(boosting, _loss__K=2)),
        "boosting from another initial model": with_scaler(changed(boosting, init_=logistic)),
        "tree leaf with a right child": with_scaler(forged_leaf(tree)),
        "tree of 14 inputs": with_scaler(changed(tree, n_features_in_=14)),
        "tree with 6 labels": with_scaler(changed(tree, classes_=np.arange(6))),
        "tree with a method in its dict": with_scaler(changed(tree, predict_proba=scaler)),
        "forest with fewer trees than it counts": with_scaler(changed(forest, estimators_=forest.estimators_[:2])),
        "forest holding a boosting tree": with_scaler(changed(forest, estimators_=[boosting.estimators_[0, 0]] * 3)),
        "logistic weights of 14 inputs": with_scaler(changed(logistic, coef_=logistic.coef_[:, :14].copy())),
        "logistic weights in float32": with_scaler(changed(logistic, coef_=logistic.coef_.astype(np.float32))),
        "logistic with text labels": with_scaler(changed(logistic, classes_=np.array(list("abcdefg"), dtype=object))),
        "dummy drawing from its random state": with_scaler(changed(dummy, _strategy="stratified")),
        "dummy priors of 6 classes": with_scaler(changed(dummy, class_prior_=dummy.class_prior_[:6].copy())),
        "scaler means of 14 inputs": pickle.dumps(forest) + pickle.dumps(changed(scaler, mean_=scaler.mean_[:14].copy())),
        "scaler with text scales": pickle.dumps(forest) + pickle.dumps(changed(scaler, scale_=scaler.scale_.astype(str))),
        "scaler in the first place": with_scaler(scaler),
    }
    return files


def oversized_model_files():
    """Files that ask for far more memory than they hold: a count past the
    bytes left, or a small call repeated."""
    huge = struct.pack("<Q", 3 << 30)
    return {
        "bytearray of 3 GiB": b"\x80\x05\x96" + huge + b"\0" * 1000 + b".",
        "bytes of 3 GiB": b"\x80\x05\x8e" + huge + b"\0" * 1000 + b".",
        "text of 3 GiB": b"\x80\x05\x8d" + huge + b"\0" * 1000 + b".",
        "frame of 3 GiB": b"\x80\x05\x95" + huge + b"\0" * 1000 + b".",
        "integer of 2 GiB": b"\x80\x02\x8b" + struct.pack("<i", (1 << 31) - 1) + b"\0" * 1000 + b".",
        "bytes(10**9)": b"\x80\x02cbuiltins\nbytes\nJ\x00\xca\x9a;\x85R.",
        "latin-1 text encoded 5000 times": repeated_call("_codecs", "encode", ("x" * 100000, "latin1"), 5000),
        "random states made 100000 times": repeated_call("numpy.random._pickle", "__randomstate_ctor",
                                                         ("MT19937",), 100000),
    }
