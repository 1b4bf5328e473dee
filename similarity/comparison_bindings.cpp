// Host entries of the two comparisons and the similarity assessment.
#include "core/host_gil.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "similarity/comparisons.h"
#include "similarity/host_records.h"

namespace py = pybind11;
using namespace py::literals;

namespace vexto::similarity {
namespace {

// A line feed followed by the host's text: what TextPair takes.
std::u32string lined_text(py::handle text) {
  // The line feed goes in front because TextPair::text() cuts off the first character: a text
  // passed without it would lose its own first character.
  std::u32string lined = U"\n";
  lined += to_u32(text);
  return lined;
}

using Comparer = Comparison (*)(const TextPair&, StageTimes&);

// Host objects are converted before the GIL is released and results are built after it is taken
// back, so the block between touches only native data. Both entries differ only in `compare`.
py::tuple run_comparison(Comparer compare, py::handle text1, py::handle text2, py::handle timing_info,
                         py::handle lcs_length) {
  int64_t length = host_lcs_length(lcs_length);
  std::u32string a = lined_text(text1), b = lined_text(text2);
  // The clock starts here, before the pair is made, so the first stage `compare` records also
  // covers building the seeds.
  StageTimes times;
  // Declared outside the block below because host_matches still reads the text of file 1 once the
  // comparison is over.
  std::unique_ptr<TextPair> pair;
  Comparison result;
  {
    vexto::HostGilRelease release;
    pair = std::make_unique<TextPair>(std::move(a), std::move(b), length);
    result = compare(*pair, times);
  }
  write_stages(timing_info, times);
  return py::make_tuple(host_matches(result.matches, pair->text(0)), result.pages_processed);
}

py::tuple original_comparison_algorithm(py::handle text1, py::handle text2, py::handle timing_info,
                                        py::handle lcs_length) {
  return run_comparison(&compare_seed_and_extend, text1, text2, timing_info, lcs_length);
}

py::tuple page_based_comparison(py::handle text1, py::handle text2, py::handle timing_info, py::handle lcs_length) {
  return run_comparison(&compare_same_pages, text1, text2, timing_info, lcs_length);
}

py::tuple calculate_similarity(py::handle text1, py::handle text2, py::handle lcs_length) {
  int64_t length = host_lcs_length(lcs_length);
  std::u32string a = lined_text(text1), b = lined_text(text2);
  Assessment assessment;
  {
    vexto::HostGilRelease release;
    TextPair pair(std::move(a), std::move(b), length);
    assessment = assess_similarity(pair);
  }
  // The host receives the integer 0 when the share had no seeds under it, and a float otherwise,
  // even when that float is 0.0.
  py::object similarity =
      assessment.similarity_is_int ? py::object(py::int_(0)) : py::object(py::float_(assessment.similarity));
  return py::make_tuple(similarity, assessment.lines);
}

void bind_comparisons(py::module_& m) {
  py::options options;
  // Without this, pybind11 would put its generated signature in front of each docstring.
  options.disable_function_signatures();
  m.def("original_comparison_algorithm", &original_comparison_algorithm, "text1"_a, "text2"_a, "timing_info"_a,
         "lcs_length"_a = 11,
         "原始的比较算法（种子扩展算法）\n\n"
         "参数:\n"
         "    text1: 第一个文本\n"
         "    text2: 第二个文本\n"
         "    timing_info: 时间统计信息\n"
         "    lcs_length: 种子长度\n\n"
         "返回:\n"
         "    (匹配列表, 处理页面数)");
  m.def("page_based_comparison", &page_based_comparison, "text1"_a, "text2"_a, "timing_info"_a,
         "lcs_length"_a = 11);
  m.def("calculate_similarity", &calculate_similarity, "text1"_a, "text2"_a, "lcs_length"_a = 11);
}

const BindingRegistrar kComparisons("vexto_similarity", 30, bind_comparisons);

}  // namespace
}  // namespace vexto::similarity
