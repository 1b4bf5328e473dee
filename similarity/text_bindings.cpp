// Host functions: text cleaning, page headers and footers, the whitelist.
#include "similarity/text_bindings.h"

#include <unordered_set>

#include "core/console.h"
#include "core/host_failures.h"
#include "core/host_gil.h"
#include "core/host_number.h"
#include "core/host_signals.h"
#include "core/json_writer.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "similarity/document_input.h"
#include "similarity/host_records.h"
#include "similarity/release_apart.h"
#include "similarity/text_cleaning.h"
#include "similarity/whitelist.h"

namespace py = pybind11;
using namespace py::literals;

namespace vexto::similarity {

// Rounds to four decimals and prints the host's spelling of the float, so 0.12345678 gives 0.1235.
// clean_text hands it to clean_document as the callback, which runs while clean_text has released
// the GIL, so code added here must not touch host objects without taking it.
void print_cleaning_seconds(double seconds) { print_line(float_repr(python_round(seconds, 4))); }

namespace {

// Only None and a str of length zero count; a str of spaces does not, nor does an empty object of
// another type, which goes on to the text conversion.
bool is_empty_text(py::handle text) { return text.is_none() || (py::isinstance<py::str>(text) && py::len(text) == 0); }

}  // namespace

py::object load_whitelist(py::handle whitelist_path) {
  if (is_empty_text(whitelist_path)) return py::none();
  try {
    std::u32string text = to_u32(read_local_text(whitelist_path));
    {
      // The inner scope ends the release before to_py makes a host object. A failure thrown by the
      // cleaning also leaves this scope first, so the handler below can use host objects.
      vexto::HostGilRelease release;
      text = clean_whitelist(std::move(text));
    }
    return to_py(text);
  } catch (py::error_already_set& e) {
    // Only failures that is_ordinary_failure accepts become a warning and None; the others reach
    // the caller.
    if (!is_ordinary_failure(e)) throw;
    print_line("警告: 无法加载白名单文件 " + py::str(whitelist_path).cast<std::string>() + ": " +
               py::str(e.value()).cast<std::string>());
    return py::none();
  }
}

namespace {

// The third argument, bdebug, is accepted for the host's signature and ignored.
py::str clean_text(py::handle content, py::handle bdir, py::handle) {
  std::u32string text = to_u32(content);
  // Any host object may serve as the flag. A result of -1 means its truth test raised, and must be
  // caught here, since as a bool it would turn into true. The test runs host code, so it comes
  // before the GIL is released.
  const int drop_contents_lines = PyObject_IsTrue(bdir.ptr());
  if (drop_contents_lines < 0) throw py::error_already_set();
  {
    vexto::HostGilRelease release;
    text = clean_document(std::move(text), drop_contents_lines, print_cleaning_seconds);
  }
  return to_py(text);
}

py::str clean_page_headers_footers(py::handle text, py::handle) {
  std::u32string chars = to_u32(text);
  {
    vexto::HostGilRelease release;
    chars = remove_page_headers_footers(chars);
  }
  return to_py(chars);
}

// The keys set here are the ones HostWhitelist reads back. An empty text returns None before the
// length is looked at, so a bad length goes unreported then.
py::object build_whitelist_context(py::handle whitelist_text, py::handle lcs2_length) {
  if (is_empty_text(whitelist_text)) return py::none();
  int64_t length = host_lcs_length(lcs2_length);
  CompactText compact = host_compact(whitelist_text);
  return filled_apart(py::dict(), [&](py::dict& context) {
    context["text"] = whitelist_text;
    py::tuple position_map = host_position_map(compact);
    context["text_no_space"] = position_map[0];
    context["position_map"] = position_map[1];
    context["seeds"] = host_seed_set(compact, length);
  });
}

// A whitelist context the host built (or changed), read as it stands and
// only as far as one match needs it: which of the match's seeds its "seeds"
// hold, and the first spans of the seeds the cut examines. So a call costs
// what its match costs, however long the whitelist. It reads host objects:
// the cut runs with the GIL held.
class HostWhitelist : public WhitelistSource {
 public:
  // Slides a window over the match's compact text: 12 characters with a seed length of 10 give the
  // seeds at 0, 1 and 2, and a shorter text gives none. A key absent from the context raises the
  // host's error.
  HostWhitelist(py::handle text, py::handle context, std::u32string_view content, int32_t seed_length)
      : text_(to_u32(text)), no_space_(context["text_no_space"]), position_map_(context["position_map"]) {
    py::object seeds = context["seeds"];
    const std::u32string chars = make_compact(content).chars;
    // These views point into chars, which dies with the constructor; held_ therefore stores
    // copies.
    std::unordered_set<std::u32string_view, SeedHash> asked;
    for (int64_t pos = 0; pos + seed_length <= static_cast<int64_t>(chars.size()); ++pos) {
      // True at 0, 1024, 2048 and so on, which keeps the check cheap.
      if ((pos & 0x3FF) == 0) poll_host_signals();
      std::u32string_view seed = std::u32string_view(chars).substr(pos, seed_length);
      if (!asked.insert(seed).second) continue;
      const int held = PySequence_Contains(seeds.ptr(), to_py(seed).ptr());
      if (held < 0) throw py::error_already_set();
      if (held) held_.emplace(seed);
    }
  }
  std::u32string_view text() const override { return text_; }
  bool has_seed(std::u32string_view seed) const override { return held_.count(std::u32string(seed)) != 0; }
  // Finds the seed in the compact text and maps its first and last characters back. With "ab cd"
  // stored as "abcd" and the map 0, 1, 3, 4, the seed "bc" is found at 1 and gives start 1, length
  // 3, the space included.
  std::optional<SeedSpan> first_span(std::u32string_view seed) const override {
    const int64_t at = py::int_(no_space_.attr("find")(to_py(seed))).cast<int64_t>();
    if (at < 0) return std::nullopt;
    const int64_t start = offset(at), last = offset(at + static_cast<int64_t>(seed.size()) - 1);
    return SeedSpan{static_cast<int32_t>(start), static_cast<int32_t>(last - start + 1)};
  }
  // The host's seeds may be of another length than the call's.
  bool holds_all_seeds(int32_t) const override { return false; }

