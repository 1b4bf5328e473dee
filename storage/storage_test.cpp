// The C++ facade API on the local disk, then (after start-up chose it) on a
// real s3rver: what image side files and the text comparison rely on.
#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "storage/backend.h"
#include "storage/storage.h"

namespace fs = std::filesystem;
namespace py = pybind11;

namespace vexto::storage {
namespace {

// Binding to port 0 lets the system pick an unused port, which getsockname then reads back. The
// socket is closed so that the server can bind the number itself.
int free_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  close(s);
  return ntohs(addr.sin_port);
}

bool port_open(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool up = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(s);
  return up;
}

// Both tests share one scratch directory, made the working directory so that their relative paths
// land in it. The server's process id is static so that the suite's teardown can reach it.
class StorageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("storage-test-" + std::to_string(getpid()));
    fs::create_directories(dir_ / "data");
    fs::current_path(dir_);
  }
  static void TearDownTestSuite() {
    // Stays 0 when the server test was skipped; kill with 0 would signal the test's own process
    // group.
    if (server_ > 0) {
      kill(server_, SIGKILL);
      waitpid(server_, nullptr, 0);
    }
    fs::current_path("/");
    fs::remove_all(dir_);
  }
  static inline fs::path dir_;
  static inline pid_t server_ = 0;
};

// Runs the same checks on either back end. It leaves b.lnk behind, which both callers use
// afterwards.
void exercise(const std::string& root) {
  write_file(root + "/a.txt", "first");
  write_file(root + "/a.txt", "second");
  EXPECT_EQ(read_file(root + "/a.txt"), "second");
  EXPECT_TRUE(exists(root + "/a.txt"));
  EXPECT_TRUE(is_file(root + "/a.txt"));
  EXPECT_TRUE(is_dir(root));
  EXPECT_FALSE(exists(root + "/none.txt"));
  write_file(root + "/b.lnk", "");
  // The file written as "b.lnk" is listed as "b".
  EXPECT_EQ(list_dir(root), (std::vector<std::string>{"a.txt", "b"}));
  try {
    read_file(root + "/none.txt");
    FAIL();
  } catch (const StorageError& e) {
    EXPECT_EQ(e.kind, StorageError::kNotFound);
  }
  remove_file(root + "/a.txt");
  EXPECT_FALSE(exists(root + "/a.txt"));
  EXPECT_THROW(remove_file(root + "/a.txt"), StorageError);
}

// Must run before the object store test, since start-up switches the back end for the whole
// process.
TEST_F(StorageTest, LocalDiskBeforeStartUp) {
  ASSERT_FALSE(use_object_store());
  fs::create_directories("local");
  exercise("local");
  fs::create_symlink("local/b.lnk", "link");
  // Writing through the link must change its target, so the text is read back from local/b.lnk.
  write_file("link", "through the link");
  EXPECT_EQ(read_file("local/b.lnk"), "through the link");
}

TEST_F(StorageTest, ObjectStoreAfterStartUp) {
  std::string s3rver = std::string(VEXTO_SOURCE_DIR) + "/tests/.node/node_modules/.bin/s3rver";
  if (!fs::exists(s3rver)) GTEST_SKIP() << "s3rver is not installed";
  int port = free_port();
  server_ = fork();
  if (server_ == 0) {
    setenv("NODE_OPTIONS", "--openssl-legacy-provider", 1);
    std::string p = std::to_string(port);
    execl(s3rver.c_str(), s3rver.c_str(), "-d", "data", "-a", "127.0.0.1", "-p", p.c_str(), "--silent",
          "--no-vhost-buckets", static_cast<char*>(nullptr));
    // Reached only if execl fails; _exit ends the child without running the exit handlers copied
    // from the test process.
    _exit(127);
  }
  // The temporary stream closes at the end of this statement, so the settings are on disk before
  // start-up.
  std::ofstream("sorvan.ini") << "[minio]\nip = 127.0.0.1\nport = " << port
                              << "\naccess_key = S3RVER\nsecret_key = S3RVER\nsecure = False\nbucket = cpp\n";
  py::scoped_interpreter python;
  // Start-up runs once per process: wait for the server first.
  for (int i = 0; i < 200 && !port_open(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  start_backend();
  ASSERT_TRUE(use_object_store());
  // Declared after the interpreter, so it is destroyed first and the GIL is held again when the
  // interpreter shuts down.
  py::gil_scoped_release nogil;
  exercise("./docs");
  EXPECT_FALSE(fs::exists("docs"));  // nothing reached the local disk
  // Reads the object directly by bucket and key, which shows where "./docs/b.lnk" was stored.
  EXPECT_EQ(client().get_object("cpp", "sorvan/docs/b.lnk"), "");
}

}  // namespace
}  // namespace vexto::storage
