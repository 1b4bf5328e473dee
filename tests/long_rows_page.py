"""Rows of the table of long entries (long_entries.py) for vexto_page,
wordbase, mygpt, myos, mydate, mylog and vexto_utils: texts, HTML notices,
page documents asked of a model, the model client's calls."""
from long_rows import NOT_YET, P, PP, STAGE, row, short  # noqa: F401

SETUPS = {
    # A tender notice in HTML of many MB: paragraphs, bold runs, tables.
    "html": """
from fixtures_similarity import page_body
rng = random.Random(6)
CELLS = "".join("<tr><td>第%d项</td><td>%s</td><td>2023年5月%d日</td></tr>" % (i, page_body(rng, 30), i % 28 + 1)
                for i in range(200))
PART = "<p>%s<b>预算金额：120万元</b></p><table>%s</table>" % (page_body(rng, 2000), CELLS)
HTML = "<html><body>" + PART * 200 + "</body></html>"
def prepare(run):
    return "<p>%d</p>" % run + HTML
""",
    # A document of many pages for the page locators, asked of a model that
    # answers each chunk after a pause. A is (document, question, a document
    # three times as long for the locators that ask about many chunks at
    # once).
    "model_pages": """
def document(pages):
    return "\\n".join("Page %d\\n" % n + "\\n".join("第%d页第%d行的投标内容，工期要求九十天。" % (n, i) for i in range(6))
                     for n in range(1, pages + 1))
DOC, LONG_DOC = document(79), document(240)
vexto_page._cycle_pause = 0.05
def scores(*args):
    yield "score\\n"
def prepare(run):
    return DOC, '{"factorName": "工期%d", "result": 1}' % run, LONG_DOC
""",
    # A numbered list of many pages, one page line and five item lines each
    # (the unrelated-line locator's line-to-page map). A is (the lines, their
    # map, a text naming all lines many times over).
    "page_lines": """
LINES = []
for page in range(1, 40001):
    LINES.append("Page %d" % page)
    LINES += ["%d.第%d页第%d行" % (i, page, i) for i in range(5)]
MAP = vexto_page.create_page_mapping_from_text(LINES[:60000])
def prepare(run):
    lines = LINES[:len(LINES) - run]
    return lines, MAP, ",".join(["1-%d" % (60000 - run)] + ["2-60000"] * 600)
""",
    # Markdown of many numbered items, each naming the field, so that each
    # item's paragraph is looked for in the whole text.
    "numbered_items": """
ITEMS = "".join("\\n%d.预算金额：%d万元\\n第%d项的说明文字，工期九十天。" % (i, i, i) for i in range(1, 3501))
def prepare(run):
    return "第%d版" % run + ITEMS
""",
    # A picture on the local disk, asked of the model (A is the question
    # holding the slow mark and the picture's path).
    "model_picture": """
import numpy as np, cv2
PICTURE = os.path.abspath("picture.jpg")
cv2.imwrite(PICTURE, np.random.default_rng(3).integers(0, 255, (6000, 7000, 3), np.uint8))
def prepare(run):
    return "问题%d：图中的工期是多少天？请慢答" % run, PICTURE
""",
    # A notice whose links are attachments of a server in this process, each
    # sent in pieces with pauses. A is (the folder to save in, the notice).
    "attachments": """
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
class Attachments(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def do_GET(self):
        body = b"%PDF-1.4 " + b"x" * 4000
        self.send_response(200)
        self.send_header("Content-Type", "application/pdf")
        self.send_header("Content-Disposition", 'attachment; filename="f%s.pdf"' % self.path.strip("/"))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            for i in range(0, len(body), 500):
                time.sleep(0.05)
                self.wfile.write(body[i:i + 500])
                self.wfile.flush()
        except OSError:
            pass
class AttachmentServer(ThreadingHTTPServer):
    daemon_threads = True
ATTACHMENTS = AttachmentServer(("127.0.0.1", 0), Attachments)
threading.Thread(target=ATTACHMENTS.serve_forever, daemon=True).start()
BASE = "http://127.0.0.1:%d/" % ATTACHMENTS.server_address[1]
def prepare(run):
    folder = "saved%d" % run
    os.makedirs(folder, exist_ok=True)
    links = "".join('<p><a href="%s%d_%d">附件%d</a></p>' % (BASE, run, i, i) for i in range(4))
    return folder, "<html><body>%s</body></html>" % links
""",
    # A task whose model file names the slow model (the long-context model
    # of the settings streams), for the calls that read it.
    "model_task": """
import mydb
mydb.put_task("pickup", {"data": {"modelid": "m1", "templateid": "t1", "user_id": 0, "corp_id": 0}})
os.makedirs("model/m1", exist_ok=True)
with open("model/m1/conf.t1", "w") as f:
    json.dump({"model": "m", "url": MODEL_URL, "nchunk": 600, "password": ""}, f)
def prepare(run):
    return "问题%d：工期要求是多少天？请慢答" % run
""",
    # Lines for a file object of the object store, made without the store
    # (its bucket named): A is (the open handler, the lines).
    "store_lines": """
LINES = ["第%d行的内容，工期九十天。\\n" % i for i in range(25000)]
def prepare(run):
    return myos.MinioFileHandler("f%d.txt" % run, "w", None, "b"), LINES[run:]
""",
    # Objects of the store (the facade's back end): A is (a stored file's
    # path, a local file to upload, a fresh name for this run, a file object
    # of the store under that name with the content written, not closed).
    "stored_files": """
BLOB = os.urandom(1 << 20) * 256
os.makedirs("tmp", exist_ok=True)
with open("tmp/blob.bin", "wb") as f:
    f.write(BLOB)
myos.upload("tmp/blob.bin")
def prepare(run):
    written = myos.MinioFileHandler("tmp/written%d.bin" % run, "wb")
    written.write(BLOB)
    return "tmp/blob.bin", "tmp/blob.bin", "tmp/run%d.bin" % run, written
""",
    # A spreadsheet row for the notice search (A is the workbook, its sheet
    # and a project title the server answers slowly).
    "notice_sheet": """
import xlwt
def prepare(run):
    book = xlwt.Workbook()
    return book, book.add_sheet("s"), "项目%d 请慢答" % run
""",
    # A tree of many folders on the local disk (A is its root).
    "tree": """
ROOT = os.path.abspath("tree")
for i in range(500):
    for j in range(100):
        os.makedirs(os.path.join(ROOT, "d%d" % i, "e%d" % j))
def prepare(run):
    return ROOT
""",
    # A set of many pages, none next to another (each a run of its own).
    "page_set": """
PAGES = set(range(0, 16000000, 2))
def prepare(run):
    return PAGES
""",
    # A range text of many items (every other page).
    "range_text": """
RANGES = ",".join(map(str, range(0, 4500000, 2)))
def prepare(run):
    return "%d," % run + RANGES
""",
    # Long texts of one character (digits, Chinese, Latin letters) and of
    # escapes that the decoder reports one by one.
    "digit_text": """
DIGITS = "1" * 700000000
def prepare(run):
    return DIGITS
""",
    # Host values of many items, for the conversions to and from JSON.
    "json_items": """
ITEMS = [{"a": "", "b": [1, 2.5, None]}] * 1500000
def prepare(run):
    return ITEMS[run:]
""",
    "sentence_list": """
SENTENCES = ["第%d句。" % i for i in range(6000000)]
def prepare(run):
    return SENTENCES[run:]
""",
    # A parsed page of many elements with attributes.
    "soup": """
from bs4 import BeautifulSoup
SOUP = BeautifulSoup('<p class="a" id="b" colspan="2">x</p>' * 400000, "html.parser")
def prepare(run):
    return SOUP
""",
    # Numerals of many digits: no long run of Chinese numerals is a number
    # the conversion takes, so its refusal, after reading them all, is the
    # call's end; a decimal part of Arabic digits has no bound.
    "numerals": """
NUMERALS = "一点" + "一" * 30000000
DIGITS = "1." + "1" * 100000000
def prepare(run):
    return NUMERALS[:len(NUMERALS) - run], DIGITS[:len(DIGITS) - run]
def refused(s):
    try:
        return wordbase.chinese_to_arabic(s)
    except ValueError as error:
        if not str(error).startswith("不符合格式的数据"):
            raise
""",
    # Lists of records none of which agree with any of the other's.
    "field_records": """
RECORDS = [{"地址": [{"text": "甲"}]}] * 3000
OTHERS = [{"地址": [{"text": "乙"}]}] * 3000
def prepare(run):
    return RECORDS[run:], OTHERS
""",
    "chinese_text": """
CHINESE = "中" * 250000000
def prepare(run):
    return CHINESE[run:]
""",
    "letter_text": """
LETTERS = "aB" * 100000000
def prepare(run):
    return LETTERS
""",
    "escapes": """
ESCAPES = "\\\\u4e2d" * 200000
def prepare(run):
    return "%d" % run + ESCAPES
""",
}

