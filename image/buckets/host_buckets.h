// The bucketing building blocks as the host calls them, for the directory
// comparisons that chain them. All take and give host values; GIL held.
#pragma once

#include <pybind11/pybind11.h>

namespace vexto::image {

// get_phash_bucket(phash, bits): the key, or None for a missing hash.
pybind11::object phash_bucket(pybind11::handle phash, pybind11::handle bits);

// create_buckets_from_phashes / create_buckets_with_filtering: a new
// defaultdict(list) of 4-tuples; `max_per_bucket` None files every record.
pybind11::object create_buckets(pybind11::handle records, pybind11::handle bits, pybind11::handle max_per_bucket);

// find_matches_with_buckets (plain: caps the set-2 side, prints the shared
// bucket count, 7 fields) or find_matches_with_buckets_optimized (10 fields).
pybind11::list find_bucket_matches(pybind11::handle buckets1, pybind11::handle buckets2,
                                   pybind11::handle max_hamming_distance, pybind11::handle max_candidates,
                                   bool optimized);

// calculate_match_quality: (score, count, mean distance).
pybind11::tuple calculate_match_quality(pybind11::handle matches, pybind11::handle stats1, pybind11::handle stats2,
                                        pybind11::handle img1, pybind11::handle img2);

}  // namespace vexto::image
