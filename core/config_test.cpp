// The process-wide configuration: threads that ask for it at once, each
// holding the GIL in turn while "sorvan.ini" is read, all get one object.
#include "core/config.h"

#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace py = pybind11;

TEST(Config, ThreadsLoadingAtOnceShareOneConfiguration) {
  py::scoped_interpreter interpreter;
  std::filesystem::path work = std::filesystem::temp_directory_path() / ("config_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(work);
  std::filesystem::current_path(work);
  std::ofstream(work / "sorvan.ini") << "[start]\nanalysis = stream\n[model]\nname = m\n";
  // Switch threads as often as the interpreter can, so that the readers
  // overlap while the file is read.
  py::module_::import("sys").attr("setswitchinterval")(1e-6);

  constexpr int kThreads = 12;
  std::vector<const vexto::Config*> seen(kThreads, nullptr);
  {
    py::gil_scoped_release nogil;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&seen, i] {
        py::gil_scoped_acquire gil;
        seen[i] = &vexto::Config::load();
      });
    }
    for (std::thread& t : threads) t.join();
  }
  for (const vexto::Config* config : seen) EXPECT_EQ(config, seen[0]);
  EXPECT_EQ(seen[0]->get_or("start", "analysis", ""), "stream");
  EXPECT_EQ(seen[0]->sections(), (std::vector<std::string>{"start", "model"}));
  std::filesystem::current_path("/");
  std::filesystem::remove_all(work);
}
