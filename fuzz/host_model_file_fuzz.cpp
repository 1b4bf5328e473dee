// The restricted unpickler of the classifiers' model files: whatever the
// file holds, it is refused with the host's own exception or read as the
// objects it pickles, and no class outside the allow-list is reached.
#include "fuzz/allocation_watch.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/host_session.h"
#include "image/classify/model_loader.h"

namespace py = pybind11;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vexto::fuzz::start_host_with({"numpy", "scipy.sparse", "sklearn.ensemble", "sklearn.dummy",
                                "sklearn.preprocessing", "sklearn.tree"});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = vexto::fuzz::start_host() + "/model.pkl";
  vexto::fuzz::write_host_file(path, vexto::fuzz::bytes_of(data, size));
  vexto::fuzz::AllocationWatch watch(size);
  try {
    vexto::image::load_pickled_objects(py::str(path), 2, [](size_t, py::object object) { py::repr(object); });
  } catch (py::error_already_set& e) {
    vexto::fuzz::check_host_error(e);
  }
  return 0;
}
