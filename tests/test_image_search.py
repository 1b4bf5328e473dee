"""The one-direction similar-image search on the caller's dictionaries, the
image match line and record, and the similarity parser."""
import pytest

import vexto_image as vi

PREFIX = "/files/files/default/"  # the 21-character store prefix
DOC1, DOC2 = PREFIX + "a/doc1.pdf", PREFIX + "b/doc2.pdf"


def h(hex16):
    return vi.hex_to_hash(hex16)


def flip(hex16, bits):
    """The hash with its `bits` lowest bits inverted."""
    return "{:016x}".format(int(hex16, 16) ^ ((1 << bits) - 1))


class Sets:
    """Two image sets with their dictionaries, built image by image."""

    def __init__(self, folder1=DOC1 + ".ex/", folder2=DOC2 + ".ex"):
        self.folder1, self.folder2 = folder1, folder2
        self.paths1, self.paths2 = [], []
        self.single, self.md5, self.phash, self.ocr = {}, {}, {}, {}

    def add(self, side, name, md5, phash, single=False, ocr="text"):
        folder = self.folder1 if side == 1 else self.folder2
        (self.paths1 if side == 1 else self.paths2).append((folder, [], name))
        key = folder + "/" + name
        self.single[key], self.md5[key], self.phash[key] = single, md5, phash
        if ocr is not None:
            self.ocr[key] = ocr
        return key

    def search(self, mddict=None, mdarr1=None, threshold=0.9, model_id="m", bucket_size=1000):
        mddict = {} if mddict is None else mddict
        mdarr1 = [] if mdarr1 is None else mdarr1
        return vi.find_similar_images(DOC1, self.paths1, self.paths2, self.single, self.md5, self.phash, self.ocr,
                                      threshold, "example.org", "甲", "乙", 7, mddict, mdarr1, model_id,
                                      bucket_size)


BASE = "c3a5f00f0ff0a5c3"


def test_identical_pair_line_record_and_item():
    s = Sets()
    s.add(1, "img_1_0_0_10_10.png", "m1", h(BASE))
    s.add(2, "img_2_0_0_10_10.png", "m1", h(flip(BASE, 3)))
    mdarr1 = []
    yy, back = s.search(mdarr1=mdarr1)
    assert back is mdarr1 and mdarr1 == ["m1"]
    line, record, path = yy[0]
    assert line == ("##### [*文件甲的图片*](https://example.org/api/v1/preview/a/doc1.pdf.ex/img_1_0_0_10_10.png)"
                    "和[*文件乙的图片*](https://example.org/api/v1/preview/b/doc2.pdf.ex/img_2_0_0_10_10.png)完全相同")
    assert path == DOC1 + ".ex/img_1_0_0_10_10.png"
    assert list(record) == ["role", "content", "timestamp", "times", "root", "root2", "file", "file2", "image",
                            "image2", "difference"]
    assert record["root"] == "a/doc1.pdf.ex/" and record["root2"] == "b/doc2.pdf.ex"
    assert (record["file"], record["file2"]) == ("doc1.pdf", "doc2.pdf")
    assert record["difference"] == 1 and record["times"] == 7 and record["content"] == line
    assert vi.extract_similarity_from_string(line) == 100.0


@pytest.mark.parametrize("distance, expected", [(0, 99.0), (1, 98.0), (3, 94.0), (4, 92.0), (5, None)])
def test_distance_to_similarity(distance, expected):
    s = Sets()
    s.add(1, "img_1.png", "m1", h(BASE))
    s.add(2, "img_2.png", "m2", h(flip(BASE, distance)))
    mddict = {}
    yy, _ = s.search(mddict=mddict, threshold=0.5)
    if expected is None:
        assert yy == [] and mddict == {}
        return
    assert yy[0][0].endswith(f")相似度{expected}%")
    assert mddict == {"m1m2": expected / 100, "m2m1": expected / 100}
    assert vi.extract_similarity_from_string(yy[0][0]) == expected


def test_mddict_reuse_identical_only_and_text_hashes(monkeypatch):
    s = Sets()
    s.add(1, "img_1.png", "m1", BASE)  # text hashes: digits compared, 4 per differing digit
    s.add(2, "img_2.png", "m2", BASE[:-1] + "0")
    mddict = {"m1m2": 0.95}
    yy, _ = s.search(mddict=mddict)
    assert yy[0][0].endswith(")相似度95.0%") and mddict["m2m1"] == 0.95
    monkeypatch.setattr(vi, "identical_only_model_id", "m")
    assert s.search(mddict={"m1m2": 0.95})[0] == []


@pytest.mark.parametrize("prefix1, prefix2, bucket_size, compared", [
    (999, 1000, 1000, True), (0, 2048, 1000, False), (7, 7, 0, True), (5, 6, 1, True)])
def test_bucket_adjacency(prefix1, prefix2, bucket_size, compared):
    # Every pair is within distance 4, so a compared pair is reported; a
    # bucket size of 0 falls back to a text hash of the prefix.
    s = Sets()
    s.add(1, "img_1.png", "m1", h(f"{prefix1:08x}00000000"))
    s.add(2, "img_2.png", "m1", h(f"{prefix2:08x}00000000"))
    yy, _ = s.search(bucket_size=bucket_size)
    assert bool(yy) == compared


@pytest.mark.parametrize("name, folder_suffix, single, taken", [
    ("img_1.png", "", False, True), ("img_1.PNG", "", False, False), ("pic_1.png", "", False, False),
    ("img_1png", "", False, False), ("img_1.png", "", True, False), ("img_1.png", "x.ex/y", False, False)])
