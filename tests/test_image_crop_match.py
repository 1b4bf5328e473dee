"""The crop match on generated textures and on hand-made keypoint caches:
verdicts, corner positions, every failure form with its line, the cache's
part, and the containment question of the host."""
import os

import cv2
import numpy as np
import pytest

from fixtures_crop import *  # noqa: F401,F403
import vexto_image as vi

DETAIL_KEYS = ["big_img_size", "small_img_size", "num_features_big", "num_features_small", "total_matches",
               "inlier_matches", "outlier_matches", "inlier_ratio", "projected_area", "area_ratio", "aspect_ratio",
               "edge_consistency", "is_convex", "is_fully_inside", "outside_ratio", "confidence", "is_contained",
               "match_density", "corners", "homography_matrix", "use_cache", "processing_time"]


def failure(reason, **count):
    return (None, None, 0, False, 0.0, {"error": reason, **count})


def corners_of(result):
    return result[1].reshape(4, 2)


@pytest.fixture(scope="module")
def scene(tmp_path_factory):
    folder = tmp_path_factory.mktemp("scene")
    big = texture(600, 800, seed=3)
    return {
        "folder": folder,
        "big": write(folder / "big.png", big),
        # x 200..600, y 100..400 shrunk by 3/4: corners at the box in the big image.
        "rescaled": write(folder / "rescaled.png", rescaled_crop(big, (200, 100, 400, 300), (300, 225))),
        "skewed": write(folder / "skewed.jpg", skewed_crop(big, (100, 250, 360, 300), 12)),
        "unrelated": write(folder / "unrelated.png", texture(300, 300, seed=99)),
        "flat": write(folder / "flat.png", np.full((200, 200, 3), 128, np.uint8)),
        "large": write(folder / "large.png", cv2.resize(big, (2000, 1500), interpolation=cv2.INTER_CUBIC)),
    }


def test_rescaled_crop_is_found_where_it_was_cut(scene, capsys):
    r = vi.draw_crop_region_on_big_image_enhanced(scene["big"], scene["rescaled"])
    assert len(r) == 6 and r[0] is None
    assert r[1].dtype == np.int32 and r[1].shape == (4, 1, 2)
    assert np.abs(corners_of(r) - [[200, 100], [200, 400], [600, 400], [600, 100]]).max() <= 3
    assert r[3] is True and 0.9 < r[4] <= 1.0 and r[2] >= 50
    details = r[5]
    assert list(details) == DETAIL_KEYS
    assert details["big_img_size"] == (600, 800) and details["small_img_size"] == (225, 300)
    assert details["corners"] == r[1].tolist() and details["use_cache"] is False
    assert details["inlier_matches"] == r[2] and details["confidence"] == r[4]
    assert details["inlier_matches"] + details["outlier_matches"] == details["total_matches"]
    assert abs(details["area_ratio"] - 0.25) < 0.01 and details["is_fully_inside"] is True
    assert all(type(details[k]) is float for k in ("inlier_ratio", "projected_area", "aspect_ratio",
                                                   "processing_time"))
    out = capsys.readouterr().out.splitlines()
    assert sorted(out) == sorted(["CACHE SAVE " + scene["big"] + ".npz", "CACHE SAVE " + scene["rescaled"] + ".npz"])


def test_skewed_crop_and_swapped_arguments(scene):
    r = vi.draw_crop_region_on_big_image_enhanced(scene["skewed"], scene["big"])
    assert r[3] is True
    expected = [[100, 250], [100, 550], [460, 550], [460, 250]]
    assert np.abs(corners_of(r) - expected).max() <= 15
    # The second image is the big one: corners lie in its space.
    assert r[5]["big_img_size"] == (600, 800)


def test_unrelated_images_are_not_contained(scene):
    r = vi.draw_crop_region_on_big_image_enhanced(scene["big"], scene["unrelated"])
    assert r[3] is False
    assert r[5].get("error") == "匹配点不足" or r[5]["confidence"] < 0.9


def test_cached_images_are_not_decoded_again(scene, tmp_path, capsys):
    vi.draw_crop_region_on_big_image_enhanced(scene["big"], scene["rescaled"])
    capsys.readouterr()
    # Sizes read from a cache come back as the stored int32 values.
    r = vi.draw_crop_region_on_big_image_enhanced(scene["big"], scene["rescaled"], use_cache=True)
    assert r[3] is True and r[5]["use_cache"] is True
    assert all(type(v) is np.int32 for v in r[5]["big_img_size"])
    assert capsys.readouterr().out == ""
    assert vi.find_images_contained(scene["big"], scene["rescaled"]) == (True, pytest.approx(r[4], abs=0.05))


def test_large_images_are_matched_on_their_working_copies(scene):
    r = vi.draw_crop_region_on_big_image_enhanced(scene["large"], scene["rescaled"])
    assert r[5]["big_img_size"] == (768, 1024) and r[3] is True
    save_path = str(scene["folder"] / "never.png")
    vi.draw_crop_region_on_big_image_enhanced(scene["large"], scene["rescaled"], 1024, save_path)
    assert not os.path.exists(save_path)


