// Host functions of the LLM-judged matching: the similarity request, the
// validation of the model's items and the page-pair search.
#include "core/console.h"
#include "core/host_failures.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "similarity/host_records.h"
#include "similarity/matches.h"
#include "similarity/semantic/features.h"
#include "similarity/semantic/host_values.h"
#include "similarity/semantic/llm_request.h"
#include "similarity/semantic/page_bindings.h"
#include "similarity/semantic/units.h"

namespace py = pybind11;
using namespace py::literals;

namespace vexto::similarity {
namespace {

// The counterpart with explicit arguments to the built-in branch of find_llm_semantic_matches,
// which takes its options from keyword arguments; both end in call_llm_similarity.
py::object call_llm_similarity_api(py::handle page1, py::handle page2, py::object api_url, py::object api_key,
                                   py::object model, py::object timeout, py::object max_tokens, py::object temperature,
                                   py::object top_p) {
  LlmRequestOptions options{api_url, api_key, model, timeout, max_tokens, temperature, top_p};
  return call_llm_similarity(page1, page2, options);
}

// float(value), or nothing when the host cannot convert it.
std::optional<py::object> host_float(py::handle value) {
  // Numeric strings convert too: "0.8" becomes 0.8, while "high" raises a ValueError and yields
  // nothing.
  PyObject* number = PyNumber_Float(value.ptr());
  if (number != nullptr) return py::reinterpret_steal<py::object>(number);
  if (PyErr_ExceptionMatches(PyExc_TypeError) || PyErr_ExceptionMatches(PyExc_ValueError) ||
      PyErr_ExceptionMatches(PyExc_OverflowError)) {
    PyErr_Clear();
    return std::nullopt;
  }
  // Any other exception, such as an interrupt, is not about the value and goes on to the caller.
  throw py::error_already_set();
}

// Returns None for an item that fails a check, running the score test first so that weak items
// cost no page search. A missing score counts as 0 and missing texts as empty strings.
py::object validate_llm_similarity_item(py::handle item, py::handle page1, py::handle page2, py::handle llm_min_score,
                                        py::handle min_text_length) {
  py::object get = item.attr("get");
  std::optional<py::object> score = host_float(get("score", 0));
  if (!score || host_compare(*score, llm_min_score, Py_LT)) return py::none();
  py::object located1 = find_text_span_in_page(page1, get("file1_text", ""));
  py::object located2 = find_text_span_in_page(page2, get("file2_text", ""));
  if (located1.is_none() || located2.is_none()) return py::none();
  py::tuple found1 = located1, found2 = located2;
  // From here on the third element of each located tuple is measured, compared and stored, not the
  // text the item itself quoted.
  std::u32string text1 = to_u32(found1[2]), text2 = to_u32(found2[2]);
  // The comparison is strict, so with a minimum of 20 a text of length 20 passes; both sides must
  // reach it.
  if (host_compare(py::int_(semantic_text_length(text1)), min_text_length, Py_LT) ||
      host_compare(py::int_(semantic_text_length(text2)), min_text_length, Py_LT))
    return py::none();
  const double numbers = numeric_consistency(numeric_set(text1), numeric_set(text2));
  // Requires the same set of numbers on both sides, or none on either: "3年" against "3年" and "5%"
  // scores 0.5 and is rejected. Items that pass therefore carry exactly 1.0.
  if (numbers < 1.0) return py::none();
  py::dict position1, position2;
  position1["start"] = found1[0];
  position1["end"] = found1[1];
  position2["start"] = found2[0];
  position2["end"] = found2[1];
  py::dict validated;
  validated["score"] = *score;
  validated["numeric_consistency"] = numbers;
  validated["position_file1"] = position1;
  validated["position_file2"] = position2;
  validated["content"] = found1[2];
  validated["content_file2"] = found2[2];
  validated["similarity_type"] = get("similarity_type", "llm_semantic");
  validated["reason"] = get("reason", "");
  return validated;
}

py::object host_round(py::handle value) { return py::module_::import("builtins").attr("round")(value, 4); }

// Joins the page data of the pair with the validated item. The scores are rounded only here, after
// the threshold tests have used their full values.
py::dict llm_record(py::handle pair, const py::dict& validated) {
  py::str content = validated["content"], content2 = validated["content_file2"];
  py::dict record;
  record["page_file1"] = pair[py::str("page1")][py::str("page")];
  record["page_file2"] = pair[py::str("page2")][py::str("page")];
  // The length is that of the first file's text; the second file's may differ.
  record["length"] = py::len(content);
  record["position_file1"] = validated["position_file1"];
  record["position_file2"] = validated["position_file2"];
  record["content_preview"] = to_py(preview(to_u32(content)));
  record["content"] = content;
  record["content_file2"] = content2;
  record["content_preview_file2"] = to_py(preview(to_u32(content2)));
  record["match_type"] = "llm_semantic";
  record["semantic_score"] = host_round(validated["score"]);
  record["numeric_consistency"] = host_round(validated["numeric_consistency"]);
  record["page_score"] = pair[py::str("page_score")];
  record["llm_similarity_type"] = validated["similarity_type"];
  record["llm_reason"] = validated["reason"];
  return record;
}

// A C++ error of the built-in request as the host exception it stands for.
[[noreturn]] void rethrow_as_host_error() {
  // Must be called from inside a catch block, since the bare throw re-raises the exception being
  // handled. The handlers go from specific to general because pybind11's exceptions also derive
  // from std::exception: a host error passes unchanged, a pybind11 built-in one sets its matching
  // host type, and others become RuntimeError. The final throw picks up the error just set.
  try {
    throw;
  } catch (py::error_already_set&) {
    throw;
  } catch (py::builtin_exception& e) {
    e.set_error();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
  throw py::error_already_set();
}

// Ranks page pairs, asks the model about each, validates the items it returns and drops those
// inside existing matches before deduplicating the rest. Existing matches serve only as covered
// ranges and are not part of the result.
py::list find_llm_semantic_matches(py::handle text1, py::handle text2, py::handle existing_matches,
                                   py::handle llm_client, py::handle page_threshold, py::handle top_k_per_page,
                                   py::handle llm_min_score, py::handle llm_min_text_length,
                                   py::handle max_llm_page_pairs, py::handle lcs_length, py::kwargs llm_kwargs) {
  py::object matches = matches_or_empty(existing_matches);
  py::list covered1 = host_covered_ranges(matches, py::str("position_file1"));
  py::list covered2 = host_covered_ranges(matches, py::str("position_file2"));
  const bool built_in = llm_client.is_none();
  py::object pairs = find_similar_page_pairs(text1, text2, page_threshold, top_k_per_page, lcs_length);
  // Builds pairs[:max_llm_page_pairs] with the host's slice rules, so None sets no limit. Cutting
  // before the loop keeps the surplus pairs from reaching the model at all.
  PyObject* limit = PySlice_New(nullptr, max_llm_page_pairs.ptr(), nullptr);
  if (limit == nullptr) throw py::error_already_set();
  pairs = pairs[py::reinterpret_steal<py::object>(limit)];

  py::list records;
  for (py::handle pair : pairs) {
    py::object page1 = pair[py::str("page1")], page2 = pair[py::str("page2")];
    py::object answer;
    // The inner try turns C++ errors into host exceptions, so the outer handler can judge both
    // kinds of client by one type.
    try {
      try {
        if (built_in) {
          answer = call_llm_similarity(page1, page2, llm_options_from_kwargs(llm_kwargs));
        } else {
          answer = py::reinterpret_borrow<py::object>(llm_client)(page1, page2, **llm_kwargs);
        }
      } catch (...) {
        rethrow_as_host_error();
      }
    } catch (py::error_already_set& e) {
      // Value errors (no endpoint, an answer body that is not UTF-8, the
      // host client's own) end the search; interrupts and exits pass.
      if (!is_ordinary_failure(e) || e.matches(PyExc_ValueError)) throw;
      // A failed pair is reported and skipped, and the records gathered from earlier pairs are
      // kept.
      print_line("LLM 页面语义查重失败：file1第" + py::str(pair[py::str("page_file1")]).cast<std::string>() + "页/file2第" +
                 py::str(pair[py::str("page_file2")]).cast<std::string>() + "页，错误: " +
                 py::str(e.value()).cast<std::string>());
      continue;
    }
    // This loop stands outside the try: an answer that cannot be iterated, or an item without a
    // get method, ends the whole search instead of skipping the pair.
    for (py::handle item : py::iter(answer)) {
      py::object validated = validate_llm_similarity_item(item, page1, page2, llm_min_score, llm_min_text_length);
      if (validated.is_none()) continue;
      py::dict v = validated;
      py::object span1 = v["position_file1"], span2 = v["position_file2"];
      // One covered side is enough to drop the item. The covered lists are not extended with new
      // records, so repeats among those are left to the deduplication at the end.
      if (host_range_is_covered(field(span1, "start"), field(span1, "end"), covered1) ||
          host_range_is_covered(field(span2, "start"), field(span2, "end"), covered2))
        continue;
      records.append(llm_record(pair, v));
    }
  }
  // Sorts the local record list in place by score, then returns the survivors as a new list in
  // page order.
  return host_deduplicate_semantic_matches(records);
}

void bind_llm(py::module_& m) {
  set_similarity_module(m);
  // The setting lasts as long as this object, so it must stay alive until the last def. Without it
  // pybind11 would put its generated signature ahead of the heading written by hand below.
  py::options options;
  options.disable_function_signatures();
  m.def("build_llm_similarity_prompt", &build_llm_similarity_prompt, "page1"_a, "page2"_a);
  m.def("extract_json_array", &extract_json_array, "text"_a);
  m.def("call_llm_similarity_api", &call_llm_similarity_api, "page1"_a, "page2"_a, "api_url"_a = py::none(),
         "api_key"_a = py::none(), "model"_a = py::none(), "timeout"_a = 60, "max_tokens"_a = 512,
         "temperature"_a = 0.7, "top_p"_a = 0.8);
  m.def("validate_llm_similarity_item", &validate_llm_similarity_item, "item"_a, "page1"_a, "page2"_a,
         "llm_min_score"_a = 0.75, "min_text_length"_a = 20);
  // Its keyword arguments for the model client have no name at the def:
  // the heading gives the whole signature.
  const char* doc =
      "find_llm_semantic_matches(text1, text2, existing_matches=None, llm_client=None, page_threshold=0.35, "
      "top_k_per_page=3, llm_min_score=0.75, llm_min_text_length=20, max_llm_page_pairs=20, lcs_length=11, "
      "**llm_kwargs)\n--\n\n";
  // The defaults stand both here and in the heading text above; a change to one needs the same
  // change in the other.
  m.def("find_llm_semantic_matches", &find_llm_semantic_matches, "text1"_a, "text2"_a,
        "existing_matches"_a = py::none(), "llm_client"_a = py::none(), "page_threshold"_a = 0.35,
        "top_k_per_page"_a = 3, "llm_min_score"_a = 0.75, "llm_min_text_length"_a = 20, "max_llm_page_pairs"_a = 20,
        "lcs_length"_a = 11, doc);
}

// Being at namespace scope, this object hands bind_llm over when it is constructed; nothing here
// calls the function directly.
const BindingRegistrar kLlm("vexto_similarity", 52, bind_llm);

}  // namespace
}  // namespace vexto::similarity
