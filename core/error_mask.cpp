#include "core/error_mask.h"

#include <Python.h>
#include <structmember.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/redact.h"
#include "core/unicode.h"

namespace vexto {
namespace {

// A text's masked copy (new reference), or nullptr when it shows no secret.
PyObject* masked_text(PyObject* text) {
  Py_ssize_t size = 0;
  if (const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size)) {
    const std::string_view written(utf8, static_cast<size_t>(size));
    const std::string shown = redact_secrets(written);
    if (shown == written) return nullptr;
    return PyUnicode_FromStringAndSize(shown.data(), static_cast<Py_ssize_t>(shown.size()));
  }
  PyErr_Clear();  // lone surrogates: read as code points
  const std::u32string chars = to_u32(text);
  const std::u32string shown = redact_secrets(chars);
  if (shown == chars) return nullptr;
  return to_py(shown).release().ptr();
}

PyObject* masked_bytes(std::string_view bytes, PyObject* (*make)(const char*, Py_ssize_t)) {
  const std::string shown = redact_secrets(bytes);
  if (shown == bytes) return nullptr;
  return make(shown.data(), static_cast<Py_ssize_t>(shown.size()));
}

// The leaves that hold text: str, bytes, bytearray and memoryview; their
// masked copy (new reference), or nullptr.
PyObject* masked_leaf(PyObject* value) {
  if (PyUnicode_Check(value)) return masked_text(value);
  if (PyBytes_Check(value)) {
    return masked_bytes(std::string_view(PyBytes_AS_STRING(value), static_cast<size_t>(PyBytes_GET_SIZE(value))),
                        PyBytes_FromStringAndSize);
  }
  if (PyByteArray_Check(value)) {
    return masked_bytes(
        std::string_view(PyByteArray_AS_STRING(value), static_cast<size_t>(PyByteArray_GET_SIZE(value))),
        PyByteArray_FromStringAndSize);
  }
  if (PyMemoryView_Check(value)) {
    PyObject* bytes = PyBytes_FromObject(value);  // any layout; fails once released
    if (bytes == nullptr) {
      PyErr_Clear();
      return nullptr;
    }
    PyObject* shown = masked_bytes(
        std::string_view(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes))), PyBytes_FromStringAndSize);
    Py_DECREF(bytes);
    if (shown == nullptr) return nullptr;
    PyObject* view = PyMemoryView_FromObject(shown);
    Py_DECREF(shown);
    return view;
  }
  return nullptr;
}

bool leaf_kind(PyObject* v) {
  return PyUnicode_Check(v) || PyBytes_Check(v) || PyByteArray_Check(v) || PyMemoryView_Check(v);
}

bool container_kind(PyObject* v) {
  return PyTuple_CheckExact(v) || PyList_CheckExact(v) || PyDict_CheckExact(v) || PySet_CheckExact(v) ||
         PyFrozenSet_CheckExact(v);
}

// The items of a container, each a borrowed reference (a dict's keys and
// values in turn).
std::vector<PyObject*> items_of(PyObject* c) {
  std::vector<PyObject*> items;
  if (PyTuple_CheckExact(c) || PyList_CheckExact(c)) {
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(c);
    for (Py_ssize_t i = 0; i < n; ++i) items.push_back(PySequence_Fast_GET_ITEM(c, i));
  } else if (PyDict_CheckExact(c)) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(c, &pos, &key, &value)) {
      items.push_back(key);
      items.push_back(value);
    }
  } else {
    Py_ssize_t pos = 0;
    PyObject* key;
    Py_hash_t hash;
    while (_PySet_NextEntry(c, &pos, &key, &hash)) items.push_back(key);
  }
  return items;
}

// One exception graph being masked: every exception reachable from the one
// raised (its cause, context, group members, and exceptions held in its
// arguments and attributes) and the values they hold. Containers (tuple,
// list, dict, set, frozenset, nested, cycles and all) that hold a text
// showing a secret are replaced by masked copies; the host's own objects
// are not changed, and what shows no secret stays the same object.
class GraphMask {
 public:
  ~GraphMask() {
    for (auto& [leaf, shown] : leaves_) {
      Py_DECREF(leaf);
      Py_XDECREF(shown);
    }
    for (auto& [container, copy] : copies_) Py_XDECREF(copy);
    for (PyObject* e : errors_) Py_DECREF(e);
    for (PyObject* c : containers_) Py_DECREF(c);
  }

  void add_error(PyObject* e) {
    if (!PyExceptionInstance_Check(e) || !seen_.insert(e).second) return;
    errors_.push_back(Py_NewRef(e));
  }

