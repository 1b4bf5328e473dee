#include "image/typecheck/decision_chain.h"

#include <utility>

namespace vexto::image {

namespace {

// min(cap, value) as the host evaluates it: the cap (an integer) unless the
// value lies strictly below it.
Json capped(int cap, double value) { return value < cap ? Json(value) : Json(cap); }

double num(const Json& v) { return v.get<double>(); }

CameraVerdict verdict(std::string type, Json confidence, std::initializer_list<std::pair<const char*, Json>> details) {
  CameraVerdict v{std::move(type), std::move(confidence), Json::object()};
  for (const auto& [key, value] : details) v.details[key] = value;
  return v;
}

}  // namespace

CameraVerdict decide_image_type(const CameraMeasures& m) {
  const double non_hv = num(m.non_hv_ratio), deviation = num(m.angle_deviation);
  if (non_hv > 0.25 && deviation > 15) {
    return verdict("device", capped(90, 60 + non_hv * 100 + deviation),
                   {{"non_hv_ratio", m.non_hv_ratio},
                    {"angle_deviation", m.angle_deviation},
                    {"white_percentage", m.white_percentage},
                    {"has_text_in_squares", m.has_text_in_squares}});
  }
  if (non_hv > 0.2 && deviation > 10 && !m.is_white_bg) {
    return verdict("photo_with_document", capped(85, 55 + non_hv * 80 + deviation * 0.5),
                   {{"non_hv_ratio", m.non_hv_ratio},
                    {"angle_deviation", m.angle_deviation},
                    {"white_percentage", m.white_percentage}});
  }
  if (non_hv < 0.15 && m.is_white_bg) {
    Json confidence = capped(95, 70 + m.white_percentage * 50);
    if (m.has_text_in_squares) confidence = capped(98, num(confidence) + 10);
    return verdict("electronic_doc", confidence,
                   {{"white_percentage", m.white_percentage},
                    {"has_text_in_squares", m.has_text_in_squares},
                    {"text_ratio", m.text_ratio}});
  }
  if (m.kp_std > 30 && 2 < m.normalized_noise && m.normalized_noise < 8 && !m.is_white_bg) {
    return verdict("natural_photo", capped(80, 50 + m.kp_std * 0.5),
                   {{"kp_std", m.kp_std}, {"noise", m.normalized_noise}});
  }
  if (m.grid_count > 20 && !m.has_text_in_squares) {
    return verdict("pattern", 70, {{"grid_count", m.grid_count}});
  }
  return verdict("other", 50,
                 {{"non_hv_ratio", m.non_hv_ratio},
                  {"angle_deviation", m.angle_deviation},
                  {"white_percentage", m.white_percentage},
                  {"kp_std", m.kp_std}});
}

CameraVerdict stamp_verdict(double red_ratio, const Json& red_area_ratio) {
  return verdict("stamp", 85, {{"red_ratio", red_ratio}, {"red_area_ratio", red_area_ratio}, {"type", "stamp"}});
}

std::string_view image_type_name(std::string_view result_type) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"stamp", "印章"},
      {"device", "设备照片"},
      {"photo_with_document", "相机照片中的文档"},
      {"electronic_doc", "电子文档/截图"},
      {"natural_photo", "自然照片"},
      {"pattern", "图案/二维码"},
      {"other", "其他类型"},
  };
  for (const auto& [key, name] : kNames)
    if (key == result_type) return name;
  return "未知";
}

}  // namespace vexto::image
