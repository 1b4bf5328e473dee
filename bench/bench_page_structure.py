"""The page evaluation's text structure and keyword search, against Python
transcriptions (Python's re, python3-jieba):

* split_sentences plus fullid_sentences, debug records printed, on text
  the process has not seen before (first pass), with the same work done
  again on it beside (warm; the memo bypassed) and the memo hit: the
  zh_CN message catalogues that Debian packages install, cut into pages
  (about 880,000 characters), and a 300-page document with tables (about
  1,400,000 characters);
* 30 line-range answers of 50 ranges each mapped to pages
  (get_page_numbers_advanced over the document's page map);
* get_ok2_word's worst case: 10 keywords that no page holds, so every part
  of every page goes to the approximate test (env BENCH_KEYWORD_PAGES pages,
  default 60), on one thread and on 8 threads at once.
Same results required."""
import contextlib
import gettext
import glob
import io
import os
import random
import re
import struct
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests"))
from fixtures_page import PromptServer, page_ini  # noqa: E402
from fixtures_segment import page_text, reference_module  # noqa: E402
from fixtures_llm import HOST_DIR, LIB  # noqa: E402
import page_structure_oracle as oracle  # noqa: E402

KEYWORD_PAGES = int(os.environ.get("BENCH_KEYWORD_PAGES", "60"))
KEYWORDS = ["量子纠缠通信设备", "深海潜水器维修", "火星探测车轮胎", "古籍修复专用纸张", "极地科考帐篷",
            "航天员训练舱体", "恐龙化石清理工具", "超导磁体冷却液", "核聚变装置外壳", "卫星姿态控制软件"]


def timed(func):
    start = time.perf_counter()
    result = func()
    return time.perf_counter() - start, result


def document(pages, paragraphs=90):
    out = []
    for p in range(pages):
        body = page_text(pages=1, seed=p, paragraphs=paragraphs).replace("第1页", "")
        out.append("Page %d\n%s" % (p + 1, body.replace("<table>", '<table border="1">', 1)))
    return "\n".join(out)


