"""Writes the segmenter's tables from the installed python3-jieba package.

Usage: make_tables.py OUTPUT

The prefix dictionary is built by jieba's own loader, so frequencies, the
total and the word tags are exactly what jieba.cut and jieba.posseg use. The
file is a magic line followed by little-endian arrays, each preceded by its
byte length and padded to 8 bytes; segment/tables.cpp reads them in the same
order.
"""
import array
import math
import os
import struct
import sys

import jieba
import jieba.finalseg as finalseg
import jieba.posseg as posseg
from jieba.posseg import char_state_tab, prob_emit, prob_start, prob_trans

MAGIC = b"VXSEGT04"

# Blocks of more children than this are found through a hash table placed
# just before the block (segment/tables.h, Dictionary::child_of).
SCAN_LIMIT = 8
HASH_MULTIPLIER = 0x9E3779B1


def hash_slots(count):
    """Slots of the hash table of a block of `count` children: a power of
    two at least 1.5 times the count."""
    size = 1
    while size * 2 < count * 3:
        size *= 2
    return size


def hash_table(block_chars):
    """The hash table of a wide block, as 32-bit slots: edge character << 16
    | position in the block + 1, 0 when empty; linear probing from the top
    bits of character * HASH_MULTIPLIER."""
    size = hash_slots(len(block_chars))
    shift = 32 - (size.bit_length() - 1)
    slots = [0] * size
    for rank, c in enumerate(block_chars):
        i = ((c * HASH_MULTIPLIER) & 0xFFFFFFFF) >> shift
        while slots[i]:
            i = (i + 1) & (size - 1)
        slots[i] = c << 16 | (rank + 1)
    return slots


def build_trie(freq):
    """The prefix dictionary as a trie in blocks: the children of a node are
    one block, sorted by edge character; each block is followed by the
    blocks of its children's subtrees, so that one walk down from a first
    character stays in one stretch of the table. The subtrees of the most
    frequent first characters come first, keeping the hot part compact. A
    block wider than SCAN_LIMIT is preceded by its hash table, two slots a
    node-sized entry, which stand in `order` as tuples of two slots. The
    root's children are one entry per character instead.

    Returns the node strings in table order (the root first) and, for each
    node, the index of its first child and its number of children."""
    children = {}
    for word in freq:
        if word:
            children.setdefault(word[:-1], []).append(word)
    for block in children.values():
        block.sort(key=lambda w: w[-1])
    weight = {}  # total frequency of a subtree, for the order of first characters
    for word in sorted(freq, key=len, reverse=True):
        weight[word] = weight.get(word, 0) + freq[word]
        if word:
            weight[word[:-1]] = weight.get(word[:-1], 0) + weight[word]
    roots = sorted(children[""], key=lambda w: (-weight[w], w))

    # The root's children by character: the node of character c is entry
    # 1 + c, up to the last first character; a character that starts no
    # word has an empty entry (None).
    order = [""] + [None] * (max(ord(w) for w in roots) + 1)
    for w in roots:
        order[1 + ord(w)] = w
    first_child = {"": 1}
    # Blocks to place, as (parent, children in order).
    pending = [(w, children[w]) for w in reversed(roots) if w in children]
    while pending:
        parent, block = pending.pop()
        if len(block) > SCAN_LIMIT:
            slots = hash_table([ord(w[-1]) for w in block])
            order.extend(zip(slots[0::2], slots[1::2]))
        first_child[parent] = len(order)
        order.extend(block)
        # The subtrees of this block's nodes follow it in block order.
        pending.extend((w, children[w]) for w in reversed(block) if w in children)
    return order, first_child, children, roots


