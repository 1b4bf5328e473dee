// Host functions of the semantic comparison: text features, set and numeric
// measures, semantic units, TF-IDF scoring and semantic matching.
#include <algorithm>
#include <cmath>
#include <memory>

#include "core/host_gil.h"
#include "core/host_signals.h"
#include "core/host_text.h"
#include "core/module_bindings.h"
#include "core/thread_pool.h"
#include "core/unicode.h"
#include "similarity/host_records.h"
#include "similarity/matches.h"
#include "similarity/release_apart.h"
#include "similarity/semantic/features.h"
#include "similarity/semantic/host_values.h"
#include "similarity/semantic/scoring.h"
#include "similarity/semantic/semantic_matching.h"
#include "similarity/semantic/term_table.h"
#include "similarity/semantic/units.h"

namespace py = pybind11;
using namespace py::literals;

namespace vexto::similarity {
namespace {

py::list host_strings(const std::vector<std::u32string_view>& items) {
  py::list out(items.size());
  for (size_t i = 0; i < items.size(); ++i) out[i] = to_py(items[i]);
  return out;
}

// The host lists and sets of a large text's terms take seconds to make.
py::list host_terms(const TermList& terms) {
  return filled_apart(py::list(terms.size()), [&](py::list& out) {
    for (size_t i = 0; i < terms.size(); ++i) {
      // The mask is true at indices 0, 1024, 2048 and so on, which keeps the signal check cheap
      // against the string it is paired with.
      if ((i & 0x3FF) == 0) poll_host_signals();
      out[i] = to_py(terms[i]);
    }
  });
}

py::set host_word_set(const std::vector<std::u32string>& words) {
  return filled_apart(py::set(), [&](py::set& out) {
    for (size_t i = 0; i < words.size(); ++i) {
      if ((i & 0x3FF) == 0) poll_host_signals();
      out.add(to_py(words[i]));
    }
  });
}

py::set host_concepts(uint16_t mask) {
  py::set out;
  // Bit i of the mask stands for the concept whose key is concept_key(i); a zero mask gives an
  // empty set.
  for (int i = 0; i < kConceptCount; ++i)
    if (mask & (1u << i)) out.add(py::str(concept_key(i)));
  return out;
}

py::list tokenize_for_semantic(py::handle text) {
  std::u32string chars = to_u32(text);
  std::unique_ptr<TermList> terms;
  {
    // Segmentation reads only the native copy in chars, so it can run without the GIL. The braces
    // end the release before any host object is made; no host object may be touched inside them.
    vexto::HostGilRelease release;
    terms = std::make_unique<TermList>(chars);
  }
  Apart<std::unique_ptr<TermList>> held(std::move(terms), chars.size() >= kLargeInput);
  return host_terms(**held);
}

py::set extract_word_tokens(py::handle text) {
  std::u32string chars = to_u32(text);
  std::vector<std::u32string> words;
  {
    vexto::HostGilRelease release;
    words = semantic_words(chars);
  }
  Apart<std::vector<std::u32string>> held(std::move(words), chars.size() >= kLargeInput);
  return host_word_set(*held);
}

py::set extract_domain_concepts(py::handle text) { return host_concepts(concept_mask(to_u32(text))); }

// Two empty sides count as fully alike (1.0) and one empty side as unlike (0.0), so dice is
// reached only when both sides are truthy. combined_semantic_score uses this for both words and
// concepts.
double set_similarity(py::handle left, py::handle right) {
  const bool has_left = truthy(left), has_right = truthy(right);
  if (!has_left && !has_right) return 1.0;
  if (!has_left || !has_right) return 0.0;
  size_t shared = 0;
  // Only exact set and frozenset objects take the direct walk. A subclass may define its own "&",
  // so it goes through PyNumber_And below, as does any other type.
  if (PyAnySet_CheckExact(left.ptr()) && PyAnySet_CheckExact(right.ptr())) {
    // len(left & right) as the host's intersection counts it, walking the
    // smaller set, with Ctrl-C heard between its members.
    py::handle small = left, large = right;
    // Only the local handles are swapped; left and right keep their order for the dice call. With
    // 3 and 5000 members this makes 3 lookups instead of 5000.
    if (PySet_GET_SIZE(small.ptr()) > PySet_GET_SIZE(large.ptr())) std::swap(small, large);
    size_t seen = 0;
    for (py::handle member : small) {
      if ((seen++ & 0x3FF) == 0) poll_host_signals();
      const int found = PySet_Contains(large.ptr(), member.ptr());
      // PySet_Contains returns 1, 0 or -1 with a host error set. The -1 must be caught before the
      // cast, which would turn it into a huge count.
      if (found < 0) throw py::error_already_set();
      shared += static_cast<size_t>(found);
    }
  } else {
    PyObject* common = PyNumber_And(left.ptr(), right.ptr());
    if (common == nullptr) throw py::error_already_set();
    // PyNumber_And returned a new reference; stealing it here frees the intersection as soon as
    // its length is read.
    shared = py::len(py::reinterpret_steal<py::object>(common));
  }
  return dice(shared, py::len(left), py::len(right));
}

py::list extract_numeric_tokens(py::handle text) {
  std::u32string chars = to_u32(text);
  return host_strings(numeric_tokens(chars));
}

double host_numeric_consistency(py::handle left, py::handle right) {
  std::u32string a = to_u32(left), b = to_u32(right);
  return numeric_consistency(numeric_set(a), numeric_set(b));
}

bool host_is_markdown_table_block(py::handle text) { return is_markdown_table_block(to_u32(text)); }
bool host_is_probable_table_line(py::handle line) { return is_probable_table_line(to_u32(line)); }
int64_t host_semantic_text_length(py::handle text) { return semantic_text_length(to_u32(text)); }

int64_t semantic_minimum(py::handle value) {
  return saturated_int64(host_normalize_lcs_length(py::reinterpret_borrow<py::object>(value),
                                                   py::str("semantic_min_length"), false));
}

py::list split_semantic_units(py::handle text, py::handle semantic_min_length) {
  // Converted before the text, so when both arguments would raise, the caller sees the error about
  // the minimum.
  const int64_t minimum = semantic_minimum(semantic_min_length);
  std::u32string chars = to_u32(text);
  UnitCut cut;
  // Every unit's terms: many small blocks.
  Apart<std::vector<std::unique_ptr<TermList>>> terms({}, chars.size() >= kLargeInput);
  std::vector<uint16_t> concepts;
  {
    vexto::HostGilRelease release;
    cut = cut_units(chars, minimum);
    // Both vectors get their full size before the parallel loop. Each task then writes only
    // element i, so the workers need no lock and no element moves under them.
    terms->resize(cut.units.size());
    concepts.resize(cut.units.size());
    parallel_for(cut.units.size(), [&](size_t i) {
      const UnitSpan& u = cut.units[i];
      // This is a view into chars, not a copy; chars must stay alive and unchanged until the
      // records below are built.
      std::u32string_view content = std::u32string_view(chars).substr(u.content_start, u.content_end - u.content_start);
      (*terms)[i] = std::make_unique<TermList>(content);
      concepts[i] = concept_mask(content);
    }, available_processors());
  }
  // One host page object per entry of cut.pages, made on first use and shared by that page's
  // units. The index u.page is a position in cut.pages, not the printed page number.
  std::vector<py::object> pages(cut.pages.size());
  return filled_apart(py::list(), [&](py::list& out) {
    for (size_t i = 0; i < cut.units.size(); ++i) {
      poll_host_signals();  // each unit's record holds its token lists and sets
      const UnitSpan& u = cut.units[i];
      if (!pages[u.page]) pages[u.page] = host_page(cut.pages[u.page].page);
      py::dict unit;
      unit["page"] = pages[u.page];
      // start and end come from the unit's own span, while content is cut by content_start and
      // content_end. Callers should not assume that the length of content equals end - start.
      unit["start"] = u.start;
      unit["end"] = u.end;
      unit["content"] = to_py(std::u32string_view(chars).substr(u.content_start, u.content_end - u.content_start));
      unit["unit_type"] = u.table ? "table" : "text";
      unit["tokens"] = host_terms(*(*terms)[i]);
      unit["word_tokens"] = host_word_set((*terms)[i]->words());
      unit["concepts"] = host_concepts(concepts[i]);
      out.append(unit);
    }
  });
}

py::list build_covered_ranges(py::handle existing_matches, py::handle key) {
  return host_covered_ranges(existing_matches, key);
}

// Works in passes over both lists together: copy every token's text, give equal texts one id,
// count the units holding each id, then weigh each unit. Document frequencies cover both lists, so
// a unit's weights change when the other list changes. A unit passed in both lists counts twice,
// but yields a single entry in the result.
py::dict build_tfidf_vectors(py::handle units1, py::handle units2) {
  std::vector<py::object> units;
  for (py::handle list : {units1, units2})
    for (py::handle u : py::iter(list)) units.push_back(py::reinterpret_borrow<py::object>(u));
  // Each unit's tokens: the host objects and their text.
  std::vector<py::list> tokens;
  // A thousand units hold about a million tokens.
  Apart<std::vector<std::vector<std::u32string>>> held_texts(std::vector<std::vector<std::u32string>>(units.size()),
                                                             units.size() >= 1024);
  std::vector<std::vector<std::u32string>>& texts = *held_texts;
  TermTable table;
  std::vector<std::vector<int32_t>> ids(units.size());
  // Many units of many tokens take seconds: Ctrl-C is looked for unit by unit.
  for (size_t u = 0; u < units.size(); ++u) {
    poll_host_signals();
    // The host list is kept because its token objects become the dict keys later. Position k in
    // tokens[u], texts[u] and ids[u] must mean the same token, so duplicates stay in place.
    tokens.push_back(py::list(units[u][py::str("tokens")]));
    for (py::handle t : tokens[u]) texts[u].push_back(to_u32(t));
  }
  // Interning waits until all texts are stored: the term table points into the strings it is
  // given, and a later push_back could move them.
  for (size_t u = 0; u < units.size(); ++u) {
    poll_host_signals();
    for (const std::u32string& t : texts[u]) ids[u].push_back(table.intern(t));
  }
  std::vector<int32_t> df(table.bound(), 0);
  // Holds the last unit that counted each id, so a term repeated within one unit raises df once:
  // tokens a, a, b add 1 for a and 1 for b. It starts at -1 because 0 is a real unit index.
  std::vector<int32_t> seen(table.bound(), -1);
  for (size_t u = 0; u < units.size(); ++u)
    for (int32_t id : ids[u])
      if (seen[id] != static_cast<int32_t>(u)) seen[id] = static_cast<int32_t>(u), ++df[id];
  const double total = static_cast<double>(units.size());
  // Maps an id to its place in the current unit's order, or -1 when the unit has not shown it yet.
  // It is shared by all units, so each one must leave it at -1 throughout.
  std::vector<int32_t> slot(table.bound(), -1);
  return filled_apart(py::dict(), [&](py::dict& vectors) {
    for (size_t u = 0; u < units.size(); ++u) {
      poll_host_signals();
      std::vector<int32_t> order, counts;
      std::vector<size_t> first;
      for (size_t k = 0; k < ids[u].size(); ++k) {
        int32_t id = ids[u][k];
        if (slot[id] < 0) {
          // New terms are appended as they first appear, so the resulting dict keeps the order of
          // first occurrence.
          slot[id] = static_cast<int32_t>(order.size());
          order.push_back(id);
          counts.push_back(0);
          first.push_back(k);
        }
        ++counts[slot[id]];
      }
      py::dict vector;
      for (size_t e = 0; e < order.size(); ++e) {
        // With two units, a term found in one gets ln(3/2) + 1, about 1.405, and a term found in
        // both gets ln(3/3) + 1 = 1. The added 1 keeps a term that is in every unit from weighing
        // nothing.
        const double idf = std::log((total + 1) / static_cast<double>(df[order[e]] + 1)) + 1;
        // The key is the caller's own token object at its first position, not a new string. A term
        // with idf 1.405 that occurs twice in the unit weighs about 2.81.
        vector[tokens[u][first[e]]] = static_cast<double>(counts[e]) * idf;
        // Clears only the entries this unit touched, which costs its distinct terms instead of the
        // whole table.
        slot[order[e]] = -1;
      }
      // The key is the unit object's address, which is what id(unit) gives in CPython. It
      // identifies the unit only while that object lives, so callers must keep the units as long
      // as they use the result.
      vectors[py::reinterpret_steal<py::object>(PyLong_FromVoidPtr(units[u].ptr()))] = vector;
    }
  });
}

// For {a: 1, b: 2} and {a: 3} the dot product is 3 and the norms are about 2.236 and 3, giving
// about 0.447. An empty vector on either side gives 0.0.
double cosine_similarity(py::handle vector1, py::handle vector2) {
  if (!truthy(vector1) || !truthy(vector2)) return 0.0;
  py::handle first = vector1, second = vector2;
  // On equal sizes vector1 is walked. The order matters because floating-point sums depend on it,
  // and the native scorer follows the same rule.
  if (py::len(first) > py::len(second)) std::swap(first, second);
  py::object lookup = second.attr("get");
  py::float_ zero(0.0);
  double dot = 0.0;
  size_t seen = 0;  // vectors of whole documents hold millions of words
  for (py::handle item : first.attr("items")()) {
    if ((seen++ & 0x3FF) == 0) poll_host_signals();
    py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
    // A key the larger vector lacks reads as 0.0 and adds nothing to the sum.
    dot += host_double(pair[1]) * host_double(lookup(pair[0], zero));
  }
  auto norm = [](py::handle vector) {
    double squares = 0.0;
    size_t seen = 0;
    for (py::handle w : vector.attr("values")()) {
      if ((seen++ & 0x3FF) == 0) poll_host_signals();
      double d = host_double(w);
      squares += d * d;
    }
    return std::sqrt(squares);
  };
  const double norm1 = norm(first), norm2 = norm(second);
  // A vector that is not empty can still have only zero weights; this keeps the division from
  // meeting a zero norm.
  if (norm1 == 0 || norm2 == 0) return 0.0;
  return dot / (norm1 * norm2);
}

// A vector score of 0.8, word overlap of 0.4 and concept overlap of 1.0 give 0.2 + 0.1 + 0.5 =
// 0.8, so concepts weigh as much as the other two together.
double combined_semantic_score(py::handle unit1, py::handle unit2, py::handle vector_score) {
  const double words = set_similarity(field(unit1, "word_tokens"), field(unit2, "word_tokens"));
  const double concepts = set_similarity(field(unit1, "concepts"), field(unit2, "concepts"));
  return combined_score(host_double(vector_score), words, concepts);
}

// Returns (accepted, number score), with the tests in an order that shows in the result: a score
// below the threshold returns 0.0 before the numbers are compared, while later refusals carry the
// real number score. PairScorer::accept makes the same decisions for whole texts, so a rule
// changed here has to change there too.
py::tuple is_semantic_candidate_safe(py::handle unit1, py::handle unit2, py::handle score, py::handle threshold) {
  if (host_compare(score, threshold, Py_LT)) return py::make_tuple(false, 0.0);
  const double number_score = host_numeric_consistency(field(unit1, "content"), field(unit2, "content"));
  // Anything short of full numeric consistency refuses the pair, however high its score is.
  if (number_score < 1.0) return py::make_tuple(false, number_score);
  py::object type1 = field(unit1, "unit_type");
  if (host_compare(type1, field(unit2, "unit_type"), Py_NE)) return py::make_tuple(false, number_score);
  if (host_compare(type1, py::str("table"), Py_EQ)) {
    // Tables have a floor of 0.6. With a threshold of 0.5, a score of 0.58 passes the first test
    // but is refused here. The host's own max and comparison are used, so the result is whatever
    // object the comparison returns.
    py::object bar = py::module_::import("builtins").attr("max")(threshold, 0.6);
    PyObject* accepted = PyObject_RichCompare(score.ptr(), bar.ptr(), Py_GE);
    if (accepted == nullptr) throw py::error_already_set();
    return py::make_tuple(py::reinterpret_steal<py::object>(accepted), number_score);
  }
  PyObject* common = PyNumber_And(field(unit1, "concepts").ptr(), field(unit2, "concepts").ptr());
  if (common == nullptr) throw py::error_already_set();
  // Four shared concepts pass and three do not. Tables have already returned above, so this
  // applies to the other units only.
  if (py::len(py::reinterpret_steal<py::object>(common)) < kMinSharedConcepts) return py::make_tuple(false, number_score);
  std::u32string content1 = to_u32(field(unit1, "content")), content2 = to_u32(field(unit2, "content"));
  bool accepted;
  {
    vexto::HostGilRelease release;
    // Near copies are refused: a pair at 0.95 or more alike without whitespace gives false. The
    // comparison uses the native copies, so the GIL can be released.
    accepted = reworded(content1, content2);
  }
  return py::make_tuple(accepted, number_score);
}

py::list find_semantic_matches(py::handle text1, py::handle text2, py::handle existing_matches,
                               py::handle semantic_threshold, py::handle semantic_min_length) {
  py::object matches = matches_or_empty(existing_matches);
  // Units lying wholly inside one of these spans are skipped by the matcher, each text against its
  // own list; a unit that is only partly covered still takes part.
  std::vector<CoveredSpan> covered1 = covered_spans(host_covered_ranges(matches, py::str("position_file1")));
  std::vector<CoveredSpan> covered2 = covered_spans(host_covered_ranges(matches, py::str("position_file2")));
  SemanticSettings settings;
  settings.min_length = semantic_minimum(semantic_min_length);
  std::u32string chars1 = to_u32(text1), chars2 = to_u32(text2);
  settings.threshold = host_double(semantic_threshold);
  std::vector<SemanticMatch> found;
  {
    vexto::HostGilRelease release;
    // This reaches the native function in vexto::similarity through its argument types. The
    // binding of the same name takes host handles, so the call does not recurse.
    found = find_semantic_matches(chars1, chars2, covered1, covered2, settings);
  }
  py::list out;
  std::u32string_view view1 = chars1, view2 = chars2;
  for (const SemanticMatch& m : found) {
    // The match holds offsets, not text, so they must be applied to the same chars1 and chars2
    // that were searched.
    std::u32string_view content1 = view1.substr(m.content_start1, m.content_end1 - m.content_start1);
    std::u32string_view content2 = view2.substr(m.content_start2, m.content_end2 - m.content_start2);
    py::dict record;
    record["page_file1"] = host_page(m.page1);
    record["page_file2"] = host_page(m.page2);
    // Counts the code points of the first text's content, which may differ from the extent of
    // position_file1.
    record["length"] = content1.size();
    record["position_file1"] = host_range(m.start1, m.end1);
    record["position_file2"] = host_range(m.start2, m.end2);
    record["content_preview"] = to_py(preview(content1));
    record["content"] = to_py(content1);
    record["content_file2"] = to_py(content2);
    record["content_preview_file2"] = to_py(preview(content2));
    record["match_type"] = m.table ? "table_semantic" : "semantic";
    // This score is already rounded to 4 places, but the threshold was tested before rounding:
    // with a threshold of 0.72, a raw 0.71996 is refused although it would round to 0.72.
    record["semantic_score"] = m.score;
    record["numeric_consistency"] = m.number_score;
    out.append(record);
  }
  return out;
}

void bind_semantic(py::module_& m) {
  // The setting lasts as long as this object, so it has to stay in scope until the last m.def.
  py::options options;
  options.disable_function_signatures();
  m.def("tokenize_for_semantic", &tokenize_for_semantic, "text"_a);
  m.def("extract_word_tokens", &extract_word_tokens, "text"_a);
  m.def("extract_domain_concepts", &extract_domain_concepts, "text"_a);
  m.def("set_similarity", &set_similarity, "left"_a, "right"_a);
  m.def("extract_numeric_tokens", &extract_numeric_tokens, "text"_a);
  m.def("numeric_consistency", &host_numeric_consistency, "left"_a, "right"_a);
  m.def("is_markdown_table_block", &host_is_markdown_table_block, "text"_a);
  m.def("is_probable_table_line", &host_is_probable_table_line, "line"_a);
  m.def("semantic_text_length", &host_semantic_text_length, "text"_a);
  // The default minimum here is 30, while find_semantic_matches uses 40, so with defaults the two
  // may cut the same text into different units.
  m.def("split_semantic_units", &split_semantic_units, "text"_a, "semantic_min_length"_a = 30);
  m.def("range_is_covered", &host_range_is_covered, "start"_a, "end"_a, "covered_ranges"_a);
  m.def("build_covered_ranges", &build_covered_ranges, "existing_matches"_a, "key"_a);
  m.def("build_tfidf_vectors", &build_tfidf_vectors, "units1"_a, "units2"_a);
  m.def("cosine_similarity", &cosine_similarity, "vector1"_a, "vector2"_a);
  m.def("combined_semantic_score", &combined_semantic_score, "unit1"_a, "unit2"_a, "vector_score"_a);
  m.def("is_semantic_candidate_safe", &is_semantic_candidate_safe, "unit1"_a, "unit2"_a, "score"_a,
         "semantic_threshold"_a);
  m.def("deduplicate_semantic_matches", &host_deduplicate_semantic_matches, "matches"_a);
  m.def("find_semantic_matches", &find_semantic_matches, "text1"_a, "text2"_a, "existing_matches"_a = py::none(),
         "semantic_threshold"_a = 0.72, "semantic_min_length"_a = 40);
}

const BindingRegistrar kSemantic("vexto_similarity", 50, bind_semantic);

}  // namespace
}  // namespace vexto::similarity
