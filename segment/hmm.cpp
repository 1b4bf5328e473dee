#include "segment/hmm.h"

#include <stdexcept>

namespace vexto::segment {
namespace {

// Four-state model: B, M, E, S in table order. Ties go to the state whose
// letter sorts last, as the host's max over (score, letter) tuples does.
constexpr char kLetter[WordHmm::kStates] = {'B', 'M', 'E', 'S'};
constexpr int kB = 0, kE = 2, kS = 3;
// The two states each state may follow.
constexpr int kPrev[WordHmm::kStates][2] = {{kE, kS}, {1, kB}, {kB, 1}, {kS, kE}};

bool beats(double score, int state, double best, int best_state, const char* letters) {
  return score > best || (score == best && letters[state] > letters[best_state]);
}

// Cuts `run` by a decoded state sequence: a word ends at each E or S, and a
// trailing unfinished word is emitted whole. `emit(begin, end, state)`.
template <typename Position, typename Emit>
void emit_by_states(size_t n, Position position, Emit emit) {
  size_t begin = 0, next = 0;
  for (size_t i = 0; i < n; ++i) {
    char p = position(i);
    if (p == 'B') {
      begin = i;
    } else if (p == 'E') {
      emit(begin, i + 1, i);
      next = i + 1;
    } else if (p == 'S') {
      emit(i, i + 1, i);
      next = i + 1;
    }
  }
  if (next < n) emit(next, n, next);
}

}  // namespace

void hmm_words(const WordHmm& hmm, std::u32string_view run, uint32_t base, WordHmmScratch& sc,
               std::vector<WordSpan>& out) {
  const size_t n = run.size();
  if (n == 0) return;
  auto emit = [&](char32_t c, int state) {
    int32_t row = hmm.emit_rows.find(c);
    return row < 0 ? hmm.emit_floor : hmm.emit[static_cast<size_t>(row) * WordHmm::kStates + state];
  };
  std::vector<uint8_t>& back = sc.back;
  back.resize(n * WordHmm::kStates);
  double v[WordHmm::kStates];
  for (int y = 0; y < WordHmm::kStates; ++y) v[y] = hmm.start[y] + emit(run[0], y);
  for (size_t t = 1; t < n; ++t) {
    double nv[WordHmm::kStates];
    for (int y = 0; y < WordHmm::kStates; ++y) {
      double em = emit(run[t], y);
      int best_state = kPrev[y][0];
      double best = v[best_state] + hmm.trans[best_state * WordHmm::kStates + y] + em;
      int other = kPrev[y][1];
      double score = v[other] + hmm.trans[other * WordHmm::kStates + y] + em;
      if (beats(score, other, best, best_state, kLetter)) {
        best = score;
        best_state = other;
      }
      nv[y] = best;
      back[t * WordHmm::kStates + y] = static_cast<uint8_t>(best_state);
    }
    std::copy(nv, nv + WordHmm::kStates, v);
  }
  // The run must end a word: E or S.
  std::vector<uint8_t>& states = sc.states;
  states.resize(n);
  int state = beats(v[kS], kS, v[kE], kE, kLetter) ? kS : kE;
  for (size_t t = n; t-- > 0;) {
    states[t] = static_cast<uint8_t>(state);
    state = back[t * WordHmm::kStates + state];
  }
  emit_by_states(
      n, [&](size_t i) { return kLetter[states[i]]; },
      [&](size_t begin, size_t end, size_t) {
        out.push_back({base + static_cast<uint32_t>(begin), base + static_cast<uint32_t>(end), -1});
      });
}

void hmm_tagged_words(const Tables& tables, std::u32string_view run, uint32_t base, std::vector<WordSpan>& out) {
  const TagHmm& h = tables.tag_hmm;
  const size_t n = run.size();
  const size_t states = h.states;
  if (n == 0) return;

  // Scratch kept per thread, so a call allocates nothing once warm; bound
  // to references once, since each thread-local access costs a look-up.
  struct Scratch {
    std::vector<uint16_t> all_states, active, next_active, prev, reachable, back, route;
    std::vector<double> emit, v, nv;
    std::vector<uint8_t> expected;
  };
  thread_local Scratch scratch;
  Scratch& sc = scratch;
  std::vector<uint16_t>& all_states = sc.all_states;
  if (all_states.size() != states) {
    all_states.resize(states);
    for (size_t s = 0; s < states; ++s) all_states[s] = static_cast<uint16_t>(s);
  }
  auto candidates = [&](char32_t c) -> std::span<const uint16_t> {
    int32_t row = h.char_state_rows.find(c);
    if (row < 0) return all_states;
    return h.char_states.subspan(h.char_state_begin[row], h.char_state_begin[row + 1] - h.char_state_begin[row]);
  };
  // Emission scores of one character over all states; absent ones hold the
  // floor. Between calls every entry holds the floor, so a call only sets
  // and clears the rows of its own characters.
  std::vector<double>& emit = sc.emit;
  if (emit.size() != states) emit.assign(states, h.emit_floor);
  int32_t emit_row = -1;
  auto clear_emit_row = [&] {
    if (emit_row >= 0) {
      for (uint32_t k = h.emit_begin[emit_row]; k < h.emit_begin[emit_row + 1]; ++k) emit[h.emit_state[k]] = h.emit_floor;
    }
    emit_row = -1;
  };
  auto set_emit_row = [&](char32_t c) {
    clear_emit_row();
    emit_row = h.emit_rows.find(c);
    if (emit_row >= 0) {
      for (uint32_t k = h.emit_begin[emit_row]; k < h.emit_begin[emit_row + 1]; ++k) emit[h.emit_state[k]] = h.emit_prob[k];
    }
  };

  std::vector<double>& v = sc.v;
  std::vector<double>& nv = sc.nv;
  std::vector<uint16_t>& active = sc.active;
  std::vector<uint16_t>& next_active = sc.next_active;
  std::vector<uint16_t>& prev = sc.prev;
  std::vector<uint16_t>& reachable = sc.reachable;
  std::vector<uint16_t>& back = sc.back;
  std::vector<uint16_t>& route = sc.route;
  std::vector<uint8_t>& expected = sc.expected;
  // Sized once, never cleared: every entry read is written first in this
  // call, and `expected` is all zero between steps.
  if (v.size() != states) {
    v.assign(states, 0);
    nv.assign(states, 0);
    expected.assign(states, 0);
  }
  if (back.size() < n * states) back.resize(n * states);
  active.clear();

  set_emit_row(run[0]);
  for (uint16_t y : candidates(run[0])) {
    v[y] = h.start[y] + emit[y];
    active.push_back(y);
  }
  for (size_t t = 1; t < n; ++t) {
    set_emit_row(run[t]);
    prev.clear();
    for (uint16_t x : active) {
      if (h.next_begin[x + 1] > h.next_begin[x]) prev.push_back(x);
    }
    if (prev.empty()) {
      clear_emit_row();
      throw std::runtime_error("segmenter: tagging model has no transition");
    }
    reachable.clear();
    for (uint16_t x : prev) {
      for (uint32_t k = h.next_begin[x]; k < h.next_begin[x + 1]; ++k) {
        if (!expected[h.next[k]]) {
          expected[h.next[k]] = 1;
          reachable.push_back(h.next[k]);
        }
      }
    }
    next_active.clear();
    for (uint16_t y : candidates(run[t])) {
      if (expected[y]) next_active.push_back(y);
    }
    if (next_active.empty()) next_active = reachable;
    for (uint16_t y : reachable) expected[y] = 0;

    for (uint16_t y : next_active) {
      uint16_t best_state = prev[0];
      double best = v[best_state] + h.trans[best_state * states + y] + emit[y];
      for (size_t k = 1; k < prev.size(); ++k) {
        uint16_t x = prev[k];
        double score = v[x] + h.trans[x * states + y] + emit[y];
        if (score > best || (score == best && x > best_state)) {
          best = score;
          best_state = x;
        }
      }
      nv[y] = best;
      back[t * states + y] = best_state;
    }
    std::swap(v, nv);
    std::swap(active, next_active);
  }
  clear_emit_row();

  uint16_t state = active[0];
  for (uint16_t y : active) {
    if (v[y] > v[state] || (v[y] == v[state] && y > state)) state = y;
  }
  if (route.size() < n) route.resize(n);
  for (size_t t = n; t-- > 0;) {
    route[t] = state;
    state = back[t * states + state];
  }
  emit_by_states(
      n, [&](size_t i) { return static_cast<char>(h.position[route[i]]); },
      [&](size_t begin, size_t end, size_t tag_at) {
        out.push_back({base + static_cast<uint32_t>(begin), base + static_cast<uint32_t>(end), h.tag[route[tag_at]]});
      });
}

}  // namespace vexto::segment
