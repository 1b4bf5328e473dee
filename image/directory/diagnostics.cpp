// Diagnostics of the region matching: the matches between two named images
// of two documents, the close region hashes of two images, and what the
// contour detector finds in one image.
#include <pybind11/pybind11.h>

#include <opencv2/imgcodecs.hpp>

#include <string>

#include "core/console.h"
#include "core/host_gil.h"
#include "core/host_path.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "image/buckets/bucket_match.h"
#include "image/buckets/host_buckets.h"
#include "image/buckets/region_extraction.h"
#include "image/common/apart_calls.h"
#include "image/fingerprint/host_imread.h"
#include "image/regions/host_detectors.h"
#include "image/regions/host_hash.h"

namespace py = pybind11;

namespace vexto::image {
namespace {

// Runs the host's str() on the value, so the GIL must be held.
std::string text(py::handle value) { return to_utf8(py::str(value)); }

// Scans in order and compares the element at index 2 with the host's own ==, so the first of
// several entries with the same name wins. The result takes its own reference, as `item` is only
// borrowed from the iteration. None means that no entry matched.
py::object first_named(py::handle inventory, py::handle name) {
  for (py::handle item : inventory) {
    if (py::object(item[py::int_(2)]).equal(name)) return py::reinterpret_borrow<py::object>(item);
  }
  return py::none();
}

// Looks up both entries, extracts the regions of each, sorts them into buckets and matches the two
// bucket sets. None means that a name was not found; an empty list means that both were found but
// no regions matched.
py::object find_specific_image_match(py::object dir1_images, py::object dir2_images, py::object target_img1,
                                     py::object target_img2, py::object bits, py::object max_hamming_distance) {
  print_line("查找特定匹配: " + text(target_img1) + " ↔ " + text(target_img2));
  py::object item1 = first_named(dir1_images, target_img1);
  py::object item2 = first_named(dir2_images, target_img2);
  if (item1.is_none() || item2.is_none()) {
    print_line("找不到目标图像: " + text(target_img1) + " 或 " + text(target_img2));
    return py::none();
  }
  print_line("\n提取图像区域...");
  // Each image goes in as a list of its own, so that its regions stay apart from the other's; [0]
  // then takes the regions out of the extraction's result.
  py::list one;
  one.append(item1);
  py::object regions1 = extract_regions_with_boxes(one, py::int_(4))[0];
  py::list two;
  two.append(item2);
  py::object regions2 = extract_regions_with_boxes(two, py::int_(4))[0];
  print_line("图1区域数: " + std::to_string(py::len(regions1)) + ", 图2区域数: " + std::to_string(py::len(regions2)));
  // Both sides must be built with the same `bits`, because their buckets are compared with each
  // other.
  py::object buckets1 = create_buckets(regions1, bits, py::none());
  py::object buckets2 = create_buckets(regions2, bits, py::none());
  py::list matches = find_bucket_matches(buckets1, buckets2, max_hamming_distance, py::int_(100), false);
  print_line("\n找到 " + std::to_string(py::len(matches)) + " 对匹配区域");
  for (py::handle m : matches) {
    // Matches are read by position: 1 and 3 identify the regions, 4 and 5 are their boxes and 6 is
    // the distance. A change to that layout has to be followed here.
    print_line("  区域" + text(m[py::int_(1)]) + " (box=" + text(m[py::int_(4)]) + ") ↔ 区域" + text(m[py::int_(3)]) +
               " (box=" + text(m[py::int_(5)]) + "), 距离=" + text(m[py::int_(6)]));
  }
  return matches;
}

// Keeps the detector's settings the same for both callers, with only `debug` varying. They read
// the result by position: 0 boxes (may be None), 2 valid contours, 3 raw contours, 4 hashes.
py::tuple contour_regions(const std::string& path, bool debug) {
  return fd_findContours_detect(path, false, "default", debug, true, py::bool_(false));
}

void test_phash_distance(const HostPath& img1_path, const HostPath& img2_path) {
  py::tuple r1 = contour_regions(img1_path, false);
  py::tuple r2 = contour_regions(img2_path, false);
  // None is tested before the length, since len() of None raises. Without regions on either side
  // the function ends and prints nothing.
  if (r1[0].is_none() || py::len(r1[0]) == 0 || r2[0].is_none() || py::len(r2[0]) == 0) return;
  py::object h1 = r1[4], h2 = r2[4];
  print_line("图1区域数: " + std::to_string(py::len(h1)));
  print_line("图2区域数: " + std::to_string(py::len(h2)));
  // The hashes are converted in list order, so an index into `a` or `b` is also the region's
  // number in the printed lines.
  std::vector<RegionHash> a, b;
  for (py::handle h : h1) a.push_back(region_hash(h));
  for (py::handle h : h2) b.push_back(region_hash(h));
  std::vector<HashPairMatch> close;
  match_hash_lists(a, b, 9, close);  // distances below 10
  for (const HashPairMatch& p : close) {
    print_line("  区域" + std::to_string(p.first) + " ↔ 区域" + std::to_string(p.second) +
               ": 汉明距离=" + std::to_string(p.distance));
  }
}

// The image's (height, width, channels) text, or nullopt when it cannot be read.
std::optional<std::string> image_dimensions(const py::object& image_path, bool blocal) {
  if (blocal) {
    // The path is converted while the GIL is still held; the decoding below then works on plain
    // bytes only.
    const std::string bytes = platform_path(image_path);
    cv::Mat img;
    {
      vexto::HostGilRelease release;
      img = imread_apart(bytes, cv::IMREAD_COLOR);
    }
    if (img.empty()) return std::nullopt;
    // Written like the text of a host shape tuple, so both branches read alike: 480 rows and 640
    // columns give "(480, 640, 3)". IMREAD_COLOR makes it 3 channels even for a grey file.
    return "(" + std::to_string(img.rows) + ", " + std::to_string(img.cols) + ", " + std::to_string(img.channels()) +
           ")";
  }
  py::object img = host_imread(py::make_tuple(image_path), py::kwargs());
  if (img.is_none()) return std::nullopt;
  return text(img.attr("shape"));
}

// Prints the dimensions first, then runs the detector with its debug output on and lists each box
// with its hash. `blocal` only selects the reader used for the dimensions; the detector gets the
// platform path either way. Returns None when the image cannot be read or the detector gives None,
// else the full boxes and hashes.
py::object debug_detector(py::object image_path, bool blocal) {
  const std::string rule(60, '=');
  print_line("");
  print_line(rule);
  print_line("调试: " + text(image_path));
  print_line(rule);
  std::optional<std::string> dims = image_dimensions(image_path, blocal);
  if (!dims) {
    print_line("无法读取图像: " + text(image_path));
    return py::none();
  }
  print_line("图像尺寸: " + *dims);
  py::tuple r = contour_regions(platform_path(image_path), true);
  if (r[0].is_none()) {
    print_line("检测器返回 None");
    return py::none();
  }
  py::object boxes = r[0], hashes = r[4];
  print_line("");
  print_line("检测结果:");
  print_line("  保留区域数: " + std::to_string(py::len(boxes)));
  print_line("  有效轮廓数: " + std::to_string(py::len(r[2])));
  print_line("  原始轮廓数: " + std::to_string(py::len(r[3])));
  // The shorter list sets the count, so that neither index runs out: 5 boxes with 4 hashes print 4
  // lines.
  const size_t n = std::min(py::len(boxes), py::len(hashes));
  for (size_t i = 0; i < n; ++i) {
    py::object box = boxes[py::int_(i)], hash = hashes[py::int_(i)];
    const std::string head = "  区域" + std::to_string(i) + ": box=" + text(box);
    // substr stops at the end of the text, so a hash shorter than 16 characters is printed whole.
    print_line(hash.is_none() ? head + ", pHash=None" : head + ", pHash=" + text(hash).substr(0, 16) + "...");
  }
  return py::make_tuple(boxes, hashes);
}

void bind_diagnostics(py::module_& m) {
  using py::arg;
  py::options options;
  // Applies to the functions defined after it, and pybind11 restores the old setting when
  // `options` goes out of scope.
  options.disable_function_signatures();
  m.def("find_specific_image_match", &find_specific_image_match, py::doc("专门查找特定两张图像的匹配"),
        arg("dir1_images"), arg("dir2_images"), arg("target_img1"), arg("target_img2"), arg("bits") = 10,
        arg("max_hamming_distance") = 10);
  m.def("test_phash_distance", &test_phash_distance, arg("img1_path"), arg("img2_path"));
  m.def("debug_detector", &debug_detector, arg("image_path"), arg("blocal") = false);
}

const BindingRegistrar kDiagnostics("vexto_image", 142, bind_diagnostics);

}  // namespace
}  // namespace vexto::image
