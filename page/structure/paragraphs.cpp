// pickup_paragraph: the paragraph of a field out of markdown text, from
// the field's label on a numbered line up to the next item of that level
// (numbers in Arabic digits or Chinese numerals). The caller's patterns run
// on the host's re, so their errors are the host's own.
#include <pybind11/pybind11.h>

#include <string>

#include "core/host_failures.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "wordbase/numbers/cn2an.h"

namespace py = pybind11;

namespace vexto::page {
namespace {

std::string shown(py::handle h) { return py::str(h); }
std::string shown(const char* s) { return s; }
std::string shown(long long n) { return std::to_string(n); }
std::string shown(bool b) { return b ? "True" : "False"; }

// Serves one pickup_paragraph call: runs patterns through Python's re module and prints the debug
// trace.
class Paragraphs {
 public:
  Paragraphs(py::object text, bool debug) : text_(std::move(text)), debug_(debug), re_(py::module_::import("re")) {}

  // With multiline set, ^ and $ in the caller's pattern also match at line ends inside the text.
  py::object search(const py::object& pattern, const py::object& in, bool multiline = false) const {
    return multiline ? re_.attr("search")(pattern, in, re_.attr("M")) : re_.attr("search")(pattern, in);
  }
  py::object finditer(const py::object& pattern) const {
    return re_.attr("finditer")(pattern, text_, re_.attr("M"));
  }

  // Needs at least one value, since substr(1) below drops the space put before the first. The flag
  // is tested first, so nothing is converted to text when tracing is off.
  template <typename... T>
  void debug(const T&... values) const {
    if (!debug_) return;
    std::string line;
    ((line += " " + shown(values)), ...);
    print_context_line(line.substr(1));
  }

  const py::object& text() const { return text_; }

