/*
 * Turns host records into C++ vectors and builds the host dicts the bucketing code hands back.
 * host_regions relies on unpack_values for the field count and adds each record's hash;
 * region_hashes_of then copies those hashes in the same order, so a position in its result also
 * picks the HostRegion.
 */
#include "image/buckets/host_records.h"

#include <string>

#include "core/host_signals.h"

namespace py = pybind11;

namespace vexto::image {

std::vector<py::object> unpack_values(py::handle value, size_t n) {
  std::vector<py::object> out;
  py::iterator it = py::iter(value);
  for (; it != py::iterator::sentinel(); ++it) {
    // Raised at value n + 1 without reading further, so an endless iterator ends here too.
    if (out.size() == n) throw py::value_error("too many values to unpack (expected " + std::to_string(n) + ")");
    out.push_back(py::reinterpret_borrow<py::object>(*it));
  }
  if (out.size() < n) {
    throw py::value_error("not enough values to unpack (expected " + std::to_string(n) + ", got " +
                          std::to_string(out.size()) + ")");
  }
  return out;
}

std::vector<HostRegion> host_regions(py::handle records) {
  std::vector<HostRegion> out;
  for (py::handle record : records) {
    poll_host_signals();
    std::vector<py::object> v = unpack_values(record, 4);
    HostRegion r{{v[0], v[1], v[2], v[3]}, region_hash(v[2])};
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<RegionHash> region_hashes_of(const std::vector<HostRegion>& regions) {
  std::vector<RegionHash> out;
  out.reserve(regions.size());
  for (const HostRegion& r : regions) out.push_back(r.hash);
  return out;
}

// `match` must hold at least seven entries, since they are indexed without a check.
py::dict region_match_detail(const std::vector<py::object>& match) {
  py::dict d;
  d["idx1"] = match[1];
  d["idx2"] = match[3];
  d["box1"] = match[4];
  d["box2"] = match[5];
  d["distance"] = match[6];
  return d;
}

py::object new_bucket_index() {
  static py::handle list_type = reinterpret_cast<PyObject*>(&PyList_Type);
  return py::module_::import("collections").attr("defaultdict")(list_type);
}

}  // namespace vexto::image
