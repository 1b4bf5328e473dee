// The host's find_similar_images2(...): the one-direction search both ways,
// then the directory image comparison, merged into one list of match items
// and handed out as a lazy sequence of progress texts and that list.
#include <pybind11/pybind11.h>

#include <deque>
#include <optional>
#include <string>

#include "core/host_failures.h"
#include "core/lazy_sequence.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "image/search/directory_comparison.h"
#include "image/search/host_values.h"
#include "image/search/similar_search.h"
#include "image/streams/match_line.h"
#include "image/typecheck/host_calls.h"

namespace py = pybind11;

namespace vexto::image {

namespace {

double now() { return py::module_::import("time").attr("time")().cast<double>(); }

// file-image-file2-image2 of a record, or in the turned order.
py::str pair_key(const py::dict& record, bool turned) {
  const char* keys[] = {"file", "image", "file2", "image2"};
  // Swapping both name pairs lets a record found from document 2 give the key its pair has from
  // document 1: file B, image b, file2 A, image2 a reads A-a-B-b when turned.
  if (turned) std::swap(keys[0], keys[2]), std::swap(keys[1], keys[3]);
  std::string key;
  for (int i = 0; i < 4; ++i) key += (i ? "-" : "") + text(record[keys[i]]);
  return utf8_to_py(key);
}

// The answer goes into diagnostic lines and filters nothing.
bool has_four_keys(const py::dict& record) {
  for (const char* k : {"file", "file2", "image", "image2"})
    if (!record.contains(k)) return false;
  return true;
}

// The search appends checksums to the list it is given, so it gets a copy and the caller's list
// stays as it was. None or an empty value gives a new list.
py::list copy_of(const py::object& mdarr1) {
  return py::bool_(mdarr1).cast<bool>() ? py::list(mdarr1.attr("copy")()) : py::list();
}

// A state machine that does one stage of work per step. Steps put items into pending_, and next()
// runs steps until there is one to hand out. The stages go in enum order, except that empty input
// or an ordinary failure jumps to kFinish.
class SearchStream : public LazySequence {
 public:
  explicit SearchStream(SimilarSearch s) : s_(std::move(s)) {}

  std::optional<py::object> next() override {
    // A loop, because a step may queue nothing, as when the comparison delivers its result list or
    // a stage fails.
    while (pending_.empty()) {
      // Tested only once the queue is empty, so the merged list queued by the last step is
      // delivered before the sequence ends.
      if (stage_ == Stage::kDone) {
        set_completion_value(completion());
        return std::nullopt;
      }
      step();
    }
    py::object item = pending_.front();
    pending_.pop_front();
    return item;
  }

  void close() override {
    // The stage is set before the comparison is closed, so even if that close raises, a later
    // next() ends at once instead of resuming work.
    stage_ = Stage::kDone;
    pending_.clear();
    close_comparison();
  }

 private:
  enum class Stage { kStart, kFirst, kReverse, kCompare, kCompareItems, kFinish, kDone };

  void step() {
    if (stage_ == Stage::kStart) {
      start_time_ = now();
      pending_.push_back(py::str("66%"));
      stage_ = Stage::kFirst;
      return;
    }
    if (stage_ == Stage::kFinish) {
      // This is the same list object that completion() returns as its first element, not a copy.
      pending_.push_back(all_results_);
      stage_ = Stage::kDone;
      return;
    }
    try {
      guarded_step();
    } catch (py::error_already_set& e) {
      // Failures that do not count as ordinary go to the consumer without a report and without a
      // stage change.
      if (!is_ordinary_failure(e)) throw;
      fail();
    } catch (const std::exception&) {
      fail();
    }
  }

  // An ordinary failure skips the rest of the work: the list as gathered
  // is the last item.
  void fail() {
    report_error(line_, current_error_text(), false);
    close_comparison();
    stage_ = Stage::kFinish;
  }

  void guarded_step() {
    switch (stage_) {
      case Stage::kFirst: first_direction(); break;
      case Stage::kReverse: reverse_direction(); break;
      case Stage::kCompare: start_comparison(); break;
      case Stage::kCompareItems: comparison_item(); break;
      default: break;
    }
  }

