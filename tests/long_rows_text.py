"""Rows of the table of long entries (long_entries.py) for vexto_similarity,
vexto_line and myapprox: texts and paged documents."""
from long_rows import NOT_YET, P, PP, STAGE, row, short  # noqa: F401

SETUPS = {
    # The same text as pages ("Page N" lines) with a table of contents on
    # page 2, for the cleaning and comparison of documents. A is (text,
    # another text nine lines in ten the same, its path, the other's path).
    "paged_text": """
from fixtures_similarity import page_body, paged
rng = random.Random(3)
BODIES = [page_body(rng, 20000) for _ in range(120)]
def prepare(run):
    bodies = [b[run:] for b in BODIES]
    lines = [l if i % 10 else page_body(rng, len(l)) for i, l in enumerate("\\n".join(bodies).split("\\n"))]
    other = "\\n".join(lines).split("\\n", 1)[1]
    one = paged(bodies)
    names = ["a%d.txt" % run, "b%d.txt" % run]
    for name, text in zip(names, (one, other)):
        with open(name, "w", encoding="utf-8") as f:
            f.write(text)
    return one, other, os.path.abspath(names[0]), os.path.abspath(names[1])
""",
    # A page's layout record of many blocks, none of them part of the long
    # text sought but one: A is (text, record, the record's file).
    "layout": """
from fixtures_similarity import page_body
rng = random.Random(8)
CONTENT = page_body(rng, 1200000)
BLOCKS = [{"block_content": page_body(rng, 30), "block_bbox": [10, i, 200, i + 20], "block_label": "text"}
          for i in range(15000)]
def prepare(run):
    found = {"block_content": CONTENT[run:run + 40], "block_bbox": [0, run, 9, run + 9]}
    record = {"layoutParsingResults": [{"prunedResult": {"parsing_res_list": BLOCKS + [found]}}]}
    path = os.path.abspath("layout%d.json" % run)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(record, f, ensure_ascii=False)
    return CONTENT[run:], record, path
""",
    # The semantic units of two paged texts, for their TF-IDF vectors.
    "units": """
from fixtures_similarity import page_body, paged
rng = random.Random(9)
UNITS = [vexto_similarity.split_semantic_units(paged([page_body(rng, 3000) for _ in range(160)]))
         for _ in range(2)]
def prepare(run):
    return UNITS[0][run:], UNITS[1]
""",
    # Matches every 60 characters of one text found again in a copy of it,
    # all on one page pair, each a gap's width from the next: A is (the
    # matches, the text).
    "nearby": """
from fixtures_similarity import page_body
TEXT = page_body(random.Random(10), 150000)
def prepare(run):
    text = TEXT[run:]
    matches = [{"page_file1": 1, "page_file2": 1, "position_file1": {"start": s, "end": s + 40},
                "position_file2": {"start": s, "end": s + 40}, "content": text[s:s + 40]}
               for s in range(0, len(text) - 40, 60)]
    return matches, text
""",
    # Host values of many items for the range, vector and match utilities
    # (the same item repeated: the work is in the walk, not in making it).
    # A is the value itself; none of these entries keeps a memo.
    "range_list": """
RANGES = [(0, 1)] * 15000000
def prepare(run):
    return RANGES
""",
    "seed_ranges": """
RANGES = [(0, 1, 0, 1)] * 30000000
def prepare(run):
    return RANGES
""",
    # An index whose one bucket holds many ranges, none of them covering
    # the span asked; A is (the index, a range length for a new index).
    "covered_index": """
INDEX = vexto_similarity.CoveredRangeIndex(10 ** 9)
INDEX.buckets = {0: [(0, 1, 0, 1)] * 40000000}
def prepare(run):
    return INDEX, 1500000 + run
""",
    "word_vector": """
VECTOR = {"词%d" % i: 1.0 + i % 7 for i in range(2500000)}
def prepare(run):
    return VECTOR
""",
    # Two sets of many words, half shared, and units holding them.
    "word_sets": """
LEFT, RIGHT = set(range(4000000)), set(range(2000000, 6000000))
def prepare(run):
    return LEFT, RIGHT, {"word_tokens": LEFT, "concepts": LEFT}, {"word_tokens": RIGHT, "concepts": RIGHT}
""",
    "match_list": """
MATCH = {"pos1": 0, "pos2": 0, "length": 5, "position_file1": {"start": 0, "end": 5},
         "position_file2": {"start": 0, "end": 5}, "semantic_score": 0.5, "page_file1": 1, "page_file2": 1}
MATCHES = [MATCH] * 4000000
def prepare(run):
    return list(MATCHES), "投标文件" * 10
""",
    # A text of many short pages.
    "many_pages": """
PAGES = "".join("Page %d\\n第%d页\\n" % (i, i) for i in range(1, 2000001))
def prepare(run):
    return PAGES[run:]
""",
    # Word lists of many distinct words, for the score of a window.
    "word_lists": """
WORDS = ["词%d" % i for i in range(3000000)]
def prepare(run):
    return WORDS[run:], WORDS
""",
    # A comparison's result whose timing holds many stages.
    "timing_result": """
STAGES = {"阶段%d" % i: 0.5 for i in range(1500000)}
def prepare(run):
    counts = {"pages_processed": 1, "average_match_length": 1, "full_page_matches": 1, "partial_page_matches": 1,
              "seed_based_matches": 1}
    timing = {"total_start_time": run, "total_end_time": 1, "total_elapsed_time": 1, "stages": STAGES}
    return {"timing": timing, "statistics": counts, "algorithm_used": "x", "similarity": 0.5, "total_matches": 1}
""",
    # A long run of blanks with no page known: A is (the map, the text).
    "blank_run": """
MAP = [0] * 30000000
BLANKS = " " * 30000000 + "x"
def prepare(run):
    return MAP, BLANKS[run:]
""",
}

