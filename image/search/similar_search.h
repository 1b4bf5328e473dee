// The one-direction search for identical and similar images between two
// documents' image sets, on the caller's hash, checksum and single-colour
// dictionaries and pair cache, and the parser of a result line's similarity.
#pragma once

#include <pybind11/pybind11.h>

namespace vexto::image {

struct SimilarSearch {
  pybind11::object file_path, paths1, paths2;
  pybind11::object singlecolor_dict, md5_dict, phash_dict, ocr_dict;
  pybind11::object threshold, domain, ff0, ff, ntimes;
  pybind11::object mddict, mdarr1, model_id, bucket_size;
  pybind11::object identical_only_model_id;  // the module's setting at call time
};

// (list of (line, history record, image-1 path), mdarr1). Changes the
// caller's `mddict` and `mdarr1` in place; an ordinary error ends the search
// with an error line and what was found so far. GIL held throughout.
pybind11::tuple find_similar_images(const SimilarSearch& s);

// The search both ways and the directory comparison, as a lazy sequence of
// progress texts ending in the merged list of match items. Runs nothing
// before the first item.
pybind11::object similar_search_stream(SimilarSearch search);

// The percentage that "相似度<digits and points>%" states, 100.0 for a line
// with "完全相同", else 0.0.
pybind11::float_ extract_similarity_from_string(pybind11::handle y_string);

}  // namespace vexto::image
