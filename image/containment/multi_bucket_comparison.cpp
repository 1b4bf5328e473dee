// The host's multi-bucket containment search between two documents' image
// inventories: page crops wider than 300 pixels that the image-type check
// calls photographs, their features, one bucket index per document, and the
// crop match on the pairs that share a bucket.
#include <pybind11/pybind11.h>

#include <cstdio>
#include <unordered_set>

#include "core/console.h"
#include "core/host_gil.h"
#include "core/host_path.h"
#include "core/regex.h"
#include "core/thread_pool.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "image/containment/containment_host.h"
#include "image/crop/crop_match.h"
#include "image/fingerprint/side_file.h"
#include "image/typecheck/camera_check.h"
#include "image/typecheck/check_file.h"

namespace py = pybind11;

namespace vexto::image {
namespace {

constexpr long kMinCropWidth = 300;

size_t count_of(std::string_view text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The full paths of the inventory items that name page crops ("img_...",
// ".png" or ".jpg") outside nested document folders, in inventory order.
std::vector<std::string> inventory_paths(py::handle inventory) {
  std::vector<std::string> paths;
  for (py::handle item : inventory) {
    py::tuple fields = py::tuple(py::reinterpret_borrow<py::object>(item));
    if (fields.size() != 3) {
      throw py::value_error(fields.size() > 3 ? "too many values to unpack (expected 3)"
                                              : "not enough values to unpack (expected 3, got " +
                                                    std::to_string(fields.size()) + ")");
    }
    const std::string folder = platform_path(fields[0]);
    const std::string name = platform_path(fields[2]);
    const size_t png = name.find(".png"), jpg = name.find(".jpg");
    const bool has_extension = (png != std::string::npos && png > 0) || (jpg != std::string::npos && jpg > 0);
    const size_t underscore = name.find('_');
    const std::string tail = name.size() >= 3 ? name.substr(name.size() - 3) : name;
    if (!has_extension || name.rfind("img_", 0) != 0 || underscore == std::string::npos || underscore == 0 ||
        (tail != "png" && tail != "jpg")) {
      continue;
    }
    const std::string joined = folder + "/" + name;
    if (count_of(joined, ".ex/") >= 2) continue;
    paths.push_back(collapse_double_slashes(joined));
  }
  return paths;
}

// Whether the page crop named by `path` is wider than 300 pixels.
bool wide_page_crop(const std::string& path) {
  static const Regex kPageCrop(std::string_view(R"(img_(\d+)_(\d+)_(\d+)_(\d+)_(\d+)\.(jpg|png)$)"));
  const std::u32string text = utf8_to_u32(path);
  std::optional<Regex::Match> m = kPageCrop.search(text);
  if (!m) return false;
  py::object to_int = py::module_::import("builtins").attr("int");
  auto field = [&](size_t group) { return to_int(py::str(u32_to_utf8(m->group(text, group)))).cast<long long>(); };
  return field(4) - field(2) > kMinCropWidth;
}

struct TypeCheck {
  std::string type;
  std::string error;  // the check's failure, reported in place of a type
};

// The image-type check of each path, run ahead on threads; each verdict
// recorded in its ".check" side file as the check records it.
std::vector<TypeCheck> check_types(const std::vector<std::string>& paths) {
  std::vector<TypeCheck> checks(paths.size());
  vexto::HostGilRelease release;
  parallel_for(paths.size(), [&](size_t i) {
    try {
      CameraCheck check = camera_check_v6(read_check_image(paths[i], paths[i]));
      if (check.from_chain) save_check_file(paths[i] + ".check", check.verdict);
      checks[i].type = check.verdict.result_type;
    } catch (const std::exception& e) {
      checks[i].error = e.what();
    }
  });
  return checks;
}

// The photographs among the wide page crops, in order, each announced by
// its position and path. An image the check cannot read is reported and
// left out.
std::vector<std::string> photographs(const std::vector<std::string>& valid) {
  std::vector<size_t> positions;
  std::vector<std::string> candidates;
  for (size_t i = 0; i < valid.size(); ++i) {
    if (!wide_page_crop(valid[i])) continue;
    positions.push_back(i);
    candidates.push_back(valid[i]);
  }
  std::vector<TypeCheck> checks = check_types(candidates);
  std::vector<std::string> kept;
  for (size_t k = 0; k < candidates.size(); ++k) {
    if (!checks[k].error.empty()) {
      report_error(__LINE__, checks[k].error, false);
      continue;
    }
    if (checks[k].type != "device" && checks[k].type != "photo_with_document") continue;
    print_line(std::to_string(positions[k]) + " + " + candidates[k]);
    kept.push_back(candidates[k]);
  }
  return kept;
}

py::list distinct(const std::vector<std::string>& paths) {
  py::list out;
  std::unordered_set<std::string> seen;
  for (const std::string& p : paths) {
    if (seen.insert(p).second) out.append(p);
  }
  return out;
}

std::string fixed(double value, const char* format) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

}  // namespace

py::list multi_bucket_comparison(py::object paths1, py::object paths2, py::object max_workers, py::object max_size,
                                 py::object num_buckets, py::object max_bucket_size, py::object min_confidence,
                                 py::object output_dir) {
  const double started = wall_clock();
  const std::vector<std::string> valid1 = inventory_paths(paths1);
  const std::vector<std::string> valid2 = inventory_paths(paths2);
  const std::vector<std::string> kept1 = photographs(valid1);
  const std::vector<std::string> kept2 = photographs(valid2);
  py::list images1 = distinct(kept1), images2 = distinct(kept2);
  print_line("目录1: " + std::to_string(py::len(images1)) + " 张图片");
  print_line("目录2: " + std::to_string(py::len(images2)) + " 张图片");
  if (py::len(images1) == 0 || py::len(images2) == 0) {
    print_line("错误：至少一个目录没有有效图片");
    return py::list();
  }
  print_line("\n提取目录1图片的多峰值特征...");
  py::dict features1 = extract_features_batch(images1, max_workers, max_size);
  print_line("\n提取目录2图片的多峰值特征...");
  py::dict features2 = extract_features_batch(images2, max_workers, max_size);
  if (py::len(features1) == 0 || py::len(features2) == 0) {
    print_line("错误：特征提取失败");
    return py::list();
  }
  print_line("\n创建目录1的多桶索引...");
  py::object buckets1 = create_multi_bucket_index(features1, num_buckets, max_bucket_size)[0];
  print_line("\n创建目录2的多桶索引...");
  py::object buckets2 = create_multi_bucket_index(features2, num_buckets, max_bucket_size)[0];
  print_line("\n开始跨目录比较（使用draw_crop_region_on_big_image_enhanced验证）...");
  py::list results = compare_cross_buckets(buckets1, buckets2, min_confidence, output_dir);
  const double total_time = wall_clock() - started;

  // Contained first, then by falling confidence; equal keys keep their order.
  py::cpp_function key([](py::handle r) {
    return py::make_tuple(!py::bool_(r["is_contained"]), -r["confidence"]);
  });
  py::kwargs sort_args;
  sort_args["key"] = key;
  results.attr("sort")(**sort_args);

  size_t contained = 0;
  for (py::handle r : results) contained += py::bool_(r["is_contained"]) ? 1 : 0;
  print_line("\n" + std::string(80, '='));
  print_line("统计:");
  print_line("  目录1图片数: " + std::to_string(py::len(features1)));
  print_line("  目录2图片数: " + std::to_string(py::len(features2)));
  print_line("  发现包含关系: " + std::to_string(contained));
  print_line("  总处理时间: " + fixed(total_time, "%.2f") + "秒");
  if (py::len(results) > 0) {
    print_line("\n发现的包含关系:");
    size_t n = 0;
    for (py::handle r : results) {
      if (++n > 10) break;
      const bool forward = py::int_(1).equal(r["direction"]);
      print_line(std::to_string(n) + ". " + py::str(r["image1_name"]).cast<std::string>() +
                 (forward ? " (dir1) 包含 " : " (dir2) 包含 ") + py::str(r["image2_name"]).cast<std::string>() +
                 (forward ? " (dir2) (置信度: " : " (dir1) (置信度: ") +
                 fixed(r["confidence"].cast<double>() * 100, "%.2f") + "%)");
    }
  }
  return results;
}

}  // namespace vexto::image
