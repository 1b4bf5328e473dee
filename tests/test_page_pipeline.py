"""vexto_page's factor pipeline: the scoring stream get_sm1_page, the factor
task _get_sm1_page and one factor's evaluation __get_sm1_page, with a host
stand-in for the page pickup and the host's scoring generator, the SQLite
task store and a real redis-server."""
import json
import os
import re
import textwrap

import pytest

from fixtures_llm import ini_text, redis_server, run_client  # noqa: F401

URL = "http://127.0.0.1:9/v1/chat/completions"  # never asked: the pickup is the host's stand-in

# Host side of every test: a page pickup that records its calls and answers
# PAGES[factor name] (think lines for the user "thinker"), a scoring generator
# that yields SCORES[factor name], and the stream drained into a list.
HOST = '''
import json, os, threading, time, queue
import vexto_page, mydb
vexto_page._cycle_pause = 0.02
CALLS, LOCK = [], threading.Lock()
PAGES, SCORES, ADJUST_ARGS = {}, {}, []

def factor_name(question):
    return json.loads(question.split("\\n")[1])["factorName"] if "factorName\\":" in question else \\
        question.split("factorName:")[1].split("\\n")[0]

def pickup(task_id, filename, content, ssdir1, ssdir, question, model_id, user_id, bB, bE, bD, bX, bH, bW):
    name = factor_name(question)
    with LOCK:
        CALLS.append({"name": name, "question": question, "switches": [bB, bE, bD, bX, bH, bW],
                      "args": [task_id, filename, content, ssdir1, ssdir, model_id, user_id]})
    if user_id == "thinker":
        yield "think %s\\n" % name
    yield (PAGES.get(name, "1-2"), "keywords")

def getadjusts(*args):
    with LOCK:
        ADJUST_ARGS.append(list(args))
    for item in SCORES.get(args[3]["factorName"], ["score %s\\n" % args[3]["factorName"]]):
        yield item

vexto_page.pickup_pages = pickup

def drain(seq):
    items = []
    for item in seq:
        items.append(item)
    return items

def stream(factors, sm=None, task="t1", user="u", cueword2d=None, getadjusts=getadjusts, docsname="文档"):
    sm = {} if sm is None else sm
    items = drain(vexto_page.get_sm1_page(task, user, "model-a", "tpl", "doc.pdf", "Page 1\\nx", "d1", "d2",
                                          docsname, factors, "cw2", "cw2j", cueword2d or {}, sm, getadjusts))
    return items, sm
'''


def ini(tmp_path, redis=None, start=None):
    sections = {"model": {"name": "m", "url": URL, "nchunk": 1000}, "start": dict(start or {})}
    if redis:
        sections["redis"] = {"host": redis["host"], "port": redis["port"], "db": 0, "password": redis["password"]}
    return ini_text(sections)


def host(tmp_path, code, redis=None, start=None, timeout=120):
    return run_client(tmp_path, ini(tmp_path, redis, start), HOST + textwrap.dedent(code), timeout=timeout)


def process(content):
    return json.dumps({"style": "process", "message": {"content": content}}) + "\n"


def result_line(num, docsname="文档"):
    return process("%s,招标问题分析%d" % (docsname, num))


