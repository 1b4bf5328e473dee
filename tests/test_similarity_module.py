"""The module's namespace: the host modules it binds, its functions in their
order with their parameters and defaults, and the covered-range index class."""
import collections
import datetime
import difflib
import inspect
import urllib.error

import pytest

from fixtures_similarity import *  # noqa: F401,F403

# The module-level functions of the text comparison in the order the module
# defines them, with their parameters as the host shows them.
FUNCTIONS = [
    ("normalize_lcs_length", "(value, param_name, warn=False)"),
    ("build_file_order_key", "(text, seed_count)"),
    ("is_url", "(path)"),
    ("download_file", "(url, timeout=30, max_retries=5)"),
    ("read_file_or_url", "(path)"),
    ("get_json_path_from_file_path", "(file_path, page_num)"),
    ("clean_page_headers_footers", "(text, bdebug=False)"),
    ("clean_text", "(content, bdir=False, bdebug=False)"),
    ("get_11chars", "(text, lcs_length=11)"),
    ("is_likely_table_of_contents", "(text, min_dots=4)"),
    ("create_position_map", "(text)"),
    ("find_seed_in_original", "(seed, text_no_space, text_original, position_map)"),
    ("build_seed_position_index", "(text_no_space, lcs_length=11)"),
    ("get_original_seed_span", "(position_map, compact_pos, seed_length)"),
    ("CoveredRangeIndex", "(bucket_size=1024)"),
    ("is_seed_pair_covered", "(extended_ranges, start1, end1, start2, end2)"),
    ("build_position_to_page_map", "(text)"),
    ("get_page_at_position", "(pos_to_page, pos)"),
    ("deduplicate_matches", "(matches)"),
    ("merge_adjacent_matches", "(matches, text1, gap_threshold=10)"),
    ("compact_similarity", "(left, right)"),
    ("merge_nearby_matches_with_validation", "(matches, text1, text2, gap_threshold=30, min_similarity=0.9)"),
    ("get_page_for_match_start", "(pos_to_page, text, start_pos)"),
    ("is_quality_match", "(content, min_real_length=5)"),
    ("tokenize_for_semantic", "(text)"),
    ("extract_word_tokens", "(text)"),
    ("extract_domain_concepts", "(text)"),
    ("set_similarity", "(left, right)"),
    ("extract_numeric_tokens", "(text)"),
    ("numeric_consistency", "(left, right)"),
    ("is_markdown_table_block", "(text)"),
    ("is_probable_table_line", "(line)"),
    ("semantic_text_length", "(text)"),
    ("split_semantic_units", "(text, semantic_min_length=30)"),
    ("range_is_covered", "(start, end, covered_ranges)"),
    ("build_covered_ranges", "(existing_matches, key)"),
    ("build_tfidf_vectors", "(units1, units2)"),
    ("cosine_similarity", "(vector1, vector2)"),
    ("combined_semantic_score", "(unit1, unit2, vector_score)"),
    ("is_semantic_candidate_safe", "(unit1, unit2, score, semantic_threshold)"),
    ("deduplicate_semantic_matches", "(matches)"),
    ("split_pages_with_positions", "(text)"),
    ("page_similarity_score", "(page1, page2, lcs_length=11)"),
    ("find_similar_page_pairs", "(text1, text2, page_threshold=0.35, top_k_per_page=3, lcs_length=11)"),
    ("build_llm_similarity_prompt", "(page1, page2)"),
    ("extract_json_array", "(text)"),
    ("call_llm_similarity_api", "(page1, page2, api_url=None, api_key=None, model=None, timeout=60, "
                                "max_tokens=512, temperature=0.7, top_p=0.8)"),
    ("find_text_span_in_page", "(page, snippet)"),
    ("validate_llm_similarity_item", "(item, page1, page2, llm_min_score=0.75, min_text_length=20)"),
    ("find_llm_semantic_matches", "(text1, text2, existing_matches=None, llm_client=None, page_threshold=0.35, "
                                  "top_k_per_page=3, llm_min_score=0.75, llm_min_text_length=20, "
                                  "max_llm_page_pairs=20, lcs_length=11, **llm_kwargs)"),
    ("find_semantic_matches", "(text1, text2, existing_matches=None, semantic_threshold=0.72, "
                              "semantic_min_length=40)"),
    ("global_deduplicate", "(matches)"),
    ("load_whitelist", "(whitelist_path)"),
    ("build_whitelist_context", "(whitelist_text, lcs2_length=10)"),
    ("filter_match_by_whitelist", "(match_content, whitelist_text, lcs_length=11, lcs2_length=10, "
                                  "whitelist_context=None)"),
    ("extend_match_flexible", "(text1, text2, pos1, pos2, seed_length1, seed_length2=None)"),
    ("calculate_similarity", "(text1, text2, lcs_length=11)"),
    ("page_based_comparison", "(text1, text2, timing_info, lcs_length=11)"),
    ("original_comparison_algorithm", "(text1, text2, timing_info, lcs_length=11)"),
    ("find_similar_sentences3",
     "(file1_path, file2_path, whitelist_path=None, output_file=None, lcs_length=11, lcs2_length=50, "
     "chat_id='', enable_semantic=False, semantic_backend='local', semantic_threshold=0.72, "
     "semantic_min_length=40, llm_api_url=None, llm_api_key=None, llm_model=None, llm_timeout=60, "
     "llm_max_tokens=512, llm_temperature=0.7, llm_top_p=0.8, llm_page_threshold=0.35, llm_top_k_per_page=3, "
     "llm_min_score=0.75, llm_min_text_length=20, max_llm_page_pairs=20, llm_client=None)"),
    ("print_timing_summary", "(result_json)"),
    ("get_text_bbox_from_json", "(content, page_num, json_data)"),
    ("get_cached_text_bbox", "(content, page_num, json_file_path, bbox_cache)"),
    ("get_text_bbox", "(content, page_num, json_file_path)"),
]


