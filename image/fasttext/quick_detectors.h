// The quick region detectors: candidate text regions of one stored image
// from its edge map, its maximally stable extremal regions, or both, drawn
// in green on a copy and written next to the input as "<path>.jpg" for a
// person to look at. The shared array of the image reader is only read.
#pragma once

#include <string>

namespace vexto::image {

// How an edge-map detector keeps and draws the outer contours.
enum class EdgeDrawing { kBoxes, kOutlines, kHulls, kPolygons, kFilled };

// The five edge-map detectors. Prints the output path once it is written.
void quick_detect_edges(const std::string& image_path, EdgeDrawing drawing);

// The MSER detectors: every region's hull with the library's default
// settings (each hull printed by the host's print), or the tuned settings
// with hulls of area in (100, 30000).
void quick_detect_mser(const std::string& image_path, bool tuned);

// MSER areas and strong edges united and closed; outlines of the union's
// outer contours of area above 100. Prints nothing.
void enhanced_text_detect(const std::string& image_path);

}  // namespace vexto::image
