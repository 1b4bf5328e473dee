// myos: the tree walk over a precomputed "__walk__.json", the object store
// (one non-recursive listing per directory) or the host's own os.walk.
#include <algorithm>
#include <set>
#include <vector>

#include "core/host_failures.h"
#include "core/host_gil.h"
#include "core/lazy_sequence.h"
#include <pybind11/stl.h>

#include "core/host_path.h"
#include "storage/myos_common.h"
#include "storage/object_key.h"
#include "storage/storage.h"

namespace vexto::storage {

namespace {

std::string rstrip_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

class Walk : public LazySequence {
 public:
  Walk(py::object module, py::object top, py::object topdown, py::object onerror, py::object followlinks)
      : m_(std::move(module)),
        top_(std::move(top)),
        topdown_(py::bool_(topdown)),
        onerror_(std::move(onerror)),
        followlinks_(std::move(followlinks)) {}

  std::optional<py::object> next() override {
    NativeFrame frame("myos", "walk");
    if (!started_) start();
    switch (source_) {
      case kJson: return next_precomputed();
      case kStore: return next_stored();
      case kLocal: return next_local();
      case kNone: return std::nullopt;
    }
    return std::nullopt;
  }

 private:
  enum Source { kNone, kJson, kStore, kLocal };
  enum Stage { kList, kChildren };
  struct Frame {
    explicit Frame(std::string key_prefix) : dir(std::move(key_prefix)) {}
    std::string dir;  // key prefix: ends with "/" or empty
    Stage stage = kList;
    py::list dirnames, filenames;
    py::ssize_t child = 0;
    py::object triple;
  };

  void start() {
    started_ = true;
    // Plain concatenation, as the host's `top + "/__walk__.json"`.
    py::object walk_file = py::reinterpret_steal<py::object>(PyNumber_Add(top_.ptr(), py::str("/__walk__.json").ptr()));
    if (!walk_file) throw py::error_already_set();
    diag({py::str("遍历"), top_, walk_file});
    if (py::bool_(m_.attr("path").attr("exists")(walk_file))) {
      py::object file = m_.attr("myopen")(walk_file, "r", py::arg("encoding") = "utf-8");
      py::object text;
      {
        py::object entered = file.attr("__enter__")();
        try {
          text = entered.attr("read")();
        } catch (py::error_already_set& e) {
          file.attr("__exit__")(e.type(), e.value(), e.trace());
          throw;
        }
        file.attr("__exit__")(py::none(), py::none(), py::none());
      }
      tree_ = py::module_::import("json").attr("loads")(text);
      tree_iter_ = py::iter(tree_);
      source_ = kJson;
      return;
    }
    if (!minio()) {
      local_ = py::iter(host_os().attr("walk")(top_, py::bool_(topdown_), onerror_, followlinks_));
      source_ = kLocal;
      return;
    }
    std::string top = platform_path(top_);
    bool follow = py::bool_(followlinks_);
    {
      vexto::HostGilRelease nogil;
      bool link = is_symlink(top);
      if (link && !follow) return;  // source kNone: nothing at all
      if (link) top = read_link(top);
    }
    std::string key = directory_prefix(path_to_object_key(top));
    diag({py::str(key)});
    stack_.push_back(Frame{key});
    source_ = kStore;
  }

  std::optional<py::object> next_precomputed() {
    if (pending_.size() > 0) diag({py::str("遍历json"), pending_[0], pending_[1], pending_[2]});
    pending_ = py::tuple();
    py::handle item = PyIter_Next(tree_iter_.ptr());
    if (item.ptr() == nullptr) {
      if (PyErr_Occurred()) throw py::error_already_set();
      return std::nullopt;
    }
    py::object element = py::reinterpret_steal<py::object>(item);
    py::tuple unpacked = py::tuple(element);
    if (unpacked.size() != 3) {
      raise_host(PyExc_ValueError, unpacked.size() > 3 ? "too many values to unpack (expected 3)"
                                                       : "not enough values to unpack (expected 3, got " +
                                                             std::to_string(unpacked.size()) + ")");
    }
    pending_ = unpacked;
    return unpacked;
  }

