"""The colour classifiers against their NumPy restatement on images built
from the pixel edge cases, and their fixed answers for unreadable images."""
import cv2
import numpy as np
import pytest

from fixtures_image_v6 import FIXTURES
from fixtures_image_classify import pixel_image, typed, write_rgb
import image_oracle_colour as oracle
import vexto_image as vi

WHITE, RED, BLUE, BLACK = (255, 255, 255), (255, 0, 0), (0, 0, 255), (0, 0, 0)


def shares(*parts):
    """An image of 10000 pixels from (colour, share) parts."""
    return pixel_image([(c, round(s * 10000)) for c, s in parts])


def greys(levels):
    return pixel_image([((v, v, v), 100) for v in levels])


def colours(n, seed=0):
    """n distinct quantised colours, 100 pixels each."""
    rng = np.random.default_rng(seed)
    keys = rng.choice(512, n, replace=False)
    return pixel_image([(((k >> 6) * 32 + 5, ((k >> 3) & 7) * 32 + 9, (k & 7) * 32 + 17), 100) for k in keys])


EDGE_IMAGES = {
    "white": shares((WHITE, 1)),
    "red": shares((RED, 1)),
    "black": shares((BLACK, 1)),
    "green": shares(((0, 255, 0), 1)),
    "red 10%": shares((RED, 0.1), (WHITE, 0.9)),
    "red 5%": shares((RED, 0.05), (WHITE, 0.95)),
    "red 6%": shares((RED, 0.06), (WHITE, 0.94)),
    "red 8%": shares((RED, 0.08), (WHITE, 0.92)),
    "red 12%": shares((RED, 0.12), (WHITE, 0.88)),
    "red 20%": shares((RED, 0.2), (WHITE, 0.8)),
    "red 30% bw": shares((RED, 0.3), (BLACK, 0.3), ((120, 120, 120), 0.4)),
    "red 10% bw 85%": shares((RED, 0.1), (WHITE, 0.85), (BLUE, 0.05)),
    "red 10% bw 80%": shares((RED, 0.1), (WHITE, 0.8), (BLUE, 0.1)),
    "red 10% bw 79%": shares((RED, 0.1), (WHITE, 0.79), (BLUE, 0.11)),
    "bw 70%": shares((WHITE, 0.7), (BLUE, 0.3)),
    "bw 85% blue": shares((WHITE, 0.85), (BLUE, 0.15)),
    "red 1% dark": shares((RED, 0.01), (BLACK, 0.2), (WHITE, 0.69), (BLUE, 0.1)),
    "red 8% dark 20%": shares((RED, 0.08), (BLACK, 0.2), (WHITE, 0.72)),
    "qr-like": shares((BLACK, 0.4), (WHITE, 0.57), (RED, 0.03)),
    "red 80/81": shares(((80, 0, 0), 0.5), ((81, 0, 0), 0.5)),
    "near red": shares(((120, 100, 100), 0.5), ((121, 100, 100), 0.5)),
    "saturation edges": shares(((200, 185, 170), 0.3), ((200, 190, 180), 0.3), ((20, 17, 17), 0.4)),
    "pink": shares(((255, 205, 205), 0.6), ((0, 200, 0), 0.4)),
    "grey edges": shares(((80, 80, 80), 0.25), ((201, 201, 201), 0.25), ((200, 200, 200), 0.25),
                         ((79, 79, 90), 0.25)),
    "eight greys": greys(range(0, 256, 32)),
    "quantised edges": greys([0, 31, 32, 224, 255]),
    "ten colours": colours(10),
    "forty-nine colours": colours(49),
    "150 colours": colours(150),
    "channels 2,2,1": pixel_image([((0, 0, 7), 50), ((9, 9, 7), 50)]),
}


def noise(h, w, seed=1):
    return np.random.default_rng(seed).integers(0, 256, (h, w, 3)).astype(np.uint8)


