"""The comparison entry end to end: local files, URLs and the object store."""
import json
import os
import re

import pytest

import similarity_oracle as oracle
from fixtures_similarity import *  # noqa: F401,F403
from fixtures_similarity import shared_pair, similar_pair, upstream_document
from fixtures_storage import *  # noqa: F401,F403

JSON_HEAD = re.compile(r"\n完整JSON结果（共(\d+)个匹配）:\n")


def bodies(text):
    return [page.split("\n", 1)[1] for page in text.split("Page ")[1:]]


def documents(seed, pages=6, chars=300, maker=shared_pair):
    text1, text2 = maker(seed, pages, chars)
    return upstream_document(bodies(text1), seed), upstream_document(bodies(text2), seed + 1)


def printed_result(out):
    head = JSON_HEAD.search(out)
    return json.loads(out[head.end():])


def compact(text):
    return re.sub(r"\s", "", text)


def check_offsets(result, texts):
    for m in result["matches"]:
        (s1, e1), (s2, e2) = ((m[k]["start"], m[k]["end"]) for k in ("position_file1", "position_file2"))
        assert texts[0][s1:e1] == m["content"] or compact(texts[1][s2:e2]) == compact(m["content"])
        assert compact(texts[0][s1:e1]) == compact(texts[1][s2:e2]) == compact(m["content"])


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.mark.parametrize("seed, maker, whitelist_pages", [
    (1, shared_pair, None), (2, shared_pair, (1, 3)), (3, similar_pair, (0, 2)), (4, shared_pair, (2, 5)),
])
def test_local_comparison_agrees_with_the_plain_reading(vs, workdir, capsys, seed, maker, whitelist_pages):
    raw1, raw2 = documents(seed, maker=maker)
    (workdir / "a.txt").write_text(raw1, encoding="utf-8")
    (workdir / "b.txt").write_text(raw2, encoding="utf-8")
    whitelist = None
    if whitelist_pages:
        whitelist = "".join(raw1.split("Page ")[whitelist_pages[0] + 1:whitelist_pages[1] + 1])
        (workdir / "wl.txt").write_text(whitelist, encoding="utf-8")
    summary = vs.find_similar_sentences3("a.txt", "b.txt", "wl.txt" if whitelist else None, "out/m.json", 11, 12)
    out = capsys.readouterr().out
    result = printed_result(out)
    expected = oracle.compare_texts(raw1, raw2, whitelist, 11, 12)
    texts = expected.pop("texts")
    for key, value in expected.items():
        assert result[key] == value, key
    assert summary == (result["similarity"], result["total_matches"])
    assert list(result) == ["file1", "file2", "total_matches", "similarity", "line_count", "algorithm_used",
                            "timing", "matches", "statistics"]
    assert (result["file1"], result["file2"]) == ("a.txt", "b.txt")
    assert result["total_matches"] > 0
    check_offsets(result, texts)
    stages = list(result["timing"]["stages"])
    assert stages[:7] == ["file_reading", "html_cleaning", "text_cleaning1", "text_cleaning2", "file_ordering",
                          "whitelist_loading", "similarity_assessment"]
    assert stages[-6:] == ["whitelist_filtering", "semantic_matching", "toc_filtering", "bbox_extraction",
                           "final_length_filtering", "quality_filtering"]
    assert result["timing"]["stages"]["semantic_matching"] == 0
    assert (result["timing"]["stages"]["whitelist_filtering"] == 0) is (whitelist is None)
    entries = json.loads((workdir / "out" / "m.json").read_text(encoding="utf-8"))
    assert [e["file1Content"] for e in entries] == [m["content"] for m in result["matches"]]
    assert list(entries[0]) == ["similarity", "curPage", "file1Content", "file1Page", "file2Content", "file2Page",
                                "file1Position", "file2Position", "matchType"]
    assert all(e["similarity"] == 1.0 for e in entries)
    assert "write to output file success!\n" in out and "警告" not in out