  std::optional<py::object> next_local() {
    if (pending_.size() > 0) record_.append(pending_);
    pending_ = py::tuple();
    py::handle item = PyIter_Next(local_.ptr());
    if (item.ptr() == nullptr) {
      if (PyErr_Occurred()) throw py::error_already_set();
      diag({py::str("遍历ok"), record_});
      return std::nullopt;
    }
    py::tuple triple = py::reinterpret_steal<py::tuple>(item);
    diag({py::str("遍历walk"), triple[0], triple[1], triple[2]});
    py::list filtered;
    py::set seen;
    for (py::handle name : triple[2]) {
      std::string text = platform_path(name);
      if (!ends_with(text, ".lnk")) {
        filtered.append(name);
        continue;
      }
      py::str cut = host_path_text(text.substr(0, text.size() - 4));
      if (!seen.contains(cut)) {
        filtered.append(cut);
        seen.add(cut);
      }
    }
    pending_ = triple;
    return py::make_tuple(triple[0], triple[1], filtered);
  }

  std::optional<py::object> next_stored() {
    while (!stack_.empty()) {
      try {
        if (std::optional<py::object> triple = step()) return triple;
      } catch (py::error_already_set& e) {
        if (!is_ordinary_failure(e)) throw;  // interrupts and exits pass untouched
        on_failure(e);
      }
    }
    source_ = kNone;
    diag({py::str("遍历ok"), record_});
    return std::nullopt;
  }

  // Advances the innermost directory by one stage; a triple when one is due.
  std::optional<py::object> step() {
    Frame& f = stack_.back();
    if (f.stage == kList) {
      list_directory(f);
      f.stage = kChildren;
      f.triple = py::make_tuple(rstrip_slashes(f.dir), f.dirnames, f.filenames);
      if (topdown_) {
        record_.append(f.triple);
        return f.triple;
      }
      return std::nullopt;
    }
    if (f.child < static_cast<py::ssize_t>(py::len(f.dirnames))) {
      std::string name = py::str(f.dirnames[f.child++]).cast<std::string>();
      stack_.push_back(Frame{f.dir + name + "/"});
      return std::nullopt;
    }
    py::object triple = f.triple;
    stack_.pop_back();
    if (!topdown_) {
      record_.append(triple);
      return triple;
    }
    return std::nullopt;
  }

  void list_directory(Frame& f) {
    diag({top_, py::str(f.dir)});
    diag({py::str(f.dir)});
    print_context_line("<object listing of bucket '" + bucket() + "', prefix '" + f.dir + "'>");
    std::vector<std::string> names;
    try {
      vexto::HostGilRelease nogil;
      ObjectLister lister(client(), bucket(), f.dir, /*recursive=*/false);
      while (auto object = lister.next()) names.push_back(object->key);
    } catch (const S3Error& e) {
      raise_host(s3_error_type(), e.what());
    }
    std::set<std::string> dirs;
    std::vector<std::string> files;
    for (const std::string& name : names) {
      diag({py::str(name)});
      std::string rest = name.substr(std::min(f.dir.size(), name.size()));
      if (rest.empty()) continue;
      size_t slash = rest.find('/');
      if (slash != std::string::npos) dirs.insert(rest.substr(0, slash));
      else files.push_back(rest);
    }
    std::sort(files.begin(), files.end());
    f.dirnames = py::cast(std::vector<std::string>(dirs.begin(), dirs.end()));
    f.filenames = py::cast(files);
  }

  // A failure inside a directory's procedure ends that directory; the
  // callback hears of it, and a failure of the callback meets the parent's
  // guard in turn.
  void on_failure(py::error_already_set& error) {
    py::object exc = error.value();
    while (true) {
      stack_.pop_back();
      if (!py::bool_(onerror_)) {
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
        throw py::error_already_set();
      }
      try {
        onerror_(exc);
        return;
      } catch (py::error_already_set& again) {
        if (stack_.empty() || !is_ordinary_failure(again)) throw;
        exc = again.value();
      }
    }
  }

  py::object m_, top_;
  bool topdown_;
  py::object onerror_, followlinks_;
  bool started_ = false;
  Source source_ = kNone;
  py::object tree_, tree_iter_, local_;
  py::tuple pending_ = py::tuple();
  py::list record_;
  std::vector<Frame> stack_;
};

}  // namespace

void bind_walk(py::module_& m) {
  py::object module = m;
  m.def(
      "walk",
      [module](py::object top, py::object topdown, py::object onerror, py::object followlinks) {
        return make_lazy_sequence(std::make_unique<Walk>(module, top, topdown, onerror, followlinks));
      },
      py::arg("top"), py::arg("topdown") = true, py::arg("onerror") = py::none(), py::arg("followlinks") = false);
}

}  // namespace vexto::storage
