#include "wordbase/html/soup_tree.h"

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

void copy_children(py::handle tag, MdNode& node) {
  const SoupClasses& classes = soup_classes();
  for (py::handle child : tag.attr("contents")) {
    auto copy = std::make_unique<MdNode>();
    copy->parent = &node;
    if (py::isinstance(child, classes.tag)) {
      copy->kind = MdNode::kElement;
      copy->name = to_u32(child.attr("name"));
      for (auto [key, value] : py::reinterpret_borrow<py::dict>(child.attr("attrs"))) {
        copy->attrs.emplace_back(to_u32(py::str(key)), attribute_text(value));
      }
      copy_children(child, *copy);
    } else {
      bool skipped = py::isinstance(child, classes.comment) || py::isinstance(child, classes.doctype);
      copy->kind = skipped ? MdNode::kSkipped : MdNode::kText;
      copy->text = to_u32(py::str(child));
    }
    node.children.push_back(std::move(copy));
  }
}

}  // namespace

std::unique_ptr<MdNode> parse_for_markdown(py::handle html) {
  py::object soup = parse_soup(html, "html.parser");
  auto root = std::make_unique<MdNode>();
  root->name = U"[document]";
  copy_children(soup, *root);
  return root;
}

}  // namespace vexto::wordbase
