/*
 * Finds, for each usable image of the first set, the first close enough image of the second. The
 * second set is grouped into buckets by the leading bits of its perceptual hashes, and each first
 * image is checked against its own bucket and the two beside it. A candidate passes on hash
 * distance, then on a difference taken from the pair cache or computed, and becomes a result line
 * with a history record. Checksums of matched first images go into mdarr1, which later images are
 * tested against. A separate parser reads the percentage back out of such a line.
 */
#include "image/search/similar_search.h"

#include <string>

#include "core/host_failures.h"
#include "core/regex.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "image/fingerprint/image_hash_object.h"
#include "image/fingerprint/phash.h"
#include "image/search/host_values.h"
#include "image/streams/match_line.h"
#include "image/typecheck/host_calls.h"

namespace py = pybind11;

namespace vexto::image {

namespace {

struct Image {
  py::object folder, name, path;
};

// The name and path tests, then the dictionaries; a failing image takes no
// part, silently.
bool takes_part(const SimilarSearch& s, py::handle item, Image& image) {
  py::sequence triple = py::reinterpret_borrow<py::sequence>(item);
  image.folder = triple[0];
  image.name = triple[2];
  py::object name = image.name;
  auto find = [&](const char* what) { return name.attr("find")(what).cast<long>(); };
  // The extension must occur after the first character; find gives -1 when it is absent.
  const bool has_extension = find(".png") > 0 || find(".jpg") > 0;
  if (!(has_extension && name.attr("startswith")("img_").cast<bool>() && find("_") > 0)) return false;
  // The name must also end in png or jpg, so "img_1.png.bak" is turned away although it contains
  // ".png".
  py::object tail = name[py::slice(-3, PY_SSIZE_T_MAX, 1)];
  if (!(tail.equal(py::str("png")) || tail.equal(py::str("jpg")))) return false;
  image.path = add(add(image.folder, py::str("/")), name);
  // More than two parts means ".ex/" occurs more than once: "a.ex/b.ex/img_1.png" splits into
  // three and is left out.
  if (py::len(image.path.attr("split")(".ex/")) > 2) return false;
  for (const py::object* dict : {&s.singlecolor_dict, &s.md5_dict, &s.phash_dict})
    if (!contains(*dict, image.path)) return false;
  // An image marked as a single colour takes no part.
  return !py::bool_(s.singlecolor_dict[image.path]).cast<bool>();
}

// The hash's first 32 bits over `bucket_size`; a text hash of the prefix
// mod 1000 when that cannot be computed.
py::object bucket_key(py::handle hash, py::handle bucket_size) {
  py::str hex = py::str(hash);
  // Eight hexadecimal digits are 32 bits. With a bucket size of 1000, "000012ff" is 4863 and goes
  // to bucket 4.
  if (py::len(hex) > 8) hex = py::str(hex[py::slice(0, 8, 1)]);
  try {
    py::object value = py::module_::import("builtins").attr("int")(hex, 16);
    return binary(PyNumber_FloorDivide, value, bucket_size);
  } catch (py::error_already_set& e) {
    if (!is_ordinary_failure(e)) throw;
  }
  // Python may salt text hashes per process, but both sets get their keys in the same run, so
  // equal prefixes still meet. The remainder lies between 0 and 999.
  py::int_ h(py::hash(hex));
  return binary(PyNumber_Remainder, h, py::int_(1000));
}

// Hamming distance of two hashes; for hashes that are no hash objects (such
// as their text), the differing hexadecimal digits, each worth 64 / length.
py::object hash_difference(py::handle a, py::handle b) {
  std::optional<PerceptualHash> x = image_hash_value(a), y = image_hash_value(b);
  if (x && y) return py::int_(hash_distance(*x, *y));
  // Two objects of an unknown hash type may define their own subtraction; if that fails, their
  // texts are compared below.
  if (!x && !y && !py::isinstance<py::str>(a) && !py::isinstance<py::str>(b)) {
    try {
      return binary(PyNumber_Subtract, a, b);
    } catch (py::error_already_set& e) {
      if (!is_ordinary_failure(e)) throw;
    }
  }
  std::u32string s1 = to_u32(py::str(a)), s2 = to_u32(py::str(b));
  // Digits beyond the shorter text are ignored. Two differing digits out of 16 give 2 * 64 / 16 =
  // 8.0.
  const size_t min_len = std::min(s1.size(), s2.size());
  long count = 0;
  for (size_t i = 0; i < min_len; ++i) count += s1[i] != s2[i];
  // Avoids dividing by zero; an empty text counts as distance 0.
  if (min_len == 0) return py::int_(count);
  return py::float_(static_cast<double>(count) * 64 / static_cast<double>(min_len));
}

class Search {
 public:
  explicit Search(const SimilarSearch& s) : s_(s) {}