def test_failures_of_the_inputs(scene, tmp_path, capsys):
    missing = str(tmp_path / "missing.png")
    garbage = write(tmp_path / "ok.png", texture(50, 50))
    with open(garbage, "wb") as f:
        f.write(b"not an image")
    other = write(tmp_path / "other.png", texture(200, 200, seed=5))

    assert vi.draw_crop_region_on_big_image_enhanced(missing, other, use_cache=True) == failure("缓存加载失败")
    assert capsys.readouterr().out == "缓存加载失败且不允许重新提取: " + missing + "\n"

    assert vi.draw_crop_region_on_big_image_enhanced(garbage, other) == failure("图像读取失败")
    assert capsys.readouterr().out == "无法读取图像1: " + garbage + "\n"
    assert not os.path.exists(other + ".npz")  # the second image was not touched

    assert vi.draw_crop_region_on_big_image_enhanced(other, missing) == failure("图像读取失败")
    # The reader reports each failed attempt at the missing file before the crop match's line.
    out = capsys.readouterr().out.splitlines()
    assert out[0] == "CACHE SAVE " + other + ".npz" and out[-1] == "无法读取图像2: " + missing

    assert vi.draw_crop_region_on_big_image_enhanced(other, scene["flat"]) == failure("特征点不足")
    assert capsys.readouterr().out == "特征提取失败或特征点不足\n"
    assert not os.path.exists(scene["flat"] + ".npz")
    assert vi.find_images_contained(str(tmp_path / "x.png"), other) == (False, 0.0)


@pytest.mark.parametrize("n,reason", [(9, "特征点不足"), (10, None)])
def test_ten_keypoints_pass_the_keypoint_test(tmp_path, capsys, n, reason):
    big, small = matched_caches(tmp_path, n, 0)
    r = vi.draw_crop_region_on_big_image_enhanced(big, small, use_cache=True)
    if reason:
        assert r == failure(reason)
    else:
        assert r[5]["total_matches"] == 10 and r[2] == 10
        assert np.abs(corners_of(r) - [[40, 30], [40, 430], [640, 430], [640, 30]]).max() <= 1


def test_too_few_good_matches(tmp_path, capsys):
    big, small = matched_caches(tmp_path, 12, 0)
    rng = np.random.default_rng(5)
    savez_cache(small, [(float(i), float(i), 4.0, 0.0, 0.0, 0, -1) for i in range(12)],
                rng.normal(0, 1, (12, 128)).astype(np.float32) * 50 + 100, 60000, (200, 300))
    r = vi.draw_crop_region_on_big_image_enhanced(big, small, use_cache=True)
    assert r[:5] == (None, None, 0, False, 0.0) and r[5]["error"] == "匹配点不足"
    assert list(r[5]) == ["error", "match_count"] and r[5]["match_count"] < 10
    assert capsys.readouterr().out == "优质匹配点不足: %d\n" % r[5]["match_count"]


def test_degenerate_points_give_no_homography(tmp_path, capsys):
    big, small = matched_caches(tmp_path, 20, 0)
    des = np.load(small + ".npz")["des"]
    savez_cache(small, [(10.0, 10.0, 4.0, 0.0, 0.0, 0, -1)] * 20, des, 60000, (200, 300))
    assert vi.draw_crop_region_on_big_image_enhanced(big, small, use_cache=True) == failure("无法计算单应性矩阵")
    assert capsys.readouterr().out == "无法计算单应性矩阵\n"


def test_half_inliers_fail_the_verdict(tmp_path):
    big, small = matched_caches(tmp_path, 15, 15)
    r = vi.draw_crop_region_on_big_image_enhanced(big, small, use_cache=True)
    assert r[5]["total_matches"] == 30 and 15 <= r[2] <= 16
    assert r[3] is False


def test_binary_descriptors_use_the_hamming_matcher(tmp_path):
    big, small = matched_caches(tmp_path, 30, 0)
    rng = np.random.default_rng(8)
    bits = rng.integers(0, 256, (30, 32), dtype=np.uint8)
    for path in (big, small):
        z = np.load(path + ".npz")
        savez_cache(path, [tuple(r) for r in z["kp"].tolist()], bits, float(z["area"][0]), z["img_size"])
    r = vi.draw_crop_region_on_big_image_enhanced(big, small, use_cache=True)
    assert r[3] is True and r[2] == 30
    # Float descriptors in the small image, bytes in the big one: OpenCV refuses them.
    z = np.load(small + ".npz")
    savez_cache(small, [tuple(r) for r in z["kp"].tolist()], np.ones((30, 128), np.float32), 60000, (200, 300))
    with pytest.raises(cv2.error, match="OpenCV"):
        vi.draw_crop_region_on_big_image_enhanced(big, small, use_cache=True)


def test_equal_areas_make_the_first_image_big(tmp_path):
    big, small = matched_caches(tmp_path, 30, 0, big=(200, 300), small=(200, 300), scale=1.0, offset=(0, 0))
    z = np.load(big + ".npz")
    savez_cache(big, [tuple(r) for r in z["kp"].tolist()], z["des"], 60000, (200, 301))
    r = vi.draw_crop_region_on_big_image_enhanced(big, small, use_cache=True)
    assert r[5]["big_img_size"] == (200, 301)
    r = vi.draw_crop_region_on_big_image_enhanced(small, big, use_cache=True)
    assert r[5]["big_img_size"] == (200, 300)


@pytest.mark.parametrize("scale, contained, reason", [
    (0.02, False, "scale 0.0200 from the small image is under 0.05"),  # the small image squeezed into 6 x 4 px
    (0.5, True, None),
])
def test_collapsed_projection_is_no_containment(tmp_path, scale, contained, reason):
    big, small = matched_caches(tmp_path, 60, 0, scale=scale, offset=(100, 100))
    r = vi.draw_crop_region_on_big_image_enhanced(big, small, use_cache=True)
    assert r[2] >= 50 and r[3] is contained and r[4] > 0.9
    assert r[5].get("degenerate_projection") == reason
    keys = list(r[5])
    assert len(keys) == (23 if reason else 22) and keys[-1] == "processing_time"
