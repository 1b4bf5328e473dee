#include "similarity/host_records.h"

#include "core/unicode.h"

namespace py = pybind11;

namespace vexto::similarity {

int64_t host_lcs_length(py::handle value) { return clamp_lcs_length(py::int_(py::reinterpret_borrow<py::object>(value)).cast<int64_t>()); }

py::dict host_range(int64_t start, int64_t end) {
  py::dict range;
  range["start"] = start;
  range["end"] = end;
  return range;
}

py::dict host_match(const Match& match, std::u32string_view text1) {
  std::u32string_view content = text1.substr(match.start1, match.length);
  py::dict record;
  record["page_file1"] = match.page1;
  record["page_file2"] = match.page2;
  record["length"] = match.length;
  record["position_file1"] = host_range(match.start1, match.end1);
  record["position_file2"] = host_range(match.start2, match.end2);
  record["content_preview"] = to_py(preview(content));
  record["content"] = to_py(content);
  record["match_type"] = match_type_name(match.type);
  return record;
}

namespace {

// Many small dictionaries in a row would start the host's cycle collector
// again and again over a growing heap; none of them can form a cycle.
class CollectorPause {
 public:
  CollectorPause() : was_enabled_(PyGC_Disable()) {}
  ~CollectorPause() {
    if (was_enabled_) PyGC_Enable();
  }

 private:
  int was_enabled_;
};

}  // namespace

py::list host_matches(const std::vector<Match>& matches, std::u32string_view text1) {
  CollectorPause pause;
  py::list out;
  for (const Match& m : matches) out.append(host_match(m, text1));
  return out;
}

void write_stages(py::handle timing_info, const StageTimes& times) {
  py::object stages = timing_info[py::str("stages")];
  py::object round = py::module_::import("builtins").attr("round");
  for (const auto& [name, seconds] : times.stages()) stages[py::str(name)] = round(seconds, 4);
}

int64_t int_item(py::handle record, const char* key) { return record[py::str(key)].cast<int64_t>(); }

}  // namespace vexto::similarity
