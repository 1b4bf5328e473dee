#include "similarity/seeds.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "core/host_signals.h"
#include "core/regex.h"

namespace vexto::similarity {

CompactText make_compact(std::u32string_view text) {
  CompactText out;
  out.chars.reserve(text.size());
  out.offsets.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (is_host_space(text[i])) continue;
    out.chars.push_back(text[i]);
    out.offsets.push_back(static_cast<int32_t>(i));
  }
  return out;
}

namespace {

constexpr uint64_t kBase = 0x100000001b3ULL;

// Zeroed slots for the window table. A large table is mapped on huge pages
// where the system grants them: every look-up lands at a random place of a
// table far larger than the caches, and on small pages each also misses the
// address-translation cache, which made the seed work of a whole document
// several times slower a window than that of a page.
class Slots {
 public:
  explicit Slots(size_t count) : bytes_(count * sizeof(uint32_t)) {
    if (bytes_ < kHuge) {
      small_.assign(count, 0);
      data_ = small_.data();
      return;
    }
    // Mapped with room to start on a huge-page boundary.
    mapped_ = bytes_ + kHuge;
    void* p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    map_ = p;
    uintptr_t start = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    data_ = reinterpret_cast<uint32_t*>(start);
    madvise(data_, bytes_, MADV_HUGEPAGE);  // advice only: small pages work the same
  }
  ~Slots() {
    if (map_ != nullptr) munmap(map_, mapped_);
  }
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;
  uint32_t& operator[](size_t i) { return data_[i]; }
  const uint32_t* at(size_t i) const { return data_ + i; }

 private:
  static constexpr size_t kHuge = size_t{2} << 20;
  size_t bytes_;
  size_t mapped_ = 0;
  void* map_ = nullptr;
  std::vector<uint32_t> small_;
  uint32_t* data_;
};

// Open-addressing table from window string to dense id, four bytes a slot
// (it is the largest structure of the seed work). A slot holds id + 1 (0:
// empty) in as few bits as the window count needs (at least 24) and bits
// of the hash above them, so most probes of another string cost no string
// comparison: each such comparison reads the texts at a random place.
class WindowTable {
 public:
  explicit WindowTable(size_t windows)
      : id_bits_(std::clamp(static_cast<int>(std::bit_width(windows)), 24, 32)),
        id_mask_((uint64_t{1} << id_bits_) - 1),
        mask_(std::bit_ceil(std::max<size_t>(16, windows + windows / 2)) - 1),
        slots_(mask_ + 1) {}
  static uint64_t mix(uint64_t hash) { return hash * 0x9E3779B97F4A7C15ULL; }
  void prefetch(uint64_t hash) const { __builtin_prefetch(slots_.at((mix(hash) >> 20) & mask_)); }
  // The id of the window with `hash` that `same` accepts, or -1 after
  // reserving a slot for `new_id`.
  template <typename Same>
  int32_t find_or_add(uint64_t hash, int32_t new_id, Same same) {
    const uint64_t mixed = mix(hash);
    const uint32_t tag = id_bits_ == 32 ? 0 : static_cast<uint32_t>((mixed >> (32 + id_bits_)) << id_bits_);
    for (size_t i = (mixed >> 20) & mask_;; i = (i + 1) & mask_) {
      uint32_t& slot = slots_[i];
      if (slot == 0) {
        slot = tag | static_cast<uint32_t>(new_id + 1);
        return -1;
      }
      const int32_t id = static_cast<int32_t>((slot & id_mask_) - 1);
      if ((slot & ~id_mask_) == tag && same(id)) return id;
    }
  }

 private:
  int id_bits_;
  uint64_t id_mask_;
  size_t mask_;
  Slots slots_;
};

}  // namespace