def test_swapped_inputs_report_in_the_callers_order(vs, workdir, capsys):
    raw1, raw2 = documents(5)
    (workdir / "a.txt").write_text(raw1, encoding="utf-8")
    (workdir / "b.txt").write_text(raw2, encoding="utf-8")
    first = vs.find_similar_sentences3("a.txt", "b.txt")
    out_forward = capsys.readouterr().out
    second = vs.find_similar_sentences3("b.txt", "a.txt")
    out_backward = capsys.readouterr().out
    forward, backward = printed_result(out_forward), printed_result(out_backward)
    assert first == second
    assert ("已交换文件顺序以保证稳定性" in out_forward) != ("已交换文件顺序以保证稳定性" in out_backward)
    assert (backward["file1"], backward["file2"]) == ("b.txt", "a.txt")
    key = lambda m: (m["position_file1"]["start"], m["position_file2"]["start"])  # noqa: E731
    flipped = sorted(({**m, "page_file1": m["page_file2"], "page_file2": m["page_file1"],
                       "position_file1": m["position_file2"], "position_file2": m["position_file1"]}
                      for m in backward["matches"]), key=key)
    assert [(m["page_file1"], m["position_file1"], m["position_file2"]) for m in flipped] == \
        [(m["page_file1"], m["position_file1"], m["position_file2"]) for m in sorted(forward["matches"], key=key)]


def test_whitelist_segments_are_at_their_offsets_in_both_files(vs, workdir, capsys):
    """Pieces left by the whitelist are placed in file 2 through both
    position maps, so spacing that differs between the files moves them."""
    shared = "甲乙丙丁戊己庚辛壬癸子丑寅卯辰巳午未申酉戌亥天地玄黄宇宙洪荒日月盈昃辰宿列张"
    listed = "寒来暑往秋收冬藏闰余成岁律吕调阳云腾致雨露结为霜"
    text1 = "Page 1\n" + shared + listed + "金生丽水玉出昆冈剑号巨阙珠称夜光\n"
    text2 = "Page 1\n" + " ".join(shared) + "\n" + listed + "金生丽水 玉出昆冈 剑号巨阙 珠称夜光\n"
    for name, text in (("a.txt", text1), ("b.txt", text2), ("wl.txt", "前文" + listed + "后文")):
        (workdir / name).write_text(text, encoding="utf-8")
    vs.find_similar_sentences3("a.txt", "b.txt", "wl.txt", None, 11, 10)
    result = printed_result(capsys.readouterr().out)
    clean = [vs.clean_text(t, True) for t in (text1, text2)]
    capsys.readouterr()
    assert [compact(m["content"]) for m in result["matches"]] == ["Page1" + shared, "金生丽水玉出昆冈剑号巨阙珠称夜光"]
    check_offsets(result, clean)


def test_inputs_over_http(vs, workdir, capsys, text_server):
    raw1, raw2 = documents(6)
    text_server.files = {"/a.txt": raw1.encode("gbk"), "/b.txt": raw2.encode("utf-8")}
    (workdir / "a.txt").write_text(raw1, encoding="utf-8")
    (workdir / "b.txt").write_text(raw2, encoding="utf-8")
    over_http = vs.find_similar_sentences3(text_server.url + "/a.txt", text_server.url + "/b.txt")
    remote = printed_result(capsys.readouterr().out)
    assert over_http == vs.find_similar_sentences3("a.txt", "b.txt")
    assert remote["matches"] == printed_result(capsys.readouterr().out)["matches"]


def test_no_match_and_errors(vs, workdir, capsys):
    (workdir / "a.txt").write_text("Page 1\n天地玄黄宇宙洪荒日月盈昃辰宿列张\n", encoding="utf-8")
    (workdir / "b.txt").write_text("Page 1\n寒来暑往秋收冬藏闰余成岁律吕调阳\n", encoding="utf-8")
    assert vs.find_similar_sentences3("a.txt", "b.txt", "", "m.json", 5) == (0.0, 0)
    out = capsys.readouterr().out
    assert "lcs_length=5 小于最小值 10，已自动调整为 10\nlcs_length=10\n" in out
    result = printed_result(out)
    assert result["statistics"]["average_match_length"] == 0 and result["total_matches"] == 0
    assert (workdir / "m.json").read_text(encoding="utf-8") == "[]"
    with pytest.raises(FileNotFoundError):
        vs.find_similar_sentences3("a.txt", "missing.txt")
    with pytest.raises(ValueError):
        vs.find_similar_sentences3("a.txt", "b.txt", lcs_length="x")


