// Model files of the image-type classifiers: objects pickled one after
// another (a trained classifier, then its feature scaler), read back by the
// host's pickle with a restricted class look-up, so a crafted file cannot
// name a function that runs code (os.system, eval, ...), and checked
// against the model's fixed shape before anything predicts with them.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <functional>
#include <utility>

namespace vexto::image {

// The host class RestrictedUnpickler: the host's pure-Python unpickler whose
// find_class admits only a closed table of globals (the scikit-learn
// classifiers and scalers the model check covers, their helper types, NumPy
// arrays, dtypes, scalars and random states, copyreg's reconstructor).
// Anything else raises pickle.UnpicklingError "global '<module>.<name>' is
// forbidden", before its module is imported. Each admitted callable takes
// only the arguments its own pickles give, none that makes it allocate from
// a number in the file. BUILD sets a state once, on an object the file made
// and nothing else holds yet, after checking it (dtypes against NumPy's own
// constructors, arrays against their bytes, trees against their node
// table). A counted opcode longer than the bytes left in the file is
// refused before its bytes are allocated. Every object the file makes is
// recorded: nesting is bounded far below where freeing recurses too deep,
// items go only into a container nothing holds yet (so no reference cycle
// forms), and every opcode that makes an object or a memo entry is charged
// against a budget of 64 times the file's size plus 1 MiB, an object
// referred to again at its whole cost again. Requires the GIL.
pybind11::object restricted_unpickler_class();

// Opens the local file `path` (the host's open(path, "rb"), closed on the
// way out) and reads `count` objects from it one after another, each with a
// fresh restricted unpickler (one unpickler's second load() fails on framed
// protocol-4 data), all charged against the one budget of the file. `on_object(i, object)` receives each object as soon as
// it is read. The host's errors propagate. Requires the GIL.
void load_pickled_objects(const pybind11::object& path, size_t count,
                          const std::function<void(size_t, pybind11::object)>& on_object);

// Checks a classifier and scaler read from a model file against what the
// classifiers hand them: one row of 15 features in, 7 class columns out.
// Every attribute that the classifier's predict_proba and the scaler's
// transform read (and scikit-learn's compiled code trusts) must be of its
// exact type, shape, layout and range, and their instance dicts hold no
// other names; the trees of a forest or of boosting stages are distinct
// objects and n_jobs is not 0. Raises pickle.UnpicklingError otherwise; an
// n_jobs beyond the host's processor count is bounded to it. Requires the
// GIL.
void check_camera_model(const pybind11::object& model, const pybind11::object& scaler);

// The two objects of the model file at `path`, read with
// load_pickled_objects and passed by check_camera_model. Requires the GIL.
std::pair<pybind11::object, pybind11::object> load_camera_model(const pybind11::object& path);

}  // namespace vexto::image
