// Host functions of page spans, page-pair recall and fragment location.
#include "similarity/semantic/page_bindings.h"
#include "core/host_gil.h"
#include "core/host_signals.h"
#include "core/host_text.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "similarity/host_records.h"
#include "similarity/semantic/fragment_location.h"
#include "similarity/semantic/host_values.h"
#include "similarity/semantic/page_recall.h"

namespace py = pybind11;
using namespace py::literals;

namespace vexto::similarity {

py::list host_page_spans(std::u32string_view text, const std::vector<PageSpan>& spans) {
  py::list out;
  for (const PageSpan& span : spans) {
    // The test holds at 0, 1024, 2048 and so on, so a long run can be interrupted without the cost
    // of a check for each page.
    if ((out.size() & 0x3FF) == 0) poll_host_signals();  // a document may have a million pages
    py::dict page;
    page["page"] = host_page(span.page);
    // Offsets count characters in the whole text and `end` is exclusive: a page from 10 to 25 has
    // 15 characters of content.
    page["start"] = span.start;
    page["end"] = span.end;
    page["content"] = to_py(text.substr(span.start, span.end - span.start));
    out.append(page);
  }
  return out;
}

py::list find_similar_page_pairs(py::handle text1, py::handle text2, py::handle page_threshold,
                                 py::handle top_k_per_page, py::handle lcs_length) {
  // These copies keep the text alive and readable while the interpreter lock is released; the
  // spans are offsets into them.
  std::u32string chars1 = to_u32(text1), chars2 = to_u32(text2);
  RecallSettings settings;
  settings.threshold = host_double(page_threshold);
  if (!top_k_per_page.is_none()) {
    // Accepts whatever Python takes as a slice bound, so 3.0 is refused. Negative numbers pass and
    // count from the end in kept_count.
    PyObject* index = PyNumber_Index(top_k_per_page.ptr());
    if (index == nullptr) {
      PyErr_Clear();
      throw py::type_error("slice indices must be integers or None or have an __index__ method");
    }
    settings.top_k = saturated_int64(py::reinterpret_steal<py::object>(index));
  } else {
    // An empty top_k means no limit, so each first-text page keeps all its matches above the
    // threshold.
    settings.top_k.reset();
  }
  settings.lcs_length = host_lcs_length(lcs_length);
  std::vector<PageSpan> spans1, spans2;
  std::vector<PagePair> pairs;
  {
    vexto::HostGilRelease release;
    spans1 = cut_pages(chars1);
    spans2 = cut_pages(chars2);
    pairs = recall_page_pairs(chars1, spans1, chars2, spans2, settings);
  }
  // Each page becomes one dict, which the candidates share: pairs with the same page refer to the
  // same object, so a change made through one shows in the others.
  py::list pages1 = host_page_spans(chars1, spans1), pages2 = host_page_spans(chars2, spans2);
  py::list out;
  for (const PagePair& p : pairs) {
    // page1 and page2 in a pair are positions in the span lists, not page numbers.
    py::object page1 = pages1[p.page1], page2 = pages2[p.page2];
    py::dict candidate;
    candidate["page_file1"] = page1[py::str("page")];
    candidate["page_file2"] = page2[py::str("page")];
    candidate["page_score"] = p.score;
    candidate["page1"] = page1;
    candidate["page2"] = page2;
    out.append(candidate);
  }
  return out;
}

namespace {

py::list split_pages_with_positions(py::handle text) {
  std::u32string chars = to_u32(text);
  return host_page_spans(chars, cut_pages(chars));
}

double page_similarity_score(py::handle page1, py::handle page2, py::handle lcs_length) {
  std::u32string content1 = to_u32(page1[py::str("content")]);
  std::u32string content2 = to_u32(page2[py::str("content")]);
  // Reads a Python object, so it has to come before the lock is released.
  const int64_t length = host_lcs_length(lcs_length);
  vexto::HostGilRelease release;
  return page_similarity(content1, content2, length);
}

}  // namespace

py::object find_text_span_in_page(py::handle page, py::handle snippet) {
  if (!truthy(snippet)) return py::none();
  std::u32string fragment;
  if (PyUnicode_Check(snippet.ptr())) {
    fragment = to_u32(snippet);
    // Copied into a new string first, because the stripped text may point into the very buffer
    // being assigned.
    fragment = std::u32string(host_strip(fragment));
  } else {
    fragment = to_u32(snippet.attr("strip")());  // a non-text value fails here, as the host's would
  }
  // A snippet of blanks only is truthy and passes the first test, but has nothing left to search
  // for.
  if (fragment.empty()) return py::none();
  std::u32string content = to_u32(page[py::str("content")]);
  std::optional<std::pair<int64_t, int64_t>> span;
  {
    vexto::HostGilRelease release;
    span = locate_fragment(content, fragment);
  }
  if (!span) return py::none();
  // The span is relative to the page, so the page's start is added: with start 100 and a span of 5
  // to 12 the result is 105, 112 and those seven characters.
  py::object start = page[py::str("start")];
  py::object begin = start + py::int_(span->first), end = start + py::int_(span->second);
  return py::make_tuple(begin, end, to_py(std::u32string_view(content).substr(span->first, span->second - span->first)));
}

namespace {

void bind_pages(py::module_& m) {
  // The setting lasts as long as this object lives, so it has to be created before the definitions
  // below.
  py::options options;
  options.disable_function_signatures();
  m.def("split_pages_with_positions", &split_pages_with_positions, "text"_a);
  m.def("page_similarity_score", &page_similarity_score, "page1"_a, "page2"_a, "lcs_length"_a = 11);
  m.def("find_similar_page_pairs", &find_similar_page_pairs, "text1"_a, "text2"_a, "page_threshold"_a = 0.35,
         "top_k_per_page"_a = 3, "lcs_length"_a = 11);
  m.def("find_text_span_in_page", &find_text_span_in_page, "page"_a, "snippet"_a);
}

// Constructed when static objects are initialised, which hands bind_pages over without a call from
// elsewhere in this code.
const BindingRegistrar kPages("vexto_similarity", 51, bind_pages);

}  // namespace
}  // namespace vexto::similarity
