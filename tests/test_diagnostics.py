import os
import re
import subprocess
import sys
import textwrap
import threading

import pytest

import vexto_page  # noqa: F401  registers mylog and mydate
import mydate
import mylog

CONTEXT = re.compile(r"^([0-9a-f]+)-([0-9a-f]+):(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(?:\.\d{6})?)\[(.*)\]$")


def chain_of(text):
    m = CONTEXT.match(text)
    assert m, text
    assert int(m.group(1), 16) == os.getpid()
    return m


@pytest.fixture
def job_modules(tmp_path, monkeypatch):
    (tmp_path / "job.py").write_text(textwrap.dedent("""\
        import mylog
        import helper

        def inner():
            return mylog.print_stack_linenos()

        def outer():
            return inner()

        def run():
            return inner()

        def via_run():
            return run()

        def via_lambda():
            return (lambda: mylog.print_stack_linenos())()

        def through_other_skipped():
            return helper.handle(inner)

        def through_other():
            return helper.call(inner)
        """))
    (tmp_path / "helper.py").write_text(textwrap.dedent("""\
        def handle(fn):
            return fn()

        def call(fn):
            return fn()
        """))
    monkeypatch.syspath_prepend(str(tmp_path))
    import importlib
    for name in ("job", "helper"):
        sys.modules.pop(name, None)
    return importlib.import_module("job")


def test_chain_names_module_only_on_innermost_of_a_run(job_modules):
    m = chain_of(job_modules.outer())
    assert m.group(4).endswith(">outer:8>job.inner:5>")
    assert int(m.group(2), 16) == threading.get_ident()


@pytest.mark.parametrize("call,suffix", [
    # "run" adds nothing; the next frame out is compared with its module.
    ("via_run", ">via_run:14>job.inner:5>"),
    ("via_lambda", ">via_lambda:17>job.<lambda>:17>"),
    # A skipped frame of another module between two frames of job: the outer
    # one is compared with helper and shows its module.
    ("through_other_skipped", ">job.through_other_skipped:20>job.inner:5>"),
    ("through_other", ">job.through_other:23>helper.call:5>job.inner:5>"),
])
def test_skipped_and_foreign_frames(job_modules, call, suffix):
    assert chain_of(getattr(job_modules, call)()).group(4).endswith(suffix)


def test_worker_thread_chain_starts_at_target(job_modules):
    out = {}

    def target():
        out["line"] = sys._getframe().f_lineno + 1
        out["ctx"] = job_modules.outer()
        out["ident"] = threading.get_ident()

    t = threading.Thread(target=target)
    t.start()
    t.join()
    m = chain_of(out["ctx"])
    assert int(m.group(2), 16) == out["ident"]
    assert m.group(4) == f"test_diagnostics.target:{out['line']}>outer:8>job.inner:5>"


def test_module_top_level(tmp_path):
    lib = os.path.dirname(vexto_page.__file__)
    script = tmp_path / "main.py"
    script.write_text(f"import sys\nsys.path.insert(0, {lib!r})\nimport vexto_page\nimport mylog\n\n\n"
                      "print(mylog.print_stack_linenos())\n")
    out = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, check=True).stdout
    assert out.strip().endswith("[7>]")


def test_mylog_surface():
    import collections
    import inspect as inspect_mod
    names = [n for n in vars(mylog) if not n.startswith("__")]
    assert names == ["re", "traceback", "threading", "defaultdict", "shutil", "inspect", "random",
                     "print_stack_linenos"]
    assert mylog.defaultdict is collections.defaultdict and mylog.inspect is inspect_mod
    ns = {}
    exec("from mylog import *", ns)
    assert "print_stack_linenos" in ns and "random" in ns


@pytest.mark.parametrize("seconds,text", [
    (0, "00:00"), (65, "01:05"), (3599, "59:59"), (3600, "1:00:00"), (3725, "1:02:05"),
    (360000, "100:00:00"), (-1, "59:59"), (True, "00:01"), (10**20, f"{10**20 // 3600}:46:40"),
])
def test_seconds_to_hms(seconds, text):
    assert mydate.seconds_to_hms(seconds) == text


