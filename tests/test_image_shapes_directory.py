"""The directory comparison on two thread pools, its export and the
containment summary, against the restatement over cv2, SciPy and pandas."""
import os

import numpy as np
import pandas as pd
import pytest

from fixtures_image_shapes import *  # noqa: F401,F403
from fixtures_image_shapes import A_SET, CIRCLE, SQUARE, draw_shapes
import image_oracle_shapes as oracle
import vexto_image as vi

COLUMNS = ["image_a", "image_a_path", "image_b", "image_b_path", "relationship", "description", "shapes_in_a",
           "shapes_in_b", "matched_shapes", "avg_similarity"]


def same_table(ours, theirs):
    assert list(ours.columns) == list(theirs.columns) == COLUMNS
    assert len(ours) == len(theirs)
    for column in COLUMNS[:-1]:
        assert list(ours[column]) == list(theirs[column]), column
    np.testing.assert_allclose(ours["avg_similarity"].to_numpy(float), theirs["avg_similarity"].to_numpy(float),
                               rtol=1e-9)


def report_lines(out):
    # The progress bars go to stderr; the signature failures of unreadable
    # files are printed by the worker threads.
    return [line for line in out.split("\n")[:-1] if not line.startswith("提取签名失败")]


@pytest.mark.parametrize("use_prefilter", [True, False])
@pytest.mark.parametrize("workers", [1, 3])
def test_fast_compare_equals_the_restatement(shape_folders, capsys, use_prefilter, workers):
    one, two = shape_folders
    table = vi.FastDirectoryComparator(None, 0.8).fast_compare(one, two, use_prefilter, workers)
    want, lines = oracle.fast_compare(one, two, 0.8, use_prefilter)
    same_table(table, want)
    assert set(table["relationship"]) >= {"identical", "a_contained_in_b", "disjoint"}
    assert report_lines(capsys.readouterr().out) == lines


def test_listing_rules(tmp_path, capsys):
    d = tmp_path / "d"
    d.mkdir()
    for name in ["a.JPG", "b.jpeg", "c.Png", "B.png", "a.png"]:
        draw_shapes(d / name, A_SET)
    (d / "d.gif").write_bytes(b"GIF89a")
    c = vi.FastDirectoryComparator()
    table = c.fast_compare(str(d) + "//", str(d), False, 2)
    assert list(dict.fromkeys(table["image_a"])) == ["B.png", "a.JPG", "a.png", "b.jpeg"]
    assert table["image_a_path"][0] == str(d / "B.png")
    assert len(table) == 16  # the same folder twice, without the prefilter: every image with every one


def test_missing_directory_prints_nothing(shape_folders, capsys):
    one, _ = shape_folders
    with pytest.raises(ValueError, match="^目录不存在: /no/such$"):
        vi.FastDirectoryComparator().fast_compare(one, "/no/such")
    assert capsys.readouterr().out == ""


def test_no_valid_image_gives_the_empty_table(shape_folders, tmp_path, capsys):
    _, two = shape_folders
    empty = tmp_path / "empty"
    empty.mkdir()
    draw_shapes(empty / "blank.png", [])
    table = vi.FastDirectoryComparator().fast_compare(str(empty), two)
    assert table.empty and len(table.columns) == 0
    assert capsys.readouterr().out.split("\n")[-3:] == ["有效图片: 目录1=0, 目录2=4", "没有有效的图片可对比", ""]


def test_no_candidate_pair(tmp_path, capsys):
    one, two = tmp_path / "one", tmp_path / "two"
    one.mkdir()
    two.mkdir()
    draw_shapes(one / "one.png", [(CIRCLE, 60, 60, 20)])
    draw_shapes(two / "many.png", [(SQUARE, 30 + 60 * i, 40 + 60 * j, 15) for i in range(5) for j in range(3)])
    table = vi.FastDirectoryComparator().fast_compare(str(one), str(two))
    assert len(table) == 0
    out = capsys.readouterr().out
    assert "候选对比对: 0 (原始对: 1)\n减少了 100.0% 的对比\n" in out and out.endswith("关系类型统计:\n")


