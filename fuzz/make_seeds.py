"""Writes the seed corpora of the fuzz targets from the test suites' own
inputs: the string constants of the named test files, and small files made
with the packages the fixtures use, and the hostile model files the loader
must refuse (as regression inputs). Run from the repository root; existing
seeds (and regression inputs) are kept. Naming targets writes only theirs.

    /usr/bin/python3 fuzz/make_seeds.py [target ...]
"""
import ast
import hashlib
import io
import json
import pathlib
import re
import struct
import sys
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent
TESTS = ROOT.parent / "tests"
CJK = re.compile(r"[\u3000-\u9fff\uff00-\uffef]")
ONLY = set(sys.argv[1:])


def strings_of(*names, keep=lambda s: True, limit=60):
    found = []
    for name in names:
        tree = ast.parse((TESTS / name).read_text(encoding="utf-8"))
        for node in ast.walk(tree):
            if isinstance(node, ast.Constant) and isinstance(node.value, str):
                s = node.value
                if s and len(s) < 2000 and keep(s) and s not in found:
                    found.append(s)
    return found[:limit]


def save(target, items):
    if ONLY and target not in ONLY:
        return
    folder = ROOT / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    for item in items:
        data = item.encode("utf-8", "surrogatepass") if isinstance(item, str) else item
        (folder / ("seed-" + hashlib.sha1(data).hexdigest()[:16])).write_bytes(data)


def jsonish(s):
    return "{" in s or "[" in s


def npz(members):
    out = io.BytesIO()
    import numpy as np
    np.savez(out, **members)
    return out.getvalue()


