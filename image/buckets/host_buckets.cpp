// Host functions of region hashes, bucket indexes, bucket matching and the
// match quality of an image pair.
#include "image/buckets/host_buckets.h"

#include <pybind11/numpy.h>

#include <opencv2/imgproc.hpp>

#include <climits>

#include "core/console.h"
#include "core/host_gil.h"
#include "core/host_signals.h"
#include "core/module_bindings.h"
#include "core/thread_pool.h"
#include "core/unicode.h"
#include "image/buckets/bucket_match.h"
#include "image/buckets/host_records.h"
#include "image/buckets/region_hash.h"
#include "image/common/host_numbers.h"
#include "image/crop/host_opencv.h"
#include "image/fingerprint/image_hash_object.h"

namespace py = pybind11;

namespace vexto::image {
namespace {

// Reads an integer the way a Python slice bound is read: values out of range clamp to the ends of
// long long instead of failing, so 2**70 gives LLONG_MAX and -2**70 gives LLONG_MIN. An error from
// PyNumber_Index is cleared and replaced by the slice TypeError.
long long host_index(py::handle value) {
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) {
    PyErr_Clear();
    throw py::type_error("slice indices must be integers or None or have an __index__ method");
  }
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow) return overflow > 0 ? LLONG_MAX : LLONG_MIN;
  return v;
}

// The crop as an OpenCV image of its own element type; an element type
// OpenCV has no name for is refused as the host's OpenCV refuses it.
cv::Mat crop_mat(const py::array& crop) {
  // Two dimensions mean one channel, three take the last as channels, and other shapes give 0,
  // which is refused below. A uint8 array of shape (40, 60, 3) becomes a CV_8UC3 image of 40 rows
  // and 60 columns.
  const int channels = crop.ndim() == 2 ? 1 : crop.ndim() == 3 ? static_cast<int>(crop.shape(2)) : 0;
  int depth = -1;
  const char kind = crop.dtype().kind();
  const auto size = crop.itemsize();
  if (kind == 'u') depth = size == 1 ? CV_8U : size == 2 ? CV_16U : -1;
  if (kind == 'i') depth = size == 1 ? CV_8S : size == 2 ? CV_16S : size == 4 ? CV_32S : -1;
  if (kind == 'f') depth = size == 4 ? CV_32F : size == 8 ? CV_64F : -1;
  if (channels < 1 || channels > CV_CN_MAX || depth < 0) {
    throw py::type_error("Expected Ptr<cv::UMat> for argument 'src'");
  }
  // The Mat borrows the array's buffer and is given no row step, so the array must be C-contiguous
  // and must outlive the Mat.
  return cv::Mat(static_cast<int>(crop.shape(0)), static_cast<int>(crop.shape(1)), CV_MAKETYPE(depth, channels),
                 const_cast<void*>(crop.data()));
}

