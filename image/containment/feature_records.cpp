// MultiPeakFeatures records as host dictionaries, and the host entries of
// one image's features, the peak finder and the texture code image.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "core/host_gil.h"
#include "core/host_path.h"
#include "core/host_signals.h"
#include "core/thread_pool.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "image/containment/containment_host.h"
#include "image/containment/local_binary_pattern.h"
#include "image/containment/peaks.h"
#include "image/crop/host_opencv.h"
#include "image/typecheck/host_calls.h"

namespace py = pybind11;

namespace vexto::image {
namespace {

py::array float32_rows(const float* data, size_t rows, size_t cols) {
  py::array_t<float> out({rows, cols});
  std::copy(data, data + rows * cols, out.mutable_data());
  return out;
}

// The codes by NumPy's own comparisons and assignment, for the element
// types OpenCV has no depth for (and values in the other byte order), so
// whatever NumPy compares gives what the host's loops give.
py::object numpy_lbp(const py::object& gray, long long h, long long w) {
  py::module_ np = py::module_::import("numpy");
  py::object lbp = np.attr("zeros_like")(gray);
  const long long rows = std::max(h - 2, 0LL), cols = std::max(w - 2, 0LL);
  auto window = [&](long long di, long long dj) {
    return gray[py::make_tuple(py::slice(di, di + rows, 1), py::slice(dj, dj + cols, 1))];
  };
  const py::object center = window(1, 1);
  static constexpr int kNeighbours[8][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 2}, {2, 1}, {2, 0}, {1, 0}};
  py::object code = np.attr("zeros")(py::make_tuple(rows, cols), "int64");
  for (int bit = 0; bit < 8; ++bit) {
    py::object set = window(kNeighbours[bit][0], kNeighbours[bit][1]).attr("__ge__")(center);
    code = code.attr("__or__")(np.attr("left_shift")(np.attr("asarray")(set, "int64"), 7 - bit));
  }
  lbp[py::make_tuple(py::slice(1, 1 + rows, 1), py::slice(1, 1 + cols, 1))] = code;
  return lbp;
}

py::object compute_lbp(py::object gray) {
  // An array's own shape and pixels: nothing its class overrides is asked.
  gray = plain_if_array(gray);
  py::tuple shape = gray.attr("shape");
  if (py::len(shape) != 2) {
    throw py::value_error(py::len(shape) > 2 ? "too many values to unpack (expected 2)"
                                             : "not enough values to unpack (expected 2, got " +
                                                   std::to_string(py::len(shape)) + ")");
  }
  py::module_ np = py::module_::import("numpy");
  const long long h = shape[0].cast<long long>(), w = shape[1].cast<long long>();
  // Without an interior pixel the codes are all 0 (and an empty array has no rows to view).
  if (h < 3 || w < 3) return np.attr("zeros_like")(gray);
  if (!py::isinstance<py::array>(gray)) return numpy_lbp(gray, h, w);
  const py::array array = py::reinterpret_borrow<py::array>(gray);
  const ArrayElement element = element_of(array);
  const bool own_depth = opencv_depth(element) >= 0 && !(element.kind != 'f' && element.size == 8);
  if (!own_depth || !array.dtype().attr("isnative").cast<bool>()) return numpy_lbp(gray, h, w);
  cv::Mat view = host_image_view(array, {"compute_lbp", "gray"});
  cv::Mat lbp;
  {
    vexto::HostGilRelease release;
    lbp = local_binary_pattern(view);
  }
  return host_array_of(lbp);
}

// Peaks of a host histogram. More than 5 bins are smoothed as SciPy smooths
// them (float32 stays float32, anything else becomes float64); fewer, or a
// histogram that cannot be smoothed, are compared as given.
py::list find_multiple_peaks(py::object hist, int num_peaks, int min_distance) {
  py::module_ np = py::module_::import("numpy");
  py::list out;
  // An array's own length and values: nothing its class overrides is asked.
  hist = plain_if_array(hist);
  const size_t n = py::len(hist);
  if (n > 5) {
    std::optional<py::array> values;
    try {
      py::array a = np.attr("asarray")(hist);
      if (a.ndim() == 1) {
        values = element_of(a) == kFloat32Element ? a : py::array(a.attr("astype")("float64"));
      }
    } catch (py::error_already_set&) {
    }
    if (values) {
      const bool is_float32 = element_of(*values) == kFloat32Element;
      // The values copied in C order; smoothed and picked without the GIL,
      // apart when long so that the caller hears Ctrl-C meanwhile.
      std::vector<float> raw32;
      std::vector<double> raw64;
      if (is_float32) {
        py::array_t<float, py::array::c_style | py::array::forcecast> c(*values);
        raw32.assign(c.data(), c.data() + c.size());
      } else {
        py::array_t<double, py::array::c_style | py::array::forcecast> c(*values);
        raw64.assign(c.data(), c.data() + c.size());
      }
      auto peaks_of = [is_float32, num_peaks, min_distance](const std::vector<float>& r32,
                                                          const std::vector<double>& r64) {
        std::vector<double> smoothed;
        if (is_float32) {
          std::vector<float> s = savgol_smooth_float32(r32);
          smoothed.assign(s.begin(), s.end());
        } else {
          smoothed = savgol_smooth(r64);
        }
        return pick_peaks(smoothed, num_peaks, min_distance);
      };
      std::vector<std::pair<size_t, double>> peaks;
      if (n > (1u << 16)) {
        vexto::HostGilRelease release;
        peaks = vexto::call_interruptibly([peaks_of, r32 = std::move(raw32), r64 = std::move(raw64)] {
          return peaks_of(r32, r64);
        });
      } else {
        peaks = peaks_of(raw32, raw64);
      }
      py::object scalar = np.attr(is_float32 ? "float32" : "float64");
      for (const auto& [bin, value] : peaks) {
        out.append(py::make_tuple(bin, scalar(value)));
      }
      return out;
    }
  }
  // Compared as given: the host's own comparisons and values.
  std::vector<std::pair<size_t, py::object>> candidates;
  for (size_t i = 1; i + 1 < n; ++i) {
    poll_host_signals();
    py::object v = hist[py::int_(i)];
    if (v > hist[py::int_(i - 1)] && v > hist[py::int_(i + 1)]) candidates.emplace_back(i, v);
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<size_t> taken;
  for (const auto& [bin, value] : candidates) {
    poll_host_signals();
    if (static_cast<int>(taken.size()) >= num_peaks) break;
    bool too_close = false;
    for (size_t t : taken) too_close |= std::llabs(static_cast<long long>(bin) - static_cast<long long>(t)) < min_distance;
    if (too_close) continue;
    taken.push_back(bin);
    out.append(py::make_tuple(bin, value));
  }
  return out;
}

py::object extract_multi_peak_features_host(py::object img_path, py::object max_size) {
  const std::string path = platform_path(py::str(img_path));
  const double limit = max_size.cast<double>();
  std::optional<MultiPeakFeatures> f;
  {
    vexto::HostGilRelease release;
    f = features_or_report(path, limit);
  }
  if (!f) return py::none();
  return host_features(*f);
}

}  // namespace

std::optional<MultiPeakFeatures> features_or_report(const std::string& path, double max_size) {
  const int guarded_line = __LINE__ + 2;
  try {
    return extract_multi_peak_features(path, max_size);
  } catch (...) {
    report_error(guarded_line, current_error_text(), false);
    return std::nullopt;
  }
}

py::dict host_features(const MultiPeakFeatures& f) {
  py::module_ np = py::module_::import("numpy");
  py::object float32 = np.attr("float32"), float64 = np.attr("float64");
  py::list peaks;
  for (const PeakEntry& p : f.peaks) {
    py::object value = (p.float32 ? float32 : float64)(p.value);
    if (p.kind == "rgb") {
      peaks.append(py::make_tuple(p.kind, py::make_tuple(p.colour[0], p.colour[1], p.colour[2]), value));
    } else {
      peaks.append(py::make_tuple(p.kind, p.bin, value));
    }
  }
  py::dict d;
  d["path"] = host_path_text(f.path);
  d["size"] = py::make_tuple(f.height, f.width);
  d["area"] = f.area();
  d["scale"] = f.scale;
  d["peaks"] = peaks;
  if (f.keypoints_stored) {
    d["descriptors"] = float32_rows(f.descriptors.ptr<float>(), static_cast<size_t>(f.descriptors.rows),
                                     static_cast<size_t>(f.descriptors.cols));
    d["keypoints_pts"] = float32_rows(reinterpret_cast<const float*>(f.points.data()), f.points.size(), 2);
  } else {
    d["descriptors"] = py::none();
    d["keypoints_pts"] = py::none();
  }
  if (f.num_features) d["num_features"] = *f.num_features;
  return d;
}

namespace {

void bind_features(py::module_& m) {
  using py::arg;
  py::options options;
  options.disable_function_signatures();
  m.def("extract_multi_peak_features", &extract_multi_peak_features_host, py::doc("提取多峰值特征（颜色峰值 + 纹理峰值）"),
        arg("img_path"), arg("max_size") = 1024);
  m.def("find_multiple_peaks", &find_multiple_peaks, py::doc("查找直方图中的多个峰值"), arg("hist"),
        arg("num_peaks") = 5, arg("min_distance") = 2);
  m.def("compute_lbp", &compute_lbp, py::doc("计算局部二值模式（LBP）"), arg("gray"));
}

const BindingRegistrar kFeatures("vexto_image", 160, bind_features);

}  // namespace
}  // namespace vexto::image
