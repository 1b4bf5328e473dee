"""A host script: imports the deliverables and shows what they do on sample
documents and images it generates. Run with `make demo`.

It works in a temporary folder (the modules read "sorvan.ini" from the working
directory) with a local chat-completion server standing in for an LLM
(demo_model.py) and, when redis-server is installed, a private Redis for the
scoring stream's progress counters. Nothing is left behind outside that folder.
"""
import contextlib
import hashlib
import io
import json
import os
import pickle
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unicodedata
import warnings

sys.dont_write_bytecode = True  # no __pycache__ beside host/ or examples/
here = os.path.dirname(os.path.abspath(__file__))
lib = os.path.abspath(os.environ.get("VEXTO_LIB", os.path.join(here, "..", "build", "lib")))
sys.path[:0] = [lib, os.path.join(here, "..", "host"), here]

import demo_samples as samples  # noqa: E402
from demo_model import SCORING_MARK, ModelServer  # noqa: E402


def section(title):
    print()
    print("==", title)


def show_failures(lines):
    """Shows the failure reports among captured operator lines (they hold "行号")."""
    for line in lines:
        if " 行号 " in line:
            print("  ! module reported:", line.split("] ", 1)[-1])


def quietly(fn, *args, **kwargs):
    """Runs fn with the modules' own operator lines captured (failure reports
    are still shown); returns (result, lines)."""
    log = io.StringIO()
    with contextlib.redirect_stdout(log), contextlib.redirect_stderr(log), warnings.catch_warnings():
        warnings.simplefilter("ignore")
        result = fn(*args, **kwargs)
    lines = log.getvalue().splitlines()
    show_failures(lines)
    return result, lines


def pad(text, width):
    """`text` padded with blanks to `width` terminal columns (CJK characters take two)."""
    columns = sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)
    return text + " " * max(width - columns, 1)


def head_and_count(lines, shown=3, indent="    "):
    """Prints the first lines of a long listing and how many there were."""
    for line in lines[:shown]:
        print(indent + line)
    if len(lines) > shown:
        print(f"{indent}... ({len(lines)} in all)")


def show_context(mylog):
    section("call-stack context (mylog)")

    def handler():
        return mylog.print_stack_linenos()

    print("main thread:  ", handler())
    out = []
    worker = threading.Thread(target=lambda: out.append(handler()))
    worker.start()
    worker.join()
    print("worker thread:", out[0])


def show_dates(mydate):
    section("dates in tender wording (mydate)")
    for text in ["投标截止时间为2024年5月6日上午9:30，逾期不予受理",
                 "工期：从2024年6月1日至2024年12月31日",
                 "请于明天下午提交样品",
                 "质保期三年"]:
        print(f"  {text!r:40} -> {mydate.getdate(text)!r}")
    print("  seconds_to_hms(3725) =", mydate.seconds_to_hms(3725))


def show_utils(vexto_utils):
    section("arithmetic helpers (vexto_utils)")
    calc = vexto_utils.Calculator()
    print("  accumulate 5, 2.5, 10 ->", [calc.accumulate(x) for x in (5, 2.5, 10)])
    print("  add('招标', '文件') ->", vexto_utils.add("招标", "文件"))


def show_containment(vexto_line):
    section("word segmentation and approximate containment (vexto_line)")
    text = "第三章 资格要求：投标人必须具备有效的营业执照和税务登记证，近三年内无重大违法记录。"
    print("  words:", " / ".join(vexto_line.jieba_cut("投标人必须具备有效的营业执照")))
    for sentence in ["投标人须具备有效的营业执照", "投标人须提供近五年财务审计报告"]:
        contained, score, best = vexto_line.is_approximately_contained(sentence, text)
        print(f"  {sentence!r}: contained={contained} score={score:.3f} best={best!r}")


def show_storage(myos):
    section("storage facade (myos, local disk)")
    _, printed = quietly(myos.makedirs, "./docs/a.pdf.ex", exist_ok=True)
    print("  makedirs printed:", printed[0].split("] ", 1)[-1])
    with myos.open("./docs/a.pdf.ex/note.txt", "w") as f:
        f.write("招标文件摘要")
    print("  listdir ./docs/a.pdf.ex:", myos.listdir("./docs/a.pdf.ex"))
    print("  exists:", myos.path.exists("./docs/a.pdf.ex/note.txt"),
          "size:", myos.path.getsize("./docs/a.pdf.ex/note.txt"))


