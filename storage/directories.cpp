// myos: sizes and times, listing and scanning, directory creation and
// removal, file removal, copying and renaming, and file status.
#include <set>
#include <vector>

#include <pybind11/stl.h>

#include "core/host_gil.h"
#include "core/host_path.h"
#include "storage/myos_common.h"
#include "storage/object_key.h"
#include "storage/storage.h"

namespace vexto::storage {

namespace {

// Fixed modes reported for entries of the object store: a directory with rwxr-xr-x and a regular
// file with rw-r--r--. No permissions are read from the store.
constexpr int kDirMode = 16877;   // 0o40755
constexpr int kFileMode = 33188;  // 0o100644

HostPath resolved(const std::string& path) {
  vexto::HostGilRelease nogil;
  return HostPath{resolve_symlink_path(path)};
}

// The stored status of the object at the end of `path`'s links, or
// FileNotFoundError naming its key.
ObjectStat object_status(const std::string& path) {
  std::string key = path_to_object_key(resolved(path).bytes);
  try {
    vexto::HostGilRelease nogil;
    // When this throws, the guard is destroyed before the handler runs, so the GIL is held again
    // by the time the Python exception is raised. The other try blocks here that release the GIL
    // rely on the same order.
    return client().stat_object(bucket(), key);
  } catch (const std::exception&) {
    raise_host(PyExc_FileNotFoundError, "文件不存在: " + key);
  }
}

py::object getsize(const HostPath& path) {
  if (minio()) return py::int_(object_status(path).size);
  return host_path().attr("getsize")(resolved(path));
}

// `which` names the host function to call, so one helper serves the modification, creation and
// access times of local files.
py::object local_time(const char* which, const HostPath& path) {
  return host_path().attr(which)(resolved(path));
}

py::object getmtime(const HostPath& path) {
  if (minio()) return py::float_(object_status(path).last_modified);
  return local_time("getmtime", path);
}

bool ends_with_lnk(const std::string& name) { return ends_with(name, ".lnk"); }

// path_join of a key prefix and an entry name.
std::string entry_path(const std::string& prefix, const std::string& name) {
  // Exactly one slash ends up between the parts: prefix "a/b/" and name "/c" give "a/b/c". An
  // empty prefix returns the name as it stands, and an empty name returns the prefix without its
  // trailing slashes.
  std::string head = prefix;
  while (!head.empty() && (head.back() == '/' || head.back() == '\\')) head.pop_back();
  if (prefix.empty()) return name;
  if (name.empty()) return head;
  // For a name made only of slashes the search returns npos; the min turns that into the name's
  // size, so substr yields an empty text instead of throwing.
  return head + "/" + name.substr(std::min(name.size(), name.find_first_not_of("/\\")));
}

// What stat() of a store entry returns. It is filled from the listing, so asking for it costs no
// further request.
struct Stat {
  int64_t st_size;
  int st_mode;
};

// The result of the module's stat in store mode. The one time passed in fills all three time
// fields; it is a Python object because directories carry the integer 0 and files a float.
struct StatResult {
  int64_t st_size;
  int st_mode;
  py::object mtime, ctime, atime;  // st_mtime and friends are macros of <sys/stat.h>
  int st_uid = 0, st_gid = 0;
  StatResult(int64_t size, bool is_dir, py::object time)
      : st_size(size), st_mode(is_dir ? kDirMode : kFileMode), mtime(time), ctime(time), atime(time) {}
};

// One entry of a store listing, with its kind settled while scanning. The flags are not exclusive:
// a link file has both is_file and is_symlink set, and a directory may also be a symlink.
struct MinioDirEntry {
  std::string name, path;
  bool is_dir, is_file, is_symlink;
  int64_t size;
};

// Wraps a host directory entry. The scanned path is kept beside it because the symlink test joins
// it with the name.
struct LocalDirEntry {
  py::object entry;
  py::object name, path;
  HostPath parent_path;
};

py::list listdir(const HostPath& path) {
  NativeFrame frame("myos", "listdir");
  if (!minio()) {
    py::list items = host_os().attr("listdir")(resolved(path));
    py::set names;
    for (py::handle item : items) {
      std::string name = platform_path(item);
      // The suffix of link files is hidden, so "a.lnk" is listed as "a". With a plain "a" beside
      // it the set leaves one name. A set has no order, hence the sort that follows.
      names.add(host_path_text(ends_with_lnk(name) ? name.substr(0, name.size() - 4) : name));
    }
    py::list out = py::module_::import("builtins").attr("sorted")(names);
    return out;
  }
  std::string prefix = directory_prefix(path_to_object_key(path));
  print_context_line("<object listing of bucket '" + bucket() + "', prefix '" + prefix + "'>");
  std::vector<std::string> names;
  {
    vexto::HostGilRelease nogil;
    // The names are gathered as native strings while the GIL is released; the Python list is built
    // only after the block, once the GIL is back.
    names = list_dir(path);
  }
  py::list out;
  for (const std::string& name : names) out.append(host_path_text(name));
  return out;
}

// The link tests go through the module object, so they use whatever its attributes hold at the
// time of the call. Both modes collect all entries first and return an iterator over the finished
// list.
py::object scandir(py::object m, HostPath path) {
  py::list entries;
  if (!minio()) {
    if (py::bool_(m.attr("is_symlink")(path))) path.bytes = platform_path(m.attr("readlink")(path));
    for (py::handle e : host_os().attr("scandir")(path)) {
      // The loop only lends `e`, so the entry takes a reference of its own to outlive the
      // iteration. Unlike in listdir, the name keeps a ".lnk" suffix.
      entries.append(LocalDirEntry{py::reinterpret_borrow<py::object>(e), e.attr("name"), e.attr("path"), path});
    }
    return py::iter(entries);
  }
  path = resolved(path);
  std::string prefix = directory_prefix(path_to_object_key(path));
  // Plain native entries, since the loop runs without the GIL; they become Python objects after
  // the try block.
  std::vector<MinioDirEntry> found;
  try {
    vexto::HostGilRelease nogil;
    std::set<std::string> seen;  // names given to a subdirectory or a link file
    ObjectLister lister(client(), bucket(), prefix, /*recursive=*/false);
    while (auto object = lister.next()) {
      // The part of the key below the prefix: with prefix "d/", key "d/x/" leaves "x/" and is
      // entered as directory "x", while "d/f" leaves "f". The min keeps substr from throwing on a
      // key shorter than the prefix.
      std::string rest = object->key.substr(std::min(prefix.size(), object->key.size()));
      size_t slash = rest.find('/');
      if (slash != std::string::npos) {
        std::string dir = rest.substr(0, slash);
        if (!seen.insert(dir).second) continue;
        std::string full = entry_path(prefix, dir);
        found.push_back({dir, full, true, false, is_symlink(full), 0});
      } else if (ends_with_lnk(rest)) {
        std::string link = rest.substr(0, rest.size() - 4);
        // Directories and links share `seen`, so when "x/" and "x.lnk" both exist, whichever the
        // lister delivers first supplies the entry "x".
        if (!seen.insert(link).second) continue;
        found.push_back({link, entry_path(prefix, link), false, true, true, object->size});
      } else if (!rest.empty()) {
        found.push_back({rest, entry_path(prefix, rest), false, true, false, object->size});
      }
    }
  } catch (const std::exception& e) {
    raise_host(PyExc_OSError, "扫描目录失败 " + prefix + ": " + e.what());
  }
  for (auto& entry : found) entries.append(py::cast(std::move(entry)));
  return py::iter(entries);
}

// In store mode a directory is an empty object whose key is the directory prefix. Only that one
// marker is written, none for the parents, and `mode` has no effect beyond the diagnostic.
void makedirs(const HostPath& path, py::object mode, py::object exist_ok) {
  NativeFrame frame("myos", "makedirs");
  diag({py::cast(path), mode, exist_ok});
  if (!minio()) {
    host_os().attr("makedirs")(path, mode, exist_ok);
    return;
  }
  std::string key = path_to_object_key(path);
  bool present;
  {
    vexto::HostGilRelease nogil;
    present = exists(key);
  }
  if (present) {
    if (py::bool_(exist_ok)) return;
    raise_host(PyExc_FileExistsError, "目录已存在: " + key);
  }
  // Released only now because the checks above use Python objects. Declared after `frame`, the
  // guard is destroyed first, so the frame ends with the GIL held.
  vexto::HostGilRelease nogil;
  client().put_object(bucket(), directory_prefix(key), "", "application/x-directory");
}

void rmdir(const HostPath& path) {
  NativeFrame frame("myos", "rmdir");
  diag({py::cast(path)});
  if (!minio()) {
    host_os().attr("rmdir")(path);
    return;
  }
  std::string key = path_to_object_key(path);
  bool dir;
  {
    vexto::HostGilRelease nogil;
    dir = is_dir(key);
  }
  if (!dir) raise_host(PyExc_NotADirectoryError, "不是目录: " + key);
  std::string prefix = directory_prefix(key);
  bool others = false;
  try {
    vexto::HostGilRelease nogil;
    // Any key under the prefix other than the marker makes the directory
    // non-empty, at whatever depth: two keys of a plain listing decide it.
    ObjectLister lister(client(), bucket(), prefix, /*recursive=*/true, /*page_size=*/2);
    // Two keys are enough because at most one can be the marker: "d/" and "d/a" set `others`,
    // while "d/" alone ends the loop on the second pass with the directory empty.
    for (int seen = 0; seen < 2; ++seen) {
      auto object = lister.next();
      if (!object) break;
      if (object->key != prefix) others = true;
    }
  } catch (const std::exception& e) {
    raise_host(PyExc_OSError, "检查目录失败 " + key + ": " + e.what());
  }
  if (others) raise_host(PyExc_OSError, "目录不为空: " + key);
  vexto::HostGilRelease nogil;
  // Only the marker is left at this point, so deleting it removes the directory.
  client().remove_object(bucket(), prefix);
}

void removedirs(py::object m, py::object path) {
  NativeFrame frame("myos", "removedirs");
  diag({path});
  if (!minio()) {
    host_os().attr("removedirs")(path);
    return;
  }
  try {
    // Removes the directory, then climbs to its parent until the path is empty or "/". An OSError,
    // such as the one rmdir raises for a directory that is not empty, ends the climb quietly;
    // other Python errors pass on.
    while (py::bool_(path) && platform_path(path) != "/") {
      rmdir(path.cast<HostPath>());
      path = m.attr("path_dirname")(path);
    }
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_OSError)) throw;
  }
}

