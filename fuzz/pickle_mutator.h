// A mutator for files of pickles that keeps them pickles: the opcode stream
// is parsed, and a mutation changes what an opcode says (a counted length,
// an integer, a string that names a dtype, the items of an array's bytes, a
// shape tuple) or moves whole opcodes and whole values (splices, a value
// put in place of another, an object's state set a second time), so that
// most mutants get past the unpickler's framing and reach the objects'
// own checks and the code that uses them.
#pragma once

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace vexto::fuzz::pickle {

// How an opcode's argument is laid out.
enum class Arg : uint8_t {
  kNone,
  kU1,       // one byte
  kU2,       // two bytes, little-endian
  kI4,       // four bytes, little-endian
  kF8,       // eight bytes, big-endian double
  kU8,       // eight bytes, little-endian (FRAME's length)
  kCount1,   // one-byte count, then that many bytes
  kCount4,   // four-byte count, then that many bytes
  kCount8,   // eight-byte count, then that many bytes
  kLine,     // bytes up to a newline
  kTwoLines  // two newline-ended lines (module, name)
};

// What an opcode does to the stack, for the value tracking below.
enum class Effect : uint8_t {
  kPush,         // pushes one value
  kMark,         // pushes a mark
  kPop,          // pops one
  kPopMark,      // pops to the mark
  kDup,          // pushes the top again
  kPopOne,       // pops one, the value below stays (APPEND, BUILD)
  kPopTwo,       // pops two, the value below stays (SETITEM)
  kMarkInto,     // pops to the mark into the value below (APPENDS, SETITEMS, ADDITEMS)
  kTwoToOne,     // two values make one (REDUCE, NEWOBJ, STACK_GLOBAL)
  kThreeToOne,   // NEWOBJ_EX
  kOneToOne,     // TUPLE1, BINPERSID
  kTwoToOneTup,  // TUPLE2
  kThreeToOneTup,
  kMarkToOne,  // TUPLE, LIST, DICT, FROZENSET, OBJ, INST
  kMemo,       // memo put: no stack change
  kNothing,    // PROTO, FRAME, READONLY_BUFFER
  kStop
};

struct OpInfo {
  Arg arg = Arg::kNone;
  Effect effect = Effect::kNothing;
  bool known = false;
};

inline const OpInfo& info(uint8_t code) {
  static const auto table = [] {
    std::vector<OpInfo> t(256);
    auto set = [&](char c, Arg a, Effect e) { t[static_cast<uint8_t>(c)] = {a, e, true}; };
    using A = Arg;
    using E = Effect;
    set('(', A::kNone, E::kMark);
    set('.', A::kNone, E::kStop);
    set('0', A::kNone, E::kPop);
    set('1', A::kNone, E::kPopMark);
    set('2', A::kNone, E::kDup);
    set('F', A::kLine, E::kPush);
    set('I', A::kLine, E::kPush);
    set('J', A::kI4, E::kPush);
    set('K', A::kU1, E::kPush);
    set('L', A::kLine, E::kPush);
    set('M', A::kU2, E::kPush);
    set('N', A::kNone, E::kPush);
    set('P', A::kLine, E::kPush);
    set('Q', A::kNone, E::kOneToOne);
    set('R', A::kNone, E::kTwoToOne);
    set('S', A::kLine, E::kPush);
    set('T', A::kCount4, E::kPush);
    set('U', A::kCount1, E::kPush);
    set('V', A::kLine, E::kPush);
    set('X', A::kCount4, E::kPush);
    set('a', A::kNone, E::kPopOne);
    set('b', A::kNone, E::kPopOne);
    set('c', A::kTwoLines, E::kPush);
    set('d', A::kNone, E::kMarkToOne);
    set('}', A::kNone, E::kPush);
    set('e', A::kNone, E::kMarkInto);
    set('g', A::kLine, E::kPush);
    set('h', A::kU1, E::kPush);
    set('i', A::kTwoLines, E::kMarkToOne);
    set('j', A::kI4, E::kPush);
    set('l', A::kNone, E::kMarkToOne);
    set(']', A::kNone, E::kPush);
    set('o', A::kNone, E::kMarkToOne);
    set('p', A::kLine, E::kMemo);
    set('q', A::kU1, E::kMemo);
    set('r', A::kI4, E::kMemo);
    set('s', A::kNone, E::kPopTwo);
    set('t', A::kNone, E::kMarkToOne);
    set(')', A::kNone, E::kPush);
    set('u', A::kNone, E::kMarkInto);
    set('G', A::kF8, E::kPush);
    set('B', A::kCount4, E::kPush);
    set('C', A::kCount1, E::kPush);
    set('\x80', A::kU1, E::kNothing);
    set('\x81', A::kNone, E::kTwoToOne);
    set('\x82', A::kU1, E::kPush);
    set('\x83', A::kU2, E::kPush);
    set('\x84', A::kI4, E::kPush);
    set('\x85', A::kNone, E::kOneToOne);
    set('\x86', A::kNone, E::kTwoToOneTup);
    set('\x87', A::kNone, E::kThreeToOneTup);
    set('\x88', A::kNone, E::kPush);
    set('\x89', A::kNone, E::kPush);
    set('\x8a', A::kCount1, E::kPush);
    set('\x8b', A::kCount4, E::kPush);
    set('\x8c', A::kCount1, E::kPush);
    set('\x8d', A::kCount8, E::kPush);
    set('\x8e', A::kCount8, E::kPush);
    set('\x8f', A::kNone, E::kPush);
    set('\x90', A::kNone, E::kMarkInto);
    set('\x91', A::kNone, E::kMarkToOne);
    set('\x92', A::kNone, E::kThreeToOne);
    set('\x93', A::kNone, E::kTwoToOne);
    set('\x94', A::kNone, E::kMemo);
    set('\x95', A::kU8, E::kNothing);
    set('\x96', A::kCount8, E::kPush);
    set('\x97', A::kNone, E::kPush);
    set('\x98', A::kNone, E::kNothing);
    return t;
  }();
  return table[code];
}

// One opcode of the stream: where it starts, where its argument (for a
// counted one, its payload) lies, where it ends.
struct Op {
  size_t pos = 0, end = 0;
  size_t payload = 0, payload_len = 0;  // counted payload, line text or fixed argument
  uint8_t code = 0;
  int count_bytes = 0;  // width of the count field of a counted opcode
};

inline uint64_t read_le(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

inline void write_le(uint8_t* p, int n, uint64_t v) {
  for (int i = 0; i < n; ++i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

// The opcodes of `bytes` up to the first that is unknown or cut short;
// pickles that follow one another are parsed one after the other.
inline std::vector<Op> parse(std::string_view bytes) {
  std::vector<Op> ops;
  const auto* d = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const OpInfo& k = info(d[i]);
    if (!k.known) break;
    Op op;
    op.pos = i;
    op.code = d[i];
    size_t a = i + 1;
    auto fixed = [&](size_t w) {
      op.payload = a;
      op.payload_len = w;
      return a + w <= n ? a + w : 0;
    };
    auto counted = [&](int w) -> size_t {
      if (a + w > n) return 0;
      const uint64_t len = read_le(d + a, w);
      op.count_bytes = w;
      op.payload = a + w;
      op.payload_len = static_cast<size_t>(len);
      return len <= n - op.payload ? op.payload + len : 0;
    };
    auto line = [&](size_t from) -> size_t {
      const void* nl = from < n ? std::memchr(d + from, '\n', n - from) : nullptr;
      return nl ? static_cast<size_t>(static_cast<const uint8_t*>(nl) - d) + 1 : 0;
    };
    size_t end = 0;
    switch (k.arg) {
      case Arg::kNone: end = a; break;
      case Arg::kU1: end = fixed(1); break;
      case Arg::kU2: end = fixed(2); break;
      case Arg::kI4: end = fixed(4); break;
      case Arg::kF8: end = fixed(8); break;
      case Arg::kU8: end = fixed(8); break;
      case Arg::kCount1: end = counted(1); break;
      case Arg::kCount4: end = counted(4); break;
      case Arg::kCount8: end = counted(8); break;
      case Arg::kLine:
        end = line(a);
        op.payload = a;
        op.payload_len = end ? end - 1 - a : 0;
        break;
      case Arg::kTwoLines: {
        size_t first = line(a);
        end = first ? line(first) : 0;
        op.payload = a;
        op.payload_len = end ? end - 1 - a : 0;
        break;
      }
    }
    if (end == 0) break;
    op.end = end;
    ops.push_back(op);
    i = end;
  }
  return ops;
}

// A value the stream builds: the opcodes [first, last] that push it, and
// the memo index it was put under, if any (-1).
struct Value {
  size_t first = 0, last = 0;
  long memo = -1;
  bool mark = false;
};

// A BUILD: its opcode, the object it sets and the first opcode of the state.
struct Build {
  size_t op = 0, state_first = 0;
  long target_memo = -1;
  size_t pickle_end = 0;  // index of that pickle's STOP
};

// The values and BUILDs of a parsed stream, followed through the stack as
// the unpickler would; a stream the stack cannot follow gives what was
// found up to that point.
struct Structure {
  std::vector<Value> values;
  std::vector<Build> builds;
  std::vector<std::pair<size_t, size_t>> pickles;  // [first op, STOP op]
  std::vector<std::pair<size_t, size_t>> calls;    // [first, last] op of each REDUCE's or NEWOBJ's arguments
};

inline Structure follow(const std::vector<Op>& ops, std::string_view bytes) {
  Structure s;
  std::vector<Value> stack;
  size_t memo_next = 0, pickle_first = 0, builds_of_pickle = 0;
  auto* d = reinterpret_cast<const uint8_t*>(bytes.data());
  auto pop_mark = [&]() -> long {
    for (size_t k = stack.size(); k-- > 0;) {
      if (stack[k].mark) {
        const size_t first = stack[k].first;
        stack.resize(k);
        return static_cast<long>(first);
      }
    }
    return -1;
  };
  for (size_t i = 0; i < ops.size(); ++i) {
    const Op& op = ops[i];
    auto push = [&](size_t first) {
      stack.push_back({first, i, -1, false});
      s.values.push_back(stack.back());
    };
    auto need = [&](size_t n) { return stack.size() >= n && !stack[stack.size() - n].mark; };
    switch (info(op.code).effect) {
      case Effect::kPush: push(i); break;
      case Effect::kMark: stack.push_back({i, i, -1, true}); break;
      case Effect::kPop:
        if (stack.empty()) return s;
        stack.pop_back();
        break;
      case Effect::kPopMark:
        if (pop_mark() < 0) return s;
        break;
      case Effect::kDup:
        if (!need(1)) return s;
        stack.push_back(stack.back());
        break;
      case Effect::kPopOne:
        if (!need(2)) return s;
        if (op.code == 'b')
          s.builds.push_back({i, stack.back().first, stack[stack.size() - 2].memo, 0});
        stack.pop_back();
        break;
      case Effect::kPopTwo:
        if (!need(3)) return s;
        stack.resize(stack.size() - 2);
        break;
      case Effect::kMarkInto:
        if (pop_mark() < 0 || stack.empty()) return s;
        break;
      case Effect::kOneToOne:
      case Effect::kTwoToOne:
      case Effect::kTwoToOneTup:
      case Effect::kThreeToOne:
      case Effect::kThreeToOneTup: {
        const Effect e = info(op.code).effect;
        const size_t n = e == Effect::kOneToOne ? 1 : (e == Effect::kTwoToOne || e == Effect::kTwoToOneTup) ? 2 : 3;
        if (!need(n)) return s;
        if (op.code == 'R' || op.code == 0x81) s.calls.push_back({stack.back().first, stack.back().last});
        const size_t first = stack[stack.size() - n].first;
        stack.resize(stack.size() - n);
        push(first);
        break;
      }
      case Effect::kMarkToOne: {
        const long first = pop_mark();
        if (first < 0) return s;
        push(static_cast<size_t>(first));
        break;
      }
      case Effect::kMemo: {
        if (stack.empty()) return s;
        long index = -1;
        if (op.code == 0x94) index = static_cast<long>(memo_next++);
        else if (op.code == 'q') index = d[op.payload];
        else if (op.code == 'r') index = static_cast<long>(read_le(d + op.payload, 4));
        else index = std::strtol(std::string(bytes.substr(op.payload, op.payload_len)).c_str(), nullptr, 10);
        stack.back().memo = index;
        break;
      }
      case Effect::kNothing: break;
      case Effect::kStop:
        if (stack.empty()) return s;
        for (size_t b = builds_of_pickle; b < s.builds.size(); ++b) s.builds[b].pickle_end = i;
        builds_of_pickle = s.builds.size();
        s.pickles.push_back({pickle_first, i});
        pickle_first = i + 1;
        stack.clear();
        memo_next = 0;
        break;
    }
  }
  s.builds.resize(builds_of_pickle);  // those of an unfinished pickle have no end
  return s;
}

// Sets every FRAME's length to reach the next FRAME or its pickle's STOP,
// so that opcodes grown or moved by a mutation stay inside their frame.
inline void fix_frames(std::string& bytes) {
  const std::vector<Op> ops = parse(bytes);
  for (size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].code != 0x95) continue;
    size_t end = ops[i].end;
    for (size_t k = i + 1; k < ops.size(); ++k) {
      end = ops[k].code == 0x95 ? ops[k].pos : ops[k].end;
      if (ops[k].code == 0x95 || ops[k].code == '.') break;
    }
    write_le(reinterpret_cast<uint8_t*>(bytes.data()) + ops[i].payload, 8, end - ops[i].end);
  }
}

// The opcodes of an integer, as the binary protocols write them.
inline std::string int_op(long long v) {
  std::string out;
  if (v >= 0 && v < 256) {
    out = {'K', static_cast<char>(v)};
  } else if (v >= 0 && v < 65536) {
    out = {'M', static_cast<char>(v), static_cast<char>(v >> 8)};
  } else if (v >= INT32_MIN && v <= INT32_MAX) {
    out = "J    ";
    write_le(reinterpret_cast<uint8_t*>(out.data()) + 1, 4, static_cast<uint32_t>(v));
  } else {
    std::string digits;
    unsigned long long u = static_cast<unsigned long long>(v);
    for (int i = 0; i < 8; ++i, u >>= 8) digits.push_back(static_cast<char>(u));
    while (digits.size() > 1 && ((digits.back() == 0 && !(digits[digits.size() - 2] & 0x80)) ||
                                 (digits.back() == '\xff' && (digits[digits.size() - 2] & 0x80))))
      digits.pop_back();
    out = std::string{'\x8a', static_cast<char>(digits.size())} + digits;
  }
  return out;
}

// The integer an integer opcode holds, when it fits 64 bits.
inline bool int_value(const Op& op, std::string_view bytes, long long& v) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + op.payload;
  switch (op.code) {
    case 'K': v = p[0]; return true;
    case 'M': v = static_cast<long long>(read_le(p, 2)); return true;
    case 'J': v = static_cast<int32_t>(read_le(p, 4)); return true;
    case 0x8a:
      if (op.payload_len == 0 || op.payload_len > 8) return false;
      v = static_cast<long long>(read_le(p, static_cast<int>(op.payload_len)));
      if (op.payload_len < 8 && (p[op.payload_len - 1] & 0x80)) v -= 1LL << (8 * op.payload_len);
      return true;
    case 'I':
    case 'L': {
      std::string text(bytes.substr(op.payload, op.payload_len));
      if (!text.empty() && text.back() == 'L') text.pop_back();
      char* stop = nullptr;
      v = std::strtoll(text.c_str(), &stop, 10);
      return stop != text.c_str() && *stop == 0 && text != "00" && text != "01";  // INT's booleans
    }
    default: return false;
  }
}

