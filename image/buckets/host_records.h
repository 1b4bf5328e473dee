// Host forms shared by the bucketing functions: unpacking of fixed-size
// records as the host's tuple unpacking does it, and region records with
// their hashes read once.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <vector>

#include "image/regions/host_hash.h"

namespace vexto::image {

// The `n` values of `value` as `a, b, ... = value` takes them; raises the
// host's ValueError (or TypeError) when it does not hold exactly `n`.
std::vector<pybind11::object> unpack_values(pybind11::handle value, size_t n);

// One region record (image_name, region_idx, phash, box) with its hash read.
struct HostRegion {
  std::array<pybind11::object, 4> fields;
  RegionHash hash;
};

// The records of one bucket list, unpacked in order.
std::vector<HostRegion> host_regions(pybind11::handle records);

// The hashes of `regions`, in order.
std::vector<RegionHash> region_hashes_of(const std::vector<HostRegion>& regions);

// The RegionMatchDetail {idx1, idx2, box1, box2, distance} of a region
// match record's fields 1, 3, 4, 5 and 6.
pybind11::dict region_match_detail(const std::vector<pybind11::object>& match);

// A new collections.defaultdict(list).
pybind11::object new_bucket_index();

}  // namespace vexto::image
