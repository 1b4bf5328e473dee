// Conversions between the comparisons' native records and the host's
// dictionaries, and the host-side helpers every binding file uses.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

#include "similarity/comparisons.h"
#include "similarity/matches.h"
#include "similarity/seeds.h"

namespace vexto::similarity {

// The host's int(value) raised to the minimum seed length (no warning).
int64_t host_lcs_length(pybind11::handle value);

// normalize_lcs_length: int(value), raised to the minimum with the warning
// line when `warn`.
pybind11::int_ host_normalize_lcs_length(pybind11::object value, pybind11::object param_name, bool warn);

// The host forms of a PositionMap and of a SeedSet.
pybind11::tuple host_position_map(const CompactText& compact);
pybind11::set host_seed_set(const CompactText& compact, int64_t length);

// {"start": start, "end": end}
pybind11::dict host_range(int64_t start, int64_t end);

// A MatchRecord: its content is text1[start1, start1 + length).
pybind11::dict host_match(const Match& match, std::u32string_view text1);
pybind11::list host_matches(const std::vector<Match>& matches, std::u32string_view text1);

// Writes each stage's seconds, rounded by the host to 4 places, into
// timing_info["stages"].
void write_stages(pybind11::handle timing_info, const StageTimes& times);

int64_t int_item(pybind11::handle record, const char* key);

// m.def with the host's signature line ("name(a, b=1)" and "--") heading the
// docstring: the host then shows the docstring alone and inspect.signature
// reads the parameters and defaults as for a function of its own.
class HostSignature {
 public:
  void take(const pybind11::arg& a) { add(a.name); }
  void take(const pybind11::arg_v& a) { add(std::string(a.name) + "=" + pybind11::repr(a.value).cast<std::string>()); }
  void take(const char* doc) { doc_ = doc; }
  std::string doc(const char* name) const { return std::string(name) + "(" + params_ + ")\n--\n\n" + doc_; }

 private:
  void add(const std::string& param) { params_ += (params_.empty() ? "" : ", ") + param; }
  std::string params_, doc_;
};

template <typename Fn, typename... Extra>
void define(pybind11::module_& m, const char* name, Fn&& fn, const Extra&... extra) {
  HostSignature signature;
  (signature.take(extra), ...);
  const std::string doc = signature.doc(name);
  m.def(name, std::forward<Fn>(fn), extra..., doc.c_str());  // the last docstring given is the one kept
}

}  // namespace vexto::similarity
