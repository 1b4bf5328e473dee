/*
 * Defines the Python class ShapeSetMatcher on top of the native shape code. analyze calls
 * extraction, matching, classification and plotting as attributes of self, so a subclass can
 * replace any of these steps. Where uses_method reports that the registered methods are still in
 * place, the inner loops run in C++ with the interpreter lock released; otherwise they call back
 * into Python. shape_matcher_class has to run first, because it fills the method table that those
 * checks dereference.
 */
#include "image/shapes/shape_matcher.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <span>
#include <stdexcept>

#include "core/console.h"
#include "core/host_gil.h"
#include "core/host_signals.h"
#include "core/unicode.h"
#include "image/common/apart_calls.h"
#include "image/common/host_file_name.h"
#include "image/common/numpy_stats.h"
#include "image/shapes/host_class.h"
#include "image/shapes/shape_host.h"
#include "image/streams/array_mat.h"

namespace py = pybind11;

namespace vexto::image::shapes {
namespace {

// The method objects as first registered, kept as the reference that uses_method is given to
// detect overrides. visualize_result and analyze have no entry because no native shortcut depends
// on them.
struct MatcherMethods {
  py::object extract_all_contours, compute_shape_features, fourier_descriptors;
  py::object compute_similarity, match_shapes_between_images, check_containment_relationship;
};

// Held for the life of the process, as the class is.
MatcherMethods* methods = nullptr;

// UnreadableImage is a runtime_error, which pybind11 would otherwise turn into RuntimeError. A
// lock release inside fn is undone by stack unwinding before a handler runs, so the handlers may
// create Python errors. Other exceptions pass through.
template <class F>
auto with_value_errors(F&& fn) {
  try {
    return fn();
  } catch (const UnreadableImage& e) {
    raise_host_error(PyExc_ValueError, e.what());
  } catch (const std::invalid_argument& e) {
    throw py::value_error(e.what());
  }
}

// Both methods must be the registered ones, since the native feature code computes the descriptors
// inline. Overriding either sends extraction through a Python call per contour.
bool computes_features_natively(py::handle matcher) {
  return uses_method(matcher, "compute_shape_features", methods->compute_shape_features) &&
         uses_method(matcher, "fourier_descriptors", methods->fourier_descriptors);
}

py::list extract_all_contours(py::object self, py::object image_path, py::object preprocess) {
  // Everything that needs Python objects, including the override check, is settled before the lock
  // is released below.
  const ImagePath path = image_path_from_host(image_path);
  const bool blur = truthy(preprocess);
  const bool native_features = computes_features_natively(self);
  std::vector<Shape> shapes = with_value_errors([&] {
    vexto::HostGilRelease nogil;
    return extract_shapes(path.bytes, path.text, blur, native_features);
  });
  if (native_features) return shapes_to_host(shapes);
  // A subclass's features, contour by contour in finder order.
  std::vector<size_t> finder_order(shapes.size());
  // Shapes arrive sorted by area, so their positions are reordered by finder index: indices 4, 0,
  // 2 give the visiting order 1, 2, 0.
  std::iota(finder_order.begin(), finder_order.end(), 0);
  std::sort(finder_order.begin(), finder_order.end(),
            [&](size_t a, size_t b) { return shapes[a].index < shapes[b].index; });
  // Slots are allocated up front and filled by position, so the calls happen in finder order while
  // the returned list stays largest first.
  py::list records(shapes.size());
  for (size_t k : finder_order) {
    py::dict record = shape_to_host(shapes[k]);
    // The override's return value is stored as it is, with no conversion to an array.
    record["features"] = self.attr("compute_shape_features")(record["contour"]);
    records[k] = record;
  }
  return records;
}

py::array features_array(const FeatureVector& f) { return py::array_t<double>(f.size(), f.data()); }

// A contour without points, read as the host's resampling reads it: its
// first sample indexes an empty sequence.
HostContour resampled_contour(py::handle contour) {
  HostContour points = contour_from_host(contour);
  if (points.int_points.empty() && points.float_points.empty())
    throw py::index_error("index 0 is out of bounds for axis 0 with size 0");
  return points;
}

// The measures of a contour's points, apart (the points moved in), so that
// a long contour hears Ctrl-C meanwhile.
template <class F>
auto measured_apart(HostContour points, F measure) {
  // With the lock released, measure must work on C++ data alone. The closure owns its points, so
  // it does not refer back to the caller's contour.
  vexto::HostGilRelease nogil;
  return vexto::call_interruptibly([points = std::move(points), measure] { return measure(points); });
}

py::array compute_shape_features(py::object, py::object contour) {
  FeatureVector f = measured_apart(resampled_contour(contour), [](const HostContour& points) {
    return points.is_float ? shape_features(points.float_points) : shape_features(points.int_points);
  });
  return features_array(f);
}

// Python's slice [1 : n + 1] of the 256 coefficients.
int descriptor_count(long long n) {
  // 15 gives the slice [1:16] and 15 values, and 300 is clamped to 255 values. A negative end
  // counts from the back: -2 gives end -1, then 255, hence 254 values, while -1 gives end 0 and an
  // empty slice.
  long long end = n + 1;
  if (end < 0) end += 256;
  end = std::clamp<long long>(end, 0, 256);
  return static_cast<int>(std::max<long long>(0, end - 1));
}

py::array fourier(py::object, py::object contour, long long n_descriptors) {
  const HostContour points = resampled_contour(contour);
  const int count = descriptor_count(n_descriptors);
  // Normalising divides by the first magnitude, so an empty slice fails with an index error
  // instead of returning an empty array. The contour is checked earlier, so an empty contour is
  // reported first.
  if (count == 0) throw py::index_error("index 0 is out of bounds for axis 0 with size 0");
  const std::vector<double> d = measured_apart(points, [count](const HostContour& p) {
    return p.is_float ? fourier_descriptors(p.float_points, count) : fourier_descriptors(p.int_points, count);
  });
  return py::array_t<double>(d.size(), d.data());
}

// shape_similarity indexes b by the length of a, so unequal lengths have to be stopped here.
// Lengths 26 and 20 produce NumPy's own wording: "shapes (26,) and (20,) not aligned: 26 (dim 0)
// != 20 (dim 0)".
double similarity_of(std::span<const double> a, std::span<const double> b) {
  if (a.size() != b.size()) {
    const std::string sa = std::to_string(a.size()), sb = std::to_string(b.size());
    throw py::value_error("shapes (" + sa + ",) and (" + sb + ",) not aligned: " + sa + " (dim 0) != " + sb +
                          " (dim 0)");
  }
  return shape_similarity(a, b);
}

double compute_similarity(py::object, py::object features1, py::object features2) {
  // The values in place: features of any length are read once, not copied.
  const py::array_t<double> a = double_array(features1), b = double_array(features2);
  // The spans point into a and b, which therefore have to live until the call returns.
  return similarity_of({a.data(), static_cast<size_t>(a.size())}, {b.data(), static_cast<size_t>(b.size())});
}

// Fills a grid of similarities, lets assign_shapes choose the pairs and turns them into
// dictionaries. The grid comes either from native code over copied features or from one Python
// call per pair when compute_similarity is overridden.
py::list match_shapes_between_images(py::object self, py::object shapes_a, py::object shapes_b) {
  const size_t n_a = py::len(shapes_a), n_b = py::len(shapes_b);
  // An empty side returns before any feature or the threshold is read.
  if (n_a == 0 || n_b == 0) return py::list();
  // Makes any iterable indexable; an argument that is already a list is used directly.
  py::list list_a = py::list(shapes_a), list_b = py::list(shapes_b);
  // Row-major: the pair (i, j) sits at i * n_b + j, the layout assign_shapes expects.
  std::vector<double> similarity(n_a * n_b);
  if (uses_method(self, "compute_similarity", methods->compute_similarity)) {
    std::vector<std::vector<double>> fa, fb;
    for (py::handle r : list_a) fa.push_back(doubles_from_host(r[py::str("features")]));
    for (py::handle r : list_b) fb.push_back(doubles_from_host(r[py::str("features")]));
    // All lengths are checked before any product is computed, so the loop without the lock can
    // rely on equal sizes.
    for (size_t i = 0; i < n_a; ++i) {
      poll_host_signals();
      for (size_t j = 0; j < n_b; ++j) {
        if (fa[i].size() != fb[j].size()) similarity_of(fa[i], fb[j]);  // raises the host's error
      }
    }
    // Released until the end of this branch, which from here on reads just the C++ copies fa and
    // fb.
    vexto::HostGilRelease nogil;
    for (size_t i = 0; i < n_a; ++i) {
      poll_host_signals();  // thousands of shapes on each side
      for (size_t j = 0; j < n_b; ++j) similarity[i * n_b + j] = shape_similarity(fa[i], fb[j]);
    }
  } else {
    // The bound method is looked up once and reused for all n_a * n_b calls.
    py::object similar = self.attr("compute_similarity");
    for (size_t i = 0; i < n_a; ++i)
      for (size_t j = 0; j < n_b; ++j)
        similarity[i * n_b + j] =
            py::cast<double>(similar(list_a[i][py::str("features")], list_b[j][py::str("features")]));
  }
  // Read at each call, so a threshold assigned after construction takes effect. A value that
  // cannot become a double fails here, not in __init__.
  const double threshold = py::cast<double>(self.attr("threshold"));
  std::vector<double> areas_a(n_a), areas_b(n_b);  // read below from the records themselves
  const std::vector<ShapeMatch> matches = with_value_errors([&] {
    vexto::HostGilRelease nogil;
    // assign_shapes takes the grid's dimensions from the sizes of the area vectors, so they need
    // n_a and n_b entries even though their zeros are not used.
    return assign_shapes(similarity, areas_a, areas_b, threshold);
  });
  py::list out;
  for (const ShapeMatch& m : matches) {
    py::dict match;
    match["index_a"] = m.index_a;
    match["index_b"] = m.index_b;
    match["similarity"] = py::float_(m.similarity);
    // The record's own object is passed on, so an integer area stays an integer.
    match["area_a"] = list_a[m.index_a][py::str("area")];
    match["area_b"] = list_b[m.index_b][py::str("area")];
    out.append(match);
  }
  return out;
}

// Needs just the indices and similarity of each match and the lengths of the two collections; the
// shape records are not opened.
py::tuple check_containment_relationship(py::object, py::object matches, py::object shapes_a, py::object shapes_b) {
  std::vector<MatchedPair> pairs;
  for (py::handle m : matches) {
    poll_host_signals();
    pairs.push_back({py::cast<int64_t>(m[py::str("index_a")]), py::cast<int64_t>(m[py::str("index_b")]),
                     py::cast<double>(m[py::str("similarity")])});
  }
  return relationship_to_host(shape_relationship(pairs, static_cast<int64_t>(py::len(shapes_a)),
                                                 static_cast<int64_t>(py::len(shapes_b))));
}

// An image in red-green-blue order for the plotting library.
py::array rgb_image(const cv::Mat& bgr) {
  cv::Mat rgb;
  // OpenCV decodes to blue-green-red, and imshow would show red and blue exchanged without this
  // step.
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  return host_array_copy(rgb);
}

std::string two_decimals(double value) {
  // An overridden similarity can be any double, and snprintf cuts an overlong text to fit the
  // buffer instead of overrunning it.
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// `side` is the match key, "index_a" or "index_b", whose value selects the shape to draw from
// `shapes`, so the list passed must belong to that same side.
void draw_matches(py::object axis, py::handle matches, py::list shapes, const char* side) {
  for (py::handle m : matches) {
    const HostContour c = contour_from_host(shapes[py::cast<size_t>(m[py::str(side)])][py::str("contour")]);
    std::vector<double> xs, ys;
    if (c.is_float) {
      for (const auto& p : c.float_points) xs.push_back(p.x), ys.push_back(p.y);
    } else {
      for (const auto& p : c.int_points) xs.push_back(p.x), ys.push_back(p.y);
    }
    axis.attr("plot")(py::array_t<double>(xs.size(), xs.data()), py::array_t<double>(ys.size(), ys.data()), "g-",
                      py::arg("linewidth") = 2);
    // The label sits at the mean of the boundary points, which can differ from the centre of the
    // enclosed area and lie outside a concave shape.
    axis.attr("text")(numpy_mean(xs), numpy_mean(ys),
                      two_decimals(py::cast<double>(m[py::str("similarity")])), py::arg("color") = "green",
                      py::arg("fontsize") = 10, py::arg("ha") = "center");
  }
}

void visualize_result(py::object, py::object image_a_path, py::object image_b_path, py::object matches,
                      py::object shapes_a, py::object shapes_b, py::object relationship) {
  // Imported on use, so the rest of the class works without matplotlib installed.
  py::module_ plt = py::module_::import("matplotlib.pyplot");
  const ImagePath path_a = image_path_from_host(image_a_path), path_b = image_path_from_host(image_b_path);
  cv::Mat a, b;
  {
    // Decoding needs no Python objects; the lock is back before the arrays are built.
    vexto::HostGilRelease nogil;
    a = imread_apart(path_a.bytes, cv::IMREAD_COLOR);
    b = imread_apart(path_b.bytes, cv::IMREAD_COLOR);
  }
  py::array rgb_a = rgb_image(a), rgb_b = rgb_image(b);
  py::tuple figure = plt.attr("subplots")(1, 2, py::arg("figsize") = py::make_tuple(15, 7));
  // subplots returns (figure, axes), so index 1 is the array of the two axes.
  py::object left = figure[1][py::int_(0)], right = figure[1][py::int_(1)];
  left.attr("imshow")(rgb_a);
  left.attr("set_title")("Image A (" + std::to_string(py::len(shapes_a)) + " shapes)", py::arg("fontsize") = 14);
  draw_matches(left, matches, py::list(shapes_a), "index_a");
  right.attr("imshow")(rgb_b);
  right.attr("set_title")("Image B (" + std::to_string(py::len(shapes_b)) + " shapes)", py::arg("fontsize") = 14);
  draw_matches(right, matches, py::list(shapes_b), "index_b");
  py::object type = relationship[py::int_(0)], details = relationship[py::int_(1)];
  // Python's str.format does the formatting, so an overridden relationship may hold any objects
  // here.
  py::str title = py::str("Relationship: {}\n{}").format(type, details[py::str("description")]);
  plt.attr("suptitle")(title, py::arg("fontsize") = 12, py::arg("y") = 0.98);
  plt.attr("tight_layout")();
  plt.attr("show")();
}

// Each step's Python result is handed to the next unchanged, and the same objects end up in the
// returned dictionary. An override therefore has to return the shape of data the later steps read.
py::dict analyze(py::object self, py::object image_a_path, py::object image_b_path, py::object visualize) {
  const std::string rule(50, '-'), double_rule(50, '=');
  print_line("正在分析图片...");
  print_line("图片A: " + to_utf8(py::str(image_a_path)));
  print_line("图片B: " + to_utf8(py::str(image_b_path)));
  print_line(rule);
  // The preprocess argument is omitted, so the method's own default applies.
  py::object shapes_a = self.attr("extract_all_contours")(image_a_path);
  py::object shapes_b = self.attr("extract_all_contours")(image_b_path);
  const size_t n_a = py::len(shapes_a), n_b = py::len(shapes_b);
  print_line("图片A提取到 " + std::to_string(n_a) + " 个形状");
  print_line("图片B提取到 " + std::to_string(n_b) + " 个形状");
  py::object matches = self.attr("match_shapes_between_images")(shapes_a, shapes_b);
  print_line("找到 " + std::to_string(py::len(matches)) + " 个匹配的形状对");
  // Skipped without matches, as the mean of nothing would not be a number.
  if (py::len(matches) > 0) {
    std::vector<double> sims;
    for (py::handle m : matches) sims.push_back(py::cast<double>(m[py::str("similarity")]));
    char mean[64];
    std::snprintf(mean, sizeof mean, "%.3f", numpy_mean(sims));
    print_line(std::string("平均相似度: ") + mean);
  }
  py::object relationship = self.attr("check_containment_relationship")(matches, shapes_a, shapes_b);
  print_line("\n" + double_rule);
  // The relationship is a (type, details) pair, and details must contain "description".
  print_line("结论: " + to_utf8(py::str(relationship[py::int_(0)])));
  print_line(to_utf8(py::str(relationship[py::int_(1)][py::str("description")])));
  print_line(double_rule);
  // The flag alone is not enough: plotting is also skipped when either image gave no shapes.
  if (truthy(visualize) && n_a > 0 && n_b > 0) {
    self.attr("visualize_result")(image_a_path, image_b_path, matches, shapes_a, shapes_b, relationship);
  }
  py::dict result;
  result["shapes_a"] = shapes_a;
  result["shapes_b"] = shapes_b;
  result["matches"] = matches;
  result["relationship"] = relationship;
  return result;
}

// __init__(self, similarity_threshold=0.85)
PyObject* matcher_init(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"similarity_threshold", nullptr};
  PyObject* threshold = nullptr;
  // On failure the parser has already set the Python error, so returning null is enough to raise
  // it.
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:__init__", const_cast<char**>(names), &threshold)) {
    return nullptr;
  }
  // The parsed pointer is borrowed, so a reference is taken for as long as value lives. The object
  // is stored unconverted.
  py::object value = threshold ? py::reinterpret_borrow<py::object>(threshold) : py::object(py::float_(0.85));
  if (PyObject_SetAttrString(self, "threshold", value.ptr()) < 0) return nullptr;
  Py_RETURN_NONE;
}

// The function takes a third argument for keywords, so it is cast to the table's type and
// METH_KEYWORDS tells Python how to call it. The text up to the "--" line is the signature that
// introspection reads. Python keeps a pointer to this entry, so it needs static storage.
PyMethodDef matcher_init_def = {"__init__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(matcher_init)),
                                METH_VARARGS | METH_KEYWORDS,
                                "__init__($self, similarity_threshold=0.85)\n--\n\nsimilarity_threshold: 判定为同一形状的相似度阈值"};

}  // namespace

