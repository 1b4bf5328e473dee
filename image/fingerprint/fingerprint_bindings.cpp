// Host functions of the fingerprints: perceptual hash, single-colour test,
// colour census and histogram distance.
#include <pybind11/pybind11.h>

#include <string>

#include "core/host_gil.h"
#include "core/host_signals.h"
#include "core/host_path.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "image/fingerprint/colour_census.h"
#include "image/fingerprint/histogram_distance.h"
#include "image/fingerprint/host_errors.h"
#include "image/fingerprint/image_hash_object.h"
#include "image/fingerprint/phash_side_file.h"
#include "image/fingerprint/side_file.h"
#include "image/fingerprint/single_colour.h"
#include "storage/storage.h"

namespace py = pybind11;

namespace vexto::image {

namespace {

// An optional cache dictionary counts only when it is non-empty.
bool usable(const py::object& dict) { return !dict.is_none() && py::bool_(dict); }

// A cache hit returns the stored object as it is and touches no file. The key is built before the
// GIL is released, since it is a host string.
py::object get_phash(const HostPath& image_path, const py::object& phash_dict) {
  py::str key = host_path_text(image_path.bytes);
  if (usable(phash_dict) && phash_dict.contains(key)) return phash_dict[key];
  std::optional<SideFileHash> result;
  {
    vexto::HostGilRelease nogil;
    result = phash_with_side_file(image_path);
  }
  // A failure is not put in the dictionary, so the next call tries again.
  if (!result) return py::none();
  py::object hash = make_image_hash(result->hash);
  // A hash that was read from its side file is not added. An empty dictionary is not filled
  // either, since it does not count as usable.
  if (result->computed && usable(phash_dict)) {
    // If the dictionary refuses the entry, the caller gets None after the error line, even though
    // the hash was computed.
    try {
      phash_dict[key] = hash;
    } catch (py::error_already_set& e) {
      report_error(__LINE__ - 2, to_utf8(py::str(e.value())));
      return py::none();
    }
  }
  return hash;
}

// The save's own result is dropped, so the host receives None whatever it was.
void save_hashes_to_json(const HostPath& path) {
  vexto::HostGilRelease nogil;
  with_host_errors([&] { return save_phash_side_file(path); });
}

// Only the file read runs without the GIL; parsing and conversion use host objects and need it
// back.
py::object load_hashes_from_json(const HostPath& input_json) {
  std::optional<std::string> text;
  {
    vexto::HostGilRelease nogil;
    text = with_host_errors([&] { return read_side_file(input_json); });
  }
  if (!text) return py::none();
  py::object members = py::module_::import("json").attr("loads")(py::str(*text));
  if (!py::isinstance<py::dict>(members)) throw py::type_error("the hash document is not a JSON object");
  // Fetched from the host module by name on each call, once for the whole loop. An error from one
  // value ends the load, and no partial dictionary is returned.
  py::object hex_to_hash = py::module_::import("vexto_image").attr("hex_to_hash");
  py::dict hashes;
  for (auto [name, value] : members.cast<py::dict>()) {
    vexto::poll_host_signals();
    hashes[name] = hex_to_hash(value);
  }
  return hashes;
}

// Uses the cache like get_phash, storing only answers that came from the pixels, but an error
// while storing reaches the caller instead of becoming None.
py::object is_single_color(const HostPath& image_path, const py::object& singlecolor_dict) {
  py::str key = host_path_text(image_path.bytes);
  if (usable(singlecolor_dict) && singlecolor_dict.contains(key)) return singlecolor_dict[key];
  SingleColour result;
  {
    vexto::HostGilRelease nogil;
    result = with_host_errors([&] { return single_colour_with_side_file(image_path); });
  }
  py::bool_ flag(result.single);
  if (result.from_pixels && usable(singlecolor_dict)) singlecolor_dict[key] = flag;
  return flag;
}

// The return value tells whether the image could be read, not whether it has one colour: None when
// it was read, False when it was not.
py::object save_single_color(const HostPath& image_path) {
  ColourCount counted;
  {
    vexto::HostGilRelease nogil;
    counted = save_single_colour(image_path);
  }
  return counted.image_read ? py::none() : py::object(py::bool_(false));
}

void bind_fingerprints(py::module_& m) {
  m.def(
      "analyze_image_colors",
      [](const HostPath& image_path) {
        // The guard ends with the lambda, so the result is turned into a host object with the GIL
        // held again.
        vexto::HostGilRelease nogil;
        return analyze_image_colors(image_path);
      },
      py::arg("image_path"));
  m.def("is_single_color", &is_single_color, py::arg("image_path"),
        py::arg("singlecolor_dict") = py::none());
  m.def("load_hashes_from_json", &load_hashes_from_json, py::arg("input_json"));
  m.def("get_phash", &get_phash, py::arg("image_path"), py::arg("phash_dict") = py::none());
  m.def("save_single_color", &save_single_color, py::arg("image_path"));
  m.def("save_hashes_to_json", &save_hashes_to_json, py::arg("path"));
  m.def(
      "compare_images",
      [](const HostPath& image1_path, const HostPath& image2_path) {
        vexto::HostGilRelease nogil;
        return histogram_distance(image1_path, image2_path);
      },
      py::arg("image1_path"), py::arg("image2_path"));
}

// Built during static initialisation, this object carries the binding function to the registrar;
// nothing else here calls bind_fingerprints.
const BindingRegistrar kFingerprints("vexto_image", 11, bind_fingerprints);

}  // namespace

}  // namespace vexto::image