 private:
  py::object text_;
  bool debug_;
  py::module_ re_;
};

py::str join(const py::str& sep, const py::list& parts) { return sep.attr("join")(parts); }

// The next item number after `vv` in Chinese numerals; false when the last
// part reads as no number or as zero.
bool next_chinese(py::list& vv, const py::str& sep, py::str& ww, const Paragraphs& p) {
  // Only the last part moves on: 三 is read as 3 and written back as 四. Both vv and ww belong to
  // the caller; ww is what tells it whether a next number was found.
  py::object aa = vv[py::len(vv) - 1];
  try {
    wordbase::CnNumber number = wordbase::cn2an(to_u32(aa), "strict");
    long long num = number.is_float ? static_cast<long long>(number.value) : std::stoll(number.digits);
    p.debug(num);
    // Leaves ww as it was, so a zero gives no boundary to search for.
    if (num == 0) return false;
    std::string next = std::to_string(num + 1);
    vv[py::len(vv) - 1] = to_py(wordbase::an2cn(utf8_to_u32(next), "low"));
    ww = join(sep, vv);
    p.debug(ww);
    return true;
  } catch (const std::exception&) {
    p.debug(aa);
    return false;
  }
}

// For each numbered line with the label, works out the number of the next item, takes the text
// between the label and that number, shortens it by re_cut and tests it against the three filters.
// The last candidate to pass is returned. re_search must hold exactly two capturing groups,
// because the paragraph is read as group 3.
py::str pickup_paragraph(py::object markdownamt, py::object fieldname, py::object re_search, py::object re_code,
                         py::object re_include, py::object re_forbid, py::object re_cut, py::object, py::object,
                         py::object bdebug) {
  const bool debug = PyObject_IsTrue(bdebug.ptr()) == 1;
  Paragraphs p(markdownamt, debug);
  p.debug(fieldname, re_search, re_code, re_include, re_forbid, re_cut);
  const py::str empty("");
  // The default cut takes the first group of re_search: (付款)(方式) gives (.*?)(付款). Group 1 is then
  // what stands before the label on its line, as the dot does not cross a line feed.
  if (empty.equal(re_cut)) re_cut = py::str("(.*?)") + re_search.attr("split")(")")[py::int_(0)] + py::str(")");
  py::object aa2 = empty;
  // Group 1 is the item number. The label must follow on the same line, with no colon or bar
  // between them.
  py::object item = py::str("\\n\\s*([\\d\\.一二三四五六七八九十零 ]+)[^\\n\\|:：]*") + re_search +
                    py::str("[:：\\s为]*([^;!?。；！？\\n\\|]+)");
  p.debug(item);
  py::object builtins_int = py::module_::import("builtins").attr("int");
  for (py::handle m : p.finditer(item)) {
    p.debug(m.attr("group")(0));
    p.debug(m.attr("group")(1));
    py::str v = m.attr("group")(1).attr("strip")();
    py::str sep(".");
    py::list vv = v.attr("split")(sep);
    p.debug(v, vv);
    if (py::len(vv) == 1) {
      sep = py::str("、");
      vv = v.attr("split")(sep);
    }
    py::object aa = vv[py::len(vv) - 1];
    // A number with a closing dot splits into a last part that is blank: "3." gives "3" and "".
    // Dropping it makes 3 the part to advance.
    if (empty.equal(aa) && py::len(vv) > 1) {
      vv.attr("pop")();
      p.debug(vv);
      aa = vv[py::len(vv) - 1];
    }
    p.debug(aa);
    py::str ww(""), ww2("");
    bool read = false;
    try {
      py::object num = builtins_int(aa);
      read = true;
      p.debug(num, vv, "---", ww);
      // A zero counts as read but leaves ww and ww2 empty, so neither search below runs for it.
      if (!num.equal(py::int_(0))) {
        vv[py::len(vv) - 1] = py::str(num + py::int_(1));
        ww = join(sep, vv);
        // A number of several parts also gets a second boundary, one further on: 3.2 gives 3.3 in
        // ww and 3.4 in ww2. The last part of vv has already been advanced once here.
        if (py::len(vv) > 1) {
          // Called only for its error: a first part that int() cannot read, as in 三.2, raises here
          // with ww already set.
          builtins_int(vv[0]);
          vv[py::len(vv) - 1] = py::str(builtins_int(vv[py::len(vv) - 1]) + py::int_(1));
          ww2 = join(sep, vv);
        }
        p.debug(ww, "---", ww2);
      }
    } catch (py::error_already_set& e) {
      // Only an ordinary failure, such as a part that is no Arabic number, leads on to the Chinese
      // reading; others go to the caller.
      if (!is_ordinary_failure(e)) throw;
      read = false;
    }
    if (!read) {
      p.debug(aa, "---", ww);
      next_chinese(vv, sep, ww, p);
    }
    // The group after the label is lazy and crosses lines, so it ends at the first line that
    // starts with the boundary.
    auto paragraph = [&](const py::str& boundary) {
      return py::str("\\n\\s*") + v + py::str("[\\n\\s\\|:：、]*") + re_search +
             py::str("[\\w{0,10}]*[:：\\s为\\n]([\\s\\S]+?)\\n\\s*") + boundary;
    };
    p.debug(paragraph(ww) + py::str("---") + ww2);
    py::object nn = empty;
    if (py::len(ww) > 0) {
      py::object found = p.search(paragraph(ww), markdownamt, true);
      if (!found.is_none()) {
        p.debug(found.attr("group")(0), "----", found.attr("group")(1), "----", found.attr("group")(2), "----",
                found.attr("group")(3));
        nn = found.attr("group")(3);
      }
    }
    // Covers a skipped number: when no paragraph of 3.2 ends at 3.3, the one ending at 3.4 is
    // taken.
    if (py::len(ww2) > 0 && empty.equal(nn)) {
      py::object found = p.search(paragraph(ww2), markdownamt, true);
      if (!found.is_none()) {
        p.debug(found.attr("group")(0));
        nn = found.attr("group")(3);
      }
    }
    p.debug(nn, re_cut);
    // The pattern .* stands for no cut; it has no group 1 to read. A pattern that finds nothing
    // also leaves the paragraph whole.
    if (!empty.equal(re_cut) && !py::str(".*").equal(re_cut)) {
      py::object cut = p.search(re_cut, nn);
      if (!cut.is_none()) {
        nn = cut.attr("group")(1);
        p.debug(nn);
      }
    }
    // The filters see the text after the cut, so words removed by re_cut can neither forbid nor
    // admit a paragraph.
    const bool allowed = p.search(re_forbid, nn).is_none();
    const bool included = empty.equal(re_include) || !p.search(re_include, nn).is_none();
    p.debug(nn, re_forbid, allowed, re_include, included);
    // There is no early exit: a later item that passes replaces an earlier one.
    if (allowed && included && (empty.equal(re_code) || !p.search(re_code, nn).is_none())) aa2 = nn;
  }
  return aa2;
}

void bind_paragraphs(py::module_& m) {
  py::module_ wordbase = import_carried("wordbase");
  m.attr("chinese_to_arabic") = wordbase.attr("chinese_to_arabic");
  m.attr("arabice_to_chinese") = wordbase.attr("arabice_to_chinese");
  py::options options;
  options.disable_function_signatures();
  // The default list and dictionary are made once and shared by the calls
  // that omit them (nothing reads or fills them).
  m.def("pickup_paragraph", &pickup_paragraph, py::arg("markdownamt"), py::arg("fieldname"), py::arg("re_search"),
        py::arg("re_code"), py::arg("re_include"), py::arg("re_forbid"), py::arg("re_cut") = "",
        py::arg("lst") = py::list(), py::arg("colindex") = py::dict(), py::arg("bdebug") = false);
}

const BindingRegistrar kParagraphs("vexto_page", 400, bind_paragraphs);

}  // namespace
}  // namespace vexto::page