  void run() {
    // Read every exception's values, finding the exceptions they hold.
    for (size_t i = 0; i < errors_.size(); ++i) read_error(errors_[i]);
    propagate();
    for (PyObject* e : errors_) write_error(e);
    for (PyObject* e : errors_) mask_own_text(e);
  }

 private:
  struct Member {
    const char* name;
    Py_ssize_t offset;
    bool readonly;
  };

  // The object members of an exception's type (the host's exception types'
  // fields beside args, a class's __slots__), read where they are kept.
  static std::vector<Member> members_of(PyTypeObject* type) {
    std::vector<Member> out;
    PyObject* mro = type->tp_mro;
    for (Py_ssize_t i = 0; mro != nullptr && i < PyTuple_GET_SIZE(mro); ++i) {
      auto* base = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
      if (base == &PyBaseObject_Type || base->tp_dict == nullptr) continue;
      Py_ssize_t pos = 0;
      PyObject *key, *value;
      while (PyDict_Next(base->tp_dict, &pos, &key, &value)) {
        if (!Py_IS_TYPE(value, &PyMemberDescr_Type)) continue;
        // A descriptor of another class set as an attribute here reads
        // another layout.
        if (!PyType_IsSubtype(type, PyDescr_TYPE(value))) continue;
        const PyMemberDef* def = reinterpret_cast<PyMemberDescrObject*>(value)->d_member;
        if (def->type != T_OBJECT && def->type != T_OBJECT_EX) continue;
        out.push_back({def->name, def->offset, (def->flags & READONLY) != 0});
      }
    }
    return out;
  }

  static PyObject** slot(PyObject* e, const Member& m) {
    return reinterpret_cast<PyObject**>(reinterpret_cast<char*>(e) + m.offset);
  }

  void read_error(PyObject* e) {
    for (PyObject* next : {PyException_GetCause(e), PyException_GetContext(e)}) {
      if (next == nullptr) continue;
      add_error(next);
      Py_DECREF(next);
    }
    read_value(reinterpret_cast<PyBaseExceptionObject*>(e)->args);
    for (const Member& m : members_of(Py_TYPE(e))) read_value(*slot(e, m));
    if (PyObject** dict = _PyObject_GetDictPtr(e); dict != nullptr && *dict != nullptr) read_value(*dict);
  }

  // Reads `value` and everything it holds (iteratively: any depth).
  void read_value(PyObject* value) {
    std::vector<std::pair<PyObject*, size_t>> stack;  // (value, index of the container holding it)
    stack.emplace_back(value, SIZE_MAX);
    while (!stack.empty()) {
      auto [v, parent] = stack.back();
      stack.pop_back();
      if (v == nullptr) continue;
      if (PyExceptionInstance_Check(v)) {
        add_error(v);
      } else if (leaf_kind(v)) {
        auto [it, fresh] = leaves_.try_emplace(v, nullptr);
        if (fresh) {
          Py_INCREF(v);
          it->second = masked_leaf(v);
          if (it->second == nullptr) PyErr_Clear();
        }
        if (it->second != nullptr && parent != SIZE_MAX) mark(parent);
      } else if (container_kind(v)) {
        auto [it, fresh] = index_.try_emplace(v, containers_.size());
        if (fresh) {
          containers_.push_back(Py_NewRef(v));
          parents_.emplace_back();
          dirty_.push_back(0);
          for (PyObject* item : items_of(v)) stack.emplace_back(item, it->second);
        }
        if (parent != SIZE_MAX) parents_[it->second].push_back(parent);
      }
    }
  }

  void mark(size_t c) {
    if (!dirty_[c]) {
      dirty_[c] = 1;
      marked_.push_back(c);
    }
  }

  // A container holding a dirty one is dirty: up every path, cycles too.
  void propagate() {
    for (size_t k = 0; k < marked_.size(); ++k) {
      for (size_t p : parents_[marked_[k]]) mark(p);
    }
  }

  // `v` as the host is to see it (new reference): its masked copy, or `v`.
  PyObject* shown(PyObject* v) {
    if (v == nullptr) return nullptr;
    if (auto leaf = leaves_.find(v); leaf != leaves_.end()) {
      return Py_NewRef(leaf->second != nullptr ? leaf->second : v);
    }
    auto at = index_.find(v);
    if (at == index_.end() || !dirty_[at->second]) return Py_NewRef(v);
    if (auto done = copies_.find(v); done != copies_.end()) return Py_NewRef(done->second);
    if (Py_EnterRecursiveCall(" while masking an exception's values")) {
      PyErr_Clear();
      return PyUnicode_FromString("***");  // too deep to copy: shown as masked
    }
    PyObject* copy = copied(v);
    Py_LeaveRecursiveCall();
    return copy;
  }

