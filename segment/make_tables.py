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

MAGIC = b"VXSEGT01"


def build_trie(freq):
    """Nodes in breadth-first order, children of a node contiguous and sorted."""
    by_len = {}
    for word in freq:
        by_len.setdefault(len(word), []).append(word)
    ids = {"": 0}
    order = [""]
    for depth in range(1, max(by_len) + 1):
        level = sorted(by_len.get(depth, ()), key=lambda w: (ids[w[:-1]], w[-1]))
        for word in level:
            ids[word] = len(order)
            order.append(word)
    child_count = [0] * len(order)
    for word in order[1:]:
        child_count[ids[word[:-1]]] += 1
    child_begin = array.array("I", [0]) * (len(order) + 1)
    child_begin[0] = 1
    for i, count in enumerate(child_count):
        child_begin[i + 1] = child_begin[i] + count
    return order, child_begin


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

    order, child_begin = build_trie(freq)
    trie_char = array.array("I", [0] + [ord(w[-1]) for w in order[1:]])
    # Weight of a word on the route: log(freq) - log(total), as jieba's calc.
    trie_weight = array.array("d", [math.log(freq[w]) - log_total if freq.get(w) else 0.0 for w in order])
    trie_is_word = array.array("B", [1 if freq.get(w) else 0 for w in order])
    trie_tag = array.array("h", [tag_id[word_tags[w]] if w in word_tags else -1 for w in order])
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
        trie_char, child_begin, trie_weight, trie_is_word, trie_tag, scalars,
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