def test_image_filter(name, folder_suffix, single, taken):
    s = Sets(folder1=DOC1 + ".ex/" + folder_suffix)
    s.add(1, name, "m1", h(BASE), single=single)
    s.add(2, "img_2.png", "m1", h(BASE))
    assert bool(s.search()[0]) == taken


def test_missing_ocr_entry_keeps_what_was_found(capsys):
    s = Sets()
    s.add(1, "img_1.png", "m1", h(BASE))
    s.add(1, "img_3.png", "m3", h(BASE), ocr=None)
    s.add(2, "img_2.png", "m1", h(BASE))
    mdarr1 = ["old"]
    yy, back = s.search(mdarr1=mdarr1)
    assert len(yy) == 1 and back == ["old", "m1"]
    assert " 行号 " in capsys.readouterr().out
    # A reported MD5 suppresses its image.
    assert s.search(mdarr1=["m1", "m3"])[0] == []


def test_escapes_keep_the_markdown_whole():
    s = Sets(folder2=PREFIX + "b/doc (2) [x].pdf.ex")
    s.add(1, "img_1.png", "m1", h(BASE))
    s.add(2, "img_2.png", "m1", h(BASE))
    yy, _ = vi.find_similar_images(DOC1, s.paths1, s.paths2, s.single, s.md5, s.phash, s.ocr, 0.9, "example.org",
                                   "a]b", "c\\d", 0, {}, [], "m")
    assert yy[0][0] == ("##### [*文件a\\]b的图片*](https://example.org/api/v1/preview/a/doc1.pdf.ex/img_1.png)"
                        "和[*文件c\\\\d的图片*](https://example.org/api/v1/preview/"
                        "b/doc%20%282%29%20%5Bx%5D.pdf.ex/img_2.png)完全相同")


@pytest.mark.parametrize("folder, target", [
    ("a b.pdf.ex", "a%20b.pdf.ex"),
    ("a%20b.pdf.ex", "a%2520b.pdf.ex"),          # a literal "%" is encoded too: the two names stay apart
    ("q?x#y.pdf.ex", "q%3Fx%23y.pdf.ex"),
    ('t"`{|}^\\.pdf.ex', "t%22%60%7B%7C%7D%5E%5C.pdf.ex"),
    ("合同-v1_~.pdf.ex", "合同-v1_~.pdf.ex"),    # letters, digits, "-_.~" and non-ASCII stay
])
def test_link_targets_are_one_to_one(folder, target):
    s = Sets(folder2=PREFIX + folder)
    s.add(1, "img_1.png", "m1", h(BASE))
    s.add(2, "img_2.png", "m1", h(BASE))
    yy, _ = vi.find_similar_images(DOC1, s.paths1, s.paths2, s.single, s.md5, s.phash, s.ocr, 0.9, "example.org",
                                   "x", "y", 0, {}, [], "m")
    assert yy[0][0].endswith(f"[*文件y的图片*](https://example.org/api/v1/preview/{target}/img_2.png)完全相同")


@pytest.mark.parametrize("text, expected", [
    ("相似度85.5%", 85.5), ("前缀相似度98.0%完全相同", 98.0), ("相似度%完全相同", 100.0), ("相似度 85%", 0.0),
    ("", 0.0), ("相似度８５.５%", 85.5), ("相似度٣%", 3.0)])
def test_extract_similarity(text, expected):
    assert vi.extract_similarity_from_string(text) == expected


def test_extract_similarity_errors():
    with pytest.raises(ValueError):
        vi.extract_similarity_from_string("相似度.%")
    with pytest.raises(TypeError):
        vi.extract_similarity_from_string(5)
    assert vi.extract_similarity_from_string.__doc__.startswith("从结果字符串中提取相似度百分比")


@pytest.mark.parametrize("folder, root, file", [
    (DOC1 + ".ex/", "a/doc1.pdf.ex/", "doc1.pdf"), (DOC1 + ".ex", "a/doc1.pdf.ex", "doc1.pdf"),
    (DOC1 + ".ex//", "a/doc1.pdf.ex//", ""), ("/files/x.ex", "", "x"), ("/files/files/default/", "", "defa")])
def test_record_derivations(folder, root, file):
    s = Sets(folder1=folder)
    key = s.add(1, "img_1.png", "m1", h(BASE))
    s.add(2, "img_2.png", "m1", h(BASE))
    (line, record, path), = s.search()[0]
    assert key == folder + "/img_1.png"  # joined as given, "//" and all
    assert (record["root"], record["file"]) == (root, file)


@pytest.mark.parametrize("ini, expected", [("[model]\nidentical_only_model_id = abcd-1234\n", "'abcd-1234'"),
                                           ("[other]\nx = 1\n", "None")])
def test_identical_only_model_id_setting(tmp_path, ini, expected):
    import os
    import subprocess
    import sys
    here = os.path.dirname(os.path.abspath(__file__))
    lib = os.environ.get("VEXTO_LIB", os.path.join(here, "..", "build", "lib"))
    (tmp_path / "sorvan.ini").write_text(ini)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([lib, os.path.join(here, "..", "host")]),
               PYTHONIOENCODING="utf-8")
    done = subprocess.run([sys.executable, "-c", "import vexto_image as v; print(repr(v.identical_only_model_id))"],
                          cwd=tmp_path, env=env, capture_output=True, text=True)
    assert done.stdout.splitlines()[-1] == expected, done.stderr
