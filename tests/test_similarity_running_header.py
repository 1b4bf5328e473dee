"""Two bids that open every page with the same line (a running header: both
name the same project) pair every page of one with every page of the
other. The comparison keeps all those matches; the memory a match costs
while it runs stays a small multiple of the record the host receives."""
import json
import os
import subprocess
import sys

import pytest

import similarity_oracle as oracle
from fixtures_similarity import *  # noqa: F401,F403
from fixtures_similarity import RUNNING_HEADER, bid_with_pages

JSON_HEAD = "个匹配）:\n"
# Peak memory a match may cost against the bytes of its printed record: the
# printed text itself is held twice or three times on its way to the host's
# stream (ours, the line, the host's str); records built as host or JSON
# objects cost ten times more.
MEMORY_PER_RECORD = 6

CHILD = r"""
import contextlib, json, sys
import vexto_page, vexto_similarity
a, b, printed_path = sys.argv[1:4]
def status(key):
    return next(int(l.split()[1]) * 1024 for l in open('/proc/self/status') if l.startswith(key))
with open('/proc/self/clear_refs', 'w') as f:
    f.write('5')  # the high-water mark restarts here
rss = status('VmRSS:')
with open(printed_path, 'w', encoding='utf-8') as printed, contextlib.redirect_stdout(printed):
    summary = vexto_similarity.find_similar_sentences3(a, b)
print(json.dumps([status('VmHWM:') - rss, summary[1]]))
"""


def printed_result(text):
    return json.loads(text[text.index(JSON_HEAD) + len(JSON_HEAD):])


def compare_in_child(folder, chars, header):
    """(peak memory growth, matches, bytes of the printed match records,
    page pairs) of one comparison in a fresh process whose output goes to a
    file."""
    paths = [str(folder / n) for n in ("a.txt", "b.txt", "printed.txt")]
    pairs = 1
    for path, seed in zip(paths, (1, 2)):
        text = bid_with_pages(chars, seed, header)
        pairs *= text.count("Page ")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    import vexto_similarity
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.abspath(vexto_similarity.__file__)))
    run = subprocess.run([sys.executable, "-c", CHILD, *paths], env=env, capture_output=True, text=True, check=True)
    grown, count = json.loads(run.stdout.strip().split("\n")[-1])
    with open(paths[2], encoding="utf-8") as f:
        matches = printed_result(f.read())["matches"]
    assert len(matches) == count
    return grown, count, len(json.dumps(matches, indent=2, ensure_ascii=False).encode()), pairs


@pytest.mark.parametrize("chars", [150_000, 300_000])
def test_memory_a_match_costs_is_a_small_multiple_of_its_record(tmp_path, chars):
    plain_grown, plain_count, _, _ = compare_in_child(tmp_path, chars, None)
    grown, count, record_bytes, pairs = compare_in_child(tmp_path, chars, RUNNING_HEADER)
    assert count >= pairs > 50 * plain_count
    # The growth over the same bids without the header is what the matches cost.
    assert grown - plain_grown <= MEMORY_PER_RECORD * record_bytes, (grown, plain_grown, record_bytes, count)


def test_running_header_matches_every_page_of_the_other_bid(vs, tmp_path, monkeypatch, capsys):
    """Every page pair is reported, as the plain reading reports it, and the
    printed result and the match-list file are the host's JSON byte for byte."""
    monkeypatch.chdir(tmp_path)
    texts = [bid_with_pages(24_000, seed, RUNNING_HEADER) for seed in (3, 4)]
    for name, text in zip(("a.txt", "b.txt"), texts):
        (tmp_path / name).write_text(text, encoding="utf-8")
    summary = vs.find_similar_sentences3("a.txt", "b.txt", None, "out/m.json")
    out = capsys.readouterr().out
    result = printed_result(out)
    assert out.endswith(JSON_HEAD + json.dumps(result, indent=2, ensure_ascii=False) + "\n")
    expected = oracle.compare_texts(*texts)
    expected.pop("texts")
    for key, value in expected.items():
        assert result[key] == value, key
    pages = [text.count("Page ") for text in texts]
    header_pairs = {(m["page_file1"], m["page_file2"]) for m in result["matches"] if RUNNING_HEADER in m["content"]}
    assert len(header_pairs) == pages[0] * pages[1]
    assert summary == (result["similarity"], result["total_matches"])
    entries = [{"similarity": 1.0, "curPage": m["page_file1"], "file1Content": m["content"],
                "file1Page": m["page_file1"], "file2Content": m["content"], "file2Page": m["page_file2"],
                "file1Position": m["position_file1"], "file2Position": m["position_file2"],
                "matchType": m["match_type"]} for m in result["matches"]]
    assert (tmp_path / "out" / "m.json").read_text(encoding="utf-8") == json.dumps(entries, ensure_ascii=False)
