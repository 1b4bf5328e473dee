// myos: the tree walk over a precomputed "__walk__.json", the object store
// (one non-recursive listing per directory) or the host's own os.walk.
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "core/host_failures.h"
#include "core/host_gil.h"
#include "core/host_signals.h"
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

// The host's os.walk, step for step, with the host's own C-level calls
// (scandir, its entries, lstat) but none of its Python code: a host signal
// handler then runs only where this code polls the signals or calls the
// caller's onerror, and its exception leaves the walk, where the host's
// code (posixpath.islink) would take a ValueError or an OSError for "not a
// link". The caller may prune a yielded directory list in place (top-down).
class LocalWalk {
 public:
  LocalWalk(py::object top, bool topdown, py::object onerror, bool followlinks)
      : topdown_(topdown), onerror_(std::move(onerror)), followlinks_(followlinks) {
    py::module_::import("sys").attr("audit")("os.walk", top, py::bool_(topdown), onerror_, py::bool_(followlinks));
    os_ = host_os();
    py::object path = os_.attr("fspath")(top);
    if (std::optional<Dir> dir = scan(path)) stack_.push_back(std::move(*dir));
    if (topdown_ && !stack_.empty()) due_ = true;
  }

  // The next (dirpath, dirnames, filenames), or nullopt at the end.
  std::optional<py::tuple> next() {
    if (due_) {
      due_ = false;
      return triple(stack_.back());
    }
    while (!stack_.empty()) {
      poll_host_signals();
      Dir& d = stack_.back();
      if (topdown_) {
        if (d.child >= static_cast<py::ssize_t>(py::len(d.dirs))) {  // read again: the caller may have pruned the list
          stack_.pop_back();
          continue;
        }
        py::object name = d.dirs[d.child++];
        py::object sub = join(d.top, name);
        if (!followlinks_ && is_link(sub)) continue;
        if (std::optional<Dir> child = scan(sub)) {
          stack_.push_back(std::move(*child));
          return triple(stack_.back());
        }
      } else {
        if (d.child >= static_cast<py::ssize_t>(d.walk_into.size())) {
          py::tuple out = triple(d);
          stack_.pop_back();
          return out;
        }
        py::object sub = d.walk_into[d.child++];
        if (std::optional<Dir> child = scan(sub)) stack_.push_back(std::move(*child));
      }
    }
    return std::nullopt;
  }

 private:
  struct Dir {
    py::object top;
    py::list dirs, nondirs;
    std::vector<py::object> walk_into;  // bottom-up: the paths to descend into
    py::ssize_t child = 0;
  };

  static py::tuple triple(const Dir& d) { return py::make_tuple(d.top, d.dirs, d.nondirs); }

  // An OSError of the host's C calls goes to onerror; any other exception,
  // and one a signal handler raised inside the call, leaves the walk.
  void report(py::error_already_set& e) {
    if (!e.matches(PyExc_OSError) || !is_ordinary_failure(e)) throw std::move(e);
    if (!onerror_.is_none()) onerror_(e.value());
  }

  // The listing of `top`, or nullopt (onerror told) when it failed.
  std::optional<Dir> scan(const py::object& top) {
    Dir d;
    d.top = top;
    py::object it;
    try {
      it = os_.attr("scandir")(top);
    } catch (py::error_already_set& e) {
      report(e);
      return std::nullopt;
    }
    struct Close {
      py::object& it;
      ~Close() {
        py::error_scope keep;
        PyObject* r = PyObject_CallMethod(it.ptr(), "close", nullptr);
        Py_XDECREF(r);
      }
    } close{it};
    while (true) {
      poll_host_signals();
      PyObject* raw = PyIter_Next(it.ptr());
      if (raw == nullptr) {
        if (!PyErr_Occurred()) break;
        py::error_already_set e;
        report(e);
        return std::nullopt;
      }
      py::object entry = py::reinterpret_steal<py::object>(raw);
      bool is_dir = entry_test(entry, "is_dir");
      (is_dir ? d.dirs : d.nondirs).append(entry.attr("name"));
      if (!topdown_ && is_dir && (followlinks_ || !entry_test(entry, "is_symlink"))) {
        d.walk_into.push_back(entry.attr("path"));
      }
    }
    return d;
  }

  // entry.is_dir() or entry.is_symlink(); false when it raises OSError.
  static bool entry_test(const py::object& entry, const char* name) {
    try {
      return py::bool_(entry.attr(name)());
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_OSError) || !is_ordinary_failure(e)) throw;
      return false;
    }
  }

  // posixpath.join of a directory and one name.
  static py::object join(const py::object& top, const py::object& name) {
    const bool bytes = PyBytes_Check(top.ptr());
    py::object sep = bytes ? py::object(py::bytes("/")) : py::object(py::str("/"));
    if (py::bool_(name.attr("startswith")(sep))) return name;
    if (py::len(top) == 0 || py::bool_(top.attr("endswith")(sep))) return top + name;
    return top + sep + name;
  }

  // posixpath.islink: lstat's answer, false when lstat fails.
  bool is_link(const py::object& path) {
    try {
      py::object st = os_.attr("lstat")(path);
      long mode = st.attr("st_mode").cast<long>();
      return S_ISLNK(mode);
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_OSError) && !e.matches(PyExc_ValueError) && !e.matches(PyExc_AttributeError)) throw;
      if (!is_ordinary_failure(e)) throw;
      return false;
    }
  }

  bool topdown_;
  py::object onerror_;
  bool followlinks_;
  py::object os_;
  std::vector<Dir> stack_;
  bool due_ = false;  // the top directory's triple is the first item
};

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
      local_ = std::make_unique<LocalWalk>(top_, topdown_, onerror_, py::bool_(followlinks_));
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
    std::optional<py::tuple> item = local_->next();
    if (!item) {
      diag({py::str("遍历ok"), record_});
      return std::nullopt;
    }
    py::tuple triple = std::move(*item);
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
  py::object tree_, tree_iter_;
  std::unique_ptr<LocalWalk> local_;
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
