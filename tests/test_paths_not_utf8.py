"""Folders and files whose names are not UTF-8 (the host sees them as
os.listdir gives them, with surrogate escapes): every entry point that takes
a path or a folder works on them as on UTF-8 names, and its results name the
files by the same str os.listdir gives."""
import os

import cv2
import pytest

from fixtures_image_v6 import text_page
import vexto_page  # noqa: F401  (installs the carried modules)
import vexto_image as vi
import vexto_similarity as vs

ODD, PLAIN = b"\xff\xfe", b"ok"


def twin(root, tail):
    """Two folders holding a page named with `tail` and a mirrored page."""
    base = os.path.join(os.fsencode(str(root)), tail)
    page = cv2.resize(text_page(), (310, 430))
    folders = []
    for n in (b"1", b"2"):
        folder = os.path.join(base, b"d" + n + tail)
        os.makedirs(folder)
        for file, image in ((b"photo" + tail + b".png", page), (b"other.png", cv2.flip(page, 1))):
            with open(os.path.join(folder, file), "wb") as f:
                f.write(cv2.imencode(".png", image)[1].tobytes())
        folders.append(os.fsdecode(folder))
    with open(os.path.join(base, b"note" + tail + b".txt"), "wb") as f:
        f.write("招标文件 第1页\n".encode())
    name = os.fsdecode(b"photo" + tail + b".png")
    assert name in os.listdir(folders[0])
    return {"D1": folders[0], "D2": folders[1], "OUT": os.fsdecode(os.path.join(base, b"out" + tail)),
            "P1": os.path.join(folders[0], name), "P2": os.path.join(folders[1], name), "NAME": name,
            "TXT": os.fsdecode(os.path.join(base, b"note" + tail + b".txt"))}


def keys_of(d):
    return sorted(d) if isinstance(d, dict) else d


# entry point -> call on the twin's names, giving a comparable value.
CASES = {
    "compare_directories_fast": lambda t: vi.compare_directories_fast(t["D1"], t["D2"], export_results=False)
    [["image_a", "image_b", "relationship"]].to_dict("records"),
    "FastDirectoryComparator.fast_compare": lambda t: vi.FastDirectoryComparator().fast_compare(t["D1"], t["D2"])
    [["image_a", "image_a_path", "image_b"]].to_dict("records"),
    "FastDirectoryComparator.extract_image_signature":
        lambda t: vi.FastDirectoryComparator().extract_image_signature(t["P1"])["num_shapes"],
    "ShapeSetMatcher.extract_all_contours": lambda t: len(vi.ShapeSetMatcher().extract_all_contours(t["P1"])),
    "ShapeSetMatcher.analyze": lambda t: vi.ShapeSetMatcher().analyze(t["P1"], t["P2"], visualize=False)
    ["relationship"],
    "extract_non_overlap_templates_batch": lambda t: {
        k: sorted(v) for k, v in vi.extract_non_overlap_templates_batch(t["D1"], t["OUT"]).items()},
    "visualize_non_overlap_regions": lambda t: vi.visualize_non_overlap_regions(t["P1"], t["OUT"])["templates"],
    "preprocess_image": lambda t: vi.preprocess_image(t["P1"])[1],
    "extract_features_batch": lambda t: {k: v["path"] for k, v in vi.extract_features_batch([t["P1"]], 1, 512).items()},
    "extract_multi_peak_features": lambda t: vi.extract_multi_peak_features(t["P1"])["path"],
    "extract_all_regions_from_image_list": lambda t: sorted(
        vi.extract_all_regions_from_image_list([(t["D1"], None, t["NAME"])])[1]),
    "multi_bucket_comparison": lambda t: vi.multi_bucket_comparison(
        [(t["D1"], None, t["NAME"])], [(t["D2"], None, t["NAME"])], output_dir=t["OUT"]) is None,
    "test_phash_distance": lambda t: vi.test_phash_distance(t["P1"], t["P2"]),
    "compare_images2": lambda t: vi.compare_images2(t["P1"], t["P2"]),
    "compare_images": lambda t: vi.compare_images(t["P1"], t["P2"]),
    "draw_crop_region_on_big_image_enhanced": lambda t: vi.draw_crop_region_on_big_image_enhanced(t["P1"], t["P2"])[3],
    "find_images_contained": lambda t: vi.find_images_contained(t["P1"], t["P2"])[0],
    "find_specific_image_match": lambda t: vi.find_specific_image_match([t["P1"]], [t["P2"]], t["P1"], t["P2"]),
    "fd_detect_density": lambda t: vi.fd_detect_density(t["P1"])[0] is not None,
    "fd_findContours_detect": lambda t: len(vi.fd_findContours_detect(t["P1"])[0]),
    "ss_mser_detect": lambda t: vi.ss_mser_detect(t["P1"])[0] is not None,
    "robust_camera_check_v6": lambda t: vi.robust_camera_check_v6(t["P1"])[0],
    "robust_camera_check_v7": lambda t: vi.robust_camera_check_v7(t["P1"])[0],
    "robust_camera_check_v11": lambda t: vi.robust_camera_check_v11(t["P1"])[0],
    "classify_by_color_ratio_accurate": lambda t: keys_of(vi.classify_by_color_ratio_accurate(t["P1"])),
    "quick_detect": lambda t: vi.quick_detect(t["P1"]),
    "is_heavy_text_image_simple": lambda t: vi.is_heavy_text_image_simple(t["P1"]),
    "check_if_heavy_text": lambda t: vi.check_if_heavy_text(t["P1"]),
    "get_phash": lambda t: str(vi.get_phash(t["P1"])),
    "imread": lambda t: vi.imread(t["P1"]).shape,
    "read_file_or_url": lambda t: vs.read_file_or_url(t["TXT"]),
    "load_whitelist": lambda t: vs.load_whitelist(t["TXT"]),
}


