// bsamejson: whether two lists of extracted field records agree, in one
// pair of records, on an address, an amount, a time, a buyer and a seller.
// Works on the host's own objects with the host's operations, so any
// mapping and sequence types and their errors behave as the host's would.
#include <pybind11/pybind11.h>

#include "core/host_signals.h"
#include "core/module_bindings.h"
#include "wordbase/binding_order.h"

namespace py = pybind11;

namespace vexto::wordbase {
namespace {

enum FieldClass { kAddress, kAmount, kTime, kBuyer, kSeller, kClasses, kNoClass = kClasses };

bool name_contains(py::handle name, const char* part) {
  int r = PySequence_Contains(name.ptr(), py::str(part).ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// The first class one of whose characters the field name holds.
FieldClass field_class(py::handle name) {
  static const std::pair<FieldClass, std::vector<const char*>> kClassChars[] = {
      {kAddress, {"地", "址"}}, {kAmount, {"价", "额", "￥"}}, {kTime, {"日", "时"}},
      {kBuyer, {"采", "招"}},   {kSeller, {"投", "中"}},
  };
  for (const auto& [cls, chars] : kClassChars) {
    for (const char* c : chars) {
      if (name_contains(name, c)) return cls;
    }
  }
  return kNoClass;
}

bool records_agree(py::handle r1, py::handle r2) {
  bool flags[kClasses + 1] = {};
  auto all_set = [&] { return flags[kAddress] && flags[kAmount] && flags[kTime] && flags[kBuyer] && flags[kSeller]; };
  py::str text_key("text");
  for (py::handle key : py::iter(py::reinterpret_borrow<py::object>(r1))) {
    int present = PySequence_Contains(r2.ptr(), key.ptr());
    if (present < 0) throw py::error_already_set();
    if (!present) continue;
    py::object items2 = r2[key];
    for (py::handle a : py::iter(py::object(r1[key]))) {
      bool same = false;
      py::object a_text = a[text_key];
      for (py::handle b : py::iter(items2)) {
        poll_host_signals();
        if (a_text.equal(b[text_key])) {
          same = true;
          flags[field_class(key)] = true;
          break;
        }
      }
      if (all_set()) return true;
      if (same) break;
    }
  }
  return all_set();
}

bool bsamejson(py::object json1, py::object json2) {
  for (py::handle r1 : py::iter(json1)) {
    for (py::handle r2 : py::iter(json2)) {
      poll_host_signals();  // every pair of records: lists of thousands each
      if (records_agree(r1, r2)) return true;
    }
  }
  return false;
}

void bind_bsamejson(py::module_& m) { m.def("bsamejson", &bsamejson, py::arg("json1"), py::arg("json2")); }

const BindingRegistrar kBSameJson("wordbase", order::kBSameJson, bind_bsamejson);

}  // namespace
}  // namespace vexto::wordbase
