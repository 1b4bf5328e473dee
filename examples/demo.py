"""A host script: imports the deliverables and shows what they do on sample
documents and images it generates. Run with `make demo`.

It works in a temporary folder (the modules read "sorvan.ini" from the working
directory) with a tiny local chat-completion server standing in for an LLM.
"""
import contextlib
import io
import json
import os
import sys
import tempfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

here = os.path.dirname(os.path.abspath(__file__))
lib = os.path.abspath(os.environ.get("VEXTO_LIB", os.path.join(here, "..", "build", "lib")))
sys.path[:0] = [lib, os.path.join(here, "..", "host")]


class ChatServer(BaseHTTPRequestHandler):
    """Answers every chat-completion request with a short fixed text."""

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        question = body["messages"][-1]["content"]
        answer = {"choices": [{"message": {"role": "assistant",
                                           "content": f"收到问题（{len(question)}字），第3-5页与之相关。"}}],
                  "usage": {"prompt_tokens": 10, "completion_tokens": 8}}
        data = json.dumps(answer).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


def section(title):
    print()
    print("==", title)


def quietly(fn, *args, **kwargs):
    """Runs fn with the modules' own progress lines captured; returns (result, lines)."""
    log = io.StringIO()
    with contextlib.redirect_stdout(log):
        result = fn(*args, **kwargs)
    return result, log.getvalue().splitlines()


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


def show_images(vexto_image):
    section("image fingerprints and image type (vexto_image)")
    import cv2
    import numpy as np

    rng = np.random.default_rng(7)
    photo = cv2.GaussianBlur(rng.integers(0, 256, (240, 320, 3), dtype=np.uint8), (0, 0), 6)
    page = np.full((1100, 800, 3), 255, np.uint8)
    for row in range(80, 1000, 36):
        cv2.putText(page, "Tender document line %d" % row, (60, row), cv2.FONT_HERSHEY_SIMPLEX, 0.8, (0, 0, 0), 2)
    seal = np.full((600, 600, 3), 255, np.uint8)  # a red round seal with a white star
    cv2.circle(seal, (300, 300), 252, (40, 30, 220), -1)
    cv2.circle(seal, (300, 300), 198, (255, 255, 255), 6)
    star = [[300 + int(80 * np.cos(a)), 300 + int(80 * np.sin(a))] for a in np.linspace(-np.pi / 2, 3.5 * np.pi, 6)[:5]]
    cv2.fillPoly(seal, [np.array(star, np.int32)[[0, 2, 4, 1, 3]]], (255, 255, 255))
    os.makedirs("images", exist_ok=True)
    files = {"photo.png": photo, "photo_copy.jpg": photo, "page.png": page, "seal.png": seal}
    for name, image in files.items():
        cv2.imwrite(os.path.join("images", name), image)
    hashes = {name: quietly(vexto_image.get_phash, os.path.join("images", name))[0] for name in files}
    for name, h in hashes.items():
        print(f"  {name:15} perceptual hash {h}")
    print("  photo.png vs photo_copy.jpg (re-encoded): Hamming distance",
          hashes["photo.png"] - hashes["photo_copy.jpg"])
    print("  photo.png vs page.png: Hamming distance", hashes["photo.png"] - hashes["page.png"])
    for name in ("page.png", "seal.png", "photo.png"):
        result, _ = quietly(vexto_image.robust_camera_check_v6, os.path.join("images", name))
        print(f"  image type of {name}: {result[0]} (confidence {result[1]})")


def show_llm(mygpt):
    section("LLM client (mygpt, against a local chat server)")
    answer, _ = quietly(mygpt.gpt_api2, "本项目的资格要求在哪几页？", "demo-task")
    print("  gpt_api2 ->", answer)


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), ChatServer)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/v1/chat/completions" % server.server_address[1]
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        with open("sorvan.ini", "w", encoding="utf-8") as f:
            f.write(f"[model]\nname = demo-model\nname1m = demo-model\nurl = {url}\nurl1m = {url}\n\n[start]\n")
        os.environ["MYDB_PATH"] = os.path.join(work, "mydb.sqlite3")
        with contextlib.redirect_stdout(io.StringIO()):  # start-up lines of the carried modules
            import vexto_page  # noqa: F401  registers myos, mylog, mydate, mygpt, myapprox
            import mydate
            import mygpt
            import mylog
            import myos
            import vexto_image
            import vexto_line
            import vexto_similarity
            import vexto_utils
        show_context(mylog)
        show_dates(mydate)
        show_utils(vexto_utils)
        show_containment(vexto_line)
        show_storage(myos)
        show_similarity(vexto_similarity)
        show_images(vexto_image)
        show_llm(mygpt)
        os.chdir(here)
    server.shutdown()


if __name__ == "__main__":
    main()
