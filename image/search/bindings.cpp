// Host functions of the similar-image search and its setting.
#include <pybind11/pybind11.h>

#include "core/config.h"
#include "core/module_bindings.h"
#include "image/search/similar_search.h"

namespace py = pybind11;

namespace vexto::image {
namespace {

// Binds `name` with the searches' sixteen parameters; `run` receives them
// with the module's identical-only setting as it stands at the call.
template <class Run>
void def_search(py::module_& m, const char* name, Run run, const char* doc) {
  using py::arg;
  py::object module = m;
  m.def(
      name,
      [module, run](py::object file_path, py::object paths1, py::object paths2, py::object singlecolor_dict,
                    py::object md5_dict, py::object phash_dict, py::object ocr_dict, py::object threshold,
                    py::object domain, py::object ff0, py::object ff, py::object ntimes, py::object mddict,
                    py::object mdarr1, py::object model_id, py::object bucket_size) {
        return run(SimilarSearch{file_path, paths1, paths2, singlecolor_dict, md5_dict, phash_dict, ocr_dict,
                                 threshold, domain, ff0, ff, ntimes, mddict, mdarr1, model_id, bucket_size,
                                 module.attr("identical_only_model_id")});
      },
      arg("file_path"), arg("paths1"), arg("paths2"), arg("singlecolor_dict"), arg("md5_dict"), arg("phash_dict"),
      arg("ocr_dict"), arg("threshold"), arg("domain"), arg("ff0"), arg("ff"), arg("ntimes"), arg("mddict"),
      arg("mdarr1"), arg("model_id"), arg("bucket_size") = 1000, doc);
}

void bind_search(py::module_& m) {
  // A model for which the search reports identical pairs only; the host may
  // set the attribute, and "sorvan.ini" may give it under [model].
  std::optional<std::string> configured = Config::load().get("model", "identical_only_model_id");
  m.attr("identical_only_model_id") = configured ? py::object(py::str(*configured)) : py::object(py::none());
  py::options options;
  options.disable_function_signatures();
  def_search(m, "find_similar_images", [](const SimilarSearch& s) { return py::object(find_similar_images(s)); },
             nullptr);
  def_search(m, "find_similar_images2", [](SimilarSearch s) { return similar_search_stream(std::move(s)); },
             "\n双向查找相似图片并合并结果\n");
  m.def("extract_similarity_from_string", &extract_similarity_from_string, py::arg("y_string"),
        "从结果字符串中提取相似度百分比\n\n例如: \"相似度85.5%\" -> 85.5");
}

const BindingRegistrar kSearch("vexto_image", 130, bind_search);

}  // namespace
}  // namespace vexto::image
