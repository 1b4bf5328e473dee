#include "image/shapes/directory_comparator.h"

#include <pybind11/stl.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/console.h"
#include "core/host_failures.h"
#include "core/host_gil.h"
#include "core/host_path.h"
#include "core/host_signals.h"
#include "core/thread_pool.h"
#include "core/unicode.h"
#include "image/common/host_file_name.h"
#include "image/shapes/host_class.h"
#include "image/shapes/shape_host.h"
#include "image/shapes/shape_matcher.h"
#include "storage/myos_common.h"

namespace py = pybind11;

namespace vexto::image::shapes {
namespace {

struct ComparatorMethods {
  py::object extract_image_signature, prefilter_images;
};
ComparatorMethods* methods = nullptr;  // held for the life of the process

// ---- Signatures ------------------------------------------------------------

SignatureStats stats_of(const ShapeData& data) {
  const size_t dimension = data.features.empty() ? 0 : data.features[0].size();
  std::vector<double> flat;
  for (const std::vector<double>& f : data.features) {
    if (f.size() != dimension) throw std::invalid_argument("feature vectors of different lengths");
    flat.insert(flat.end(), f.begin(), f.end());
  }
  return signature_stats(flat, dimension, data.areas);
}

py::object extract_image_signature(py::object self, py::object image_path) {
  try {
    py::object shapes = self.attr("matcher").attr("extract_all_contours")(image_path);
    if (!truthy(shapes)) return py::none();
    return signature_to_host(stats_of(shape_data_from_host(shapes)), py::list(shapes));
  } catch (py::error_already_set& e) {
    // Ctrl-C and a signal handler's exceptions leave the call.
    if (!is_ordinary_failure(e)) throw;
    print_line("提取签名失败 " + to_utf8(py::str(image_path)) + ": " + storage::current_error_text());
    return py::none();
  } catch (const HostInterrupt&) {
    throw;
  } catch (...) {
    print_line("提取签名失败 " + to_utf8(py::str(image_path)) + ": " + storage::current_error_text());
    return py::none();
  }
}

// The prefilter over (key, signature) entries in mapping order; false
// signatures are skipped.
py::list prefilter_images(py::object, py::object signatures) {
  std::vector<py::object> keys;
  std::vector<int64_t> counts;
  for (py::handle item : signatures.attr("items")()) {
    poll_host_signals();
    py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
    if (!truthy(pair[1])) continue;
    keys.push_back(pair[0]);
    counts.push_back(py::cast<int64_t>(pair[1][py::str("num_shapes")]));
  }
  py::list candidates;
  for (const auto& [i, j] : prefilter_pairs(counts)) {
    poll_host_signals();
    candidates.append(py::make_tuple(keys[i], keys[j]));
  }
  return candidates;
}

// ---- The comparison of two directories -------------------------------------

// One image's signature as the comparison holds it: computed here, or the
// host object a replaced extract_image_signature returned.
struct Signature {
  std::shared_ptr<const NativeSignature> native;
  py::object host;  // the host's signature (made from `native` when a host step needs it)
  std::optional<ShapeData> shapes;  // features and areas for the native matching
  std::string shapes_error;         // why they could not be read from the host signature
};

struct Entry {
  std::string path;
  py::str host_path;
  Signature signature;
};

// The result of one signature task, made without the GIL.
struct SignatureTask {
  std::shared_ptr<const NativeSignature> native;
  PyObject* host = nullptr;  // new reference, or null
  std::exception_ptr error;
};

std::vector<py::str> list_images(py::handle directory) {
  py::object path = py::module_::import("pathlib").attr("Path")(directory);
  if (!truthy(path.attr("exists")())) {
    raise_host_error(PyExc_ValueError, "目录不存在: " + to_utf8(py::str(directory)));
  }
  static const char* const kEndings[] = {".jpg", ".jpeg", ".png", ".bmp", ".tif", ".tiff"};
  py::list files;
  for (const char* ending : kEndings) {
    std::string upper = ending;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (py::handle f : path.attr("glob")(std::string("*") + ending)) files.append(f);
    for (py::handle f : path.attr("glob")("*" + upper)) files.append(f);
  }
  files.attr("sort")();
  std::vector<py::str> out;
  for (py::handle f : files) out.push_back(py::str(f));
  return out;
}

py::object host_signature(Signature& s) {
  if (!s.host) s.host = signature_to_host(s.native->stats, shapes_to_host(s.native->shapes));
  return s.host;
}

// Waits for the tasks from `from` on and releases the host objects of their
// results, which nobody takes. A task stopped by an interrupt (WorkStopped)
// has no result.
template <class T>
void abandon(std::vector<std::future<T>>& futures, size_t from) {
  {
    vexto::HostGilRelease nogil;
    for (size_t k = from; k < futures.size(); ++k) futures[k].wait();
  }
  for (size_t k = from; k < futures.size(); ++k) {
    try {
      Py_XDECREF(futures[k].get().host);
    } catch (const WorkStopped&) {
    }
  }
}

// Takes the result of task `k`, waiting without the GIL. Ctrl-C ends the
// wait: the tasks not started yet see `stop` and skip their work, those
// under way end at their next poll, and the rest are abandoned.
template <class T>
T take(std::vector<std::future<T>>& futures, size_t k, std::atomic<bool>& stop) {
  try {
    vexto::HostGilRelease nogil;
    wait_checking_host_signals(futures[k]);
  } catch (const HostInterrupt&) {
    stop = true;
    abandon(futures, k);
    throw;
  }
  return futures[k].get();
}

// Sets `stop` when the scope is left by an exception: Ctrl-C heard in host
// code (the progress bar) or an error there. The pool's shutdown then skips
// the tasks not started, and those under way end at their next poll.
struct StopOnError {
  std::atomic<bool>& stop;
  int uncaught = std::uncaught_exceptions();
  ~StopOnError() {
    if (std::uncaught_exceptions() > uncaught) stop = true;
  }
};

// A thread pool owned by a GIL holder: its tasks may need the GIL, so it is
// shut down (its tasks finished) with the GIL released.
class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads) : pool_(std::make_unique<ThreadPool>(threads)) {}
  ~WorkerPool() {
    vexto::HostGilRelease nogil;
    pool_.reset();
  }
  ThreadPool& get() { return *pool_; }