def plain_text(value):
    """The text of a result with the odd twin's names read as the plain one's."""
    return repr(value).replace(repr(os.fsdecode(ODD))[1:-1], os.fsdecode(PLAIN))


@pytest.mark.parametrize("name", CASES)
def test_names_that_are_not_utf8(name, tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    plain, odd = twin(tmp_path, PLAIN), twin(tmp_path, ODD)
    expected = CASES[name](plain)
    got = CASES[name](odd)
    assert plain_text(got) == repr(expected)
    out = capsys.readouterr().out
    assert "Unable to cast" not in out and "UnicodeDecodeError" not in out


def test_results_name_files_as_the_listing_does(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    t = twin(tmp_path, ODD)
    rows = vi.compare_directories_fast(t["D1"], t["D2"], export_results=False)
    assert t["NAME"] in set(rows["image_a"]) and t["P1"] in set(rows["image_a_path"])
    batch = vi.extract_non_overlap_templates_batch(t["D1"], t["OUT"])
    assert os.fsdecode(b"photo" + ODD) in batch
    assert all(os.path.exists(p) for v in batch.values() for p in v["templates"])


def blocked(path):
    """Makes `path` a folder, so an image cannot be written under its name."""
    os.makedirs(path)
    return path


# entry point -> (call failing on the twin's names, the host exception it raises)
FAILURES = {
    "extract_non_overlap_templates_batch": (lambda t: (
        blocked(os.path.join(t["OUT"], t["NAME"][:-4], t["NAME"][:-4] + "_top3_non_overlap.jpg")),
        vi.extract_non_overlap_templates_batch(t["D1"], t["OUT"])), OSError),
    "visualize_non_overlap_regions": (lambda t: (
        blocked(os.path.join(t["OUT"], t["NAME"][:-4] + "_top3_non_overlap.jpg")),
        vi.visualize_non_overlap_regions(t["P1"], t["OUT"])), OSError),
    "preprocess_image": (lambda t: vi.preprocess_image(t["P1"] + ".gone"), ValueError),
    "ShapeSetMatcher.extract_all_contours": (lambda t: vi.ShapeSetMatcher().extract_all_contours(t["TXT"]),
                                             ValueError),
    "FastDirectoryComparator.fast_compare": (lambda t: vi.FastDirectoryComparator().fast_compare(
        t["D1"] + ".gone", t["D2"]), ValueError),
    "robust_camera_check_v6": (lambda t: vi.robust_camera_check_v6(t["TXT"]), ValueError),
    "final_classify": (lambda t: vi.final_classify(t["TXT"]), ValueError),
    "compare_images": (lambda t: vi.compare_images(t["TXT"], t["P1"]), ValueError),
}


@pytest.mark.parametrize("name", FAILURES)
def test_errors_quote_names_as_the_host_does(name, tmp_path, monkeypatch, capsys):
    # An error whose text quotes a name that is not UTF-8 is still raised,
    # the name in it as the host's str (surrogate escapes), like its twin's.
    monkeypatch.chdir(tmp_path)
    call, kind = FAILURES[name]
    raised = {}
    for side, tail in (("plain", PLAIN), ("odd", ODD)):
        with pytest.raises(kind) as caught:
            call(twin(tmp_path, tail))
        raised[side] = caught.value
    assert type(raised["odd"]) is type(raised["plain"]) is kind
    assert os.fsdecode(ODD) in str(raised["odd"]) and plain_text(str(raised["odd"])) == repr(str(raised["plain"]))
    capsys.readouterr()