TABLE = {
    "vexto_page.parse_ranges": row("text", "vexto_page.parse_ranges(A * 3)"),
    "vexto_page.parse_ranges2": row("text", "vexto_page.parse_ranges2(A * 3)"),
    "vexto_page.find_max_chapter_by_priority": row("text", "vexto_page.find_max_chapter_by_priority(A)"),
    "vexto_page.split_sentences": row("text", "vexto_page.split_sentences(A)"),
    "vexto_page.split_sentences_inner": row("text", "vexto_page.split_sentences_inner(A)"),
    "wordbase.get_word_date": row("text", "wordbase.get_word_date(A[:400000])"),
    "wordbase.get_days_between_words": row("text", "wordbase.get_days_between_words(A[:400000])"),
    "wordbase.md": row("html", "wordbase.md(A[:2000000])"),
    "wordbase.html2md": row("html", "wordbase.html2md(A[:2000000])"),
    "wordbase.html2markdown": row("html", "wordbase.html2markdown(A[:2000000])"),
    "wordbase.htmlclean": row("html", "wordbase.htmlclean(A * 3)"),
    "wordbase.html2markdown0": row("html", "wordbase.html2markdown0(A[:2500000])"),
    "wordbase.html2markdown2": row("html", "wordbase.html2markdown2(A[:1200000])"),
    "wordbase.html2markdown2page": row("html", "wordbase.html2markdown2page(A[:400000])"),
    "wordbase.htmlclean2": row("html", "wordbase.htmlclean2(A[:400000])"),
    "wordbase.dealtable2list": row("html", "wordbase.dealtable2list(A * 2)"),
    "wordbase.dealtableinner": row("html", "wordbase.dealtableinner(A * 4)"),
    "wordbase.dealtable": row("html", "wordbase.dealtable(A)"),
    "wordbase.get_word_qtypricedate": row("text", "wordbase.get_word_qtypricedate(A[:400000])"),
    "wordbase.get_word_price": row("text", "wordbase.get_word_price(A[:400000])"),
    "wordbase.get_word_amt": row("text", "wordbase.get_word_amt(A[:400000], True)"),
    "vexto_page.get_ok1_page": row("model_pages", "vexto_page.get_ok1_page('t', 'f', A[2], '', '', A[1])",
                                   lazy=True, needs=["slow_model"]),
    "vexto_page.get_ok2_page": row("model_pages", "vexto_page.get_ok2_page('t', 'f', A[2], '', '', A[1])",
                                   lazy=True, needs=["slow_model"]),
    "vexto_page.get_dir1_page": row("model_pages", "vexto_page.get_dir1_page('t', 'f', '', A[2], '', A[1])",
                                    lazy=True, needs=["slow_model"]),
    "vexto_page.get_deny_page": row("model_pages", "vexto_page.get_deny_page('t', 'f', A[2], '', '', A[1])",
                                    lazy=True, needs=["slow_model"]),
    "vexto_page.get_ok_line": row("model_pages", "vexto_page.get_ok_line('t', 'f', A[0][:2500], '', '', A[1])",
                                  lazy=True, needs=["slow_model"]),
    "vexto_page.get_ok2_line": row("model_pages", "vexto_page.get_ok2_line('t', 'f', A[0][:2000], '', '', A[1])",
                                   lazy=True, needs=["slow_model"]),
    "vexto_page.get_deny_line": row("model_pages", "vexto_page.get_deny_line('t', 'f', A[0][:3000], '', '', A[1])",
                                    lazy=True, needs=["slow_model"]),
    "vexto_page.get_ok1_pagedir": row("model_pages", "vexto_page.get_ok1_pagedir('t', 'f', A[2], '', '', A[1])",
                                      lazy=True, needs=["slow_model"]),
    "vexto_page.get_ok2_linedir": row("model_pages", "vexto_page.get_ok2_linedir('t', 'f', A[0][:2000], '', '', A[1])",
                                      lazy=True, needs=["slow_model"]),
    "vexto_page.get_ok1_word": row("model_pages", "vexto_page.get_ok1_word('t', 'f', A[0][:3000], '', '', A[1])",
                                   lazy=True, needs=["slow_model"]),
    "vexto_page.get_ok2_word": row("model_pages", "vexto_page.get_ok2_word('t', 'f', A[0], '', '', A[1])",
                                   lazy=True, needs=["slow_model"]),
    "vexto_page.get_thread_page": row(
        "model_pages", "vexto_page.get_thread_page('t', 'f', '你是评审专家，<内容>\\n', "
                       "'\\n</内容>\\n<问题>\\n' + A[1] + '\\n</问题>', A[2])", lazy=True, needs=["slow_model"]),
    "vexto_page.pickup_pages": row(
        "model_pages", "vexto_page.pickup_pages('t', 'f', A[0][:3000], A[0][:3000], '', A[1], "
                       "'dab3bd00-c9b4-11ef-a7bc-0242ac110002', '6060', 1, 1, 1, 1, 1, 1)",
        lazy=True, needs=["slow_model"]),
    "vexto_page.get_sm1_page": row(
        "model_pages", "vexto_page.get_sm1_page('t', 'u', 'm', 'tpl', 'f', A[0][:5000], '', '', 'd', "
                       "[{'factorName': A[1], 'memo': 'm'}], 'c', 'c', {}, {}, scores)",
        lazy=True, needs=["slow_model"]),
    "vexto_page.fun_x": row("model_pages", "vexto_page.fun_x('u', 't', 'f', A[2], '', '', A[1], 'm', 1)",
                            lazy=True, needs=["slow_model"]),
    "vexto_page.fun_w": row("model_pages", "vexto_page.fun_w('u', 't', 'f', A[0][:3000], '', '', A[1], 'm', 1)",
                            lazy=True, needs=["slow_model"]),
    "vexto_page.fun_d": row("model_pages", "vexto_page.fun_d('u', 't', 'f', A[2], A[2], '', A[1], "
                                           "'dab3bd00-c9b4-11ef-a7bc-0242ac110002', 1)",
                            lazy=True, needs=["slow_model"]),
    "vexto_page.fun_h": row("model_pages", "vexto_page.fun_h('u', 't', 'f', A[0][:1500], '', '', A[1], "
                                           "'d7bce953-c9b9-11ef-a7bc-0242ac110002', 1)",
                            lazy=True, needs=["slow_model"]),
    "vexto_page.run_generator_in_thread": row(
        "model_pages", "vexto_page.run_generator_in_thread('k', vexto_page.get_ok2_page, __import__('queue').Queue(), "
                       "'t', 'f', A[2], '', '', A[1])", needs=["slow_model"]),
    "vexto_page.create_page_mapping_from_text": row("page_lines", "vexto_page.create_page_mapping_from_text(A[0])"),
    "vexto_page.get_page_numbers_advanced": row("page_lines", "vexto_page.get_page_numbers_advanced(A[2], A[1])"),
    "vexto_page.pickup_paragraph": row("numbered_items",
                                       "vexto_page.pickup_paragraph(A, '预算金额', '(预算)(金额)', '', '', '')"),
    "wordbase.dealtable2overturn": row("html", "wordbase.dealtable2overturn(A[:800000], '第', True, '')"),
    "wordbase.downloadurl": row("attachments", "wordbase.downloadurl(A[0], A[1])"),
    "wordbase.gpt": row("model", "wordbase.gpt(A)", needs=["notes"]),
    "wordbase.find_fail": row("notice_sheet", "wordbase.find_fail(A[0], A[1], A[2], '2024-01-01', 2, 3, [''] * 15)",
                              needs=["notes"]),
    "mygpt.gpt_pickup": row("model_task", "mygpt.gpt_pickup(A, 'pickup')", needs=["slow_model"]),
    "mygpt.gpt_img": row("model_picture", "mygpt.gpt_img('t', A[0], A[1])", needs=["slow_model"]),
    "mygpt.get_response_stream_generate_from_llama": row(
        "model", "mygpt.get_response_stream_generate_from_llama({'messages': [{'role': 'user', 'content': A}]}, '', "
                 "'p', '', 'assistant', [], 'c', '', '', 'u', '', '', '', 1)", needs=["slow_model"]),
    "myos.download_file": row("model", "myos.download_file(FILE_URL + '?n=%d' % len(A), 'saved/p%d.jpg' % len(A))",
                              needs=["files"]),
    "myos.walk": row("tree", "myos.walk(A)", lazy=True),
    "myos.MinioFileHandler.writelines": row("store_lines", "A[0].writelines(A[1])"),
    "myos.download": row("stored_files", "myos.download(A[0], A[2])", needs=["object_store"]),
    "myos.upload": row("stored_files", "myos.upload(A[1])", needs=["object_store"]),
    "myos.generate": row("stored_files", "myos.generate(myos.path_to_object_key(A[0]))", lazy=True,
                         needs=["object_store"]),
    "myos.MinioFileHandler._init_content": row("stored_files", "myos.MinioFileHandler(A[0], 'rb')._init_content()",
                                               needs=["object_store"]),
    "myos.MinioFileHandler.close": row("stored_files", "A[3].close()", needs=["object_store"]),
    "mygpt.llama_ask": row("model", "mygpt.llama_ask(A)", needs=["slow_model"]),
    "mygpt.gpt_api": row("model", "mygpt.gpt_api(A)", needs=["slow_model"]),
    "mygpt.gpt_api_prompt": row("model", "mygpt.gpt_api_prompt(A)", needs=["slow_model"]),
    "mygpt.gpt_api2": row("model", "mygpt.gpt_api2(A, 't')", needs=["slow_model"]),
    "mygpt.keyword_ask": row("model", "mygpt.keyword_ask(A)", needs=["slow_model"]),
    "mygpt.keyword_ask2": row("model", "mygpt.keyword_ask2('文档', A)", needs=["slow_model"]),
    "mygpt.judge_ask": row("model", "mygpt.judge_ask('内容', A)", needs=["slow_model"]),
    "mygpt.answer_ask": row("model", "mygpt.answer_ask('内容', A)", needs=["slow_model"]),
    "mygpt.gpt_model": row("model", "mygpt.gpt_model(A, {})", needs=["slow_model"]),
    "mygpt.gpt_stream": row("model", "mygpt.gpt_stream(A)", lazy=True, needs=["stream_model"]),
    "mygpt.gpt_stream_json": row("model", "mygpt.gpt_stream_json('历史', '文档', A)", lazy=True,
                                 needs=["stream_model"]),
    "mygpt.gpt_walk": row("model", "mygpt.gpt_walk('内容' * 20 + A, 'Q')", lazy=True, needs=["stream_model"]),
    "mygpt.gpt_walk_page": row(
        "model", "mygpt.gpt_walk_page('f.pdf', ['Page 1', A], 'Q', True, 't', 2, 0, False)",
        lazy=True, needs=["stream_model"]),
    "mygpt.gpt_itemss_page": row("model", "mygpt.gpt_itemss_page('t', A, 'q')", lazy=True, needs=["slow_model"]),
    "vexto_page.ranges_to_string": row("page_set", "vexto_page.ranges_to_string(A)"),
    "vexto_page.merge_page_ranges": row("range_text", "vexto_page.merge_page_ranges(A, A)"),
    "vexto_page.intersect_page_ranges": row("range_text", "vexto_page.intersect_page_ranges(A, A)"),
    "wordbase.is_number": row("digit_text", "wordbase.is_number(A)"),
    "wordbase.count_chars": row("letter_text", "wordbase.count_chars(A)"),
    "mygpt.getmd5": row("chinese_text", "mygpt.getmd5(A)"),
    "mygpt.decode_unicode_escape": row("escapes", "mygpt.decode_unicode_escape(A)"),
    "mygpt.find_non_empty_with_arrays": row("json_items", "mygpt.find_non_empty_with_arrays(A, 'c')"),
    "mygpt.gptcontent": row("json_items", "mygpt.gptcontent({'choices': [{'message': {'content': A[:600000]}}]})"),
    "wordbase.chinese_to_arabic": row("numerals", "refused(A[0])"),
    "wordbase.arabice_to_chinese": row("numerals", "wordbase.arabice_to_chinese(A[1])"),
    "wordbase.bsamejson": row("field_records", "wordbase.bsamejson(A[0], A[1])"),
    "mydate.getdate": row("text", "mydate.getdate(A * 6)"),
    "mygpt.get_first_20_unique_chars_optimized": row("letter_text", "mygpt.get_first_20_unique_chars_optimized(A * 2)"),
    "vexto_page.remove_punctuation_ends_precise": row("text", "vexto_page.remove_punctuation_ends_precise(A * 10)"),
    "vexto_page.fullid_sentences": row("sentence_list", "vexto_page.fullid_sentences(A)"),
    "wordbase.remove_attrs": row("soup", "wordbase.remove_attrs(A)"),
    "wordbase.dealtable2expand": row("text", "wordbase.dealtable2expand(A * 18)"),
    "wordbase.html2text0": row("text", "wordbase.html2text0(A * 8)"),
    "wordbase.markdownclean": row("text", "wordbase.markdownclean(A * 4)"),
    "mygpt.get_server_gpt_history": row("text", "mygpt.get_server_gpt_history(A * 16, 'http://a,http://b')"),
    "vexto_page.get_del_page": row("text", "vexto_page.get_del_page(A * 10, '', '1')"),
    "vexto_page.get_ok_page": row("text", "vexto_page.get_ok_page(A * 10, '', '1')"),
}

