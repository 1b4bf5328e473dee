#include "image/typecheck/decision_chain.h"

#include <gtest/gtest.h>

namespace vexto::image {
namespace {

struct Case {
  const char* name;
  CameraMeasures m;
  const char* type;
  const char* confidence;  // the Json text, so integer and float differ
  const char* details;
};

CameraMeasures measures(Json non_hv, Json deviation, double white, double kp_std = 0, double noise = 0,
                        long grid = 0, bool text = false, Json text_ratio = 0) {
  CameraMeasures m;
  m.non_hv_ratio = non_hv;
  m.angle_deviation = deviation;
  m.white_percentage = white;
  m.is_white_bg = white >= 0.35;
  m.kp_std = kp_std;
  m.normalized_noise = noise;
  m.grid_count = grid;
  m.has_text_in_squares = text;
  m.text_ratio = text_ratio;
  return m;
}

TEST(DecisionChain, RulesInOrder) {
  const Case cases[] = {
      {"device capped", measures(0.3, 20.0, 0.1), "device", "90",
       R"({"non_hv_ratio":0.3,"angle_deviation":20.0,"white_percentage":0.1,"has_text_in_squares":false})"},
      {"strict device bound falls to photo", measures(0.25, 20.0, 0.1), "photo_with_document", "85",
       R"({"non_hv_ratio":0.25,"angle_deviation":20.0,"white_percentage":0.1})"},
      {"photo formula", measures(0.21, 10.5, 0.2), "photo_with_document", "77.05",
       R"({"non_hv_ratio":0.21,"angle_deviation":10.5,"white_percentage":0.2})"},
      {"white background blocks photo", measures(0.3, 12.0, 0.5), "other", "50",
       R"({"non_hv_ratio":0.3,"angle_deviation":12.0,"white_percentage":0.5,"kp_std":0.0})"},
      {"electronic float", measures(0.1, 0, 0.4), "electronic_doc", "90.0",
       R"({"white_percentage":0.4,"has_text_in_squares":false,"text_ratio":0})"},
      {"electronic with text reaches 98", measures(0.1, 0, 0.4, 0, 0, 0, true, 0.5), "electronic_doc", "98",
       R"({"white_percentage":0.4,"has_text_in_squares":true,"text_ratio":0.5})"},
      {"electronic cap 95 then 98", measures(0, 0, 1.0, 0, 0, 0, true, 1.0), "electronic_doc", "98",
       R"({"white_percentage":1.0,"has_text_in_squares":true,"text_ratio":1.0})"},
      {"natural float", measures(0.18, 0, 0.1, 40, 5), "natural_photo", "70.0", R"({"kp_std":40.0,"noise":5.0})"},
      {"natural capped", measures(0.18, 0, 0.1, 70, 5), "natural_photo", "80", R"({"kp_std":70.0,"noise":5.0})"},
      {"noise 2 excluded", measures(0.18, 0, 0.1, 40, 2, 21), "pattern", "70", R"({"grid_count":21})"},
      {"noise 8 excluded", measures(0.18, 0, 0.1, 40, 8), "other", "50",
       R"({"non_hv_ratio":0.18,"angle_deviation":0,"white_percentage":0.1,"kp_std":40.0})"},
      {"grid 20 is no pattern", measures(0, 0, 0.1, 0, 0, 20), "other", "50",
       R"({"non_hv_ratio":0,"angle_deviation":0,"white_percentage":0.1,"kp_std":0.0})"},
      {"grid with text is no pattern", measures(0, 0, 0.1, 0, 0, 21, true, 0.2), "other", "50",
       R"({"non_hv_ratio":0,"angle_deviation":0,"white_percentage":0.1,"kp_std":0.0})"},
  };
  for (const Case& c : cases) {
    CameraVerdict v = decide_image_type(c.m);
    EXPECT_EQ(v.result_type, c.type) << c.name;
    EXPECT_EQ(json_dumps(v.confidence), c.confidence) << c.name;
    EXPECT_EQ(v.details.dump(), Json::parse(c.details).dump()) << c.name;
    EXPECT_EQ(json_dumps(v.details), json_dumps(Json::parse(c.details))) << c.name;
  }
}

TEST(DecisionChain, StampAndNames) {
  CameraVerdict v = stamp_verdict(0.5, 0.49);
  EXPECT_EQ(json_dumps(v.details), R"({"red_ratio": 0.5, "red_area_ratio": 0.49, "type": "stamp"})");
  EXPECT_EQ(image_type_name("device"), "设备照片");
  EXPECT_EQ(image_type_name("stamp"), "印章");
  EXPECT_EQ(image_type_name("unknown_key"), "未知");
}

}  // namespace
}  // namespace vexto::image
