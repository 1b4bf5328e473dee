// vexto_page's sentence splitting and numbering: fullid_sentences, the
// memoised and locked split_sentences, split_sentences_inner.
#include <pybind11/pybind11.h>

#include "core/console.h"
#include "core/host_gil.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "page/locators/chunked_question.h"
#include "page/structure/host_sentences.h"
#include "page/structure/sentence_numbering.h"
#include "page/structure/sentence_split.h"

namespace py = pybind11;

namespace vexto::page {

std::vector<std::u32string> numbered_sentences(const py::object& content, NumberingWay way) {
  py::list list = number_sentences(page_global("split_sentences")(content), way, py::str(""), py::str(""));
  std::vector<std::u32string> out;
  out.reserve(list.size());
  for (py::handle item : list) out.push_back(to_u32(item));
  return out;
}

namespace {

// The debug record of one block's pieces, with the line break print ends it with.
void add_record(std::u32string& records, const std::vector<std::u32string_view>& pieces) {
  records += U"\n-------\n ";
  records += printed_list(pieces);
  records += U" \n--------\n\n";
}

void print_pieces(const std::vector<std::u32string_view>& pieces) {
  std::u32string record;
  add_record(record, pieces);
  record.pop_back();
  print_line(record);
}

// The records of a whole document, in page order, written at once (the
// document is cut without the GIL).
void print_records(std::u32string& records) {
  if (records.empty()) return;
  records.pop_back();
  print_line(records);
}

std::u32string split_text(py::handle text) {
  if (!PyUnicode_Check(text.ptr())) throw py::type_error("expected string or bytes-like object");
  return to_u32(text);
}

py::list to_host_list(const SentenceList& items) {
  py::list out(items.spans.size());
  for (size_t i = 0; i < items.spans.size(); ++i) PyList_SET_ITEM(out.ptr(), i, to_py(items.element(i)).release().ptr());
  return out;
}

// A split under cache_lock_split_sentences, waited for with the GIL
// released (the host lock's acquire) and computed without it.
py::list locked_split(const py::object& lock, py::handle text) {
  lock.attr("acquire")();
  SentenceList sentences;
  try {
    std::u32string doc = split_text(text);
    {
      vexto::HostGilRelease release;
      sentences = split_document(doc, add_record);
    }
    print_records(sentences.records);
  } catch (...) {
    lock.attr("release")();
    throw;
  }
  lock.attr("release")();
  return to_host_list(sentences);
}

py::list fullid_sentences(py::handle sentences1, py::handle way, py::handle k1, py::handle k2) {
  return number_sentences(sentences1, py::str("html").equal(way) ? NumberingWay::kHtml : NumberingWay::kText, k1, k2);
}

void bind_numbering(py::module_& m) {
  py::options options;
  options.disable_function_signatures();
  m.def("fullid_sentences", &fullid_sentences, py::arg("sentences1"), py::arg("way") = "html", py::arg("k1") = "",
        py::arg("k2") = "");
}

// The memo outside the lock: a hit returns the stored list itself without
// taking the lock.
void bind_split(py::module_& m) {
  py::object lock = py::module_::import("threading").attr("Lock")();
  m.attr("cache_lock_split_sentences") = lock;
  py::options options;  // the memo copies the documentation: none of the binding layer's
  options.disable_function_signatures();
  py::cpp_function split([lock](py::handle text) { return locked_split(lock, text); }, py::name("split_sentences"),
                         py::arg("text"));
  m.attr("split_sentences") =
      py::module_::import("functools").attr("lru_cache")(py::arg("maxsize") = 100000)(split);
}

void bind_inner(py::module_& m) {
  py::options options;
  options.disable_function_signatures();
  m.def(
      "split_sentences_inner",
      [](py::handle text, py::handle) {
        std::u32string block = split_text(text);
        std::u32string out;
        {
          vexto::HostGilRelease release;
          out = split_block(block, print_pieces);
        }
        return to_py(out);
      },
      py::arg("text"), py::arg("bclean") = true);
}

const BindingRegistrar kNumbering("vexto_page", 300, bind_numbering);
const BindingRegistrar kSplit("vexto_page", 301, bind_split);
const BindingRegistrar kInner("vexto_page", 302, bind_inner);

}  // namespace
}  // namespace vexto::page