  SimilarSearch search_with(py::object mdarr, bool reverse) const {
    // Copies the references, not the host objects, so both directions share one mddict and the
    // second search can reuse differences stored by the first. Only mdarr1 is replaced, by the
    // list passed in.
    SimilarSearch s = s_;
    // file_path is not swapped and still names document 1 in the reverse search; take_reverse()
    // therefore builds the item's image path anew.
    if (reverse) std::swap(s.paths1, s.paths2), std::swap(s.ff0, s.ff);
    s.mdarr1 = std::move(mdarr);
    return s;
  }

  // Runs both searches in one step. The forward matches are merged here, while the reverse ones
  // wait in results2_ for the next step.
  void first_direction() {
    // line_ is the source line that fail() reports, so it is set anew before each part that can
    // fail.
    line_ = __LINE__ + 1;
    updated_mdarr1_ = copy_of(s_.mdarr1);
    py::tuple found = find_similar_images(search_with(updated_mdarr1_, false));
    py::list results1 = found[0];
    updated_mdarr1_temp_ = found[1];
    print_values({results1, py::int_(py::len(results1)), py::int_(py::len(all_results_))});
    for (py::handle item : results1) {
      py::dict record = item.cast<py::tuple>()[1];
      py::str key = pair_key(record, false);
      print_values({py::bool_(has_four_keys(record)), s_.file_path, record["file"],
                    s_.file_path.attr("find")(record["file"]), key});
      // The first item with a given key wins; later ones are dropped.
      if (found_pairs_.contains(key)) continue;
      print_values({s_.file_path, key});
      found_pairs_.add(key);
      all_results_.append(item);
    }
    print_values({py::int_(py::len(found_pairs_)), py::int_(py::len(all_results_))});
    line_ = __LINE__ + 1;
    // Copied from the caller's list again, not from the forward search's, so checksums recorded by
    // the forward search do not make the reverse search skip images.
    updated_mdarr2_ = copy_of(s_.mdarr1);
    py::tuple reverse = find_similar_images(search_with(updated_mdarr2_, true));
    results2_ = reverse[0];
    updated_mdarr2_temp_ = reverse[1];
    print_values({results2_, py::int_(py::len(results2_)), py::int_(py::len(all_results_))});
    pending_.push_back(py::str("70%"));
    stage_ = Stage::kReverse;
  }

  void reverse_direction() {
    line_ = __LINE__ + 1;
    for (py::handle item : results2_) take_reverse(item.cast<py::tuple>());
    print_context_line("相似对照 " + text(py::float_(now() - start_time_)));
    pending_.push_back(py::str("75%"));
    stage_ = Stage::kCompare;
  }

  // A pair found from document 2, rewritten to read from document 1.
  void take_reverse(const py::tuple& item) {
    py::dict record = item[1];
    // True when the record's file name occurs in file_path after its first character, meaning the
    // record already reads from document 1. With file_path "a/doc1", "doc1" is found at 2 and
    // keeps its order, while "doc2" gives -1 and is turned.
    const bool own_order = s_.file_path.attr("find")(record["file"]).cast<long>() > 0;
    py::str key = pair_key(record, !own_order);
    const bool is_new = !found_pairs_.contains(key);
    print_values({item[0], py::bool_(has_four_keys(record)), item[2], key});
    print_values({key, py::bool_(is_new)});
    if (!is_new) return;
    // Added before the verdict is chosen, so a pair that then falls below the threshold still
    // counts as seen.
    found_pairs_.add(key);
    py::object difference = record["difference"];
    std::string verdict;
    if (compare(difference, py::int_(1), Py_EQ)) {
      verdict = kIdenticalVerdict;
    } else if (compare(difference, s_.threshold, Py_GE)) {
      verdict = similar_verdict(difference);
    } else {
      return;
    }
    // In a reverse record root and image belong to document 2 and root2 and image2 to document 1,
    // so path1 is built from the second pair to match name1.
    const MatchLinks links{.name1 = text(s_.ff0),
                           .domain = text(s_.domain),
                           .path1 = link_path(record["root2"]) + "/" + link_path(record["image2"]),
                           .name2 = text(s_.ff),
                           .path2 = link_path(record["root"]) + "/" + link_path(record["image"])};
    py::str line = py::str(utf8_to_py(image_match_line(links, verdict)));
    py::dict turned;
    turned["role"] = "fileimage";
    turned["content"] = line;
    turned["timestamp"] = record["timestamp"];
    turned["times"] = record["times"];
    for (auto [to, from] : {std::pair{"root", "root2"}, {"root2", "root"}, {"file", "file2"}, {"file2", "file"},
                            {"image", "image2"}, {"image2", "image"}})
      turned[to] = record[from];
    turned["difference"] = difference;
    // Uses the turned image, which is now document 1's, to match the file_path prefix.
    py::object third = add(add(s_.file_path, py::str(".ex/")), turned["image"]);
    print_values({item[0], record, item[2]});
    print_values({line, turned, third});
    all_results_.append(py::make_tuple(line, turned, third));
  }

