// The carried module "mygpt": its state and public names, bound in the
// order the host expects them.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <hiredis/hiredis.h>

#include "core/cache_bytes.h"
#include "core/config.h"
#include "core/console.h"
#include "core/host_gil.h"
#include "core/host_json.h"
#include "core/json_writer.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "llm/answer_cache.h"
#include "llm/answer_text.h"
#include "llm/blocking/blocking_calls.h"
#include "llm/chat_calls.h"
#include "llm/redis_pool.h"
#include "llm/server_choice.h"
#include "llm/settings.h"
#include "llm/walkers/walkers.h"

namespace py = pybind11;

namespace vexto::llm {

namespace {

// Gives a cache the manner of a host dict: a missing key raises KeyError on indexing and deletion,
// while get returns the default. to_host turns the stored value into a host object. The class is
// returned so that the caller can add methods, as is done for __setitem__ on the status cache.
template <class V, class Convert>
py::class_<TtlCache<V>, std::shared_ptr<TtlCache<V>>> bind_ttl_cache(py::module_& m, const char* name,
                                                                      Convert to_host) {
  using Cache = TtlCache<V>;
  return py::class_<Cache, std::shared_ptr<Cache>>(m, name)
      .def("__len__", &Cache::size)
      .def("__contains__", [](Cache& c, const std::string& key) { return c.get(key).has_value(); })
      .def("__getitem__",
           [to_host](Cache& c, const std::string& key) -> py::object {
             // A single lookup answers both whether the key is there and what it holds, so an
             // entry cannot expire between a test and a read.
             std::optional<V> v = c.get(key);
             if (!v) throw py::key_error(key);
             return to_host(*v);
           })
      .def(
          "get",
          [to_host](Cache& c, const std::string& key, py::object fallback) -> py::object {
            std::optional<V> v = c.get(key);
            return v ? to_host(*v) : fallback;
          },
          py::arg("key"), py::arg("default") = py::none())
      .def("__delitem__",
           [](Cache& c, const std::string& key) {
             if (!c.erase_key(key)) throw py::key_error(key);
           })
      .def("clear", &Cache::clear)
      .def_property_readonly("maxsize", &Cache::capacity)
      .def_property_readonly("ttl", &Cache::lifetime);
}

// Needs the GIL, as it builds host objects, and recurses into arrays. Strings become bytes because
// a Redis value need not be valid text, and the explicit length keeps NUL bytes inside it.
py::object reply_to_host(const redisReply* r) {
  switch (r->type) {
    case REDIS_REPLY_STRING:
      return py::bytes(r->str, r->len);
    case REDIS_REPLY_STATUS:
      // The OK that answers a SET becomes True; other statuses, such as PONG, stay text.
      return std::string(r->str, r->len) == "OK" ? py::object(py::bool_(true)) : py::str(r->str, r->len);
    case REDIS_REPLY_INTEGER:
      return py::int_(r->integer);
    case REDIS_REPLY_ARRAY: {
      py::list items;
      for (size_t i = 0; i < r->elements; ++i) items.append(reply_to_host(r->element[i]));
      return items;
    }
    case REDIS_REPLY_ERROR:
      // An error nested in an array is raised from here as well, so the caller gets the exception
      // in place of the whole array.
      throw py::value_error(std::string(r->str, r->len));
    default:
      // A nil reply, such as GET of a missing key, becomes None, and so does a reply type not
      // listed above.
      return py::none();
  }
}

// Copies of a client share one pool through the pointer, so copying it into the module opens no
// second pool.
struct RedisClient {
  std::shared_ptr<RedisPool> pool;
  py::object execute(const std::vector<std::string>& args) const {
    // Declared outside the block below, so that the reply outlives the GIL release, is converted
    // with the GIL held again, and is freed even when the conversion throws.
    RedisReplyPtr reply(nullptr, freeReplyObject);
    {
      HostGilRelease nogil;
      reply = pool->command(args);
    }
    return reply_to_host(reply.get());
  }
};

// Bytes go out unchanged; everything else goes through the host's str, so 5 is sent as "5" and
// None as "None".
std::string arg_text(py::handle value) {
  if (PyBytes_Check(value.ptr())) return std::string(py::bytes(py::reinterpret_borrow<py::object>(value)));
  return to_utf8(py::str(value));
}

// The client types live in a private submodule; the Redis names are bound
// on mygpt only with section redis.
void bind_redis(py::module_ m) {
  py::class_<RedisPool, std::shared_ptr<RedisPool>>(m, "ConnectionPool")
      .def("__repr__", &RedisPool::description);
  py::class_<RedisClient>(m, "Redis")
      .def("__repr__", [](const RedisClient& c) { return "Redis<" + c.pool->description() + ">"; })
      .def_property_readonly("connection_pool", [](const RedisClient& c) { return c.pool; })
      .def("execute_command",
           [](const RedisClient& c, py::args args) {
             // The arguments become C++ strings here, while the GIL is held, because execute sends
             // them without it and must not touch host objects then.
             std::vector<std::string> parts;
             for (py::handle a : args) parts.push_back(arg_text(a));
             return c.execute(parts);
           })
      .def("get", [](const RedisClient& c, py::object key) { return c.execute({"GET", arg_text(key)}); })
      .def(
          "set",
          [](const RedisClient& c, py::object key, py::object value, py::object ex) {
            std::vector<std::string> parts{"SET", arg_text(key), arg_text(value)};
            // Only None leaves the expiry out; an ex of 0 is still sent, as EX 0.
            if (!ex.is_none()) parts.insert(parts.end(), {"EX", arg_text(ex)});
            return c.execute(parts);
          },
          py::arg("name"), py::arg("value"), py::arg("ex") = py::none())
      .def("delete",
           [](const RedisClient& c, py::args keys) {
             std::vector<std::string> parts{"DEL"};
             for (py::handle k : keys) parts.push_back(arg_text(k));
             return c.execute(parts);
           })
      .def("exists", [](const RedisClient& c, py::object key) { return c.execute({"EXISTS", arg_text(key)}); })
      .def("expire", [](const RedisClient& c, py::object key, py::object seconds) {
        return c.execute({"EXPIRE", arg_text(key), arg_text(seconds)});
      })
      .def("incr", [](const RedisClient& c, py::object key) { return c.execute({"INCR", arg_text(key)}); })
      .def("ping", [](const RedisClient& c) { return c.execute({"PING"}); });

  py::class_<RetryPolicy>(m, "Retry")
      .def_readonly("cap", &RetryPolicy::cap)
      .def_readonly("base", &RetryPolicy::base)
      .def_readonly("retries", &RetryPolicy::retries)
      .def("__repr__", [](const RetryPolicy& r) {
        return "Retry(ExponentialBackoff(cap=" + float_repr(r.cap) + ", base=" + float_repr(r.base) + "), " +
               std::to_string(r.retries) + ")";
      });
}

// A prompt that is not text gives nullopt instead of an error, so choose_server is still called
// and has the cut key to go by.
std::optional<std::u32string> prompt_of(py::handle text) {
  if (PyUnicode_Check(text.ptr())) return to_u32(text);
  return std::nullopt;
}

// Runs from top to bottom, and the order counts: an attribute set twice keeps the later value, so
// moving a star import changes which definition the module ends up with. Settings are loaded
// before the values and pools taken from them, and the client types are bound before an instance
// is stored on the module.
void fill_mygpt(py::module_& m) {
  py::module_ mylog = import_carried("mylog");
  star_import(m, mylog);
  m.attr("os") = import_carried("myos");
  m.attr("lock") = py::module_::import("threading").attr("Lock")();
  m.def("synchronized", &make_synchronized, py::arg("lock"));

  const Config& config = Config::load();
  m.attr("config") = config.parser();
  const ClientSettings& s = load_settings();
  m.attr("nchunk") = s.nchunk;
  py::dict proxies;
  // Both keys are present in either case; a proxy that is not set is None, not left out.
  proxies["http"] = s.proxy_http ? py::object(utf8_to_py(*s.proxy_http)) : py::none();
  proxies["https"] = s.proxy_https ? py::object(utf8_to_py(*s.proxy_https)) : py::none();
  m.attr("proxies") = proxies;

  m.def("getmd5", [](py::object s) { return host_getmd5(s); }, py::arg("s"));
  m.def("decode_unicode_escape", [](py::str text) { return to_py(decode_unicode_escape(to_u32(text))); },
        py::arg("text"));

  m.attr("TaskStatus") = make_task_status_class("mygpt");

  py::module_ redis_types = m.def_submodule("_redis_types");
  bind_redis(redis_types);
  // False stands for having no Redis. It is set first so that the name exists without the section
  // too, and the line printed below shows either False or the client.
  m.attr("myredis") = false;
  if (config.has_section("redis")) {
    m.attr("Retry") = redis_types.attr("Retry");
    m.attr("retry_strategy") = RetryPolicy{};
    m.attr("CONFIG_WEB") = config.parser()["redis"];
    std::shared_ptr<RedisPool> pool = RedisPool::from_settings();
    m.attr("myrediscp") = pool;
    m.attr("myredis") = RedisClient{pool};
  }
  print_line(stack_context() + " redis " + to_utf8(py::str(m.attr("myredis"))));

  // A process without the task store still loads; the calls that need it
  // then fail with the import error.
  try {
    star_import(m, py::module_::import("mydb"));
  } catch (py::error_already_set& e) {
    // Only a failed import is passed over; a mydb that is found but breaks in another way, as with
    // a syntax error, still stops this module from loading.
    if (!e.matches(PyExc_ImportError)) throw;
  }

  m.def("stable_hash", [](py::object text) -> long long {
    try {
      // The cut is made on the host object before str: a list gives its first 50 items, which are
      // then printed and cut again to 50 characters for the hash. A value that cannot be sliced,
      // such as a number, is reported and gives -1, which no real hash can be.
      return stable_hash(to_u32(py::str(text[py::slice(0, 50, 1)])));
    } catch (const std::exception& e) {
      VEXTO_REPORT_ERROR(e.what());
      return -1;
    }
  }, py::arg("text"));
  cache_max_bytes();  // the server caches' bound: a bad setting fails the import
  bind_ttl_cache<long>(m, "_ServerIndexCache", [](long v) { return py::int_(v); });
  // The values of this cache are index caches themselves, so their class has to be registered for
  // the cast to work. The shared pointer keeps one alive in the host's hands even after its entry
  // is gone.
  bind_ttl_cache<std::shared_ptr<ServerIndexCache>>(m, "_ServerListCache", [](const std::shared_ptr<ServerIndexCache>& v) {
    return py::cast(v);
  });
  bind_ttl_cache<double>(m, "_StatusCache", [](double v) -> py::object {
    // Zero goes out as an integer and the rest as floats, so the host prints 0 and not 0.0.
    if (v == 0) return py::int_(0);
    return py::float_(v);
  }).def("__setitem__", [](StatusCache& c, const std::string& key, double value) { c.set(key, value); });
  // The two caches are reached by reference and not owned here, so their pointers get a deleter
  // that does nothing; the default one would delete a cache when the host drops its last
  // reference.
  m.attr("global_servers_cache") = py::cast(std::shared_ptr<ServerListCache>(&global_servers_cache(), [](auto*) {}));
  m.attr("global_status_cache") = py::cast(std::shared_ptr<StatusCache>(&global_status_cache(), [](auto*) {}));
  m.attr("get_server_cache") = py::dict();
  m.def("get_server_gpt_history", [](py::object text, py::object url) {
    if (!PyUnicode_Check(url.ptr())) throw py::type_error("the server list must be text");
    py::object key = text[py::slice(0, 50, 1)];  // fails for a prompt that cannot be cut
    ServerPick pick = choose_server(prompt_of(text), to_utf8(py::str(key)), to_utf8(url));
    return py::make_tuple(utf8_to_py(pick.url), pick.index);
  }, py::arg("text"), py::arg("url"));
  m.def("find_non_empty_with_arrays", [](py::object data, py::str key) -> py::object {
    const Json value = json_from_host(data);
    // found points into value, so value must stay alive until the result has been converted.
    const Json* found = find_non_empty(value, to_utf8(key));
    return found ? host_from_json(*found) : py::none();
  }, py::arg("data"), py::arg("target_key"));
  m.def("gptcontent", [](py::dict line_json) {
    try {
      return host_from_json(answer_content(json_from_host(line_json)));
    } catch (const std::invalid_argument& e) {
      // pybind11 would show std::invalid_argument to the host as ValueError; the rethrow makes it
      // the TypeError that indexing such a shape gives there.
      throw py::type_error(e.what());
    }
  }, py::arg("line_json"));

  bind_chat_calls_early(m);

  m.def("upsert_text", [] { return false; });
  m.def("search_similar", [] { return false; });
  // The py::str parameter makes pybind11 refuse other types with a TypeError before the text is
  // converted.
  m.def("get_first_20_unique_chars_optimized", [](py::str text) { return to_py(factor_key(to_u32(text))); },
        py::arg("text"));
  // Taking plain objects selects the overload for host values, so an argument that is not text is
  // reported as a failed save and not raised as a signature mismatch.
  m.def("save_gpt_cache", [](py::object url, py::object model, py::object content, py::object response_text) {
    return save_gpt_cache(url, model, content, response_text);
  }, py::arg("url"), py::arg("model"), py::arg("content"), py::arg("response_text"));
  m.def("load_gpt_cache", [](py::object url, py::object model, py::object content) -> py::object {
    std::optional<std::string> found = load_gpt_cache(url, model, content);
    // None means that nothing was loaded; a stored empty answer comes back as "", so the host
    // should compare with None.
    return found ? py::object(utf8_to_py(*found)) : py::none();
  }, py::arg("url"), py::arg("model"), py::arg("content"));

  bind_chat_calls(m);
  bind_blocking_calls(m);
  bind_walkers(m);

  m.def("test", [] { print_line("gpt ok"); });
}

// Constructed during static initialisation, which hands fill_mygpt over under the module's name
// without a call from elsewhere.
const BindingRegistrar kMygpt("mygpt", 0, fill_mygpt);

}  // namespace
}  // namespace vexto::llm
