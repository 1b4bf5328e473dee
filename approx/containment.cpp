#include "approx/containment.h"

#include <Python.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <map>
#include <optional>
#include <mutex>

#include "core/fork_safe.h"
#include "core/host_gil.h"
#include "core/host_signals.h"
#include "core/regex.h"
#include "core/unicode.h"
#include "segment/host_words.h"
#include "segment/segmenter.h"

namespace py = pybind11;

namespace vexto::approx {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char32_t), "wide-character search over code points");

const wchar_t* wide(const char32_t* p) { return reinterpret_cast<const wchar_t*>(p); }

// Whether `needle` occurs in `haystack` (the host's `in`).
bool occurs_in(std::u32string_view haystack, std::u32string_view needle) {
  if (needle.empty()) return true;
  if (needle.size() > haystack.size()) return false;
  const wchar_t* h = wide(haystack.data());
  const wchar_t* n = wide(needle.data());
  const size_t last = haystack.size() - needle.size();
  for (size_t i = 0; i <= last;) {
    const wchar_t* p = std::wmemchr(h + i, n[0], last - i + 1);
    if (p == nullptr) return false;
    if (std::wmemcmp(p + 1, n + 1, needle.size() - 1) == 0) return true;
    i = static_cast<size_t>(p - h) + 1;
  }
  return false;
}

// Whether `needle` occurs in `haystack` once every blank (U+0020 only) is
// removed from both, without building the reduced haystack.
bool occurs_without_blanks(std::u32string_view haystack, std::u32string_view needle) {
  std::u32string reduced;
  for (char32_t c : needle) {
    if (c != U' ') reduced += c;
  }
  if (reduced.empty()) return true;
  const wchar_t* h = wide(haystack.data());
  const size_t size = haystack.size();
  for (size_t i = 0; i < size;) {
    const wchar_t* p = std::wmemchr(h + i, reduced[0], size - i);
    if (p == nullptr) return false;
    size_t at = static_cast<size_t>(p - h) + 1, k = 1;
    while (k < reduced.size() && at < size) {
      if (haystack[at] == U' ') {
        ++at;
      } else if (haystack[at] == reduced[k]) {
        ++at;
        ++k;
      } else {
        break;
      }
    }
    if (k == reduced.size()) return true;
    if (at == size) return false;  // the rest of the text is too short
    i = static_cast<size_t>(p - h) + 1;
  }
  return false;
}

// Pieces of `text` between the tags "<td>", "<tr>" and "<table>" (exactly
// these: closing tags and tags with attributes split nothing), empty ones
// included.
std::vector<std::u32string_view> split_at_table_tags(std::u32string_view text) {
  static constexpr std::u32string_view kTags[] = {U"<td>", U"<tr>", U"<table>"};
  std::vector<std::u32string_view> parts;
  size_t begin = 0;
  const wchar_t* data = wide(text.data());
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t* p = std::wmemchr(data + i, L'<', text.size() - i);
    if (p == nullptr) break;
    i = static_cast<size_t>(p - data);
    for (std::u32string_view tag : kTags) {
      if (text.compare(i, tag.size(), tag) == 0) {
        parts.push_back(text.substr(begin, i - begin));
        i += tag.size() - 1;
        begin = i + 1;
        break;
      }
    }
  }
  parts.push_back(text.substr(begin));
  return parts;
}

bool is_kept(char32_t c) {
  switch (c) {
    case U'.': case U',': case U'!': case U'?': case U';': case U'<': case U'>': case U'(': case U')': case U'_':
      return true;
    default:
      return (c >= U'\u4E00' && c <= U'\u9FA5') || Py_UNICODE_ISALNUM(static_cast<Py_UCS4>(c));
  }
}

// Most words are one or two characters: those are packed and mixed once.
uint64_t word_hash(std::u32string_view w) {
  if (w.size() > 2) return text_hash(w);
  uint64_t v = w.size();
  if (!w.empty()) v |= static_cast<uint64_t>(w[0]) << 2;
  if (w.size() == 2) v |= static_cast<uint64_t>(w[1]) << 33;
  v *= 0x9E3779B97F4A7C15ull;
  return v ^ (v >> 29);
}

