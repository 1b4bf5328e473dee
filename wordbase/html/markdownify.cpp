/*
 * Converts an MdNode tree to markdown from the inside out. process_tag walks the tree on a stack
 * of frames: enter prepares an element and drops layout white space, process_text escapes text
 * nodes, and convert wraps an element's gathered text once its children are finished. Conversions
 * also look at parents and siblings, so parent links must be set before the call. The walk removes
 * nodes, so the tree is not the same afterwards.
 */
#include "wordbase/html/markdownify.h"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <new>

#include "core/host_text.h"
#include "core/regex.h"
#include "wordbase/html/text_steps.h"

namespace vexto::wordbase {

MdNode::~MdNode() {
  // Descendants are moved into one flat list and destroyed from there. Each node has lost its
  // children by the time it dies, so destruction does not recurse however deep the tree is.
  std::vector<std::unique_ptr<MdNode>> pending = std::move(children);
  while (!pending.empty()) {
    std::unique_ptr<MdNode> node = std::move(pending.back());
    pending.pop_back();
    for (auto& child : node->children) pending.push_back(std::move(child));
    node->children.clear();
  }
}

// Null means the attribute is missing, which callers such as convert_a treat much like an empty
// value.
const std::u32string* MdNode::attr(std::u32string_view key) const {
  for (const auto& [k, v] : attrs) {
    if (k == key) return &v;
  }
  return nullptr;
}

namespace {

using Names = std::initializer_list<std::u32string_view>;

bool is_one_of(const std::u32string& name, Names names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_element_named(const MdNode* node, Names names) {
  return node != nullptr && node->kind == MdNode::kElement && is_one_of(node->name, names);
}

// Starts above node, so an element never matches itself, and goes on up to and including the root.
const MdNode* find_parent(const MdNode* node, Names names) {
  for (const MdNode* p = node->parent; p != nullptr; p = p->parent) {
    if (is_one_of(p->name, names)) return p;
  }
  return nullptr;
}

// node must have a parent. The position counts every sibling still in the tree, text included, and
// finding it takes time linear in their number.
size_t index_in_parent(const MdNode* node) {
  const auto& siblings = node->parent->children;
  for (size_t i = 0; i < siblings.size(); ++i) {
    if (siblings[i].get() == node) return i;
  }
  return 0;
}

const MdNode* previous_sibling(const MdNode* node) {
  if (node->parent == nullptr) return nullptr;
  size_t i = index_in_parent(node);
  return i == 0 ? nullptr : node->parent->children[i - 1].get();
}

const MdNode* next_sibling(const MdNode* node) {
  if (node->parent == nullptr) return nullptr;
  size_t i = index_in_parent(node);
  const auto& siblings = node->parent->children;
  return i + 1 < siblings.size() ? siblings[i + 1].get() : nullptr;
}

// A sibling counts as absent when missing or an empty text, as the
// converter tests siblings for truth.
bool absent(const MdNode* node) { return node == nullptr || (node->kind != MdNode::kElement && node->text.empty()); }

// Elements of `node`'s subtree named one of `names`, in document order.
std::vector<const MdNode*> descendants_named(const MdNode* node, Names names) {
  std::vector<const MdNode*> out;
  std::vector<const MdNode*> pending;
  // Pushed in reverse so that the first child is popped first. node itself is not tested.
  for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) pending.push_back(it->get());
  while (!pending.empty()) {
    const MdNode* el = pending.back();
    pending.pop_back();
    if (is_element_named(el, names)) out.push_back(el);
    for (auto it = el->children.rbegin(); it != el->children.rend(); ++it) pending.push_back(it->get());
  }
  return out;
}

// ' | '.join([item] * n) framed as "| " ... " |": a markdown table rule.
std::u32string table_rule(std::u32string_view item, size_t n) {
  // The item "---" with n = 2 gives "| --- | --- |"; an empty item gives the blank heading row "|
  // |  |".
  std::u32string out = U"| ";
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += U" | ";
    out += item;
  }
  return out + U" |\n";
}

std::u32string repeat(std::u32string_view unit, size_t n) {
  std::u32string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// Inserts `prefix` at the start of every line, after a final newline too.
std::u32string prefix_lines(std::u32string_view text, std::u32string_view prefix) {
  // "a\n" with the prefix "> " gives "> a\n> ". Callers trim the text before or the result after
  // to avoid that dangling prefix.
  std::u32string out(prefix);
  for (char32_t c : text) {
    out += c;
    if (c == U'\n') out += prefix;
  }
  return out;
}

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

std::u32string escape(std::u32string_view text) {
  static constexpr std::u32string_view kMisc = U"\\&<`[>~#=+|-";
  std::u32string out;
  out.reserve(text.size() + text.size() / 8);
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A full stop or bracket matters only after a digit, where it could start a numbered list:
    // "1." becomes "1\." while "end." is unchanged. The digit is looked up in the source text, not
    // in the output.
    bool escaped = kMisc.find(c) != std::u32string_view::npos || c == U'*' || c == U'_' ||
                   ((c == U'.' || c == U')') && i > 0 && is_ascii_digit(text[i - 1]));
    if (escaped) out += U'\\';
    out += c;
  }
  return out;
}

// Collapses runs of tabs and spaces to one space.
std::u32string collapse_blanks(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Line breaks are not blanks here: "a \t b\n c" becomes "a b\n c".
    if (text[i] == U' ' || text[i] == U'\t') {
      while (i + 1 < text.size() && (text[i + 1] == U' ' || text[i + 1] == U'\t')) ++i;
      out += U' ';
    } else {
      out += text[i];
    }
  }
  return out;
}