 private:
  int64_t offset(int64_t at) const {
    py::object value = position_map_[py::int_(at)];
    const long long number = PyLong_AsLongLong(value.ptr());
    // -1 can be a real value, so the error flag decides.
    if (number == -1 && PyErr_Occurred()) throw py::error_already_set();
    return number;
  }
  std::u32string text_;
  py::object no_space_, position_map_;
  std::unordered_set<std::u32string> held_;  // the match's seeds that the context holds
};

py::list filter_match_by_whitelist(py::handle match_content, py::handle whitelist_text, py::handle lcs_length,
                                   py::handle lcs2_length, py::handle whitelist_context) {
  host_lcs_length(lcs_length);  // refused values fail the call, as the seed lengths do
  const int32_t seed_length = static_cast<int32_t>(host_lcs_length(lcs2_length));
  std::u32string content = to_u32(match_content);
  std::vector<Segment> segments;
  if (is_empty_text(whitelist_text)) {
    segments = whitelist_segments(content, nullptr, seed_length);
  } else if (!whitelist_context.is_none()) {
    // No release here, since this whitelist calls into host objects during the cut.
    HostWhitelist whitelist(whitelist_text, whitelist_context, content, seed_length);
    segments = whitelist_segments(content, &whitelist, seed_length);
  } else {
    std::u32string text = to_u32(whitelist_text);
    // A long whitelist's index holds millions of seeds.
    Apart<std::unique_ptr<WhitelistIndex>> whitelist(nullptr, text.size() >= kLargeInput);
    // Declared after the index holder, so on leaving the block the GIL is back before the holder
    // is destroyed.
    vexto::HostGilRelease release;
    *whitelist = std::make_unique<WhitelistIndex>(std::move(text), seed_length);
    segments = whitelist_segments(content, whitelist->get(), seed_length);
  }
  // Each tuple is (text, start, end) with offsets into match_content and end exclusive: 3 and 7
  // cover four characters.
  py::list out;
  std::u32string_view view = content;
  for (const Segment& s : segments)
    out.append(py::make_tuple(to_py(view.substr(s.start, s.end - s.start)), s.start, s.end));
  return out;
}

void bind_text(py::module_& m) {
  py::options options;
  options.disable_function_signatures();
  m.def("clean_page_headers_footers", &clean_page_headers_footers, "text"_a, "bdebug"_a = false);
  m.def("clean_text", &clean_text, "content"_a, "bdir"_a = false, "bdebug"_a = false);
  m.def("load_whitelist", &load_whitelist, "whitelist_path"_a);
  m.def("build_whitelist_context", &build_whitelist_context, "whitelist_text"_a, "lcs2_length"_a = 10);
  m.def("filter_match_by_whitelist", &filter_match_by_whitelist, "match_content"_a, "whitelist_text"_a,
         "lcs_length"_a = 11, "lcs2_length"_a = 10, "whitelist_context"_a = py::none());
}

// Order 15 falls after the set-up at 0 and before the name ordering at 1000, which can only move
// names already bound.
const BindingRegistrar kText("vexto_similarity", 15, bind_text);

}  // namespace
}  // namespace vexto::similarity
