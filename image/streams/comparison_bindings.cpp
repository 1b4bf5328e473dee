// Host functions of the pairwise comparisons: SSIM scores of stored images,
// difference boxes, the block-wise comparison and the two metrics.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>

#include "core/host_gil.h"
#include "core/host_path.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "image/streams/array_mat.h"
#include "image/streams/pair_comparison.h"
#include "image/streams/ssim.h"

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

// The default data range of an array's samples, as the metrics take it.
double data_range_of(const py::array& array, const py::object& given) {
  if (!given.is_none()) return given.cast<double>();
  if (element_of(array) == kUint8Element) return 255;
  return 1.0;  // floating-point images span [-1, 1] by the library's rule
}

cv::Mat channels_last(const py::array& array, const py::object& channel_axis) {
  if (!channel_axis.is_none()) {
    long axis = channel_axis.cast<long>();
    if (array.ndim() != 3 || (axis != 2 && axis != -1)) {
      throw py::value_error("only the last axis can hold the channels");
    }
  } else if (array.ndim() != 2) {
    throw py::value_error("give channel_axis for images with channels");
  }
  return mat_view(array, {"SSIM", "im"});
}

void bind_metrics(py::module_& m) {
  m.def(
      "SSIM",
      [](const py::array& im1, const py::array& im2, py::object data_range, py::object channel_axis) {
        cv::Mat a = channels_last(im1, channel_axis), b = channels_last(im2, channel_axis);
        double range = data_range_of(im1, data_range);
        double score;
        {
          vexto::HostGilRelease nogil;
          score = structural_similarity(a, b, range);
        }
        return host_float64(score);
      },
      py::arg("im1"), py::arg("im2"), py::kw_only(), py::arg("data_range") = py::none(),
      py::arg("channel_axis") = py::none());
  m.def(
      "PSNR",
      [](const py::array& image_true, const py::array& image_test, py::object data_range) {
        cv::Mat a = mat_view(image_true, {"PSNR", "image_true"}), b = mat_view(image_test, {"PSNR", "image_test"});
        // Without a given range the library first checks the samples against
        // their type's: NumPy's minimum of no samples refuses.
        if (data_range.is_none() && image_true.size() == 0 && a.size() == b.size() &&
            a.channels() == b.channels())
          throw py::value_error("zero-size array to reduction operation minimum which has no identity");
        double range = data_range_of(image_true, data_range);
        double ratio;
        {
          vexto::HostGilRelease nogil;
          ratio = peak_signal_noise_ratio(a, b, range);
        }
        return host_float64(ratio);
      },
      py::arg("image_true"), py::arg("image_test"), py::kw_only(), py::arg("data_range") = py::none());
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
      [](const py::array& image1, const py::array& image2, const HostPath& loc1, const HostPath& loc2) {
        cv::Mat a = mat_view(image1, {"compare_images8"}), b = mat_view(image2, {"compare_images8"});
        vexto::HostGilRelease nogil;
        mark_differences(a, b, loc1, loc2);
      },
      py::arg("image1"), py::arg("image2"), py::arg("loc1"), py::arg("loc2"));
  m.def(
      "align_images",
      [](const py::array& im1, const py::array& im2) {
        cv::Mat a = mat_view(im1, {"detectAndCompute", "image"}), b = mat_view(im2, {"detectAndCompute", "image"}),
                aligned;
        {
          vexto::HostGilRelease nogil;
          aligned = align_images(a, b);
        }
        return host_array_copy(aligned);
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