py::object shape_matcher_class(const char* module) {
  using py::arg;
  HostClass cls("ShapeSetMatcher", module);
  cls.def_init(&matcher_init_def);
  // Allocated before the registrations that fill it and not freed afterwards, since the class's
  // methods read it whenever they run.
  methods = new MatcherMethods();
  methods->extract_all_contours = cls.def("extract_all_contours", &extract_all_contours, arg("image_path"),
                                          arg("preprocess") = true,
                                          "从图片中提取所有闭合轮廓\n返回: 轮廓列表，每个轮廓带面积和特征");
  methods->compute_shape_features =
      cls.def("compute_shape_features", &compute_shape_features, arg("contour"), "计算形状的多维特征\n返回: 特征向量");
  methods->fourier_descriptors = cls.def("fourier_descriptors", &fourier, arg("contour"), arg("n_descriptors") = 15,
                                         "计算傅里叶描述子（旋转和缩放不变）");
  methods->compute_similarity = cls.def("compute_similarity", &compute_similarity, arg("features1"), arg("features2"));
  methods->match_shapes_between_images =
      cls.def("match_shapes_between_images", &match_shapes_between_images, arg("shapes_a"), arg("shapes_b"));
  methods->check_containment_relationship = cls.def("check_containment_relationship", &check_containment_relationship,
                                                    arg("matches"), arg("shapes_a"), arg("shapes_b"));
  cls.def("visualize_result", &visualize_result, arg("image_a_path"), arg("image_b_path"), arg("matches"),
          arg("shapes_a"), arg("shapes_b"), arg("relationship"), "可视化匹配结果");
  cls.def("analyze", &analyze, arg("image_a_path"), arg("image_b_path"), arg("visualize") = true);
  return cls.object();
}

// The two flags are decided separately, so extraction may run natively while matching goes through
// Python, or the reverse. Overriding any one method of a group disables that whole group.
MatcherUse matcher_use(py::handle matcher) {
  MatcherUse use{};
  use.extracts_natively = uses_method(matcher, "extract_all_contours", methods->extract_all_contours) &&
                          computes_features_natively(matcher);
  use.matches_natively =
      uses_method(matcher, "match_shapes_between_images", methods->match_shapes_between_images) &&
      uses_method(matcher, "compute_similarity", methods->compute_similarity) &&
      uses_method(matcher, "check_containment_relationship", methods->check_containment_relationship);
  // Left at zero otherwise, which also spares a matcher with its own matching from needing a
  // numeric threshold.
  if (use.matches_natively) use.threshold = py::cast<double>(matcher.attr("threshold"));
  return use;
}

}  // namespace vexto::image::shapes