// The sentence's distinct words, with the last position of each, and a small
// open-addressing table from a word to its distinct index.
}  // namespace

class QueryWords {
 public:
  explicit QueryWords(const WordList& list) : list_(list), hashes_(list.hashes()) {
    size_t slots = 8;
    while (slots < list.size() * 4) slots *= 2;
    slots_.assign(slots, -1);
    mask_ = slots - 1;
    for (size_t i = 0; i < list.size(); ++i) {
      int32_t& slot = slots_[find_slot(hashes_[i], list.word(i))];
      if (slot < 0) {
        slot = static_cast<int32_t>(first_.size());
        first_.push_back(i);
        last_position_.push_back(i);
      } else {
        last_position_[slot] = i;
      }
    }
  }

  size_t size() const { return list_.size(); }
  size_t distinct() const { return first_.size(); }
  size_t last_position(size_t q) const { return last_position_[q]; }
  // Distinct index of a word, or -1.
  int32_t index_of(uint64_t hash, std::u32string_view word) const { return slots_[find_slot(hash, word)]; }

 private:
  // The slot holding `word`, or the empty slot where it would go. The word
  // itself is read only when its hash matches: a page's words are many.
  size_t find_slot(uint64_t hash, std::u32string_view word) const {
    for (size_t s = hash & mask_;; s = (s + 1) & mask_) {
      int32_t k = slots_[s];
      if (k < 0 || (hashes_[first_[k]] == hash && list_.word(first_[k]) == word)) return s;
    }
  }

  const WordList& list_;
  std::span<const uint64_t> hashes_;
  std::vector<int32_t> slots_;
  size_t mask_ = 0;
  std::vector<size_t> first_;          // position of each distinct word's first occurrence
  std::vector<size_t> last_position_;  // position of its last occurrence
};