 private:
  std::unique_ptr<ThreadPool> pool_;
};

class Progress {
 public:
  Progress(size_t total, const char* label)
      : bar_(py::module_::import("tqdm").attr("tqdm")(py::arg("total") = total, py::arg("desc") = label)) {}
  ~Progress() { close(); }
  void advance() { bar_.attr("update")(1); }
  void close() {
    if (!closed_) {
      closed_ = true;
      bar_.attr("close")();
    }
  }

 private:
  py::object bar_;
  bool closed_ = false;
};

// Task captures hold no host references: a finished task is destroyed on
// its worker thread without the GIL. The caller keeps `extract` and the
// paths alive until the pool has shut down.
std::vector<Entry> collect_signatures(ThreadPool& pool, py::handle extract, const std::vector<py::str>& images1,
                                      const std::vector<py::str>& images2, bool native, std::vector<Entry>& second) {
  std::vector<std::future<SignatureTask>> futures;
  auto stop = std::make_shared<std::atomic<bool>>(false);  // set on Ctrl-C
  for (const auto* images : {&images1, &images2}) {
    for (const py::str& image : *images) {
      if (native) {
        auto path = std::make_shared<ImagePath>(image_path_from_host(image));
        futures.push_back(pool.submit([path, stop] {
          SignatureTask task;
          if (*stop) return task;
          StopFlagScope scope(stop.get());
          try {
            std::vector<Shape> shapes = extract_shapes(path->bytes, path->text, true);
            if (!shapes.empty()) {
              auto sig = std::make_shared<NativeSignature>();
              sig->stats = stats_of(shape_data(shapes));
              sig->shapes = std::move(shapes);
              task.native = std::move(sig);
            }
          } catch (const std::exception& e) {
            print_line("提取签名失败 " + path->text + ": " + e.what());
          }
          return task;
        }));
      } else {
        PyObject* call = extract.ptr();
        PyObject* arg = image.ptr();
        futures.push_back(pool.submit([call, arg, stop] {
          SignatureTask task;
          if (*stop) return task;
          vexto::HostGilAcquire gil;
          try {
            task.host = py::handle(call)(py::handle(arg)).release().ptr();
          } catch (...) {
            task.error = std::current_exception();
          }
          return task;
        }));
      }
    }
  }
  std::vector<Entry> first;
  StopOnError stop_on_error{*stop};
  Progress bar(futures.size(), "提取签名");
  for (size_t k = 0; k < futures.size(); ++k) {
    SignatureTask task = take(futures, k, *stop);
    if (task.error) {
      bar.close();
      abandon(futures, k + 1);
      std::rethrow_exception(task.error);
    }
    const py::str& path = k < images1.size() ? images1[k] : images2[k - images1.size()];
    Entry entry{platform_path(path), path, {}};
    entry.signature.native = std::move(task.native);
    if (task.host != nullptr) entry.signature.host = py::reinterpret_steal<py::object>(task.host);
    const bool none = !entry.signature.native && (!entry.signature.host || entry.signature.host.is_none());
    bar.advance();
    if (none) continue;
    (k < images1.size() ? first : second).push_back(std::move(entry));
  }
  return first;
}

