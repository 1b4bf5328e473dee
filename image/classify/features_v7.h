// The fifteen features of the image-type classifier V7. A feature whose
// measure can find nothing falls back to the integer 0, so the values that
// may do so are Json (whole and real numbers stay apart).
#pragma once

#include <opencv2/core.hpp>

#include <functional>

#include "core/json_writer.h"
#include "image/classify/square_cells.h"

namespace vexto::image {

struct CameraFeaturesV7 {
  double red_ratio = 0;
  Json red_area_ratio = 0;
  Json non_hv_ratio = 0;
  Json angle_deviation = 0;
  double white_percentage = 0;
  double kp_std = 0;
  float noise_std = 0;  // single precision, as the host's float32 std gives it
  Json grid_count = 0;
  Json text_in_squares_ratio = 0;
  Json text_density = 0;
  double edge_density = 0;
  Json texture_entropy = 0;
  double saturation_std = 0;
  double aspect_ratio = 0;
  double sharpness = 0;
};

// The grid and texture measures, replaceable by the host's methods.
struct CellEvidence {
  Json grid_count = 0;
  bool has_text = false;
  Json text_ratio = 0;
  Json text_density = 0;
};
struct FeatureHooks {
  std::function<CellEvidence(const cv::Mat& gray)> cells;  // empty: the native square search
  std::function<Json(const cv::Mat& gray)> texture;        // empty: the native window entropy
};

// The features of a decoded 8-bit BGR image. Call without the GIL: the
// measures run side by side, and the few that need the host's NumPy (or a
// hook) take the GIL for that call.
CameraFeaturesV7 extract_features_v7(const cv::Mat& img, const FeatureHooks& hooks = {});

}  // namespace vexto::image