std::u32string rstrip(std::u32string_view s) {
  while (!s.empty() && is_host_space(s.back())) s.remove_suffix(1);
  return std::u32string(s);
}

std::u32string strip(std::u32string_view s) { return std::u32string(host_strip(s)); }

// The value of a span attribute that is all digits, else 1.
size_t colspan_of(const MdNode* cell) {
  const std::u32string* v = cell->attr(U"colspan");
  if (v == nullptr || !host_isdigit(*v)) return 1;
  size_t n = 0;
  // max turns a negative digit value into 0, so such a character still shifts the number by one
  // place.
  for (char32_t c : *v) n = n * 10 + static_cast<size_t>(std::max(decimal_digit_value(c), 0));
  return n;
}

struct Chomped {
  std::u32string prefix, suffix, text;
};

// Moves one leading and one trailing blank out of inline markup.
Chomped chomp(std::u32string_view text) {
  Chomped c;
  // Markdown marks must touch the text they enclose, so " big " has to become " **big** ". Only a
  // plain space at the very edge is carried over; strip removes any other white space there.
  if (!text.empty() && text.front() == U' ') c.prefix = U" ";
  if (!text.empty() && text.back() == U' ') c.suffix = U" ";
  c.text = strip(text);
  return c;
}

constexpr Names kCodeLike = {U"pre", U"code", U"kbd", U"samp"};

std::u32string inline_markup(const MdNode& el, std::u32string_view text, std::u32string_view mark) {
  // Marks would show literally inside code, so text below a code-like element is returned
  // unchanged.
  if (find_parent(&el, kCodeLike) != nullptr) return std::u32string(text);
  Chomped c = chomp(text);
  // An element holding only white space disappears, its blanks included, since marks round nothing
  // would be read as text.
  if (c.text.empty()) return U"";
  return c.prefix + std::u32string(mark) + c.text + std::u32string(mark) + c.suffix;
}

class Converter {
 public:
  std::u32string process_tag(MdNode& root, bool as_inline, bool children_only);

 private:
  struct Frame;
  Frame enter(MdNode& node, bool as_inline, bool children_only);
  std::u32string process_text(const MdNode& el);
  // Whether a conversion exists for the element; fills `text` with it.
  bool convert(const MdNode& el, std::u32string& text, bool as_inline);

  std::u32string convert_a(const MdNode& el, const std::u32string& text);
  std::u32string convert_heading(int n, const std::u32string& text, bool as_inline);
  std::u32string convert_img(const MdNode& el, bool as_inline);
  std::u32string convert_list(const MdNode& el, const std::u32string& text);
  std::u32string convert_li(const MdNode& el, const std::u32string& text);
  std::u32string convert_tr(const MdNode& el, const std::u32string& text);
};

constexpr Names kNested = {U"ol", U"ul", U"li", U"table", U"thead", U"tbody", U"tfoot", U"tr", U"td", U"th"};

// Only the second character is tested, so h1 to h6 match and so does a longer name such as h10. It
// decides whether children are inline; the level comes from heading_level.
bool is_heading_name(const std::u32string& name) {
  return name.size() >= 2 && name[0] == U'h' && name[1] >= U'1' && name[1] <= U'6';
}