def test_factors_are_decided_submitted_and_streamed(tmp_path):
    factors = [
        {"factorName": "A", "memo": "ma"},                                   # submitted
        {"factorName": "B", "memo": "mb", "memo2": "x", "info": "y"},        # memo2 and info differ: left out
        {"factorName": "C", "memo": "mc", "info": "mc"},                     # memo2 absent: compared through memo
        {"factorName": "D", "memo": "md"},                                   # has a default text: "*"
        {"factorName": "E", "memo": "md", "memo2": " ", "info": "i"},        # blank memo2: submitted
        {"factorName": "F", "memo": " 评审细则： ", "memo2": "z", "info": "z"},  # heading memo: info instead
        {"factorName": "G", "memo": "mg"},                                   # only-whitespace default: no default
    ]
    value, out = host(tmp_path, """
        PAGES.update({"A": "3-4", "C": "5"})
        items, sm = stream(%r, user="thinker", cueword2d={"D": " dflt ", "G": "  ", "A": ""})
        result({"items": items, "sm": {str(k): v for k, v in sm.items()},
                "calls": sorted(CALLS, key=lambda c: c["name"]), "adjust": sorted(ADJUST_ARGS, key=lambda a: a[2])})
    """ % factors)
    submitted = {"A": 0, "C": 2, "E": 4, "F": 5, "G": 6}
    assert value["sm"] == {"0": "3-4", "1": "", "2": "5", "3": "*", "4": "1-2", "5": "1-2", "6": "1-2"}
    assert [c["name"] for c in value["calls"]] == sorted(submitted)
    call = value["calls"][0]
    assert call["args"] == ["t1", "doc.pdf", "Page 1\nx", "d1", "d2", "model-a", "thinker"]
    assert call["question"] == ("<问题和回答模版>\n" + json.dumps(factors[0], ensure_ascii=False)
                                + "\n</问题和回答模版>\n<输出格式>\n")
    assert call["switches"] == [False, False, True, True, False, True]
    # the scoring generator's 15 arguments
    adjust = {a[3]["factorName"]: a for a in value["adjust"]}
    assert adjust["A"] == ["t1", "thinker", 0, factors[0], None, None, None, "3-4", "Page 1\nx", "", "ma", "cw2",
                           "cw2j", False, True]
    assert adjust["F"][9:11] == ["", "z"]
    items = value["items"]
    results = [i for i in items if i.startswith('{"style"')]
    assert sorted(results) == sorted(result_line(n) for n in submitted.values())
    text = "".join(i for i in items if not i.startswith('{"style"'))
    for name in submitted:
        assert text.count("think %s\n" % name) == 1 and text.count("score %s\n" % name) == 1
    # a factor's own texts reach the host in order
    assert text.index("think A\n") < text.index("score A\n")
    assert "-------招标------- doc.pdf [{'factorName': 'A'" in out
    assert re.search(r"\] ---domemo--- z\n", out) and "-- 并发1等待快速 -- {'factorName': 'A', 'memo': 'ma'} 0 1 1 2" in out
    assert re.search(r"-- 并发 -- 招标 5 运行 1 完成 5 ,待返回\(0 0 0 0 0\)\n.*\] \['', '', '', '', ''\]\n", out)


def test_no_factor_no_item(tmp_path, redis_server):
    value, out = host(tmp_path, """
        items, sm = stream([])
        result([items, sm, vexto_page.myredis.get("task_process_count:t1").decode()])
    """, redis=redis_server)
    assert value == [[], {}, "0"]
    assert "-- 并发 -- 招标 0 运行 0 完成 0 ,待返回()" in out


def test_paragraphs_stream_one_per_cycle_and_the_rest_at_the_end(tmp_path):
    value, _ = host(tmp_path, """
        seen = threading.Event()
        def slow(*args):
            yield "A\\n\\nB"
            seen.wait(20)
        out = []
        for item in vexto_page.get_sm1_page("t", "u", "m", "tpl", "f", "c", "", "", "d", [{"factorName": "F",
                                            "memo": "m"}], None, None, {}, {}, slow):
            out.append(item)
            if item == "A\\n":
                seen.set()
        result(out)
    """)
    assert value == ["A\n", process("d,招标问题分析0"), "B"]


def test_a_finished_quiet_factor_lets_the_others_stream(tmp_path):
    # Factor 0 streams its text and finishes; factor 1's text then streams
    # while its task still runs (it waits for the host to have seen it).
    value, _ = host(tmp_path, """
        first_out, seen = threading.Event(), threading.Event()
        def scores(*args):
            if args[2] == 0:
                yield "xxxx"
                first_out.set()
            else:
                first_out.wait(20)
                yield "y"
                seen.wait(20)
        out = []
        for item in vexto_page.get_sm1_page("t", "u", "m", "tpl", "f", "c", "", "", "d",
                                            [{"factorName": "P", "memo": "m"}, {"factorName": "Q", "memo": "m"}],
                                            None, None, {}, {}, scores):
            out.append(item)
            if item == "y":
                seen.set()
        result([out, seen.is_set()])
    """)
    out, _ = value
    first_done = max(out.index("xxxx"), out.index(process("d,招标问题分析0")))
    assert first_done < out.index("y") < out.index(process("d,招标问题分析1"))


