"""The quick region detectors and the visualisation sheet: pictures equal
to the restatement over OpenCV, the reader's cached array untouched, lines
printed only for files written."""
import os

import cv2
import numpy as np
import pytest

from fixtures_fasttext import *
from fixtures_image import photo
import vexto_image as vi

EDGE_MEMBERS = ["quick_detect", "quick_detect_contour", "quick_detect_convex", "quick_detect_polygon",
                "quick_detect_filled"]


def colour_page():
    page = cv2.cvtColor(text_page(320, 260, 3), cv2.COLOR_GRAY2BGR)
    page[200:260, 150:240] = photo(60, 90, 2)[..., ::-1]
    cv2.rectangle(page, (20, 230), (120, 300), (30, 30, 200), -1)
    return page


# Noise reaches every gradient strength, 50.9 and 51 among them.
IMAGES = {"page": colour_page(), "uniform": np.full((60, 80, 3), (20, 120, 200), np.uint8),
          "noise": cv2.GaussianBlur(np.random.default_rng(4).integers(0, 256, (90, 120, 3), dtype=np.uint8),
                                    (7, 7), 2)}


@pytest.fixture
def stored(tmp_path):
    def store(name):
        path = str(tmp_path / (name + ".png"))
        cv2.imwrite(path, IMAGES[name])
        return path
    return store


def jpeg(picture):
    return cv2.imencode(".jpg", picture)[1].tobytes()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def assert_cache_untouched(path, name):
    cached = vi.imread(path)
    assert cached is vi.imread(path) and np.array_equal(cached, IMAGES[name])


@pytest.mark.parametrize("name", sorted(IMAGES))
@pytest.mark.parametrize("member", EDGE_MEMBERS)
def test_edge_detectors_draw_as_opencv(stored, capsys, name, member):
    path = stored(name)
    vi.imread(path)
    capsys.readouterr()
    assert getattr(vi, member)(path) is None
    assert capsys.readouterr().out == path + ".jpg\n"
    assert read(path + ".jpg") == jpeg(ref_quick_detect(IMAGES[name], member))
    assert_cache_untouched(path, name)


@pytest.mark.parametrize("tuned", [False, True])
def test_mser_detectors(stored, capsys, tuned):
    path = stored("page")
    member = vi.quick_detect_mser_optimized if tuned else vi.quick_detect_mser
    member(path)
    picture, hulls = ref_mser(IMAGES["page"], tuned)
    out = capsys.readouterr().out
    if tuned:
        assert out == "保存: " + path + ".jpg\n"
    else:
        assert hulls and out == "".join(h + "\n" for h in hulls) + path + ".jpg\n"
    assert read(path + ".jpg") == jpeg(picture)
    assert_cache_untouched(path, "page")


@pytest.mark.parametrize("name", sorted(IMAGES))
def test_enhanced_text_detect(stored, capsys, name):
    path = stored(name)
    assert vi.enhanced_text_detect(path) is None
    assert capsys.readouterr().out == ""
    assert read(path + ".jpg") == jpeg(ref_enhanced(IMAGES[name]))
    assert_cache_untouched(path, name)


def test_docstrings():
    assert vi.quick_detect.__doc__ == "\n    快速检测文字区域（简化版）\n    "
    assert vi.quick_detect_mser_optimized.__doc__ == "\n    优化参数的 MSER 检测\n    "
    assert vi.enhanced_text_detect.__doc__ == "\n    融合多种策略的最终方案\n    "


ALL_MEMBERS = EDGE_MEMBERS + ["quick_detect_mser", "quick_detect_mser_optimized", "enhanced_text_detect"]


@pytest.mark.parametrize("member", ALL_MEMBERS)
def test_unreadable_and_unwritable(tmp_path, capsys, member):
    bad = tmp_path / "bad.png"
    bad.write_bytes(b"not an image")
    expected = AttributeError if member == "quick_detect_filled" else cv2.error
    with pytest.raises(expected):
        getattr(vi, member)(str(bad))
    assert not os.path.exists(str(bad) + ".jpg") and capsys.readouterr().out == ""

    # A folder in the way of the output: nothing is written, so nothing is confirmed.
    path = str(tmp_path / "page.png")
    cv2.imwrite(path, IMAGES["page"])
    os.mkdir(path + ".jpg")
    getattr(vi, member)(path)
    out = capsys.readouterr().out
    assert ".jpg" not in out


