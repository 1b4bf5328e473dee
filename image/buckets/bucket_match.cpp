/*
 * Turns 64-bit hashes into short integer bucket keys, compares the hashes of two lists, scores the
 * matches of an image pair and picks the pairs to keep. The functions share no state: a caller
 * feeds the order from rank_by_quality, or one of its own, to pair_one_to_one. Indexes stand for
 * candidates throughout, so parallel vectors must have the same length.
 */
#include "image/buckets/bucket_match.h"

#include <algorithm>
#include <numeric>
#include <unordered_set>

#include "core/host_signals.h"

namespace vexto::image {

std::optional<uint64_t> bucket_key(PerceptualHash hash, long long bits) {
  const long long digits = bits >= 0 ? std::min(bits, 64LL) : 64 + bits;
  // Leaving here keeps the shift below 64, since shifting a 64-bit value by 64 is undefined. With
  // bits = -4, digits is 60 and the shift is 4.
  if (digits <= 0) return std::nullopt;
  return digits == 64 ? hash : hash >> (64 - digits);
}

void match_hash_lists(const std::vector<RegionHash>& first, const std::vector<RegionHash>& second, double limit,
                      std::vector<HashPairMatch>& out) {
  for (size_t i = 0; i < first.size(); ++i) {
    if (std::holds_alternative<std::monostate>(first[i])) continue;
    for (size_t j = 0; j < second.size(); ++j) {
      // Polls at j = 0 of each row and then every 16384 steps, so long comparisons stay
      // interruptible.
      if ((j & 0x3FFF) == 0) poll_host_signals();
      if (std::holds_alternative<std::monostate>(second[j])) continue;
      // Stored errors surface only once both sides are present, so an unreadable hash facing only
      // missing ones never throws.
      if (auto* e = std::get_if<std::exception_ptr>(&first[i])) std::rethrow_exception(*e);
      if (auto* e = std::get_if<std::exception_ptr>(&second[j])) std::rethrow_exception(*e);
      const int d = hash_distance(std::get<PerceptualHash>(first[i]), std::get<PerceptualHash>(second[j]));
      if (d <= limit) out.push_back({i, j, d});
    }
  }
}

MatchQuality match_quality(const std::vector<double>& distances, double regions1, double regions2) {
  MatchQuality q;
  if (distances.empty()) return q;
  const double n = static_cast<double>(distances.size());
  const double coverage = n / std::max(regions1, regions2);
  double sum = 0;
  size_t close = 0;
  for (double d : distances) {
    sum += d;
    if (d <= 5) ++close;
  }
  q.count = distances.size();
  q.avg_distance = sum / n;
  const double distance_score = std::max(0.0, (10 - q.avg_distance) / 10);
  const double close_ratio = static_cast<double>(close) / n;
  // Coverage is not capped: six matches at distance 0 for 2 and 4 regions give 0.45 + 0.4 + 0.3 =
  // 1.15.
  q.score = 0.3 * coverage + 0.4 * distance_score + 0.3 * close_ratio;
  return q;
}

std::vector<size_t> rank_by_quality(const std::vector<double>& scores, const std::vector<size_t>& counts) {
  std::vector<size_t> order(scores.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (scores[a] != scores[b]) return -scores[a] < -scores[b];
    return counts[a] > counts[b];
  });
  return order;
}

// Names are looked up by candidate index, not by place in the order. Accepted names are appended
// to used_first, which is not cleared first.
std::vector<size_t> pair_one_to_one(const std::vector<size_t>& order, const std::vector<std::string>& names1,
                                    const std::vector<std::string>& names2, std::vector<std::string>& used_first) {
  std::unordered_set<std::string> used1, used2;
  std::vector<size_t> accepted;
  for (size_t c : order) {
    if (used1.count(names1[c]) || used2.count(names2[c])) continue;
    used1.insert(names1[c]);
    used2.insert(names2[c]);
    used_first.push_back(names1[c]);
    accepted.push_back(c);
  }
  return accepted;
}

}  // namespace vexto::image