def test_equal_buffers_choose_the_later_factor(tmp_path):
    value, _ = host(tmp_path, """
        both = threading.Barrier(2)
        def scores(*args):
            yield "ab%d" % args[2]
            both.wait(20)
        seq = vexto_page.get_sm1_page("t", "u", "m", "tpl", "f", "c", "", "", "d",
                                      [{"factorName": "P", "memo": "m"}, {"factorName": "Q", "memo": "m"}],
                                      None, None, {}, {}, scores)
        vexto_page._cycle_pause = 2.0  # both texts are queued before the first choice, on a busy machine too
        result(drain(seq))
    """)
    assert [i for i in value if not i.startswith('{"style"')] == ["ab1", "ab0"]


def test_progress_lines_and_counters(tmp_path, redis_server):
    value, out = host(tmp_path, """
        r = vexto_page.myredis
        r.execute_command("SET", "task_process_count:t1", 99)
        def counted(*args):
            if args[2] == 0:
                r.execute_command("INCRBY", "task_process_count:t1", 10)
                r.execute_command("INCRBY", "task_process_finish:t1", 3)
                time.sleep(0.3)
            yield "s%d\\n" % args[2]
        factors = [{"factorName": "P", "memo": "m"}, {"factorName": "Q", "memo": "m"},
                   {"factorName": "R", "memo": "m", "memo2": "a", "info": "b"}, {"factorName": "S", "memo": "m"}]
        items, sm = stream(factors, cueword2d={"S": "dflt"}, getadjusts=counted, docsname="文档")
        keys = ["task_process_%s:t1" % k for k in ("thread", "count", "finish")]
        result([items, [r.get(k).decode() for k in keys], [r.execute_command("TTL", k) for k in keys]])
    """, redis=redis_server)
    items, counters, ttls = value
    assert counters == ["2", "10", "3"]
    assert all(0 < t <= 3600 for t in ttls)
    progress = [i for i in items if "%" in i]
    # 4 factors, 2 tasks started, 10 questions planned, 3 finished
    assert progress and progress[-1] == process("文档,40.0%") and "\\u6587\\u6863,40.0%" in progress[-1]
    assert "文档,30.0%" in out and re.search(r"\] 10 3\n", out)


def test_counters_renew_their_expiry_on_every_increment(tmp_path, redis_server):
    value, _ = host(tmp_path, """
        import queue
        r = vexto_page.myredis
        r.execute_command("SETEX", "task_process_thread:t9", 5, 0)
        q = queue.Queue()
        nm = vexto_page._get_sm1_page(q, "t9", "u", "m", "tpl", "f", "c", "", "", {"factorName": "P", "memo": "m"},
                                      "", "", None, None, {}, {}, 3, None, False, None, None, None, "", "m")
        result([nm, r.get("task_process_thread:t9").decode(), r.execute_command("TTL", "task_process_thread:t9")])
    """, redis=redis_server)
    assert value[:2] == [3, "1"] and value[2] > 3000


@pytest.mark.parametrize("redis_on", [False, True])
def test_factor_task_moves_items_and_returns_its_key(tmp_path, redis_server, redis_on):
    value, out = host(tmp_path, """
        import queue
        def raw(*args):
            yield None
            yield {"k": 1}
            yield "t"
        def broken(*args):
            yield "before"
            raise RuntimeError("scoring broke")
        def args(q, task, gen):
            return [q, task, "u", "m", "tpl", "f", "c", "", "", {"factorName": "P", "memo": "m"}, "", "", None, None,
                    {}, {}, 7, gen, False, None, None, None, "", "m"]
        out = {}
        for name, gen in (("raw", raw), ("broken", broken), ("none", None)):
            q = queue.Queue()
            nm = vexto_page._get_sm1_page(*args(q, "t", gen))
            out[name] = [nm, [repr(x) for x in q.queue]]
        q = queue.Queue()
        try:
            out["number id"] = vexto_page._get_sm1_page(*args(q, 5, raw))
        except TypeError as e:
            out["number id"] = ["TypeError", q.qsize()]
        result(out)
    """, redis=redis_server if redis_on else None)
    assert value["raw"] == [7, ["None", "{'k': 1}", "'t'"]]
    assert value["broken"] == [7, ["'before'"]] and "scoring broke" in out
    assert value["none"] == [7, []]
    if redis_on:
        assert value["number id"] == ["TypeError", 0]
    else:
        assert value["number id"] == 7


