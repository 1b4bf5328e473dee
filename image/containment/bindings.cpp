// Host functions of the multi-bucket containment search.
#include <pybind11/pybind11.h>

#include "core/module_bindings.h"
#include "image/containment/containment_host.h"

namespace py = pybind11;

namespace vexto::image {
namespace {

void bind_containment(py::module_& m) {
  using py::arg;
  // Signatures stay out of the docstrings while this object lives; its destructor restores the
  // former setting.
  py::options options;
  options.disable_function_signatures();
  // Ids are taken modulo num_buckets, so two indexes can be matched by id just when both were
  // built with the same count. Keep the default of 300 the same in the functions that take it.
  m.def("assign_to_multiple_buckets", &assign_to_multiple_buckets, arg("features"), arg("num_buckets") = 300);
  m.def("create_multi_bucket_index", &create_multi_bucket_index, arg("features_dict"), arg("num_buckets") = 300,
        arg("max_bucket_size") = 100);
  // max_workers and max_size have no defaults here, while multi_bucket_comparison falls back to
  // None and 1024.
  m.def("extract_features_batch", &extract_features_batch, py::doc("批量提取特征"), arg("images"),
        arg("max_workers"), arg("max_size"));
  m.def("compare_in_multi_buckets", &compare_in_multi_buckets,
        py::doc("在多桶中比较图像（使用draw_crop_region_on_big_image_enhanced进行精确验证）"), arg("buckets"),
        arg("min_confidence") = 0.6, arg("output_dir") = "comparison_results");
  m.def("compare_cross_buckets", &compare_cross_buckets, arg("buckets1"), arg("buckets2"),
        arg("min_confidence") = 0.6, arg("output_dir") = "comparison_results");
  m.def("multi_bucket_comparison", &multi_bucket_comparison,
        py::doc("基于多桶策略的图像包含关系检测（跨目录比较）"), arg("paths1"), arg("paths2"),
        arg("max_workers") = py::none(), arg("max_size") = 1024, arg("num_buckets") = 300,
        arg("max_bucket_size") = 100, arg("min_confidence") = 0.6, arg("output_dir") = "comparison_results");
}

// Constructing this constant is what hands bind_containment over; nothing else in the file refers
// to it.
const BindingRegistrar kContainment("vexto_image", 161, bind_containment);

}  // namespace
}  // namespace vexto::image
