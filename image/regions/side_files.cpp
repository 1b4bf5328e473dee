/*
 * Builds, writes and reads back the JSON side files that let a detection be answered without
 * running it again. Both `detection_document` overloads convert their input and meet in
 * `document`, whose result `save_detection_file` writes. `load_detection_file` finds the same keys
 * through the shared `Layout` table. Saving turns a caught failure into false; loading turns an
 * unusable file into five Nones, except for errors that `rethrow_if_host_own` passes on.
 */
#include "image/regions/side_files.h"

#include "core/host_gil.h"
#include "core/host_array.h"
#include "core/host_json.h"
#include "core/host_path.h"
#include "core/host_signals.h"
#include "diagnostics/stack_context.h"
#include "image/regions/host_hash.h"
#include "image/typecheck/host_calls.h"
#include "storage/storage.h"
#include "image/common/host_own_failures.h"

namespace py = pybind11;

namespace vexto::image {

namespace {

// What differs between the two kinds of file. Writer and reader both take their names from here,
// so a changed key or suffix stays consistent between them, but files already stored under the old
// name are no longer found or understood.
struct Layout {
  const char* suffix;
  const char* sets_key;
  const char* raw_key;
};

const Layout& layout(DetectionFile kind) {
  static const Layout kMser{".detect", "kept_regions", "regions"};
  static const Layout kContour{".fd", "kept_contours", "raw_contours"};
  return kind == DetectionFile::kMser ? kMser : kContour;
}

Json document(DetectionFile kind, Json boxes, Json sets, Json phashes, std::string_view detector) {
  const Layout& l = layout(kind);
  Json doc = Json::object();
  doc["kept_boxes"] = std::move(boxes);
  doc[l.sets_key] = std::move(sets);
  doc["valid_contours"] = Json::array();
  doc[l.raw_key] = Json::array();
  doc["phashes"] = std::move(phashes);
  // The mark is dropped without notice for an MSER document or an empty name.
  if (kind == DetectionFile::kContour && !detector.empty()) doc["detector"] = detector;
  return doc;
}

}  // namespace

Json detection_document(DetectionFile kind, const RegionDetection& d, std::string_view detector) {
  Json boxes = Json::array(), sets = Json::array(), phashes = Json::array();
  for (const cv::Rect& b : d.kept_boxes) boxes.push_back({b.x, b.y, b.width, b.height});
  for (int i : d.kept) {
    // Corner sets store a point as [x, y], contours as [[x, y]]: the nesting that 4 x 2 and k x 1
    // x 2 arrays have as lists, so native and host documents agree in shape.
    Json points = Json::array();
    for (const cv::Point& p : d.valid[i])
      points.push_back(d.valid_as_corners ? Json::array({p.x, p.y}) : Json::array({Json::array({p.x, p.y})}));
    sets.push_back(std::move(points));
  }
  for (const auto& h : d.phashes) phashes.push_back(h ? Json(hash_to_hex(*h)) : Json(nullptr));
  return document(kind, std::move(boxes), std::move(sets), std::move(phashes), detector);
}

Json detection_document(DetectionFile kind, py::handle kept_boxes, py::handle kept_sets, py::handle phashes,
                        std::string_view detector) {
  return document(kind, json_from_host(kept_boxes, numpy_encoder_default),
                  json_from_host(kept_sets, numpy_encoder_default), json_from_host(phashes, numpy_encoder_default),
                  detector);
}

bool save_detection_file(DetectionFile kind, const std::string& image_path, const Json& doc) {
  try {
    // The text is complete before the write starts, so a document that fails to serialise leaves
    // the existing file untouched.
    storage::write_file(image_path + layout(kind).suffix, json_dumps(doc, {.ensure_ascii = false}));
    return true;
  } catch (...) {
    VEXTO_REPORT_ERROR(current_error_text());
    return false;
  }
}

py::tuple load_detection_file(DetectionFile kind, py::handle image_path, std::string_view detector) {
  const Layout& l = layout(kind);
  try {
    // The host's own `+` joins path and suffix; inside the try, an argument that cannot be joined
    // ends in the handler below.
    std::string path = platform_path(image_path + py::str(l.suffix));
    std::optional<std::string> bytes;
    {
      // Only native strings are used while the GIL is released; parsing waits until it is held
      // again.
      vexto::HostGilRelease release;
      if (storage::exists(path)) bytes = storage::read_file(path);
    }
    if (!bytes) return empty_detection(5);
    py::object doc = host_json_loads(*bytes);
    py::object kept_boxes = doc["kept_boxes"];
    py::object kept_sets = doc[l.sets_key];
    if (kind == DetectionFile::kContour) {
      if (!doc.contains("phashes")) return empty_detection(5);
      // A document without a mark is accepted for whichever detector asks; only a mark that
      // differs is refused.
      if (!detector.empty() && doc.contains("detector") && !py::object(doc["detector"]).equal(py::str(std::string(detector))))
        return empty_detection(5);
    }
    // An MSER document without this key raises here and is reported, whereas the contour kind has
    // already returned silently.
    py::object phashes = doc["phashes"];
    // The first entry decides for the whole list. An empty list, or one that does not start with
    // text, is returned as it was read.
    if (py::isinstance<py::list>(phashes) && py::len(phashes) > 0 && py::isinstance<py::str>(phashes[py::int_(0)])) {
      py::list rebuilt;
      for (py::handle entry : phashes) {
        vexto::poll_host_signals();
        rebuilt.append(host_hash_from_hex(entry));
      }
      phashes = rebuilt;
    }
    // The point sets stay as parsed from JSON, not the arrays that a fresh detection gives.
    return py::make_tuple(kept_boxes, kept_sets, py::list(), py::list(), phashes);
  } catch (...) {
    // Must come before the report, so that an error passed on to the caller leaves no error line.
    rethrow_if_host_own();
    VEXTO_REPORT_ERROR(current_error_text());
    return empty_detection(5);
  }
}

// NumPy's tolist() of a plain array, made a slice at a time with the
// host's signals polled between them: the same nested lists.
static py::object array_list(const py::array& a) {
  constexpr py::ssize_t kSlice = 1 << 16;
  // Small arrays go in one call. This also takes out zero-dimensional arrays, which have no first
  // axis, and empty ones, so `rows` is not zero in the division below.
  if (a.ndim() == 0 || a.size() <= kSlice) return a.attr("tolist")();
  const py::ssize_t rows = a.shape(0), per_row = a.size() / rows;
  py::list out;
  // A row too big for one slice is split along its own axes. For 3 x 400 x 400, a row has 160000
  // values, so each is converted recursively; inside it a row has 400, the step is 65536 / 400 =
  // 163, and the slices take 163, 163 and 74 rows.
  if (per_row > kSlice) {
    for (py::ssize_t i = 0; i < rows; ++i) {
      vexto::poll_host_signals();
      out.append(array_list(py::reinterpret_borrow<py::array>(py::object(a[py::int_(i)]))));
    }
    return out;
  }
  // At least 1, since `per_row` is no larger than `kSlice` here; a step of 0 would never end the
  // loop.
  const py::ssize_t step = kSlice / per_row;
  for (py::ssize_t start = 0; start < rows; start += step) {
    vexto::poll_host_signals();
    py::list part = a[py::slice(start, std::min(rows, start + step), 1)].attr("tolist")();
    for (py::handle item : part) out.append(item);
  }
  return out;
}

py::object numpy_encoder_default(py::handle obj) {
  py::module_ np = py::module_::import("numpy");
  if (py::isinstance(obj, np.attr("integer"))) return py::int_(py::reinterpret_borrow<py::object>(obj));
  if (py::isinstance(obj, np.attr("floating"))) return py::float_(py::reinterpret_borrow<py::object>(obj));
  if (py::isinstance(obj, np.attr("ndarray"))) return array_list(plain_view(py::reinterpret_borrow<py::array>(obj)));
  if (py::isinstance(obj, np.attr("bool_"))) return py::bool_(obj.cast<bool>());
  return py::str(obj);
}

// Entries are joined without quotes, a missing hash reads None, and an empty list gives "[]".
std::string hash_list_text(const std::vector<std::optional<PerceptualHash>>& phashes) {
  std::string text = "[";
  for (size_t i = 0; i < phashes.size(); ++i) {
    if (i > 0) text += ", ";
    text += phashes[i] ? hash_to_hex(*phashes[i]) : "None";
  }
  return text + "]";
}

}  // namespace vexto::image
