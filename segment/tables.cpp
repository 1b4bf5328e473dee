#include "segment/tables.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "core/fork_safe.h"

namespace vexto::segment {
namespace {

constexpr char kFileName[] = "segment_tables.bin";
constexpr char kMagic[] = "VXSEGT04";

std::string tables_path() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&tables_path), &info) == 0 || info.dli_fname == nullptr) {
    throw std::runtime_error("segmenter: cannot locate libvexto_core");
  }
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  path = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  return path + kFileName;
}

// The whole file in private memory, read at once and kept for the process.
// The route walks the dictionary at random: read into memory backed by huge
// pages where the system grants them, the table costs a handful of page
// faults and TLB entries instead of one per 4 KB page first touched.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("segmenter: cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size <= 0) {
      ::close(fd);
      throw std::runtime_error("segmenter: cannot read " + path);
    }
    size_ = static_cast<size_t>(st.st_size);
    mapped_ = (size_ + kHugePage - 1) / kHugePage * kHugePage;
    void* p = aligned_map(mapped_);
    if (p == nullptr) {
      ::close(fd);
      throw std::runtime_error("segmenter: cannot map " + path);
    }
    madvise(p, mapped_, MADV_HUGEPAGE);  // advice only: small pages work the same
    char* out = static_cast<char*>(p);
    for (size_t done = 0; done < size_;) {
      ssize_t n = ::read(fd, out + done, size_ - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fd);
        munmap(p, mapped_);
        throw std::runtime_error("segmenter: cannot read " + path);
      }
      done += static_cast<size_t>(n);
    }
    ::close(fd);
    mprotect(p, mapped_, PROT_READ);
    data_ = out;
  }
  ~MappedFile() { munmap(const_cast<char*>(data_), mapped_); }
  const char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  static constexpr size_t kHugePage = size_t{2} << 20;
  // `size` bytes (a multiple of kHugePage) at a huge-page boundary, or null.
  static void* aligned_map(size_t size) {
    void* p = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) munmap(p, aligned - start);
    if (aligned + size < start + size + kHugePage) {
      munmap(reinterpret_cast<void*>(aligned + size), start + size + kHugePage - aligned - size);
    }
    return reinterpret_cast<void*>(aligned);
  }
  const char* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;
};

// Walks the length-prefixed arrays in file order.
class BlobReader {
 public:
  BlobReader(const MappedFile& file, std::string path) : file_(file), path_(std::move(path)) {
    if (file.size() < 8 || std::memcmp(file.data(), kMagic, 8) != 0) fail();
    pos_ = 8;
  }

  template <typename T>
  std::span<const T> next(size_t expected_count = kAny) {
    if (pos_ + 8 > file_.size()) fail();
    uint64_t bytes;
    std::memcpy(&bytes, file_.data() + pos_, 8);
    pos_ += 8;
    if (bytes % sizeof(T) != 0 || bytes > file_.size() - pos_) fail();
    size_t count = bytes / sizeof(T);
    if (expected_count != kAny && count != expected_count) fail();
    std::span<const T> out(reinterpret_cast<const T*>(file_.data() + pos_), count);
    pos_ += (bytes + 7) / 8 * 8;
    return out;
  }

  [[noreturn]] void fail() const { throw std::runtime_error("segmenter: malformed tables in " + path_); }

  static constexpr size_t kAny = static_cast<size_t>(-1);

 private:
  const MappedFile& file_;
  std::string path_;
  size_t pos_ = 0;
};

std::vector<std::string> split_names(std::span<const char> joined) {
  std::vector<std::string> names(1);
  for (char c : joined) {
    if (c == '\0') {
      names.emplace_back();
    } else {
      names.back() += c;
    }
  }
  return names;
}

// Every node reachable from the root is in the table with its weight, its
// children's block and a wide block's hash table (every slot in the block,
// at least one slot empty). A block lies after its parent and each node is
// checked once, so the walk ends whatever the file holds.
bool valid_trie(const Dictionary& d) {
  const size_t nodes = d.nodes.size();
  if (d.first_chars >= nodes) return false;
  std::vector<uint32_t> pending;
  std::vector<bool> seen(nodes);
  for (uint32_t c = 0; c < d.first_chars; ++c) pending.push_back(1 + c);
  while (!pending.empty()) {
    const uint32_t at = pending.back();
    pending.pop_back();
    if (seen[at]) continue;
    seen[at] = true;
    const TrieNode& n = d.nodes[at];
    const uint32_t first = n.first_child(), count = n.child_count();
    if (n.weight >= d.weights.size() || first + count > nodes || (count > 0 && first <= at)) return false;
    if (count > Dictionary::kScanLimit) {
      const uint32_t size = Dictionary::hash_slots(count);
      if (size > uint64_t{first} * 2) return false;
      const uint32_t* slots = reinterpret_cast<const uint32_t*>(d.nodes.data() + first) - size;
      bool empty = false;
      for (uint32_t i = 0; i < size; ++i) {
        const uint32_t position = slots[i] & 0xFFFF;
        empty = empty || slots[i] == 0;
        if (slots[i] != 0 && (position == 0 || position > count)) return false;
      }
      if (!empty) return false;
    }
    for (uint32_t k = 0; k < count; ++k) pending.push_back(first + k);
  }
  return true;
}

