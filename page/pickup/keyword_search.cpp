#include "page/pickup/keyword_search.h"

#include <algorithm>
#include <stdexcept>

#include "approx/containment.h"
#include "core/host_text.h"
#include "core/host_number.h"
#include "core/json_writer.h"
#include "core/regex.h"
#include "page/structure/page_markers.h"

namespace vexto::page {
namespace {

// Backtracking bounds for patterns made of model answers: a search that
// reaches one counts as no match.
constexpr uint32_t kMatchLimit = 1000000;
constexpr uint32_t kDepthLimit = 10000;

bool trimmed(char32_t c) {
  if (is_host_space(c)) return true;
  if (c < 0x7F && c > 0x20 && !((c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'))) {
    return true;
  }
  return std::u32string_view(U"【】（）《》‘’“”！？。，").find(c) != std::u32string_view::npos;
}

std::u32string score_text(const approx::Containment& r, double rounded) {
  if (r.kind == approx::Containment::kVerbatim) return U"1";
  if (r.kind == approx::Containment::kNoWindow) return U"0";
  std::string s = float_repr(rounded);
  return std::u32string(s.begin(), s.end());
}

}  // namespace

std::u32string trim_punctuation_ends(std::u32string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && trimmed(text[b])) ++b;
  while (e > b && trimmed(text[e - 1])) --e;
  return std::u32string(text.substr(b, e - b));
}

std::vector<std::u32string> answer_items(std::u32string_view answer) {
  std::vector<std::u32string> items(1);
  for (char32_t c : answer) {
    if (c == U'，' || c == U',' || c == U'\n') {
      items.emplace_back();
    } else {
      items.back().push_back(c);
    }
  }
  return items;
}

std::vector<Marker> page_markers(std::u32string_view text) {
  std::u32string input = U"\n";
  input.append(text);
  const std::vector<std::u32string_view> pieces = split_at_page_markers(input);
  std::vector<Marker> out;
  for (size_t i = 1; i < pieces.size(); i += 2) {
    out.push_back({static_cast<size_t>(pieces[i].data() - input.data()) - 1, std::u32string(pieces[i].substr(5))});
  }
  return out;
}

std::u32string page_before(const std::vector<Marker>& markers, size_t start) {
  auto it = std::lower_bound(markers.begin(), markers.end(), start,
                             [](const Marker& m, size_t at) { return m.at < at; });
  return it == markers.begin() ? U"0" : std::prev(it)->page;
}

KeywordSearch::KeywordSearch(std::u32string_view answer, std::u32string_view removed, double threshold)
    : threshold_(threshold) {
  std::vector<std::u32string> distinct;
  for (std::u32string& item : answer_items(answer)) {
    if (std::find(distinct.begin(), distinct.end(), item) == distinct.end()) distinct.push_back(std::move(item));
  }
  std::vector<std::u32string> alternatives;
  for (const std::u32string& item : distinct) {
    if (item.size() > 3) raw_items_.push_back(item);
    std::u32string key = trim_punctuation_ends(host_strip(item));
    if (key.size() <= 3) continue;
    std::u32string alt;
    for (char32_t c : key) {
      if (removed.find(c) != std::u32string_view::npos) continue;
      if (!alt.empty()) alt += U"\\s*";
      alt.push_back(c);
    }
    alternatives.push_back(std::move(alt));
  }
  pattern_ = U"(";
  for (size_t i = 0; i < alternatives.size(); ++i) pattern_ += (i ? U"|" : U"") + alternatives[i];
  pattern_ += U")";
  if (searches()) regex_ = std::make_unique<Regex>(std::u32string_view(pattern_));
}

bool KeywordSearch::keyword_in(std::u32string_view part) const {
  bool limit_hit = false;
  return regex_->search_bounded(part, kMatchLimit, kDepthLimit, &limit_hit).has_value();
}

void KeywordSearch::search(std::u32string_view window, std::u32string page, std::vector<std::u32string>& hits,
                           std::u32string& report) const {
  std::u32string input = U"\n";
  input.append(host_strip(window));
  approx::ContainmentModule* containment = approx::loaded_containment("myapprox");
  if (containment == nullptr) throw std::runtime_error("myapprox is not loaded");
  const std::vector<std::u32string_view> parts = split_at_page_markers(input);
  // Each keyword is normalised and cut once for the window, not once a part.
  std::vector<approx::PreparedSentence> items;
  items.reserve(raw_items_.size());
  for (const std::u32string& item : raw_items_) items.push_back(containment->prepare(item));
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::u32string_view part = parts[i];
    if (is_marker_part(i)) {
      page = part.substr(5);
      continue;
    }
    if (keyword_in(part)) {
      hits.push_back(page);
      continue;
    }
    for (size_t k = 0; k < raw_items_.size(); ++k) {
      const std::u32string& item = raw_items_[k];
      approx::Containment r = containment->contains(items[k], part);
      double score = r.kind == approx::Containment::kVerbatim    ? 1.0
                     : r.kind == approx::Containment::kBlankFree ? 0.99
                     : r.kind == approx::Containment::kNoWindow  ? 0.0
                                                                 : r.score;
      double rounded = python_round(score, 2);
      if (rounded > threshold_) {
        hits.push_back(page);
        const std::u32string& matched = r.kind == approx::Containment::kWindow ? r.best_match : item;
        report += U",{" + matched + U"," + score_text(r, rounded) + U"}";
      }
    }
  }
}

std::u32string page_list_item(std::vector<std::u32string> hits) {
  std::sort(hits.begin(), hits.end(), [](const std::u32string& a, const std::u32string& b) { return a < b; });
  std::u32string out;
  for (size_t i = 0; i < hits.size(); ++i) out += (i ? U"," : U"") + hits[i];
  return out;
}

}  // namespace vexto::page
