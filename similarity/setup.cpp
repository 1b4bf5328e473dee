// vexto_similarity's module set-up: the names of mylog, as a star import
// gives them, the storage facade as `os` and the host modules the module's
// names refer to.
#include "core/module_bindings.h"

namespace py = pybind11;

namespace vexto {
namespace {

void bind_setup(py::module_& m) {
  py::module_ log = import_carried("mylog");
  star_import(m, log);
  if (has_bindings("myos")) m.attr("os") = import_carried("myos");
  auto import = [](const char* name) { return py::module_::import(name); };
  m.attr("re") = import("re");
  m.attr("math") = import("math");
  m.attr("Counter") = import("collections").attr("Counter");
  m.attr("defaultdict") = import("collections").attr("defaultdict");
  m.attr("SequenceMatcher") = import("difflib").attr("SequenceMatcher");
  m.attr("json") = import("json");
  m.attr("time") = import("time");
  m.attr("hashlib") = import("hashlib");
  m.attr("datetime") = import("datetime").attr("datetime");
  m.attr("URLError") = import("urllib.error").attr("URLError");
  import("urllib.request");
  import("urllib.parse");
  m.attr("urllib") = import("urllib");
}

// The module's names after the set-up's, in the order the host sees them
// defined (names of other contributions included; absent ones are skipped).
constexpr const char* kNameOrder[] = {
    "MIN_LCS_LENGTH", "normalize_lcs_length", "build_file_order_key", "is_url", "download_file",
    "read_file_or_url", "get_json_path_from_file_path", "clean_page_headers_footers", "clean_text", "get_11chars",
    "is_likely_table_of_contents", "create_position_map", "find_seed_in_original", "build_seed_position_index",
    "get_original_seed_span", "CoveredRangeIndex", "is_seed_pair_covered", "build_position_to_page_map",
    "get_page_at_position", "deduplicate_matches", "merge_adjacent_matches", "compact_similarity",
    "merge_nearby_matches_with_validation", "get_page_for_match_start", "is_quality_match",
    "tokenize_for_semantic", "extract_word_tokens", "extract_domain_concepts", "set_similarity",
    "extract_numeric_tokens", "numeric_consistency", "is_markdown_table_block", "is_probable_table_line",
    "semantic_text_length", "split_semantic_units", "range_is_covered", "build_covered_ranges",
    "build_tfidf_vectors", "cosine_similarity", "combined_semantic_score", "is_semantic_candidate_safe",
    "deduplicate_semantic_matches", "split_pages_with_positions", "page_similarity_score",
    "find_similar_page_pairs", "build_llm_similarity_prompt", "extract_json_array", "call_llm_similarity_api",
    "find_text_span_in_page", "validate_llm_similarity_item", "find_llm_semantic_matches",
    "find_semantic_matches", "global_deduplicate", "load_whitelist", "build_whitelist_context",
    "filter_match_by_whitelist", "extend_match_flexible", "calculate_similarity", "page_based_comparison",
    "original_comparison_algorithm", "find_similar_sentences3", "print_timing_summary", "get_text_bbox_from_json",
    "get_cached_text_bbox", "get_text_bbox"};

// Contributions are grouped by file, not by the order above: each name is
// taken out and bound again, which moves it to the end of the namespace.
void order_names(py::module_& m) {
  py::dict names = m.attr("__dict__");
  for (const char* name : kNameOrder) {
    if (!names.contains(name)) continue;
    py::object value = names[name];
    PyDict_DelItemString(names.ptr(), name);
    names[name] = value;
  }
}

const BindingRegistrar kSetup("vexto_similarity", 0, bind_setup);
// After every other contribution, which must come at a lower order.
const BindingRegistrar kNameOrdering("vexto_similarity", 1000, order_names);

}  // namespace
}  // namespace vexto
