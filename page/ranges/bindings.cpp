// vexto_page's page-range helpers and page selection.
#include <pybind11/pybind11.h>

#include <climits>

#include "core/config.h"
#include "core/console.h"
#include "core/host_gil.h"
#include "core/host_signals.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "llm/settings.h"
#include "page/ranges/page_selection.h"
#include "page/ranges/page_set.h"

namespace py = pybind11;

namespace vexto::page {
namespace {

constexpr const char* kParseDoc = "将范围字符串解析为页号集合";
constexpr const char* kToStringDoc = "将页号集合转换回范围字符串";
constexpr const char* kIntersectDoc = "计算两个范围字符串的交集";

// The most pages one item of a range text may add to a set handed to the
// host: option max_range_pages of section start.
int64_t max_item_pages() {
  static const int64_t limit = [] {
    std::optional<std::string> v = Config::load().get("start", "max_range_pages");
    if (!v) return int64_t{100000};
    return static_cast<int64_t>(llm::loading_int("start", "max_range_pages", *v));
  }();
  return limit;
}

void print_warning(const std::u32string& line) { print_line(u32_to_utf8(line)); }

// The argument as text for the parsers: a false value reads as no pages, a
// true value that is not text fails as the host's str methods would.
std::optional<std::u32string> range_text(py::handle value) {
  int truth = PyObject_IsTrue(value.ptr());
  if (truth < 0) throw py::error_already_set();
  if (truth == 0) return std::nullopt;
  if (!PyUnicode_Check(value.ptr())) {
    throw py::attribute_error(std::string("'") + Py_TYPE(value.ptr())->tp_name + "' object has no attribute 'strip'");
  }
  return to_u32(value);
}

PageSet parse_arg(py::handle value, RangeReading reading, int64_t limit) {
  std::optional<std::u32string> text = range_text(value);
  if (!text) return {};
  return parse_ranges(*text, reading, print_warning, limit);
}

std::u32string range_string_arg(py::handle value) {
  if (!PyUnicode_Check(value.ptr())) throw py::type_error("expected string or bytes-like object");
  return to_u32(value);
}

py::set to_host_set(const PageSet& pages) {
  py::set out;
  for (const PageInterval& iv : pages.intervals()) {
    for (int64_t p = iv.first;; ++p) {
      poll_host_signals();
      out.add(py::int_(p));
      if (p == iv.last) break;
    }
  }
  return out;
}

// ranges_to_string over host numbers that are not plain 64-bit integers:
// the same runs, by the host's own comparison, addition and text.
py::str host_ranges_to_string(py::handle pages_set) {
  py::list numbers = py::module_::import("builtins").attr("sorted")(pages_set);
  std::vector<std::string> runs;
  py::object start = numbers[0], end = numbers[0];
  auto close = [&] {
    runs.push_back(start.equal(end) ? std::string(py::str(start))
                                    : std::string(py::str(start)) + "-" + std::string(py::str(end)));
  };
  for (size_t i = 1; i < numbers.size(); ++i) {
    if ((i & 0x3FF) == 0) poll_host_signals();
    py::object n = numbers[i];
    if (n.equal(end + py::int_(1))) {
      end = n;
    } else {
      close();
      start = end = n;
    }
  }
  close();
  std::string joined;
  for (const std::string& r : runs) {
    if (!joined.empty()) joined += ", ";
    joined += r;
  }
  return py::str(joined);
}

py::str ranges_to_string(py::handle pages_set) {
  int truth = PyObject_IsTrue(pages_set.ptr());
  if (truth < 0) throw py::error_already_set();
  if (truth == 0) return py::str("");
  std::vector<PageInterval> pages;
  for (py::handle item : py::iter(pages_set)) {
    if ((pages.size() & 0x3FF) == 0) poll_host_signals();  // a set may hold millions of pages
    if (!PyLong_CheckExact(item.ptr())) return host_ranges_to_string(pages_set);
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(item.ptr(), &overflow);
    if (overflow != 0 || v < 0) return host_ranges_to_string(pages_set);
    pages.push_back({v, v});
  }
  return to_py(format_ranges(PageSet::of(std::move(pages))));
}

// get_ok_page / get_del_page: the pages listed in `pagess`, or the others.
py::tuple select(py::handle content, py::handle pagess, bool keep_listed) {
  print_context_line(std::string(py::str(pagess)));
  try {
    PageSet requested = parse_arg(pagess, RangeReading::kAscending, max_item_pages());
    print_context_line(std::string(py::str(to_host_set(requested))));
    if (!PyUnicode_Check(content.ptr())) {
      throw py::attribute_error(std::string("'") + Py_TYPE(content.ptr())->tp_name +
                                "' object has no attribute 'strip'");
    }
    std::u32string text = to_u32(content);
    PageSelection kept;
    {
      vexto::HostGilRelease release;
      kept = select_pages(text, requested, keep_listed);
    }
    return py::make_tuple(to_py(kept.text), to_py(format_ranges(kept.pages)));
  } catch (...) {
    VEXTO_REPORT_FAILURE();
  }
  return py::make_tuple(py::str(""), py::str(""));
}

void bind_selection(py::module_& m) {
  py::options options;
  options.disable_function_signatures();
  m.def("get_ok_page", [](py::handle content, py::handle, py::handle pagess) { return select(content, pagess, true); },
        py::arg("content"), py::arg("qq"), py::arg("pagess"));
  m.def("get_del_page",
        [](py::handle content, py::handle, py::handle pagess) { return select(content, pagess, false); },
        py::arg("content"), py::arg("qq"), py::arg("pagess"));
}

void bind_ranges(py::module_& m) {
  py::options options;
  options.disable_function_signatures();
  m.def(
      "parse_ranges",
      [](py::handle range_str) { return to_host_set(parse_arg(range_str, RangeReading::kAscending, max_item_pages())); },
      py::arg("range_str"), kParseDoc);
  m.def(
      "parse_ranges2",
      [](py::handle range_str) { return to_host_set(parse_arg(range_str, RangeReading::kUnion, max_item_pages())); },
      py::arg("range_str"), kParseDoc);
  m.def("ranges_to_string", &ranges_to_string, py::arg("pages_set"), kToStringDoc);
  m.def("merge_page_ranges", [](py::args range_strings) {
    std::vector<std::u32string> texts;
    for (py::handle a : range_strings) texts.push_back(range_string_arg(a));
    return to_py(merge_page_ranges(texts, print_warning));
  }, "merge_page_ranges(*range_strings)\n--\n\n");
  m.def(
      "intersect_page_ranges",
      [](py::handle str1, py::handle str2) {
        PageSet a = parse_arg(str1, RangeReading::kAscending, 0);
        PageSet b = parse_arg(str2, RangeReading::kAscending, 0);
        return to_py(format_ranges(a.intersect(b)));
      },
      py::arg("str1"), py::arg("str2"), kIntersectDoc);
}

// After the locators, as the module's set-up binds them.
const BindingRegistrar kSelection("vexto_page", 280, bind_selection);
const BindingRegistrar kRanges("vexto_page", 290, bind_ranges);

}  // namespace
}  // namespace vexto::page