  py::tuple run() {
    // An ordinary failure is reported and ends the search, but the matches and checksums gathered
    // until then are still returned.
    try {
      search();
    } catch (py::error_already_set& e) {
      if (!is_ordinary_failure(e)) throw;
      report_error(line_, current_error_text(), false);
    } catch (const std::exception&) {
      report_error(line_, current_error_text(), false);
    }
    return py::make_tuple(yy_, s_.mdarr1);
  }

 private:
  void search() {
    line_ = __LINE__ + 1;
    std::vector<Image> valid1;
    // Serves the diagnostic line below; the matching itself uses valid1.
    py::list valid_files1;
    for (py::handle item : s_.paths1) {
      Image image;
      if (!takes_part(s_, item, image)) continue;
      valid_files1.append(py::make_tuple(image.folder, image.name, image.path));
      valid1.push_back(std::move(image));
    }
    py::dict buckets;
    for (py::handle item : s_.paths2) {
      Image image;
      if (!takes_part(s_, item, image)) continue;
      line_ = __LINE__ + 1;
      py::object md2 = s_.md5_dict[image.path], hash = s_.phash_dict[image.path], ocr = s_.ocr_dict[image.path];
      py::object key = bucket_key(hash, s_.bucket_size);
      if (!buckets.contains(key)) buckets[key] = py::list();
      // py::list on an object that is already a list takes a reference, not a copy, so the append
      // reaches the list stored in the bucket.
      py::list(buckets[key]).append(py::make_tuple(image.folder, image.name, image.path, md2, hash, ocr));
    }
    print_values({py::int_(py::len(buckets))});
    print_values({valid_files1});
    for (const Image& first : valid1) compare_first(first, buckets);
  }

  void compare_first(const Image& first, const py::dict& buckets) {
    line_ = __LINE__ + 1;
    py::object md1 = s_.md5_dict[first.path], hash1 = s_.phash_dict[first.path], ocr1 = s_.ocr_dict[first.path];
    // record() adds the checksum of each matched image, so a repeated picture in the first set
    // gets one line, and checksums the caller passed in are skipped.
    if (contains(s_.mdarr1, md1)) return;
    py::object key1 = bucket_key(hash1, s_.bucket_size);
    bool found_similar = false;
    // Close values can lie on either side of a boundary: with a size of 1000, 4999 is in bucket 4
    // and 5001 in bucket 5.
    for (int offset : {-1, 0, 1}) {
      py::object check_bucket = binary(PyNumber_Add, key1, py::int_(offset));
      if (!buckets.contains(check_bucket)) continue;
      for (py::handle entry : py::list(buckets[check_bucket])) {
        py::tuple e = py::reinterpret_borrow<py::tuple>(entry);
        print_values({e[0], e[1], e[2], e[3], e[4], e[5]});
        // The first accepted candidate ends the scan, even if a later one would be closer;
        // found_similar carries that out of the bucket loop.
        if (offer(first, md1, hash1, e, found_similar)) break;
      }
      if (found_similar) break;
    }
  }