using Pair = std::pair<size_t, size_t>;  // positions in signatures1, signatures2

std::vector<Pair> prefiltered_pairs(py::object self, std::vector<Entry>& one, std::vector<Entry>& two) {
  // all_signatures: directory 1's entries, then directory 2's new keys; a
  // key in both keeps its place and takes directory 2's signature.
  std::unordered_map<std::string, size_t> in_one, in_two;
  for (size_t i = 0; i < one.size(); ++i) in_one.emplace(one[i].path, i);
  for (size_t j = 0; j < two.size(); ++j) in_two.emplace(two[j].path, j);
  std::vector<Entry*> all;
  for (Entry& e : one) all.push_back(in_two.count(e.path) ? &two[in_two[e.path]] : &e);
  for (Entry& e : two)
    if (!in_one.count(e.path)) all.push_back(&e);

  std::vector<std::pair<std::string, std::string>> candidates;
  if (uses_method(self, "prefilter_images", methods->prefilter_images)) {
    std::vector<int64_t> counts;
    std::vector<const Entry*> kept;
    for (const Entry* e : all) {
      if (e->signature.native) {
        counts.push_back(static_cast<int64_t>(e->signature.native->shapes.size()));
      } else if (truthy(e->signature.host)) {
        counts.push_back(py::cast<int64_t>(e->signature.host[py::str("num_shapes")]));
      } else {
        continue;
      }
      kept.push_back(e);
    }
    for (const auto& [i, j] : prefilter_pairs(counts)) candidates.emplace_back(kept[i]->path, kept[j]->path);
  } else {
    py::dict signatures;
    for (Entry* e : all) signatures[e->host_path] = host_signature(e->signature);
    for (py::handle pair : self.attr("prefilter_images")(signatures)) {
      py::object p = pair[py::int_(0)], q = pair[py::int_(1)];
      if (!PyUnicode_Check(p.ptr()) || !PyUnicode_Check(q.ptr())) continue;
      candidates.emplace_back(platform_path(p), platform_path(q));
    }
  }
  std::vector<Pair> pairs;
  for (const auto& [p, q] : candidates) {
    if (in_one.count(p) && in_two.count(q)) {
      pairs.emplace_back(in_one[p], in_two[q]);
    } else if (in_two.count(p) && in_one.count(q)) {
      pairs.emplace_back(in_one[q], in_two[p]);
    }
  }
  return pairs;
}

// One comparison row, made without the GIL on the native path.
struct Row {
  std::string relationship;
  std::string description;
  int64_t shapes_a = 0, shapes_b = 0, matched = 0;
  std::optional<double> avg_similarity;  // absent: 0
  PyObject* host = nullptr;  // the row a host matcher's path built (new reference)
};

py::dict row_to_host(const Entry& a, const Entry& b, const Row& row) {
  py::dict d;
  d["image_a"] = host_file_name(a.path);
  d["image_a_path"] = a.host_path;
  d["image_b"] = host_file_name(b.path);
  d["image_b_path"] = b.host_path;
  d["relationship"] = row.relationship;
  d["description"] = row.description;
  d["shapes_in_a"] = row.shapes_a;
  d["shapes_in_b"] = row.shapes_b;
  d["matched_shapes"] = row.matched;
  d["avg_similarity"] = row.avg_similarity ? py::object(py::float_(*row.avg_similarity)) : py::object(py::int_(0));
  return d;
}

Row error_row(std::string message) {
  Row row;
  row.relationship = "error";
  row.description = std::move(message);
  return row;
}

Row native_row(const ShapeData& a, const ShapeData& b, double threshold) {
  std::vector<double> similarity(a.areas.size() * b.areas.size());
  for (size_t i = 0; i < a.areas.size(); ++i) {
    poll_host_signals();
    for (size_t j = 0; j < b.areas.size(); ++j) {
      if (a.features[i].size() != b.features[j].size()) throw std::invalid_argument("shapes not aligned");
      similarity[i * b.areas.size() + j] = shape_similarity(a.features[i], b.features[j]);
    }
  }
  const std::vector<ShapeMatch> matches = assign_shapes(similarity, a.areas, b.areas, threshold);
  std::vector<MatchedPair> pairs;
  for (const ShapeMatch& m : matches) pairs.push_back({m.index_a, m.index_b, m.similarity});
  const Relationship r = shape_relationship(pairs, static_cast<int64_t>(a.areas.size()),
                                            static_cast<int64_t>(b.areas.size()));
  Row row;
  row.relationship = relation_name(r.relation);
  row.description = r.description;
  row.shapes_a = static_cast<int64_t>(a.areas.size());
  row.shapes_b = static_cast<int64_t>(b.areas.size());
  row.matched = static_cast<int64_t>(matches.size());
  if (r.relation != Relation::kDisjoint) row.avg_similarity = r.avg_similarity;
  return row;
}

