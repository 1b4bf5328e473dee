/*
 * Turns native results into host lists, sets and dictionaries, and host values into native ones.
 * Heavy native work, compacting a text and indexing its seeds, runs without the GIL on data
 * already copied out of host objects; building host objects needs the GIL back. Long fills poll
 * for signals, so an interrupt can end them midway.
 */
#include "similarity/host_records.h"

#include <optional>

#include "core/console.h"
#include "core/host_signals.h"
#include "core/unicode.h"
#include "core/host_gil.h"
#include "core/host_number.h"
#include "similarity/release_apart.h"

namespace py = pybind11;

namespace vexto::similarity {

namespace {

// The host's int(value): an int proper, whatever number type `value` is.
py::int_ host_int(py::handle value) {
  // PyNumber_Long returns a new reference, which the steal takes over, or null with the host error
  // already set.
  PyObject* number = PyNumber_Long(value.ptr());
  if (number == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::int_>(number);
}

}  // namespace

// The cast to 64 bits comes before the clamp, so a host integer too large for int64_t raises
// instead of being adjusted.
int64_t host_lcs_length(py::handle value) { return clamp_lcs_length(host_int(value).cast<int64_t>()); }

py::int_ host_normalize_lcs_length(py::object value, py::object param_name, bool warn) {
  py::int_ number = host_int(value);
  py::int_ minimum(kMinLcsLength);
  // Compared as host integers, so a value of any size passes through unchanged when it reaches the
  // minimum.
  if (number < minimum) {
    if (warn)
      print_line(py::str("{}={} 小于最小值 {}，已自动调整为 {}")
                     .format(param_name, number, kMinLcsLength, kMinLcsLength)
                     .cast<std::string>());
    return minimum;
  }
  return number;
}

py::tuple host_position_map(const CompactText& compact) {
  py::list offsets = filled_apart(py::list(compact.offsets.size()), [&](py::list& list) {
    for (size_t i = 0; i < compact.offsets.size(); ++i) {
      if ((i & 0x3FF) == 0) poll_host_signals();  // a large text's list takes a while
      list[i] = py::int_(compact.offsets[i]);
    }
  });
  return py::make_tuple(to_py(compact.chars), offsets);
}

py::set host_seed_set(const CompactText& compact, int64_t length) {
  // A text shorter than one seed has no windows, so the index is not built.
  if (static_cast<int64_t>(compact.chars.size()) < length) return py::set();
  std::optional<SeedIds> ids;
  {
    // Covers the index alone; filling the set below creates host strings and needs the GIL.
    HostGilRelease release;
    ids.emplace(compact.chars, static_cast<int32_t>(length));
  }
  std::u32string_view chars = compact.chars;
  return filled_apart(py::set(), [&](py::set& seeds) {
    for (int32_t id = 0; id < ids->distinct(); ++id) {
      if ((id & 0x3FF) == 0) poll_host_signals();
      seeds.add(to_py(chars.substr(ids->first_pos(id), length)));
    }
  });
}

CompactText host_compact(py::handle text) {
  // Copied out first, since the host string must not be read once the GIL is released.
  std::u32string chars = to_u32(text);
  HostGilRelease release;
  return make_compact(chars);
}

py::dict host_range(int64_t start, int64_t end) {
  py::dict range;
  range["start"] = start;
  range["end"] = end;
  return range;
}

py::dict host_match(const Match& match, std::u32string_view text1) {
  // Cut by `length`, not by `end1`. A start1 beyond the text makes substr throw, while an
  // excessive length is clipped.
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
  // PyGC_Disable returns whether the collector was running, so the destructor leaves it off for a
  // caller who had already turned it off.
  CollectorPause() : was_enabled_(PyGC_Disable()) {}
  ~CollectorPause() {
    if (was_enabled_) PyGC_Enable();
  }

 private:
  int was_enabled_;
};

}  // namespace

py::list host_matches(const std::vector<Match>& matches, std::u32string_view text1) {
  // Lives until the function is left, so the collector's state is also restored when a conversion
  // throws.
  CollectorPause pause;
  py::list out;
  for (const Match& m : matches) out.append(host_match(m, text1));
  return out;
}

void write_stages(py::handle timing_info, const StageTimes& times) {
  py::object stages = timing_info[py::str("stages")];
  // A stage flagged `integer_zero` is written as the integer 0, not 0.0, which the host would
  // print differently.
  for (const auto& stage : times.stages())
    stages[py::str(stage.name)] = stage.integer_zero ? py::object(py::int_(0))
                                                     : py::object(py::float_(python_round(stage.seconds, 4)));
}

// A missing key raises the host's KeyError, and a value that does not convert to an integer throws
// from the cast.
int64_t int_item(py::handle record, const char* key) { return record[py::str(key)].cast<int64_t>(); }

}  // namespace vexto::similarity