  // One candidate of the second set; true when it gave the image its line.
  bool offer(const Image& first, const py::object& md1, const py::object& hash1, const py::tuple& e,
             bool& found_similar) {
    py::object root2 = e[0], fff2 = e[1], md2 = e[3];
    // A second image already used in an identical match is not offered to another first image.
    if (contains(mdarr2_local_, md2)) return false;
    print_values({md1, md2});
    line_ = __LINE__ + 1;
    py::object phash_diff = hash_difference(hash1, e[4]);
    print_values({phash_diff});
    // Whole distances 0 to 4 pass; 5 and above are rejected before the cache is read or written.
    if (!compare(phash_diff, py::int_(5), Py_LT)) return false;
    py::object pair_key = add(md1, md2);
    py::object difference;
    // A stored difference takes precedence over computing one, including one the caller put there.
    if (contains(s_.mddict, pair_key)) {
      difference = s_.mddict[pair_key];
    } else if (compare(md1, md2, Py_EQ)) {
      difference = py::int_(1);
    } else {
      const double d = 1 - 0.1 * phash_diff.cast<double>() / 5;
      // Distance 4 gives 1 - 0.4 / 5 = 0.92 and distance 1 gives 0.98. Distance 0 would give 1,
      // which stands for equal checksums, so it becomes 0.99.
      difference = py::float_(d == 1 ? 0.99 : d);
    }
    s_.mddict[pair_key] = difference;
    // Stored in both orders so that a search with the sets swapped finds it, and before the
    // verdict, so rejected pairs are cached too.
    s_.mddict[add(md2, md1)] = difference;
    print_values({difference});
    line_ = __LINE__ + 1;
    std::string verdict;
    // A difference of 1 needs neither the threshold nor a particular model; a smaller one needs
    // the threshold and a model other than identical_only_model_id.
    if (compare(difference, py::int_(1), Py_EQ)) {
      if (contains(s_.mdarr1, md1) || contains(mdarr2_local_, md2)) return false;
      verdict = kIdenticalVerdict;
      // Done for identical matches alone; a merely similar second image stays available to other
      // first images.
      mdarr2_local_.append(md2);
    } else if (compare(difference, s_.threshold, Py_GE) && !compare(s_.model_id, s_.identical_only_model_id, Py_EQ)) {
      verdict = similar_verdict(difference);
    } else {
      return false;
    }
    found_similar = true;
    record(first, md1, root2, fff2, difference, verdict);
    return true;
  }

  void record(const Image& first, const py::object& md1, const py::object& root2, const py::object& fff2,
              const py::object& difference, const std::string& verdict) {
    line_ = __LINE__ + 1;
    py::object image1_path = add(add(s_.file_path, py::str(".ex/")), first.name);
    const std::string y = image_match_line({.name1 = text(s_.ff0),
                                            .domain = text(s_.domain),
                                            .path1 = link_path(store_relative(image1_path)),
                                            .name2 = text(s_.ff),
                                            .path2 = link_path(store_relative(root2)) + "/" + link_path(fff2)},
                                           verdict);
    py::object name1 = folder_document_name(first.folder), name2 = folder_document_name(root2);
    print_values({py::str(first.folder).attr("split")("/"), name1});
    print_values({py::str(root2).attr("split")("/"), name2});
    py::str line = utf8_to_py(y);
    py::dict history;
    history["role"] = "fileimage";
    history["content"] = line;
    history["timestamp"] = py::module_::import("time").attr("time")();
    history["times"] = s_.ntimes;
    history["root"] = store_relative(first.folder);
    history["root2"] = store_relative(root2);
    history["file"] = name1;
    history["file2"] = name2;
    history["image"] = first.name;
    history["image2"] = fff2;
    history["difference"] = difference;
    // The result and the checksum are added last, so a failure while building the line or the
    // record leaves both lists unchanged.
    yy_.append(py::make_tuple(line, history, image1_path));
    s_.mdarr1.attr("append")(md1);
  }

  // A reference, so the request must outlive this object; find_similar_images() finishes run()
  // within the same call.
  const SimilarSearch& s_;
  py::list yy_, mdarr2_local_;
  long line_ = 0;
};

}  // namespace

py::tuple find_similar_images(const SimilarSearch& s) { return Search(s).run(); }

py::float_ extract_similarity_from_string(py::handle y_string) {
  // Bytes are tested first so that they get their own message; both cases raise the host's
  // TypeError.
  if (py::isinstance<py::bytes>(y_string) || py::isinstance<py::bytearray>(y_string))
    throw py::type_error("cannot use a string pattern on a bytes-like object");
  if (!py::isinstance<py::str>(y_string))
    throw py::type_error("expected string or bytes-like object, got '" +
                         std::string(Py_TYPE(y_string.ptr())->tp_name) + "'");
  // Compiled once, on the first call. "相似度93.5%" yields 93.5; the pattern also admits "1.2.3", for
  // which the host's float raises.
  static const Regex kPercent(U"相似度([\\d.]+)%");
  const std::u32string line = to_u32(y_string);
  if (std::optional<Regex::Match> m = kPercent.search(line)) {
    // The host's float reads every decimal digit that \d admits.
    return py::float_(py::module_::import("builtins").attr("float")(to_py(m->group(line, 1))));
  }
  // Reached only when no percentage was found, so a stated percentage takes precedence over this
  // phrase.
  if (line.find(U"完全相同") != std::u32string::npos) return py::float_(100.0);
  return py::float_(0.0);
}

}  // namespace vexto::image