def show_similarity(vexto_similarity):
    section("passages two documents share (vexto_similarity)")
    shared = "投标人应当具备承担招标项目的能力，国家对投标人资格条件有规定的，投标人应当具备规定的资格条件。"
    tender = ("Page 1\n第一章 招标公告\n本项目为市政道路改造工程，资金来源为财政拨款。\n- 1 -\n"
              "Page 2\n第二章 投标人须知\n" + shared + "\n投标文件应当对招标文件提出的实质性要求和条件作出响应。\n")
    bid = ("Page 1\n投标文件\n我方已详细阅读招标文件。\n"
           "Page 2\n说明\n我方确认：" + shared + "\n其余内容略。\n第 2 页 共 3 页\n"
           "Page 3\n附件\n<table><tr><td>报价</td><td>壹佰万元</td></tr></table>\n")
    for name, text in (("tender.txt", tender), ("bid.txt", bid)):
        with open(name, "w", encoding="utf-8") as f:
            f.write(text)
    (similarity, count), _ = quietly(vexto_similarity.find_similar_sentences3, "tender.txt", "bid.txt",
                                     output_file="matches.json")
    print(f"  similarity {similarity:.2%}, {count} shared passage(s); match list written to matches.json")
    with open("matches.json", encoding="utf-8") as f:
        for match in json.load(f):
            print(f"  - tender page {match['file1Page']}, bid page {match['file2Page']}: "
                  f"{match['file1Content'].strip()}")


def show_scoring(vexto_page, mygpt, redis_on):
    section("factor evaluation of a bid (vexto_page.get_sm1_page with the page pickup)")
    print(f"  bid: {len(samples.BID_PAGES)} pages; factors:",
          ", ".join(f["factorName"] for f in samples.FACTORS))
    if not redis_on:
        print("  (redis-server is not installed: the stream runs without its progress counters and lines)")

    def getadjusts(task_id, user_id, nm, qq, adjust, adjust1, adjust2, pages, content, *rest):
        """The host's scoring generator: asks the model to score the factor on its located pages."""
        text, _ = vexto_page.get_ok_page(content, qq, pages)
        prompt = (f"你是评标专家。{SCORING_MARK}，只返回JSON（factorName, score, max, reason）。\n"
                  f"评分因素：{qq['factorName']}\n评分标准：{qq['memo']}\n<相关页面>\n{text}\n</相关页面>")
        answer = mygpt.gpt_api2(prompt, task_id)
        verdict = json.loads(answer[answer.find("{"):answer.rfind("}") + 1])  # the object inside any fence
        yield f"【{qq['factorName']}】{verdict['score']}/{verdict['max']}分：{verdict['reason']}（第{pages}页）\n\n"

    # The stream waits 5 s between output cycles; a short wait lets this small
    # bid show several cycles within the demo's time.
    vexto_page._cycle_pause = 1.0
    sm, started, real = {}, time.monotonic(), sys.stdout
    stream = vexto_page.get_sm1_page("demo-bid", "6060", "demo-model", "tpl", "bid.pdf", samples.BID_TEXT,
                                     samples.BID_TEXT, "", "投标文件", samples.FACTORS, "", "", {}, sm, getadjusts)
    counts = {"think": 0, "progress": 0}
    log = io.StringIO()
    with contextlib.redirect_stdout(log), warnings.catch_warnings():  # the stream's operator lines
        warnings.simplefilter("ignore")
        for item in stream:
            at = "%5.1fs" % (time.monotonic() - started)
            for line in item.splitlines():
                if not line.strip():
                    continue
                if not line.startswith("{"):
                    print(f"  {at} score     {line}", file=real)
                    continue
                styled = json.loads(line)
                content = styled["message"]["content"]
                if styled["style"] == "think":
                    counts["think"] += 1
                    if counts["think"] <= 4:
                        print(f"  {at} think     locator {content.strip()}", file=real)
                elif "招标问题分析" in content:  # a factor's result line ends in its index
                    index = int(content.rsplit("析", 1)[1])
                    print(f"  {at} finished  factor {index} ({samples.FACTORS[index]['factorName']})", file=real)
                else:
                    counts["progress"] += 1
                    print(f"  {at} progress  {content}", file=real)
    show_failures(log.getvalue().splitlines())
    print(f"  {counts['think']} think lines in all (the first 4 shown), {counts['progress']} progress line(s)")
    print("  located pages per factor:", {samples.FACTORS[k]["factorName"]: v for k, v in sorted(sm.items())})


