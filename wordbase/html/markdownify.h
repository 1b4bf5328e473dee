// HTML to markdown with the converter's default options: headings h1 and
// h2 underlined, "*" for emphasis and bullets "*+-", autolinks, and the
// markdown characters of text escaped (\ & < ` [ > ~ # = + | -, a point or
// parenthesis after a digit, "*" and "_").
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vexto::wordbase {

// A parsed document as the converter sees it.
struct MdNode {
  enum Kind { kElement, kText, kSkipped };  // kSkipped: comments and doctypes
  Kind kind = kElement;
  std::u32string name;  // element name; the document root is "[document]"
  std::vector<std::pair<std::u32string, std::u32string>> attrs;
  std::u32string text;  // text nodes and skipped nodes
  MdNode* parent = nullptr;
  std::vector<std::unique_ptr<MdNode>> children;

  MdNode() = default;
  MdNode(const MdNode&) = delete;
  MdNode& operator=(const MdNode&) = delete;
  // Frees the subtree without recursion, whatever its depth.
  ~MdNode();

  const std::u32string* attr(std::u32string_view key) const;
};

// Converts the document under `root`. The conversion drops white-space
// text between list and table elements from the tree as it goes, as the
// converter does, so `root` is changed.
std::u32string markdownify(MdNode& root);

}  // namespace vexto::wordbase