void remove(const HostPath& path) {
  NativeFrame frame("myos", "remove");
  diag({py::cast(path)});
  if (!minio()) {
    host_os().attr("remove")(path);
    return;
  }
  std::string key = path_to_object_key(path);
  // The GIL is released inside the lambda for each call, so the diagnostic between the two tests
  // can build Python objects.
  auto file_test = [&key] {
    vexto::HostGilRelease nogil;
    return is_file(key);
  };
  // S3 reports success when a missing key is deleted, so this test is what produces the
  // FileNotFoundError.
  if (!file_test()) {
    diag({py::str(key), py::bool_(file_test())});
    raise_host(PyExc_FileNotFoundError, "文件不存在: " + key);
  }
  try {
    vexto::HostGilRelease nogil;
    client().remove_object(bucket(), key);
  } catch (const std::exception& e) {
    raise_host(PyExc_OSError, "删除文件失败 " + key + ": " + e.what());
  }
}

void copy_object(const std::string& src_key, const std::string& dst_key) {
  vexto::HostGilRelease nogil;
  // The destination comes before the source here, the reverse of this function's own parameters.
  client().copy_object(bucket(), dst_key, bucket(), src_key);
}

// A move inside the store: copy, then delete the source. Moving an object
// onto its own key leaves it alone (a copy onto itself followed by the
// removal would lose it).
void move_object(const std::string& src, const std::string& dst) {
  std::string src_key = path_to_object_key(src), dst_key = path_to_object_key(dst);
  if (src_key == dst_key) return;
  // A failed copy throws before the removal, so the source survives. The GIL is released again
  // only after copy_object has ended its own release.
  copy_object(src_key, dst_key);
  vexto::HostGilRelease nogil;
  client().remove_object(bucket(), src_key);
}

