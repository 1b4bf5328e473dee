// vexto_image's texture templates: reading an image, choosing texture-rich
// windows that share no pixel, and exporting them for one image or a folder.
#include <pybind11/numpy.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <string>

#include "core/console.h"
#include "core/host_gil.h"
#include "core/host_path.h"
#include "core/host_signals.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "image/common/apart_calls.h"
#include "image/common/host_file_name.h"
#include "image/streams/array_mat.h"
#include "image/templates/texture_windows.h"

namespace py = pybind11;

namespace vexto::image::templates {
namespace {

std::string text_of(py::handle value) { return to_utf8(py::str(value)); }

std::string two_decimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// An image the decoder cannot read, for the host.
[[noreturn]] void unreadable(py::handle path) { raise_host_error(PyExc_ValueError, "无法读取图像: " + text_of(path)); }

py::tuple preprocess_image(py::object img_path, py::object target_scale) {
  const std::string path = platform_path(py::str(img_path));
  cv::Mat image;
  {
    vexto::HostGilRelease nogil;
    image = imread_apart(path, cv::IMREAD_COLOR);
  }
  if (image.empty()) unreadable(img_path);
  py::tuple original_shape = py::make_tuple(image.rows, image.cols);
  cv::Mat grey;
  cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
  if (target_scale.equal(py::float_(1.0))) return py::make_tuple(host_array_copy(grey), original_shape);
  // int(w * scale), int(h * scale), as the host truncates the products.
  auto scaled_side = [&](int side) {
    py::object product = py::reinterpret_steal<py::object>(PyNumber_Multiply(py::int_(side).ptr(), target_scale.ptr()));
    if (!product) throw py::error_already_set();
    return py::int_(product).cast<int>();
  };
  const int width = scaled_side(grey.cols), height = scaled_side(grey.rows);
  cv::Mat scaled;
  {
    vexto::HostGilRelease nogil;
    cv::resize(grey, scaled, cv::Size(width, height), 0, 0, cv::INTER_AREA);
  }
  return py::make_tuple(host_array_copy(scaled), original_shape);
}

py::list texture_regions(py::module_ module, py::object img_gray, py::object template_size, py::object step,
                         py::object top_k) {
  // An array's own shape and pixels: nothing its class overrides is asked.
  img_gray = plain_if_array(img_gray);
  py::tuple shape = img_gray.attr("shape");
  if (py::len(shape) != 2) {
    throw py::value_error(py::len(shape) > 2 ? "too many values to unpack (expected 2)"
                                             : "not enough values to unpack (expected 2, got " +
                                                   std::to_string(py::len(shape)) + ")");
  }
  const long h = shape[0].cast<long>(), w = shape[1].cast<long>();
  py::tuple size = py::tuple(template_size);
  if (py::len(size) != 2) throw py::value_error("template_size must hold exactly two values");
  long tw = size[0].cast<long>(), th = size[1].cast<long>();
  if (tw > w) {
    tw = w;
    print_line("警告: 模板宽度调整为 " + std::to_string(w));
  }
  if (th > h) {
    th = h;
    print_line("警告: 模板高度调整为 " + std::to_string(h));
  }
  const long grid_step = step.cast<long>();
  if (grid_step == 0) throw py::value_error("range() arg 3 must not be zero");
  const long wanted = top_k.cast<long>();
  std::vector<TextureWindow> chosen;
  if (grid_step > 0 && wanted > 0) {
    const py::array grey = plain_array(img_gray);
    const cv::Mat view = host_image_view(grey, {"Laplacian"});
    vexto::HostGilRelease nogil;
    chosen = choose_windows(view, static_cast<int>(tw), static_cast<int>(th), static_cast<int>(grid_step),
                            static_cast<int>(wanted));
  }
  const long found = static_cast<long>(chosen.size());
  if (found < wanted && grid_step > 5) {
    print_line("警告: 只找到 " + std::to_string(found) + " 个非重叠区域，尝试使用更小的步长...");
    const long finer = std::max(grid_step / 2, 5L);
    return module.attr("get_texture_rich_regions_non_overlap")(img_gray, template_size, finer, top_k);
  }
  if (found < wanted) print_line("警告: 只找到 " + std::to_string(found) + " 个非重叠区域，尝试补充...");
  py::list regions;
  py::object np_float64 = py::module_::import("numpy").attr("float64");
  for (const TextureWindow& c : chosen) {
    py::dict region;
    region["bbox"] = py::make_tuple(c.x, c.y, tw, th);
    region["score"] = np_float64(c.score);
    py::tuple window = py::make_tuple(py::slice(c.y, c.y + th, 1), py::slice(c.x, c.x + tw, 1));
    region["template"] = img_gray[window].attr("copy")();
    regions.append(region);
  }
  return regions;
}

const cv::Scalar kColours[] = {
    {0, 255, 0}, {0, 0, 255}, {255, 0, 0}, {255, 255, 0}, {255, 0, 255},
    {0, 255, 255}, {128, 0, 128}, {0, 128, 128}, {128, 128, 0},
};

// Writes `image` to `path`; a file the encoder did not write is an error.
void write_image(const py::object& path, const cv::Mat& image) {
  const std::string bytes = platform_path(path);
  bool written;
  {
    vexto::HostGilRelease nogil;
    written = cv::imwrite(bytes, image);
  }
  if (!written) raise_host_error(PyExc_OSError, "无法写入图像: " + text_of(path));
}

// Writes `lines` (each ended by a line feed) as UTF-8 through the host's
// open, so its errors are the host's own.
// A name that is not UTF-8 is written as its own bytes, as the file system
// holds it.
void write_text(const py::object& path, const std::vector<std::string>& lines) {
  py::object file = py::module_::import("builtins").attr("open")(path, "w", py::arg("encoding") = "utf-8",
                                                                 py::arg("errors") = "surrogateescape");
  try {
    for (const std::string& line : lines) file.attr("write")(utf8_to_py(line + "\n"));
  } catch (...) {
    file.attr("close")();
    throw;
  }
  file.attr("close")();
}

py::dict visualize_non_overlap_regions(py::module_ module, py::object template_path, py::object output_dir,
                                       py::object template_size, py::object top_k, py::object step) {
  py::object Path = py::module_::import("pathlib").attr("Path");
  py::object out = Path(output_dir);
  out.attr("mkdir")(py::arg("parents") = true, py::arg("exist_ok") = true);
  py::tuple read = module.attr("preprocess_image")(template_path, py::arg("target_scale") = 1.0);
  if (py::len(read) != 2) throw py::value_error("expected two results from preprocess_image");
  const py::array grey = packed_as(read[0], py::dtype::of<uint8_t>());
  py::object orig_shape = read[1];
  py::tuple size = py::tuple(template_size);
  if (py::len(size) != 2) throw py::value_error("template_size must hold exactly two values");
  const std::string tw = text_of(size[0]), th = text_of(size[1]);
  py::list regions = module.attr("get_texture_rich_regions_non_overlap")(grey, template_size, step, top_k);
  const std::string name = text_of(Path(template_path).attr("stem"));
  const std::string k = text_of(top_k);

  const cv::Mat view = mat_view(grey, {"cvtColor"});
  cv::Mat marked, region_map = cv::Mat::zeros(view.rows, view.cols, CV_8UC3);
  cv::cvtColor(view, marked, cv::COLOR_GRAY2BGR);
  struct Box {
    int x, y, w, h;
    double score;
  };
  std::vector<Box> boxes;
  for (py::handle r : regions) {
    py::tuple bbox = r[py::str("bbox")];
    boxes.push_back({bbox[0].cast<int>(), bbox[1].cast<int>(), bbox[2].cast<int>(), bbox[3].cast<int>(),
                     r[py::str("score")].cast<double>()});
  }
  for (size_t i = 0; i < boxes.size(); ++i) {
    const Box& b = boxes[i];
    const cv::Scalar colour = kColours[i % 9];
    cv::rectangle(marked, {b.x, b.y}, {b.x + b.w, b.y + b.h}, colour, 2);
    cv::putText(marked, "#" + std::to_string(i + 1) + ": " + two_decimals(b.score), {b.x, b.y - 10},
                cv::FONT_HERSHEY_SIMPLEX, 0.5, colour, 2);
    cv::Mat overlay = marked.clone();
    cv::rectangle(overlay, {b.x, b.y}, {b.x + b.w, b.y + b.h}, colour, -1);
    cv::addWeighted(overlay, 0.1, marked, 0.9, 0, marked);
    region_map(cv::Rect(b.x, b.y, b.w, b.h) & cv::Rect(0, 0, view.cols, view.rows)).setTo(colour);
  }

  py::object marked_path = out.attr("__truediv__")(utf8_to_py(name + "_top" + k + "_non_overlap.jpg"));
  write_image(marked_path, marked);
  py::list template_paths;
  for (size_t i = 0; i < boxes.size(); ++i) {
    py::object saved = out.attr("__truediv__")(utf8_to_py(name + "_template_" + std::to_string(i + 1) + ".jpg"));
    const py::array window = plain_array(regions[i][py::str("template")]);
    write_image(saved, mat_view(window, {"imwrite", "img"}));
    template_paths.append(py::str(saved));
  }
  py::object map_path = out.attr("__truediv__")(utf8_to_py(name + "_region_map.jpg"));
  write_image(map_path, region_map);

  py::object info_path = out.attr("__truediv__")(utf8_to_py(name + "_top" + k + "_analysis.txt"));
  std::vector<std::string> lines = {
      "图像: " + text_of(template_path),
      "图像尺寸: " + std::to_string(view.cols) + "x" + std::to_string(view.rows),
      "模板尺寸: " + tw + "x" + th,
      "提取区域数: " + k,
      "原始图像尺寸: " + text_of(orig_shape[py::int_(1)]) + "x" + text_of(orig_shape[py::int_(0)]),
      "重叠检查: 已确保所有区域完全不重叠",
      "",
      "纹理最密集的前" + k + "个区域（无重叠）:",
      std::string(50, '='),
  };
  for (size_t i = 0; i < boxes.size(); ++i) {
    const Box& b = boxes[i];
    lines.insert(lines.end(), {"", "区域 #" + std::to_string(i + 1) + ":",
                               "  位置: (" + std::to_string(b.x) + ", " + std::to_string(b.y) + ")",
                               "  尺寸: " + std::to_string(b.w) + "x" + std::to_string(b.h),
                               "  纹理评分: " + two_decimals(b.score)});
  }
  write_text(info_path, lines);

  print_line("✓ 已保存分析结果到: " + text_of(out));
  print_line("  - 标记图像 (无重叠): " + text_of(marked_path));
  print_line("  - 区域分布图: " + text_of(map_path));
  for (size_t i = 0; i < py::len(template_paths); ++i) {
    print_line("  - 模板" + std::to_string(i + 1) + ": " + text_of(template_paths[i]));
  }
  print_line("  - 分析报告: " + text_of(info_path));
  print_line("\n📊 统计: 共提取 " + std::to_string(boxes.size()) + " 个完全不重叠的区域");

  py::dict result;
  result["marked_image"] = py::str(marked_path);
  result["templates"] = template_paths;
  result["region_map"] = py::str(map_path);
  result["info"] = py::str(info_path);
  result["regions"] = regions;
  return result;
}

py::object extract_batch(py::module_ module, py::object template_dir, py::object output_dir,
                         py::object template_size, py::object top_k) {
  py::object Path = py::module_::import("pathlib").attr("Path");
  py::object in = Path(template_dir), out = Path(output_dir);
  out.attr("mkdir")(py::arg("parents") = true, py::arg("exist_ok") = true);
  py::list files;
  for (const char* pattern : {"*.jpg", "*.jpeg", "*.png", "*.bmp", "*.tiff"}) {
    for (py::handle f : in.attr("glob")(pattern)) files.append(f);
  }
  if (files.empty()) {
    print_line("未在 " + text_of(in) + " 中找到图像文件");
    return py::none();
  }
  const std::string k = text_of(top_k);
  print_line("找到 " + std::to_string(py::len(files)) + " 个图像文件，每张提取 " + k + " 个不重叠的区域...");
  py::dict all;
  for (py::handle file : files) {
    poll_host_signals();
    print_line("\n处理: " + text_of(file.attr("name")));
    // a.jpg and a.png would share key and folder: a later one gets a_2, a_3 ...
    const std::string stem = text_of(file.attr("stem"));
    py::str host_key = utf8_to_py(stem);
    for (int n = 2; all.contains(host_key); ++n) host_key = utf8_to_py(stem + "_" + std::to_string(n));
    py::object folder = out.attr("__truediv__")(host_key);
    all[host_key] = module.attr("visualize_non_overlap_regions")(
        file, py::arg("output_dir") = folder, py::arg("template_size") = template_size, py::arg("top_k") = top_k);
  }
  py::tuple size = py::tuple(template_size);
  std::vector<std::string> lines = {
      "纹理区域批量提取汇总报告（无重叠）",
      std::string(60, '='),
      "图像数量: " + std::to_string(py::len(files)),
      "每张提取区域数: " + k,
      "模板尺寸: " + text_of(size[0]) + "x" + text_of(size[1]),
      "区域重叠: 已禁止",
      "",
  };
  for (auto item : all) {
    lines.insert(lines.end(), {"", "图像: " + text_of(item.first)});
    py::list templates = item.second[py::str("templates")];
    lines.push_back("  实际提取区域数: " + std::to_string(py::len(templates)));
    for (size_t i = 0; i < py::len(templates); ++i) {
      lines.push_back("    模板" + std::to_string(i + 1) + ": " + text_of(Path(templates[i]).attr("name")));
    }
  }
  py::object summary = out.attr("__truediv__")("extraction_summary.txt");
  write_text(summary, lines);
  print_line("\n✅ 批量提取完成！");
  print_line("   结果保存位置: " + text_of(out));
  print_line("   汇总报告: " + text_of(summary));
  return all;
}

void bind_templates(py::module_& m) {
  using py::arg;
  py::options options;
  options.disable_function_signatures();
  py::module_ module = m;
  m.def("preprocess_image", &preprocess_image, arg("img_path"), arg("target_scale") = 0.5,
        "预处理图像：读取、缩放、灰度化");
  m.def(
      "get_texture_rich_regions_non_overlap",
      [module](py::object img_gray, py::object template_size, py::object step, py::object top_k) {
        return texture_regions(module, img_gray, template_size, step, top_k);
      },
      arg("img_gray"), arg("template_size") = py::make_tuple(100, 100), arg("step") = 20, arg("top_k") = 2,
      "提取纹理最密集的前K个区域，确保区域完全不重叠");
  m.def(
      "visualize_non_overlap_regions",
      [module](py::object template_path, py::object output_dir, py::object template_size, py::object top_k,
               py::object step) {
        return visualize_non_overlap_regions(module, template_path, output_dir, template_size, top_k, step);
      },
      arg("template_path"), arg("output_dir") = "./template_analysis", arg("template_size") = py::make_tuple(100, 100),
      arg("top_k") = 3, arg("step") = 20);
  m.def(
      "extract_non_overlap_templates_batch",
      [module](py::object template_dir, py::object output_dir, py::object template_size, py::object top_k) {
        return extract_batch(module, template_dir, output_dir, template_size, top_k);
      },
      arg("template_dir"), arg("output_dir") = "./extracted_templates", arg("template_size") = py::make_tuple(100, 100),
      arg("top_k") = 3, "\n    批量提取目录下所有图像的纹理密集区域（确保不重叠）\n    ");
}

const BindingRegistrar kTemplates("vexto_image", 1370, bind_templates);

}  // namespace
}  // namespace vexto::image::templates