  // A dirty container's masked copy. A mutable one is recorded before its
  // items are copied, so a cycle through it ends there; a tuple or
  // frozenset is recorded once built (a cycle through it runs through a
  // mutable container, whose copy it then takes).
  PyObject* copied(PyObject* v) {
    PyObject* copy = nullptr;
    if (PyList_CheckExact(v) || PyDict_CheckExact(v) || PySet_CheckExact(v)) {
      copy = PyList_CheckExact(v) ? PyList_New(0) : PyDict_CheckExact(v) ? PyDict_New() : PySet_New(nullptr);
      if (copy == nullptr) return nullptr;
      copies_.emplace(v, Py_NewRef(copy));
    }
    const std::vector<PyObject*> items = items_of(v);
    std::vector<PyObject*> held;  // items and the copies taken, new references
    for (PyObject* item : items) held.push_back(Py_NewRef(item));
    std::vector<PyObject*> parts;
    for (PyObject* item : held) parts.push_back(shown(item));
    bool ok = std::all_of(parts.begin(), parts.end(), [](PyObject* p) { return p != nullptr; });
    if (ok && copy == nullptr) {
      if (auto done = copies_.find(v); done != copies_.end()) {
        copy = Py_NewRef(done->second);
      } else if (PyTuple_CheckExact(v)) {
        copy = PyTuple_New(static_cast<Py_ssize_t>(parts.size()));
        for (size_t i = 0; copy != nullptr && i < parts.size(); ++i) PyTuple_SET_ITEM(copy, i, Py_NewRef(parts[i]));
      } else {
        copy = PyFrozenSet_New(nullptr);
        for (size_t i = 0; copy != nullptr && i < parts.size(); ++i) ok = ok && PySet_Add(copy, parts[i]) == 0;
      }
      if (copy != nullptr && copies_.find(v) == copies_.end()) copies_.emplace(v, Py_NewRef(copy));
    } else if (ok) {
      for (size_t i = 0; ok && i < parts.size(); ++i) {
        if (PyList_CheckExact(copy)) {
          ok = PyList_Append(copy, parts[i]) == 0;
        } else if (PyDict_CheckExact(copy)) {
          ok = PyDict_SetItem(copy, parts[i], parts[i + 1]) == 0;
          ++i;
        } else {
          ok = PySet_Add(copy, parts[i]) == 0;
        }
      }
    }
    for (PyObject* p : parts) Py_XDECREF(p);
    for (PyObject* h : held) Py_DECREF(h);
    if (!ok || copy == nullptr) {
      PyErr_Clear();
      Py_XDECREF(copy);
      return PyUnicode_FromString("***");  // a copy that cannot be made (an unhashable masked key): masked whole
    }
    return copy;
  }

  // Writes `shown` into a slot that held `old`; steals `shown`.
  static void replace(PyObject** where, PyObject* shown) {
    if (shown == nullptr) {
      PyErr_Clear();
      return;
    }
    if (shown == *where) {
      Py_DECREF(shown);
      return;
    }
    Py_XSETREF(*where, shown);
  }

  void write_error(PyObject* e) {
    auto* base = reinterpret_cast<PyBaseExceptionObject*>(e);
    if (base->args != nullptr) {
      PyObject* args = shown(base->args);
      if (args != nullptr && args != base->args && PyTuple_Check(args)) {
        Py_SETREF(base->args, args);
      } else {
        Py_XDECREF(args);
      }
    }
    for (const Member& m : members_of(Py_TYPE(e))) {
      PyObject** where = slot(e, m);
      if (*where == nullptr) continue;
      PyObject* value = shown(*where);
      // A field the type keeps read-only (an exception group's message)
      // takes only a value of its own type.
      if (value != nullptr && m.readonly && Py_TYPE(value) != Py_TYPE(*where)) {
        Py_DECREF(value);
        continue;
      }
      replace(where, value);
    }
    PyObject** dict = _PyObject_GetDictPtr(e);
    if (dict == nullptr || *dict == nullptr) return;
    // The exception's own attributes, in their order, keys and values masked.
    std::vector<std::pair<PyObject*, PyObject*>> pairs;
    bool changed = false;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(*dict, &pos, &key, &value)) {
      PyObject* k = shown(key);
      PyObject* v = shown(value);
      if (k == nullptr || v == nullptr) {
        PyErr_Clear();
        Py_XDECREF(k);
        Py_XDECREF(v);
        k = Py_NewRef(key);
        v = Py_NewRef(value);
      }
      changed = changed || k != key || v != value;
      pairs.emplace_back(k, v);
    }
    if (changed) {
      PyDict_Clear(*dict);
      for (auto& [k, v] : pairs) {
        if (PyDict_SetItem(*dict, k, v) < 0) PyErr_Clear();
      }
    }
    for (auto& [k, v] : pairs) {
      Py_DECREF(k);
      Py_DECREF(v);
    }
  }

  // An exception whose text or repr its class makes in code of its own
  // (a __str__ or __repr__ of the host's) may show a secret whatever its
  // values hold: that class's method is wrapped so that what it returns is
  // masked, and the exception keeps its type.
  void mask_own_text(PyObject* e);

  std::unordered_set<PyObject*> seen_;
  std::vector<PyObject*> errors_;  // strong references
  std::unordered_map<PyObject*, PyObject*> leaves_;  // leaf (held) -> masked copy (new reference) or nullptr
  std::unordered_map<PyObject*, size_t> index_;
  std::vector<PyObject*> containers_;  // strong references
  std::vector<std::vector<size_t>> parents_;
  std::vector<char> dirty_;
  std::vector<size_t> marked_;
  std::unordered_map<PyObject*, PyObject*> copies_;  // container -> its copy (new reference)
};