void copyfile(const HostPath& src, const HostPath& dst) {
  NativeFrame frame("myos", "copyfile");
  diag({py::cast(src), py::cast(dst)});
  if (!minio()) {
    py::module_::import("shutil").attr("copyfile")(src, dst);
    return;
  }
  copy_object(path_to_object_key(src), path_to_object_key(dst));
}

void rename(const HostPath& src, const HostPath& dst) {
  NativeFrame frame("myos", "rename");
  diag({py::cast(src), py::cast(dst)});
  if (!minio()) {
    host_os().attr("rename")(src, dst);
    return;
  }
  // Store mode moves the one object stored under the source key.
  move_object(src, dst);
}

void replace(py::object m, const HostPath& src, const HostPath& dst) {
  NativeFrame frame("myos", "replace");
  diag({py::cast(src), py::cast(dst)});
  if (!minio()) {
    host_os().attr("replace")(src, dst);
    return;
  }
  std::string src_key = path_to_object_key(src);
  // Must come before the removal below: with equal keys, removing the destination would delete the
  // source.
  if (src_key == path_to_object_key(dst)) return;
  {
    // A missing source must fail before the destination is removed; this
    // raises the store's own NoSuchKey error, as the copy would.
    vexto::HostGilRelease nogil;
    client().stat_object(bucket(), src_key);
  }
  bool present;
  {
    vexto::HostGilRelease nogil;
    present = exists(dst);
  }
  // The destination is cleared first and the move follows. Both steps go through the module's
  // attributes, so a function replaced there takes effect here too.
  if (present) m.attr("remove")(dst);
  m.attr("rename")(src, dst);
}