// compare_pair through the host's matcher methods; never raises.
PyObject* host_row(py::object matcher, const Entry& a, const Entry& b) {
  try {
    py::object s1 = a.signature.host[py::str("shapes")], s2 = b.signature.host[py::str("shapes")];
    py::object matches = matcher.attr("match_shapes_between_images")(s1, s2);
    py::object relationship = matcher.attr("check_containment_relationship")(matches, s1, s2);
    py::object type = relationship[py::int_(0)], info = relationship[py::int_(1)];
    py::dict d;
    d["image_a"] = host_file_name(a.path);
    d["image_a_path"] = a.host_path;
    d["image_b"] = host_file_name(b.path);
    d["image_b_path"] = b.host_path;
    d["relationship"] = type;
    d["description"] = info.attr("get")("description", "");
    d["shapes_in_a"] = py::len(s1);
    d["shapes_in_b"] = py::len(s2);
    d["matched_shapes"] = py::len(matches);
    d["avg_similarity"] = info.attr("get")("avg_similarity", 0);
    return d.release().ptr();
  } catch (...) {
    return row_to_host(a, b, error_row(storage::current_error_text())).release().ptr();
  }
}

py::list compare_pairs(ThreadPool& pool, py::handle matcher, const MatcherUse& use, std::vector<Entry>& one,
                       std::vector<Entry>& two, const std::vector<Pair>& pairs) {
  if (use.matches_natively) {
    for (auto* entries : {&one, &two}) {
      for (Entry& e : *entries) {
        Signature& s = e.signature;
        if (s.native || s.shapes || !s.shapes_error.empty()) continue;
        try {
          s.shapes = shape_data_from_host(s.host[py::str("shapes")]);
        } catch (...) {
          s.shapes_error = storage::current_error_text();
        }
      }
    }
  } else {
    for (auto* entries : {&one, &two})
      for (Entry& e : *entries) host_signature(e.signature);
  }
  PyObject* host_matcher = matcher.ptr();  // kept alive by the caller
  std::vector<std::future<Row>> futures;
  auto stop = std::make_shared<std::atomic<bool>>(false);  // set on Ctrl-C
  for (const auto& [i, j] : pairs) {
    const Entry* a = &one[i];
    const Entry* b = &two[j];
    if (use.matches_natively) {
      const double threshold = use.threshold;
      futures.push_back(pool.submit([a, b, threshold, stop] {
        if (*stop) return Row{};
        StopFlagScope scope(stop.get());
        const Signature &sa = a->signature, &sb = b->signature;
        if (!sa.shapes_error.empty()) return error_row(sa.shapes_error);
        if (!sb.shapes_error.empty()) return error_row(sb.shapes_error);
        try {
          const ShapeData da = sa.native ? shape_data(sa.native->shapes) : *sa.shapes;
          const ShapeData db = sb.native ? shape_data(sb.native->shapes) : *sb.shapes;
          return native_row(da, db, threshold);
        } catch (const std::exception& e) {
          return error_row(e.what());
        }
      }));
    } else {
      futures.push_back(pool.submit([host_matcher, a, b, stop] {
        Row row;
        if (*stop) return row;
        vexto::HostGilAcquire gil;
        row.host = host_row(py::reinterpret_borrow<py::object>(host_matcher), *a, *b);
        return row;
      }));
    }
  }
  py::list rows;
  StopOnError stop_on_error{*stop};
  Progress bar(futures.size(), "对比图片");
  for (size_t k = 0; k < futures.size(); ++k) {
    Row row = take(futures, k, *stop);
    rows.append(row.host ? py::reinterpret_steal<py::object>(row.host)
                         : py::object(row_to_host(one[pairs[k].first], two[pairs[k].second], row)));
    bar.advance();
  }
  return rows;
}

std::string one_decimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