  void start_comparison() {
    line_ = __LINE__ + 1;
    // Restarts the clock, so the time printed by finish_timing() covers the comparison without the
    // searches.
    start_time_ = now();
    // With either side empty there is nothing to compare: the stream goes straight to kFinish, and
    // the list is not sorted by page.
    if (py::len(s_.paths1) == 0 || py::len(s_.paths2) == 0) {
      finish_timing();
      return;
    }
    print_values({s_.paths1});
    print_values({s_.paths2});
    DirectoryComparisonRequest request;
    request.dir1_images = s_.paths1;
    request.dir2_images = s_.paths2;
    request.target_image = "img_28_0_0_595_842.png";
    request.bits = 8;
    request.max_hamming_distance = 10;
    request.min_matches = 1;
    request.max_regions_per_image = 50;
    request.max_workers = 4;
    comparison_ = open_directory_comparison(request);
    // Set only after the open succeeded; if it raises, fail() moves on to kFinish.
    stage_ = Stage::kCompareItems;
  }

  // Takes one item per step, so each progress text reaches the consumer before the comparison is
  // asked for more.
  void comparison_item() {
    line_ = __LINE__ + 1;
    PyObject* raw = PyIter_Next(comparison_.ptr());
    if (raw == nullptr) {
      // PyIter_Next returns null both at the end and on an error; only the error indicator tells
      // them apart.
      if (PyErr_Occurred()) throw py::error_already_set();
      // The iterator is used up, so it is dropped here and close_comparison() finds nothing to
      // close if a later line fails.
      comparison_ = py::object();
      line_ = __LINE__ + 1;
      convert_verified_pairs();
      sort_by_page();
      finish_timing();
      return;
    }
    py::object item = py::reinterpret_steal<py::object>(raw);
    print_values({item});
    // Matches exactly str, not a subclass. Any other item replaces results_, so the last one is
    // what gets converted.
    if (Py_TYPE(item.ptr()) == &PyUnicode_Type) {
      pending_.push_back(item);
    } else {
      results_ = item;
    }
  }

  // Each verified pair at or above the threshold becomes a similar-pair
  // item; a pair whose paths cannot be read is reported and left out.
  void convert_verified_pairs() {
    print_values({results_});
    // Still None when the comparison ended without delivering a list.
    if (results_.is_none()) return;
    for (py::handle r : results_) {
      print_values({r});
      try {
        convert_pair(r);
      } catch (py::error_already_set& e) {
        if (!is_ordinary_failure(e)) throw;
        report_error(__LINE__ - 3, current_error_text(), false);
      }
    }
  }