def reference_sheet(d):
    original = d["original"]
    h, w = original.shape[:2]
    canvas = np.full((3 * h, 3 * w, 3), 255, np.uint8)

    def place(img, row, col):
        if img is None:
            return
        if img.ndim == 2:
            img = cv2.cvtColor(img, cv2.COLOR_GRAY2BGR)
        if img.shape[:2] != (h, w):
            img = cv2.resize(img, (w, h))
        canvas[row * h:(row + 1) * h, col * w:(col + 1) * w] = img

    place(original, 0, 0)
    place(d.get("gray"), 0, 1)
    if d.get("is_table") and d.get("table_mask") is not None:
        overlay = cv2.cvtColor(d["gray"], cv2.COLOR_GRAY2BGR)
        overlay[d["table_mask"] > 0] = [0, 0, 255]
        place(overlay, 0, 2)
    else:
        place(d.get("gray"), 0, 2)
    place(d.get("binary"), 1, 0)
    place(d.get("binary_no_lines"), 1, 1)
    if d.get("valid_contours") is not None:
        img = d["resized"].copy()
        for x, y, bw, bh in d["valid_boxes"]:
            cv2.rectangle(img, (x, y), (x + bw, y + bh), (0, 255, 0), 2)
        if d.get("centers") is not None:
            for c in d["centers"]:
                cv2.circle(img, tuple(c.astype(int)), 3, (0, 0, 255), -1)
        place(img, 1, 2)
    img = d["resized"].copy()
    for line in d.get("lines_h", []):
        y = int(line["y_position"])
        if "x_start" in line and "x_end" in line:
            cv2.line(img, (int(line["x_start"]), y), (int(line["x_end"]), y), (0, 255, 255), 2)
    for line in d.get("lines_v", []):
        if "y_start" in line and "y_end" in line:
            x = int(line["x_position"])
            cv2.line(img, (x, int(line["y_start"])), (x, int(line["y_end"])), (255, 0, 255), 2)
    place(img, 2, 0)
    place(d.get("processed"), 2, 1)
    panel = np.full((h, w, 3), 240, np.uint8)
    is_text, confidence, reason = d.get("final_result", (False, 0, ""))
    info = [f"Result: {'TEXT HEAVY' if is_text else 'TEXT LIGHT'}", f"Confidence: {confidence:.3f}",
            f"Reason: {reason}", "", f"Valid Contours: {len(d.get('valid_contours', []))}",
            f"Horizontal Lines: {len(d.get('lines_h', []))}", f"Vertical Lines: {len(d.get('lines_v', []))}",
            f"Table Detected: {d.get('is_table', False)}"]
    for k, text in enumerate(info):
        cv2.putText(panel, text, (10, 30 + 25 * k), cv2.FONT_HERSHEY_SIMPLEX, 0.6, (0, 0, 0), 1)
    place(panel, 2, 2)
    titles = ["Original", "Grayscale", "Table Detection", "Binary (OTSU)", "Binary (Lines Removed)",
              "Contours Detection", "Text Lines", "Processed Binary", "Result Summary"]
    for i, title in enumerate(titles):
        cv2.putText(canvas, title, ((i % 3) * w + 10, (i // 3) * h + 20), cv2.FONT_HERSHEY_SIMPLEX, 0.7,
                    (0, 0, 255), 2)
    return canvas


def full_results():
    page = colour_page()
    gray = cv2.cvtColor(page, cv2.COLOR_BGR2GRAY)
    binary = cv2.threshold(gray, 0, 255, cv2.THRESH_BINARY_INV + cv2.THRESH_OTSU)[1]
    resized = cv2.resize(page, (130, 160))
    return {
        "original": page, "gray": gray, "is_table": np.bool_(True), "table_mask": vi.detect_table_lines(binary),
        "binary": binary, "binary_no_lines": binary // 2, "valid_contours": [1, 2, 3],
        "resized": resized, "valid_boxes": [(5, 6, 40, 20), (np.int64(50), 60, 30, 10)],
        "centers": np.array([[10.7, 20.2], [60.5, 70.9]]),
        "lines_h": [{"y_position": 12.9, "x_start": 3, "x_end": 90.5}, {"y_position": 40}],
        "lines_v": [{"x_position": 30.2, "y_start": 5, "y_end": 150}, {"x_position": "never read"}],
        "processed": binary, "final_result": (np.bool_(True), np.float64(0.5), "理由 reason"),
    }


@pytest.mark.parametrize("case", ["full", "original and resized only", "grey original", "no table mask", "small"])
def test_visualisation_sheet(tmp_path, capsys, case):
    d = full_results()
    if case == "original and resized only":
        d = {"original": d["original"], "resized": d["resized"]}
    elif case == "grey original":
        d["original"] = d["gray"]
    elif case == "no table mask":
        d["table_mask"] = None
    elif case == "small":  # the summary is cut at the panel's edge, titles run on
        d = {k: cv2.resize(v, (60, 90)) if k in ("original", "gray", "binary", "table_mask") else v
             for k, v in d.items()}
    before = {k: v.copy() for k, v in d.items() if isinstance(v, np.ndarray)}
    path = str(tmp_path / "sheet.png")
    assert vi.save_visualization(d, path) is None
    assert capsys.readouterr().out == "可视化结果已保存到: " + path + "\n"
    assert np.array_equal(cv2.imread(path), reference_sheet(d))
    assert all(np.array_equal(d[k], v) for k, v in before.items())


def test_visualisation_sheet_failures(tmp_path, capsys):
    path = str(tmp_path / "sheet.png")
    assert vi.save_visualization({"gray": np.zeros((5, 5), np.uint8)}, path) is None
    assert vi.save_visualization({"original": None}, path) is None
    assert not os.path.exists(path) and capsys.readouterr().out == ""
    base = full_results()
    for change, error in [({"resized": None}, AttributeError), ({"valid_boxes": None}, TypeError),
                          ({"final_result": (True, 0.5)}, ValueError), ({"final_result": (1, None, "")}, TypeError),
                          ({"lines_h": [{"x_start": 1}]}, KeyError), ({"centers": [[1, 2]]}, AttributeError),
                          ({"table_mask": np.zeros((3, 3), np.uint8)}, IndexError)]:
        with pytest.raises(error):
            vi.save_visualization(dict(base, **change), path)
        assert not os.path.exists(path) and capsys.readouterr().out == ""
    # No folder for the sheet: nothing written, nothing confirmed.
    vi.save_visualization(base, str(tmp_path / "missing" / "sheet.png"))
    assert capsys.readouterr().out == ""
    assert vi.save_visualization.__doc__.startswith("使用cv2保存可视化结果（将多个子图合并到一个图像中）")