TABLE = {
    "vexto_similarity.clean_text": row("text", "vexto_similarity.clean_text(A, True)"),
    "vexto_similarity.calculate_similarity": row("paged_text", "vexto_similarity.calculate_similarity(A[0], A[1])"),
    "vexto_similarity.find_similar_sentences3": row(
        "paged_text", "vexto_similarity.find_similar_sentences3(A[2], A[3])"),
    "vexto_similarity.find_semantic_matches": row(
        "paged_text", "vexto_similarity.find_semantic_matches(A[0][:800000], A[1][:800000])"),
    "vexto_similarity.find_similar_page_pairs": row(
        "paged_text", "vexto_similarity.find_similar_page_pairs(A[0][:1000000], A[1][:1000000])"),
    "vexto_similarity.page_based_comparison": row(
        "paged_text", "vexto_similarity.page_based_comparison(A[0], A[1], {'stages': {}})"),
    "vexto_similarity.original_comparison_algorithm": row(
        "paged_text", "vexto_similarity.original_comparison_algorithm(A[0], A[1], {'stages': {}})"),
    "vexto_similarity.find_llm_semantic_matches": row(
        "paged_text", "vexto_similarity.find_llm_semantic_matches(A[0], A[1], llm_api_url=MODEL_URL, "
                      "llm_api_key='k')", needs=["slow_model"]),
    "vexto_similarity.download_file": row("model", "vexto_similarity.download_file(FILE_URL + '?n=%d' % len(A))",
                                          needs=["files"]),
    "vexto_similarity.read_file_or_url": row("model", "vexto_similarity.read_file_or_url(FILE_URL + '?n=%d' % len(A))",
                                             needs=["files"]),
    "vexto_similarity.get_11chars": row("text", "vexto_similarity.get_11chars(A[:8000000])"),
    "vexto_similarity.create_position_map": row("text", "vexto_similarity.create_position_map(A)"),
    "vexto_similarity.build_seed_position_index": row("text", "vexto_similarity.build_seed_position_index(A[:3000000])"),
    "vexto_similarity.is_quality_match": row("text", "vexto_similarity.is_quality_match(A * 3)"),
    "vexto_similarity.tokenize_for_semantic": row("text", "vexto_similarity.tokenize_for_semantic(A[:1500000])"),
    "vexto_similarity.extract_word_tokens": row("text", "vexto_similarity.extract_word_tokens(A[:5000000])"),
    "vexto_similarity.split_semantic_units": row("text", "vexto_similarity.split_semantic_units(A[:1000000])"),
    "vexto_line.jieba_cut": row("text", "vexto_line.jieba_cut(A)"),
    "myapprox.jieba_cut": row("text", "myapprox.jieba_cut(A)"),
    "vexto_line.is_approximately_contained": row(
        "text", "vexto_line.is_approximately_contained('投标人须具备一级建造师资格证书', A)"),
    "myapprox.is_approximately_contained": row(
        "text", "myapprox.is_approximately_contained('投标人须具备一级建造师资格证书', A)"),
    "vexto_similarity.build_whitelist_context": row("text", "vexto_similarity.build_whitelist_context(A[:11000000])"),
    "vexto_similarity.filter_match_by_whitelist": row(
        "text", "vexto_similarity.filter_match_by_whitelist(A[:200000], A[2000000:11000000])"),
    "vexto_similarity.page_similarity_score": row(
        "text", "vexto_similarity.page_similarity_score({'content': A[:1500000]}, {'content': A[7000:1507000]})"),
    # A fragment that keeps almost matching: the search compares long runs
    # at every other character.
    "vexto_similarity.find_text_span_in_page": row(
        "text", "vexto_similarity.find_text_span_in_page({'content': '投标' * 3000000, 'start': len(A)}, "
                "'投标' * 2000 + '人')"),
    "vexto_similarity.call_llm_similarity_api": row(
        "model", "vexto_similarity.call_llm_similarity_api({'page': 1, 'content': A}, {'page': 2, 'content': A}, "
                 "api_url=MODEL_URL, api_key='k')", needs=["slow_model"]),
    "vexto_similarity.build_tfidf_vectors": row("units", "vexto_similarity.build_tfidf_vectors(A[0], A[1])"),
    "vexto_similarity.merge_nearby_matches_with_validation": row(
        "nearby", "vexto_similarity.merge_nearby_matches_with_validation(A[0], A[1], A[1])"),
    "vexto_similarity.get_text_bbox_from_json": row("layout", "vexto_similarity.get_text_bbox_from_json(A[0], 1, A[1])"),
    "vexto_similarity.get_text_bbox": row("layout", "vexto_similarity.get_text_bbox(A[0], 1, A[2])"),
    "vexto_similarity.get_cached_text_bbox": row("layout", "vexto_similarity.get_cached_text_bbox(A[0], 1, A[2], {})"),
    "vexto_similarity.range_is_covered": row("range_list", "vexto_similarity.range_is_covered(5, 6, A)"),
    "vexto_similarity.is_seed_pair_covered": row("seed_ranges", "vexto_similarity.is_seed_pair_covered(A, 5, 6, 5, 6)"),
    "vexto_similarity.CoveredRangeIndex.add": row(
        "covered_index", "vexto_similarity.CoveredRangeIndex(1).add(0, A[1], 0, 1)"),
    "vexto_similarity.CoveredRangeIndex.is_covered": row("covered_index", "A[0].is_covered(5, 6, 5, 6)"),
    "vexto_similarity.cosine_similarity": row("word_vector", "vexto_similarity.cosine_similarity(A, A)"),
    "vexto_similarity.set_similarity": row("word_sets", "vexto_similarity.set_similarity(A[0], A[1])"),
    "vexto_similarity.combined_semantic_score": row(
        "word_sets", "vexto_similarity.combined_semantic_score(A[2], A[3], 0.5)"),
    "vexto_similarity.global_deduplicate": row("match_list", "vexto_similarity.global_deduplicate(A[0])"),
    "vexto_similarity.build_covered_ranges": row(
        "match_list", "vexto_similarity.build_covered_ranges(A[0], 'position_file1')"),
    "vexto_similarity.deduplicate_matches": row("match_list", "vexto_similarity.deduplicate_matches(A[0])"),
    "vexto_similarity.deduplicate_semantic_matches": row(
        "match_list", "vexto_similarity.deduplicate_semantic_matches(A[0])"),
    "vexto_similarity.merge_adjacent_matches": row(
        "match_list", "vexto_similarity.merge_adjacent_matches(A[0], A[1])"),
    "vexto_similarity.split_pages_with_positions": row(
        "many_pages", "vexto_similarity.split_pages_with_positions(A)"),
    "vexto_similarity.get_page_for_match_start": row(
        "blank_run", "vexto_similarity.get_page_for_match_start(A[0], A[1], 0)"),
    "vexto_line.preprocess_text": row("text", "vexto_line.preprocess_text(A * 8)"),
    "myapprox.preprocess_text": row("text", "myapprox.preprocess_text(A * 8)"),
    "vexto_similarity.build_file_order_key": row("text", "vexto_similarity.build_file_order_key(A * 12, 10)"),
    "vexto_similarity.build_llm_similarity_prompt": row(
        "text", "vexto_similarity.build_llm_similarity_prompt({'page': 1, 'content': A * 10}, "
                "{'page': 2, 'content': A * 10})"),
    "vexto_similarity.build_position_to_page_map": row("text", "vexto_similarity.build_position_to_page_map(A * 6)"),
    "vexto_similarity.extend_match_flexible": row(
        "text", "vexto_similarity.extend_match_flexible(A * 8, A * 8, 0, 0, 5)"),
    "vexto_similarity.clean_page_headers_footers": row("text", "vexto_similarity.clean_page_headers_footers(A * 10)"),
    "vexto_similarity.compact_similarity": row("text", "vexto_similarity.compact_similarity(A * 4, A * 4)"),
    "vexto_similarity.extract_domain_concepts": row("text", "vexto_similarity.extract_domain_concepts(A * 4)"),
    "vexto_similarity.extract_json_array": row("text", "vexto_similarity.extract_json_array(A * 14)"),
    "vexto_similarity.extract_numeric_tokens": row("text", "vexto_similarity.extract_numeric_tokens(A * 9)"),
    "vexto_similarity.is_likely_table_of_contents": row("text", "vexto_similarity.is_likely_table_of_contents(A * 16)"),
    "vexto_similarity.is_markdown_table_block": row("text", "vexto_similarity.is_markdown_table_block(A * 14)"),
    "vexto_similarity.is_probable_table_line": row("text", "vexto_similarity.is_probable_table_line(A * 8)"),
    "vexto_similarity.numeric_consistency": row("text", "vexto_similarity.numeric_consistency(A * 4, A * 4)"),
    "vexto_similarity.semantic_text_length": row("text", "vexto_similarity.semantic_text_length(A * 14)"),
    "vexto_similarity.is_semantic_candidate_safe": row(
        "text", "vexto_similarity.is_semantic_candidate_safe(*[{'content': A * 3, 'unit_type': 'p', "
                "'concepts': {1, 2, 3}}] * 2, 0.9, 0.5)"),
    "vexto_similarity.validate_llm_similarity_item": row(
        "text", "vexto_similarity.validate_llm_similarity_item({'score': 0.9, 'file1_text': A[:200], "
                "'file2_text': A[:200]}, {'page': 1, 'start': 0, 'content': A * 10}, "
                "{'page': 2, 'start': 0, 'content': A * 10})"),
    "vexto_line.calculate_match_score": row("word_lists", "vexto_line.calculate_match_score(A[0], A[1])"),
    "myapprox.calculate_match_score": row("word_lists", "myapprox.calculate_match_score(A[0], A[1])"),
    "vexto_similarity.print_timing_summary": row("timing_result", "vexto_similarity.print_timing_summary(A)"),
}

SHORT = {}
short(SHORT, 'fixed work whatever the arguments', "myapprox.synchronized", "myapprox.test", "vexto_line.synchronized",
      "vexto_line.test", "vexto_similarity.CoveredRangeIndex._bucket_ids", "vexto_similarity.get_original_seed_span",
      "vexto_similarity.get_page_at_position", "vexto_similarity.normalize_lcs_length")
short(SHORT, 'a class: making one stores its arguments', "vexto_similarity.CoveredRangeIndex")
short(SHORT, 'reads or writes one small side file, cache entry or settings value',
      "vexto_similarity.get_json_path_from_file_path", "vexto_similarity.load_whitelist")
short(SHORT, 'fixed work whatever the arguments: two prefix checks', "vexto_similarity.is_url")
short(SHORT, "one call of the host's str.find, as the host's own code would make it (0.04 s over 100 M characters), "
      "then two lookups",
      "vexto_similarity.find_seed_in_original")

NO_ROW_YET = {}