  void convert_pair(py::handle r) {
    // Keeps what follows "/default/". From "x/default/a/doc.ex/img_3_0.png" comes
    // "a/doc.ex/img_3_0.png", whose folder is "a/doc" and document "doc". A path without the
    // marker has no element 1 and raises, which the caller's loop reports.
    py::str r1 = py::str(r["image1"]).attr("split")("/default/")[py::int_(1)];
    py::str r2 = py::str(r["image2"]).attr("split")("/default/")[py::int_(1)];
    auto folder_of = [](const py::str& p) { return py::str(p.attr("split")(".ex/")[py::int_(0)]); };
    auto document_of = [&](const py::str& p) { return py::str(folder_of(p).attr("split")("/")[py::int_(-1)]); };
    py::object confidence = r["confidence"];
    // Comes after the paths are read, so an unreadable pair is reported even when its confidence
    // is too low.
    if (!compare(confidence, s_.threshold, Py_GE)) return;
    py::str line = py::str(utf8_to_py(image_match_line(
        {.name1 = text(s_.ff0), .domain = text(s_.domain), .path1 = link_path(r1), .name2 = text(s_.ff),
         .path2 = link_path(r2)},
        similar_verdict(confidence))));
    py::dict record;
    record["role"] = "fileimage";
    record["content"] = line;
    record["timestamp"] = py::float_(now());
    record["times"] = s_.ntimes;
    record["root"] = add(folder_of(r1), py::str(".ex/"));
    record["root2"] = add(folder_of(r2), py::str(".ex/"));
    record["file"] = document_of(r1);
    record["file2"] = document_of(r2);
    record["image"] = r["image1_name"];
    record["image2"] = r["image2_name"];
    record["difference"] = confidence;
    print_values({line, record});
    // The third element is the comparison's own image path, not one built from file_path as in
    // take_reverse().
    all_results_.append(py::make_tuple(line, record, r["image1"]));
  }

  // Stable, by the page number in the document-1 image's name; the keys are
  // all read before anything moves, so a bad name leaves the order alone.
  void sort_by_page() {
    print_values({py::int_(py::len(all_results_)), all_results_});
    py::object builtins = py::module_::import("builtins");
    py::object page = py::cpp_function([builtins](py::tuple item) {
      // The number is the second part between underscores: "img_28_0_0_595_842.png" gives 28.
      // Converting to int puts page 9 before page 28, which text order would not.
      return builtins.attr("int")(py::str(py::dict(item[1])["image"]).attr("split")("_")[py::int_(1)]);
    });
    all_results_.attr("sort")(py::arg("key") = page);
    print_values({py::int_(py::len(all_results_)), all_results_});
  }

  // Also ends the comparison stage, so both the path with empty input and the normal end must go
  // through here.
  void finish_timing() {
    print_context_line("包含对照 " + text(py::float_(now() - start_time_)));
    stage_ = Stage::kFinish;
  }

  void close_comparison() {
    if (!comparison_ || comparison_.is_none()) return;
    // Moved out before the call, so a second close, or one after close() raised, finds no iterator
    // and does nothing.
    py::object comparison = std::move(comparison_);
    // A plain iterator has no close(), unlike a generator.
    if (py::hasattr(comparison, "close")) comparison.attr("close")();
  }

  py::tuple completion() const {
    // Joined without removing repeats. Parts still unset because the stream stopped early are left
    // out.
    py::list md5s;
    for (const py::object* part : {&updated_mdarr1_, &updated_mdarr1_temp_, &updated_mdarr2_temp_})
      if (*part && !part->is_none()) md5s.attr("extend")(*part);
    return py::make_tuple(all_results_, md5s);
  }

  SimilarSearch s_;
  Stage stage_ = Stage::kStart;
  std::deque<py::object> pending_;
  py::set found_pairs_;
  py::list all_results_;
  py::object updated_mdarr1_, updated_mdarr1_temp_, updated_mdarr2_, updated_mdarr2_temp_;
  py::list results2_;
  // comparison_ starts as a null handle, which close_comparison() tests before touching it;
  // results_ starts as None.
  py::object comparison_, results_ = py::none();
  double start_time_ = 0;
  long line_ = 0;
};

}  // namespace

py::object similar_search_stream(SimilarSearch search) {
  return make_lazy_sequence(std::make_unique<SearchStream>(std::move(search)));
}

}  // namespace vexto::image
