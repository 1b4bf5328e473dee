// The image side files read back instead of recomputing (".hash", ".check",
// ".istext", ".detect", ".fd", the ".npz" keypoint cache) and the stored
// hash lists: any content gives the documented fall-back or a value, after
// an error line at most.
#include "fuzz/fuzz_input.h"
#include "fuzz/host_session.h"

namespace py = pybind11;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vexto::fuzz::start_host_with({"vexto_page", "vexto_image"});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& folder = vexto::fuzz::start_host();
  static py::module_ image = [] {
    py::module_::import("vexto_page");
    return py::module_::import("vexto_image");
  }();
  std::string_view bytes = vexto::fuzz::bytes_of(data, size);
  const std::string path = folder + "/img_1_0_0_10_10.png";
  for (const char* ext : {".hash", ".check", ".istext", ".detect", ".fd", ".npz"}) {
    vexto::fuzz::write_host_file(path + ext, bytes);
  }
  vexto::fuzz::write_host_file(folder + "/hashes.json", bytes);
  py::str image_path(path);
  struct Call {
    const char* name;
    py::object arg;
  };
  const Call calls[] = {
      {"get_phash", image_path},
      {"load_robust_camera_check_v6", image_path},
      {"load_is_heavy_text_image_fast", image_path},
      {"load_ss_mser_detect", image_path},
      {"load_fd_detect", image_path},
      {"load_features_from_cache", image_path},
      {"load_hashes_from_json", py::str(folder + "/hashes.json")},
  };
  for (const Call& call : calls) {
    try {
      image.attr(call.name)(call.arg);
    } catch (py::error_already_set& e) {
      vexto::fuzz::check_host_error(e);
    }
  }
  return 0;
}
