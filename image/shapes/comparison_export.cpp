// compare_directories_fast and find_containment_relationships: the one-call
// directory comparison with its spreadsheet and CSV export, and the
// containment summary of its table.
#include "image/shapes/comparison_export.h"

#include <string>

#include "core/console.h"
#include "image/shapes/host_class.h"

namespace py = pybind11;

namespace vexto::image::shapes {
namespace {

constexpr const char* kCompareDoc =
    "\n    快速对比两个目录（优化版本）\n    \n    Args:\n        dir1: 第一个目录\n        dir2: 第二个目录\n"
    "        similarity_threshold: 相似度阈值\n        use_prefilter: 使用预过滤（强烈推荐）\n"
    "        max_workers: 并行线程数\n        export_results: 是否导出结果\n    \n    Returns:\n"
    "        对比结果DataFrame\n    ";

struct ExportNames {
  std::string table, csv, detail;
};

// The three names for time stamp T; when one of them exists already (an
// export earlier in the same second), T_1, T_2 ... instead, so that no
// export replaces another.
ExportNames export_names(const std::string& stamp) {
  py::object exists = py::module_::import("os").attr("path").attr("exists");
  for (int n = 0;; ++n) {
    const std::string t = n == 0 ? stamp : stamp + "_" + std::to_string(n);
    ExportNames names{"shape_comparison_" + t + ".xlsx", "shape_comparison_" + t + ".csv",
                      "shape_matches_detail_" + t + ".xlsx"};
    if (!truthy(exists(names.table)) && !truthy(exists(names.csv)) && !truthy(exists(names.detail))) {
      return names;
    }
  }
}

void export_table(py::object pd, py::object table) {
  const std::string stamp = pd.attr("Timestamp").attr("now")().attr("strftime")("%Y%m%d_%H%M%S").cast<std::string>();
  const ExportNames names = export_names(stamp);
  table.attr("to_excel")(names.table, py::arg("index") = false);
  table.attr("to_csv")(names.csv, py::arg("index") = false, py::arg("encoding") = "utf-8-sig");
  print_line("\n结果已导出: " + names.table + ", " + names.csv);
  py::list details;
  for (py::handle item : table.attr("iterrows")()) {
    py::object row = item[py::int_(1)];
    if (!truthy(row[py::str("matched_shapes")].attr("__gt__")(0))) continue;
    py::dict detail;
    detail["image_a"] = row[py::str("image_a")];
    detail["image_b"] = row[py::str("image_b")];
    detail["relationship"] = row[py::str("relationship")];
    detail["matched_count"] = row[py::str("matched_shapes")];
    detail["similarity"] = row[py::str("avg_similarity")];
    details.append(detail);
  }
  if (!details.empty()) pd.attr("DataFrame")(details).attr("to_excel")(names.detail, py::arg("index") = false);
}

py::dict find_containment_relationships(py::object df) {
  py::object pd = py::module_::import("pandas");
  py::list columns;
  for (const char* c : {"image_a", "image_b", "matched_shapes", "avg_similarity"}) columns.append(c);
  py::dict summary;
  // The comparison's own table for no valid image has no columns at all.
  if (py::len(df.attr("columns")) == 0) {
    for (const char* key : {"a_contained_in_b", "b_contained_in_a", "identical"}) {
      summary[key] = pd.attr("DataFrame")(py::arg("columns") = columns);
    }
    return summary;
  }
  auto rows_of = [&](const char* relation) {
    return df[df[py::str("relationship")].attr("__eq__")(relation)].attr("copy")();
  };
  py::object a = rows_of("a_contained_in_b").attr("sort_values")("matched_shapes", py::arg("ascending") = false);
  py::object b = rows_of("b_contained_in_a").attr("sort_values")("matched_shapes", py::arg("ascending") = false);
  py::object same = rows_of("identical");
  summary["a_contained_in_b"] = a[columns];
  summary["b_contained_in_a"] = b[columns];
  summary["identical"] = same[columns];
  return summary;
}

}  // namespace

void bind_comparison_entry(py::module_& m) {
  using py::arg;
  py::options options;
  options.disable_function_signatures();
  py::handle module = m;
  m.def(
      "compare_directories_fast",
      [module](py::object dir1, py::object dir2, py::object similarity_threshold, py::object use_prefilter,
               py::object max_workers, py::object export_results) {
        py::object matcher = module.attr("ShapeSetMatcher")(py::arg("similarity_threshold") = similarity_threshold);
        py::object comparator = module.attr("FastDirectoryComparator")(matcher, similarity_threshold);
        py::object table = comparator.attr("fast_compare")(dir1, dir2, use_prefilter, max_workers);
        if (truthy(export_results) && py::len(table) > 0) export_table(py::module_::import("pandas"), table);
        return table;
      },
      arg("dir1"), arg("dir2"), arg("similarity_threshold") = 0.75, arg("use_prefilter") = true,
      arg("max_workers") = 4, arg("export_results") = true, kCompareDoc);
  m.def("find_containment_relationships", &find_containment_relationships, arg("df"), "找出所有包含关系并排序");
}

}  // namespace vexto::image::shapes
