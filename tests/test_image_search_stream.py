"""The similar-image search stream: both search directions merged, the
directory comparison's progress and verified pairs (a generator stands in
for the comparison here), the sort by page, close() and the error path."""
import pytest

import vexto_image as vi
from test_image_search import BASE, DOC1, DOC2, PREFIX, Sets, h

F1, F2 = DOC1 + ".ex", DOC2 + ".ex"


def stream(s, mdarr1=None, threshold=0.9, mddict=None):
    return vi.find_similar_images2(DOC1, s.paths1, s.paths2, s.single, s.md5, s.phash, s.ocr, threshold,
                                   "example.org", "甲", "乙", 3, {} if mddict is None else mddict, mdarr1, "m")


def drain(it):
    items = []
    while True:
        try:
            items.append(next(it))
        except StopIteration as stop:
            return items, stop.value


def verified(page1, page2, confidence, root1=F1, root2=F2):
    name1, name2 = f"img_{page1}_0_0_9_9.png", f"img_{page2}_0_0_9_9.png"
    return {"image1": root1 + "/" + name1, "image2": root2 + "/" + name2, "image1_name": name1,
            "image2_name": name2, "confidence": confidence, "quality_score": 0.5, "match_count": 3,
            "avg_distance": 2.0}


@pytest.fixture
def comparison(monkeypatch):
    """A stand-in comparison: records its keywords and whether it was closed."""
    state = {"pairs": [], "calls": [], "closed": False, "fail": False}

    def compare_directories_with_debug(**kwargs):
        state["calls"].append(kwargs)
        try:
            yield "70%"
            yield "85.5%"
            if state["fail"]:
                raise RuntimeError("verification broke")
            yield list(state["pairs"])
        except GeneratorExit:
            state["closed"] = True
            raise

    monkeypatch.setattr(vi, "compare_directories_with_debug", compare_directories_with_debug, raising=False)
    return state


def test_empty_sets_skip_the_comparison(comparison, capsys):
    items, value = drain(stream(Sets()))
    assert items == ["66%", "70%", "75%", []] and value == ([], [])
    assert comparison["calls"] == [] and "包含对照" in capsys.readouterr().out


def test_nothing_runs_before_the_first_item(comparison):
    s = Sets()
    s.add(1, "img_1.png", "m1", h(BASE), ocr=None)  # would report an error when searched
    it = stream(s)
    assert comparison["calls"] == []
    it.close()


def test_both_directions_merge_and_the_comparison_adds_sorted_pairs(comparison):
    s = Sets(folder1=F1, folder2=F2)
    s.add(1, "img_12_0_0_9_9.png", "same", h(BASE))  # found both ways: reported once
    s.add(2, "img_5_0_0_9_9.png", "same", h(BASE))
    s.add(2, "img_3_0_0_9_9.png", "m2", h("ffffffff" + BASE[8:]))  # only in document 2
    comparison["pairs"] = [verified(3, 7, 0.9), verified(4, 8, 0.89)]
    mdarr1 = ["x"]
    items, (results, md5s) = drain(stream(s, mdarr1=mdarr1))
    assert items[:5] == ["66%", "70%", "75%", "70%", "85.5%"] and items[5] is results
    assert mdarr1 == ["x"] and md5s == ["x", "same", "x", "same", "x", "same"]
    assert comparison["calls"][0] == {"dir1_images": s.paths1, "dir2_images": s.paths2,
                                      "target_image": "img_28_0_0_595_842.png", "bits": 8,
                                      "max_hamming_distance": 10, "min_matches": 1, "max_regions_per_image": 50,
                                      "max_workers": 4}
    assert [r[1]["image"] for r in results] == ["img_3_0_0_9_9.png", "img_12_0_0_9_9.png"]
    line, record, path = results[0]
    assert line == ("##### [*文件甲的图片*](https://example.org/api/v1/preview/a/doc1.pdf.ex/img_3_0_0_9_9.png)"
                    "和[*文件乙的图片*](https://example.org/api/v1/preview/b/doc2.pdf.ex/img_7_0_0_9_9.png)相似度90.0%")
    assert record == {"role": "fileimage", "content": line, "timestamp": record["timestamp"], "times": 3,
                      "root": "a/doc1.pdf.ex/", "root2": "b/doc2.pdf.ex/", "file": "doc1.pdf", "file2": "doc2.pdf",
                      "image": "img_3_0_0_9_9.png", "image2": "img_7_0_0_9_9.png", "difference": 0.9}
    assert path == F1 + "/img_3_0_0_9_9.png"
    assert results[1][0].endswith("img_5_0_0_9_9.png)完全相同")


def test_reverse_only_pair_reads_from_document_one(comparison):
    s = Sets(folder1=F1, folder2=F2)
    s.add(1, "img_2_0_0_9_9.png", "m1", h(BASE))
    s.add(2, "img_6_0_0_9_9.png", "m2", h(BASE))
    # Document 1's image is already reported, so only the reverse search pairs them.
    items, _ = drain(stream(s, mdarr1=["m1"]))
    (line, record, path), = items[-1]
    assert line.startswith("##### [*文件甲的图片*](https://example.org/api/v1/preview/a/doc1.pdf.ex/img_2_0_0_9_9.png)"
                           "和[*文件乙的图片*](https://example.org/api/v1/preview/b/doc2.pdf.ex/img_6_0_0_9_9.png)")
    assert (record["file"], record["image"], record["file2"]) == ("doc1.pdf", "img_2_0_0_9_9.png", "doc2.pdf")
    assert path == DOC1 + ".ex/img_2_0_0_9_9.png"


def test_a_path_without_default_loses_only_its_pair(comparison, capsys):
    s = Sets(folder1=F1, folder2=F2)
    s.add(1, "img_9_0_0_9_9.png", "m1", h(BASE))
    s.add(2, "img_9_0_0_9_9.png", "m1", h(BASE))
    bad = verified(1, 1, 0.95)
    bad["image1"] = "/elsewhere/img_1_0_0_9_9.png"
    comparison["pairs"] = [bad, verified(2, 2, 0.95)]
    items, _ = drain(stream(s))
    assert [r[1]["image"] for r in items[-1]] == ["img_2_0_0_9_9.png", "img_9_0_0_9_9.png"]
    assert " 行号 " in capsys.readouterr().out


def test_close_mid_comparison_closes_it(comparison):
    s = Sets(folder1=F1, folder2=F2)
    s.add(1, "img_1_0_0_9_9.png", "m1", h(BASE))
    s.add(2, "img_1_0_0_9_9.png", "m2", h(BASE))
    it = stream(s)
    assert [next(it) for _ in range(4)] == ["66%", "70%", "75%", "70%"]
    it.close()
    assert comparison["closed"]
    with pytest.raises(StopIteration):
        next(it)


def test_failed_comparison_yields_the_list_so_far(comparison, capsys):
    s = Sets(folder1=F1, folder2=F2)
    s.add(1, "img_4_0_0_9_9.png", "m1", h(BASE))
    s.add(2, "img_4_0_0_9_9.png", "m1", h(BASE))
    comparison["fail"] = True
    items, (results, _) = drain(stream(s))
    assert items[:-1] == ["66%", "70%", "75%", "70%", "85.5%"] and len(results) == 1
    out = capsys.readouterr().out
    assert "verification broke" in out and "包含对照" not in out