def main():
    import numpy as np
    from PIL import Image

    save("json_tolerant", strings_of("test_llm_calls.py", "test_llm_hardening.py", "test_llm_request.py",
                                     "fixtures_llm.py", keep=jsonish))
    answers = [json.dumps({"choices": [{"delta": {"content": "你好\\u4e2d"}}]}, ensure_ascii=False),
               json.dumps({"choices": [{"message": {"content": "页码：3-5"}}], "usage": {"total_tokens": 9}}),
               json.dumps({"model": "", "message": {"role": "assistant", "content": "x"}, "done": False})]
    save("host_stream_answer", ["\n".join("data: " + a for a in answers) + "\ndata: [DONE]\n",
                           ": ping\n\ndata: {\"choices\":[]}\r\n"] +
         strings_of("fixtures_llm.py", keep=lambda s: "data:" in s or "choices" in s))
    save("page_ranges", strings_of("test_page_ranges.py", "test_page_linelocators.py",
                                   keep=lambda s: any(c.isdigit() for c in s)))
    save("time_parser", strings_of("test_diagnostics.py", "test_wordbase_dates.py", keep=CJK.search))
    save("numerals", strings_of("test_wordbase_numbers.py", "test_wordbase_extraction.py", keep=CJK.search))
    save("raw_tables", strings_of("test_wordbase_tables.py", keep=lambda s: "<t" in s))
    save("segmenter", strings_of("fixtures_segment.py", "test_segment_cut.py", keep=CJK.search) +
         ["\ud83d\ude00 emoji \U0001F600 and a lone \udc80 surrogate 中文"])
    save("object_store_xml", [
        "<?xml version=\"1.0\"?><ListBucketResult><Name>b</Name><IsTruncated>true</IsTruncated>"
        "<NextContinuationToken>abc</NextContinuationToken><Contents><Key>a/x&amp;y.png</Key>"
        "<Size>42</Size></Contents><CommonPrefixes><Prefix>a/&#x4E2D;/</Prefix></CommonPrefixes>"
        "</ListBucketResult>",
        "<Error><Code>NoSuchKey</Code><Message>The specified key does not exist.</Message>"
        "<Key>sorvan/a.txt</Key></Error>"])

    rec = np.dtype([("x", "<f4"), ("y", "<f4"), ("size", "<f4"), ("angle", "<f4"), ("response", "<f4"),
                    ("octave", "<i4"), ("class_id", "<i4")])
    kp = np.zeros(3, dtype=rec)
    kp["x"] = [1, 2, 3]
    cache = dict(kp=kp, des=np.arange(96, dtype=np.uint8).reshape(3, 32), area=np.array([12.5]),
                 img_size=np.array([40, 30], dtype=np.int32), max_size=np.array([1024], dtype=np.int32))
    plain = io.BytesIO()
    np.save(plain, np.arange(6, dtype="<f8").reshape(2, 3), allow_pickle=False)
    fortran = io.BytesIO()
    np.save(fortran, np.asfortranarray(np.arange(6, dtype=">i2").reshape(2, 3)))
    compressed = io.BytesIO()
    np.savez_compressed(compressed, **cache)
    save("keypoint_archive", [npz(cache), compressed.getvalue(), plain.getvalue(), fortran.getvalue()])

    def encoded(fmt, mode="RGB", size=(5, 4), **kw):
        out = io.BytesIO()
        img = Image.new(mode, size, 7)
        img.save(out, fmt, **kw)
        return out.getvalue()

    frames = io.BytesIO()
    first = Image.new("P", (6, 5), 1)
    first.putpalette([0, 0, 0, 255, 0, 0, 0, 255, 0] * 10)
    first.save(frames, "GIF", save_all=True, append_images=[Image.new("P", (6, 5), 2)], transparency=0)
    gifs = [encoded("GIF", "P"), encoded("GIF", "L", (3, 9)), frames.getvalue(), encoded("PNG"), encoded("JPEG")]
    save("gif_decoder", gifs)

    archive = io.BytesIO()
    with zipfile.ZipFile(archive, "w") as z:
        z.writestr("word/document.xml", "<w/>")
    save("file_type", gifs + [b"%PDF-1.4\n%\xe2\xe3\n", archive.getvalue(), npz(cache)[:64],
                              b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + bytes(40)])

    save("settings_values", strings_of("fixtures_wordbase.py", "test_llm_request.py", "test_wordbase_setup.py",
                                       "test_storage_startup.py", keep=lambda s: "=" in s and "\n" in s))
    save("host_markdown", strings_of("test_wordbase_html_convert.py", "test_wordbase_html_clean.py",
                                     "test_wordbase_tables.py", keep=lambda s: "<" in s and ">" in s))
    save("host_side_files", ["8f373714acfcf4d0", "0000000000000000\n",
                             json.dumps({"result_type": "stamp", "confidence": 0.9, "details": {"r": 1}}),
                             json.dumps({"is_text": True, "confidence": 0.75, "reason": "行距"}, ensure_ascii=False),
                             json.dumps({"kept_boxes": [[1, 2, 3, 4]], "kept_regions": [[[1, 2]]], "regions": [],
                                         "raw_regions": [], "phashes": ["8f373714acfcf4d0"]}),
                             json.dumps({"kept_boxes": [], "kept_contours": [], "raw_contours": [], "regions": [],
                                         "phashes": [], "detector": "fd"}),
                             json.dumps({"a.png": "8f373714acfcf4d0", "b.png": None}), npz(cache)])
    save("host_model_file", model_files())
    classifiers, scalers = fitted_models()
    save("host_model_classify", classifier_files(classifiers, scalers))
    save_regressions("host_model_classify", hostile_model_files(classifiers, scalers))


def model_files():
    import pickle
    import numpy as np
    from sklearn.dummy import DummyClassifier
    from sklearn.ensemble import RandomForestClassifier
    from sklearn.preprocessing import StandardScaler
    rng = np.random.default_rng(5)
    x = rng.normal(size=(28, 4))
    y = np.repeat(np.arange(7), 4)
    scaler = StandardScaler().fit(x)
    forest = RandomForestClassifier(n_estimators=2, max_depth=2, random_state=0).fit(x, y)
    dummy = DummyClassifier(strategy="prior").fit(x, y)
    files = []
    for protocol in (0, 2, 4, 5):
        for model in (forest, dummy):
            files.append(pickle.dumps(model, protocol=protocol) + pickle.dumps(scaler, protocol=protocol))
    # A file naming a function outside the allow-list.
    files.append(b"cos\nsystem\n(S'true'\ntR.")
    return files