def test_cancel_withdraws_unstarted_factors(tmp_path):
    value, _ = host(tmp_path, """
        mydb.put_task("tc", {})
        workers = os.cpu_count()
        def blocked(*args, **kw):
            with LOCK:
                CALLS.append(args[5])
            while not mydb.cancelled_task("tc"):
                time.sleep(0.01)
            time.sleep(0.5)  # the stream sees the cancellation before a worker frees up
            yield ("1", "")
        vexto_page.pickup_pages = blocked
        def canceller():
            while len(CALLS) < workers:
                time.sleep(0.01)
            time.sleep(0.1)
            mydb.cancel_task("tc")
        threading.Thread(target=canceller).start()
        factors = [{"factorName": "F%d" % i, "memo": "m"} for i in range(workers + 3)]
        items, sm = stream(factors, task="tc")
        result([workers, len(CALLS), items, sorted(v for v in sm.values())])
    """)
    workers, calls, items, sm = value
    assert calls == workers
    # running factors ran on to their own cancellation check: no scoring item
    assert [i for i in items if not i.startswith('{"style"')] == []
    assert sm == [""] * 3 + ["1"] * workers


def test_close_withdraws_unstarted_factors_and_waits_for_running_ones(tmp_path):
    value, _ = host(tmp_path, """
        workers = os.cpu_count()
        release = threading.Event()
        done = []
        def blocked(*args, **kw):
            with LOCK:
                CALLS.append(args[5])
            yield "think\\n"
            release.wait(20)
            time.sleep(0.05)
            done.append(1)
            yield ("1", "")
        vexto_page.pickup_pages = blocked
        factors = [{"factorName": "F%d" % i, "memo": "m"} for i in range(workers + 3)]
        seq = vexto_page.get_sm1_page("t", "u", "m", "tpl", "f", "c", "", "", "d", factors, None, None, {}, {})
        first = next(seq)
        while len(CALLS) < workers:
            time.sleep(0.01)
        release.set()
        seq.close()
        result([workers, len(CALLS), len(done), first])
    """)
    workers, calls, done, first = value
    assert calls == done == workers and first == "think\n"


@pytest.mark.parametrize("case", ["no memo", "redis down", "not a list", "failed task"])
def test_failures_end_the_stream_with_one_report(tmp_path, redis_server, case):
    redis = {"host": "127.0.0.1", "port": 9, "password": "x"} if case == "redis down" else redis_server
    value, out = host(tmp_path, """
        case = %r
        factors = [{"factorName": "P", "memo": "m"}, {"factorName": "Q"}]
        if case == "not a list":
            factors = 5
        if case == "failed task":
            # Once a pickup has run, a task starting later cannot count itself
            # (the counter is no integer), and the progress check, missing a
            # counter, stays quiet: the stream fails reading that task's result.
            r = vexto_page.myredis
            def spoiling(*args):
                r.execute_command("DEL", "task_process_count:t1")
                r.execute_command("SET", "task_process_thread:t1", "abc")
                yield ("1", "")
            vexto_page.pickup_pages = spoiling
            factors = [{"factorName": "F%%d" %% i, "memo": "m"} for i in range(os.cpu_count() + 1)]
        items, sm = stream(factors)
        result([items, {str(k): v for k, v in sm.items()}])
    """ % case, redis=redis)
    items, sm = value
    assert out.count("行号") == 1
    if case != "failed task":
        assert items == []
    if case == "no memo":
        # the first factor was submitted and waited for; its text is not streamed
        assert sm == {"0": "1-2"} and "'memo'" in out
    if case == "failed task":
        assert "not an integer" in out


def test_failing_scoring_is_reported_inside_its_factor(tmp_path):
    value, out = host(tmp_path, """
        def failing(*args):
            yield "partial\\n"
            raise ValueError("host scoring failed")
        items, sm = stream([{"factorName": "P", "memo": "m"}], getadjusts=failing)
        result(items)
    """)
    assert value == ["partial\n", process("文档,招标问题分析0")] or value == [process("文档,招标问题分析0"), "partial\n"]
    assert "host scoring failed" in out


