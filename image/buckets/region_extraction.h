// Region extraction of an image list on a pool of worker threads: one MSER
// detection per image, its hashed regions as records (image name, region
// index, hash, box) and one statistics entry per image, taken in the order
// the images finish.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/fork_safe.h"
#include "core/thread_pool.h"

namespace vexto::image {

// The folder and file name of an inventory item joined as a file-system
// path object joins them: "." components and repeated or trailing "/"
// dropped, ".." kept, exactly two leading "/" kept, a name starting with
// "/" replacing the folder.
std::string join_inventory_path(std::string_view folder, std::string_view name);

enum class RegionSelection {
  kLargest,  // up to the cap of the largest boxes, those with a hash; failed detection: an empty entry
  kAll,      // every box with a hash, all boxes listed; failed detection: no entry
};

class RegionExtraction {
 public:
  struct Image {
    pybind11::list records;
    pybind11::dict stats;  // one entry, or none for a failed detection under kAll
  };

  // Nothing runs before the first next_image(). GIL held for every call.
  RegionExtraction(pybind11::object image_list, RegionSelection selection, pybind11::object max_regions,
                   pybind11::object max_workers);
  ~RegionExtraction();
  RegionExtraction(const RegionExtraction&) = delete;
  RegionExtraction& operator=(const RegionExtraction&) = delete;

  // The next finished image, nullopt after the last. A failed task's error
  // is thrown at its turn, once every other task has finished.
  std::optional<Image> next_image();
  // Waits for every submitted task and closes the progress bar.
  void finish();
  size_t total() const { return items_.size(); }

 private:
  struct Shared {
    vexto::Mutex mu;
    vexto::ConditionVariable done;
    std::deque<size_t> finished;
    std::atomic<bool> stopped{false};
  };
  struct Slot {
    std::optional<Image> image;
    std::exception_ptr error;
  };

  void start();
  std::optional<Image> take_next();
  void run_task(size_t i);
  Image process(pybind11::handle item) const;
  Image select(const pybind11::object& name, const std::string& path, const pybind11::tuple& detection) const;

  std::vector<pybind11::object> items_;
  RegionSelection selection_;
  pybind11::object max_regions_;
  pybind11::object max_workers_;
  std::vector<Slot> slots_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::unique_ptr<ThreadPool> pool_;
  pybind11::object bar_;
  size_t taken_ = 0;
  bool started_ = false;
};

// The summary line after an extraction.
void print_extraction_summary(const pybind11::list& regions, const pybind11::dict& stats);

// The filtered extraction run to its end: (all records, all stats).
pybind11::tuple extract_regions_to_end(pybind11::object image_list, pybind11::object max_regions,
                                       pybind11::object max_workers);

// Every hashed region of every image, with each image's whole box list:
// (all records, all stats), blocking until every image is done.
pybind11::tuple extract_regions_with_boxes(pybind11::object image_list, pybind11::object max_workers);

}  // namespace vexto::image