py::object compute_phash_from_region(py::object img_bgr, py::object box) {
  std::vector<py::object> v = unpack_values(box, 4);
  long long x = host_index(v[0]), y = host_index(v[1]), w = host_index(v[2]), h = host_index(v[3]);
  // An array's own shape and pixels: nothing its class overrides is asked.
  img_bgr = plain_if_array(img_bgr);
  py::tuple shape = img_bgr.attr("shape");
  const long long rows = shape[0].cast<long long>(), cols = shape[1].cast<long long>();
  std::optional<cv::Rect> r = clamp_region_box(x, y, w, h, static_cast<int>(cols), static_cast<int>(rows));
  if (!r) return py::none();
  // Rows come first in the index: a clamped box of x=5, y=2, w=10, h=4 takes rows 2 to 5 and
  // columns 5 to 14.
  py::object slice = img_bgr[py::make_tuple(py::slice(r->y, r->y + r->height, 1), py::slice(r->x, r->x + r->width, 1))];
  // The crop packed in the machine's order by NumPy's C conversion, as
  // crop_mat reads it.
  const py::array sliced = plain_array(slice);
  const py::array crop = c_order(sliced);
  cv::Mat view = crop_mat(crop);
  // The colour conversion comes first, so that a layout it refuses fails
  // with its own error; only 8-bit samples then make a grey image.
  cv::Mat rgb = with_opencv_errors([&] {
    cv::Mat out;
    cv::cvtColor(view, out, cv::COLOR_BGR2RGB);
    return out;
  });
  // cvtColor also accepts 16-bit and float samples, so the depth is tested apart. The message
  // names the slice's own dtype from before packing: a three-channel little-endian uint16 crop
  // reads (1, 1, 3), <u2.
  if (rgb.depth() != CV_8U) {
    throw py::type_error("Cannot handle this data type: (1, 1, " + std::to_string(rgb.channels()) + "), " +
                         py::str(sliced.dtype().attr("str")).cast<std::string>());
  }
  PerceptualHash hash;
  {
    // cvtColor gave `rgb` a buffer of its own, so nothing below reads the host array that `view`
    // points into, and the GIL can be released.
    vexto::HostGilRelease release;
    // The region's side has no bound: the conversion and the hash run
    // apart, on the copy `rgb` is, while this thread hears the host's
    // signals.
    hash = vexto::call_interruptibly([rgb = std::move(rgb)] {
      cv::Mat bgr;
      cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
      return phash_of_image(bgr);
    });
  }
  return make_image_hash(hash);
}

// A missing hash on either side gives (False, 999) before a distance is computed. The limit is
// inclusive: with the default of 10, a distance of 10 matches and 11 does not.
py::tuple compare_region_phash(py::handle phash1, py::handle phash2, double max_hamming_distance) {
  if (phash1.is_none() || phash2.is_none()) return py::make_tuple(false, 999);
  const int d = hash_distance(*hash_from_host(phash1), *hash_from_host(phash2));
  return py::make_tuple(d <= max_hamming_distance, d);
}

// The key through the host's own int() and bin(), for texts and hash
// objects that are not 64-bit hashes.
py::object host_bucket_key(py::handle phash, py::handle bits) {
  py::module_ builtins = py::module_::import("builtins");
  py::object text = py::isinstance<py::str>(phash) ? py::reinterpret_borrow<py::object>(phash) : py::str(phash);
  // Each step is linear in a long text: the host's signals are polled
  // between them, as the host checks them between its own steps.
  py::object value = builtins.attr("int")(text, 16);
  poll_host_signals();
  py::object binary = builtins.attr("bin")(value);
  poll_host_signals();
  py::object digits = binary[py::slice(2, PY_SSIZE_T_MAX, 1)];
  poll_host_signals();
  // Padding to 64 digits lines the first digit up with the top bit of a 64-bit hash, so the slice
  // takes its leading bits. The text "ff00000000000000" with bits 8 gives the head 11111111 and
  // the key 255, while the text "1" gives the key 0. Values of more than 64 digits keep them all.
  digits = digits.attr("zfill")(64);
  poll_host_signals();
  py::object head = digits.attr("__getitem__")(builtins.attr("slice")(py::none(), bits));
  poll_host_signals();
  return builtins.attr("int")(head, 2);
}

// A hash object is tried first, then a hex text. No value here sends key_object to
// host_bucket_key, which raises the host's own errors for what it cannot read.
std::optional<PerceptualHash> hash_bits(py::handle phash) {
  if (std::optional<PerceptualHash> bits = image_hash_value(phash)) return bits;
  if (py::isinstance<py::str>(phash)) return hex_text_hash(py::reinterpret_borrow<py::str>(phash));
  return std::nullopt;
}

py::object key_object(py::handle phash, py::handle bits) {
  std::optional<PerceptualHash> value = hash_bits(phash);
  if (!value || !PyLong_Check(bits.ptr())) return host_bucket_key(phash, bits);
  std::optional<uint64_t> key = bucket_key(*value, host_index(bits));
  // The same error that int() raises in host_bucket_key when the slice leaves no digits, as with
  // bits 0, so both ways fail alike.
  if (!key) throw py::value_error("invalid literal for int() with base 2: ''");
  return py::int_(*key);
}

