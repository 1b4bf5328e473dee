"""Text boxes from per-page layout records: blocks, the text-line fall-back,
number types of the areas, failures as empty lists and the caller's cache."""
import json

import pytest

from fixtures_similarity import *  # noqa: F401,F403


def record(blocks=None, ocr=None, extra_pages=()):
    pruned = {}
    if blocks is not None:
        pruned["parsing_res_list"] = blocks
    if ocr is not None:
        pruned["overall_ocr_res"] = ocr
    return {"layoutParsingResults": [{"prunedResult": pruned}, *extra_pages]}


def block(text, box, label=None):
    b = {"block_content": text, "block_bbox": box}
    if label is not None:
        b["block_label"] = label
    return b


BLOCKS = [
    block("第三段落内容比较长的一段", [0, 300, 100, 350], "text"),
    block("第一段\n落内容", [0, 10, 100, 40], "title"),
    block("第二段落\u3000内容", [5.5, 100, 95, 140]),
    block("   ", [0, 0, 1, 1]),
    block("第二段落内容", [0, 100, 100]),
]


def test_exact_block_keeps_its_text_and_box(vs):
    data = record(BLOCKS)
    boxes = vs.get_text_bbox_from_json("第一段落 内容", 1, data)
    assert boxes == [{"text": "第一段\n落内容", "bbox": [0, 10, 100, 40], "area": 3000, "label": "title",
                      "match_type": "exact", "position": 1}]
    assert boxes[0]["bbox"] is data["layoutParsingResults"][0]["prunedResult"]["parsing_res_list"][1]["block_bbox"]
    assert type(boxes[0]["area"]) is int


def test_partial_blocks_top_to_bottom(vs):
    content = "第一段落内容\n第二段落内容\n第三段落"
    boxes = vs.get_text_bbox_from_json(content, 1, record(BLOCKS))
    assert [(b["position"], b["match_type"], b["label"]) for b in boxes] == [(1, "partial", "title"),
                                                                              (2, "partial", "unknown")]
    assert boxes[1]["area"] == (95 - 5.5) * 40 and type(boxes[1]["area"]) is float
    assert all("y_top" not in b for b in boxes)


@pytest.mark.parametrize("content", ["", "  \n", "第一段", "完全无关的文字"])
def test_nothing_found(vs, content):
    assert vs.get_text_bbox_from_json(content, 1, record(BLOCKS)) == []


OCR = {"rec_texts": ["第二段落", "内容", "别的"], "rec_boxes": [[1, 50, 9, 60], [1, 50, 3, 55]],
       "rec_scores": [0.98]}


def test_text_lines_when_no_block_qualifies(vs):
    data = record([block("第二段落内容", [0, 1, 2])], OCR)  # matches by text, but a three-number box
    boxes = vs.get_text_bbox_from_json("第二段落内容", 1, data)
    assert boxes == [
        {"text": "第二段落", "bbox": [1, 50, 9, 60], "area": 80, "score": 0.98, "label": "ocr_text",
         "match_type": "partial", "position": 0},
        {"text": "内容", "bbox": [1, 50, 3, 55], "area": 10, "score": 0.0, "label": "ocr_text",
         "match_type": "partial", "position": 1}]
    assert vs.get_text_bbox_from_json("别的", 1, data) == []  # beyond rec_boxes: skipped


@pytest.mark.parametrize("data", [
    {}, {"layoutParsingResults": []}, {"layoutParsingResults": [{}]},
    {"layoutParsingResults": [{"prunedResult": {"overall_ocr_res": OCR}}]},   # no parsing_res_list
    record([block(None, [0, 0, 1, 1])]),                                       # text not a string
    record([block("第二段落", None)]),                                          # null box
    record([block("第二段落", [[0, 0], [1, 0], [1, 1], [0, 1]])]),                # corner points
    record([block("第二", ["a", 1, 2, 3])]),                                     # not numbers
    record([block("第二", [0, 1j, 2, 3]), block("段落", [0, 5, 2, 9])]),         # tops that cannot be compared
    record("not a list"), None, [1, 2],
])
def test_malformed_records_give_empty_lists(vs, data):
    assert vs.get_text_bbox_from_json("第二段落内容", 1, data) == []


def test_first_page_result_and_negative_areas(vs):
    data = record([block("甲乙", [10, 5, 0, 20])], extra_pages=[{"prunedResult": {"parsing_res_list": [
        block("甲乙", [0, 0, 1, 1])]}}])
    for page in (1, 2, 9):
        assert vs.get_text_bbox_from_json("甲乙丙", page, data) == [
            {"text": "甲乙", "bbox": [10, 5, 0, 20], "area": -150, "label": "unknown", "match_type": "partial",
             "position": 0}]


def test_equal_tops_keep_record_order(vs):
    data = record([block("乙", [0, 7, 1, 8]), block("甲", [0, 7, 1, 9]), block("丙", [0, 2, 1, 9])])
    assert [b["text"] for b in vs.get_text_bbox_from_json("甲乙丙", 1, data)] == ["丙", "乙", "甲"]


def test_files_and_the_cache(vs, tmp_path):
    path = tmp_path / "page_1.json"
    missing = str(tmp_path / "page_2.json")
    assert vs.get_text_bbox("第一段落内容", 1, missing) == []
    path.write_text(json.dumps(record(BLOCKS), ensure_ascii=False), encoding="utf-8")
    assert vs.get_text_bbox("第一段落内容", 1, str(path))[0]["position"] == 1
    assert vs.get_text_bbox("第一段落内容", 1, tmp_path) == []  # a directory
    bad = tmp_path / "bad.json"
    for body in (b"{not json", b"\xff\xfe{}", "\ufeff{}".encode()):
        bad.write_bytes(body)
        assert vs.get_text_bbox("第一段落内容", 1, str(bad)) == []

    cache = {}
    first = vs.get_cached_text_bbox("第一段落内容", 1, missing, cache)
    assert first == [] and list(cache) == [(missing, 1, "第一段落内容")]
    with open(missing, "w", encoding="utf-8") as f:
        json.dump(record(BLOCKS), f)
    assert vs.get_cached_text_bbox("第一段落内容", 1, missing, cache) is first  # the cached list itself
    found = vs.get_cached_text_bbox("第一段落内容", 2, missing, cache)
    assert found and vs.get_cached_text_bbox("第一段落内容", 2, missing, cache) is found
    with pytest.raises(TypeError):
        vs.get_cached_text_bbox(["unhashable"], 1, missing, cache)