py::object fast_compare(py::object self, py::object dir1, py::object dir2, py::object use_prefilter,
                        py::object max_workers) {
  const std::vector<py::str> images1 = list_images(dir1), images2 = list_images(dir2);
  print_line("目录1 (" + to_utf8(py::str(dir1)) + "): " + std::to_string(images1.size()) + " 张图片");
  print_line("目录2 (" + to_utf8(py::str(dir2)) + "): " + std::to_string(images2.size()) + " 张图片");
  print_line("\n步骤1: 提取图片签名...");
  const long workers = py::cast<long>(max_workers);
  if (workers <= 0) throw py::value_error("max_workers must be greater than 0");
  py::object matcher = self.attr("matcher");
  const MatcherUse use = matcher_use(matcher);
  const bool native_signatures =
      uses_method(self, "extract_image_signature", methods->extract_image_signature) && use.extracts_natively;

  py::object extract = self.attr("extract_image_signature");
  std::vector<Entry> two;
  std::vector<Entry> one;
  {
    WorkerPool pool(static_cast<unsigned>(workers));
    one = collect_signatures(pool.get(), extract, images1, images2, native_signatures, two);
  }
  print_line("有效图片: 目录1=" + std::to_string(one.size()) + ", 目录2=" + std::to_string(two.size()));
  py::object pd = py::module_::import("pandas");
  if (one.empty() || two.empty()) {
    print_line("没有有效的图片可对比");
    return pd.attr("DataFrame")();
  }

  std::vector<Pair> pairs;
  if (truthy(use_prefilter)) {
    print_line("\n步骤2: 预过滤候选对...");
    pairs = prefiltered_pairs(self, one, two);
    const double all = static_cast<double>(one.size()) * static_cast<double>(two.size());
    print_line("候选对比对: " + std::to_string(pairs.size()) + " (原始对: " + std::to_string(one.size() * two.size()) +
               ")");
    print_line("减少了 " + one_decimal((1 - static_cast<double>(pairs.size()) / all) * 100) + "% 的对比");
  } else {
    for (size_t i = 0; i < one.size(); ++i)
      for (size_t j = 0; j < two.size(); ++j) pairs.emplace_back(i, j);
  }

  print_line("\n步骤3: 并行对比形状...");
  py::list rows;
  {
    WorkerPool pool(static_cast<unsigned>(workers));
    rows = compare_pairs(pool.get(), matcher, use, one, two, pairs);
  }
  py::object table = rows.empty() ? pd.attr("DataFrame")() : pd.attr("DataFrame")(rows);
  print_line("\n" + std::string(80, '='));
  print_line("对比完成!");
  print_line("总对比对数: " + std::to_string(py::len(table)));
  print_line("\n关系类型统计:");
  if (!rows.empty()) {
    for (py::handle item : table[py::str("relationship")].attr("value_counts")().attr("items")()) {
      print_line("  " + to_utf8(py::str(item[py::int_(0)])) + ": " +
                 to_utf8(py::str(item[py::int_(1)])));
    }
  }
  return table;
}

PyObject* matcher_class = nullptr;  // ShapeSetMatcher, held for the life of the process

// __init__(self, matcher=None, similarity_threshold=0.75)
PyObject* comparator_init(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"matcher", "similarity_threshold", nullptr};
  PyObject* matcher = Py_None;
  PyObject* threshold = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OO:__init__", const_cast<char**>(names), &matcher, &threshold)) {
    return nullptr;
  }
  try {
    py::object value = threshold ? py::reinterpret_borrow<py::object>(threshold) : py::object(py::float_(0.75));
    py::object given = py::reinterpret_borrow<py::object>(matcher);
    py::handle(self).attr("matcher") = truthy(given) ? given : py::handle(matcher_class)(value);
    py::handle(self).attr("threshold") = value;
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
  }
  Py_RETURN_NONE;
}

PyMethodDef comparator_init_def = {"__init__",
                                   reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(comparator_init)),
                                   METH_VARARGS | METH_KEYWORDS,
                                   "__init__($self, matcher=None, similarity_threshold=0.75)\n--\n\n"};

}  // namespace

py::object directory_comparator_class(const char* module, py::object shape_matcher) {
  using py::arg;
  HostClass cls("FastDirectoryComparator", module, "快速目录对比器，避免两两对比");
  matcher_class = shape_matcher.release().ptr();
  cls.def_init(&comparator_init_def);
  methods = new ComparatorMethods();
  methods->extract_image_signature =
      cls.def("extract_image_signature", &extract_image_signature, arg("image_path"), "提取图像签名（用于快速过滤）");
  methods->prefilter_images =
      cls.def("prefilter_images", &prefilter_images, arg("signatures"), "预过滤：只对比可能有关系的图片对");
  cls.def("fast_compare", &fast_compare, arg("dir1"), arg("dir2"), arg("use_prefilter") = true,
          arg("max_workers") = 4);
  return cls.object();
}

}  // namespace vexto::image::shapes
