/*
 * Collects region records (name, index, hash, box) and per-image stats from a list of images on a
 * thread pool. The first next_image() call submits all images; a worker takes the detection stored
 * beside its image or runs the detector, selects regions and puts the result in the image's own
 * slot. The calling thread then takes images in the order they finish, which may differ from the
 * input order. ExtractionSequence and extract_regions_with_boxes merge them into one list and one
 * dict.
 */
#include "image/buckets/region_extraction.h"

#include <algorithm>
#include <climits>

#include "core/console.h"
#include "core/host_gil.h"
#include "core/host_path.h"
#include "core/host_json.h"
#include "core/host_signals.h"
#include "core/json_read.h"
#include "core/lazy_sequence.h"
#include "core/module_bindings.h"
#include "image/buckets/host_records.h"
#include "image/regions/host_detectors.h"
#include "image/regions/host_hash.h"
#include "storage/storage.h"

namespace py = pybind11;

namespace vexto::image {

// Joins the two as pathlib does for POSIX paths: empty and "." parts go, ".." stays, and an
// absolute second part replaces the first. "a/./b/" with "c.png" gives "a/b/c.png"; "a" with "/x"
// gives "/x".
std::string join_inventory_path(std::string_view folder, std::string_view name) {
  std::string root;
  std::vector<std::string_view> parts;
  auto add = [&](std::string_view text) {
    if (!text.empty() && text[0] == '/') {
      parts.clear();
      // Exactly two leading slashes stay as a root of their own: "//h/x" is kept, while "///h/x"
      // becomes "/h/x".
      root = text.size() >= 2 && text[1] == '/' && (text.size() == 2 || text[2] != '/') ? "//" : "/";
    }
    size_t pos = 0;
    while (pos <= text.size()) {
      size_t slash = text.find('/', pos);
      if (slash == std::string_view::npos) slash = text.size();
      std::string_view part = text.substr(pos, slash - pos);
      if (!part.empty() && part != ".") parts.push_back(part);
      pos = slash + 1;
    }
  };
  add(folder);
  add(name);
  std::string out = root;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

namespace {

// The boxes and hashes of an MSER side file, parsed without the GIL.
struct StoredRegions {
  Json boxes, hashes;
};

// The side file's two lists when it gives both, as the detector's own
// look-up would answer from it; nullopt in every other case (no file, a
// document it would not take), where the detector itself decides and
// reports. Needs no GIL.
std::optional<StoredRegions> read_stored_regions(const std::string& image_path) {
  try {
    const std::string side = image_path + ".detect";
    if (!storage::exists(side)) return std::nullopt;
    Json doc = json_loads_strict(storage::read_file(side));
    if (!doc.is_object() || !doc.contains("kept_boxes") || !doc.contains("kept_regions") || !doc.contains("phashes"))
      return std::nullopt;
    StoredRegions out{std::move(doc["kept_boxes"]), std::move(doc["phashes"])};
    if (out.boxes.is_null() || out.hashes.is_null()) return std::nullopt;
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

// The detection the detector returns for a stored file: boxes as lists,
// hash texts restored when the list starts with a text; nullopt when a text
// is no hash (the detector then reports the file). GIL held.
std::optional<py::tuple> stored_detection(const StoredRegions& stored) {
  py::object hashes = host_from_json(stored.hashes);
  // The first entry alone decides how the list is read. After a leading text, a null or malformed
  // entry gives up the whole stored result, not just one region.
  if (stored.hashes.is_array() && !stored.hashes.empty() && stored.hashes[0].is_string()) {
    py::list rebuilt;
    for (const Json& entry : stored.hashes) {
      if (!entry.is_string() || !hex_to_hash(entry.get<std::string>())) return std::nullopt;
      rebuilt.append(host_hash_from_hex(py::str(entry.get<std::string>())));
    }
    hashes = rebuilt;
  }
  // Laid out like the detector's tuple: select reads place 0 for the boxes and place 4 for the
  // hashes, and does not look at the three between.
  return py::make_tuple(host_from_json(stored.boxes), py::none(), py::list(), py::list(), hashes);
}

// An inventory path part (a host str) as the platform's bytes.
std::string path_text(py::handle value) {
  if (!py::isinstance<py::str>(value)) {
    throw py::type_error(std::string("expected str, bytes or os.PathLike object, not ") + Py_TYPE(value.ptr())->tp_name);
  }
  return platform_path(value);
}

// How many of `n` entries a slice [:cap] keeps.
size_t sliced_count(size_t n, long long cap) {
  // Negative caps count from the end, as in a host slice: 5 entries with a cap of -2 keep 3, and
  // with a cap of -7 keep none.
  if (cap >= 0) return std::min<size_t>(n, static_cast<size_t>(cap));
  const long long kept = static_cast<long long>(n) + cap;
  return kept > 0 ? static_cast<size_t>(kept) : 0;
}

long long box_area(py::handle box) {
  std::vector<py::object> v = unpack_values(box, 4);
  return v[2].cast<long long>() * v[3].cast<long long>();
}

}  // namespace

RegionExtraction::RegionExtraction(py::object image_list, RegionSelection selection, py::object max_regions,
                                   py::object max_workers)
    : selection_(selection), max_regions_(std::move(max_regions)), max_workers_(std::move(max_workers)) {
  // Takes its own references to the items up front, so later changes to the list have no effect.
  // No thread starts until the first next_image().
  for (py::handle item : image_list) items_.push_back(py::reinterpret_borrow<py::object>(item));
}

RegionExtraction::~RegionExtraction() {
  // finish() releases the GIL and calls the bar's host code, so it must be entered with the GIL
  // held, whichever thread destroys the object.
  if (vexto::holds_gil()) {
    finish();
  } else {
    vexto::HostGilAcquire gil;
    finish();
  }
}

void RegionExtraction::start() {
  started_ = true;
  const long long workers = max_workers_.cast<long long>();
  if (workers < 1) throw py::value_error("max_workers must be greater than 0");
  // Sized once, before the pool exists: workers write to their slot by index, and a later resize
  // could move the slots under them.
  slots_.resize(items_.size());
  bar_ = py::module_::import("tqdm").attr("tqdm")(py::arg("total") = items_.size(), py::arg("desc") = "处理图像");
  pool_ = std::make_unique<ThreadPool>(static_cast<unsigned>(std::min<long long>(workers, 1024)));
  // The tasks hold a bare `this`, so the pool has to be joined before the members they use are
  // destroyed; finish() does that.
  for (size_t i = 0; i < items_.size(); ++i) pool_->submit([this, i] { run_task(i); });
}

void RegionExtraction::run_task(size_t i) {
  if (shared_->stopped) return;  // nobody takes it any more
  {
    // Once stopped, the image's detection ends at its next poll: the pool
    // is joined as the extraction ends.
    StopFlagScope stop(&shared_->stopped, nullptr);
    vexto::HostGilAcquire gil;
    // An exception must not leave the worker here, or the index would not be queued; it is kept
    // for take_next to rethrow in the calling thread.
    try {
      slots_[i].image = process(items_[i]);
    } catch (...) {
      slots_[i].error = std::current_exception();
    }
  }
  {
    // The slot is complete before its index is queued, and the mutex makes that write visible to
    // the taker. The GIL is already released here, so a worker waiting for `mu` does not hold up
    // host code.
    std::lock_guard<std::mutex> lock(shared_->mu);
    shared_->finished.push_back(i);
  }
  shared_->done.notify_all();
}

RegionExtraction::Image RegionExtraction::process(py::handle item) const {
  std::vector<py::object> v = unpack_values(item, 3);
  const py::object& name = v[2];
  const std::string folder = path_text(v[0]);
  const std::string path = join_inventory_path(folder, path_text(name));
  std::optional<py::tuple> detection;
  if (path.rfind("dir", 0) != 0) {  // local "dir" paths print their cache lines: the detector's own way
    std::optional<StoredRegions> stored;
    {
      // Reading and parsing without the GIL lets several workers do this at once.
      vexto::HostGilRelease release;
      stored = read_stored_regions(path);
    }
    if (stored) detection = stored_detection(*stored);
  }
  if (!detection) detection = ss_mser_detect(path, false, false);
  return select(name, path, *detection);
}

RegionExtraction::Image RegionExtraction::select(const py::object& name, const std::string& path,
                                                 const py::tuple& detection) const {
  Image out;
  py::object boxes = detection[0];
  // When boxes is None, kLargest still gives the image a stats entry with 0 regions, while kAll
  // leaves it out of the stats.
  if (boxes.is_none()) {
    if (selection_ == RegionSelection::kLargest) {
      py::dict entry;
      entry["num_regions"] = 0;
      entry["path"] = host_path_text(path);
      out.stats[name] = entry;
    }
    return out;
  }
  std::vector<std::pair<py::object, py::object>> pairs;  // (box, hash) by detector position
  {
    py::iterator b = py::iter(boxes), h = py::iter(detection[4]);
    // Stops at the shorter of the two: 5 boxes with 4 hashes make 4 pairs.
    for (; b != py::iterator::sentinel() && h != py::iterator::sentinel(); ++b, ++h) {
      pairs.emplace_back(py::reinterpret_borrow<py::object>(*b), py::reinterpret_borrow<py::object>(*h));
    }
  }
  std::vector<size_t> order(pairs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorting positions instead of pairs keeps the detector's index for the record. Areas 50, 200,
  // 200 with a cap of 2 give the order 1, 2, because the stable sort leaves equal areas in
  // detector order. kAll skips this block, so max_regions_ may then be None.
  if (selection_ == RegionSelection::kLargest) {
    std::vector<long long> areas;
    for (const auto& p : pairs) areas.push_back(box_area(p.first));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return areas[a] > areas[b]; });
    order.resize(sliced_count(order.size(), max_regions_.cast<long long>()));
  }
  for (size_t i : order) {
    // Regions without a hash are dropped after the cap, so an image can give fewer records than
    // the cap although smaller hashed regions exist.
    if (pairs[i].second.is_none()) continue;
    out.records.append(py::make_tuple(name, i, pairs[i].second, pairs[i].first));
  }
  py::dict entry;
  entry["num_regions"] = py::len(out.records);
  entry["path"] = host_path_text(path);
  // The full detector list, including boxes without a hash, so it can be longer than num_regions.
  if (selection_ == RegionSelection::kAll) entry["all_boxes"] = boxes;
  out.stats[name] = entry;
  return out;
}

std::optional<RegionExtraction::Image> RegionExtraction::next_image() {
  // Ctrl-C ends the extraction: the images not started are skipped. It comes
  // from the wait below or from the progress bar's host code.
  try {
    return take_next();
  } catch (const HostInterrupt&) {
    shared_->stopped = true;
    throw;
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_KeyboardInterrupt)) shared_->stopped = true;
    throw;
  }
}

std::optional<RegionExtraction::Image> RegionExtraction::take_next() {
  if (!started_) start();
  // Also the way out for an empty list. Further calls end here again, as a second finish() finds
  // nothing left to do.
  if (taken_ == items_.size()) {
    finish();
    return std::nullopt;
  }
  size_t i;
  {
    // Workers need the GIL to complete an image, so waiting with it held would block both sides
    // for good.
    vexto::HostGilRelease release;
    std::unique_lock<std::mutex> lock(shared_->mu);
    wait_checking_host_signals(shared_->done, lock, [&] { return !shared_->finished.empty(); });
    i = shared_->finished.front();
    shared_->finished.pop_front();
  }
  ++taken_;
  if (bar_) bar_.attr("update")(1);
  if (slots_[i].error) {
    // The pool is joined and the bar closed before the error leaves, so no task of this extraction
    // still runs when the caller handles it.
    finish();
    std::rethrow_exception(slots_[i].error);
  }
  Image image = std::move(*slots_[i].image);
  slots_[i].image.reset();
  return image;
}

void RegionExtraction::finish() {
  if (pool_) {
    // A worker may be waiting for the GIL, so joining the pool with it held would deadlock.
    vexto::HostGilRelease release;
    pool_.reset();
  }
  if (bar_) {
    // The member is emptied before close() runs, so if close() raises, a later finish() does not
    // close the bar again.
    py::object bar = std::move(bar_);
    bar_ = py::object();
    bar.attr("close")();
  }
}

void print_extraction_summary(const py::list& regions, const py::dict& stats) {
  // `stats` is keyed by image name, so images that share a name count once.
  print_line("  总计提取 " + std::to_string(py::len(regions)) + " 个区域，来自 " + std::to_string(py::len(stats)) +
             " 张图像");
}

namespace {

// The filtered extraction as a lazy sequence of progress items sharing one
// record list and one stats map.
class ExtractionSequence : public LazySequence {
 public:
  // `image_list_` is declared first and so is copied before the argument is moved on; next() needs
  // it for the total.
  ExtractionSequence(py::object image_list, py::object max_regions, py::object max_workers)
      : image_list_(image_list),
        extraction_(std::move(image_list), RegionSelection::kLargest, std::move(max_regions),
                    std::move(max_workers)) {}