py::object get_phash_bucket(py::object phash, py::object bits) { return phash_bucket(phash, bits); }

py::object create_buckets_from_phashes(py::object phashes_list, py::object bits) {
  return create_buckets(phashes_list, bits, py::none());
}

py::object create_buckets_with_filtering(py::object phashes_list, py::object bits, py::object max_per_bucket) {
  return create_buckets(phashes_list, bits, max_per_bucket);
}

py::list find_matches_with_buckets(py::object b1, py::object b2, py::object max_hamming_distance, py::object cap) {
  return find_bucket_matches(b1, b2, max_hamming_distance, cap, false);
}

py::list find_matches_with_buckets_optimized(py::object b1, py::object b2, py::object max_hamming_distance,
                                             py::object cap) {
  return find_bucket_matches(b1, b2, max_hamming_distance, cap, true);
}

void bind_buckets(py::module_& m) {
  using py::arg;
  // The setting lasts while `options` lives, which is this function, and keeps generated
  // signatures out of the docstrings of the bindings below.
  py::options options;
  options.disable_function_signatures();
  m.def("compute_phash_from_region", &compute_phash_from_region, arg("img_bgr"), arg("box"));
  m.def("compare_region_phash", &compare_region_phash, arg("phash1"), arg("phash2"),
        arg("max_hamming_distance") = 10);
  m.def("get_phash_bucket", &get_phash_bucket, arg("phash"), arg("bits") = 8);
  m.def("create_buckets_from_phashes", &create_buckets_from_phashes, arg("phashes_list"), arg("bits") = 8);
  m.def("create_buckets_with_filtering", &create_buckets_with_filtering, arg("phashes_list"), arg("bits") = 8,
        arg("max_per_bucket") = 100);
  m.def("find_matches_with_buckets", &find_matches_with_buckets, py::doc("使用分桶策略查找匹配的区域"),
        arg("buckets1"), arg("buckets2"), arg("max_hamming_distance") = 10, arg("max_candidates_per_bucket") = 50);
  m.def("find_matches_with_buckets_optimized", &find_matches_with_buckets_optimized,
        py::doc("优化的分桶匹配（更严格的候选限制）"), arg("buckets1"), arg("buckets2"),
        arg("max_hamming_distance") = 10, arg("max_candidates_per_bucket") = 30);
  m.def("calculate_match_quality", &calculate_match_quality, arg("matches"), arg("stats1"), arg("stats2"),
        arg("img1"), arg("img2"));
}

const BindingRegistrar kBuckets("vexto_image", 130, bind_buckets);

// Shared keys in ascending order when the keys order, else in the first
// index's order.
py::list shared_keys(py::handle buckets1, py::handle buckets2) {
  py::list shared;
  for (py::handle key : buckets1) {
    poll_host_signals();
    // A membership test does not add the key to `buckets2`, as indexing a defaultdict would. The
    // order of this list is also the order of the buckets in the result of find_bucket_matches.
    if (PySequence_Contains(buckets2.ptr(), key.ptr()) == 1) shared.append(key);
  }
  if (PyErr_Occurred()) throw py::error_already_set();
  if (PyList_Sort(shared.ptr()) != 0) PyErr_Clear();
  return shared;
}

}  // namespace

py::object phash_bucket(py::handle phash, py::handle bits) {
  if (phash.is_none()) return py::none();
  return key_object(phash, bits);
}