// The level of a name "h" + digits (what follows the digits is ignored),
// the form the converter resolves to a heading conversion; -1 for any
// other name. A level past INT_MAX stays INT_MAX (the heading's marks
// could not be held anyway).
int heading_level(const std::u32string& name) {
  // "hr" and "header" fail on their second character, which lets convert test for headings before
  // it reaches hr.
  if (name.size() < 2 || name[0] != U'h' || decimal_digit_value(name[1]) < 0) return -1;
  constexpr int kMax = std::numeric_limits<int>::max();
  int n = 0;
  for (size_t i = 1; i < name.size() && decimal_digit_value(name[i]) >= 0; ++i) {
    const int digit = decimal_digit_value(name[i]);
    // The bound is tested before multiplying, so the int cannot overflow. "h12" gives 1, then 12;
    // "h3x" gives 3.
    n = n > (kMax - digit) / 10 ? kMax : n * 10 + digit;
  }
  return n;
}

// One element under conversion: its children are converted one by one
// and their text gathered, then the element's own conversion applies.
struct Converter::Frame {
  MdNode* node;
  // Governs the element's own conversion, while children_inline is handed to its children; the two
  // can differ at headings and table cells.
  bool as_inline;
  bool children_only;
  bool children_inline;
  // Advanced before a child is entered, so the walk resumes with the one after it.
  size_t next = 0;
  std::u32string text;
};

Converter::Frame Converter::enter(MdNode& node, bool as_inline, bool children_only) {
  bool children_inline = as_inline;
  // Forms that need lines of their own would break a heading or a table row, so everything below
  // one is converted inline: p adds no blank line and br vanishes.
  if (!children_only && (is_heading_name(node.name) || node.name == U"td" || node.name == U"th")) {
    children_inline = true;
  }
  if (node.kind == MdNode::kElement && is_one_of(node.name, kNested)) {
    // White-space text at the edges or beside nested elements goes. The
    // step after a removal is skipped, as removing while iterating does.
    auto& kids = node.children;
    // With two blank texts before an li, the first is erased at i = 0, the second slides to index
    // 0 and i moves on to 1, so the second stays. convert_li and convert_tr see the siblings left
    // by this loop, because a parent is entered before its children are converted.
    for (size_t i = 0; i < kids.size(); ++i) {
      MdNode* el = kids[i].get();
      if (el->kind == MdNode::kElement || !host_strip(el->text).empty()) continue;
      const MdNode* prev = i > 0 ? kids[i - 1].get() : nullptr;
      const MdNode* next = i + 1 < kids.size() ? kids[i + 1].get() : nullptr;
      bool can_extract = absent(prev) || absent(next) || is_element_named(prev, kNested) ||
                         is_element_named(next, kNested);
      if (can_extract) kids.erase(kids.begin() + static_cast<long>(i));
    }
  }
  return Frame{&node, as_inline, children_only, children_inline, 0, {}};
}

// Walks the tree with an explicit stack: outside mark-up may nest deeper
// than the C stack allows.
std::u32string Converter::process_tag(MdNode& root, bool as_inline, bool children_only) {
  std::vector<Frame> stack;
  stack.push_back(enter(root, as_inline, children_only));
  for (;;) {
    // Entering a child may move the frames in memory, so this reference is taken afresh on each
    // round and not used after the push.
    Frame& top = stack.back();
    if (top.next < top.node->children.size()) {
      MdNode& el = *top.node->children[top.next++];
      // A node that is neither text nor element adds nothing to the output.
      if (el.kind == MdNode::kText) {
        top.text += process_text(el);
      } else if (el.kind == MdNode::kElement) {
        bool inline_children = top.children_inline;
        stack.push_back(enter(el, inline_children, false));
      }
      continue;
    }
    // The result can be ignored: without a conversion the gathered text passes through, so a div
    // yields just the text of its children.
    if (!top.children_only) convert(*top.node, top.text, top.as_inline);
    std::u32string text = std::move(top.text);
    stack.pop_back();
    if (stack.empty()) return text;
    stack.back().text += text;
  }
}

std::u32string Converter::process_text(const MdNode& el) {
  std::u32string text = el.text;
  // Blanks survive only inside pre, so code outside it still has them collapsed. Escaping stops in
  // all the code-like elements, where a backslash would be shown.
  if (find_parent(&el, {U"pre"}) == nullptr) text = collapse_blanks(text);
  if (find_parent(&el, kCodeLike) == nullptr && !text.empty()) text = escape(text);
  // Text that ends an item or stands right before its nested list loses trailing white space, as
  // convert_list begins a nested list with its own line break.
  if (el.parent->name == U"li") {
    const MdNode* next = next_sibling(&el);
    if (absent(next) || is_element_named(next, {U"ul", U"ol"})) text = rstrip(text);
  }
  return text;
}