namespace {

// Score of one window given, for each matched distinct query word, its last
// position in the window. Compiled without contraction: callers compare the
// result with 0.8 and 0.9, so it must be the host's arithmetic bit for bit.
double score_from_positions(const QueryWords& query, const std::vector<int32_t>& matched,
                            const std::vector<int64_t>& window_position) {
  double coverage = query.distinct() == 0 ? 0.0
                                          : static_cast<double>(matched.size()) / static_cast<double>(query.distinct());
  double order_score = 0.5;
  if (matched.size() >= 2) {
    // The pairs of matched words in the same order in the query and in the
    // window: all pairs but the inversions of the window positions taken in
    // query order (distinct words have distinct last positions in both, so
    // no pair ties), counted by a merge sort.
    const size_t m = matched.size();
    std::vector<std::pair<int64_t, int64_t>> by_query(m);
    for (size_t i = 0; i < m; ++i) {
      by_query[i] = {static_cast<int64_t>(query.last_position(matched[i])), window_position[matched[i]]};
    }
    std::sort(by_query.begin(), by_query.end());
    std::vector<int64_t> order(m), merged(m);
    for (size_t i = 0; i < m; ++i) order[i] = by_query[i].second;
    size_t inversions = 0, merges = 0;
    for (size_t width = 1; width < m; width *= 2) {
      for (size_t lo = 0; lo < m; lo += 2 * width) {
        if ((++merges & 0xFFF) == 0) poll_host_signals();
        const size_t mid = std::min(lo + width, m), hi = std::min(lo + 2 * width, m);
        size_t i = lo, j = mid, k = lo;
        while (i < mid && j < hi) {
          if (order[j] < order[i]) {
            inversions += mid - i;
            merged[k++] = order[j++];
          } else {
            merged[k++] = order[i++];
          }
        }
        while (i < mid) merged[k++] = order[i++];
        while (j < hi) merged[k++] = order[j++];
      }
      order.swap(merged);
    }
    const size_t total = m * (m - 1) / 2;
    order_score = static_cast<double>(total - inversions) / static_cast<double>(total);
  }
  return 0.8 * coverage + 0.2 * order_score;
}

// Guards the first computation of a word list's hashes; striped by address.
vexto::Mutex g_hash_stripes[16];  // made at load: see core/fork_safe.h

std::mutex& hash_mutex(const void* list) {
  static vexto::Mutex (&stripes)[16] = g_hash_stripes;
  return stripes[(reinterpret_cast<uintptr_t>(list) >> 6) % 16];
}

// Memo values are reused: each thread keeps the last value it evicted when
// nobody else holds it and the host never saw it, and fills it on its next
// miss, so a miss in steady state allocates only where a text outgrows the
// storage it inherits.
template <typename Value>
std::shared_ptr<Value>& spare() {
  thread_local std::shared_ptr<Value> value;
  return value;
}

template <typename Value>
std::shared_ptr<Value> fresh_value() {
  if (std::shared_ptr<Value>& s = spare<Value>()) return std::move(s);
  return std::make_shared<Value>();
}

void clear_for_reuse(NormalisedText&) {}
void clear_for_reuse(WordList& v) { v.clear(); }

// An evicted value that nobody else holds is kept for reuse; one the host
// saw is reused too where this thread holds the GIL to drop the host's copy.
template <typename Value>
void dispose(std::shared_ptr<Value> evicted) {
  if (!evicted || evicted.use_count() != 1) return;
  if (evicted->has_host()) {
    if (!vexto::holds_gil()) return;
    evicted->drop_host();
  }
  clear_for_reuse(*evicted);
  spare<Value>() = std::move(evicted);
}

// A memo miss: `prepare` stores the key text in a new value and returns it,
// `step` computes under the step's lock and `finish` completes the value
// after it; the value is then stored. A failure stores nothing.
template <typename Value, typename Prepare, typename Step, typename Finish>
std::shared_ptr<const Value> compute_miss(TextMemo<Value>& memo, HostLock& lock, uint64_t hash, Prepare prepare,
                                          Step step, Finish finish) {
  std::shared_ptr<Value> value = fresh_value<Value>();
  const HashedText key(prepare(*value), hash);
  {
    std::lock_guard<HostLock> guard(lock);
    step(*value);
  }
  finish(*value);
  for (std::shared_ptr<Value>& evicted : memo.insert(key, value, value->memo_bytes())) dispose(std::move(evicted));
  return value;
}

// A text shorter than this is computed with the GIL held when the host
// calls: releasing it costs more than the step.
constexpr size_t kReleaseAbove = 4096;

// A host call of a memoised step with the str `text`: a hit returns the
// stored host object at once; a miss computes with `miss(view, hash)`,
// releasing the GIL for a long text.
template <typename Value, typename Miss, typename ToHost>
py::object host_call(TextMemo<Value>& memo, py::handle text, Miss miss, ToHost to_host) {
  if (!PyUnicode_Check(text.ptr())) {
    throw py::type_error(std::string("text must be str, not ") + Py_TYPE(text.ptr())->tp_name);
  }
  release_deferred();
  thread_local std::u32string scratch;
  const std::u32string_view view = segment::host_code_points(text.ptr(), scratch);
  const HashedText key(view);
  std::shared_ptr<const Value> value = memo.find(key);
  if (!value) {
    if (view.size() > kReleaseAbove) {
      vexto::HostGilRelease nogil;
      value = miss(view, key.hash);
    } else {
      value = miss(view, key.hash);
    }
  }
  return value->host([&] { return to_host(*value, text.ptr()); });
}

// `list` made of the given words, for scoring.
void fill_word_list(WordList& list, std::span<const std::u32string> words) {
  for (const std::u32string& w : words) {
    const auto begin = static_cast<uint32_t>(list.own_text.size());
    list.own_text += w;
    list.spans.push_back({begin, static_cast<uint32_t>(list.own_text.size()), -1});
  }
  list.text = list.own_text;
}

vexto::Mutex g_deferred_mutex;  // made at load: see core/fork_safe.h

std::mutex& deferred_mutex() {
  static vexto::Mutex& mu = g_deferred_mutex;
  return mu;
}
std::vector<PyObject*>& deferred_objects() {
  static auto* objects = new std::vector<PyObject*>;  // outlives the interpreter's last calls
  return *objects;
}
std::atomic<bool> any_deferred{false};

vexto::Mutex g_registry_mutex;  // made at load: see core/fork_safe.h

std::mutex& registry_mutex() {
  static vexto::Mutex& mu = g_registry_mutex;
  return mu;
}
std::map<std::string, ContainmentModule*, std::less<>>& registry() {
  // Never freed: a host thread may still be inside a call while the process exits.
  static auto* states = new std::map<std::string, ContainmentModule*, std::less<>>;
  return *states;
}

}  // namespace