def show_wordbase(wordbase):
    section("text utilities (wordbase)")
    markdown, _ = quietly(wordbase.html2md, samples.NOTICE_HTML)
    print("  notice as markdown:")
    head_and_count([line.rstrip() for line in markdown.splitlines() if line.strip()], shown=5)
    listed, _ = quietly(wordbase.dealtable2list, samples.NOTICE_HTML)
    cells = {}
    for line in listed.splitlines():
        if line.strip().startswith("列"):
            place, heading, value = line.strip().split(" ", 2)
            column, row = (int(x[1:]) for x in place.split(","))
            cells.setdefault(row, {})[heading] = value
    print("  its table as rows:")
    for row in sorted(cells)[1:]:
        print("    ", cells[row])
    sentence = "本项目最高限价为人民币一百二十万元整，采购三台设备，单价5000元，工期九十天"
    print(f"  {sentence}")
    print("    chinese_to_arabic('一百二十') ->", wordbase.chinese_to_arabic("一百二十"),
          "  arabice_to_chinese('90') ->", wordbase.arabice_to_chinese("90"))
    parts = sentence.split("，")
    print(f"    get_word_amt({parts[0]!r}) ->", quietly(wordbase.get_word_amt, parts[0], True)[0])
    print(f"    get_word_qtypricedate({'，'.join(parts[1:3])!r}) ->",
          quietly(wordbase.get_word_qtypricedate, "，".join(parts[1:3]))[0])


def show_structure(vexto_page):
    section("page ranges and sentence structure (vexto_page)")
    answer = "第3-5页，第8页"
    merged = vexto_page.merge_page_ranges(answer)
    pages = sorted(vexto_page.parse_ranges2(merged))
    print(f"  model answer {answer!r} -> merge_page_ranges {merged!r} -> parse_ranges2 {pages}")
    print("  intersect_page_ranges('1-4', '3-5, 8') ->", repr(vexto_page.intersect_page_ranges("1-4", "3-5, 8")))
    print("  ranges_to_string({9, 2, 3, 4, 7}) ->", repr(vexto_page.ranges_to_string({9, 2, 3, 4, 7})))
    sentences, _ = quietly(vexto_page.split_sentences, "Page 1\n" + samples.TENDER_PASSAGE)
    numbered = [line for line in vexto_page.fullid_sentences(sentences, "text") if not line.startswith("Page ")]
    print("  a tender passage split (split_sentences) and numbered (fullid_sentences):")
    head_and_count(numbered, shown=5)
    chapter, _ = quietly(vexto_page.find_max_chapter_by_priority, samples.TENDER_PASSAGE)
    print("  find_max_chapter_by_priority ->", chapter)


def make_documents():
    """Two documents' image folders under a 21-character store prefix, as
    the host keeps them: A holds a site photo, a text page and a seal; B a
    scaled crop of A's photo, A's text page saved again as JPEG and a copy
    of the seal."""
    import cv2
    store = "./store/demo/default/"
    doc_a, doc_b = store + "tender/bid-a.pdf", store + "tender/bid-b.pdf"
    about = samples.write_image_folders(doc_a + ".ex", doc_b + ".ex")
    cv2.imwrite(doc_a + ".ex/img_9_420_880_620_1080.png", samples.red_seal(2))
    shutil.copyfile(doc_a + ".ex/img_9_420_880_620_1080.png", doc_b + ".ex/img_11_400_860_600_1060.png")
    about["img_9_420_880_620_1080.png"] = "seal"
    about["img_11_400_860_600_1060.png"] = "copy of A's seal"
    return doc_a, doc_b, about


def inventory(folder):
    """The host's listing of an image folder, as its directory walk gives it: (folder, [], name) items."""
    return [(folder, [], name) for name in sorted(os.listdir(folder))]


