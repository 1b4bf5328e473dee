// Host functions of the pairwise comparisons: SSIM scores of stored images,
// difference boxes and the two metrics.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>

#include "core/host_gil.h"
#include "core/host_path.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "core/thread_pool.h"
#include "image/common/apart_calls.h"
#include "image/common/host_image.h"
#include "image/common/owned_mat.h"
#include "image/crop/host_opencv.h"
#include "image/streams/array_mat.h"
#include "image/streams/pair_comparison.h"
#include "image/streams/host_metrics.h"

namespace py = pybind11;

namespace vexto::image {

namespace {

py::object compare_images2(const HostPath& image1_path, const HostPath& image2_path, py::object fff1,
                           py::object fff2, py::object md1, py::object md2, py::object result_queue,
                           py::object bloc, const HostPath& loc1, const HostPath& loc2) {
  DifferencePictures pictures{py::bool_(bloc), loc1, loc2};
  std::optional<double> score;
  {
    vexto::HostGilRelease nogil;
    score = compare_pair(image1_path, image2_path, pictures);
  }
  if (!score) return py::none();
  if (result_queue.is_none()) return py::make_tuple(100, host_float64(*score));
  try {
    result_queue.attr("put")(py::make_tuple(py::cast(image1_path), py::cast(image2_path), fff1, fff2, md1, md2,
                                            host_float64(*score)));
  } catch (py::error_already_set& e) {
    report_error(__LINE__ - 2, to_utf8(py::str(e.value())));
  }
  return py::none();
}

void bind_metrics(py::module_& m) {
  m.def("SSIM", &host_structural_similarity, py::arg("im1"), py::arg("im2"), py::kw_only(),
        py::arg("data_range") = py::none(), py::arg("channel_axis") = py::none());
  m.def("PSNR", &host_peak_signal_noise_ratio, py::arg("image_true"), py::arg("image_test"), py::kw_only(),
        py::arg("data_range") = py::none());
}

void bind_pair_score(py::module_& m) {
  m.def("compare_images2", &compare_images2, py::arg("image1_path"), py::arg("image2_path"),
        py::arg("fff1") = py::none(), py::arg("fff2") = py::none(), py::arg("md1") = py::none(),
        py::arg("md2") = py::none(), py::arg("result_queue") = py::none(), py::arg("bloc") = false,
        py::arg("loc1") = "", py::arg("loc2") = "");
}

void bind_difference_boxes(py::module_& m) {
  m.def(
      "compare_images8",
      [](const py::object& image1, const py::object& image2, const HostPath& loc1, const HostPath& loc2) {
        // Read as the host's OpenCV calls read them: any sample type and
        // channel count their bindings take; the library's own errors follow.
        const OpenCvInput input{"detectAndCompute", "image"};
        cv::Mat a = host_image_view(py::reinterpret_borrow<py::array>(image1), input),
                b = host_image_view(py::reinterpret_borrow<py::array>(image2), input);
        vexto::HostGilRelease nogil;
        // Feature detection, matching and the warp cannot poll: they run
        // apart, on copies of the host's pixels.
        call_with_callers_rng([a = owned_mat(a), b = owned_mat(b), loc1 = std::string(loc1),
                               loc2 = std::string(loc2)] { mark_differences(a, b, loc1, loc2); });
      },
      py::arg("image1"), py::arg("image2"), py::arg("loc1"), py::arg("loc2"));
  m.def(
      "align_images",
      [](const py::object& im1, const py::object& im2) {
        // The host detects on im1 before it reads im2: a failure on im1
        // comes first.
        const OpenCvInput input{"detectAndCompute", "image"};
        cv::Mat a = host_image_view(py::reinterpret_borrow<py::array>(im1), input), b, aligned;
        try {
          b = host_image_view(py::reinterpret_borrow<py::array>(im2), input);
        } catch (...) {
          vexto::HostGilRelease nogil;
          call_with_callers_rng([a = owned_mat(a)] { orb_features(a); });
          throw;
        }
        {
          vexto::HostGilRelease nogil;
          // Feature detection, matching, the estimation and the warp cannot
          // poll: they run apart, on copies of the host's pixels.
          aligned = call_with_callers_rng([a = owned_mat(a), b = owned_mat(b)] { return align_images(a, b); });
        }
        return host_array_of(aligned);
      },
      py::arg("im1"), py::arg("im2"));
}

// Bound in the order the host sees them: the metrics, the pair score, then
// (after the block-wise comparison) the difference boxes.
const BindingRegistrar kMetrics("vexto_image", 13, bind_metrics);
const BindingRegistrar kPairScore("vexto_image", 14, bind_pair_score);
const BindingRegistrar kDifferenceBoxes("vexto_image", 16, bind_difference_boxes);

}  // namespace

}  // namespace vexto::image