HostShared::~HostShared() {
  if (host_ == nullptr || !Py_IsInitialized()) return;
  if (vexto::holds_gil()) {
    Py_DECREF(host_);
    return;
  }
  std::lock_guard<std::mutex> lock(deferred_mutex());
  deferred_objects().push_back(host_);
  any_deferred.store(true, std::memory_order_release);
}

void HostShared::drop_host() {
  Py_CLEAR(host_);
}

namespace {

// A host str object of `length` characters, at most four bytes each.
size_t host_str_bytes(size_t length) { return 80 + 4 * length; }

}  // namespace

size_t NormalisedText::memo_bytes() const {
  return sizeof *this + string_bytes(source) + string_bytes(text) + host_str_bytes(text.size());
}

size_t WordList::memo_bytes() const {
  size_t bytes = sizeof *this + string_bytes(own_text) + spans.capacity() * sizeof(segment::WordSpan) +
                 spans.size() * sizeof(uint64_t) + 56 + 8 * spans.size();
  // Words of up to four characters are shared host objects (segment/host_words).
  for (const segment::WordSpan& w : spans) {
    if (w.end - w.begin > 4) bytes += host_str_bytes(w.end - w.begin);
  }
  return bytes;
}

std::span<const uint64_t> WordList::hashes() const {
  if (!hashed_.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(hash_mutex(this));
    if (!hashed_.load(std::memory_order_relaxed)) {
      hashes_.resize(size());
      for (size_t i = 0; i < size(); ++i) hashes_[i] = word_hash(word(i));
      hashed_.store(true, std::memory_order_release);
    }
  }
  return hashes_;
}

void WordList::clear() {
  shared_text.reset();
  text = {};
  spans.clear();
  hashes_.clear();
  hashed_.store(false, std::memory_order_relaxed);
}

void release_deferred() {
  if (!any_deferred.load(std::memory_order_acquire)) return;
  std::vector<PyObject*> objects;
  {
    std::lock_guard<std::mutex> lock(deferred_mutex());
    objects.swap(deferred_objects());
    any_deferred.store(false, std::memory_order_relaxed);
  }
  for (PyObject* o : objects) Py_DECREF(o);
}

void normalise_into(std::u32string_view text, std::u32string& out) {
  out.clear();
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (((i + 1) & 0xFFFF) == 0) poll_host_signals();
    const char32_t c = text[i];
    if (is_kept(c)) {
      out += c;
    } else if (out.empty() || out.back() != U' ') {  // blanks only come from removed runs
      out += U' ';
    }
  }
  size_t begin = 0, end = out.size();
  while (begin < end && is_host_space(out[begin])) ++begin;
  while (end > begin && is_host_space(out[end - 1])) --end;
  out.erase(end);
  out.erase(0, begin);
}

std::u32string normalise(std::u32string_view text) {
  std::u32string out;
  normalise_into(text, out);
  return out;
}

double match_score(std::span<const std::u32string> query, std::span<const std::u32string> window) {
  WordList query_list;
  fill_word_list(query_list, query);
  QueryWords q(query_list);
  std::vector<int64_t> position(q.distinct(), -1);
  std::vector<int32_t> matched;
  for (size_t i = 0; i < window.size(); ++i) {
    if ((i & 0xFFFF) == 0) poll_host_signals();
    int32_t k = q.index_of(word_hash(window[i]), window[i]);
    if (k < 0) continue;
    if (position[k] < 0) matched.push_back(k);
    position[k] = static_cast<int64_t>(i);
  }
  return score_from_positions(q, matched, position);
}

