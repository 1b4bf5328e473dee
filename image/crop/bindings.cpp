// Host functions of the crop location: the working-copy resize, the
// keypoint cache, the crop match and the containment question.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "core/host_gil.h"
#include "core/host_path.h"
#include "core/module_bindings.h"
#include "core/thread_pool.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "image/common/owned_mat.h"
#include "image/crop/crop_match.h"
#include "image/crop/host_opencv.h"
#include "image/crop/keypoint_cache.h"
#include "image/crop/working_copy.h"
#include "image/typecheck/host_calls.h"
#include "image/common/host_own_failures.h"

namespace py = pybind11;

namespace vexto::image {
namespace {

// Returns the image and the factor applied to it. Small images come back as they are with factor
// 1.0; larger arrays go through the native resize and other objects through the host's cv2, so
// both routes end in the same kind of (image, scale) pair.
py::tuple resize_if_needed_host(py::object img, double max_size) {
  // An array's own shape and pixels (nothing a subclass overrides is asked).
  img = plain_if_array(img);
  py::tuple shape = img.attr("shape");
  if (py::len(shape) < 2) {
    throw py::value_error("not enough values to unpack (expected 2, got " + std::to_string(py::len(shape)) + ")");
  }
  const double h = py::float_(shape[0]).cast<double>(), w = py::float_(shape[1]).cast<double>();
  // The longer side decides, and a side equal to the limit is not resized. With a limit of 1024, a
  // 2048 x 1000 image gets the factor 0.5.
  if (std::max(h, w) <= max_size) return py::make_tuple(img, 1.0);
  if (!py::isinstance<py::array>(img)) {
    // No array: the host's own resize takes it or refuses it.
    const double scale = max_size / std::max(h, w);
    py::module_ cv2 = py::module_::import("cv2");
    // cv2 takes the target size as (width, height), the reverse of the shape order, and the casts
    // cut fractions off.
    py::object resized = cv2.attr("resize")(img, py::make_tuple(static_cast<long long>(w * scale),
                                                                static_cast<long long>(h * scale)),
                                            py::arg("interpolation") = cv2.attr("INTER_AREA"));
    return py::make_tuple(resized, scale);
  }
  return with_opencv_errors([&] {
    cv::Mat view = host_image_view(py::reinterpret_borrow<py::array>(img), {"resize"});
    std::pair<cv::Mat, double> resized;
    {
      vexto::HostGilRelease release;
      // One resize of the whole picture, which cannot poll: apart, on a copy
      // (an empty one keeps its sides only as it is, for the library's error).
      resized = view.empty() ? resize_if_needed(view, max_size)
                             : vexto::call_interruptibly(
                                   [view = owned_mat(view), max_size] { return resize_if_needed(view, max_size); });
    }
    // Building the host array needs the interpreter lock, so it happens after the block above has
    // ended and the lock is held again.
    return py::make_tuple(host_array_of(resized.first), resized.second);
  });
}

// Converts the host's keypoints, descriptors, area and size into native arrays, encodes them as
// one archive and writes it. Missing or empty keypoints return false before anything else is
// converted. A failure that is not rethrown as the host's own is reported and also becomes false,
// so callers must check the result.
bool save_features_to_cache(py::object img_path, py::object kp, py::object des, py::object area, py::object img_size,
                            py::object max_size) {
  // The offset has to point at the first statement inside the try block, because this number goes
  // into the failure report. Adding a line between the two means changing the offset.
  const int guarded_line = __LINE__ + 2;
  try {
    if (kp.is_none() || py::len(kp) == 0) return false;
    NpyArray records = keypoint_records(keypoints_from_host(kp));
    std::optional<NpyArray> descriptors;
    if (!des.is_none()) descriptors = npy_from_host(des);
    const double area_value = py::float_(area).cast<double>();
    std::optional<NpyArray> size;
    if (!img_size.is_none()) size = npy_from_host(img_size, "int32");
    // The limit passes through a one-element int32 array, so it follows the array conversion's
    // rules rather than those of a direct C++ cast.
    const long long limit = npy_from_host(py::make_tuple(max_size), "int32").integer(0);
    // The host forms the name, so a path that is not text fails with the host's own error.
    const std::string path = platform_path(img_path + py::str(""));
    std::string archive = encode_keypoint_cache(records, descriptors, area_value, size, static_cast<int32_t>(limit));
    LineSink sink;
    // From here on only C++ strings and the sink are used. The guard is destroyed before the catch
    // block runs, so the handler may call the interpreter again.
    vexto::HostGilRelease release;
    return save_keypoint_cache(path, archive, sink);
  } catch (...) {
    rethrow_if_host_own();
    std::string text = current_error_text();
    report_error(guarded_line, text + " " + to_utf8(py::str(img_path)));
    return false;
  }
}

// Reads the cache entry of an image and returns (keypoints, descriptors, area, size). An absent
// entry and a reported failure both give four None values, so a caller cannot tell them apart from
// the result. The size limit is accepted but has no influence on which entry is read.
py::tuple load_features_from_cache(py::object img_path, py::object /*max_size*/) {
  const int guarded_line = __LINE__ + 2;
  try {
    const std::string path = platform_path(img_path + py::str(""));
    LineSink sink;
    std::optional<KeypointCache> cache;
    {
      vexto::HostGilRelease release;
      cache = load_keypoint_cache(path, sink);
    }
    if (!cache) return py::make_tuple(py::none(), py::none(), py::none(), py::none());
    // Descriptors and size are optional in an entry; each one that is absent becomes None while
    // the rest is still returned.
    py::object des = cache->descriptors ? py::object(host_array_of(*cache->descriptors)) : py::none();
    py::object size = cache->img_size ? py::object(py::tuple(host_array_of(*cache->img_size))) : py::none();
    return py::make_tuple(host_keypoints(cache->keypoints), des, cache->area, size);
  } catch (...) {
    rethrow_if_host_own();
    std::string text = current_error_text();
    report_error(guarded_line, text + " " + to_utf8(py::str(img_path)));
    return py::make_tuple(py::none(), py::none(), py::none(), py::none());
  }
}

// Without a stored type the tuple holds plain Python integers. With one, the values go through a
// NumPy array of that type, so the tuple holds NumPy scalars like those the cache loader returns.
py::tuple host_size(const std::vector<long long>& size, const std::string& stored_type) {
  if (stored_type.empty()) return py::cast(size);
  py::module_ np = py::module_::import("numpy");
  return py::tuple(np.attr("array")(py::cast(size), np.attr("dtype")(stored_type)));
}

py::dict host_details(const CropMatchDetails& d) {
  const CropGeometry& g = d.geometry;
  py::dict out;
  out["big_img_size"] = host_size(d.big_size, d.big_size_type);
  out["small_img_size"] = host_size(d.small_size, d.small_size_type);
  out["num_features_big"] = d.num_features_big;
  out["num_features_small"] = d.num_features_small;
  out["total_matches"] = d.total_matches;
  out["inlier_matches"] = d.inlier_matches;
  out["outlier_matches"] = d.outlier_matches;
  out["inlier_ratio"] = g.inlier_ratio;
  out["projected_area"] = g.projected_area;
  out["area_ratio"] = g.area_ratio;
  out["aspect_ratio"] = g.aspect_ratio;
  out["edge_consistency"] = g.edge_consistency;
  out["is_convex"] = g.is_convex;
  out["is_fully_inside"] = g.is_fully_inside;
  out["outside_ratio"] = g.outside_ratio;
  out["confidence"] = g.confidence;
  out["is_contained"] = g.is_contained;
  // This key exists only for a degenerate projection, so readers must test for its presence
  // instead of reading it unconditionally.
  if (!g.degenerate.empty()) out["degenerate_projection"] = g.degenerate;
  out["match_density"] = g.match_density;
  return out;
}

// Lays the corners out as an int32 array of shape (4, 1, 2), the form OpenCV's Python functions
// use for contours.
py::array host_corners(const std::array<cv::Point, 4>& corners) {
  py::array_t<int32_t> out({4, 1, 2});
  auto view = out.mutable_unchecked<3>();
  for (int i = 0; i < 4; ++i) {
    view(i, 0, 0) = corners[i].x;
    view(i, 0, 1) = corners[i].y;
  }
  return out;
}

// Builds the six-part result: None, corners, inlier count, verdict, confidence, details. A failed
// match keeps the same length, with None for the corners and zero or false for the numbers, so
// callers can unpack it without checking first. Its details hold the error and, where one applies,
// the count that fell short.
py::tuple host_crop_result(const CropMatchResult& r, py::object use_cache) {
  if (!r.ok()) {
    py::dict details;
    details["error"] = r.error;
    if (!r.count_key.empty()) details[py::str(r.count_key)] = r.count;
    return py::make_tuple(py::none(), py::none(), 0, false, 0.0, details);
  }
  py::dict details = host_details(r.details);
  py::list nested;
  for (const cv::Point& p : r.corners) {
    py::list point;
    // Each point is wrapped in a list of its own, so the nested lists mirror the (4, 1, 2) shape
    // of the corner array.
    point.append(py::cast(std::vector<int>{p.x, p.y}));
    nested.append(point);
  }
  details["corners"] = nested;
  py::list matrix;
  for (int row = 0; row < 3; ++row) {
    // The homography is stored flat, row by row: row 1 takes elements 3 to 5.
    matrix.append(py::cast(std::vector<double>(r.details.homography.begin() + 3 * row,
                                               r.details.homography.begin() + 3 * row + 3)));
  }
  details["homography_matrix"] = matrix;
  // The caller's own object is handed back, not the boolean derived from it for the match options.
  details["use_cache"] = use_cache;
  details["processing_time"] = r.details.processing_time;
  return py::make_tuple(py::none(), host_corners(r.corners), r.num_inliers, r.is_contained(), r.confidence(),
                        details);
}

// Runs the whole match without the interpreter lock and converts the result once the lock is back.
// The save path is accepted but nothing is drawn or written to it.
py::tuple draw_crop_region_on_big_image_enhanced(const HostPath& img_path1, const HostPath& img_path2,
                                                 double max_size, py::object /*save_path*/, py::object use_cache) {
  const CropMatchOptions options{max_size, py::bool_(use_cache)};
  CropMatchResult result = with_opencv_errors([&] {
    vexto::HostGilRelease release;
    LineSink sink;
    return crop_match(img_path1, img_path2, options, sink);
  });
  return host_crop_result(result, use_cache);
}

py::tuple find_images_contained(const HostPath& img1, const HostPath& img2, py::object use_cache) {
  py::tuple r = draw_crop_region_on_big_image_enhanced(img1, img2, 1024, py::str(""), use_cache);
  // Positions 3 and 4 of the result tuple are the verdict and the confidence, so the order in
  // host_crop_result must not change. A failed match gives (False, 0.0).
  return py::make_tuple(r[3], r[4]);
}

// The two matching functions differ in their default for use_cache. The containment question
// defaults to true, so an image without a usable cache entry yields (False, 0.0) unless the caller
// passes false.
void bind_crop(py::module_& m) {
  using py::arg;
  py::options options;
  options.disable_function_signatures();
  m.def("resize_if_needed", &resize_if_needed_host, py::doc("如果图像尺寸超过max_size，按比例压缩（仅用于缓存生成）"),
        arg("img"), arg("max_size") = 1024);
  m.def("save_features_to_cache", &save_features_to_cache, py::doc("使用NPZ保存特征到缓存（字节数组方式）"),
        arg("img_path"), arg("kp"), arg("des"), arg("area"), arg("img_size") = py::none(), arg("max_size") = 1024);
  m.def("load_features_from_cache", &load_features_from_cache, py::doc("从NPZ加载特征（字节数组方式）"),
        arg("img_path"), arg("max_size") = 1024);
  m.def("draw_crop_region_on_big_image_enhanced", &draw_crop_region_on_big_image_enhanced, arg("img_path1"),
        arg("img_path2"), arg("max_size") = 1024, arg("save_path") = "", arg("use_cache") = false);
  m.def("find_images_contained", &find_images_contained,
        py::doc("判断两张图片是否存在包含关系\n\n返回 (是否包含, 置信度)"), arg("img1"), arg("img2"),
        arg("use_cache") = true);
}

const BindingRegistrar kCrop("vexto_image", 150, bind_crop);

}  // namespace
}  // namespace vexto::image