inline bool is_text_op(uint8_t code) {
  return code == 'X' || code == 0x8c || code == 0x8d || code == 'U' || code == 'T' || code == 'V' || code == 'S';
}

inline bool is_bytes_op(uint8_t code) { return code == 'B' || code == 'C' || code == 0x8e || code == 0x96; }

// The opcode of a text as the one it replaces writes it (unicode or byte
// string, counted or on a line).
inline std::string text_op(uint8_t code, std::string_view text) {
  switch (code) {
    case 'V': return "V" + std::string(text) + "\n";
    case 'S': return "S'" + std::string(text) + "'\n";
    case 'U':
    case 'T': return std::string{'U', static_cast<char>(text.size())} + std::string(text);
    default: return std::string{'\x8c', static_cast<char>(text.size())} + std::string(text);
  }
}

// A text that may name a dtype or a byte order: "<f8", "i8", "O", "|".
inline bool dtype_like(std::string_view t) {
  if (t.empty() || t.size() > 8) return false;
  size_t i = std::string_view("<>|=").find(t[0]) != std::string_view::npos ? 1 : 0;
  if (i == t.size()) return true;
  if (!std::isalpha(static_cast<unsigned char>(t[i])) && t[i] != '?') return false;
  for (++i; i < t.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
  return true;
}

class Mutator {
 public:
  Mutator(std::string bytes, unsigned seed) : bytes_(std::move(bytes)), rng_(seed) {
    ops_ = parse(bytes_);
  }

  // One structural mutation; false when none applied to this stream.
  bool mutate() {
    if (ops_.empty()) return false;
    for (int attempt = 0; attempt < 8; ++attempt) {
      bool frames = true, done = false;
      // Array items and integers most: they keep a file loadable and
      // change what the compiled code reads.
      switch (below(15)) {
        case 0: done = counted_length(frames); break;
        case 1:
        case 2: done = integer(); break;
        case 3:
        case 4:
        case 5: done = array_items(); break;
        case 6: done = shape(); break;
        case 7: done = dtype_text(); break;
        case 8: done = splice(); break;
        case 9: done = value_for_value(); break;
        case 10: done = build_again(); break;
        case 11: done = nest(); break;
        case 12: done = repeat_references(); break;
        case 13: done = object_run(); break;
        default: done = insert_or_drop(); break;
      }
      if (!done) continue;
      if (frames && below(10) != 0) fix_frames(bytes_);
      return true;
    }
    return false;
  }

  // Puts a value of `other` in place of one of this stream's values, or
  // some of its opcodes between two of this stream's.
  bool cross(std::string_view other) {
    const std::vector<Op> theirs = parse(other);
    if (ops_.empty() || theirs.empty()) return false;
    const Structure them = follow(theirs, other);
    std::string piece;
    if (!them.values.empty() && below(2)) {
      const Value& v = them.values[below(them.values.size())];
      piece = without_memo(theirs, other, v.first, v.last + 1);
      const Structure us = follow(ops_, bytes_);
      if (!us.values.empty()) {
        const Value& at = us.values[below(us.values.size())];
        replace(ops_[at.first].pos, ops_[at.last].end, piece);
        fix_frames(bytes_);
        return true;
      }
    }
    const size_t first = below(theirs.size()), last = std::min(theirs.size(), first + 1 + below(8));
    piece = without_memo(theirs, other, first, last);
    replace(ops_[below(ops_.size())].pos, 0, piece, true);
    fix_frames(bytes_);
    return true;
  }

  const std::string& bytes() const { return bytes_; }

 private:
  size_t below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  // Replaces bytes [from, to) (or inserts at `from`) and parses again.
  void replace(size_t from, size_t to, std::string_view with, bool insert = false) {
    if (insert) to = from;
    bytes_.replace(from, to - from, with);
    ops_ = parse(bytes_);
  }

  template <class Pred>
  long pick(Pred pred) {
    std::vector<size_t> found;
    for (size_t i = 0; i < ops_.size(); ++i)
      if (pred(ops_[i])) found.push_back(i);
    return found.empty() ? -1 : static_cast<long>(found[below(found.size())]);
  }

  // Opcodes [first, last) of `ops` without their memo puts, which would
  // move the memo indices of what follows the place they are copied to.
  static std::string without_memo(const std::vector<Op>& ops, std::string_view bytes, size_t first, size_t last) {
    std::string out;
    for (size_t i = first; i < last && i < ops.size(); ++i) {
      if (info(ops[i].code).effect == Effect::kMemo || ops[i].code == 0x95 || ops[i].code == '.' ||
          ops[i].code == 0x80)
        continue;
      out += bytes.substr(ops[i].pos, ops[i].end - ops[i].pos);
    }
    return out;
  }

  long long interesting(long long current) {
    static const long long kValues[] = {0,          1,           -1,          2,          3,
                                        6,          7,           8,           14,         15,
                                        16,         64,          127,         128,        255,
                                        256,        1000,        65535,       65536,      65544,
                                        1 << 20,    1 << 30,     1000000000,  2147483646, 2147483647,
                                        2147483648, -2147483648, 4294967295,  3LL << 30,  1LL << 40,
                                        INT64_MAX,  INT64_MIN,   INT64_MAX - 1};
    // Unsigned arithmetic: a value near the limits wraps instead of
    // overflowing.
    const auto u = static_cast<unsigned long long>(current);
    switch (below(4)) {
      case 0: return static_cast<long long>(u + below(5) - 2);
      case 1: return static_cast<long long>(u * 2 + below(2));
      case 2: return static_cast<long long>(rng_());
      default: return kValues[below(std::size(kValues))];
    }
  }

  bool counted_length(bool& frames) {
    const long i = pick([](const Op& op) { return op.count_bytes > 0 || op.code == 0x95; });
    if (i < 0) return false;
    const Op op = ops_[i];
    const bool frame = op.code == 0x95;
    const size_t field = frame ? op.payload : op.payload - op.count_bytes;
    const int width = frame ? 8 : op.count_bytes;
    uint64_t len = static_cast<uint64_t>(interesting(static_cast<long long>(frame ? read_le(
        reinterpret_cast<const uint8_t*>(bytes_.data()) + field, 8) : op.payload_len)));
    if (width < 8) len &= (uint64_t{1} << (8 * width)) - 1;
    write_le(reinterpret_cast<uint8_t*>(bytes_.data()) + field, width, len);
    ops_ = parse(bytes_);
    frames = false;  // the new length is the point
    return true;
  }

  // An integer, half the time one of a constructor's arguments (a tree's
  // feature count and output count, an array's shape as _reconstruct
  // takes it): the numbers the compiled code sizes its loops by.
  bool integer() {
    long long v = 0;
    std::vector<bool> in_call(ops_.size(), false);
    if (below(2)) {
      for (const auto& [first, last] : follow(ops_, bytes_).calls)
        for (size_t k = first; k <= last && k < ops_.size(); ++k) in_call[k] = true;
    }
    const bool any_call = std::find(in_call.begin(), in_call.end(), true) != in_call.end();
    const long i = pick([&, k = size_t{0}](const Op& op) mutable {
      const bool here = in_call[k++];
      return (!any_call || here) && int_value(op, bytes_, v);
    });
    if (i < 0) return false;
    int_value(ops_[i], bytes_, v);
    replace(ops_[i].pos, ops_[i].end, int_op(interesting(v)));
    return true;
  }

  // A value of `width` bytes for an array item: an integer near the limits
  // or near `current`, or a float of that width (NaN, infinities, extremes).
  uint64_t item_value(int width, uint64_t current) {
    if (width >= 4 && below(3) == 0) {
      static const double kFloats[] = {NAN, INFINITY, -INFINITY, 1e308, -1e308, 0.0, -0.0, 5e-324, 1e9, -1.0};
      const double f = kFloats[below(std::size(kFloats))];
      uint64_t v;
      if (width == 8) {
        std::memcpy(&v, &f, 8);
      } else {
        const float g = static_cast<float>(f);
        uint32_t w;
        std::memcpy(&w, &g, 4);
        v = w;
      }
      return v;
    }
    return static_cast<uint64_t>(interesting(static_cast<long long>(current)));
  }

  // The item size of the array whose bytes opcode `i` holds: its state is
  // (version, shape, dtype, fortran, bytes), so the nearest tuple of
  // integers before the bytes is its shape. 0 when none divides the bytes.
  size_t item_size(size_t i) {
    long long v = 0;
    for (size_t k = i; k-- > 0 && i - k < 64;) {
      const uint8_t c = ops_[k].code;
      const size_t n = c == 0x85 ? 1 : c == 0x86 ? 2 : c == 0x87 ? 3 : 0;
      if (n == 0 || k < n) continue;
      long long product = 1;
      bool ints = true;
      for (size_t j = k - n; j < k && ints; ++j)
        ints = int_value(ops_[j], bytes_, v) && v > 0 && !__builtin_mul_overflow(product, v, &product);
      if (!ints) continue;
      const size_t len = ops_[i].payload_len;
      return len % static_cast<size_t>(product) == 0 ? len / static_cast<size_t>(product) : 0;
    }
    return 0;
  }

  // Items of an array's bytes: one field of every item (or of some), at an
  // offset inside the item the array's shape gives, such as every node's
  // child or feature; or single integers and floats of every width, at
  // aligned offsets mostly, or a run copied from elsewhere in the array.
  bool array_items() {
    const long i = pick([](const Op& op) { return is_bytes_op(op.code) && op.payload_len >= 8; });
    if (i < 0) return false;
    auto* p = reinterpret_cast<uint8_t*>(bytes_.data()) + ops_[i].payload;
    const size_t n = ops_[i].payload_len;
    const size_t item = item_size(static_cast<size_t>(i));
    if (item != 0 && item < n && below(2)) {
      const int width = 1 << below(4);
      if (static_cast<size_t>(width) > item) return false;
      size_t at = below(item - width + 1);
      if (below(3) != 0) at -= at % width;
      const bool all = below(2);
      const uint64_t v = item_value(width, read_le(p + at, width));
      for (size_t k = at; k + width <= n; k += item)
        if (all || below(2)) write_le(p + k, width, v);
      return true;
    }
    for (size_t times = 1 + below(4); times-- > 0;) {
      const int width = 1 << below(4);
      if (static_cast<size_t>(width) > n) continue;
      size_t at = below(n - width + 1);
      if (below(4) != 0) at -= at % width;
      if (below(3) == 0) {
        const size_t from = below(n - width + 1);
        std::memmove(p + at, p + from, width);
        continue;
      }
      write_le(p + at, width, item_value(width, read_le(p + at, width)));
    }
    return true;
  }

  // A tuple of integers (an array's shape, strides, a tree's arguments):
  // its items swapped, refactored into another shape of the same size, a
  // dimension added or dropped, or one item changed.
  bool shape() {
    struct Tuple {
      size_t first, last;  // opcodes of the items and the tuple opcode
      std::vector<long long> items;
    };
    std::vector<Tuple> tuples;
    for (size_t i = 0; i < ops_.size(); ++i) {
      const uint8_t c = ops_[i].code;
      size_t n = c == 0x85 ? 1 : c == 0x86 ? 2 : c == 0x87 ? 3 : 0;
      if (n > i) continue;
      size_t first = i - n;
      if (c == 't') {
        size_t k = i;
        while (k > 0 && ops_[k - 1].code != '(' && i - k < 5) --k;
        if (k == 0 || ops_[k - 1].code != '(') continue;
        first = k - 1, n = i - k;
      }
      if (n == 0 && c != 't') continue;
      Tuple t{first, i, {}};
      long long v = 0;
      for (size_t k = i - n; k < i; ++k)
        if (int_value(ops_[k], bytes_, v)) t.items.push_back(v);
      if (t.items.size() == n) tuples.push_back(t);
    }
    if (tuples.empty()) return false;
    // Half the time one of two items or more: the shapes of tables (a
    // boosting model's stages, a tree's values) are few among the shapes
    // of plain arrays.
    std::vector<size_t> tables;
    for (size_t k = 0; k < tuples.size(); ++k)
      if (tuples[k].items.size() >= 2) tables.push_back(k);
    Tuple t = !tables.empty() && below(2) ? tuples[tables[below(tables.size())]] : tuples[below(tuples.size())];
    std::vector<long long>& items = t.items;
    switch (below(5)) {
      case 0:
        if (items.size() < 2) return false;
        std::swap(items[below(items.size())], items[below(items.size())]);
        break;
      case 1: {
        // Another factorisation of the same product, unit dimensions
        // included: (2, 7) as (7, 2), (14,), (1, 14), (2, 1, 7).
        long long product = 1;
        for (long long v : items)
          if (v <= 0 || __builtin_mul_overflow(product, v, &product)) return false;
        std::vector<long long> divisors;
        for (long long f = 1; f <= 1000 && f <= product; ++f)
          if (product % f == 0) divisors.push_back(f);
        std::vector<long long> out;
        long long rest = product;
        for (size_t dims = 1 + below(3); dims > 1; --dims) {
          long long f = divisors[below(divisors.size())];
          if (rest % f != 0) f = 1;
          out.push_back(f);
          rest /= f;
        }
        out.push_back(rest);
        std::shuffle(out.begin(), out.end(), rng_);
        items = out;
        break;
      }
      case 2:
        if (items.size() >= 4) return false;
        items.insert(items.begin() + below(items.size() + 1), below(2) ? 1 : interesting(1));
        break;
      case 3:
        if (items.empty()) return false;
        items.erase(items.begin() + below(items.size()));
        break;
      default:
        if (items.empty()) return false;
        items[below(items.size())] = interesting(items[below(items.size())]);
        break;
    }
    std::string out = items.size() > 3 || items.empty() ? "(" : "";
    for (long long v : items) out += int_op(v);
    out += items.empty() ? ")" : items.size() == 1 ? "\x85" : items.size() == 2 ? "\x86" : items.size() == 3 ? "\x87" : "t";
    if (items.empty()) out = ")";
    replace(ops_[t.first].pos, ops_[t.last].end, out);
    return true;
  }

  bool dtype_text() {
    const long i = pick([&](const Op& op) {
      return is_text_op(op.code) && dtype_like(std::string_view(bytes_).substr(op.payload, op.payload_len));
    });
    if (i < 0) return false;
    static const char* const kNames[] = {"f8", "<f8", ">f8", "f4", "f2", "i8", "<i8", ">i8", "i4", "i2", "i1",
                                         "u1", "u2", "u4", "<u8", "b1", "?", "O", "O8", "V8", "V16", "V0",
                                         "V65544", "S8", "S1", "U4", "c16", "M8", "m8", "<", ">", "|", "="};
    replace(ops_[i].pos, ops_[i].end, text_op(ops_[i].code, kNames[below(std::size(kNames))]));
    return true;
  }

  // Opcodes copied elsewhere, dropped, or repeated in place.
  bool splice() {
    const size_t first = below(ops_.size()), last = std::min(ops_.size(), first + 1 + below(8));
    const std::string piece = without_memo(ops_, bytes_, first, last);
    switch (below(3)) {
      case 0: replace(ops_[below(ops_.size())].pos, 0, piece, true); break;
      case 1: replace(ops_[first].pos, ops_[last - 1].end, ""); break;
      default: replace(ops_[last - 1].end, 0, piece, true); break;
    }
    return true;
  }

  // A whole value (an array, a tuple, an estimator) put in place of
  // another, mostly one built earlier in place of a later one, so that what
  // it refers to in the memo is there.
  bool value_for_value() {
    const Structure s = follow(ops_, bytes_);
    if (s.values.size() < 2) return false;
    size_t a = below(s.values.size()), b = below(s.values.size());
    if (below(4) != 0 && s.values[a].first > s.values[b].first) std::swap(a, b);
    const Value from = s.values[a], to = s.values[b];
    if (from.first == to.first) return false;
    replace(ops_[to.first].pos, ops_[to.last].end, without_memo(ops_, bytes_, from.first, from.last + 1));
    return true;
  }

  // A second BUILD of an object that was built and put in the memo (a
  // dtype, an array, a tree, an estimator), later in the same pickle, with
  // its own state or another object's.
  bool build_again() {
    const Structure s = follow(ops_, bytes_);
    std::vector<Build> memoized;
    for (const Build& b : s.builds)
      if (b.target_memo >= 0) memoized.push_back(b);
    if (memoized.empty()) return false;
    const Build target = memoized[below(memoized.size())];
    const Build state = below(2) ? target : s.builds[below(s.builds.size())];
    if (state.pickle_end != target.pickle_end) return false;
    std::string get = target.target_memo < 256 ? std::string{'h', static_cast<char>(target.target_memo)} : "j    ";
    if (get[0] == 'j') write_le(reinterpret_cast<uint8_t*>(get.data()) + 1, 4, static_cast<uint64_t>(target.target_memo));
    const std::string piece = get + without_memo(ops_, bytes_, state.state_first, state.op) + "b0";
    // Anywhere after both, up to the pickle's STOP.
    const size_t after = std::max(target.op, state.op) + 1;
    if (after > target.pickle_end) return false;
    const size_t at = after + below(target.pickle_end - after + 1);
    replace(ops_[at].pos, 0, piece, true);
    return true;
  }

  // How many times a nesting, a reference or a run is repeated: around the
  // loader's bounds and far past them. Nesting ends at 48 levels, which a
  // fitted model (17 to 20 deep) reaches wrapped 28 to 31 times and a
  // scalar 47 times; the budget is 64 bytes a byte of the file.
  size_t repeats() {
    static const size_t kCounts[] = {2, 3, 10, 28, 31, 32, 47, 48, 49, 100, 1000, 4000, 20000};
    return kCounts[below(std::size(kCounts))];
  }

  // A value (an array, an estimator, a tree) wrapped in lists, tuples or
  // dicts many levels deep, or an array's state list holding it that deep
  // in place of one of its items.
  bool nest() {
    const Structure s = follow(ops_, bytes_);
    if (s.values.empty()) return false;
    const Value v = s.values[below(s.values.size())];
    const std::string inner(std::string_view(bytes_).substr(ops_[v.first].pos, ops_[v.last].end - ops_[v.first].pos));
    const size_t levels = repeats();
    std::string open, close;
    switch (below(3)) {
      case 0:  // [[[v]]]
        for (size_t k = 0; k < levels; ++k) open += "]", close += "a";
        break;
      case 1:  // (((v,),),)
        for (size_t k = 0; k < levels; ++k) close += "\x85";
        break;
      default:  // {"k": {"k": v}}
        for (size_t k = 0; k < levels; ++k) open += "}\x8c\x01k", close += "s";
        break;
    }
    replace(ops_[v.first].pos, ops_[v.last].end, open + inner + close);
    return true;
  }

  // A value put in the memo referred to many more times: the items before
  // an APPENDS, SETITEMS or TUPLE (a forest's trees, a stage table's
  // regressors) grown by many GETs of one of them.
  bool repeat_references() {
    const Structure s = follow(ops_, bytes_);
    std::vector<const Value*> memoized;
    for (const Value& v : s.values)
      if (v.memo >= 0) memoized.push_back(&v);
    if (memoized.empty()) return false;
    const Value& v = *memoized[below(memoized.size())];
    const long at = pick([&](const Op& op) {
      return (op.code == 'e' || op.code == 't' || op.code == 'l' || op.code == 'u') && &op - ops_.data() > static_cast<long>(v.last);
    });
    if (at < 0) return false;
    std::string get = v.memo < 256 ? std::string{'h', static_cast<char>(v.memo)} : "j    ";
    if (get[0] == 'j') write_le(reinterpret_cast<uint8_t*>(get.data()) + 1, 4, static_cast<uint64_t>(v.memo));
    // Key and value alike before SETITEMS, so the pairs stay pairs.
    if (ops_[at].code == 'u') get += get;
    std::string run;
    for (size_t k = repeats(); k-- > 0;) run += get;
    replace(ops_[at].pos, 0, run, true);
    return true;
  }

  // A run of opcodes that make objects or memo entries (empty containers,
  // marks, tuples, memo puts, calls of a global the file names), left on
  // the stack or dropped again.
  bool object_run() {
    static const char* const kUnits[] = {"]", "}", "\x8f", "]\x94", "}\x94", "\x8f\x94", "N\x94", "(", "(l",
                                         "(\x91", "N\x85", "NN\x86\x94", "2", "]0", "\x8f\x30", "(1", ")\x94"};
    std::string unit = kUnits[below(std::size(kUnits))];
    // A call repeated: the last REDUCE or NEWOBJ with its global and
    // arguments fetched again (when both are in the memo).
    const Structure s = follow(ops_, bytes_);
    if (below(3) == 0 && !s.calls.empty()) {
      const auto [first, last] = s.calls[below(s.calls.size())];
      if (last + 1 < ops_.size() && (ops_[last + 1].code == 'R' || ops_[last + 1].code == 0x81))
        unit = without_memo(ops_, bytes_, first > 0 ? first - 1 : first, last + 2) + "0";
    }
    std::string run;
    for (size_t k = repeats(); k-- > 0 && run.size() < (1u << 20);) run += unit;
    replace(ops_[below(ops_.size())].pos, 0, run, true);
    return true;
  }

  bool insert_or_drop() {
    const size_t at = below(ops_.size());
    if (below(3) == 0) {
      replace(ops_[at].pos, ops_[at].end, "");
      return true;
    }
    static const char* const kOps[] = {"b", "R", "0", "2", "(", "t", ")", "N", "\x88", "\x89", "\x81",
                                       "\x85", "\x86", "e", "u", "s", "a", "1", "\x94", "}", "]"};
    std::string piece = kOps[below(std::size(kOps))];
    if (below(3) == 0) piece = std::string{'h', static_cast<char>(below(64))};
    replace(ops_[at].pos, 0, piece, true);
    return true;
  }

  std::string bytes_;
  std::vector<Op> ops_;
  std::mt19937_64 rng_;
};

}  // namespace vexto::fuzz::pickle
