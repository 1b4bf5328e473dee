// Host functions of the multi-bucket containment search, shared by its
// binding files.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "image/containment/multi_peak_features.h"

namespace vexto::image {

// A MultiPeakFeatures record as the host's dictionary.
pybind11::dict host_features(const MultiPeakFeatures& features);

// The features of one image, or nullopt after the error report of a failure.
std::optional<MultiPeakFeatures> features_or_report(const std::string& path, double max_size);

pybind11::dict extract_features_batch(pybind11::object images, pybind11::object max_workers,
                                      pybind11::object max_size);
pybind11::list assign_to_multiple_buckets(pybind11::object features, pybind11::object num_buckets);
pybind11::tuple create_multi_bucket_index(pybind11::object features_dict, pybind11::object num_buckets,
                                          pybind11::object max_bucket_size);
pybind11::list compare_cross_buckets(pybind11::object buckets1, pybind11::object buckets2,
                                     pybind11::object min_confidence, pybind11::object output_dir);
pybind11::list compare_in_multi_buckets(pybind11::object buckets, pybind11::object min_confidence,
                                        pybind11::object output_dir);
pybind11::list multi_bucket_comparison(pybind11::object paths1, pybind11::object paths2, pybind11::object max_workers,
                                       pybind11::object max_size, pybind11::object num_buckets,
                                       pybind11::object max_bucket_size, pybind11::object min_confidence,
                                       pybind11::object output_dir);

}  // namespace vexto::image