def test_print_timing_summary(vs, capsys):
    result = {"timing": {"total_start_time": "s", "total_end_time": "e", "total_elapsed_time": 3.0, "stages": {}},
              "algorithm_used": "original_seed_based", "similarity": 0.5, "total_matches": 3,
              "statistics": {"pages_processed": 2, "average_match_length": 11.0, "full_page_matches": 0,
                             "partial_page_matches": 0, "seed_based_matches": 3}}
    assert vs.print_timing_summary(result) is None
    lines = capsys.readouterr().out.split("\n")
    assert lines[:13] == ["", "=" * 60, "时间统计摘要", "=" * 60, "开始时间: s", "结束时间: e", "总耗时: 3.0 秒",
                          "使用算法: original_seed_based", "相似度: 50.00%", "", "各阶段耗时:", "", "统计信息:"]
    assert lines[15:] == ["  平均匹配长度: 11.0 字符", "  整页匹配: 0", "  部分页匹配: 0", "  种子匹配: 3",
                          "  语义匹配: 0", "  表格语义匹配: 0", "  LLM语义匹配: 0", "=" * 60, ""]
    del result["statistics"]
    with pytest.raises(KeyError):
        vs.print_timing_summary(result)


OBJECT_STORE_RUN = """
import vexto_similarity, json
for name in ("a.txt", "b.txt", "wl.txt"):
    with myos.open("docs/" + name, "w", encoding="utf-8") as f:
        f.write(texts[name])
    os_module = __import__("os")
    if os_module.path.exists("docs/" + name):
        os_module.remove("docs/" + name)
summary = vexto_similarity.find_similar_sentences3("docs/a.txt", "docs/b.txt", "docs/wl.txt", "out/m.json", 11, 12)
with myos.open("out/m.json", "r", encoding="utf-8") as f:
    entries = json.load(f)
result = {"summary": list(summary), "entries": entries,
          "local_copy": __import__("os").path.exists("out/m.json")}
"""


def test_object_store_mode(run_facade, tmp_path):
    raw1, raw2 = documents(7)
    whitelist = "".join(raw1.split("Page ")[2:4])
    snippet = "texts = %r\n" % {"a.txt": raw1, "b.txt": raw2, "wl.txt": whitelist} + OBJECT_STORE_RUN
    run = run_facade(snippet, mode="object-store")
    expected = oracle.compare_texts(raw1, raw2, whitelist, 11, 12)
    assert run.result["summary"] == [expected["similarity"], expected["total_matches"]]
    assert [e["file1Content"] for e in run.result["entries"]] == [m["content"] for m in expected["matches"]]
    assert "write to output file success!" in run.stdout and "警告" not in run.stdout


class RefusingGateway:
    """Forwards S3 requests to the store but refuses to store `refused_key`."""

    def __init__(self, store, refused_key):
        import http.client
        import http.server
        import threading

        class Handler(http.server.BaseHTTPRequestHandler):
            def relay(self):
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                if self.command == "PUT" and self.path.split("?")[0].endswith(refused_key):
                    self.send_response(403)
                    self.send_header("Content-Type", "application/xml")
                    message = b"<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>"
                    self.send_header("Content-Length", str(len(message)))
                    self.end_headers()
                    self.wfile.write(message)
                    return
                upstream = http.client.HTTPConnection(store.host, store.port)
                upstream.request(self.command, self.path, body, dict(self.headers))
                answer = upstream.getresponse()
                data = answer.read()
                self.send_response(answer.status)
                for name, value in answer.getheaders():
                    if name.lower() not in ("transfer-encoding", "connection", "content-length"):
                        self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            do_GET = do_PUT = do_HEAD = do_POST = do_DELETE = relay

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.endpoint = "127.0.0.1:%d" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()