def test_seconds_to_hms_errors():
    with pytest.raises(ValueError):
        mydate.seconds_to_hms(65.0)
    with pytest.raises(TypeError):
        mydate.seconds_to_hms("65")


def test_getdate():
    import datetime
    today = datetime.date.today()
    assert mydate.getdate("2024年5月6日") == "2024-05-06"
    assert mydate.getdate("从2024年1月1日到2024年3月1日") == "2024-03-01"
    assert mydate.getdate("明天") == (today + datetime.timedelta(days=1)).isoformat()
    assert mydate.getdate("投标截止时间为2024-05-06上午9:30") == "2024-05-06"
    for nothing in ("没有时间的句子", "", "三天", None, 123):
        assert mydate.getdate(nothing) == ""


@pytest.mark.parametrize("text, date", [
    ("2021年1月1日至今", "2026-12-21"),
    ("2024年第一季度", "2024-03-31"),
    ("2024年第二季度", "2024-06-30"),
    ("2024年第三季度", "2024-09-30"),
    ("2024年Q1", "2024-03-31"),
    ("2024年上半年", "2024-06-30"),
    ("2024年5月上旬", "2024-05-10"),
    ("2024年5月中旬", "2024-05-20"),
    ("下下周一", "2027-01-04"),
    ("24年5月1日", "2024-05-01"),
    ("20日", "2026-12-20"),
    ("三十一日", "2026-12-31"),
    ("未来三天", "2026-12-24"),
])
def test_getdate_gives_the_end_of_the_named_span(monkeypatch, text, date):
    import time
    base = time.mktime((2026, 12, 21, 12, 0, 0, 0, 0, -1))
    monkeypatch.setattr(time, "time", lambda: base)
    assert mydate.getdate(text) == date


@pytest.mark.parametrize("clock", [lambda: "soon", lambda: 1 / 0])
def test_getdate_answers_empty_text_when_the_clock_fails(monkeypatch, clock):
    import time
    monkeypatch.setattr(time, "time", clock)
    assert mydate.getdate("明天") == ""


def test_carried_modules_are_shared_whichever_deliverable_comes_first(tmp_path):
    lib = os.path.dirname(vexto_page.__file__)
    script = textwrap.dedent(f"""\
        import sys
        sys.path.insert(0, {lib!r})
        import vexto_line
        first = sys.modules["mylog"]
        import vexto_page, mylog
        assert mylog is first
        assert vexto_line.print_stack_linenos is mylog.print_stack_linenos
        print("ok")
        """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, cwd=tmp_path)
    assert out.stdout.splitlines()[-1:] == ["ok"], out.stderr


FACADE_JOB = """\
import sys
sys.path.insert(0, {lib!r})
import vexto_page, myos

def work(folder):
    myos.makedirs(folder + '/a')
    myos.mkdir(folder + '/b')
    myos.download(folder + '/missing.pdf', './tmp/x.pdf')  # the second link fails and is reported
    return list(myos.walk(folder))


work({folder!r})
work({folder!r} + '2')
"""


def test_lines_printed_by_facade_functions_show_them(tmp_path):
    lib = os.path.dirname(vexto_page.__file__)
    (tmp_path / "job.py").write_text(FACADE_JOB.format(lib=lib, folder=str(tmp_path / "f")))
    out = subprocess.run([sys.executable, "job.py"], cwd=tmp_path, capture_output=True, text=True,
                         check=True).stdout.splitlines()
    chains = {}
    for line in out:
        head, _, rest = line.partition("] ")
        chains.setdefault(rest.split(" ")[0], []).append(CONTEXT.match(head + "]").group(4))
    element = r"myos\.{}:\d+>"
    # The facade function comes innermost, after the host line that called it.
    assert re.fullmatch(r"12>job\.work:6>" + element.format("makedirs"), chains[str(tmp_path / "f/a")][0])
    # A facade function calling another shows both, the module named on the innermost.
    assert re.fullmatch(r"12>job\.work:7>mkdir:\d+>myos\.makedirs:\d+>", chains[str(tmp_path / "f/b")][0])
    # The download's error report is made inside download (the link exists already).
    assert re.fullmatch(r"13>job\.work:8>" + element.format("download"), chains["行号"][0])
    assert re.fullmatch(r"12>job\.work:9>" + element.format("walk"), chains["遍历"][0])