@pytest.fixture(scope="module")
def edge_paths(tmp_path_factory):
    folder = tmp_path_factory.mktemp("colour")
    paths = {name: write_rgb(folder / f"{i}.png", rgb) for i, (name, rgb) in enumerate(EDGE_IMAGES.items())}
    paths["noise 12000"] = write_rgb(folder / "noise12000.png", noise(100, 120))
    # 20000 to 29999 pixels: a colour needs two pixels to count.
    rgb = np.full((160, 150, 3), 255, np.uint8)
    rgb[0, :40] = [(i, 10, 10) for i in range(40)]
    rgb[1, :40] = rgb[0, :40]
    rgb[2, :30] = [(i, 90, 10) for i in range(30)]
    paths["24000 pixels"] = write_rgb(folder / "p24000.png", rgb)
    for name, make in FIXTURES.items():
        paths[name] = str(folder / f"{name}.png")
        cv2.imwrite(paths[name], make())
    paths["jpeg page"] = str(folder / "page.jpg")
    cv2.imwrite(paths["jpeg page"], FIXTURES["photo_page"](), [cv2.IMWRITE_JPEG_QUALITY, 80])
    return paths


@pytest.mark.parametrize("ours, reference, by_path", [
    (vi.classify_by_color_ratio, oracle.classify_by_color_ratio, True),
    (vi.quick_classify_by_color, oracle.quick_classify_by_color, False),
    (vi.quick_classify_by_color_simple, oracle.quick_classify_by_color_simple, False),
    (vi.classify_by_color_ratio_accurate, oracle.classify_by_color_ratio_accurate, False),
    (vi.quick_identify_enhanced, oracle.quick_identify_enhanced, False),
])
def test_classifiers_match_the_oracle(edge_paths, ours, reference, by_path):
    for name, path in edge_paths.items():
        expected = reference(path) if by_path else reference(cv2.imread(path))
        assert typed(ours(path)) == typed(expected), name


@pytest.mark.parametrize("name, record", [
    ("white", {"type": "text_scan", "confidence": 1.0, "red_ratio": 0.0, "bw_ratio": 1.0, "color_count": 1,
               "message": "红色占比: 0.0%, 黑白灰占比: 100.0%, 颜色数量: 1"}),
    ("red", {"type": "stamp", "confidence": 1.0, "red_ratio": 1.0, "bw_ratio": 0.0, "color_count": 1,
             "message": "红色占比: 100.0%, 黑白灰占比: 0.0%, 颜色数量: 1"}),
])
def test_simple_classifier_records(edge_paths, name, record):
    assert typed(vi.quick_classify_by_color_simple(edge_paths[name])) == typed(record)


@pytest.mark.parametrize("name, kind, confidence", [
    ("red 20%", "stamp", 1.0), ("red 12%", "stamp", 0.6), ("red 10%", "stamp_weak", 1.0),
    ("red 8%", "stamp_weak", 0.8), ("red 5%", "text_scan", 0.833), ("red 6%", "stamp_weak", 0.6),
    ("bw 85% blue", "text_scan", 0.5), ("bw 70%", "other", 0.3)])
def test_simple_classifier_thresholds(edge_paths, name, kind, confidence):
    got = vi.quick_classify_by_color_simple(edge_paths[name])
    assert (got["type"], got["confidence"]) == (kind, confidence)


