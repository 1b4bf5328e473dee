"""One document scored end to end: the scoring stream, the real page pickup
with its locators, and the chat server answering every chunk question."""
import re

from fixtures_llm import redis_server, run_client  # noqa: F401
from fixtures_page import page_ini, prompt_server  # noqa: F401

DOC = "\n".join("Page %d\n第%d页 投标人资质证书与营业执照的说明文字。" % (i, i) for i in range(1, 7))


def test_factor_scored_on_the_pages_the_locators_found(prompt_server, tmp_path, redis_server):
    # Page questions answer pages 2-3; line and keyword questions get the same
    # text, which they read as numbers or keywords as their own rules say.
    prompt_server.answer = lambda prompt: "2-3"
    value, out = run_client(tmp_path, page_ini(prompt_server.url, 4000, redis_server), """
        import vexto_page
        vexto_page._cycle_pause = 0.02
        seen = []
        def getadjusts(task_id, user_id, nm, qq, adjust, adjust1, adjust2, pages, *rest):
            seen.append(pages)
            yield "评分 %s %s\\n\\n" % (qq["factorName"], pages)
        sm = {}
        factors = [{"factorName": "资质", "memo": "营业执照"}]
        items = list(vexto_page.get_sm1_page("t9", "u", "m", "tpl", "doc.pdf", ARGS, ARGS, ARGS, "文档",
                                             factors, "", "", {}, sm, getadjusts))
        result([items, sm, seen, vexto_page.myredis.get("task_process_count:t9").decode()])
    """, args=DOC)
    items, sm, seen, planned = value
    assert seen == [sm["0"]] and re.fullmatch(r"[\d, -]+", sm["0"]) and "2-3" in sm["0"]
    assert "评分 资质 %s\n" % sm["0"] in "".join(items)
    result_lines = [i for i in items if i.startswith('{"style": "process"') and "\\u62db\\u6807" in i]
    assert len(result_lines) == 1  # the factor's result line
    assert int(planned) >= 1 and len(prompt_server.prompts) >= 1