def test_zero_workers(shape_folders, capsys):
    with pytest.raises(ValueError, match="max_workers must be greater than 0"):
        vi.FastDirectoryComparator().fast_compare(*shape_folders, True, 0)
    assert capsys.readouterr().out.endswith("步骤1: 提取图片签名...\n")


def test_host_overrides_are_called(shape_folders):
    calls = []

    class Counting(vi.ShapeSetMatcher):
        def check_containment_relationship(self, matches, shapes_a, shapes_b):
            calls.append(len(matches))
            return super().check_containment_relationship(matches, shapes_a, shapes_b)

    class Failing(vi.ShapeSetMatcher):
        def match_shapes_between_images(self, shapes_a, shapes_b):
            raise KeyError("features")

    one, two = shape_folders
    native = vi.FastDirectoryComparator(None, 0.8).fast_compare(one, two, True, 2)
    counted = vi.FastDirectoryComparator(Counting(0.8)).fast_compare(one, two, True, 2)
    same_table(counted, native)
    assert len(calls) == len(native)
    failed = vi.FastDirectoryComparator(Failing()).fast_compare(one, two, False, 2)
    assert set(failed["relationship"]) == {"error"} and set(failed["description"]) == {"'features'"}
    assert (failed[["shapes_in_a", "shapes_in_b", "matched_shapes", "avg_similarity"]] == 0).all().all()


def test_host_signatures_with_native_matching(shape_folders):
    class Keyed(vi.FastDirectoryComparator):
        def extract_image_signature(self, image_path):
            return super().extract_image_signature(image_path)

    one, two = shape_folders
    same_table(Keyed(None, 0.8).fast_compare(one, two, True, 2),
               vi.FastDirectoryComparator(None, 0.8).fast_compare(one, two, True, 2))


def test_a_failing_signature_task_finishes_the_pool_first(shape_folders):
    seen = []

    class Broken(vi.FastDirectoryComparator):
        def extract_image_signature(self, image_path):
            seen.append(image_path)
            if image_path.endswith("a.png"):
                raise RuntimeError("broken")
            return super().extract_image_signature(image_path)

    with pytest.raises(RuntimeError, match="broken"):
        Broken().fast_compare(*shape_folders, True, 2)
    assert len(seen) == 8  # every submitted task ran


def test_export_files_and_summary(shape_folders, in_tmp_cwd, capsys):
    table = vi.compare_directories_fast(*shape_folders, max_workers=2)
    names = sorted(os.listdir(in_tmp_cwd))
    stamp = names[0][len("shape_comparison_"):-len(".csv")]
    assert names[:3] == [f"shape_comparison_{stamp}.csv", f"shape_comparison_{stamp}.xlsx",
                         f"shape_matches_detail_{stamp}.xlsx"]
    csv = in_tmp_cwd / f"shape_comparison_{stamp}.csv"
    assert csv.read_bytes().startswith(b"\xef\xbb\xbf")
    assert list(pd.read_csv(csv, encoding="utf-8-sig").columns) == COLUMNS
    assert len(pd.read_excel(in_tmp_cwd / f"shape_comparison_{stamp}.xlsx")) == len(table)
    detail = pd.read_excel(in_tmp_cwd / f"shape_matches_detail_{stamp}.xlsx")
    assert list(detail.columns) == ["image_a", "image_b", "relationship", "matched_count", "similarity"]
    assert list(detail["image_a"]) == list(table[table["matched_shapes"] > 0]["image_a"])
    out = capsys.readouterr().out
    assert f"\n结果已导出: shape_comparison_{stamp}.xlsx, shape_comparison_{stamp}.csv\n" in out


