// The segmenter's tables: prefix dictionary, HMM and tagging model.
//
// Written at build time by make_tables.py from the installed python3-jieba
// and mapped read-only from "segment_tables.bin" beside libvexto_core.
#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexto::segment {

// Index of a character in a sorted character array: a direct table over the
// Basic Multilingual Plane, binary search above it.
class CharIndex {
 public:
  CharIndex() = default;
  explicit CharIndex(std::span<const uint32_t> sorted_chars);
  // Row of `c`, or -1.
  int32_t find(char32_t c) const {
    if (c < kBmp) return bmp_[c];
    return find_slow(c);
  }

 private:
  static constexpr char32_t kBmp = 0x10000;
  int32_t find_slow(char32_t c) const;
  std::span<const uint32_t> chars_;
  std::vector<int32_t> bmp_;
};

// One node of the prefix dictionary: what a step of the route reads, in
// one place. Every dictionary word and every prefix of one is a node.
struct TrieNode {
  uint16_t ch;        // edge character (the dictionary's are all in the BMP)
  uint16_t weight;    // index into Dictionary::weights; 0: not a word
  uint32_t children;  // first child << 12 | number of children
  uint32_t first_child() const { return children >> 12; }
  uint32_t child_count() const { return children & 0xFFF; }
};
static_assert(sizeof(TrieNode) == 8);

// Prefix dictionary as a trie in blocks: node 0 is the root, the children of
// a node are one block sorted by edge character, and each block is followed
// by the blocks of its nodes' subtrees, so a walk from a first character
// stays in one stretch of the table. The root's children are entries 1 + c
// by character c, empty (no weight, no children) for a character that
// starts no word; a block of more than kScanLimit children
// through a hash table of 32-bit slots (edge character << 16 | position in
// the block + 1, 0 when empty) that fills the entries just before it, with
// linear probing from the top bits of character * kHashMultiplier.
struct Dictionary {
  std::span<const TrieNode> nodes;
  std::span<const double> weights;     // log(freq) - log(total) of a word, by TrieNode::weight
  uint32_t first_chars = 0;            // characters with a root entry: 0 to first_chars - 1
  std::span<const int16_t> tag;        // word tag of a node, -1 for none
  double unknown_weight = 0;           // log(1) - log(total)

  static constexpr int32_t kNone = -1;
  static constexpr uint32_t kScanLimit = 8;
  static constexpr uint32_t kHashMultiplier = 0x9E3779B1u;
  // Hash slots of a block of `count` children: the least power of two at
  // least 1.5 times the count.
  static constexpr uint32_t hash_slots(uint32_t count) { return std::bit_ceil((count * 3 + 1) / 2); }

  // Child of `node` along `c`, or kNone.
  int32_t child(int32_t node, char32_t c) const {
    const TrieNode* child = node == 0 ? first_node(c) : child_of(nodes[node], c);
    if (child == nullptr || (child->weight == 0 && child->children == 0)) return kNone;
    return static_cast<int32_t>(child - nodes.data());
  }
  // First-level node of `c` (perhaps an empty one), or null.
  const TrieNode* first_node(char32_t c) const { return c < first_chars ? nodes.data() + 1 + c : nullptr; }
  // Child of `parent` (not the root) along `c`, or null.
  const TrieNode* child_of(const TrieNode& parent, char32_t c) const {
    const uint32_t count = parent.child_count();
    const TrieNode* it = nodes.data() + parent.first_child();
    if (count > kScanLimit) return hashed_child(it, count, c);
    for (const TrieNode* last = it + count; it != last && it->ch <= c; ++it) {
      if (it->ch == c) return it;
    }
    return nullptr;
  }
  bool is_word(int32_t node) const { return nodes[node].weight != 0; }
  double weight(int32_t node) const { return weights[nodes[node].weight]; }
  // Node of a whole string, or kNone.
  int32_t find(std::u32string_view s) const;

 private:
  static const TrieNode* hashed_child(const TrieNode* block, uint32_t count, char32_t c) {
    const uint32_t size = hash_slots(count);
    const uint32_t* slots = reinterpret_cast<const uint32_t*>(block) - size;
    const int shift = 32 - std::countr_zero(size);
    // Dictionary characters are all in the BMP.
    if (c > 0xFFFF) return nullptr;
    const uint32_t key = static_cast<uint32_t>(c) << 16;
    for (uint32_t i = (static_cast<uint32_t>(c) * kHashMultiplier) >> shift;; i = (i + 1) & (size - 1)) {
      const uint32_t slot = slots[i];
      if (slot == 0) return nullptr;
      if ((slot & 0xFFFF0000u) == key) return block + (slot & 0xFFFF) - 1;
    }
  }
};

// Four-state (B, M, E, S) model for unknown runs.
struct WordHmm {
  static constexpr int kStates = 4;
  std::span<const double> start;  // [state]
  std::span<const double> trans;  // [from * 4 + to]
  std::span<const double> emit;   // [row * 4 + state]; missing entries hold the floor
  CharIndex emit_rows;
  double emit_floor = -3.14e100;
};

// Tagging model: states are (position, tag) pairs numbered in the host's
// tuple order, so a larger id wins a tie as it does there.
struct TagHmm {
  size_t states = 0;
  std::span<const uint8_t> position;  // 'B', 'M', 'E' or 'S'
  std::span<const int16_t> tag;
  std::span<const double> start;
  std::span<const double> trans;  // [from * states + to], -inf when absent
  std::span<const uint32_t> next_begin;
  std::span<const uint16_t> next;  // reachable states of each state
  std::span<const uint32_t> char_state_begin;
  std::span<const uint16_t> char_states;  // states a character may take
  CharIndex char_state_rows;
  std::span<const uint32_t> emit_begin;
  std::span<const uint16_t> emit_state;  // sorted within a character's row
  std::span<const double> emit_prob;
  CharIndex emit_rows;
  double emit_floor = -3.14e100;
};

struct Tables {
  Dictionary dict;
  WordHmm word_hmm;
  TagHmm tag_hmm;
  std::vector<std::string> tag_names;
  // The tags the tagger gives outside the dictionary and the model.
  int16_t tag_x = -1, tag_m = -1, tag_eng = -1;
};

// The process's tables, loaded on first use (thread-safe). Throws
// std::runtime_error when the file is missing or malformed; a later call
// tries again.
const Tables& tables();

}  // namespace vexto::segment
