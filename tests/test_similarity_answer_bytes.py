"""The LLM similarity's failed answer as the host's HTTP client reads it:
status-line and header bytes are Latin-1 text, so a byte that is no UTF-8
still gives the HTTP error, with the reason and headers the host's client
shows."""
import urllib.error
import urllib.request

import pytest
import vexto_similarity

from fixtures_llm import Reply, chat_server  # noqa: F401

PAGE = {"page": 1, "start": 0, "end": 1, "content": "a"}


def test_a_latin1_reason_and_header_give_the_hosts_http_error(chat_server):
    chat_server.script(Reply(["denied"], status=500, content_type="text/plain", reason="caf\xe9 r\xe9ponse",
                             headers=[("X-Note", "d\xe9j\xe0")]))
    with pytest.raises(urllib.error.HTTPError) as host:
        urllib.request.urlopen(urllib.request.Request(chat_server.url, data=b"{}"), timeout=10)
    with pytest.raises(RuntimeError) as ours:
        vexto_similarity.call_llm_similarity_api(PAGE, PAGE, api_url=chat_server.url, api_key="sk-test-bytes-4e1d", model="m",
                                                 timeout=10)
    cause = ours.value.__cause__
    assert str(ours.value).endswith(": " + str(host.value))
    assert (cause.code, cause.reason, cause.headers["X-Note"]) == (500, host.value.reason, host.value.headers["X-Note"])