def test_exports_in_one_second_keep_each_other(shape_folders, in_tmp_cwd):
    now = pd.Timestamp.now()
    taken = [(now + pd.Timedelta(seconds=k)).strftime("%Y%m%d_%H%M%S") for k in range(3)]
    for stamp in taken:
        (in_tmp_cwd / f"shape_comparison_{stamp}.csv").write_text("earlier")
    vi.compare_directories_fast(*shape_folders, max_workers=2)
    for stamp in taken:
        assert (in_tmp_cwd / f"shape_comparison_{stamp}.csv").read_text() == "earlier"
    new = sorted(n for n in os.listdir(in_tmp_cwd) if (in_tmp_cwd / n).stat().st_size > len("earlier"))
    stamps = {n.rsplit(".", 1)[0].split("_", 2)[-1].replace("comparison_", "").replace("detail_", "") for n in new}
    assert len(new) == 3 and len(stamps) == 1
    (stamp,) = stamps
    assert stamp.endswith("_1") or stamp not in taken


def test_export_can_be_switched_off(shape_folders, in_tmp_cwd):
    table = vi.compare_directories_fast(*shape_folders, 0.9, True, 2, False)
    assert len(table) > 0 and os.listdir(in_tmp_cwd) == []


def summary_table(rows):
    return pd.DataFrame([dict(zip(COLUMNS, r)) for r in rows])


def test_containment_summary():
    table = summary_table([
        ("a", "pa", "b", "pb", "a_contained_in_b", "", 3, 5, 3, 0.9),
        ("c", "pc", "d", "pd", "a_contained_in_b", "", 5, 7, 5, 0.95),
        ("e", "pe", "f", "pf", "identical", "", 2, 2, 2, 1.0),
        ("g", "pg", "h", "ph", "error", "x", 0, 0, 0, 0),
        ("i", "pi", "j", "pj", "b_contained_in_a", "", 4, 2, 2, 0.8),
        ("k", "pk", "l", "pl", "partial_overlap", "", 4, 4, 2, 0.8),
    ])
    s = vi.find_containment_relationships(table)
    assert list(s) == ["a_contained_in_b", "b_contained_in_a", "identical"]
    for t in s.values():
        assert list(t.columns) == ["image_a", "image_b", "matched_shapes", "avg_similarity"]
    assert list(s["a_contained_in_b"]["image_a"]) == ["c", "a"] and list(s["a_contained_in_b"].index) == [1, 0]
    assert list(s["b_contained_in_a"]["image_a"]) == ["i"] and list(s["identical"]["image_a"]) == ["e"]
    s["identical"].loc[2, "image_a"] = "changed"
    assert table.loc[2, "image_a"] == "e"


@pytest.mark.parametrize("table", [pd.DataFrame(), summary_table([]),
                                   summary_table([("k", "pk", "l", "pl", "disjoint", "", 4, 4, 0, 0)])])
def test_containment_summary_of_tables_without_containment(table):
    s = vi.find_containment_relationships(table)
    assert all(t.empty and list(t.columns) == ["image_a", "image_b", "matched_shapes", "avg_similarity"]
               for t in s.values())


@pytest.mark.filterwarnings("ignore:Glyph")
def test_visualize_result_under_agg(tmp_path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    a = draw_shapes(tmp_path / "a.png", A_SET)
    b = draw_shapes(tmp_path / "b.png", A_SET[:2])
    m = vi.ShapeSetMatcher()
    r = m.analyze(a, b, visualize=False)
    plt.close("all")
    assert m.visualize_result(a, b, r["matches"], r["shapes_a"], r["shapes_b"], r["relationship"]) is None
    fig = plt.gcf()
    left, right = fig.axes
    assert left.get_title() == "Image A (3 shapes)" and right.get_title() == "Image B (2 shapes)"
    assert len(left.lines) == len(r["matches"]) == len(right.lines)
    assert fig._suptitle.get_text() == "Relationship: " + r["relationship"][0] + "\n" + r["relationship"][1]["description"]
    labels = [t.get_text() for t in left.texts]
    assert labels == [f"{x['similarity']:.2f}" for x in r["matches"]]
    contour = r["shapes_a"][r["matches"][0]["index_a"]]["contour"]
    assert left.texts[0].get_position() == pytest.approx((contour[:, 0, 0].mean(), contour[:, 0, 1].mean()))
    plt.close("all")