class Reduce:
    """Pickles as `func(*args)`, then BUILD with `state`."""

    def __init__(self, func, args, state=None):
        self.func, self.args, self.state = func, args, state

    def __reduce__(self):
        return self.func, self.args, self.state


def fitted_models():
    """A small fitted model of every classifier class a model file may
    hold, trained on 15 features and 7 classes as the classifier's are, and
    both scalers fitted on the same rows."""
    import warnings
    import numpy as np
    from sklearn.ensemble import (ExtraTreesClassifier, GradientBoostingClassifier, HistGradientBoostingClassifier,
                                  RandomForestClassifier)
    from sklearn.linear_model import LogisticRegression
    from sklearn.preprocessing import MinMaxScaler, StandardScaler
    from sklearn.tree import DecisionTreeClassifier
    from threadpoolctl import threadpool_limits
    rng = np.random.default_rng(41)
    x = rng.normal(size=(70, 15))
    y = np.repeat(np.arange(7), 10)
    x[:, 3] += y
    classifiers = [DecisionTreeClassifier(max_depth=4, random_state=0),
                   RandomForestClassifier(n_estimators=3, max_depth=3, random_state=0),
                   ExtraTreesClassifier(n_estimators=3, max_depth=3, random_state=0),
                   LogisticRegression(max_iter=50), GradientBoostingClassifier(n_estimators=2, max_depth=2, random_state=0),
                   HistGradientBoostingClassifier(max_iter=2, max_depth=2, random_state=0)]
    with warnings.catch_warnings(), threadpool_limits(1):
        warnings.simplefilter("ignore")
        return [c.fit(x, y) for c in classifiers], [StandardScaler().fit(x), MinMaxScaler().fit(x)]


def model_file(model, scaler, protocol=4):
    import pickle
    return pickle.dumps(model, protocol=protocol) + pickle.dumps(scaler, protocol=protocol)


def classifier_files(classifiers, scalers):
    """Each classifier with each scaler at the default protocol, and once
    more at protocols 0, 2 and 5 (text, classic binary and framed opcodes
    with in-band buffers)."""
    files = [model_file(c, s) for c in classifiers for s in scalers]
    for i, c in enumerate(classifiers):
        files += [model_file(c, scalers[(i + p) % 2], p) for p in (0, 2, 5)]
    return files


