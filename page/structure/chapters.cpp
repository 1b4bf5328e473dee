// find_max_chapter_by_priority: the highest chapter (第n章), else section
// (第n节), else Chinese-numbered item (三、) of a text, with its heading.
#include <pybind11/pybind11.h>

#include <string>

#include "core/module_bindings.h"
#include "core/regex.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"

namespace py = pybind11;

namespace vexto::page {
namespace {

// 十, 百, 千 and 万 add their multiple of what precedes them (one when
// nothing does); a digit replaces the one before it.
long long chinese_numeral(std::u32string_view text) {
  long long total = 0, pending = 0;
  for (char32_t c : text) {
    long long v = std::u32string_view(U"零一二三四五六七八九").find(c);
    // The index found is the digit's value, 零 being 0. The patterns in kRows let no other
    // characters into the group than these digits and 十, 百, 千 and 万, so the last case below stands
    // for 万.
    if (v == static_cast<long long>(std::u32string_view::npos)) {
      v = c == U'十' ? 10 : c == U'百' ? 100 : c == U'千' ? 1000 : 10000;
    }
    if (v >= 10) {
      // A unit with no digit before it counts once: 十二 gives 10, then 2, so 12, while 二十三 gives 20
      // and then 3, so 23.
      if (pending == 0) pending = 1;
      total += pending * v;
      pending = 0;
    } else {
      pending = v;
    }
  }
  return total + pending;
}

// One heading form; group 1 of the pattern must be its number.
struct Row {
  const char32_t* pattern;
  int category;  // 0 chapter, 1 section, 2 chinese_dot
  // Chooses the reader of group 1: chinese_numeral, or Python's decimal parser.
  bool chinese;
};

// Rows of one category compete for the same best value, so 第五章 beats 第3章. At least four characters
// must follow the marker for a match.
constexpr Row kRows[] = {
    {U"第([一二三四五六七八九十零百千万]+)章.{4,}", 0, true},
    {U"第([0-9]+)章.{4,}", 0, false},
    {U"第([一二三四五六七八九十零百千万]+)节.{4,}", 1, true},
    {U"第([0-9]+)节.{4,}", 1, false},
    {U"([一二三四五六七八九十零百千万]+)[、章节].{4,}", 2, true},
};

py::object find_max_chapter(py::handle text) {
  try {
    if (!PyUnicode_Check(text.ptr())) throw py::type_error("expected string or bytes-like object");
    const std::u32string t = to_u32(text);
    py::object best_value[3] = {py::int_(0), py::int_(0), py::int_(0)};
    py::object best_text[3] = {py::str(""), py::str(""), py::str("")};
    for (const Row& row : kRows) {
      Regex re{std::u32string_view(row.pattern)};
      for (const Regex::Match& m : re.find_all(t)) {
        std::u32string_view number = m.group(t, 1);
        py::object value = row.chinese ? py::object(py::int_(chinese_numeral(number)))
                                       : py::reinterpret_steal<py::object>(
                                             PyLong_FromString(u32_to_utf8(number).c_str(), nullptr, 10));
        // PyLong_FromString returns null with a Python error set when it fails. It has no fixed
        // width, so a long run of digits does not overflow.
        if (value.ptr() == nullptr) throw py::error_already_set();
        // The strict comparison keeps the first heading among equal numbers, and a number of zero
        // never replaces the starting 0.
        if (value > best_value[row.category]) {
          best_value[row.category] = value;
          best_text[row.category] = to_py(m.group(t));
        }
      }
    }
    // Category comes before size: 第1章 is returned even when the text also holds 第9节. A category
    // still at 0 was not found.
    for (int c = 0; c < 3; ++c) {
      if (best_value[c] > py::int_(0)) return py::make_tuple(best_text[c], best_value[c]);
    }
    return py::make_tuple(py::none(), 0);
  } catch (...) {
    VEXTO_REPORT_FAILURE();
  }
  return py::none();
}

void bind_chapters(py::module_& m) {
  py::options options;
  options.disable_function_signatures();
  m.def("find_max_chapter_by_priority", &find_max_chapter, py::arg("text"));
}

const BindingRegistrar kChapters("vexto_page", 313, bind_chapters);

}  // namespace
}  // namespace vexto::page
