// The names and texts by which the horizontal and the vertical text-line
// detector differ; everything else is one procedure over the axis.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace vexto::image {

struct LineAxis {
  const char* class_name;
  const char* class_doc;
  int across_column;  // the grouping coordinate: 1 (y) for rows, 0 (x) for columns
  int along_column;   // the running coordinate
  const char* position_key;
  const char* start_key;
  const char* end_key;
  const char* extent_key;
  const char* ratio_key;
  const char* start_extended_key;
  const char* end_extended_key;
  const char* extent_setting;     // min_line_length / min_line_height
  const char* tolerance_setting;  // y_tolerance / x_tolerance
  const char* detect_method;
  const char* detect_doc;
  const char* merge_method;
  const char* merge_threshold;
  const char* merge_doc;
  const char* extend_method;
  const char* extend_min;
  const char* extend_max;
  const char* extend_doc;
  const char* extract_doc;
  const char* first_message;
  const char* last_message;  // after the count
  const char* title;
  std::vector<const char*> legend;
  const char* stats_separator;
};

const LineAxis& horizontal_axis();
const LineAxis& vertical_axis();

}  // namespace vexto::image