def main(out_path):
    dict_path = os.path.join(os.path.dirname(jieba.__file__), jieba.DEFAULT_DICT_NAME)
    with open(dict_path, "rb") as f:
        freq, total = jieba.Tokenizer.gen_pfdict(f)
    word_tags = posseg.dt.word_tag_tab
    log_total = math.log(total)

    pos_states = sorted(prob_trans.P)  # ids follow the host's tuple order
    state_id = {s: i for i, s in enumerate(pos_states)}
    tag_names = sorted(set(word_tags.values()) | {s[1] for s in pos_states} | {"x", "m", "eng"})
    tag_id = {t: i for i, t in enumerate(tag_names)}

    order, first_child, children, roots = build_trie(freq)
    index = {w: i for i, w in enumerate(order) if isinstance(w, str)}
    # A node: edge character (the dictionary's are all in the BMP), index of
    # its weight (0: not a word) and its children (first << 12 | count).
    weights = sorted({freq[w] for w in index if freq.get(w)})
    weight_index = {f: i + 1 for i, f in enumerate(weights)}
    assert len(weights) < 0xFFFF and len(order) < (1 << 20)
    trie_nodes = array.array("I")
    for w in order:
        if isinstance(w, tuple):  # two hash slots
            trie_nodes.extend(w)
            continue
        if w is None:  # a character that starts no word
            trie_nodes.extend((0, 0))
            continue
        ch = ord(w[-1]) if w else 0
        assert ch <= 0xFFFF
        count = len(children.get(w, ())) if w else 0
        assert count < (1 << 12)
        trie_nodes.append(ch | (weight_index[freq[w]] if freq.get(w) else 0) << 16)
        trie_nodes.append(first_child.get(w, 0) << 12 | count)
    # Weight of a word on the route: log(freq) - log(total), as jieba's calc.
    trie_weights = array.array("d", [0.0] + [math.log(f) - log_total for f in weights])
    first_chars = array.array("I", [max(ord(w) for w in roots) + 1])
    trie_tag = array.array("h", [tag_id[word_tags[w]] if isinstance(w, str) and w in word_tags else -1 for w in order])
    scalars = array.array("d", [math.log(1) - log_total])

    hmm_states = "BMES"
    hmm_start = array.array("d", [finalseg.start_P[s] for s in hmm_states])
    hmm_trans = array.array("d", [finalseg.trans_P[a].get(b, finalseg.MIN_FLOAT) for a in hmm_states for b in hmm_states])
    hmm_chars = sorted(set().union(*(finalseg.emit_P[s].keys() for s in hmm_states)))
    hmm_emit = array.array("d", [finalseg.emit_P[s].get(c, finalseg.MIN_FLOAT) for c in hmm_chars for s in hmm_states])

    n = len(pos_states)
    assert set(prob_start.P) == set(prob_emit.P) == set(pos_states)
    pos_bmes = array.array("B", [ord(s[0]) for s in pos_states])
    pos_tag = array.array("h", [tag_id[s[1]] for s in pos_states])
    pos_start = array.array("d", [prob_start.P[s] for s in pos_states])
    pos_trans = array.array("d", [-math.inf]) * (n * n)
    out_begin, out_states = array.array("I", [0]), array.array("H")
    for a in pos_states:
        for b, p in prob_trans.P[a].items():
            pos_trans[state_id[a] * n + state_id[b]] = p
        out_states.extend(sorted(state_id[b] for b in prob_trans.P[a]))
        out_begin.append(len(out_states))

    def char_rows(table):
        chars = sorted(table)
        begin, items = array.array("I", [0]), []
        for c in chars:
            items.extend(table[c])
            begin.append(len(items))
        return array.array("I", map(ord, chars)), begin, items

    cs_chars, cs_begin, cs_items = char_rows({c: sorted(state_id[s] for s in v) for c, v in char_state_tab.P.items()})
    emit_by_char = {}
    for s, row in prob_emit.P.items():
        for c, p in row.items():
            emit_by_char.setdefault(c, []).append((state_id[s], p))
    em_chars, em_begin, em_items = char_rows({c: sorted(v) for c, v in emit_by_char.items()})

    blobs = [
        trie_nodes, trie_weights, first_chars, trie_tag, scalars,
        "\0".join(tag_names).encode("ascii"),
        hmm_start, hmm_trans, array.array("I", map(ord, hmm_chars)), hmm_emit,
        pos_bmes, pos_tag, pos_start, pos_trans, out_begin, out_states,
        cs_chars, cs_begin, array.array("H", cs_items),
        em_chars, em_begin, array.array("H", [s for s, _ in em_items]), array.array("d", [p for _, p in em_items]),
    ]
    assert sys.byteorder == "little"
    tmp_path = out_path + ".tmp"
    with open(tmp_path, "wb") as out:
        out.write(MAGIC)
        for blob in blobs:
            data = blob if isinstance(blob, bytes) else blob.tobytes()
            out.write(struct.pack("<Q", len(data)))
            out.write(data)
            out.write(b"\0" * (-len(data) % 8))
    os.replace(tmp_path, out_path)


if __name__ == "__main__":
    main(sys.argv[1])