  std::optional<py::object> next() override {
    if (done_) return std::nullopt;
    try {
      std::optional<RegionExtraction::Image> image = extraction_.next_image();
      if (!image) {
        done_ = true;
        print_extraction_summary(regions_, stats_);
        // Set before the end is reported, because extract_regions_to_end reads it right after its
        // loop.
        set_completion_value(py::make_tuple(regions_, stats_));
        return std::nullopt;
      }
      regions_.attr("extend")(image->records);
      stats_.attr("update")(image->stats);
      ++count_;
      // The count numbers finished images, not input positions: the third image to finish out of
      // ten gives 3 and 10, whichever it was.
      return py::make_tuple(count_, py::len(image_list_), regions_, stats_);
    } catch (...) {
      // After a failure the sequence counts as ended: further calls give nothing and do not touch
      // the extraction.
      done_ = true;
      throw;
    }
  }

  void close() override {
    done_ = true;
    extraction_.finish();
  }

 private:
  py::object image_list_;
  RegionExtraction extraction_;
  py::list regions_;
  py::dict stats_;
  size_t count_ = 0;
  bool done_ = false;
};

py::object extract_all_regions_from_image_list_filtered(py::object image_list, py::object max_regions_per_image,
                                                        py::object max_workers) {
  return make_lazy_sequence(std::make_unique<ExtractionSequence>(image_list, max_regions_per_image, max_workers));
}

py::tuple extract_all_regions_from_image_list_with_original(py::object image_list, py::object /*max_regions*/,
                                                            py::object max_workers) {
  return extract_regions_with_boxes(std::move(image_list), std::move(max_workers));
}

void bind_region_extraction(py::module_& m) {
  using py::arg;
  m.def("extract_all_regions_from_image_list_filtered", &extract_all_regions_from_image_list_filtered,
        arg("image_list"), arg("max_regions_per_image") = 20, arg("max_workers") = 4);
  m.def("extract_all_regions_from_image_list_with_original", &extract_all_regions_from_image_list_with_original,
        arg("image_list"), arg("max_regions_per_image") = 30, arg("max_workers") = 4);
  m.def(
      "extract_all_regions_from_image_list",
      [](py::object image_list, py::object max_workers) {
        return extract_regions_to_end(std::move(image_list), py::int_(20), std::move(max_workers));
      },
      arg("image_list"), arg("max_workers") = 4);
}

const BindingRegistrar kRegionExtraction("vexto_image", 131, bind_region_extraction);

}  // namespace

py::tuple extract_regions_to_end(py::object image_list, py::object max_regions, py::object max_workers) {
  ExtractionSequence sequence(std::move(image_list), std::move(max_regions), std::move(max_workers));
  // The progress items are dropped; the merged list and dict come out through the completion
  // value.
  while (sequence.next()) {
  }
  return sequence.completion_value();
}

py::tuple extract_regions_with_boxes(py::object image_list, py::object max_workers) {
  RegionExtraction extraction(std::move(image_list), RegionSelection::kAll, py::none(), std::move(max_workers));
  py::list regions;
  py::dict stats;
  // Merges as ExtractionSequence::next does, but without progress items and with the regions of
  // each image in detector order.
  while (std::optional<RegionExtraction::Image> image = extraction.next_image()) {
    regions.attr("extend")(image->records);
    stats.attr("update")(image->stats);
  }
  print_extraction_summary(regions, stats);
  return py::make_tuple(regions, stats);
}

}  // namespace vexto::image
