#include "wordbase/tables/html_grid.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>

#include "core/host_text.h"
#include "core/regex.h"
#include "core/unicode.h"

namespace vexto::wordbase {
namespace {

using Doc = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

constexpr size_t kMaxSpan = 1000;  // larger spans go to the host reader

bool is_element(const xmlNode* n, const char* name) {
  return n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

bool is_text(const xmlNode* n) { return n->type == XML_TEXT_NODE; }

std::u32string content_of(const xmlNode* n) {
  return n->content == nullptr ? std::u32string() : utf8_to_u32(reinterpret_cast<const char*>(n->content));
}

// The node after `n` in document order within `root`'s subtree.
const xmlNode* next_in_order(const xmlNode* n, const xmlNode* root) {
  if (n->children != nullptr && n->type == XML_ELEMENT_NODE) return n->children;
  while (n != root) {
    if (n->next != nullptr) return n->next;
    n = n->parent;
  }
  return nullptr;
}

// Whether the text of `html` parses alike whatever encoding the host hands
// the parser.
bool plain_markup(std::u32string_view html) {
  std::u32string lower;  // ASCII letters folded, as the parser matches names
  lower.reserve(html.size());
  for (char32_t c : html) {
    if ((c < 0x20 && c != U'\t' && c != U'\n' && c != U'\r') || c == 0xFFFE || c == 0xFFFF) return false;
    lower += (c >= U'A' && c <= U'Z') ? c + (U'a' - U'A') : c;
  }
  return lower.find(U"charset") == std::u32string::npos;
}

// The parse lxml's HTML parser makes: recovering, no network, compact.
Doc parse(std::u32string_view html) {
  std::string utf8 = u32_to_utf8(html);
  return Doc(htmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8",
                            HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_COMPACT | HTML_PARSE_NOERROR |
                                HTML_PARSE_NOWARNING),
             xmlFreeDoc);
}

// Whether the whole tree is of the kinds read here: elements, text and
// comments, and no line break straight inside a table or the document's
// body.
bool plain_tree(const xmlNode* root) {
  for (const xmlNode* n = root->children; n != nullptr; n = next_in_order(n, root)) {
    switch (n->type) {
      case XML_TEXT_NODE:
      case XML_COMMENT_NODE:
      case XML_DTD_NODE:
        break;
      case XML_ELEMENT_NODE: {
        if (is_element(n, "br") && n->parent != nullptr &&
            (is_element(n->parent, "table") || is_element(n->parent, "body") || is_element(n->parent, "html"))) {
          return false;
        }
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// Whether the element's style, without its blanks, holds "display:none".
bool hidden(const xmlNode* n) {
  xmlChar* style = xmlGetProp(n, reinterpret_cast<const xmlChar*>("style"));
  if (style == nullptr) return false;
  std::string compact;
  for (const xmlChar* p = style; *p != 0; ++p) {
    if (*p != ' ') compact += static_cast<char>(*p);
  }
  xmlFree(style);
  return compact.find("display:none") != std::string::npos;
}

// The reader leaves out the tables that are hidden themselves, then takes
// every hidden element out of the tables it keeps, with the text after it
// (lxml's removal takes an element's tail along). Returns the kept tables;
// the removed nodes go to `removed`, to be freed after the reading.
std::vector<const xmlNode*> drop_hidden(const std::vector<const xmlNode*>& tables, std::vector<xmlNode*>& removed) {
  std::vector<const xmlNode*> kept;
  for (const xmlNode* t : tables) {
    if (!hidden(t)) kept.push_back(t);
  }
  for (const xmlNode* t : kept) {
    std::vector<xmlNode*> doomed;
    for (const xmlNode* n = t->children; n != nullptr; n = next_in_order(n, t)) {
      if (n->type == XML_ELEMENT_NODE && hidden(n)) doomed.push_back(const_cast<xmlNode*>(n));
    }
    for (xmlNode* el : doomed) {
      for (xmlNode* tail = el->next; tail != nullptr && is_text(tail);) {
        xmlNode* next = tail->next;
        xmlUnlinkNode(tail);
        removed.push_back(tail);
        tail = next;
      }
      xmlUnlinkNode(el);
      removed.push_back(el);
    }
  }
  return kept;
}

// The tables the reader takes up: those holding an element whose first
// text child has a character other than a newline ("//table//*[re:test(
// text(), '.+')]/ancestor::table"), in document order.
std::vector<const xmlNode*> tables_with_text(const xmlNode* root) {
  std::vector<const xmlNode*> order;
  std::vector<long> parent_index;
  std::vector<const xmlNode*> open;  // ancestors of the node being placed
  std::vector<long> open_index;
  for (const xmlNode* n = root->children; n != nullptr; n = next_in_order(n, root)) {
    if (n->type != XML_ELEMENT_NODE) continue;
    while (!open.empty() && open.back() != n->parent) {
      open.pop_back();
      open_index.pop_back();
    }
    parent_index.push_back(open_index.empty() ? -1 : open_index.back());
    order.push_back(n);
    open.push_back(n);
    open_index.push_back(static_cast<long>(order.size()) - 1);
  }
  std::vector<char> below(order.size(), 0);
  for (size_t i = order.size(); i-- > 0;) {
    const xmlNode* first_text = nullptr;
    for (const xmlNode* c = order[i]->children; c != nullptr && first_text == nullptr; c = c->next) {
      if (is_text(c)) first_text = c;
    }
    bool matches = false;
    if (first_text != nullptr && first_text->content != nullptr) {
      for (const xmlChar* p = first_text->content; *p != 0 && !matches; ++p) matches = *p != '\n';
    }
    if (parent_index[i] >= 0 && (matches || below[i])) below[static_cast<size_t>(parent_index[i])] = 1;
  }
  std::vector<const xmlNode*> tables;
  for (size_t i = 0; i < order.size(); ++i) {
    if (below[i] && is_element(order[i], "table")) tables.push_back(order[i]);
  }
  return tables;
}

// "[\r\n]+|\s{2,}" replaced by one blank in the stripped text.
std::u32string remove_whitespace(std::u32string_view raw) {
  std::u32string_view s = host_strip(raw);
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t c = s[i];
    if (c == U'\r' || c == U'\n') {
      while (i < s.size() && (s[i] == U'\r' || s[i] == U'\n')) ++i;
      out += U' ';
    } else if (is_host_space(c) && i + 1 < s.size() && is_host_space(s[i + 1])) {
      while (i < s.size() && is_host_space(s[i])) ++i;
      out += U' ';
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// text_content() of a cell, each line break followed by "\n".
std::u32string cell_text(const xmlNode* cell) {
  std::u32string text;
  for (const xmlNode* n = cell->children; n != nullptr; n = next_in_order(n, cell)) {
    if (is_text(n)) {
      text += content_of(n);
    } else if (is_element(n, "br")) {
      text += U'\n';
    }
  }
  return remove_whitespace(text);
}

// A span attribute as int(value or 1); false for a value read otherwise.
bool span_of(const xmlNode* cell, const char* name, size_t& span) {
  span = 1;
  xmlAttr* attr = xmlHasProp(cell, reinterpret_cast<const xmlChar*>(name));
  if (attr == nullptr) return true;
  if (attr->children == nullptr) return false;
  xmlChar* value = xmlGetProp(cell, reinterpret_cast<const xmlChar*>(name));
  std::string v = value == nullptr ? std::string() : reinterpret_cast<const char*>(value);
  xmlFree(value);
  if (v.empty()) return true;
  if (v.size() > 4) return false;
  span = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    span = span * 10 + static_cast<size_t>(c - '0');
  }
  return span <= kMaxSpan;
}

struct Row {
  std::vector<const xmlNode*> cells;
  bool all_th = true;
};

struct Pending {
  size_t index;
  std::u32string text;
  size_t rows_left;
};

// The reader's span expansion: a cell spanning rows is repeated in the
// rows below at its column; one spanning columns, in the columns after it.
bool expand_spans(const std::vector<Row>& rows, std::vector<std::vector<std::u32string>>& out) {
  std::vector<Pending> remainder;
  auto carry = [](std::vector<std::u32string>& texts, std::vector<Pending>& next, const Pending& p) {
    texts.push_back(p.text);
    if (p.rows_left > 1) next.push_back({p.index, p.text, p.rows_left - 1});
  };
  for (const Row& row : rows) {
    std::vector<std::u32string> texts;
    std::vector<Pending> next;
    size_t index = 0;
    size_t used = 0;
    for (const xmlNode* cell : row.cells) {
      while (used < remainder.size() && remainder[used].index <= index) {
        carry(texts, next, remainder[used++]);
        ++index;
      }
      std::u32string text = cell_text(cell);
      size_t rowspan = 1, colspan = 1;
      if (!span_of(cell, "rowspan", rowspan) || !span_of(cell, "colspan", colspan)) return false;
      for (size_t k = 0; k < colspan; ++k) {
        texts.push_back(text);
        if (rowspan > 1) next.push_back({index, text, rowspan - 1});
        ++index;
      }
    }
    for (; used < remainder.size(); ++used) carry(texts, next, remainder[used]);
    out.push_back(std::move(texts));
    remainder = std::move(next);
  }
  while (!remainder.empty()) {
    std::vector<std::u32string> texts;
    std::vector<Pending> next;
    for (const Pending& p : remainder) carry(texts, next, p);
    out.push_back(std::move(texts));
    remainder = std::move(next);
  }
  return true;
}

bool is_na_text(std::u32string_view t) {
  static const std::array<std::u32string_view, 18> kNa = {
      U"-1.#IND", U"1.#QNAN", U"1.#IND", U"-1.#QNAN", U"#N/A N/A", U"#N/A", U"N/A", U"n/a", U"NA",
      U"<NA>",    U"#NA",     U"NULL",   U"null",     U"NaN",      U"-NaN", U"nan", U"-nan", U""};
  for (std::u32string_view na : kNa) {
    if (t == na) return true;
  }
  return false;
}

enum class Kind { kMissing, kInteger, kDecimal, kText, kDoubtful };

size_t digit_count(std::u32string_view t) {
  return static_cast<size_t>(std::count_if(t.begin(), t.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; }));
}

// How the reader's number parsing takes a cell text (thousands separators
// already removed): whole numbers and decimals without exponent of up to 15
// digits are read here (the reader's value, digits over a power of ten,
// is then the correctly rounded one); other texts that could read as a
// number or truth value are doubtful.
Kind kind_of(std::u32string_view t) {
  static const Regex kInteger(U"[+-]?[0-9]{1,15}");
  static const Regex kDecimal(U"[+-]?([0-9]+\\.[0-9]*|\\.[0-9]+)");
  static const Regex kNumberLike(U"[+-]?([0-9]*\\.?[0-9]*)([eE][+-]?[0-9]*)?|[+-]?(inf|infinity)|true|false",
                                 Regex::kIgnoreCase);
  if (is_na_text(t)) return Kind::kMissing;
  if (kInteger.fullmatch(t)) return Kind::kInteger;
  if (kDecimal.fullmatch(t) && digit_count(t) <= 15) return Kind::kDecimal;
  if (kNumberLike.fullmatch(t)) return Kind::kDoubtful;
  return Kind::kText;
}

// repr() of the float a number text reads as: the shortest digits that
// read back, in fixed notation unless the point falls more than 16 places
// after or 4 or more before the first digit.
std::u32string float_text(std::u32string_view t) {
  std::string ascii;
  for (char32_t c : t) {
    if (c != U'+') ascii += static_cast<char>(c);
  }
  double value = 0;
  std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, end);  // [-]d[.ddd]e[+-]XX
  bool negative = sci[0] == '-';
  if (negative) sci.erase(0, 1);
  size_t e = sci.find('e');
  std::string digits = sci.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  int decpt = std::stoi(sci.substr(e + 1)) + 1;
  std::string out = negative ? "-" : "";
  if (decpt <= -4 || decpt > 16) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    int exp = decpt - 1;
    std::string mag = std::to_string(exp < 0 ? -exp : exp);
    out += std::string(exp < 0 ? "e-" : "e+") + (mag.size() < 2 ? "0" : "") + mag;
  } else if (decpt <= 0) {
    out += "0." + std::string(static_cast<size_t>(-decpt), '0') + digits;
  } else if (static_cast<size_t>(decpt) >= digits.size()) {
    out += digits + std::string(static_cast<size_t>(decpt) - digits.size(), '0') + ".0";
  } else {
    out += digits.substr(0, static_cast<size_t>(decpt)) + "." + digits.substr(static_cast<size_t>(decpt));
  }
  return std::u32string(out.begin(), out.end());
}

// The reader's removal of thousands separators from number-like texts.
std::u32string without_thousands(std::u32string text) {
  static const Regex kNumber(U"^[\\-\\+]?([0-9]+,|[0-9])*(\\.[0-9]*)?([0-9]?(E|e)\\-?[0-9]+)?$");
  if (text.find(U',') == std::u32string::npos || !kNumber.search(host_strip(text))) return text;
  std::u32string out;
  for (char32_t c : text) {
    if (c != U',') out += c;
  }
  return out;
}

// The text form of a whole number as the reader stores it: an integer, or
// a float when the column also holds missing values.
std::u32string integer_text(std::u32string_view t, bool as_float) {
  bool negative = !t.empty() && t[0] == U'-';
  size_t i = (!t.empty() && (t[0] == U'-' || t[0] == U'+')) ? 1 : 0;
  while (i + 1 < t.size() && t[i] == U'0') ++i;
  std::u32string digits(t.substr(i));
  bool zero = digits == U"0";
  std::u32string out = (negative && (!zero || as_float)) ? U"-" : U"";
  out += digits;
  if (as_float) out += U".0";
  return out;
}

// The reader takes the first row it reads for the start of a file and
// drops a byte-order mark from its first text, and with it a pair of
// quotes that follows the mark. False when the reader fails on the text
// (a quote that is not closed); `stripped` tells whether a mark went.
bool drop_byte_order_mark(std::u32string& text, bool& stripped) {
  stripped = !text.empty() && text[0] == U'\uFEFF';
  if (!stripped) return true;
  if (text.size() < 2 || text[1] != U'"') {
    text.erase(0, 1);
    return true;
  }
  const size_t close = text.find(U'"', 2);
  if (close == std::u32string::npos) return false;
  text = text.substr(2, close - 2) + text.substr(close + 1);
  return true;
}

Row row_of(const xmlNode* el) {
  Row row;
  for (const xmlNode* cell = el->children; cell != nullptr; cell = cell->next) {
    if (is_element(cell, "td")) {
      row.cells.push_back(cell);
      row.all_th = false;
    } else if (is_element(cell, "th")) {
      row.cells.push_back(cell);
    }
  }
  return row;  // a row without cells counts as one of th cells
}

struct Sections {
  std::vector<Row> head, body, foot;
};

// The reader's rows: of every head section below the table its own rows,
// then the section itself when it holds cells directly; the rows inside
// body sections, then the table's own rows; the rows inside foot sections.
// One walk of the table, each node knowing whether a body or foot section
// below the table holds it.
bool find_sections(const xmlNode* table, Sections& s) {
  std::vector<Row> own;
  struct Place {
    const xmlNode* node;
    bool in_body, in_foot;
  };
  std::vector<Place> todo;
  for (const xmlNode* c = table->last; c != nullptr; c = c->prev) todo.push_back({c, false, false});
  while (!todo.empty()) {
    const Place at = todo.back();
    todo.pop_back();
    const xmlNode* n = at.node;
    if (n->type != XML_ELEMENT_NODE) continue;
    if (is_element(n, "thead")) {
      bool direct_cells = false;
      for (const xmlNode* c = n->children; c != nullptr; c = c->next) {
        if (is_element(c, "tr")) s.head.push_back(row_of(c));
        direct_cells = direct_cells || is_element(c, "td") || is_element(c, "th");
      }
      if (direct_cells) s.head.push_back(row_of(n));
    } else if (is_element(n, "tr")) {
      if (at.in_body) s.body.push_back(row_of(n));
      if (at.in_foot) s.foot.push_back(row_of(n));
      if (n->parent == table) own.push_back(row_of(n));
    }
    const bool in_body = at.in_body || is_element(n, "tbody"), in_foot = at.in_foot || is_element(n, "tfoot");
    for (const xmlNode* c = n->last; c != nullptr; c = c->prev) todo.push_back({c, in_body, in_foot});
  }
  for (Row& r : own) s.body.push_back(std::move(r));
  return true;
}

// The frame of one table, or false when the host reader must read it.
// `frames` gets nothing for a table without rows, which the reader skips.
bool read_table(const xmlNode* table, std::vector<GridFrame>& frames) {
  Sections sections;
  if (!find_sections(table, sections)) return false;
  std::vector<Row>& head = sections.head;
  std::vector<Row>& body = sections.body;
  if (head.empty()) {
    // Without a head section, leading rows of th cells only are the head.
    size_t n = 0;
    while (n < body.size() && body[n].all_th) ++n;
    head.assign(body.begin(), body.begin() + static_cast<long>(n));
    body.erase(body.begin(), body.begin() + static_cast<long>(n));
  }
  // Spans do not reach from one section into the next.
  std::vector<std::vector<std::u32string>> grid, body_grid, foot_grid;
  if (!expand_spans(head, grid) || !expand_spans(body, body_grid) || !expand_spans(sections.foot, foot_grid)) {
    return false;
  }
  // More than one head row gives the frame column levels: the host's.
  if (grid.size() > 1) return false;
  size_t first = grid.size();
  for (auto& r : body_grid) grid.push_back(std::move(r));
  for (auto& r : foot_grid) grid.push_back(std::move(r));
  if (grid.empty()) return true;
  size_t width = 0;
  for (const auto& r : grid) width = std::max(width, r.size());
  if (width == 0) return false;
  for (auto& r : grid) r.resize(width);
  // A first row of one empty text is a blank line the reader skips before
  // it looks for the mark.
  bool marked = false;
  if (!grid[0][0].empty() && !drop_byte_order_mark(grid[0][0], marked)) return false;
  if (width == 1) {
    // The reader skips blank lines: rows of one empty text go, and the
    // rows after them are numbered on. Its header row may be skipped too.
    // A first row emptied by dropping its mark was read, and stays.
    if (first == 1) return false;
    auto blank = [](const std::vector<std::u32string>& r) { return r[0].empty(); };
    grid.erase(std::remove_if(grid.begin() + (marked ? 1 : 0), grid.end(), blank), grid.end());
    if (grid.empty()) return false;
  }
  GridFrame frame;
  frame.columns = width;
  frame.rows.assign(grid.size() - first, std::vector<GridCell>(width));
  for (size_t col = 0; col < width; ++col) {
    bool any_text = false, any_missing = false, any_decimal = false, any_doubtful = false;
    std::vector<std::u32string> texts;
    std::vector<Kind> kinds;
    for (size_t r = first; r < grid.size(); ++r) {
      texts.push_back(without_thousands(grid[r][col]));
      kinds.push_back(kind_of(texts.back()));
      switch (kinds.back()) {
        case Kind::kDoubtful: any_doubtful = true; break;
        case Kind::kText: any_text = true; break;
        case Kind::kMissing: any_missing = true; break;
        case Kind::kInteger: break;
        case Kind::kDecimal: any_decimal = true; break;
      }
    }
    // A text makes the column one of texts as written; without one, only
    // the host reader can say what other number-like texts become.
    if (any_doubtful && !any_text) return false;
    for (size_t r = 0; r < texts.size(); ++r) {
      GridCell& cell = frame.rows[r][col];
      if (kinds[r] == Kind::kMissing) {
        cell.text = U"nan";
        cell.missing = true;
      } else if (any_text) {
        cell.text = texts[r];
      } else if (any_decimal) {
        cell.text = float_text(texts[r]);
      } else {
        cell.text = integer_text(texts[r], any_missing);
      }
    }
  }
  frames.push_back(std::move(frame));
  return true;
}

}  // namespace

std::unordered_map<const SoupNode*, TableShape> table_shapes(const SoupNode* root) {
  auto allowed_in = [](std::u32string_view parent, std::u32string_view child) {
    if (parent == U"table") return child == U"tbody" || child == U"tr";
    if (parent == U"tbody") return child == U"tr";
    if (parent == U"tr") return child == U"td" || child == U"th";
    return (parent == U"td" || parent == U"th") && child == U"table";
  };
  auto qualifies = [](const SoupNode* n) {  // its first text has more than line feeds
    for (const SoupNode* c : n->children) {
      if (c->kind == SoupNode::kText) return c->text.find_first_not_of(U'\n') != std::u32string::npos;
    }
    return false;
  };
  std::unordered_map<const SoupNode*, TableShape> shapes;
  // Children before their parent: each node is met twice, the second time
  // (`done`) once its children are shaped.
  std::vector<std::pair<const SoupNode*, bool>> todo{{root, false}};
  while (!todo.empty()) {
    auto [n, done] = todo.back();
    todo.pop_back();
    if (!done) {
      todo.emplace_back(n, true);
      for (const SoupNode* c : n->children) {
        if (c->kind == SoupNode::kElement) todo.emplace_back(c, false);
      }
      continue;
    }
    TableShape shape;
    for (const auto& [key, value] : n->attrs) {
      if (key == U"colspan" || key == U"rowspan" || key == U"style") shape.plain = false;
    }
    const bool cell = n->name == U"td" || n->name == U"th";
    size_t cells = 0;
    for (const SoupNode* c : n->children) {
      if (c->kind == SoupNode::kText) {
        if (!cell && !host_strip(c->text).empty()) shape.plain = false;
        if (cell && c->text.find_first_not_of(U'\n') != std::u32string::npos) shape.text = true;
      } else if (c->kind == SoupNode::kElement) {
        const TableShape& below = shapes.at(c);
        shape.plain = shape.plain && below.plain && allowed_in(n->name, c->name);
        shape.text = shape.text || below.text;
        shape.width = std::max(shape.width, below.width);
        if (qualifies(c)) shape.text_depth = 1;
        if (below.text_depth != SIZE_MAX) shape.text_depth = std::min(shape.text_depth, below.text_depth + 1);
        cells += c->name == U"td" || c->name == U"th";
      } else {
        shape.plain = false;
      }
    }
    if (n->name == U"tr") shape.width = std::max(shape.width, cells);
    shapes.emplace(n, shape);
  }
  return shapes;
}

std::optional<std::vector<GridFrame>> read_table_grid(std::u32string_view html) {
  if (!plain_markup(html)) return std::nullopt;
  Doc doc = parse(html);
  if (doc == nullptr) return std::nullopt;
  const xmlNode* root = reinterpret_cast<const xmlNode*>(doc.get());
  if (!plain_tree(root)) return std::nullopt;
  std::vector<const xmlNode*> tables = tables_with_text(root);
  std::vector<xmlNode*> removed;
  tables = drop_hidden(tables, removed);
  // None found, or all hidden: the reader tries its second parser, which
  // only it can tell.
  bool read = !tables.empty();
  std::vector<GridFrame> frames;
  for (const xmlNode* table : tables) {
    read = read && read_table(table, frames);
  }
  for (xmlNode* n : removed) xmlFreeNode(n);
  if (!read) return std::nullopt;
  return frames;
}

}  // namespace vexto::wordbase
