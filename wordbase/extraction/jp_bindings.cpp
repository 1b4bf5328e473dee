// `wordbase.jp`: the part-of-speech cutter under the name the module binds
// it to, giving the tagger's (word, flag) pairs as host objects.
#include <pybind11/pybind11.h>

#include "core/module_bindings.h"
#include "core/unicode.h"
#include "segment/segmenter.h"
#include "wordbase/binding_order.h"

namespace py = pybind11;

namespace vexto::wordbase {
namespace {

// The tagger's word: fields `word` and `flag`; unpacks as (word, flag).
struct Pair {
  py::str word;
  py::str flag;
};

py::list lcut(py::handle sentence) {
  std::u32string text = to_u32(sentence);
  std::vector<segment::TaggedWord> words;
  {
    py::gil_scoped_release nogil;
    words = segment::tagged_cut(text);
  }
  py::list out(words.size());
  for (size_t i = 0; i < words.size(); ++i) {
    out[i] = py::cast(Pair{to_py(words[i].word), py::str(words[i].flag)});
  }
  return out;
}

void bind_jp(py::module_& m) {
  py::module_ jp = m.def_submodule("jp", "Part-of-speech cutting.");
  py::class_<Pair>(jp, "pair")
      .def(py::init([](py::str word, py::str flag) { return Pair{word, flag}; }), py::arg("word"), py::arg("flag"))
      .def_readwrite("word", &Pair::word)
      .def_readwrite("flag", &Pair::flag)
      .def("__iter__", [](const Pair& p) { return py::iter(py::make_tuple(p.word, p.flag)); })
      .def("__str__", [](const Pair& p) { return py::str("{}/{}").format(p.word, p.flag); })
      .def("__repr__", [](const Pair& p) { return py::str("pair({!r}, {!r})").format(p.word, p.flag); })
      .def("__eq__", [](const Pair& p, py::object other) -> py::object {
        if (!py::isinstance<Pair>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        const Pair& o = other.cast<const Pair&>();
        return py::bool_(p.word.equal(o.word) && p.flag.equal(o.flag));
      })
      .def("__hash__", [](const Pair& p) { return py::hash(p.word); });
  jp.def("lcut", &lcut, py::arg("sentence"));
}

const BindingRegistrar kJp("wordbase", order::kSetUp + 2, bind_jp);

}  // namespace
}  // namespace vexto::wordbase