def show_images(vexto_image):
    section("images of two documents (vexto_image)")
    import cv2
    doc_a, doc_b, about = make_documents()
    inv_a, inv_b = inventory(doc_a + ".ex"), inventory(doc_b + ".ex")
    for letter, listing in (("A", inv_a), ("B", inv_b)):
        print(f"  {letter}:", ", ".join(f"{name} ({about[name]})" for _, _, name in listing))
    photo, crop = doc_a + ".ex/img_4_0_0_800_600.png", doc_b + ".ex/img_7_100_120_400_345.jpg"

    paths = [folder + "/" + name for folder, _, name in inv_a + inv_b]
    hashes = {p: quietly(vexto_image.get_phash, p)[0] for p in paths}
    seal_a = doc_a + ".ex/img_9_420_880_620_1080.png"
    page_a, page_b = doc_a + ".ex/img_6_0_0_800_1100.png", doc_b + ".ex/img_2_0_0_800_1100.jpg"
    print(f"  perceptual hashes: A's page {hashes[page_a]}, B's JPEG of it {hashes[page_b]}: "
          f"Hamming distance {hashes[page_a] - hashes[page_b]}")

    stream, _ = quietly(lambda: list(vexto_image.compare_directories_with_debug(inv_a, inv_b)))
    progress, found = stream[:-1], stream[-1]
    print("  compare_directories_with_debug: progress", " ".join(progress), "then the verified pairs:")
    for pair in found:
        print(f"    {pair['image1_name']} ~ {pair['image2_name']}: confidence {pair['confidence']:.3f}, "
              f"{pair['match_count']} region matches")

    result, _ = quietly(vexto_image.draw_crop_region_on_big_image_enhanced, photo, crop)
    corners = result[1].reshape(4, 2)
    print(f"  crop location of B's image in A's photo: box x {corners[:, 0].min()}-{corners[:, 0].max()}, "
          f"y {corners[:, 1].min()}-{corners[:, 1].max()} (cut from x 200-600, y 150-450), "
          f"{result[2]} inliers, contained={result[3]}")

    single = {p: bool(quietly(vexto_image.is_single_color, p)[0]) for p in paths}
    md5 = {}
    for p in paths:
        with open(p, "rb") as f:
            md5[p] = hashlib.md5(f.read()).hexdigest()
    ocr = {p: "" for p in paths}
    search = vexto_image.find_similar_images2(doc_a, inv_a, inv_b, single, md5, hashes, ocr, 0.9, "preview.example",
                                              "甲", "乙", 1, {}, [], "demo-model")
    items, _ = quietly(lambda: list(search))
    lines = [match[0] for match in items[-1]]
    print(f"  find_similar_images2: {len(items) - 1} progress items, {len(lines)} link lines:")
    for line in lines:
        print("    " + line)

    section("image classifiers on a page, a photo and a seal (vexto_image)")
    model = train_v7_model(vexto_image, cv2)
    shown = {"page": page_a, "photo": photo, "seal": seal_a}
    columns = ["", "V6", "V7 rules", "V7 model", "V11", "colour"]
    widths = [7, 19, 18, 18, 18, 0]
    print("  " + "".join(pad(c, w) for c, w in zip(columns, widths)).rstrip())
    for label, path in shown.items():
        v6, _ = quietly(vexto_image.robust_camera_check_v6, path)
        v7, _ = quietly(vexto_image.robust_camera_check_v7, path)
        v7m, _ = quietly(vexto_image.robust_camera_check_v7, path, True, model)
        v11, _ = quietly(vexto_image.robust_camera_check_v11, path)
        colour, _ = quietly(vexto_image.classify_by_color_ratio, path)
        cells = [label, "%s %g" % (v6[0], v6[1]), "%s %g" % (v7[0], round(v7[1])), "%s %g" % (v7m[0], round(v7m[1])),
                 "%s %g" % (v11[0], round(v11[1])), "%s %g" % (colour["type"], colour["confidence"])]
        print("  " + "".join(pad(c, w) for c, w in zip(cells, widths)).rstrip())
    print("  (V7 model: a random forest trained at run time on 12 generated images; a V11 model file changes none"
          " of its answers, so V11 shows its rules)")


def train_v7_model(vexto_image, cv2):
    """Writes a tiny V7 model file: a random forest and its scaler, fitted on
    the V7 features of generated pages, photos and seals."""
    from sklearn.ensemble import RandomForestClassifier
    from sklearn.preprocessing import StandardScaler
    classifier = vexto_image.RobustCameraClassifierV7()
    kinds = {"electronic_doc": lambda s: samples.text_page(10 + s, 550, 400),
             "natural_photo": lambda s: samples.site_photo(20 + s, 300, 400),
             "stamp": lambda s: samples.red_seal(30 + s, 200 + 40 * s)}
    order = ["stamp", "device", "photo_with_document", "electronic_doc", "natural_photo", "pattern", "other"]
    rows, labels = [], []
    for kind, make in kinds.items():
        for seed in range(4):
            features, _ = quietly(classifier.extract_all_features, make(seed))
            rows.append([float(features[name]) for name in classifier.feature_names])
            labels.append(order.index(kind))
    # One row of every other type, so the forest's probability columns are all seven types.
    for kind in range(len(order)):
        if kind not in labels:
            rows.append([0.0] * len(classifier.feature_names))
            labels.append(kind)
    scaler = StandardScaler().fit(rows)
    forest = RandomForestClassifier(n_estimators=20, random_state=0).fit(scaler.transform(rows), labels)
    path = os.path.abspath("v7-model.pkl")
    with open(path, "wb") as f:
        pickle.dump(forest, f, protocol=2)
        pickle.dump(scaler, f, protocol=2)
    return path


