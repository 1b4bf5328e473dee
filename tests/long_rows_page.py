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
}

SHORT = {}
short(SHORT, 'fixed work whatever the arguments', "mydate.seconds_to_hms", "mygpt.find_non_empty_with_arrays",
      "mygpt.get_chunk", "mygpt.gptcontent", "mygpt.search_similar", "mygpt.stable_hash", "mygpt.synchronized",
      "mygpt.upsert_text", "mylog.print_stack_linenos", "myos.cpu_count", "myos.getcwd", "myos.getpid",
      "myos.getppid", "myos.linesep", "myos.sep", "vexto_page.intersect_page_ranges", "vexto_page.merge_page_ranges",
      "vexto_page.ranges_to_string", "vexto_page.test", "vexto_utils.Calculator.accumulate", "vexto_utils.add",
      "vexto_utils.multiply", "wordbase.arabice_to_chinese", "wordbase.chinese_to_arabic",
      "wordbase.get_days_between_dates", "wordbase.id2short", "wordbase.is_number")
short(SHORT, 'a class: making one stores its arguments', "mygpt.TaskStatus", "myos.LocalFileHandler",
      "myos.MinioFileHandler", "vexto_page.TaskStatus", "vexto_utils.Calculator")
short(SHORT, 'reads or writes one small side file, cache entry or settings value', "mygpt.load_gpt_cache",
      "mygpt.save_gpt_cache")
short(SHORT, 'one pass over a text: well under a second on 12 M characters', "mydate.getdate",
      "mygpt.decode_unicode_escape", "mygpt.get_first_20_unique_chars_optimized", "mygpt.getmd5",
      "vexto_page.remove_punctuation_ends_precise", "wordbase.bsamejson", "wordbase.count_chars",
      "wordbase.dealtable2expand", "wordbase.html2text0", "wordbase.markdownclean", "wordbase.remove_attrs",
      "wordbase.rotate")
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

NO_ROW_YET = {}
short(NO_ROW_YET, NOT_YET, "mygpt.get_response_stream_generate_from_llama",
      "mygpt.get_server_gpt_history", "mygpt.gpt_img", "mygpt.gpt_pickup", "mygpt.test",
      "myos.MinioFileHandler._init_content", "myos.MinioFileHandler.close", "myos.MinioFileHandler.flush",
      "myos.MinioFileHandler.read", "myos.MinioFileHandler.readline", "myos.MinioFileHandler.readlines",
      "myos.MinioFileHandler.write", "myos.MinioFileHandler.writelines", "myos.copyfile", "myos.download",
      "myos.download_file", "myos.generate", "myos.guess", "myos.os_send_from_directory", "myos.upload", "myos.walk",
      "vexto_page.create_page_mapping_from_text", "vexto_page.fullid_sentences", "vexto_page.fun_d",
      "vexto_page.fun_h", "vexto_page.get_del_page", "vexto_page.get_ok_page", "vexto_page.get_page_numbers_advanced",
      "vexto_page.pickup_paragraph", "vexto_page.run_generator_in_thread", "wordbase.dealtable2overturn",
      "wordbase.downloadurl", "wordbase.find_fail")
short(NO_ROW_YET, "can run long: its row signals the command's process group", "myos.system")
short(NO_ROW_YET, "can run long: its row needs a server speaking the tender notes' chat protocol", "wordbase.gpt")