def catalogue_document(entries_per_page=40):
    """The translations of the zh_CN message catalogues, in pages."""
    texts = []
    for path in sorted(glob.glob("/usr/share/locale/zh_CN/LC_MESSAGES/*.mo")):
        try:
            with open(path, "rb") as f:
                catalogue = gettext.GNUTranslations(f)._catalog
        except (OSError, UnicodeDecodeError, struct.error):
            continue
        texts.extend(v for k, v in catalogue.items() if isinstance(v, str) and k)
    pages = []
    for i in range(0, len(texts), entries_per_page):
        pages.append("Page %d\n%s" % (i // entries_per_page + 1, "\n".join(texts[i:i + entries_per_page])))
    return "\n".join(pages)


def structure_pass(vexto_page, name, doc):
    """First pass and warm figures of the split and numbering of `doc`."""
    inner = vexto_page.split_sentences.__wrapped__
    with contextlib.redirect_stdout(io.StringIO()):
        first, got = timed(lambda: vexto_page.fullid_sentences(vexto_page.split_sentences(doc)))
        warm, again = timed(lambda: vexto_page.fullid_sentences(inner(doc)))
        hit, _ = timed(lambda: vexto_page.split_sentences(doc))
        ref_first, want = timed(lambda: oracle.fullid_sentences(oracle.split_sentences(doc, debug=True)))
        ref_warm, _ = timed(lambda: oracle.fullid_sentences(oracle.split_sentences(doc, debug=True)))
    assert got == want == again, "the numbered lists differ"
    print("split_sentences + fullid_sentences, %s, %d characters, %d elements:" % (name, len(doc), len(got)))
    print("  first pass: ours %.3f s, Python %.3f s, ratio %.1fx" % (first, ref_first, ref_first / first))
    print("  warm: ours %.3f s, Python %.3f s, ratio %.1fx; memo hit %.3f ms"
          % (warm, ref_warm, ref_warm / warm, hit * 1e3))
    return got


def import_page(server_url):
    work = tempfile.mkdtemp()
    with open(os.path.join(work, "sorvan.ini"), "w", encoding="utf-8") as f:
        f.write(page_ini(server_url, 64000))
    os.environ["MYDB_PATH"] = os.path.join(work, "mydb.sqlite3")
    sys.path[:0] = [LIB, HOST_DIR]
    cwd = os.getcwd()
    os.chdir(work)
    try:
        with contextlib.redirect_stdout(io.StringIO()):
            import vexto_page
    finally:
        os.chdir(cwd)
    return vexto_page


def reference_page_numbers(input_str, page_mapping):
    line_numbers = set()
    for item in input_str.split(","):
        if "-" in item:
            start, end = map(int, item.split("-"))
            line_numbers.update(range(start, end + 1))
        else:
            line_numbers.add(int(item.split(".")[0]))
    pages = set()
    for n in line_numbers:
        for page, lines in page_mapping.items():
            if n in lines:
                pages.add(page)
                break
    return ",".join(str(p) for p in sorted(pages))


def reference_question_keywords(content, answer, length, contained):
    """get_ok2_word after its question: the slices searched by keyword
    pattern and, where it finds nothing, by approximate containment."""
    items = answer.replace("，", ",").replace(",", "\n").split("\n")
    alternatives = []
    for item in set(items):
        key = re.sub(r"^[\s!-/:-@\[-`{-~【】（）《》‘’“”！？。，]+|[\s!-/:-@\[-`{-~【】（）《》‘’“”！？。，]+$", "",
                     item.strip())
        if len(key) > 3:
            alternatives.append("\\s*".join(c for c in key if c not in "(){}^+*?!$\\"))
    pattern = re.compile("(" + "|".join(alternatives) + ")")
    out = []
    for i in range(len(content) // length + 1):
        hits, page = [], ""
        for part in re.split(r"\n(Page \d+)", "\n" + content[i * length:(i + 1) * length].strip()):
            if re.search(r"Page \d+", part):
                page = part[5:]
            elif pattern.search(part):
                hits.append(page)
            else:
                for item in set(items):
                    if len(item) > 3 and round(contained(item, part, 0.9)[1], 2) > 0.9:
                        hits.append(page)
        out.append(",".join(sorted(hits)))
    return out


def main():
    server = PromptServer()
    server.answer = lambda p: ",".join(KEYWORDS)
    vexto_page = import_page(server.url)
    # Both sides print the debug record of every page, as the splitter does.
    catalogues = catalogue_document()
    assert len(catalogues) >= 500000, "too few catalogue texts installed"
    structure_pass(vexto_page, "zh_CN message catalogues", catalogues)
    doc = document(300)
    got = structure_pass(vexto_page, "300 generated tender pages", doc)

    mapping = vexto_page.create_page_mapping_from_text(got)
    last = max(max(v) for v in mapping.values())
    rng = random.Random(3)
    answers = []
    for _ in range(30):
        starts = sorted(rng.sample(range(1, last), 50))
        answers.append(",".join("%d-%d" % (s, s + rng.randint(0, 40)) for s in starts))
    ours, got = timed(lambda: [vexto_page.get_page_numbers_advanced(a, mapping) for a in answers])
    ref, want = timed(lambda: [reference_page_numbers(a, mapping) for a in answers])
    assert got == want, "the page lists differ"
    print("30 answers of 50 ranges to pages (%d positions): ours %.4f s, Python %.3f s, ratio %.0fx"
          % (last, ours, ref, ref / ours))

    small = document(KEYWORD_PAGES, paragraphs=30)
    qq = '{"factorName": "设备", "result": 1}'
    with contextlib.redirect_stdout(io.StringIO()):
        list(vexto_page.get_ok2_word("warm", "f", "x", "", "", qq))  # the answer is cached from here on
        ours, got = timed(lambda: list(vexto_page.get_ok2_word("t", "f", small, "", "", qq)))
        block = len(server.prompts[0]) - len("你一个是招投标文件评审专家，\n")
        reference = reference_module()
        ref, want = timed(lambda: reference_question_keywords(small, ",".join(KEYWORDS), 64000 - block - 14,
                                                              reference.is_approximately_contained))
        assert got[:-1] == want, "the page items differ"
        threads = [threading.Thread(target=lambda: list(vexto_page.get_ok2_word("t", "f", small + " " * k, "", "", qq)))
                   for k in range(8)]
        start = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        eight = time.perf_counter() - start
    print("get_ok2_word, 10 keywords without a hit, %d pages (%d characters): ours %.3f s, Python %.3f s, ratio %.1fx"
          % (KEYWORD_PAGES, len(small), ours, ref, ref / ours))
    print("  8 at once on 8 threads: %.3f s, %.1fx the work of one in %.1fx its time" % (eight, 8, eight / ours))
    server.close()


if __name__ == "__main__":
    main()