// The wrapper a class's own __str__ or __repr__ is replaced by: the
// original's result, masked. Bound to the original; called with the
// instance.
PyObject* masked_call(PyObject* original, PyObject* instance) {
  PyObject* text = PyObject_CallOneArg(original, instance);
  if (text == nullptr || !PyUnicode_Check(text)) return text;
  PyObject* shown = masked_text(text);
  if (shown == nullptr) {
    if (PyErr_Occurred()) {
      Py_DECREF(text);
      return nullptr;
    }
    return text;
  }
  Py_DECREF(text);
  return shown;
}

PyMethodDef g_masked_call = {"masked_text", reinterpret_cast<PyCFunction>(masked_call), METH_O, nullptr};

bool is_wrapper(PyObject* attribute) {
  if (attribute == nullptr || !PyInstanceMethod_Check(attribute)) return false;
  PyObject* function = PyInstanceMethod_GET_FUNCTION(attribute);
  return PyCFunction_Check(function) && PyCFunction_GET_FUNCTION(function) == reinterpret_cast<PyCFunction>(masked_call);
}

// The slot a type's own code fills, where it is not the one its nearest
// built-in base has (the host's exception types make their text from their
// fields, which are masked).
template <typename Slot>
bool own_slot(PyTypeObject* type, Slot PyTypeObject::*field) {
  PyObject* mro = type->tp_mro;
  for (Py_ssize_t i = 0; mro != nullptr && i < PyTuple_GET_SIZE(mro); ++i) {
    auto* base = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
    if (!(base->tp_flags & Py_TPFLAGS_HEAPTYPE)) return type->*field != base->*field;
  }
  return false;
}

void GraphMask::mask_own_text(PyObject* e) {
  PyTypeObject* type = Py_TYPE(e);
  const std::pair<const char*, PyObject* (*)(PyObject*)> kinds[] = {{"__str__", PyObject_Str}, {"__repr__", PyObject_Repr}};
  for (const auto& [name, text_of] : kinds) {
    if (!(name[2] == 's' ? own_slot(type, &PyTypeObject::tp_str) : own_slot(type, &PyTypeObject::tp_repr))) continue;
    PyObject* own = PyDict_GetItemString(type->tp_dict, name);  // borrowed
    if (is_wrapper(own)) continue;
    PyObject* text = text_of(e);
    PyObject* shown = text != nullptr && PyUnicode_Check(text) ? masked_text(text) : nullptr;
    Py_XDECREF(text);
    PyErr_Clear();
    if (shown == nullptr) continue;
    Py_DECREF(shown);
    PyObject* original = PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), name);
    PyObject* function = original ? PyCFunction_New(&g_masked_call, original) : nullptr;
    PyObject* method = function ? PyInstanceMethod_New(function) : nullptr;
    if (method == nullptr || PyObject_SetAttrString(reinterpret_cast<PyObject*>(type), name, method) < 0) PyErr_Clear();
    Py_XDECREF(method);
    Py_XDECREF(function);
    Py_XDECREF(original);
  }
}

}  // namespace

void mask_pending_error() {
  // With no secret registered there is nothing to mask: no text of the
  // exception (whose __str__ may be the host's own code) is read.
  if (!PyErr_Occurred() || !secrets_registered() || PyErr_ExceptionMatches(PyExc_StopIteration)) return;
  PyObject *type, *value, *trace;
  PyErr_Fetch(&type, &value, &trace);
  PyErr_NormalizeException(&type, &value, &trace);
  if (value != nullptr) {
    try {
      GraphMask graph;
      graph.add_error(value);
      graph.run();
    } catch (...) {
      // a text we could not read stays as it was
    }
    PyErr_Clear();
  }
  PyErr_Restore(type, value, trace);
}

}  // namespace vexto
