"""Writes the seed corpora of the fuzz targets from the test suites' own
inputs: the string constants of the named test files, and small files made
with the packages the fixtures use. Run from the repository root; existing
seeds (and regression inputs) are kept.

    /usr/bin/python3 fuzz/make_seeds.py
"""
import ast
import hashlib
import io
import json
import pathlib
import re
import struct
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent
TESTS = ROOT.parent / "tests"
CJK = re.compile(r"[\u3000-\u9fff\uff00-\uffef]")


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


if __name__ == "__main__":
    main()
