"""vexto_line's set-up: names, documentation, memos, locks and threads."""
import os
import subprocess
import sys
import threading

import pytest

import vexto_line
from fixtures_segment import page_text, probe_sentences

SCORE_DOC = ("\n    改进的匹配分数计算\n    参数:\n        query_words: 查询词列表\n        window_words: 窗口词列表\n"
             "    返回:\n        匹配分数(0-1)\n    ")
CONTAINED_DOC = ("\n    最终版近似包含判断\n    \n    参数:\n        sentence: 要查找的句子\n        long_text: 大段文字\n"
                 "        threshold: 匹配阈值(0-1之间)\n    \n    返回:\n        bool: 是否近似包含\n    ")


def test_names_and_documentation():
    names = list(vars(vexto_line))
    public = ["jieba", "Counter", "math", "re", "lru_cache", "wraps", "threading", "synchronized", "cache_lock",
              "preprocess_text", "cache_lock2", "jieba_cut", "calculate_match_score", "is_approximately_contained",
              "test"]
    # mylog's names come first (star-imported); re and threading keep the
    # places mylog gave them, as rebinding a name does.
    assert names.index("print_stack_linenos") < names.index("jieba")
    own = [n for n in public if n not in ("re", "threading")]
    if "os" in names:  # the storage facade, in builds that have it
        assert vexto_line.os.__name__ == "myos"
        own.insert(0, "os")
    assert [n for n in names if n in own] == own
    assert vexto_line.preprocess_text.__name__ == "preprocess_text"
    assert vexto_line.preprocess_text.__doc__ == "文本预处理：清洗特殊字符，统一格式"
    assert vexto_line.jieba_cut.__doc__ == "使用jieba进行分词，并过滤停用词"
    assert vexto_line.calculate_match_score.__doc__ == SCORE_DOC
    assert vexto_line.is_approximately_contained.__doc__ == CONTAINED_DOC
    decorator = vexto_line.synchronized(threading.Lock())
    assert decorator.__name__ == "decorator"
    assert [f.__doc__ for f in (vexto_line.test, vexto_line.synchronized, decorator)] == [None, None, None]
    assert type(vexto_line.cache_lock) is type(threading.Lock()) and vexto_line.cache_lock is not vexto_line.cache_lock2


def test_probe_prints_line_ok(capsys):
    assert vexto_line.test() is None
    assert capsys.readouterr().out == "line ok\n"


def test_loading_prints_nothing_of_its_own(tmp_path):
    # A fresh process without a settings file: the storage facade announces
    # the local disk; loading itself prints nothing and runs no self-test.
    lib = os.path.dirname(vexto_line.__file__)
    script = f"import sys; sys.path.insert(0, {lib!r}); import vexto_line; print('loaded'); vexto_line.test()"
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, cwd=tmp_path, check=True)
    own = [line for line in run.stdout.splitlines() if "未配置 MinIO，使用本地文件系统" not in line]
    assert own == ["loaded", "line ok"]


def test_synchronized_holds_the_lock_and_keeps_name():
    lock = threading.Lock()
    seen = []

    def step(a, b=0):
        """step doc"""
        seen.append(lock.locked())
        if a < 0:
            raise ValueError("negative")
        return a + b

    wrapper = vexto_line.synchronized(lock)(step)
    assert (wrapper.__name__, wrapper.__doc__, wrapper.__wrapped__) == ("step", "step doc", step)
    assert wrapper(1, b=2) == 3
    with pytest.raises(ValueError):
        wrapper(-1)
    assert seen == [True, True] and not lock.locked()


def test_memo_returns_the_stored_object_until_evicted():
    for step in (vexto_line.preprocess_text, vexto_line.jieba_cut):
        first = step("记忆测试 文本")
        assert step("记忆测试 文本") is first
        for i in range(10000):
            step(f"其他文本{i}")
        assert step("记忆测试 文本") is not first
        assert step("记忆测试 文本") == first