def show_semantic(vexto_similarity, url, api_key):
    section("semantic matching of two bids (vexto_similarity)")
    local, _ = quietly(vexto_similarity.find_semantic_matches, samples.SEMANTIC_A, samples.SEMANTIC_B)
    print(f"  find_semantic_matches (TF-IDF, local): {len(local)} match(es)")
    for m in local:
        print(f"    A p{m['page_file1']} ~ B p{m['page_file2']} score {m['semantic_score']:.2f}: {m['content'][:30]}…")
    # The model is asked about the most similar page pairs; passages already matched are not offered again.
    found, _ = quietly(vexto_similarity.find_llm_semantic_matches, samples.SEMANTIC_A, samples.SEMANTIC_B, local,
                       page_threshold=0.3, api_url=url, api_key=api_key, timeout=10)
    print(f"  find_llm_semantic_matches (the local model server), beside those: {len(found)} more")
    for m in found:
        print(f"    A p{m['page_file1']} ~ B p{m['page_file2']} ({m['llm_similarity_type']}, {m['llm_reason']}):")
        print(f"      A: {m['content']}")
        print(f"      B: {m['content_file2']}")


def show_llm(mygpt):
    section("LLM client (mygpt, against the local model server)")
    answer, _ = quietly(mygpt.gpt_api2, "本项目的资格要求在哪几页？", "demo-task")
    print("  gpt_api2 ->", answer)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@contextlib.contextmanager
def private_redis(folder):
    """A redis-server on a free local port, without persistence, working in
    `folder`; yields its settings, or None when redis-server is not installed."""
    binary = shutil.which("redis-server")
    if binary is None:
        yield None
        return
    port, password = free_port(), secrets.token_hex(16)
    proc = subprocess.Popen([binary, "--port", str(port), "--bind", "127.0.0.1", "--save", "", "--appendonly", "no",
                             "--dir", folder, "--requirepass", password],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=0.1).close()
                break
            except OSError:
                time.sleep(0.05)
        yield {"host": "127.0.0.1", "port": port, "db": 0, "password": password}
    finally:
        proc.terminate()
        proc.wait()


def main():
    api_key = secrets.token_hex(16)  # the semantic matching's bearer key; never printed
    # Scores take the model longer to write than page lists.
    server = ModelServer(delay=lambda prompt: 1.5 if SCORING_MARK in prompt else 0.2)
    semantic_server = ModelServer(api_key=api_key)
    with tempfile.TemporaryDirectory() as work, private_redis(work) as redis:
        os.chdir(work)
        with open("sorvan.ini", "w", encoding="utf-8") as f:
            f.write(f"[model]\nname = demo-model\nname1m = demo-model\nurl = {server.url}\nurl1m = {server.url}\n"
                    "nchunk = 4000\n\n[start]\n")
            if redis:
                f.write("\n[redis]\n" + "".join(f"{k} = {v}\n" for k, v in redis.items()))
        os.environ["MYDB_PATH"] = os.path.join(work, "mydb.sqlite3")
        with contextlib.redirect_stdout(io.StringIO()):  # start-up lines of the carried modules
            import vexto_page  # registers myos, mylog, mydate, mygpt, wordbase, myapprox
            import mydate
            import mygpt
            import mylog
            import myos
            import vexto_image
            import vexto_line
            import vexto_similarity
            import vexto_utils
            import wordbase
        started = time.monotonic()
        show_scoring(vexto_page, mygpt, redis is not None)
        show_wordbase(wordbase)
        show_structure(vexto_page)
        show_context(mylog)
        show_dates(mydate)
        show_utils(vexto_utils)
        show_containment(vexto_line)
        show_storage(myos)
        show_similarity(vexto_similarity)
        show_semantic(vexto_similarity, semantic_server.url, api_key)
        show_images(vexto_image)
        show_llm(mygpt)
        print(f"\n(demo sections ran in {time.monotonic() - started:.1f} s)")
        os.chdir(here)
    server.close()
    semantic_server.close()


if __name__ == "__main__":
    main()
