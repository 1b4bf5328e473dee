#include "wordbase/html/soup_tree.h"

#include <utility>
#include <vector>

#include "core/unicode.h"
#include "wordbase/html/host_html.h"

namespace py = pybind11;

namespace vexto::wordbase {
namespace {

struct SoupClasses {
  py::handle tag, comment, doctype;
};

const SoupClasses& soup_classes() {
  static const SoupClasses classes = [] {
    py::module_ element = py::module_::import("bs4.element");
    return SoupClasses{py::object(element.attr("Tag")).release(), py::object(element.attr("Comment")).release(),
                       py::object(element.attr("Doctype")).release()};
  }();
  return classes;
}

// Multi-valued attributes (class, rel, ...) come as lists of words.
std::u32string attribute_text(py::handle value) {
  if (py::isinstance<py::str>(value)) return to_u32(value);
  if (py::isinstance<py::list>(value)) return to_u32(py::str(" ").attr("join")(value));
  return to_u32(py::str(value));
}

// The converter recurses once per element level, as the host's converter
// does; a tree nested deeper than the interpreter's recursion limit gets
// the host's RecursionError instead.
void check_depth(size_t depth) {
  if (depth < static_cast<size_t>(Py_GetRecursionLimit())) return;
  PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded while converting HTML");
  throw py::error_already_set();
}

// Copies the children of every element with an explicit stack, so any
// depth of outside mark-up is walked without using the C stack.
void copy_tree(py::handle soup, MdNode& root) {
  const SoupClasses& classes = soup_classes();
  struct Pending {
    py::object tag;
    MdNode* node;
    size_t depth;
  };
  std::vector<Pending> stack;
  stack.push_back({py::reinterpret_borrow<py::object>(soup), &root, 0});
  while (!stack.empty()) {
    Pending item = std::move(stack.back());
    stack.pop_back();
    for (py::handle child : item.tag.attr("contents")) {
      auto copy = std::make_unique<MdNode>();
      copy->parent = item.node;
      if (py::isinstance(child, classes.tag)) {
        check_depth(item.depth + 1);
        copy->kind = MdNode::kElement;
        copy->name = to_u32(child.attr("name"));
        for (auto [key, value] : py::reinterpret_borrow<py::dict>(child.attr("attrs"))) {
          copy->attrs.emplace_back(to_u32(py::str(key)), attribute_text(value));
        }
        stack.push_back({py::reinterpret_borrow<py::object>(child), copy.get(), item.depth + 1});
      } else {
        bool skipped = py::isinstance(child, classes.comment) || py::isinstance(child, classes.doctype);
        copy->kind = skipped ? MdNode::kSkipped : MdNode::kText;
        copy->text = to_u32(py::str(child));
      }
      item.node->children.push_back(std::move(copy));
    }
  }
}

}  // namespace

std::unique_ptr<MdNode> parse_for_markdown(py::handle html) {
  py::object soup = parse_soup(html, "html.parser");
  auto root = std::make_unique<MdNode>();
  root->name = U"[document]";
  copy_tree(soup, *root);
  return root;
}

}  // namespace vexto::wordbase
