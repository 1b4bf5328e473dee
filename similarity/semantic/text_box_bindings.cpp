// Host functions of the text-box look-up in per-page layout records: the
// layout blocks (or, failing those, the recognised text lines) whose text is
// part of a given text. Records are the host's parsed JSON, read with the
// host's own arithmetic and comparisons; any failure gives an empty list.
#include <vector>

#include "core/host_failures.h"
#include "core/host_signals.h"
#include "core/host_text.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "similarity/document_input.h"
#include "similarity/host_records.h"
#include "similarity/semantic/fragment_location.h"
#include "similarity/semantic/host_values.h"

namespace py = pybind11;
using namespace py::literals;

namespace vexto::similarity {
namespace {

bool has_key(py::handle container, const char* key) {
  int result = PySequence_Contains(container.ptr(), py::str(key).ptr());
  if (result < 0) throw py::error_already_set();
  return result != 0;
}

// The four numbers of a box, or nothing when it has another length.
std::optional<std::vector<py::object>> box_corners(py::handle box) {
  if (py::len(box) != 4) return std::nullopt;
  std::vector<py::object> corners;
  for (py::handle v : py::iter(box)) corners.push_back(py::reinterpret_borrow<py::object>(v));
  if (corners.size() != 4) throw py::value_error("a box must unpack into four values");
  return corners;
}

// The box's result with its sort key "y_top" still last; "score" only for
// text lines.
py::dict text_box(py::handle text, py::handle box, const std::vector<py::object>& corners, const py::object* score,
                  py::handle label, bool exact, size_t position) {
  py::dict result;
  result["text"] = text;
  result["bbox"] = box;
  result["area"] = (corners[2] - corners[0]) * (corners[3] - corners[1]);
  if (score != nullptr) result["score"] = *score;
  result["label"] = label;
  result["match_type"] = exact ? "exact" : "partial";
  result["position"] = position;
  result["y_top"] = corners[1];
  return result;
}

// The whitespace-free text when it is a non-empty part of `content`.
std::optional<bool> part_of(py::handle text, const std::u32string& content) {
  std::u32string compact = remove_host_space(to_u32(text));
  if (compact.empty() || find_part(content, compact) == std::u32string_view::npos) return std::nullopt;
  return compact == content;
}

py::list look_up(py::handle content, py::handle record) {
  if (!has_key(record, "layoutParsingResults") || !truthy(field(record, "layoutParsingResults"))) return py::list();
  py::object page = field(record, "layoutParsingResults")[py::int_(0)];
  if (!has_key(page, "prunedResult")) return py::list();
  py::object pruned = field(page, "prunedResult");
  if (!has_key(pruned, "parsing_res_list")) return py::list();
  const std::u32string sought = remove_host_space(to_u32(content));
  py::list results;
  size_t index = 0;
  for (py::handle block : py::iter(field(pruned, "parsing_res_list"))) {
    poll_host_signals();  // each block's text is sought in the whole content
    const size_t position = index++;
    py::object get = block.attr("get");
    py::object text = get("block_content", "");
    std::optional<bool> exact = part_of(text, sought);
    if (!exact) continue;
    py::object box = get("block_bbox", py::list());
    auto corners = box_corners(box);
    if (!corners) continue;
    results.append(text_box(text, box, *corners, nullptr, get("block_label", "unknown"), *exact, position));
  }
  if (results.empty() && has_key(pruned, "overall_ocr_res")) {
    py::object get = field(pruned, "overall_ocr_res").attr("get");
    py::object texts = get("rec_texts", py::list()), boxes = get("rec_boxes", py::list()),
               scores = get("rec_scores", py::list());
    const size_t box_count = py::len(boxes), score_count = py::len(scores);
    size_t i = 0;
    for (py::handle text : py::iter(texts)) {
      poll_host_signals();
      const size_t position = i++;
      std::optional<bool> exact = part_of(text, sought);
      if (!exact) continue;
      py::object box = position < box_count ? py::object(boxes[py::int_(position)]) : py::object(py::list());
      auto corners = box_corners(box);
      if (!corners) continue;
      py::object score = position < score_count ? py::object(scores[py::int_(position)]) : py::object(py::float_(0.0));
      results.append(text_box(text, box, *corners, &score, py::str("ocr_text"), *exact, position));
    }
  }
  if (!results.empty()) {
    py::cpp_function order([](py::handle r) { return py::make_tuple(field(r, "y_top"), field(r, "position")); });
    results.attr("sort")("key"_a = order);
    for (py::handle r : results) PyDict_DelItemString(r.ptr(), "y_top");
  }
  return results;
}

// Any failure of the look-up (or of reading the record) gives [].
template <typename Fn>
py::list or_empty(Fn fn) {
  try {
    return fn();
  } catch (py::error_already_set& e) {
    if (!is_ordinary_failure(e)) throw;
  } catch (py::builtin_exception&) {
  } catch (const std::exception&) {
  }
  return py::list();
}

py::list get_text_bbox_from_json(py::handle content, py::handle, py::handle json_data) {
  return or_empty([&] { return look_up(content, json_data); });
}

py::list get_text_bbox(py::handle content, py::handle, py::handle json_file_path) {
  return or_empty([&] {
    py::object record = py::module_::import("json").attr("loads")(read_local_text(json_file_path));
    return look_up(content, record);
  });
}

py::object get_cached_text_bbox(py::handle content, py::handle page_num, py::handle json_file_path,
                                py::handle bbox_cache) {
  py::tuple key = py::make_tuple(json_file_path, page_num, content);
  int cached = PySequence_Contains(bbox_cache.ptr(), key.ptr());
  if (cached < 0) throw py::error_already_set();
  if (!cached) bbox_cache[key] = get_text_bbox(content, page_num, json_file_path);
  return bbox_cache[key];
}

void bind_text_boxes(py::module_& m) {
  py::options options;
  options.disable_function_signatures();
  m.def("get_text_bbox_from_json", &get_text_bbox_from_json, "content"_a, "page_num"_a, "json_data"_a);
  m.def("get_cached_text_bbox", &get_cached_text_bbox, "content"_a, "page_num"_a, "json_file_path"_a,
         "bbox_cache"_a);
  m.def("get_text_bbox", &get_text_bbox, "content"_a, "page_num"_a, "json_file_path"_a);
}

const BindingRegistrar kTextBoxes("vexto_similarity", 53, bind_text_boxes);

}  // namespace
}  // namespace vexto::similarity
