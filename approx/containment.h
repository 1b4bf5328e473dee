// Approximate containment of a sentence in a long text, over memoised,
// lock-guarded normalisation and word cutting.
//
// One ContainmentModule exists per loaded module copy ("vexto_line",
// "myapprox"); each owns its two memos and its two step locks, the host's
// `cache_lock` and `cache_lock2`. The C++ entry points run without the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "approx/host_lock.h"
#include "approx/text_memo.h"
#include "segment/segmenter.h"

namespace vexto::approx {

// A memoised value that may also be handed to the host. Its host object is
// made once, under the GIL, and kept with it, so every caller that passes an
// equal text receives the very same host object. A value destroyed without
// the GIL leaves its host object to the next host call (release_deferred).
class HostShared {
 public:
  HostShared() = default;
  HostShared(const HostShared&) = delete;
  HostShared& operator=(const HostShared&) = delete;
  ~HostShared();
  // GIL required: forgets the host object, for a value about to be reused.
  void drop_host();
  // GIL required. `make` builds the object on first use.
  template <typename Make>
  pybind11::object host(Make make) const {
    if (host_ == nullptr) host_ = make().release().ptr();
    return pybind11::reinterpret_borrow<pybind11::object>(host_);
  }
  bool has_host() const { return host_ != nullptr; }

 private:
  mutable PyObject* host_ = nullptr;
};

// GIL required: drops the host objects of values destroyed without it.
void release_deferred();

// A normalised text and the text it was normalised from (its memo key).
struct NormalisedText : HostShared, MemoValue {
  std::u32string source;
  std::u32string text;
  uint64_t hash = 0;  // text_hash(text), for the word memo's lookup
  std::u32string_view key() const { return source; }
  // What the memo holds for it: both texts and the host's str of the text.
  size_t memo_bytes() const;
};

// The words of a text, as ranges of it. The text is its own copy or, for the
// cut of a normalised text, that text's.
struct WordList : HostShared, MemoValue {
  std::u32string own_text;
  std::shared_ptr<const NormalisedText> shared_text;
  std::u32string_view text;
  std::vector<segment::WordSpan> spans;  // non-empty, in text order

  std::u32string_view key() const { return text; }
  size_t size() const { return spans.size(); }
  std::u32string_view word(size_t i) const { return text.substr(spans[i].begin, spans[i].end - spans[i].begin); }
  // The hash of each word, for matching; computed on first use, as the
  // host's own jieba_cut calls never need it. Thread-safe.
  std::span<const uint64_t> hashes() const;
  // Exclusive owner only: empties the list for reuse.
  void clear();
  // What the memo holds for it: its own text, the spans, their hashes and
  // the host's list of the words.
  size_t memo_bytes() const;

 private:
  mutable std::vector<uint64_t> hashes_;
  mutable std::atomic<bool> hashed_{false};
};

// Runs of characters other than word characters (the host's \w), U+4E00 to
// U+9FA5 and . , ! ? ; < > ( ) become one blank; white space is then
// stripped from both ends. `out` is overwritten, its storage reused.
void normalise_into(std::u32string_view text, std::u32string& out);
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

class QueryWords;

// A sentence made ready for many containment tests: its text, its words
// through the memoised steps, and their distinct index.
class PreparedSentence {
 public:
  PreparedSentence(PreparedSentence&&) noexcept;
  ~PreparedSentence();

 private:
  friend class ContainmentModule;
  PreparedSentence();
  std::u32string text_;
  std::shared_ptr<const WordList> words_;
  std::unique_ptr<QueryWords> query_;
};

class ContainmentModule {
 public:
  static constexpr size_t kMemoCapacity = 10000;

  // GIL required: creates the two host locks.
  ContainmentModule() = default;

  const HostLock& normalise_lock() const { return normalise_lock_; }
  const HostLock& cut_lock() const { return cut_lock_; }

  // The memoised steps (preprocess_text, jieba_cut) for C++ callers; no GIL
  // needed.
  std::shared_ptr<const NormalisedText> normalised(std::u32string_view text);
  std::shared_ptr<const WordList> words(std::shared_ptr<const NormalisedText> text);

  // The same steps called by the host with a str (checked): the stored host
  // object. GIL required; it is released while a long text is computed.
  pybind11::object host_normalised(pybind11::handle text);
  pybind11::object host_words(pybind11::handle text);

  // is_approximately_contained without the threshold comparison.
  Containment contains(std::u32string_view sentence, std::u32string_view text);
  // The same for a sentence tested against many texts: it is normalised and
  // cut once, when prepared.
  PreparedSentence prepare(std::u32string_view sentence);
  Containment contains(const PreparedSentence& sentence, std::u32string_view text);

 private:
  Containment best_window(const PreparedSentence& sentence, std::u32string_view text);

  HostLock normalise_lock_;
  HostLock cut_lock_;
  TextMemo<NormalisedText> normalised_memo_{kMemoCapacity, CacheBytes::kFromSettings};
  TextMemo<WordList> words_memo_{kMemoCapacity, CacheBytes::kFromSettings};
};

// The state of a loaded module copy, for C++ callers; null before it loads.
ContainmentModule* loaded_containment(std::string_view module_name);
void register_containment(std::string_view module_name, ContainmentModule* state);

}  // namespace vexto::approx
