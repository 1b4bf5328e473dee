// The native core of region-hash bucketing: bucket keys, the comparison of
// two buckets' hashes, the quality of an image pair's region matches, and
// the ranking and one-to-one pairing of image pairs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/fingerprint/phash.h"
#include "image/regions/host_hash.h"

namespace vexto::image {

// The leading `bits` bits of a 64-bit hash, read from its 64 binary digits
// as a text slice [:bits] is taken (so a negative count drops that many
// digits from the end). nullopt when no digit remains to read.
std::optional<uint64_t> bucket_key(PerceptualHash hash, long long bits);

struct HashPairMatch {
  size_t first, second;  // positions in the two lists
  int distance;
};

// Compares every hash of `first` with every hash of `second` (first the
// outer loop) and appends the pairs within `limit`. Pairs with a missing
// hash are skipped; a hash that cannot be read throws when compared.
void match_hash_lists(const std::vector<RegionHash>& first, const std::vector<RegionHash>& second, double limit,
                      std::vector<HashPairMatch>& out);

struct MatchQuality {
  double score = 0;
  size_t count = 0;
  double avg_distance = 0;
};

// The quality of one image pair from its match distances and the region
// counts of its two images: coverage of the richer image, closeness and the
// share of very close matches. An empty list scores 0. The larger count
// must not be 0 when there are matches.
MatchQuality match_quality(const std::vector<double>& distances, double regions1, double regions2);

// Positions 0..n-1 stably sorted by descending score, then descending count.
std::vector<size_t> rank_by_quality(const std::vector<double>& scores, const std::vector<size_t>& counts);

// Greedy one-to-one pairing: walks `order` and accepts a candidate whose
// two names are both still free, marking them used. Returns the accepted
// candidates in acceptance order and fills `used_first`.
std::vector<size_t> pair_one_to_one(const std::vector<size_t>& order, const std::vector<std::string>& names1,
                                    const std::vector<std::string>& names2, std::vector<std::string>& used_first);

}  // namespace vexto::image
