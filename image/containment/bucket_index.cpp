// Bucket ids of one image's features, and the multi-bucket index of an
// image set: each image in one bucket per feature rule (dominant hue,
// dominant colour, area, aspect, keypoint count), each bucket capped.
// Works on the host's records; ids come in rule order without repeats, and
// the index is the host's defaultdict(list).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdio>

#include "core/console.h"
#include "core/host_signals.h"
#include "image/containment/containment_host.h"

namespace py = pybind11;

namespace vexto::image {
namespace {

// The entry of `kind` with the largest value, the earliest among equals;
// null when there is none.
py::object strongest_peak(py::handle peaks, const char* kind) {
  // Starts as a null handle, not None; callers test for that to see whether a peak was found.
  py::object best;
  for (py::handle entry : peaks) {
    poll_host_signals();
    // An entry holds its kind at index 0, the value that becomes a bucket id at 1, and the number
    // it is ranked by at 2.
    if (!py::str(kind).equal(entry[py::int_(0)])) continue;
    py::object e = py::reinterpret_borrow<py::object>(entry);
    if (!best || e[py::int_(2)] > best[py::int_(2)]) best = e;
  }
  return best;
}

// The host's binary arithmetic (a % b, a * b, a + b, a // b).
py::object host_op(PyObject* (*op)(PyObject*, PyObject*), py::handle a, py::handle b) {
  PyObject* r = op(a.ptr(), b.ptr());
  if (r == nullptr) throw py::error_already_set();
  // The C API call returned a new reference, so it is taken over without raising the count again.
  return py::reinterpret_steal<py::object>(r);
}

py::object mod(py::handle a, py::handle b) { return host_op(PyNumber_Remainder, a, b); }

std::pair<py::object, py::object> unpack_pair(py::handle value) {
  // The tuple conversion accepts other iterables too, such as a list, and the errors below use the
  // wording of Python's own unpacking.
  py::tuple t = py::tuple(py::reinterpret_borrow<py::object>(value));
  if (t.size() != 2) {
    throw py::value_error(t.size() > 2 ? "too many values to unpack (expected 2)"
                                       : "not enough values to unpack (expected 2, got " + std::to_string(t.size()) + ")");
  }
  return {t[0], t[1]};
}

std::string one_decimal(py::handle value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", value.cast<double>());
  return buf;
}

// numpy.mean of a list of counts, as a NumPy float64 (the integer 0 when empty).
py::object mean_or_zero(const std::vector<size_t>& values) {
  if (values.empty()) return py::int_(0);
  // Whole counts of this size add exactly in float64, so a plain loop gives the same sum as
  // NumPy's pairwise order.
  double sum = 0;
  for (size_t v : values) sum += static_cast<double>(v);
  return py::module_::import("numpy").attr("float64")(sum / static_cast<double>(values.size()));
}

// Bucket ids in the order they are added, each once.
class BucketIds {
 public:
  void add(py::object id) {
    // Membership follows Python's hash and equality, so 5 and 5.0 count as one id, and the form
    // added first is kept.
    if (!seen_.contains(id)) {
      seen_.add(id);
      ids_.append(id);
    }
  }
  // Hands out another reference to the same list, not a copy.
  py::list list() const { return ids_; }

