// gpt_api2 called from native threads, as page evaluation calls it: every
// call waits without the GIL, so the host's own server threads and the
// other calls run meanwhile.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "llm/chat_calls.h"

namespace py = pybind11;

namespace vexto::llm {
namespace {

const char* kServer = R"(
import json, threading, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

state = {"active": 0, "peak": 0}
lock = threading.Lock()

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def do_POST(self):
        self.rfile.read(int(self.headers["Content-Length"]))
        with lock:
            state["active"] += 1
            state["peak"] = max(state["peak"], state["active"])
        time.sleep(0.3)
        with lock:
            state["active"] -= 1
        body = json.dumps({"choices": [{"message": {"content": "ok"}}]}).encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

class Server(ThreadingHTTPServer):
    request_queue_size = 64
    daemon_threads = True

server = Server(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
url = "http://127.0.0.1:%d/v1/chat/completions" % server.server_address[1]
)";

TEST(GptApi2, ManyNativeThreadsAtOnce) {
  py::scoped_interpreter interpreter;
  std::filesystem::path work = std::filesystem::temp_directory_path() / ("gpt_api2_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(work);
  std::filesystem::current_path(work);
  py::module_::import("os").attr("environ")["MYDB_PATH"] = (work / "mydb.sqlite3").string();
  py::dict scope;
  py::exec(kServer, scope);
  std::string url = scope["url"].cast<std::string>();
  std::ofstream(work / "sorvan.ini") << "[model]\nname = m\nname1m = long\nurl = " << url << "\nurl1m = " << url
                                     << "\n[start]\n";
  py::module_::import("sys").attr("stdout") = py::module_::import("io").attr("StringIO")();

  constexpr int kCalls = 16;
  std::vector<std::string> answers(kCalls);
  {
    py::gil_scoped_release nogil;
    std::vector<std::thread> threads;
    for (int i = 0; i < kCalls; ++i) {
      threads.emplace_back([&answers, i] { answers[i] = gpt_api2("question " + std::to_string(i), "t"); });
    }
    for (std::thread& t : threads) t.join();
  }
  for (const std::string& answer : answers) EXPECT_EQ(answer, "ok");
  EXPECT_EQ(scope["state"]["peak"].cast<int>(), kCalls);
  scope["server"].attr("shutdown")();
  std::filesystem::current_path("/");
  std::filesystem::remove_all(work);
}

}  // namespace
}  // namespace vexto::llm