def evaluation_code(call_args="", setup=""):
    return textwrap.dedent(setup) + textwrap.dedent("""
        sm = {}
        args = dict(task_id="t", user_id="u", model_id="mid", template_id="tpl", filename="f", content="c",
                    ssdir1="", ssdir="", qq={"factorName": "P", "memo": "m"}, ssmemo2="m2", ssinfo="i1",
                    cueword2=None, cueword2j=None, cueword2d={}, sm=sm, nm=4, getadjusts=getadjusts,
                    ballbid=False, adjust=None, adjust1=None, adjust2=None, cuedefault="", domemo="m")
        args.update(%s)
        items = drain(getattr(vexto_page, "__get_sm1_page")(*args.values()))
        result({"items": items, "sm": sm, "calls": CALLS, "adjusted": len(ADJUST_ARGS)})
    """ % (call_args or "{}"))


@pytest.mark.parametrize("exclusion, reports, stored", [
    (None, 0, True),
    ('[{"total": " ", "part": "", "standard": "", "directory": "SD-SX-"}]', 0, True),
    ("not json", 1, True),
    ('[{"total": "x"}]', 1, True),
    ("DIRECTORY", 1, False),
])
def test_exclusion_file(tmp_path, exclusion, reports, stored):
    if exclusion == "DIRECTORY":
        os.makedirs(tmp_path / "model" / "mid" / "exclude.tpl")
    elif exclusion is not None:
        os.makedirs(tmp_path / "model" / "mid")
        (tmp_path / "model" / "mid" / "exclude.tpl").write_text(exclusion, encoding="utf-8")
    value, out = host(tmp_path, evaluation_code())
    assert "] ./model/mid/exclude.tpl\n" in out
    assert out.count("行号") == reports
    if stored:
        # the markers leave the locators as the settings chose them
        assert value["calls"][0]["switches"] == [False, False, True, True, False, True]
        assert value["sm"] == {"4": "1-2"} and value["items"] == ["score P\n"]
        assert re.search(r"\] m2\n.*\] i1\n", out)
    else:
        assert value == {"items": [], "sm": {}, "calls": [], "adjusted": 0}


def test_exclusion_path_takes_plain_names_only(tmp_path):
    os.makedirs(tmp_path / "model" / "x")
    (tmp_path / "model" / "x" / "exclude.tpl").write_text("secret", encoding="utf-8")
    value, out = host(tmp_path, evaluation_code('{"model_id": "../model/x"}'))
    assert "secret" not in out and value["sm"] == {"4": "1-2"}


@pytest.mark.parametrize("mode, switches", [
    (None, [False, False, True, True, False, True]),
    ("most_quickly", [False, False, True, False, False, False]),
    ("more_quickly", [False, False, True, True, False, False]),
    ("More_quickly", [False, False, True, True, False, True]),
])
def test_locator_switches_follow_the_setting(tmp_path, mode, switches):
    value, _ = host(tmp_path, evaluation_code(), start={"algorithm_pickup": mode} if mode else None)
    assert value["calls"][0]["switches"] == switches


@pytest.mark.parametrize("qq, question", [
    ({"factorName": "资质", "memo": "m"}, "<问题和回答模版>\n</问题和回答模版>\nfactorName:资质\n<输出格式>\n"),
    ({"factorName": "资质", "memo": "m", "info": "说明"},
     "<问题和回答模版>\n</问题和回答模版>\nfactorName:资质\ninfo:说明\n<输出格式>\n"),
])
def test_compact_question_for_the_listed_models(tmp_path, qq, question):
    value, _ = host(tmp_path, evaluation_code('{"model_id": "dab3bd00-c9b4-11ef-a7bc-0242ac110002", "qq": %r}' % qq))
    assert value["calls"][0]["question"] == question


def test_cancelled_task_still_picks_pages_but_passes_no_scoring_item(tmp_path):
    value, _ = host(tmp_path, evaluation_code(setup='mydb.put_task("t", {}, cancelled=True)\n'))
    assert value["sm"] == {"4": "1-2"} and value["items"] == [] and value["adjusted"] == 1


def test_evaluation_without_scoring_or_with_a_failing_pickup(tmp_path):
    value, _ = host(tmp_path, evaluation_code('{"getadjusts": None, "user_id": "thinker"}'))
    assert value["items"] == ["think P\n"] and value["sm"] == {"4": "1-2"}
    value, out = host(tmp_path, evaluation_code(setup="""
        def pickup_fails(*args):
            yield "think\\n"
            raise OSError("pickup failed")
        vexto_page.pickup_pages = pickup_fails
    """))
    assert value == {"items": ["think\n"], "sm": {}, "calls": [], "adjusted": 0}
    assert "pickup failed" in out and out.count("行号") == 1