// text arrives holding the converted children and leaves holding the element's own form; for an
// unknown name it is untouched.
bool Converter::convert(const MdNode& el, std::u32string& text, bool as_inline) {
  const std::u32string& name = el.name;
  if (name == U"a") {
    text = convert_a(el, text);
  } else if (name == U"b" || name == U"strong") {
    text = inline_markup(el, text, U"**");
  } else if (name == U"em" || name == U"i") {
    text = inline_markup(el, text, U"*");
  } else if (name == U"del" || name == U"s") {
    text = inline_markup(el, text, U"~~");
  } else if (name == U"sub" || name == U"sup") {
    text = inline_markup(el, text, U"");
  } else if (name == U"code" || name == U"kbd" || name == U"samp") {
    // Directly inside pre the fence already marks the code, so no backticks are added.
    if (el.parent->name != U"pre") text = inline_markup(el, text, U"`");
  } else if (name == U"blockquote") {
    // "a\nb" becomes the lines "> a" and "> b". Stripping first keeps a final line break from
    // producing an empty quoted line.
    if (!as_inline) text = text.empty() ? U"" : U"\n" + prefix_lines(strip(text), U"> ") + U"\n\n";
  } else if (name == U"br") {
    // Two spaces before a line break are markdown's hard break.
    text = as_inline ? U"" : U"  \n";
  } else if (int level = heading_level(name); level >= 0) {
    text = convert_heading(level, text, as_inline);
  } else if (name == U"hr") {
    text = U"\n\n---\n\n";
  } else if (name == U"img") {
    text = convert_img(el, as_inline);
  } else if (name == U"ul" || name == U"ol" || name == U"list") {
    text = convert_list(el, text);
  } else if (name == U"li") {
    text = convert_li(el, text);
  } else if (name == U"p") {
    if (!as_inline && !text.empty()) text += U"\n\n";
  } else if (name == U"pre") {
    if (!text.empty()) text = U"\n```\n" + text + U"\n```\n";
  } else if (name == U"script" || name == U"style") {
    // The body was gathered like any other text and is thrown away only here.
    text.clear();
  } else if (name == U"table") {
    text = U"\n\n" + text + U"\n";
  } else if (name == U"caption") {
    text += U"\n";
  } else if (name == U"figcaption") {
    text = U"\n\n" + text + U"\n\n";
  } else if (name == U"td" || name == U"th") {
    // A row must stay on one line, so line breaks in a cell become spaces. "x" with colspan 2
    // gives " x | |"; the bar that opens the row comes from convert_tr.
    text = U" " + replace_all(strip(text), U"\n", U" ") + repeat(U" |", colspan_of(&el));
  } else if (name == U"tr") {
    text = convert_tr(el, text);
  } else {
    return false;
  }
  return true;
}

std::u32string Converter::convert_a(const MdNode& el, const std::u32string& text) {
  Chomped c = chomp(text);
  if (c.text.empty()) return U"";
  const std::u32string* href = el.attr(U"href");
  const std::u32string* title = el.attr(U"title");
  bool has_title = title != nullptr && !title->empty();
  // process_text has escaped underscores, so they are restored for the comparison: the text "a\_b"
  // matches the href "a_b" and takes the short form in angle brackets. That form has no place for
  // a title, so a title rules it out.
  if (href != nullptr && replace_all(c.text, U"\\_", U"_") == *href && !has_title) return U"<" + *href + U">";
  if (href == nullptr || href->empty()) return c.text;
  // Quotes inside the title are escaped so that they do not end it early.
  std::u32string title_part = has_title ? U" \"" + replace_all(*title, U"\"", U"\\\"") + U"\"" : U"";
  return c.prefix + U"[" + c.text + U"](" + *href + title_part + U")" + c.suffix;
}

std::u32string Converter::convert_heading(int n, const std::u32string& text, bool as_inline) {
  if (as_inline) return text;
  std::u32string t = strip(text);
  // "Title" at level 1 gets five "=" below it and at level 2 five "-", one for each code point. An
  // empty heading gives nothing here, whereas deeper levels write their hashes even without text.
  if (n <= 2) {
    t = rstrip(t);
    if (t.empty()) return U"";
    return t + U"\n" + repeat(n == 1 ? U"=" : U"-", t.size()) + U"\n\n";
  }
  // The host's '#' * n fails with MemoryError for a level this large.
  if (n == std::numeric_limits<int>::max()) throw std::bad_alloc();
  return std::u32string(static_cast<size_t>(n), U'#') + U" " + t + U"\n\n";
}