SeedIds::SeedIds(std::u32string_view text0, std::u32string_view text1, int32_t length) : length_(length) {
  const std::u32string_view texts[2] = {text0, text1};
  size_t total = 0;
  for (auto t : texts) total += t.size() >= static_cast<size_t>(length) ? t.size() - length + 1 : 0;
  WindowTable table(total);
  first_.reserve(total);
  where_.reserve(total);
  uint64_t top = 1;  // kBase^(length-1)
  for (int32_t i = 1; i < length; ++i) top *= kBase;

  for (int k = 0; k < 2; ++k) {
    std::u32string_view text = texts[k];
    if (text.size() < static_cast<size_t>(length)) continue;
    const int32_t count = static_cast<int32_t>(text.size()) - length + 1;
    windows_[k].resize(count);
    // Window hashes run a block ahead of the look-ups, whose slots are
    // prefetched: the table is far larger than the caches.
    constexpr int32_t kAhead = 32;
    uint64_t ahead[kAhead];
    uint64_t rolling = 0;
    for (int32_t i = 0; i < length; ++i) rolling = rolling * kBase + text[i];
    auto advance = [&](int32_t next) {  // rolling becomes the hash of window `next`
      rolling = (rolling - text[next - 1] * top) * kBase + text[next + length - 1];
    };
    for (int32_t i = 0; i < std::min(kAhead, count); ++i) {
      if (i > 0) advance(i);
      ahead[i] = rolling;
      table.prefetch(rolling);
    }
    for (int32_t pos = 0; pos < count; ++pos) {
      if ((pos & 0xFFFF) == 0) poll_host_signals();
      const uint64_t hash = ahead[pos % kAhead];
      if (pos + kAhead < count) {
        advance(pos + kAhead);
        ahead[pos % kAhead] = rolling;
        table.prefetch(rolling);
      }
      const char32_t* window = text.data() + pos;
      const int32_t new_id = static_cast<int32_t>(first_.size());
      int32_t id = table.find_or_add(hash, new_id, [&](int32_t candidate) {
        const char32_t* rep = texts[first_text(candidate)].data() + first_pos(candidate);
        return std::memcmp(rep, window, sizeof(char32_t) * length) == 0;
      });
      if (id < 0) {
        id = new_id;
        first_.push_back(k == 0 ? pos : ~pos);
        where_.push_back(0);
      }
      where_[id] |= static_cast<uint8_t>(1 << k);
      windows_[k][pos] = id;
    }
  }
  distinct_ = static_cast<int32_t>(first_.size());
  for (uint8_t w : where_) {
    count_[0] += w & 1;
    count_[1] += (w >> 1) & 1;
    shared_ += w == 3;
  }
}

void SeedIds::keep_shared_first() {
  std::vector<int32_t> renumber(distinct_);
  int32_t next_shared = 0, next_other = shared_;
  for (int32_t id = 0; id < distinct_; ++id) {
    renumber[id] = where_[id] == 3 ? next_shared++ : next_other++;
    if (where_[id] == 3) first_[renumber[id]] = first_[id];
  }
  for (auto& windows : windows_)
    for (int32_t& id : windows) id = renumber[id];
  first_.resize(shared_);
  first_.shrink_to_fit();
  where_.assign(shared_, 3);
  where_.shrink_to_fit();
}

void SeedIds::swap_texts() {
  std::swap(windows_[0], windows_[1]);
  std::swap(count_[0], count_[1]);
  for (int32_t& first : first_) first = ~first;
  for (uint8_t& w : where_) w = static_cast<uint8_t>(((w & 1) << 1) | ((w >> 1) & 1));
}

void distinct_seeds_in(const SeedIds& ids, int k, int32_t begin, int32_t end, int32_t limit,
                       std::vector<int32_t>& stamp, int32_t mark, std::vector<SeedAt>& out) {
  out.clear();
  const auto& windows = ids.windows(k);
  int32_t last = std::min<int32_t>(end - ids.length(), static_cast<int32_t>(windows.size()) - 1);
  for (int32_t pos = begin; pos <= last; ++pos) {
    int32_t id = windows[pos];
    if (id >= limit || stamp[id] == mark) continue;
    stamp[id] = mark;
    out.push_back({id, pos});
  }
}

}  // namespace vexto::similarity