namespace {

// The cut, under the lock, is all the step holds: the word ranges go into
// this thread's scratch list, whose storage stays grown, and are copied
// into the value (zero-length ones dropped: no stop words) after the lock.
std::vector<segment::WordSpan>& cut_scratch() {
  thread_local std::vector<segment::WordSpan> spans;
  return spans;
}

void cut_step(WordList& v) {
  std::vector<segment::WordSpan>& spans = cut_scratch();
  spans.clear();
  segment::cut_spans(v.text, spans);
}

void keep_words(WordList& v) {
  const std::vector<segment::WordSpan>& spans = cut_scratch();
  v.spans.assign(spans.begin(), spans.end());
  std::erase_if(v.spans, [](const segment::WordSpan& w) { return w.begin == w.end; });
}

// A preprocess_text miss on `text`.
std::shared_ptr<const NormalisedText> normalise_miss(TextMemo<NormalisedText>& memo, HostLock& lock,
                                                     std::u32string_view text, uint64_t hash) {
  return compute_miss(
      memo, lock, hash,
      [&](NormalisedText& v) -> std::u32string_view {
        v.source.assign(text);
        v.text.reserve(text.size());  // the step then only writes
        return v.source;
      },
      [](NormalisedText& v) { normalise_into(v.source, v.text); },
      [](NormalisedText& v) { v.hash = text_hash(v.text); });
}

// A jieba_cut miss; `set_text` gives the value its text.
template <typename SetText>
std::shared_ptr<const WordList> cut_miss(TextMemo<WordList>& memo, HostLock& lock, uint64_t hash, SetText set_text) {
  return compute_miss(
      memo, lock, hash,
      [&](WordList& v) {
        set_text(v);
        return v.text;
      },
      cut_step, keep_words);
}

}  // namespace

std::shared_ptr<const NormalisedText> ContainmentModule::normalised(std::u32string_view text) {
  const HashedText key(text);
  if (auto hit = normalised_memo_.find(key)) return hit;
  return normalise_miss(normalised_memo_, normalise_lock_, text, key.hash);
}

// A normalised text's words: its hash is known, and a new entry shares its
// text, so the next lookup of the same normalised value compares addresses.
std::shared_ptr<const WordList> ContainmentModule::words(std::shared_ptr<const NormalisedText> text) {
  const HashedText key(text->text, text->hash);
  if (auto hit = words_memo_.find(key)) return hit;
  return cut_miss(words_memo_, cut_lock_, key.hash, [&](WordList& v) {
    v.shared_text = std::move(text);
    v.text = v.shared_text->text;
  });
}

py::object ContainmentModule::host_normalised(py::handle text) {
  return host_call(
      normalised_memo_, text,
      [this](std::u32string_view view, uint64_t hash) {
        return normalise_miss(normalised_memo_, normalise_lock_, view, hash);
      },
      [](const NormalisedText& v, PyObject*) -> py::object { return to_py(v.text); });
}

py::object ContainmentModule::host_words(py::handle text) {
  return host_call(
      words_memo_, text,
      [this](std::u32string_view view, uint64_t hash) {
        return cut_miss(words_memo_, cut_lock_, hash, [&](WordList& v) {
          v.own_text.assign(view);
          v.text = v.own_text;
        });
      },
      [](const WordList& v, PyObject* str) -> py::object { return segment::host_word_list(str, v.text, v.spans); });
}

PreparedSentence::PreparedSentence() = default;
PreparedSentence::PreparedSentence(PreparedSentence&&) noexcept = default;
PreparedSentence::~PreparedSentence() = default;

PreparedSentence ContainmentModule::prepare(std::u32string_view sentence) {
  PreparedSentence p;
  p.text_.assign(sentence);
  p.words_ = words(normalised(sentence));
  p.query_ = std::make_unique<QueryWords>(*p.words_);
  return p;
}