 private:
  py::set seen_;
  py::list ids_;
};

}  // namespace

py::list assign_to_multiple_buckets(py::object features, py::object num_buckets) {
  BucketIds ids;
  py::object peaks = features["peaks"];
  // Without a hue peak this rule adds no id; the colour rule below behaves the same way. The rules
  // share one range of ids, so different rules can lead to the same bucket.
  if (py::object hue = strongest_peak(peaks, "hue")) ids.add(mod(hue[py::int_(1)], num_buckets));
  if (py::object rgb = strongest_peak(peaks, "rgb")) {
    py::tuple key = py::tuple(rgb[py::int_(1)]);
    if (key.size() != 3) {
      throw py::value_error(key.size() > 3 ? "too many values to unpack (expected 3)"
                                           : "not enough values to unpack (expected 3, got " +
                                                 std::to_string(key.size()) + ")");
    }
    py::int_ width(32);
    // Reads the three parts as digits in base 32: (1, 2, 3) gives 1 * 1024 + 2 * 32 + 3 = 1091,
    // which is bucket 191 of 300.
    py::object hash = host_op(PyNumber_Add,
                              host_op(PyNumber_Add, host_op(PyNumber_Multiply, host_op(PyNumber_Multiply, key[0], width), width),
                                      host_op(PyNumber_Multiply, key[1], width)),
                              key[2]);
    ids.add(mod(hash, num_buckets));
  }
  py::module_ builtins = py::module_::import("builtins");
  py::object int_of = builtins.attr("int");
  py::object area = features["area"];
  // Adding 1 keeps log2 defined for an area of 0. Each id spans about a doubling of the area:
  // 1048576 pixels give 20.
  ids.add(mod(int_of(py::module_::import("math").attr("log2")(host_op(PyNumber_Add, area, py::int_(1)))), num_buckets));
  auto [h, w] = unpack_pair(features["size"]);
  // The size is read as height, then width, and the addend guards against a height of 0. It also
  // pulls exact ratios just below the whole number: 1024 x 1024 gives 49, not 50.
  py::object aspect = host_op(PyNumber_TrueDivide, w, host_op(PyNumber_Add, h, py::float_(1e-06)));
  ids.add(mod(int_of(host_op(PyNumber_Multiply, aspect, py::int_(50))), num_buckets));
  if (features.contains("num_features")) {
    // One step per hundred keypoints, capped at 5: 350 gives 3 and so id 203 before the modulo,
    // while 500 and 9000 both give 205.
    py::object complexity =
        builtins.attr("min")(host_op(PyNumber_FloorDivide, features["num_features"], py::int_(100)), 5);
    ids.add(mod(host_op(PyNumber_Add, complexity, py::int_(200)), num_buckets));
  }
  return ids.list();
}

py::tuple create_multi_bucket_index(py::object features_dict, py::object num_buckets, py::object max_bucket_size) {
  print_line("创建多桶索引（" + py::str(num_buckets).cast<std::string>() + "个桶）...");
  py::object list_type = py::module_::import("builtins").attr("list");
  // Looking up a new id creates its list, which the filling loop relies on. The host gets this
  // same object, so reading an absent id there adds an empty bucket.
  py::object buckets = py::module_::import("collections").attr("defaultdict")(list_type);
  std::vector<size_t> bucket_counts;
  for (auto [path, features] : py::dict(features_dict)) {
    poll_host_signals();
    py::list bucket_ids = assign_to_multiple_buckets(py::reinterpret_borrow<py::object>(features), num_buckets);
    // Taken before the cap is applied, so the average per image also counts ids whose bucket was
    // already full.
    bucket_counts.push_back(bucket_ids.size());
    // One dict is shared by all the buckets the image enters, so a change made through one of them
    // shows in the others.
    py::dict item;
    item["path"] = path;
    item["area"] = features["area"];
    item["features"] = features;
    item["bucket_ids"] = bucket_ids;
    for (py::handle id : bucket_ids) {
      py::object members = buckets[id];
      // Once a bucket is full, later images are left out of it, so the order of features_dict
      // decides who gets in. Such an image can still enter its other buckets.
      if (py::int_(py::len(members)) < max_bucket_size) members.attr("append")(item);
    }
  }
  std::vector<size_t> sizes;
  py::list bucket_sizes;
  // The ids come from the dict itself, so these lookups add no entry while it is being iterated.
  for (py::handle id : buckets) {
    poll_host_signals();
    sizes.push_back(py::len(buckets[id]));
    bucket_sizes.append(sizes.back());
  }
  py::dict stats;
  stats["total_buckets"] = sizes.size();
  stats["bucket_sizes"] = bucket_sizes;
  stats["avg_bucket_size"] = mean_or_zero(sizes);
  // With no buckets there is no largest element to dereference, so 0 stands in.
  stats["max_bucket_size"] = sizes.empty() ? 0 : *std::max_element(sizes.begin(), sizes.end());
  // Ids that no image was assigned to: 300 buckets with 120 in use give 180.
  stats["empty_buckets"] = host_op(PyNumber_Subtract, num_buckets, py::int_(sizes.size()));
  stats["avg_buckets_per_image"] = mean_or_zero(bucket_counts);

  print_line("多桶索引统计:");
  print_line("  总桶数: " + std::to_string(sizes.size()));
  print_line("  平均每桶图片数: " + one_decimal(stats["avg_bucket_size"]));
  print_line("  最大桶图片数: " + py::str(stats["max_bucket_size"]).cast<std::string>());
  print_line("  平均每张图片的桶数: " + one_decimal(stats["avg_buckets_per_image"]));
  return py::make_tuple(buckets, stats);
}

}  // namespace vexto::image
