#include "image/textlines/line_axis.h"

namespace vexto::image {

const LineAxis& horizontal_axis() {
  static const LineAxis axis{
      "HorizontalTextLineDetector", "纯水平文本行检测器 - 只检测水平方向的直线，优先水平贯通",
      1, 0,
      "y_position", "x_start", "x_end", "length", "length_ratio", "x_start_extended", "x_end_extended",
      "min_line_length", "y_tolerance",
      "detect_horizontal_lines", "检测水平直线（基于Y坐标聚类）",
      "merge_lines_by_y", "y_threshold", "合并Y坐标接近的线条",
      "extend_to_full_width", "x_min", "x_max", "将线条扩展到完整宽度（贯通整个文本区域）",
      "主函数：提取水平的文本行（优先水平贯通）",
      "开始检测水平文本行，总点数: ", " 个水平文本行",
      "Horizontal Text Lines Detection (Full Width Extension)",
      {"Solid line: Data exists", "Dashed line: Extended (full width)", "Colored circles: Detected points",
       "Gray circles: Other points"},
      " | Detected lines: "};
  return axis;
}

const LineAxis& vertical_axis() {
  static const LineAxis axis{
      "VerticalTextLineDetector", "纯垂直文本行检测器 - 只检测垂直方向的直线，优先垂直贯通",
      0, 1,
      "x_position", "y_start", "y_end", "height", "height_ratio", "y_start_extended", "y_end_extended",
      "min_line_height", "x_tolerance",
      "detect_vertical_lines", "检测垂直直线（基于X坐标聚类）",
      "merge_lines_by_x", "x_threshold", "合并X坐标接近的线条",
      "extend_to_full_height", "y_min", "y_max", "将线条扩展到完整高度（贯通整个文本区域）",
      "主函数：提取垂直的文本行（优先垂直贯通）",
      "开始检测垂直文本行，总点数: ", " 个垂直文本行",
      "Vertical Text Lines Detection (Full Height Extension)",
      {"Solid line: Data exists", "Dashed line: Extended (full height)", "Colored circles: Detected points",
       "Gray circles: Other points", "Vertical lines: Text columns"},
      " | Detected vertical lines: "};
  return axis;
}

}  // namespace vexto::image