SHORT = {}
short(SHORT, 'fixed work whatever the arguments', "mydate.seconds_to_hms",
      "mygpt.get_chunk", "mygpt.search_similar", "mygpt.stable_hash", "mygpt.synchronized",
      "mygpt.upsert_text", "mylog.print_stack_linenos", "myos.cpu_count", "myos.getcwd", "myos.getpid",
      "myos.getppid", "myos.linesep", "myos.sep", "vexto_page.test", "vexto_utils.Calculator.accumulate",
      "vexto_utils.add", "vexto_utils.multiply",
      "wordbase.get_days_between_dates", "wordbase.id2short")
short(SHORT, 'a class: making one stores its arguments', "mygpt.TaskStatus", "myos.LocalFileHandler",
      "myos.MinioFileHandler", "vexto_page.TaskStatus", "vexto_utils.Calculator")
short(SHORT, 'reads or writes one small side file, cache entry or settings value', "mygpt.load_gpt_cache",
      "mygpt.save_gpt_cache")
short(SHORT, 'fixed work whatever the arguments: returns its argument', "wordbase.rotate")
short(SHORT, "one file-system, environment or process call, as the host's os function it mirrors",
      "myos.MinioFileHandler._resolve_symlink", "myos.MinioFileHandler.seek", "myos.MinioFileHandler.tell",
      "myos.chdir", "myos.chmod", "myos.environ_get", "myos.environ_set", "myos.get_content_type", "myos.getenv",
      "myos.is_symlink", "myos.listdir", "myos.makedirs", "myos.mkdir", "myos.myopen", "myos.open",
      "myos.path_abspath", "myos.path_basename", "myos.path_dirname", "myos.path_exists", "myos.path_expanduser",
      "myos.path_expandvars", "myos.path_getatime", "myos.path_getctime", "myos.path_getmtime", "myos.path_getsize",
      "myos.path_isabs", "myos.path_isdir", "myos.path_isfile", "myos.path_join", "myos.path_normpath",
      "myos.path_relpath", "myos.path_split", "myos.path_splitext", "myos.path_to_object_key", "myos.putenv",
      "myos.readlink", "myos.remove", "myos.removedirs", "myos.rename", "myos.replace", "myos.rmdir", "myos.scandir",
      "myos.stat", "myos.symlink", "myos.unlink", "myos.unsetenv", "myos.urandom", "myos.utime")

short(SHORT, 'fixed work whatever the arguments', "mygpt.test")
short(SHORT, "one file-system, environment or process call, as the host's os function it mirrors", "myos.guess")
short(SHORT, "as the host's os.system: SIGINT and SIGQUIT are ignored while the command runs, so the call hears no "
      "Ctrl-C; Ctrl-C to the process group ends the command and the call returns its status "
      "(test_storage_system.py)", "myos.system")

short(SHORT, "one request to the store, which copies the object itself (0.1 s for 64 MB); on the local disk the "
      "host's shutil.copyfile", "myos.copyfile")
short(SHORT, 'fixed work whatever the arguments', "myos.MinioFileHandler.flush")
short(SHORT, "one pass over the content in memory: well under a second on 12 M characters",
      "myos.MinioFileHandler.read", "myos.MinioFileHandler.readline", "myos.MinioFileHandler.readlines",
      "myos.MinioFileHandler.write")
short(SHORT, "builds the response; its body streams from the store as the host reads it (myos.generate's row)",
      "myos.os_send_from_directory")

NO_ROW_YET = {}