def test_refused_upload_is_reported_and_written_locally(s3rver, tmp_path):
    """A store that refuses the result file: a warning names the failure and
    the file still reaches the local disk."""
    gateway = RefusingGateway(s3rver, "out/m.json")
    raw1, raw2 = documents(8)
    files = {"sorvan.ini": storage_ini(gateway.endpoint, "refusing"), "a.txt": raw1, "b.txt": raw2}
    run = run_snippet("import vexto_similarity\nresult = list(vexto_similarity.find_similar_sentences3("
                      "'a.txt', 'b.txt', None, 'out/m.json'))", cwd=str(tmp_path), files=files)
    gateway.httpd.shutdown()
    warning = [line for line in run.stdout.split("\n") if line.startswith("警告: 通过存储写入匹配结果文件失败")]
    assert len(warning) == 1 and "out/m.json" in warning[0] and "AccessDenied" in warning[0]
    assert run.stdout.count("write to output file success!") == 1
    written = (tmp_path / "out" / "m.json").read_text(encoding="utf-8")
    assert written.startswith("[\n  {\n    \"similarity\": 1.0,")
    assert len(json.loads(written)) == run.result[1] > 0
    assert written == json.dumps(json.loads(written), indent=2, ensure_ascii=False)


def test_progress_lines_and_files_byte_for_byte(vs, workdir, capsys):
    """The caller's first document has the larger order key: the two are
    exchanged, compared, cut by the whitelist and reported back."""
    shared = "天地玄黄宇宙洪荒日月盈昃辰宿列张"
    listed = "寒来暑往秋收冬藏闰余成岁律吕调阳"
    (workdir / "b.txt").write_text("Page 1\n云腾致雨露结为霜" + shared + listed + "\nPage 2\n第一章..........12\n",
                                   encoding="utf-8")
    (workdir / "a.txt").write_text("Page 1\n" + shared + listed + "\n", encoding="utf-8")
    (workdir / "wl.txt").write_text("前言" + listed + "后记\n", encoding="utf-8")
    assert vs.find_similar_sentences3("b.txt", "a.txt", "wl.txt", "out/m.json", 10, 10) == (0.8214, 1)
    out = capsys.readouterr().out
    context = re.compile(r"^[0-9a-f]+-[0-9a-f]+:\d{4}-\d\d-\d\d ")  # the storage facade's own lines
    lines = [re.sub(r"^\d+\.\d+$", "<seconds>", line) for line in out[:out.index("\n\n")].split("\n")
             if not context.match(line)]
    assert lines == [
        "file1_path='b.txt': file2_path='a.txt'", "lcs_length=10", "<seconds>", "<seconds>",
        "已交换文件顺序以保证稳定性：file1种子数=28, file2种子数=41, file1哈希=551b6256, file2哈希=aee00253",
        "已加载白名单，主算法种子长度: 10，白名单过滤最小剔除长度: 10",
        "相似度: 82.14%, 行数: 3", "使用原始种子算法（相似度82.14% >= 50%阈值）",
        "白名单过滤完成：原始匹配 1 项 → 过滤后 1 项", "恢复原始文件顺序（交换匹配结果中的 file1/file2）",
        "write to output file success!"]
    result = printed_result(out)
    assert out.endswith(JSON_HEAD.search(out).group(0) + json.dumps(result, indent=2, ensure_ascii=False) + "\n")
    piece = "\n" + shared
    assert result["matches"] == [{
        "page_file1": 1, "page_file2": 1, "length": 17, "position_file1": {"start": 15, "end": 31},
        "position_file2": {"start": 6, "end": 23}, "content_preview": piece, "content": piece,
        "match_type": "seed_based"}]
    assert (workdir / "out" / "m.json").read_text(encoding="utf-8") == json.dumps([{
        "similarity": 1.0, "curPage": 1, "file1Content": piece, "file1Page": 1, "file2Content": piece,
        "file2Page": 1, "file1Position": {"start": 15, "end": 31}, "file2Position": {"start": 6, "end": 23},
        "matchType": "seed_based"}], ensure_ascii=False)