def test_colour_ratio_and_accurate_labels(edge_paths):
    ratio = {n: vi.classify_by_color_ratio(edge_paths[n]) for n in ("white", "red 5%", "red 10% bw 85%",
                                                                      "red 10% bw 80%", "red 10% bw 79%",
                                                                      "pink")}
    assert ratio["white"] == {"type": "text_scan", "confidence": 1.0, "color_stats": {
        "red_ratio": 0.0, "black_ratio": 0.0, "white_ratio": 1.0, "gray_ratio": 0.0, "bw_ratio": 1.0,
        "other_ratio": 0.0}}
    assert ratio["red 5%"]["type"] == "unknown"
    assert [ratio[n]["type"] for n in ("red 10% bw 85%", "red 10% bw 80%", "red 10% bw 79%")] == \
        ["hybrid", "hybrid", "stamp"]
    assert ratio["pink"]["color_stats"]["other_ratio"] < 0
    accurate = vi.classify_by_color_ratio_accurate(edge_paths["white"])
    assert typed(accurate) == typed({"type": "text_only", "type_desc": "纯文本扫描件", "confidence": 0.98,
                                     "details": {"red_ratio": 0.0, "bw_ratio": 1.0, "dark_ratio": 0.0,
                                                 "color_count_actual": 1, "gray_levels": 1, "grid_colors": 1,
                                                 "stamp_coverage": 0, "color_richness": "极简（黑白灰）"}})
    red = vi.classify_by_color_ratio_accurate(edge_paths["red"])
    assert (red["type"], red["confidence"], red["details"]["stamp_coverage"]) == ("stamp_only", 0.95, 1.0)
    assert vi.classify_by_color_ratio_accurate(edge_paths["red 8% dark 20%"])["confidence"] == 0.99


def test_stats_quadruple(edge_paths):
    red, bw, message, stats = vi.quick_classify_by_color(edge_paths["eight greys"])
    assert (red, bw, message) == (0.0, 1.0, "文本扫描件 (黑白灰占比: 100.0%)")
    assert stats["unique_colors_quantized"] == 8 and stats["color_richness"] == "极简（几乎只有黑白）"
    assert vi.quick_classify_by_color(edge_paths["channels 2,2,1"])[3]["avg_unique_channels"] == 1
    assert vi.quick_classify_by_color(edge_paths["ten colours"])[3]["color_richness"] == "简单（少量颜色）"
    assert vi.quick_classify_by_color(edge_paths["150 colours"])[3]["color_richness"] == "丰富（彩色图像）"
    assert vi.quick_classify_by_color(edge_paths["bw 70%"])[2] == "其他类型 (红色: 0.0%, 黑白灰: 70.0%)"


def test_unreadable_images(tmp_path):
    bad = tmp_path / "bad.png"
    bad.write_bytes(b"not an image")
    missing = str(tmp_path / "missing.png")
    # Each failed read retries with pauses: one kind of failure per function.
    assert vi.quick_identify_enhanced(str(bad)) == "无法读取图片"
    assert vi.quick_classify_by_color(missing) == (None, None, "无法读取图片", None)
    simple = vi.quick_classify_by_color_simple(str(bad))
    assert typed(simple) == typed({"type": "error", "red_ratio": 0, "bw_ratio": 0, "color_count": 0,
                                   "message": "无法读取图片"})
    assert typed(vi.classify_by_color_ratio_accurate(missing)) == typed(
        {"type": "error", "confidence": 0, "details": "无法读取图片"})
    simple["type"] = "changed"  # a fresh record each call
    assert vi.quick_classify_by_color_simple(str(bad))["type"] == "error"
    with pytest.raises(FileNotFoundError):
        vi.classify_by_color_ratio(missing)
    with pytest.raises(OSError):
        vi.classify_by_color_ratio(str(bad))
    with pytest.raises(TypeError):
        vi.quick_identify_enhanced(["not", "a", "key"])


@pytest.mark.parametrize("mode", ["L", "P", "RGBA", "LA"])
def test_pillow_modes_are_converted(tmp_path, mode):
    from PIL import Image
    rgb = np.array(FIXTURES["seal"]()[:, :, ::-1])
    path = str(tmp_path / f"m.png")
    Image.fromarray(rgb).convert(mode).save(path)
    assert typed(vi.classify_by_color_ratio(path)) == typed(oracle.classify_by_color_ratio(path))


def test_finder_marks_make_a_qr_label(tmp_path):
    img = np.full((300, 300, 3), 255, np.uint8)
    for x in (40, 180):
        cv2.rectangle(img, (x, 40), (x + 50, 90), (0, 0, 0), -1)
    path = str(tmp_path / "qr.png")
    cv2.imwrite(path, img)
    assert vi.quick_identify_enhanced(path) == oracle.quick_identify_enhanced(img) == "二维码"