def test_host_modules_and_constant(vs):
    import json, hashlib, math, re, time
    assert callable(vs.os.download) and callable(vs.os.makedirs) and vs.os.path.join("a", "b") == "a/b"
    for name, expected in [("re", re), ("math", math), ("json", json), ("time", time), ("hashlib", hashlib),
                           ("Counter", collections.Counter), ("defaultdict", collections.defaultdict),
                           ("SequenceMatcher", difflib.SequenceMatcher), ("datetime", datetime.datetime),
                           ("URLError", urllib.error.URLError)]:
        assert getattr(vs, name) is expected, name
    assert callable(vs.urllib.request.urlopen) and callable(vs.urllib.parse.urlparse)
    assert vs.MIN_LCS_LENGTH == 10 and type(vs.MIN_LCS_LENGTH) is int
    assert callable(vs.print_stack_linenos)  # from the diagnostics module's public names


def test_names_are_bound_in_order_after_the_set_up(vs):
    names = list(vars(vs))
    expected = ["MIN_LCS_LENGTH"] + [name for name, _ in FUNCTIONS]
    assert [name for name in names if name in expected] == expected
    assert names.index("urllib") < names.index("MIN_LCS_LENGTH")


@pytest.mark.parametrize("name, signature", FUNCTIONS)
def test_parameters_and_defaults(vs, name, signature):
    assert str(inspect.signature(getattr(vs, name))) == signature


def test_covered_range_index_is_a_plain_class(vs):
    cls = vs.CoveredRangeIndex
    assert cls.__mro__ == (cls, object) and cls.__module__ == "vexto_similarity"
    assert cls.__doc__ == "已扩展匹配范围索引；只优化查询，不改变覆盖判断语义。"
    assert [k for k in vars(cls) if k in ("__init__", "_bucket_ids", "add", "is_covered")] == \
        ["__init__", "_bucket_ids", "add", "is_covered"]
    assert cls.__init__.__name__ == "__init__"
    index = cls(bucket_size=8)
    assert vars(index) == {"bucket_size": 8, "buckets": {}}
    index.add(range1_start=0, range1_end=17, range2_start=5, range2_end=9)
    assert index.buckets == {0: [(0, 17, 5, 9)], 1: [(0, 17, 5, 9)], 2: [(0, 17, 5, 9)]}
    assert index.is_covered(16, 17, 5, 9) and not index.is_covered(16, 18, 5, 9)
    with pytest.raises(TypeError):
        cls(8, 9)
    with pytest.raises(ZeroDivisionError):
        cls(0).add(1, 2, 3, 4)


def test_docstrings(vs):
    for name, doc in [("deduplicate_matches", "去重：按长度降序，移除同一对位置范围重叠的匹配。"),
                      ("global_deduplicate", "全局去重：移除位置完全相同的匹配"),
                      ("merge_nearby_matches_with_validation", "合并同页、同序、间隔较小且合并后相似度足够的匹配。"),
                      ("compact_similarity", "计算去空白后的序列相似度，用于合并候选校验。"),
                      ("merge_adjacent_matches", "合并相邻或近似相邻的匹配（间隙≤gap_threshold字符）")]:
        assert getattr(vs, name).__doc__ == doc
    assert vs.original_comparison_algorithm.__doc__.startswith("原始的比较算法（种子扩展算法）\n")
