// Model files of the image-type classifiers: objects pickled one after
// another (a trained classifier, then its feature scaler), read back by the
// host's pickle with a restricted class look-up, so a crafted file cannot
// name a function that runs code (os.system, eval, ...).
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <functional>

namespace vexto::image {

// The host class RestrictedUnpickler: the host's pure-Python unpickler whose
// find_class admits only a closed table of globals (the scikit-learn
// classifiers and scalers a model file holds, their helper types, NumPy
// arrays, dtypes, scalars and random states, copyreg's reconstructors).
// Anything else raises pickle.UnpicklingError "global '<module>.<name>' is
// forbidden", before its module is imported. Its BUILD step refuses to set
// the state of a named global or of an array already filled, and checks
// each dtype state against NumPy's own constructors. Requires the GIL.
pybind11::object restricted_unpickler_class();

// Opens the local file `path` (the host's open(path, "rb"), closed on the
// way out) and reads `count` objects from it one after another, each with a
// fresh restricted unpickler (one unpickler's second load() fails on framed
// protocol-4 data). `on_object(i, object)` receives each object as soon as
// it is read, so earlier objects are kept when a later read fails. The
// host's errors propagate. Requires the GIL.
void load_pickled_objects(const pybind11::object& path, size_t count,
                          const std::function<void(size_t, pybind11::object)>& on_object);

}  // namespace vexto::image
