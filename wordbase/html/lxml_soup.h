// The tree that BeautifulSoup(text, "lxml") builds, made here from the same
// libxml2 parse, with the same serialisations: str(tag) and prettify() under
// the "minimal" formatter. Needs no GIL.
//
// The tree is built only when it is sure to be the host's: a document that
// holds a processing instruction, a meta tag naming a character set, NUL or
// lone surrogate characters, or a short text the host would warn looks like
// a file name or an address, is left to the host (parse returns null).
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexto::wordbase {

struct SoupNode {
  enum Kind { kDocument, kElement, kText, kComment, kDoctype };
  Kind kind = kElement;
  std::u32string name;  // element name, lower case as the parser gives it
  std::u32string text;  // text, comment or doctype body
  // Attributes in the order the parser met them; list-valued ones (class,
  // rel, ...) hold their words joined by single spaces.
  std::vector<std::pair<std::u32string, std::u32string>> attrs;
  SoupNode* parent = nullptr;
  std::vector<SoupNode*> children;

  const std::u32string* attr(std::u32string_view key) const;
  void set_attr(std::u32string_view key, std::u32string value);
};

class Soup {
 public:
  // The document root ("[document]").
  SoupNode* root() { return root_; }

  // A new detached node.
  SoupNode* make(SoupNode::Kind kind, std::u32string name_or_text = {});

  // Deepest element nesting, for the host's recursion limit.
  size_t depth() const { return depth_; }

 private:
  friend std::unique_ptr<Soup> parse_lxml_soup(std::u32string_view html);
  std::deque<SoupNode> nodes_;
  SoupNode* root_ = nullptr;
  size_t depth_ = 0;
};

// The tree of BeautifulSoup(html, "lxml"); null when only the host can
// tell (see above).
std::unique_ptr<Soup> parse_lxml_soup(std::u32string_view html);

// Whether the host's recursive serialisation of the tree stays within the
// interpreter's recursion limit, so that the host would not fail on it, and
// the tree is shallow enough for the native serialisation's own stack.
// Requires the GIL.
bool fits_host_recursion(const Soup& soup);

// Elements below `node` in document order, those named `name` (all when
// `name` is empty).
std::vector<SoupNode*> soup_find_all(SoupNode* node, std::u32string_view name = {});

// The nearest enclosing element named `name`, or null.
SoupNode* soup_find_parent(SoupNode* node, std::u32string_view name);

// Every element below `node` keeps only the colspan and rowspan attributes.
void soup_keep_span_attributes(SoupNode* node);

// Puts `replacement` (detached) in `node`'s place; `node` is detached.
void soup_replace(SoupNode* node, SoupNode* replacement);

// Appends a detached node to `parent`.
void soup_append(SoupNode* parent, SoupNode* child);

// str(node) and, for the document, prettify().
std::u32string soup_str(const SoupNode* node);
std::u32string soup_prettify(const SoupNode* node);

}  // namespace vexto::wordbase
