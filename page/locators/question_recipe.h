// The page locators' asked question: the factor object's text cut out of the
// JSON encoding of the factor's question text.
#pragma once

#include <string>
#include <string_view>

namespace vexto::page {

struct RecipeVariant {
  bool keep_result_letter = false;    // the cut before "result" keeps its "r"
  bool drop_json_before_tail = false; // "json" removed before the plain tail is added
  bool cut_only_with_markers = false; // cut only when "{", "factorName", "}", "result" all occur
  bool never_empty = false;           // an empty question falls back to the whole encoding
  bool keep_json = false;             // "json" is never removed
};

std::u32string asked_question(std::u32string_view qq, bool bformat, const RecipeVariant& variant);

// The same cut of an already encoded question; `qq_text` is the question
// text whose tail `bformat` adds (null when the question is not text, which
// fails with `bformat` as the host's str methods would).
std::u32string cut_question(const std::u32string& encoded, const std::u32string* qq_text, bool bformat,
                            const RecipeVariant& variant);

// The host's json.dumps(text, ensure_ascii=False).
std::u32string json_string(std::u32string_view text);

// text[start:stop] with the host's slice rules (negative indices count from
// the end), as the host's find-and-slice idioms use it.
std::u32string py_slice(std::u32string_view text, long start, long stop);
long py_find(std::u32string_view text, std::u32string_view what);

}  // namespace vexto::page