namespace {

// The answers that need no words: the sentence as it stands, or without its
// blanks, in the text.
std::optional<Containment> literal_containment(std::u32string_view sentence, std::u32string_view text) {
  if (occurs_in(text, sentence)) return Containment{Containment::kVerbatim, 1.0, {}};
  if (occurs_without_blanks(text, sentence)) return Containment{Containment::kBlankFree, 0.99, {}};
  return std::nullopt;
}

}  // namespace

Containment ContainmentModule::contains(std::u32string_view sentence, std::u32string_view text) {
  if (std::optional<Containment> r = literal_containment(sentence, text)) return std::move(*r);
  return best_window(prepare(sentence), text);
}

Containment ContainmentModule::contains(const PreparedSentence& sentence, std::u32string_view text) {
  if (std::optional<Containment> r = literal_containment(sentence.text_, text)) return std::move(*r);
  return best_window(sentence, text);
}

Containment ContainmentModule::best_window(const PreparedSentence& sentence, std::u32string_view text) {
  const QueryWords& query = *sentence.query_;
  const size_t n = query.size();

  double max_score = 0;
  std::shared_ptr<const WordList> best_part;
  size_t best_start = 0, best_size = 0;
  std::vector<int32_t> index;  // distinct query index of each word of a part, or -1
  std::vector<int64_t> position(query.distinct());
  std::vector<int32_t> matched;
  std::vector<uint32_t> hits_before;  // words of a part before i that are sentence words
  const double no_match_score = score_from_positions(query, matched, position);
  for (std::u32string_view part : split_at_table_tags(text)) {
    std::shared_ptr<const WordList> part_words = words(normalised(part));
    const size_t length = part_words->size();
    if (n == 0 || length == 0) continue;
    const size_t max_window = std::min(3 * n, length);
    const size_t window_size =
        std::max(n, std::min(max_window, static_cast<size_t>(1.8 * static_cast<double>(n))));
    const size_t step = std::max<size_t>(1, window_size / 4);
    if (window_size > length) continue;

    const std::span<const uint64_t> part_hashes = part_words->hashes();
    index.resize(length);
    hits_before.resize(length + 1);
    hits_before[0] = 0;
    for (size_t i = 0; i < length; ++i) {
      if (((i + 1) & 0xFFFF) == 0) poll_host_signals();
      index[i] = query.index_of(part_hashes[i], part_words->word(i));
      hits_before[i + 1] = hits_before[i] + (index[i] >= 0);
    }
    for (size_t start = 0, windows = 0; start + window_size <= length; start += step) {
      if ((++windows & 0xFFF) == 0) poll_host_signals();
      double score = no_match_score;  // most windows hold no sentence word
      if (hits_before[start + window_size] != hits_before[start]) {
        std::fill(position.begin(), position.end(), -1);
        matched.clear();
        for (size_t i = start; i < start + window_size; ++i) {
          int32_t k = index[i];
          if (k < 0) continue;
          if (position[k] < 0) matched.push_back(k);
          position[k] = static_cast<int64_t>(i - start);
        }
        score = score_from_positions(query, matched, position);
      }
      if (score > max_score) {
        max_score = score;
        best_part = part_words;
        best_start = start;
        best_size = window_size;
      }
    }
  }
  if (!best_part) return {Containment::kNoWindow, 0.0, {}};
  Containment result{Containment::kWindow, max_score, {}};
  for (size_t i = best_start; i < best_start + best_size; ++i) result.best_match += best_part->word(i);
  return result;
}

ContainmentModule* loaded_containment(std::string_view module_name) {
  std::lock_guard<std::mutex> lock(registry_mutex());
  auto it = registry().find(module_name);
  return it == registry().end() ? nullptr : it->second;
}

void register_containment(std::string_view module_name, ContainmentModule* state) {
  std::lock_guard<std::mutex> lock(registry_mutex());
  registry()[std::string(module_name)] = state;
}

}  // namespace vexto::approx