std::unique_ptr<Tables> load(const MappedFile& file, const std::string& path) {
  BlobReader in(file, path);
  auto t = std::make_unique<Tables>();

  Dictionary& d = t->dict;
  d.nodes = in.next<TrieNode>();
  const size_t nodes = d.nodes.size();
  d.weights = in.next<double>();
  d.first_chars = in.next<uint32_t>(1)[0];
  d.tag = in.next<int16_t>(nodes);
  d.unknown_weight = in.next<double>(1)[0];
  if (nodes == 0 || d.weights.empty() || !valid_trie(d)) in.fail();
  t->tag_names = split_names(in.next<char>());

  WordHmm& w = t->word_hmm;
  w.start = in.next<double>(WordHmm::kStates);
  w.trans = in.next<double>(WordHmm::kStates * WordHmm::kStates);
  auto w_chars = in.next<uint32_t>();
  w.emit = in.next<double>(w_chars.size() * WordHmm::kStates);
  w.emit_rows = CharIndex(w_chars);

  TagHmm& h = t->tag_hmm;
  h.position = in.next<uint8_t>();
  h.states = h.position.size();
  h.tag = in.next<int16_t>(h.states);
  h.start = in.next<double>(h.states);
  h.trans = in.next<double>(h.states * h.states);
  h.next_begin = in.next<uint32_t>(h.states + 1);
  h.next = in.next<uint16_t>(h.next_begin.back());
  auto cs_chars = in.next<uint32_t>();
  h.char_state_begin = in.next<uint32_t>(cs_chars.size() + 1);
  h.char_states = in.next<uint16_t>(h.char_state_begin.back());
  h.char_state_rows = CharIndex(cs_chars);
  auto em_chars = in.next<uint32_t>();
  h.emit_begin = in.next<uint32_t>(em_chars.size() + 1);
  h.emit_state = in.next<uint16_t>(h.emit_begin.back());
  h.emit_prob = in.next<double>(h.emit_begin.back());
  h.emit_rows = CharIndex(em_chars);

  auto valid_tag = [&](int16_t tag) { return tag >= -1 && tag < static_cast<int>(t->tag_names.size()); };
  if (!std::all_of(d.tag.begin(), d.tag.end(), valid_tag) ||
      !std::all_of(h.tag.begin(), h.tag.end(), [&](int16_t tag) { return tag >= 0 && valid_tag(tag); })) {
    in.fail();
  }
  auto tag_of = [&](std::string_view name) {
    auto it = std::find(t->tag_names.begin(), t->tag_names.end(), name);
    if (it == t->tag_names.end()) in.fail();
    return static_cast<int16_t>(it - t->tag_names.begin());
  };
  t->tag_x = tag_of("x");
  t->tag_m = tag_of("m");
  t->tag_eng = tag_of("eng");
  return t;
}

}  // namespace

CharIndex::CharIndex(std::span<const uint32_t> sorted_chars) : chars_(sorted_chars), bmp_(kBmp, -1) {
  for (size_t i = 0; i < chars_.size() && chars_[i] < kBmp; ++i) bmp_[chars_[i]] = static_cast<int32_t>(i);
}

int32_t CharIndex::find_slow(char32_t c) const {
  auto it = std::lower_bound(chars_.begin(), chars_.end(), static_cast<uint32_t>(c));
  return it != chars_.end() && *it == c ? static_cast<int32_t>(it - chars_.begin()) : -1;
}

int32_t Dictionary::find(std::u32string_view s) const {
  int32_t node = 0;
  for (char32_t c : s) {
    node = child(node, c);
    if (node == kNone) break;
  }
  return node;
}

static vexto::Mutex g_tables_mutex;  // made at load: see core/fork_safe.h

const Tables& tables() {
  // Loaded once; a failed load throws and leaves the next call to retry.
  // Never freed: a host thread may still segment while the process exits.
  // The tables and the file they point into are held from a static, so
  // they stay reachable to the end instead of looking lost.
  struct Loaded {
    std::unique_ptr<MappedFile> file;
    std::unique_ptr<Tables> tables;
  };
  static vexto::Mutex& mu = g_tables_mutex;
  static std::atomic<const Loaded*> ready{nullptr};
  if (const Loaded* l = ready.load(std::memory_order_acquire)) return *l->tables;
  std::lock_guard<std::mutex> lock(mu);
  if (const Loaded* l = ready.load(std::memory_order_relaxed)) return *l->tables;
  std::string path = tables_path();
  auto loaded = std::make_unique<Loaded>();
  loaded->file = std::make_unique<MappedFile>(path);
  loaded->tables = load(*loaded->file, path);
  const Loaded* l = loaded.release();
  ready.store(l, std::memory_order_release);
  return *l->tables;
}

}  // namespace vexto::segment
