"""White space is the host's \\s (str.isspace) wherever text is split or
stripped: every code point, against the host's own re."""
import re

import pytest

import vexto_similarity
from fixtures_wordbase import Page, RecordingServer, run_wordbase, wordbase
from similarity_semantic_oracle import NUMERIC

CODE_POINTS = [chr(c) for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF]
HOST_SPACE = [c for c in CODE_POINTS if re.fullmatch(r"\s", c)]
# Characters some other definitions of white space take (Unicode's
# White_Space property of old, ICU's Java-style test) and the host does not.
NEAR_MISSES = ["\u180e", "\u200b", "\u2060", "\ufeff", "\x00", "\xad"]


def test_host_space_set():
    assert HOST_SPACE == [c for c in CODE_POINTS if c.isspace()]
    assert not any(c in HOST_SPACE for c in NEAR_MISSES)


def test_numeric_tokens_take_the_hosts_space_between_number_and_unit():
    text = "|".join("1" + c + "天" for c in CODE_POINTS)
    assert vexto_similarity.extract_numeric_tokens(text) == re.findall(NUMERIC, text)
    assert vexto_similarity.extract_numeric_tokens("工期30\u180e天") == ["30"]


# A character between 1 and 0 that the reader deletes leaves the number
# 10; one it keeps splits the number or joins it to a word. Commas go as
# well, and for the amount reader full-width parentheses.
@pytest.mark.parametrize("read, question, deleted, expected", [
    (lambda q: wordbase.get_word_price(q), "价1{}0元", ",，", (10.0, 0)),
    (lambda q: wordbase.get_word_amt(q, False), "金额：1{}0元", ",，（）", ("10", 10.0, 0)),
])
def test_amount_readers_delete_the_hosts_space(read, question, deleted, expected):
    taken = [c for c in CODE_POINTS if read(question.format(c)) == expected]
    assert taken == sorted(HOST_SPACE + list(deleted))


@pytest.fixture
def chat():
    server = RecordingServer({"/talk": Page(b"ok")})
    yield server
    server.close()


def test_chat_message_is_stripped_of_the_hosts_space(tmp_path, chat):
    # All host white space around the text goes; the near misses stay.
    messages = ["".join(HOST_SPACE) + "问" + "".join(HOST_SPACE)] + [c + "问" + c for c in NEAR_MISSES]
    code = "result([wordbase.gpt(m) for m in ARGS])"
    ini = {"wordbase": {"chat_url": chat.url, "chat_token": "t"}}
    run_wordbase(tmp_path, ini, code, messages)
    from urllib.parse import parse_qs
    sent = [parse_qs(r["body"].decode(), keep_blank_values=True)["send_message"][0] for r in chat.requests]
    assert sent == ["问"] + [c + "问" + c for c in NEAR_MISSES]