std::u32string Converter::convert_img(const MdNode& el, bool as_inline) {
  auto value = [&](std::u32string_view key) {
    const std::u32string* v = el.attr(key);
    return v == nullptr ? std::u32string() : *v;
  };
  std::u32string alt = value(U"alt"), src = value(U"src"), title = value(U"title");
  // In a heading or a table cell only the alternative text remains, without the link.
  if (as_inline) return alt;
  std::u32string title_part = title.empty() ? U"" : U" \"" + replace_all(title, U"\"", U"\\\"") + U"\"";
  return U"![" + alt + U"](" + src + title_part + U")";
}

std::u32string Converter::convert_list(const MdNode& el, const std::u32string& text) {
  const MdNode* next = next_sibling(&el);
  // A further list needs no gap before it. A sibling of white space alone does count as following
  // content, because absent accepts only empty text.
  bool before_paragraph = !absent(next) && !is_element_named(next, {U"ul", U"ol"});
  bool nested = false;
  // An li at any distance above makes the list nested, not just a direct parent.
  for (const MdNode* p = &el; p != nullptr; p = p->parent) {
    if (p->name == U"li") {
      nested = true;
      break;
    }
  }
  // "* a\n* b\n" becomes a line break and the two items, each behind a tab; rstrip removes the tab
  // that prefix_lines puts after the last line break. Each outer list adds one more tab.
  if (nested) return U"\n" + rstrip(text.empty() ? U"" : prefix_lines(text, U"\t"));
  return text + (before_paragraph ? U"\n" : U"");
}

std::u32string Converter::convert_li(const MdNode& el, const std::u32string& text) {
  std::u32string bullet;
  const MdNode* parent = el.parent;
  if (parent != nullptr && parent->name == U"ol") {
    long start = 1;
    if (const std::u32string* s = parent->attr(U"start"); s != nullptr && host_isdigit(*s)) {
      start = 0;
      for (char32_t c : *s) start = start * 10 + std::max(decimal_digit_value(c), 0);
    }
    // With start 3, the item at position 1 is numbered 4. The position counts all siblings, so it
    // relies on enter having removed white space between the items.
    std::string number = std::to_string(start + static_cast<long>(index_in_parent(&el)));
    bullet.assign(number.begin(), number.end());
    bullet += U'.';
  } else {
    long depth = -1;
    for (const MdNode* p = &el; p != nullptr; p = p->parent) {
      if (p->name == U"ul") ++depth;
    }
    static constexpr std::u32string_view kBullets = U"*+-";
    // Bullets cycle with the number of ul ancestors: "*" for one, "+" for two, "-" for three, then
    // "*" again. Adding 3 keeps the index valid for an li outside any ul, where depth is -1 and
    // the bullet is "-".
    bullet = kBullets[static_cast<size_t>(((depth % 3) + 3) % 3)];
  }
  return bullet + U" " + strip(text) + U"\n";
}

std::u32string Converter::convert_tr(const MdNode& el, const std::u32string& text) {
  // Cells of a table nested in this row are included, as the whole subtree is searched.
  std::vector<const MdNode*> cells = descendants_named(&el, {U"td", U"th"});
  const MdNode* parent = el.parent;
  bool first = absent(previous_sibling(&el));
  // True for a row without cells too, since all_of holds on an empty range.
  bool all_th = std::all_of(cells.begin(), cells.end(), [](const MdNode* c) { return c->name == U"th"; });
  bool in_tbody = parent->name == U"tbody";
  // A first row is a heading when it is not in a tbody, or when it is and no thead exists under
  // the tbody's parent. A row made only of th cells counts wherever it stands, but only a first
  // row gets the rule below.
  bool is_headrow = all_th || (first && !in_tbody) ||
                    (first && in_tbody && (parent->parent == nullptr ||
                                           descendants_named(parent->parent, {U"thead"}).empty()));
  std::u32string overline, underline;
  if (is_headrow && first) {
    size_t full = 0;
    // Spans are added up so the rule matches the bars in the row: th A and th B with colspan 2
    // give "| A | B | |" over "| --- | --- | --- |".
    for (const MdNode* c : cells) full += colspan_of(c);
    underline = table_rule(U"---", full);
  } else if (first && (parent->name == U"table" || (in_tbody && absent(previous_sibling(parent))))) {
    // Reached when the row opens a tbody that comes first although a thead exists. Markdown tables
    // need a heading row, so a blank one and its rule go above the data.
    overline = table_rule(U"", cells.size()) + table_rule(U"---", cells.size());
  }
  return overline + U"|" + text + U"\n" + underline;
}

}  // namespace

std::u32string markdownify(MdNode& root) {
  Converter converter;
  // The root's own conversion is skipped, so only its contents are written, starting in block
  // mode.
  return converter.process_tag(root, false, true);
}

}  // namespace vexto::wordbase