py::object create_buckets(py::handle records, py::handle bits, py::handle max_per_bucket) {
  py::object index = new_bucket_index();
  const bool capped = !max_per_bucket.is_none();
  for (py::handle element : records) {
    poll_host_signals();
    std::vector<py::object> v = unpack_values(element, 4);
    // Tested after unpacking, so a record of the wrong length raises even when its hash is None.
    if (v[2].is_none()) continue;
    py::object key = key_object(v[2], bits);
    // Indexing the defaultdict adds an empty list for a new key. This comes before the cap test,
    // so with a cap of 0 the keys still exist, with empty lists.
    py::object list = index[key];
    // The first records are the ones kept: with a cap of 2, the third record for a key is dropped.
    // The comparison is the host's own, so the cap need not be an int.
    if (capped && !host::test(py::int_(py::len(list)), max_per_bucket, Py_LT)) continue;
    list.attr("append")(py::make_tuple(v[0], v[1], v[2], v[3]));
  }
  return index;
}

// Compares hashes only within buckets of the same key, so two hashes whose keys differ never meet,
// however small their distance: keys 127 and 255 are one bit apart and still separate.
py::list find_bucket_matches(py::handle buckets1, py::handle buckets2, py::handle max_hamming_distance,
                             py::handle max_candidates, bool optimized) {
  const double max_distance = max_hamming_distance.cast<double>();
  py::list shared = shared_keys(buckets1, buckets2);
  if (!optimized) {
    print_line("  共同桶数量: " + std::to_string(py::len(shared)) + " / " + std::to_string(py::len(buckets1)));
  }
  py::list out;
  py::object slice_type = py::module_::import("builtins").attr("slice");
  for (py::handle key : shared) {
    poll_host_signals();
    py::object c1 = buckets1[key];
    py::object c2 = buckets2[key];
    // Only the second side is cut, to its first `max_candidates` records: with a limit of 50,
    // lists of 200 and 80 records leave 200 against 50.
    if (!optimized && host::test(py::int_(py::len(c2)), max_candidates, Py_GT)) {
      c2 = c2.attr("__getitem__")(slice_type(py::none(), max_candidates));
    }
    // Each hash is read once here. match_hash_lists gives back positions in these two lists, so
    // neither may be reordered before the loop below has used them.
    std::vector<HostRegion> r1 = host_regions(c1), r2 = host_regions(c2);
    std::vector<HashPairMatch> pairs;
    match_hash_lists(region_hashes_of(r1), region_hashes_of(r2), max_distance, pairs);
    for (const HashPairMatch& p : pairs) {
      poll_host_signals();
      const auto& a = r1[p.first].fields;
      const auto& b = r2[p.second].fields;
      if (optimized) {
        // Fields follow the record layout name, index, hash, box. The first seven places are the
        // same in both forms, and region_match_detail reads indexes, boxes and distance from them;
        // the longer form adds both hashes and the limit as it was passed.
        out.append(py::make_tuple(a[0], a[1], b[0], b[1], a[3], b[3], p.distance, a[2], b[2], max_hamming_distance));
      } else {
        out.append(py::make_tuple(a[0], a[1], b[0], b[1], a[3], b[3], p.distance));
      }
    }
  }
  return out;
}

py::tuple calculate_match_quality(py::handle matches, py::handle stats1, py::handle stats2, py::handle img1,
                                  py::handle img2) {
  // An empty `matches` gives zeros without reading the stats, so missing images or zero counts do
  // not raise here.
  if (!PyObject_IsTrue(matches.ptr())) return py::make_tuple(0.0, 0, 0.0);
  const double regions1 = py::object(stats1[img1])["num_regions"].cast<double>();
  const double regions2 = py::object(stats2[img2])["num_regions"].cast<double>();
  std::vector<double> distances;
  for (py::handle m : matches) {
    poll_host_signals();
    distances.push_back(py::object(m["distance"]).cast<double>());
  }
  // Raised only when both counts are zero; 0 and 5 regions go on to match_quality. The distances
  // are read before this, so a bad match record is reported first.
  if (std::max(regions1, regions2) == 0) {
    PyErr_SetString(PyExc_ZeroDivisionError, "division by zero");
    throw py::error_already_set();
  }
  MatchQuality q = match_quality(distances, regions1, regions2);
  return py::make_tuple(q.score, q.count, q.avg_distance);
}

}  // namespace vexto::image
