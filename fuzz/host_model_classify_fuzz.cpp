// Model files as the V7 classifier reads and uses them: the file is loaded
// by the classifier's own constructor and, when it loaded, one feature row
// is classified with it (the scaler's transform, the model's
// predict_proba). The seeds are fitted models of every class a model file
// may hold; the mutator below keeps mutants pickles, so that they reach the
// fitted objects' arrays and the compiled code that reads them. Whatever
// the file holds, it is refused or used with the host's own exception at
// worst, never with memory out of bounds.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "fuzz/allocation_watch.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/host_session.h"
#include "fuzz/pickle_mutator.h"
#include "image/classify/model_loader.h"

namespace py = pybind11;

// libFuzzer's own byte-level mutator; absent from the replay driver, which
// never mutates.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size) __attribute__((weak));

namespace {

size_t byte_mutation(uint8_t* data, size_t size, size_t max_size) {
  return LLVMFuzzerMutate ? LLVMFuzzerMutate(data, size, max_size) : size;
}

// The instrumented code is only the loader's part of a load; where the
// host's code refused a mutant is counted here instead, so that the run
// keeps the mutants that got further into the host's checks: the exception
// type and the file and line that raised it, or the class of a model that
// classified.
__attribute__((section("__libfuzzer_extra_counters"))) uint8_t outcomes[1 << 12];

void count_outcome(std::string_view what, long line) {
  size_t h = std::hash<std::string_view>()(what) ^ static_cast<size_t>(line) * 0x9E3779B97F4A7C15ULL;
  uint8_t& counter = outcomes[h % sizeof outcomes];
  if (counter != 255) ++counter;
}

void count_refusal(const py::error_already_set& e) {
  py::handle tb = e.trace();
  long line = 0;
  std::string where = py::str(py::handle(e.type()).attr("__name__"));
  if (tb) {
    py::object last = py::reinterpret_borrow<py::object>(tb);
    while (!last.attr("tb_next").is_none()) last = last.attr("tb_next");
    where += py::str(last.attr("tb_frame").attr("f_code").attr("co_filename")).cast<std::string>();
    line = last.attr("tb_lineno").cast<long>();
  }
  count_outcome(where, line);
}

size_t put(const std::string& bytes, uint8_t* out, size_t max_size) {
  if (bytes.empty() || bytes.size() > max_size) return 0;
  std::memcpy(out, bytes.data(), bytes.size());
  return bytes.size();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // One thread for the boosting and forest predictions: worker threads
  // would only add noise to the run's timing.
  setenv("OMP_NUM_THREADS", "1", 1);
  vexto::fuzz::start_host_with({"numpy", "sklearn.ensemble", "sklearn.linear_model", "sklearn.preprocessing",
                                "sklearn.tree", "vexto_image"});
  return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned seed) {
  // One mutation in eight is libFuzzer's own, for what the structure
  // cannot reach (opcodes that do not parse, bytes after the last pickle).
  if (seed % 8 == 0) return byte_mutation(data, size, max_size);
  vexto::fuzz::pickle::Mutator mutator(std::string(vexto::fuzz::bytes_of(data, size)), seed);
  if (!mutator.mutate()) return byte_mutation(data, size, max_size);
  const size_t n = put(mutator.bytes(), data, max_size);
  return n != 0 ? n : byte_mutation(data, size, max_size);
}

extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t* data1, size_t size1, const uint8_t* data2, size_t size2,
                                            uint8_t* out, size_t max_out_size, unsigned seed) {
  vexto::fuzz::pickle::Mutator mutator(std::string(vexto::fuzz::bytes_of(data1, size1)), seed);
  if (!mutator.cross(vexto::fuzz::bytes_of(data2, size2))) return 0;
  return put(mutator.bytes(), out, max_out_size);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = vexto::fuzz::start_host() + "/model.pkl";
  static py::object classifier = py::module_::import("vexto_image").attr("RobustCameraClassifierV7");
  // A feature row as the V7 features of a photographed page come out.
  static py::dict features = [] {
    py::dict d;
    const std::pair<const char*, double> row[] = {
        {"red_ratio", 0.02},   {"red_area_ratio", 0.01},       {"non_hv_ratio", 0.3},  {"angle_deviation", 12.5},
        {"white_percentage", 0.6}, {"kp_std", 40.0},           {"noise_std", 3.2},     {"grid_count", 4},
        {"text_in_squares_ratio", 0.25}, {"text_density", 0.1}, {"edge_density", 0.08}, {"texture_entropy", 5.5},
        {"saturation_std", 20.0}, {"aspect_ratio", 1.33},      {"sharpness", 150.0}};
    for (const auto& [key, value] : row) d[key] = value;
    return d;
  }();
  vexto::fuzz::write_host_file(path, vexto::fuzz::bytes_of(data, size));
  // Read once by the loader alone, so that a refusal reaches this code with
  // the place that raised it (the classifier keeps it to itself); a file
  // that reads is then loaded and used by the classifier.
  auto refused = [](py::error_already_set& e) {
    count_refusal(e);
    vexto::fuzz::check_host_error(e);
  };
  vexto::fuzz::AllocationWatch watch(size);
  try {
    vexto::image::load_pickled_objects(py::str(path), 2, [](size_t, py::object) {});
  } catch (py::error_already_set& e) {
    refused(e);
    return 0;
  }
  try {
    py::object clf = classifier(py::str(path));
    if (py::bool_(clf.attr("use_ml"))) {
      clf.attr("classify_ml")(features);
      count_outcome(py::str(py::type::handle_of(clf.attr("model")).attr("__name__")).cast<std::string>(), -1);
    }
  } catch (py::error_already_set& e) {
    refused(e);
  }
  return 0;
}
