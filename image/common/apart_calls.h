// OpenCV calls that cannot poll and last a second or more on a large, busy
// picture (decoding it, MSER regions, contour trees, wide filters, component
// labelling): each runs apart (vexto::call_interruptibly) while the caller
// waits polling the host's signals, so Ctrl-C, or a stopped batch, leaves it
// behind. Every decode of a whole picture file goes through imread_apart or
// imdecode_apart.
#pragma once

#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/thread_pool.h"
#include "image/common/owned_mat.h"

namespace vexto::image {

// vexto::call_interruptibly of `fn`, whose OpenCV work may draw from
// cv::theRNG(), which OpenCV keeps for each thread: the worker starts from
// the calling thread's state, and once it ended (returned or threw) the
// calling thread's state is where the worker's ended, so the sequence goes
// on as if the call had run on the calling thread.
template <class F>
auto call_with_callers_rng(F fn) -> std::invoke_result_t<F> {
  auto state = std::make_shared<uint64_t>(cv::theRNG().state);
  struct Restore {
    const std::shared_ptr<uint64_t>& state;
    bool ended = false;
    ~Restore() {
      if (ended) cv::theRNG().state = *state;
    }
  } restore{state};
  auto run = [fn = std::move(fn), state]() mutable {
    cv::theRNG().state = *state;
    struct Keep {
      uint64_t* state;
      ~Keep() { *state = cv::theRNG().state; }
    } keep{state.get()};
    return fn();
  };
  auto result = vexto::start_apart(std::move(run));
  vexto::wait_checking_host_signals(result);
  restore.ended = true;  // the worker has ended: its state is final
  return result.get();
}

// cv::imread of the picture file at `path` (the platform's bytes).
inline cv::Mat imread_apart(std::string path, int flags) {
  return vexto::call_interruptibly([path = std::move(path), flags] { return cv::imread(path, flags); });
}

// cv::imdecode of a whole picture file's `bytes`, which the call owns
// (moved in, or copied). No bytes fail in the decoder, as they do there.
inline cv::Mat imdecode_apart(std::string bytes, int flags) {
  return vexto::call_interruptibly([bytes = std::move(bytes), flags] {
    return cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8U, const_cast<char*>(bytes.data())), flags);
  });
}

// The point lists of `mser`'s regions of `gray` (detectRegions).
inline std::vector<std::vector<cv::Point>> mser_regions_apart(const cv::Ptr<cv::MSER>& mser, const cv::Mat& gray) {
  return vexto::call_interruptibly([mser, gray = owned_mat(gray)] {
    std::vector<std::vector<cv::Point>> regions;
    std::vector<cv::Rect> boxes;
    mser->detectRegions(gray, regions, boxes);
    return regions;
  });
}

// cv::findContours of `binary` into `contours` (and `hierarchy` when given).
template <class Contours>
void find_contours_apart(const cv::Mat& binary, Contours& contours, int mode, int method,
                         std::vector<cv::Vec4i>* hierarchy = nullptr) {
  struct Found {
    Contours contours;
    std::vector<cv::Vec4i> hierarchy;
  };
  Found found = vexto::call_interruptibly([binary = owned_mat(binary), mode, method, tree = hierarchy != nullptr] {
    Found f;
    if (tree) {
      cv::findContours(binary, f.contours, f.hierarchy, mode, method);
    } else {
      cv::findContours(binary, f.contours, mode, method);
    }
    return f;
  });
  contours = std::move(found.contours);
  if (hierarchy != nullptr) *hierarchy = std::move(found.hierarchy);
}

// cv::adaptiveThreshold of `src`.
inline cv::Mat adaptive_threshold_apart(const cv::Mat& src, double max_value, int method, int type, int block_size,
                                        double c) {
  return vexto::call_interruptibly([src = owned_mat(src), max_value, method, type, block_size, c] {
    cv::Mat out;
    cv::adaptiveThreshold(src, out, max_value, method, type, block_size, c);
    return out;
  });
}

// cv::resize of `src` to `size`.
inline cv::Mat resize_apart(const cv::Mat& src, cv::Size size, int interpolation) {
  return vexto::call_interruptibly([src = owned_mat(src), size, interpolation] {
    cv::Mat out;
    cv::resize(src, out, size, 0, 0, interpolation);
    return out;
  });
}

// cv::cvtColor of `src`.
inline cv::Mat cvt_color_apart(const cv::Mat& src, int code) {
  return vexto::call_interruptibly([src = owned_mat(src), code] {
    cv::Mat out;
    cv::cvtColor(src, out, code);
    return out;
  });
}

// cv::bilateralFilter of `src`.
inline cv::Mat bilateral_filter_apart(const cv::Mat& src, int d, double sigma_colour, double sigma_space) {
  return vexto::call_interruptibly([src = owned_mat(src), d, sigma_colour, sigma_space] {
    cv::Mat out;
    cv::bilateralFilter(src, out, d, sigma_colour, sigma_space);
    return out;
  });
}

// cv::connectedComponentsWithStats of `binary`: the number of labels.
inline int connected_components_apart(const cv::Mat& binary, cv::Mat& labels, cv::Mat& stats, cv::Mat& centroids,
                                      int connectivity, int label_type) {
  struct Found {
    int n;
    cv::Mat labels, stats, centroids;
  };
  Found found = vexto::call_interruptibly([binary = owned_mat(binary), connectivity, label_type] {
    Found f;
    f.n = cv::connectedComponentsWithStats(binary, f.labels, f.stats, f.centroids, connectivity, label_type);
    return f;
  });
  labels = found.labels;
  stats = found.stats;
  centroids = found.centroids;
  return found.n;
}

}  // namespace vexto::image