@pytest.mark.parametrize("step_name", ["preprocess_text", "jieba_cut"])
def test_a_hit_counts_as_a_use_up_to_the_last_entry(step_name):
    # A hit makes its entry the most recently used: it survives 9999 newer
    # texts and leaves with the 10000th.
    step = getattr(vexto_line, step_name)
    first = step("最近使用测试 文本")
    for i in range(5000):
        step(f"较早的文本{step_name}{i}")
    assert step("最近使用测试 文本") is first
    for i in range(9999):
        step(f"较新的文本{step_name}{i}")
    assert step("最近使用测试 文本") is first
    for i in range(10000):
        step(f"最新的文本{step_name}{i}")
    assert step("最近使用测试 文本") is not first


@pytest.mark.parametrize("step_name, lock_name", [("preprocess_text", "cache_lock"), ("jieba_cut", "cache_lock2")])
def test_hits_do_not_wait_for_the_step_lock(step_name, lock_name):
    step, lock = getattr(vexto_line, step_name), getattr(vexto_line, lock_name)
    stored = step("锁外命中的文本")
    results = {}
    lock.acquire()
    try:
        hit = threading.Thread(target=lambda: results.update(v=step("锁外命中的文本")))
        hit.start()
        hit.join(30)
        assert results.get("v") is stored
    finally:
        lock.release()


def test_failed_call_leaves_lock_free():
    with pytest.raises(TypeError):
        vexto_line.preprocess_text(None)
    assert not vexto_line.cache_lock.locked() and not vexto_line.cache_lock2.locked()


def test_step_locks_are_the_module_locks_and_independent():
    # While the host holds cache_lock, a preprocess_text miss waits for it
    # but a jieba_cut miss does not.
    results = {}
    vexto_line.cache_lock.acquire()
    try:
        normalise = threading.Thread(target=lambda: results.update(n=vexto_line.preprocess_text("等待锁的新文本")))
        cut = threading.Thread(target=lambda: results.update(c=vexto_line.jieba_cut("不等待锁的新文本")))
        normalise.start()
        cut.start()
        cut.join(30)
        assert results.get("c") == ["不", "等待", "锁", "的", "新", "文本"]
        normalise.join(0.2)
        assert normalise.is_alive() and "n" not in results
    finally:
        vexto_line.cache_lock.release()
    normalise.join(30)
    assert results["n"] == "等待锁的新文本"


@pytest.mark.parametrize("lock_name, text", [("cache_lock", "主机持有规范化锁时的新页面文字"),
                                             ("cache_lock2", "主机持有分词锁时的新页面文字")])
def test_containment_misses_wait_for_a_step_lock_the_host_holds(lock_name, text):
    # The containment test's own misses honour the host's hold of either
    # step lock, and leave it free and usable afterwards.
    lock = getattr(vexto_line, lock_name)
    results = {}
    lock.acquire()
    try:
        worker = threading.Thread(
            target=lambda: results.update(r=vexto_line.is_approximately_contained("从未见过的句子", text)))
        worker.start()
        worker.join(0.3)
        assert worker.is_alive() and "r" not in results
    finally:
        lock.release()
    worker.join(30)
    assert results["r"][0] is False
    assert not lock.locked() and lock.acquire(blocking=False)
    lock.release()


def test_threads_agree_with_serial_results():
    text = page_text(pages=4, seed=21)
    sentences = probe_sentences(text, count=80, seed=5)
    serial = [vexto_line.is_approximately_contained(s, text, 0.8) for s in sentences]
    out = [None] * len(sentences)

    def run(k):
        for i in range(k, len(sentences), 4):
            out[i] = vexto_line.is_approximately_contained(sentences[i], text, 0.8)

    threads = [threading.Thread(target=run, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert out == serial


def test_myapprox_has_its_own_memos_and_locks():
    import vexto_page  # noqa: F401  (installs the carried modules)
    import myapprox
    assert myapprox is not vexto_line and myapprox.cache_lock is not vexto_line.cache_lock
    text = "两个副本各自记忆"
    assert myapprox.jieba_cut(text) == vexto_line.jieba_cut(text)
    assert myapprox.jieba_cut(text) is not vexto_line.jieba_cut(text)
    assert myapprox.is_approximately_contained.__doc__ == CONTAINED_DOC