py::object stat(const HostPath& path) {
  if (!minio()) return host_os().attr("stat")(resolved(path));
  std::string key = path_to_object_key(resolved(path).bytes);
  bool file;
  {
    vexto::HostGilRelease nogil;
    file = is_file(key);
  }
  // Whatever is not a file is described as a directory of size 0 with zero times, without a status
  // request.
  if (!file) return py::cast(StatResult(0, true, py::int_(0)));
  ObjectStat status;
  {
    vexto::HostGilRelease nogil;
    // Store errors leave this call unchanged, unlike in object_status, which turns them into
    // FileNotFoundError.
    status = client().stat_object(bucket(), key);
  }
  return py::cast(StatResult(status.size, false, py::float_(status.last_modified)));
}

}  // namespace

void bind_sizes_and_times(py::module_& m) {
  m.def("path_getsize", &getsize, py::arg("path"));
  m.def("path_getmtime", &getmtime, py::arg("path"));
  // The store path uses a single time, last_modified, so creation and access time both answer with
  // the modification time there.
  m.def("path_getctime", [](const HostPath& p) { return minio() ? getmtime(p) : local_time("getctime", p); },
        py::arg("path"));
  m.def("path_getatime", [](const HostPath& p) { return minio() ? getmtime(p) : local_time("getatime", p); },
        py::arg("path"));
}

