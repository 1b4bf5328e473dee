// `wordbase.jp`: the part-of-speech cutter under the name the module binds
// it to, giving the tagger's (word, flag) pairs as host objects.
#include <Python.h>
#include <structmember.h>
#include <pybind11/pybind11.h>

#include "core/module_bindings.h"
#include "segment/host_words.h"
#include "wordbase/binding_order.h"

namespace py = pybind11;

namespace vexto::wordbase {
namespace {

// The tagger's word, a plain host type so that lists of thousands are cheap
// to build: fields `word` and `flag`; unpacks as (word, flag); prints as
// word/flag; equal when both fields are; hashes as its word. Its fields
// hold strings, so it stays out of the cycle collector, whose passes over
// every live pair would otherwise double the cost of a large cut.
struct PairObject {
  PyObject_HEAD
  PyObject* word;
  PyObject* flag;
};

PyTypeObject* g_pair_type = nullptr;

PyObject* make_pair(PyObject* word, PyObject* flag) {
  auto* p = PyObject_New(PairObject, g_pair_type);
  if (p == nullptr) {
    Py_DECREF(word);
    Py_DECREF(flag);
    return nullptr;
  }
  p->word = word;
  p->flag = flag;
  return reinterpret_cast<PyObject*>(p);
}

PyObject* pair_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  static const char* kNames[] = {"word", "flag", nullptr};
  PyObject *word, *flag;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:pair", const_cast<char**>(kNames), &word, &flag)) return nullptr;
  Py_INCREF(word);
  Py_INCREF(flag);
  return make_pair(word, flag);
}

void pair_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  auto* p = reinterpret_cast<PairObject*>(self);
  Py_CLEAR(p->word);
  Py_CLEAR(p->flag);
  PyObject_Free(self);
  Py_DECREF(type);
}

PyObject* pair_iter(PyObject* self) {
  auto* p = reinterpret_cast<PairObject*>(self);
  PyObject* both = PyTuple_Pack(2, p->word ? p->word : Py_None, p->flag ? p->flag : Py_None);
  if (both == nullptr) return nullptr;
  PyObject* it = PyObject_GetIter(both);
  Py_DECREF(both);
  return it;
}

PyObject* pair_str(PyObject* self) {
  auto* p = reinterpret_cast<PairObject*>(self);
  return PyUnicode_FromFormat("%S/%S", p->word, p->flag);
}

PyObject* pair_repr(PyObject* self) {
  auto* p = reinterpret_cast<PairObject*>(self);
  return PyUnicode_FromFormat("pair(%R, %R)", p->word, p->flag);
}

PyObject* pair_richcompare(PyObject* a, PyObject* b, int op) {
  if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(b, g_pair_type)) Py_RETURN_NOTIMPLEMENTED;
  auto* x = reinterpret_cast<PairObject*>(a);
  auto* y = reinterpret_cast<PairObject*>(b);
  int same = PyObject_RichCompareBool(x->word, y->word, Py_EQ);
  if (same == 1) same = PyObject_RichCompareBool(x->flag, y->flag, Py_EQ);
  if (same < 0) return nullptr;
  return PyBool_FromLong(op == Py_EQ ? same : !same);
}

Py_hash_t pair_hash(PyObject* self) { return PyObject_Hash(reinterpret_cast<PairObject*>(self)->word); }

PyMemberDef kPairMembers[] = {
    {"word", T_OBJECT, offsetof(PairObject, word), 0, nullptr},
    {"flag", T_OBJECT, offsetof(PairObject, flag), 0, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot kPairSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(pair_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(pair_dealloc)},
    {Py_tp_iter, reinterpret_cast<void*>(pair_iter)},
    {Py_tp_str, reinterpret_cast<void*>(pair_str)},
    {Py_tp_repr, reinterpret_cast<void*>(pair_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(pair_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(pair_hash)},
    {Py_tp_members, kPairMembers},
    {0, nullptr},
};

PyType_Spec kPairSpec = {"wordbase.jp.pair", sizeof(PairObject), 0, Py_TPFLAGS_DEFAULT, kPairSlots};

void bind_jp(py::module_& m) {
  py::module_ jp = m.def_submodule("jp", "Part-of-speech cutting.");
  if (g_pair_type == nullptr) {
    PyObject* type = PyType_FromSpec(&kPairSpec);
    if (type == nullptr) throw py::error_already_set();
    g_pair_type = reinterpret_cast<PyTypeObject*>(type);  // kept for the process
  }
  jp.attr("pair") = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(g_pair_type));
  jp.attr("lcut") = segment::tagged_cut_function("lcut", make_pair);
}

const BindingRegistrar kJp("wordbase", order::kSetUp + 2, bind_jp);

}  // namespace
}  // namespace vexto::wordbase
