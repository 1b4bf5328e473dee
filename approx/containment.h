// Approximate containment of a sentence in a long text, over memoised,
// lock-guarded normalisation and word cutting.
//
// One ContainmentModule exists per loaded module copy ("vexto_line",
// "myapprox"); each owns its two memos and its two step locks, the host's
// `cache_lock` and `cache_lock2`. Everything here may run without the GIL;
// the step locks take it only to be acquired and released.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "approx/text_memo.h"

namespace vexto::approx {

// A memoised value that may also be handed to the host. Its host object is
// made once, under the GIL, and kept with it, so every caller that passes an
// equal text receives the very same host object.
class HostShared {
 public:
  HostShared() = default;
  HostShared(const HostShared&) = delete;
  HostShared& operator=(const HostShared&) = delete;
  ~HostShared();
  // GIL required. `make` builds the object on first use.
  template <typename Make>
  pybind11::object host(Make make) const {
    if (host_ == nullptr) host_ = make().release().ptr();
    return pybind11::reinterpret_borrow<pybind11::object>(host_);
  }

 private:
  mutable PyObject* host_ = nullptr;
};

struct NormalisedText : HostShared {
  std::u32string text;
  uint64_t hash = 0;  // text_hash(text), for the word memo's lookup
};

struct WordList : HostShared {
  std::vector<std::u32string> words;
  std::vector<uint64_t> hashes;  // of each word, for fast matching
};

// Runs of characters other than word characters (the host's \w), U+4E00 to
// U+9FA5 and . , ! ? ; < > ( ) become one blank; white space is then
// stripped from both ends.
std::u32string normalise(std::u32string_view text);

// 0.8 x the share of distinct query words found in the window + 0.2 x the
// share of matched word pairs in the same order in both (0.5 with fewer
// than two matched words).
double match_score(std::span<const std::u32string> query, std::span<const std::u32string> window);

struct Containment {
  enum Kind { kVerbatim, kBlankFree, kNoWindow, kWindow };
  Kind kind;
  double score;                // the best window's score (kWindow)
  std::u32string best_match;   // the best window's words, joined (kWindow)
};

// The host's threading.Lock, usable from C++ threads as a BasicLockable.
class HostLock {
 public:
  explicit HostLock(pybind11::object lock) : lock_(std::move(lock)) {}
  void lock();
  void unlock();
  const pybind11::object& object() const { return lock_; }

 private:
  pybind11::object lock_;
};

class ContainmentModule {
 public:
  static constexpr size_t kMemoCapacity = 10000;

  // GIL required: creates the two host locks.
  ContainmentModule();

  const HostLock& normalise_lock() const { return normalise_lock_; }
  const HostLock& cut_lock() const { return cut_lock_; }

  // The memoised steps (preprocess_text, jieba_cut).
  std::shared_ptr<const NormalisedText> normalised(std::u32string_view text);
  std::shared_ptr<const WordList> words(std::u32string_view text);
  std::shared_ptr<const WordList> words(std::shared_ptr<const NormalisedText> text);

  // is_approximately_contained without the threshold comparison.
  Containment contains(std::u32string_view sentence, std::u32string_view text);

 private:
  std::shared_ptr<const WordList> words_of(const HashedText& key, std::shared_ptr<const void> key_owner);

  HostLock normalise_lock_;
  HostLock cut_lock_;
  TextMemo<NormalisedText> normalised_memo_{kMemoCapacity};
  TextMemo<WordList> words_memo_{kMemoCapacity};
};

// The state of a loaded module copy, for C++ callers; null before it loads.
ContainmentModule* loaded_containment(std::string_view module_name);
void register_containment(std::string_view module_name, ContainmentModule* state);

}  // namespace vexto::approx
