// The rule chain of the image-type check: measures in, verdict out.
#pragma once

#include <string>
#include <string_view>

#include "core/json_writer.h"
#include "image/typecheck/camera_measures.h"

namespace vexto::image {

struct CameraVerdict {
  std::string result_type;  // an image-type key such as "electronic_doc"
  Json confidence;          // an integer cap or the formula's float
  Json details;             // ordered object of the deciding measures
};

// The first rule whose condition holds; "other" when none does.
CameraVerdict decide_image_type(const CameraMeasures& m);

// The early verdict for a red seal impression.
CameraVerdict stamp_verdict(double red_ratio, const Json& red_area_ratio);

// Display name of a type key; "未知" for a key the table lacks.
std::string_view image_type_name(std::string_view result_type);

}  // namespace vexto::image