def hostile_model_files(classifiers, scalers):
    """Model files that corrupt or exhaust memory while the loader takes
    what they say on trust: a dtype re-stated after an array uses it,
    predictor and tree nodes that point far outside, boosting stages of the
    wrong shape, counted lengths past the file's end."""
    import copy
    import pickle
    import pickletools
    import numpy as np
    from sklearn.ensemble import GradientBoostingClassifier
    from sklearn.tree._tree import Tree
    tree, forest, _, _, _, hist = classifiers
    standard = scalers[0]
    files = {}

    def ops(obj):
        # The opcodes of one object, without header, memo or STOP.
        return pickletools.optimize(pickle.dumps(obj, 3))[2:-1]

    # A void dtype used by an array of 16 items, then given the state of an
    # item of 65544 bytes with an object field at 65536.
    wide = np.dtype({"names": ["o"], "formats": ["O"], "offsets": [65536], "itemsize": 65544})
    restate = wide.__reduce__()[2]
    files["dtype-restated-by-build"] = b"".join([
        b"\x80\x03", ops(np.dtype("V8")), b"q\x00",
        b"cnumpy.core.multiarray\n_reconstruct\ncnumpy\nndarray\nK\x00\x85C\x01b\x87R",
        b"(K\x01K\x10\x85h\x00\x89C\x80", bytes(128), b"tb",
        b"h\x00", ops(restate), b"b0", b"\x85."]) + pickle.dumps(standard, 4)
    # The same with an integer field: the array hands back memory past its end.
    ints = np.dtype({"names": ["i"], "formats": ["<i8"], "offsets": [65536], "itemsize": 65544})
    files["dtype-restated-by-build-i8"] = files["dtype-restated-by-build"].replace(
        ops(restate), ops(ints.__reduce__()[2]))

    edited = copy.deepcopy(hist)
    for stage in edited._predictors:
        for predictor in stage:
            inner = predictor.nodes["is_leaf"] == 0
            predictor.nodes["left"][inner] = 10 ** 9
    files["hist-boosting-left-1e9"] = model_file(edited, standard)

    edited = copy.deepcopy(forest)
    for estimator in edited.estimators_:
        state = dict(estimator.tree_.__getstate__())
        nodes = state["nodes"].copy()
        nodes["feature"][nodes["left_child"] != -1] = 2 ** 31 - 2
        state["nodes"] = nodes
        estimator.__dict__["tree_"] = Reduce(Tree, (2 ** 31 - 1, np.array([7], dtype=np.intp), 1), state)
    files["tree-split-feature-2e31"] = model_file(edited, standard)

    rng = np.random.default_rng(41)
    x = rng.normal(size=(70, 15))
    binary = GradientBoostingClassifier(n_estimators=64, max_depth=1, random_state=0).fit(x, np.arange(70) % 2)
    stages = np.empty((3, 64), dtype=object)
    stages.flat[:] = [binary.estimators_[i % 64, 0] for i in range(3 * 64)]
    binary.estimators_ = stages
    files["boosting-stages-wrong-shape"] = model_file(binary, standard)

    # A bytearray of 3 GiB declared in a file of a few hundred bytes, and a
    # file that asks bytes() for a gigabyte.
    dummy = pickle.dumps(np.arange(7, dtype=np.int64), protocol=5)
    at = dummy.index(b"\x96")
    files["bytearray-3gib"] = (dummy[:at + 1] + struct.pack("<Q", 3 << 30) + dummy[at + 9:] +
                               pickle.dumps(standard, 4))
    files["bytes-call-1e9"] = b"\x80\x02cbuiltins\nbytes\nJ\x00\xca\x9a;\x85R."

    # Object arrays nested a thousand deep (freed by recursion), one tree
    # under 2000 references with n_jobs=2000, one regressor filling a stage
    # table, runs of EMPTY_SET and of EMPTY_LIST, MEMOIZE past the memory
    # bound, an object array made to hold itself.
    sys.path.insert(0, str(TESTS))
    import fixtures_model_bounds as bounds
    with_scaler = lambda data: data + pickle.dumps(standard, 4)
    files["object-arrays-nested-1000"] = with_scaler(bounds.nested_object_arrays(1000, "array"))
    files["object-arrays-in-dicts-nested-500"] = with_scaler(bounds.nested_object_arrays(500, "dict"))
    files["forest-one-tree-2000-times-n-jobs-2000"] = with_scaler(bounds.shared_forest(forest, 2000, n_jobs=2000))
    boosting = GradientBoostingClassifier(n_estimators=1, max_depth=1, random_state=0).fit(x, np.arange(70) % 7)
    files["boosting-one-regressor-in-3000-stages"] = with_scaler(bounds.shared_stages(boosting, 3000, False))
    runs = bounds.object_runs(30_000)
    files["empty-set-run"] = runs["EMPTY_SET"]
    files["empty-list-memoize-run"] = runs["EMPTY_LIST, MEMOIZE"]
    files["object-array-holding-itself"] = with_scaler(bounds.cycles(20_000)["object array holding itself"])
    return files


def save_regressions(target, files):
    if ONLY and target not in ONLY:
        return
    folder = ROOT / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in files.items():
        (folder / ("regress-" + name)).write_bytes(data)


if __name__ == "__main__":
    main()