void bind_directories(py::module_& m) {
  // The classes must be registered before an operation returns one of them, since pybind11 cannot
  // convert an unregistered type.
  py::class_<Stat>(m, "Stat").def_readonly("st_size", &Stat::st_size).def_readonly("st_mode", &Stat::st_mode);
  py::class_<MinioDirEntry>(m, "MinioDirEntry")
      .def_readonly("name", &MinioDirEntry::name)
      .def_readonly("path", &MinioDirEntry::path)
      .def_readonly("_is_dir", &MinioDirEntry::is_dir)
      .def_readonly("_is_file", &MinioDirEntry::is_file)
      .def_readonly("_is_symlink", &MinioDirEntry::is_symlink)
      .def_readonly("_size", &MinioDirEntry::size)
      .def("is_dir", [](const MinioDirEntry& e) { return e.is_dir; })
      .def("is_file", [](const MinioDirEntry& e) { return e.is_file; })
      .def("is_symlink", [](const MinioDirEntry& e) { return e.is_symlink; })
      .def("stat", [](const MinioDirEntry& e) { return Stat{e.size, e.is_dir ? kDirMode : kFileMode}; });
  // An owned reference for the lambdas below to capture by value; they run long after the
  // parameter `m` has gone out of scope.
  py::object module = m;
  py::class_<LocalDirEntry>(m, "LocalDirEntry")
      .def_readonly("_entry", &LocalDirEntry::entry)
      .def_readonly("name", &LocalDirEntry::name)
      .def_readonly("path", &LocalDirEntry::path)
      .def_readonly("_parent_path", &LocalDirEntry::parent_path)
      .def("is_dir", [](const LocalDirEntry& e) {
        // Link files are answered here without asking the host entry, which would report them as
        // regular files. Local links are thus neither directory nor file, while store links count
        // as files.
        return ends_with_lnk(platform_path(e.name)) ? py::object(py::bool_(false)) : e.entry.attr("is_dir")();
      })
      .def("is_file", [](const LocalDirEntry& e) {
        return ends_with_lnk(platform_path(e.name)) ? py::object(py::bool_(false)) : e.entry.attr("is_file")();
      })
      .def("is_symlink", [module](const LocalDirEntry& e) {
        return module.attr("is_symlink")(module.attr("path_join")(e.parent_path, e.name));
      })
      .def("stat", [](const LocalDirEntry& e) { return e.entry.attr("stat")(); });
  py::class_<StatResult>(m, "StatResult")
      .def_readonly("st_size", &StatResult::st_size)
      .def_readonly("st_mode", &StatResult::st_mode)
      .def_readonly("st_mtime", &StatResult::mtime)
      .def_readonly("st_ctime", &StatResult::ctime)
      .def_readonly("st_atime", &StatResult::atime)
      .def_readonly("st_uid", &StatResult::st_uid)
      .def_readonly("st_gid", &StatResult::st_gid);
  // The entry and status classes belong to the operations, not to the module
  // surface; the registry does not own its types, so each keeps one
  // reference for the life of the process.
  for (const char* name : {"Stat", "MinioDirEntry", "LocalDirEntry", "StatResult"}) {
    // The reference has to be taken before the attribute is deleted, or the deletion could free
    // the type.
    py::object(m.attr(name)).inc_ref();
    py::delattr(m, name);
  }

  m.def("listdir", &listdir, py::arg("path") = ".", py::doc("列出目录内容 (替代 os.listdir)"));
  m.def("scandir", [module](HostPath path) { return scandir(module, std::move(path)); }, py::arg("path") = ".",
        py::doc("扫描目录，返回 DirEntry 对象 (替代 os.scandir)"));
  // 511 is 0o777, the default mode of os.makedirs.
  m.def("makedirs", &makedirs, py::arg("path"), py::arg("mode") = 511, py::arg("exist_ok") = false);
  m.def("mkdir", [](const HostPath& p, py::object mode) {
    NativeFrame frame("myos", "mkdir");
    // Creates through makedirs with exist_ok off, so an existing directory raises, and in local
    // mode missing parents are created as well.
    makedirs(p, mode, py::bool_(false));
  }, py::arg("path"),
        py::arg("mode") = 511);
  m.def("rmdir", &rmdir, py::arg("path"));
  m.def("removedirs", [module](py::object p) { removedirs(module, p); }, py::arg("path"));
  m.def("remove", &remove, py::arg("path"));
  m.def("unlink", [module](py::object p) {
    NativeFrame frame("myos", "unlink");
    diag({p});
    // Looked up on the module at each call, so unlink follows a replaced `remove`.
    module.attr("remove")(p);
  }, py::arg("path"));
  m.def("copyfile", &copyfile, py::arg("src"), py::arg("dst"));
  m.def("rename", &rename, py::arg("src"), py::arg("dst"));
  m.def("replace", [module](const HostPath& s, const HostPath& d) { replace(module, s, d); }, py::arg("src"),
        py::arg("dst"));
}

void bind_status(py::module_& m) { m.def("stat", &stat, py::arg("path")); }

}  // namespace vexto::storage
