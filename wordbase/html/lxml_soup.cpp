/*
 * Turns HTML text into a tree that mirrors Beautiful Soup's and writes it back as compact or
 * indented markup. libxml2 parses the text and calls the handlers, which reach a Builder through
 * the parser context; the Builder gathers text, tracks open tags and hangs nodes owned by the Soup
 * under them. Input the parse cannot vouch for gives null, so callers need another way to handle
 * it. The other functions search, edit and serialise the finished tree.
 */
#include "wordbase/html/lxml_soup.h"

#include <Python.h>
#include <libxml/HTMLparser.h>
#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <array>

#include "core/host_text.h"
#include "core/regex.h"
#include "core/unicode.h"

namespace vexto::wordbase {

// Null means the key is missing, while a bare attribute is found with an empty value. The pointer
// goes stale once attrs changes.
const std::u32string* SoupNode::attr(std::u32string_view key) const {
  for (const auto& [k, v] : attrs) {
    if (k == key) return &v;
  }
  return nullptr;
}

void SoupNode::set_attr(std::u32string_view key, std::u32string value) {
  for (auto& [k, v] : attrs) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  attrs.emplace_back(std::u32string(key), std::move(value));
}

SoupNode* Soup::make(SoupNode::Kind kind, std::u32string name_or_text) {
  // A deque leaves earlier elements in place as it grows, so the raw pointers in parent, children
  // and the builder's stack stay valid. A node lives as long as the Soup, even when detached from
  // the tree.
  SoupNode& node = nodes_.emplace_back();
  node.kind = kind;
  if (kind == SoupNode::kElement || kind == SoupNode::kDocument) {
    node.name = std::move(name_or_text);
  } else {
    node.text = std::move(name_or_text);
  }
  return &node;
}

namespace {

// The tree builder's tables for HTML.
bool is_void(std::u32string_view name) {
  static constexpr std::array<std::u32string_view, 24> kVoid = {
      U"area", U"base", U"br", U"col", U"embed", U"hr", U"img", U"input", U"keygen", U"link", U"menuitem", U"meta",
      U"param", U"source", U"track", U"wbr", U"basefont", U"bgsound", U"command", U"frame", U"image", U"isindex",
      U"nextid", U"spacer"};
  return std::find(kVoid.begin(), kVoid.end(), name) != kVoid.end();
}

bool keeps_whitespace(std::u32string_view name) { return name == U"pre" || name == U"textarea"; }

bool holds_cdata(std::u32string_view name) { return name == U"script" || name == U"style"; }

// Attributes whose value the tree builder splits into words.
bool is_word_list(std::u32string_view tag, std::u32string_view attr) {
  // These three are split on every tag, the others only on the tags named below.
  if (attr == U"class" || attr == U"accesskey" || attr == U"dropzone") return true;
  if (tag == U"a" || tag == U"link") return attr == U"rel" || attr == U"rev";
  if (tag == U"td" || tag == U"th") return attr == U"headers";
  if (tag == U"form") return attr == U"accept-charset";
  if (tag == U"object") return attr == U"archive";
  return false;
}

// Rejoins the words with one space: "  x \n y " becomes "x y", and a value of white space alone
// becomes empty.
std::u32string joined_words(std::u32string_view value) {
  std::u32string out;
  size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && is_host_space(value[i])) ++i;
    size_t start = i;
    while (i < value.size() && !is_host_space(value[i])) ++i;
    if (i > start) {
      if (!out.empty()) out += U' ';
      out.append(value.substr(start, i - start));
    }
  }
  return out;
}

// Vertical tab and no-break space are not in the set, so end_data leaves a run holding one as it
// is.
bool is_ascii_space(char32_t c) { return c == U' ' || c == U'\n' || c == U'\t' || c == U'\f' || c == U'\r'; }

std::u32string from_xml(const xmlChar* s, size_t len) {
  return utf8_to_u32(std::string_view(reinterpret_cast<const char*>(s), len));
}

// A null pointer, as for an attribute without a value, becomes empty text.
std::u32string from_xml(const xmlChar* s) {
  return s == nullptr ? std::u32string() : from_xml(s, xmlStrlen(s));
}

// The builder's side of the parse: the events lxml hands the soup, and
// what the soup does with them.
struct Builder {
  Soup* soup = nullptr;
  std::vector<SoupNode*> stack;  // open tags, the root first
  std::u32string data;
  // Kept apart from data.empty() because an empty comment must still yield a node.
  bool has_data = false;
  // Once set it stays set, and parse_lxml_soup then discards the finished tree.
  bool unsure = false;

  SoupNode* current() { return stack.back(); }

  void add(SoupNode* node) {
    node->parent = current();
    current()->children.push_back(node);
  }

  // endData: a run of ASCII spaces outside pre/textarea shrinks to one
  // line break or space.
  void end_data(SoupNode::Kind kind = SoupNode::kText) {
    if (!has_data) return;
    bool preserved = false;
    // The entire stack is checked, so text in a b element inside pre is preserved too.
    for (const SoupNode* open : stack) preserved = preserved || keeps_whitespace(open->name);
    // "\n  \n" becomes "\n" and three spaces become one. The test also holds for empty data, so an
    // empty comment outside pre gets a single space as its body.
    if (!preserved && std::all_of(data.begin(), data.end(), is_ascii_space)) {
      data = data.find(U'\n') != std::u32string::npos ? U"\n" : U" ";
    }
    add(soup->make(kind, std::move(data)));
    data.clear();
    has_data = false;
  }

  void start(std::u32string name, std::vector<std::pair<std::u32string, std::u32string>> attrs) {
    // Pending text belongs to the element still open, so it is attached before the new tag goes on
    // the stack.
    end_data();
    SoupNode* tag = soup->make(SoupNode::kElement, std::move(name));
    for (auto& [key, value] : attrs) {
      if (is_word_list(tag->name, key)) value = joined_words(value);
    }
    tag->attrs = std::move(attrs);
    if (tag->name == U"meta" && (tag->attr(U"charset") != nullptr || tag->attr(U"http-equiv") != nullptr)) {
      unsure = true;  // the host rewrites the declared character set on output
    }
    add(tag);
    stack.push_back(tag);
  }

  // Closes the innermost open tag of that name along with everything opened inside it: with p, b
  // and i open, an end for b leaves p. An end that matches nothing is ignored. Index 0 is never
  // tried, so the root stays open and current() has a node to return.
  void end(std::u32string_view name) {
    end_data();
    for (size_t i = stack.size(); i-- > 1;) {
      if (stack[i]->name == name) {
        stack.resize(i);
        return;
      }
    }
  }

  // The parser may deliver one run in several pieces. Joining them gives one text node and lets
  // end_data judge the run as a whole.
  void text(std::u32string_view s) {
    data += s;
    has_data = true;
  }

  void comment(std::u32string s) {
    // The first flush ends the text before the comment; the second makes the body a node at once,
    // so it cannot merge with text that follows.
    end_data();
    data = std::move(s);
    has_data = true;
    end_data(SoupNode::kComment);
  }

  // Builds the body as it is printed after the DOCTYPE word: html with only a system identifier s
  // gives html SYSTEM "s". The node is added directly, so the white-space rule of end_data does
  // not apply.
  void doctype(const xmlChar* name, const xmlChar* pub, const xmlChar* sys) {
    end_data();
    std::u32string value = from_xml(name);
    if (pub != nullptr) {
      value += U" PUBLIC \"" + from_xml(pub) + U"\"";
      if (sys != nullptr) value += U" \"" + from_xml(sys) + U"\"";
    } else if (sys != nullptr) {
      value += U" SYSTEM \"" + from_xml(sys) + U"\"";
    }
    add(soup->make(SoupNode::kDoctype, std::move(value)));
  }
};

// Null while no builder is attached or once the parser has disabled its callbacks; the handlers
// that ask for it then do nothing.
Builder* builder_of(void* ctx) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  if (ctxt->_private == nullptr || ctxt->disableSAX) return nullptr;
  return static_cast<Builder*>(ctxt->_private);
}

// Passed on to libxml2's default handler, which creates the myDoc that parse_lxml_soup frees.
void on_start_document(void* ctx) {
  if (builder_of(ctx) != nullptr) xmlSAX2StartDocument(ctx);
}

void on_start(void* ctx, const xmlChar* name, const xmlChar** atts) {
  Builder* b = builder_of(ctx);
  if (b == nullptr) return;
  std::vector<std::pair<std::u32string, std::u32string>> attrs;
  for (const xmlChar** a = atts; a != nullptr && a[0] != nullptr; a += 2) {
    std::u32string key = from_xml(a[0]);
    std::u32string value = from_xml(a[1]);
    // A repeated key keeps its first place and takes the later value, so keys are unique and
    // sorting them in decode gives one definite order.
    auto same = std::find_if(attrs.begin(), attrs.end(), [&](const auto& kv) { return kv.first == key; });
    if (same != attrs.end()) {
      same->second = std::move(value);
    } else {
      attrs.emplace_back(std::move(key), std::move(value));
    }
  }
  b->start(from_xml(name), std::move(attrs));
}

void on_end(void* ctx, const xmlChar* name) {
  if (Builder* b = builder_of(ctx)) b->end(from_xml(name));
}

void on_characters(void* ctx, const xmlChar* ch, int len) {
  if (Builder* b = builder_of(ctx)) b->text(from_xml(ch, static_cast<size_t>(len)));
}

void on_comment(void* ctx, const xmlChar* value) {
  if (Builder* b = builder_of(ctx)) b->comment(from_xml(value));
}

void on_doctype(void* ctx, const xmlChar* name, const xmlChar* pub, const xmlChar* sys) {
  if (Builder* b = builder_of(ctx)) b->doctype(name, pub, sys);
}

void on_instruction(void* ctx, const xmlChar*, const xmlChar*) {
  if (Builder* b = builder_of(ctx)) b->unsure = true;
}

// Malformed markup is ordinary input in recovery mode, and libxml2's default handlers would print
// its errors to stderr.
void on_error(void*, const char*, ...) {}
void on_structured_error(void*, xmlErrorPtr) {}

// The text as lxml hands a host string to libxml2: its code points as
// UCS-4 in little-endian order.
std::string ucs4(std::u32string_view text) {
  std::string out(text.size() * 4, '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    // Shifting fixes the byte order whatever the machine's own: U+20AC becomes AC 20 00 00.
    for (int k = 0; k < 4; ++k) out[i * 4 + k] = static_cast<char>((c >> (8 * k)) & 0xFF);
  }
  return out;
}

// Whether the host's soup would warn that the text looks like a file name
// or an address (a short text without "<"): such texts go to the host,
// warning and all. This takes in a few more texts than the host warns of.
bool resembles_locator(std::u32string_view text) {
  // A plain "Done." is short, has no "<" and holds a full stop, so it is left to the host; a text
  // of 257 characters would pass.
  if (text.size() > 256 || text.find(U'<') != std::u32string_view::npos) return false;
  return text.find_first_of(U"/\\:.") != std::u32string_view::npos;
}

bool parseable(std::u32string_view text) {
  if (resembles_locator(text)) return false;
  for (char32_t c : text) {
    if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) return false;
  }
  return true;
}

// Counts elements only, with the root at 0, so p in body in html gives 3. The explicit stack lets
// it measure trees too deep for recursion.
size_t max_depth(const SoupNode* root) {
  size_t deepest = 0;
  std::vector<std::pair<const SoupNode*, size_t>> todo{{root, 0}};
  while (!todo.empty()) {
    auto [node, depth] = todo.back();
    todo.pop_back();
    deepest = std::max(deepest, depth);
    for (const SoupNode* c : node->children) {
      if (c->kind == SoupNode::kElement) todo.emplace_back(c, depth + 1);
    }
  }
  return deepest;
}

}  // namespace

std::unique_ptr<Soup> parse_lxml_soup(std::u32string_view html) {
  // Dropped before the checks, so the mark does not count towards the length tested in
  // resembles_locator.
  if (!html.empty() && html[0] == U'\uFEFF') html.remove_prefix(1);
  if (!parseable(html)) return nullptr;
  auto soup = std::make_unique<Soup>();
  soup->root_ = soup->make(SoupNode::kDocument, U"[document]");
  Builder builder;
  builder.soup = soup.get();
  builder.stack.push_back(soup->root_);

  // lxml's HTMLParser(recover=True) as a feed parser with a target: the
  // default HTML handlers, the target's events in place of tree building.
  htmlParserCtxtPtr ctxt = htmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, nullptr, XML_CHAR_ENCODING_NONE);
  if (ctxt == nullptr) return nullptr;
  const int options = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_COMPACT;
  htmlCtxtUseOptions(ctxt, options);
  // The handler table belongs to this context, so other users of libxml2 in the process keep
  // theirs.
  xmlSAXHandlerPtr sax = ctxt->sax;
  sax->initialized = XML_SAX2_MAGIC;
  sax->startElementNs = nullptr;
  sax->endElementNs = nullptr;
  sax->serror = on_structured_error;
  sax->warning = on_error;
  sax->error = on_error;
  sax->fatalError = on_error;
  sax->startDocument = on_start_document;
  sax->startElement = on_start;
  sax->endElement = on_end;
  sax->characters = on_characters;
  // Script and style bodies arrive here. Sharing the text handler makes them ordinary text nodes,
  // which string_form later leaves unescaped.
  sax->cdataBlock = on_characters;
  sax->internalSubset = on_doctype;
  sax->processingInstruction = on_instruction;
  sax->comment = on_comment;
  sax->reference = nullptr;
  ctxt->replaceEntities = 1;

  // Naming the encoding tells libxml2 how to read the bytes from ucs4, so it need not guess from
  // their content.
  bool ok = xmlCtxtResetPush(ctxt, nullptr, 0, nullptr, "UCS-4LE") == 0;
  if (ok) {
    // Attached only after a successful reset. The HTML flag and the options are applied again
    // below because the reset returns the context to its starting state.
    ctxt->_private = &builder;
    ctxt->progressive = 1;
    ctxt->html = 1;
    htmlCtxtUseOptions(ctxt, options);
    std::string bytes = ucs4(html);
    if (!bytes.empty()) htmlParseChunk(ctxt, bytes.data(), static_cast<int>(bytes.size()), 0);
    // The empty last chunk carries the terminate flag, which makes the parser finish and report
    // the end of elements still open.
    htmlParseChunk(ctxt, nullptr, 0, 1);
  }
  // builder is a local, so the context must not keep its address. Freeing the context does not
  // free myDoc, hence the separate call before it.
  ctxt->_private = nullptr;
  if (ctxt->myDoc != nullptr) xmlFreeDoc(ctxt->myDoc);
  ctxt->myDoc = nullptr;
  htmlFreeParserCtxt(ctxt);
  if (!ok || builder.unsure) return nullptr;
  // Flushes text that followed the last tag. The depth is measured once, after this; soup_append
  // and soup_replace do not update it.
  builder.end_data();
  soup->depth_ = max_depth(soup->root_);
  return soup;
}

bool fits_host_recursion(const Soup& soup) {
  // Two host frames a level (decode, decode_contents), with room to spare.
  // The native serialisation recurses too, two frames a level: past
  // kMaxNativeDepth (about 2.5 MB of a thread's stack) the host takes the
  // document whatever limit the host has set.
  constexpr size_t kMaxNativeDepth = 8000;
  // With a limit of 1000 the deepest tree accepted has depth 199: 4 * 199 + 200 is 996, while
  // depth 200 gives exactly 1000 and is refused.
  return soup.depth() <= kMaxNativeDepth &&
         4 * soup.depth() + 200 < static_cast<size_t>(Py_GetRecursionLimit());
}

// Children are pushed last to first so that the first is popped next. node itself is left out. The
// result is a finished list, so the caller may change the tree while going through it.
std::vector<SoupNode*> soup_find_all(SoupNode* node, std::u32string_view name) {
  std::vector<SoupNode*> out;
  std::vector<SoupNode*> todo(node->children.rbegin(), node->children.rend());
  while (!todo.empty()) {
    SoupNode* n = todo.back();
    todo.pop_back();
    if (n->kind != SoupNode::kElement) continue;
    if (name.empty() || n->name == name) out.push_back(n);
    todo.insert(todo.end(), n->children.rbegin(), n->children.rend());
  }
  return out;
}

// The search starts above node, so a table asking for "table" gets an outer one, never itself.
SoupNode* soup_find_parent(SoupNode* node, std::u32string_view name) {
  for (SoupNode* p = node->parent; p != nullptr; p = p->parent) {
    if (p->kind == SoupNode::kElement && p->name == name) return p;
  }
  return nullptr;
}

void soup_keep_span_attributes(SoupNode* node) {
  for (SoupNode* el : soup_find_all(node)) {
    auto& attrs = el->attrs;
    attrs.erase(std::remove_if(attrs.begin(), attrs.end(),
                               [](const auto& kv) { return kv.first != U"colspan" && kv.first != U"rowspan"; }),
                attrs.end());
  }
}

// child must have no parent, because an old parent's children would go on listing it.
void soup_append(SoupNode* parent, SoupNode* child) {
  child->parent = parent;
  parent->children.push_back(child);
}

// node must have a parent that lists it. The slot is reused, so siblings keep their positions, and
// node keeps its own children.
void soup_replace(SoupNode* node, SoupNode* replacement) {
  SoupNode* parent = node->parent;
  auto at = std::find(parent->children.begin(), parent->children.end(), node);
  *at = replacement;
  replacement->parent = parent;
  node->parent = nullptr;
}

namespace {

// Every "&" is escaped, even one that seems to begin an entity: the text "&lt;" comes out as
// "&amp;lt;".
void append_escaped(std::u32string& out, std::u32string_view s) {
  for (char32_t c : s) {
    switch (c) {
      case U'&': out += U"&amp;"; break;
      case U'<': out += U"&lt;"; break;
      case U'>': out += U"&gt;"; break;
      default: out += c;
    }
  }
}

void append_attribute(std::u32string& out, const std::u32string& key, std::u32string_view value) {
  std::u32string text;
  append_escaped(text, value);
  out += U' ';
  out += key;
  out += U'=';
  char32_t quote = U'"';
  // A value with only double quotes inside is wrapped in single quotes. One with both kinds keeps
  // double quotes outside and has its inner ones written as &quot;.
  if (text.find(U'"') != std::u32string::npos) {
    if (text.find(U'\'') != std::u32string::npos) {
      std::u32string swapped;
      for (char32_t c : text) {
        if (c == U'"') swapped += U"&quot;";
        else swapped += c;
      }
      text = std::move(swapped);
    } else {
      quote = U'\'';
    }
  }
  out += quote;
  out += text;
  out += quote;
}

// The output form of a string child: text escaped unless inside script or
// style; comments and doctypes with their marks.
std::u32string string_form(const SoupNode* n) {
  std::u32string out;
  switch (n->kind) {
    case SoupNode::kComment: return U"<!--" + n->text + U"-->";
    // When indenting, decode_contents strips this line break and writes its own.
    case SoupNode::kDoctype: return U"<!DOCTYPE " + n->text + U">\n";
    default:
      if (n->parent != nullptr && holds_cdata(n->parent->name)) return n->text;
      append_escaped(out, n->text);
      return out;
  }
}

// Tag.decode and decode_contents; `indent` is the indent level, -1 for
// none (str()).
void decode(const SoupNode* n, long indent, bool has_next, std::u32string& out);

// A pretty call arrives with indent 1 or more, since decode passes its own level plus one, so
// indent - 1 is a valid number of spaces. Otherwise indent is -1.
void decode_contents(const SoupNode* n, long indent, std::u32string& out) {
  const bool pretty = indent >= 0;
  const bool preserve = keeps_whitespace(n->name);
  for (size_t i = 0; i < n->children.size(); ++i) {
    const SoupNode* c = n->children[i];
    if (c->kind == SoupNode::kElement) {
      decode(c, indent, i + 1 < n->children.size(), out);
      continue;
    }
    std::u32string text = string_form(c);
    std::u32string_view shown = text;
    // Indented output strips each string and gives one left empty no line at all; compact output
    // keeps the text as it is.
    if (!shown.empty() && indent > 0 && !preserve) shown = host_strip(shown);
    if (shown.empty()) continue;
    if (pretty && !preserve) out.append(static_cast<size_t>(indent - 1), U' ');
    out += shown;
    if (pretty && !preserve) out += U'\n';
  }
}

void decode(const SoupNode* n, long indent, bool has_next, std::u32string& out) {
  const bool pretty = indent >= 0 && !keeps_whitespace(n->name);
  // Under pre or textarea the level becomes -1, which turns indentation off for the whole subtree,
  // although the start tag itself is still indented.
  const long inner = pretty ? indent + 1 : -1;
  if (n->kind == SoupNode::kDocument) {
    decode_contents(n, inner, out);
    return;
  }
  // A void element that has children is still written with an end tag, so they are not lost.
  const bool empty = n->children.empty() && is_void(n->name);
  std::vector<const std::pair<std::u32string, std::u32string>*> attrs;
  for (const auto& kv : n->attrs) attrs.push_back(&kv);
  // Output follows key order while attrs keeps the parser's. Sorting pointers leaves the node
  // unchanged.
  std::sort(attrs.begin(), attrs.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  const size_t indent_width = indent > 0 ? static_cast<size_t>(indent - 1) : 0;
  if (indent >= 0) out.append(indent_width, U' ');
  out += U'<';
  out += n->name;
  for (const auto* kv : attrs) append_attribute(out, kv->first, kv->second);
  if (empty) out += U'/';
  out += U'>';
  if (pretty) out += U'\n';
  const size_t contents_at = out.size();
  decode_contents(n, inner, out);
  // A last child with an end tag leaves its line open because has_next is false, so the break is
  // supplied here before this element's end tag.
  if (pretty && out.size() > contents_at && out.back() != U'\n') out += U'\n';
  if (!empty) {
    if (pretty) out.append(indent_width, U' ');
    out += U"</";
    out += n->name;
    out += U'>';
    if (indent >= 0 && has_next) out += U'\n';
  }
}

}  // namespace

std::u32string soup_str(const SoupNode* node) {
  std::u32string out;
  if (node->kind == SoupNode::kElement || node->kind == SoupNode::kDocument) {
    decode(node, -1, false, out);
  } else {
    out = string_form(node);
  }
  return out;
}

// From level 0 at the document, html starts at column 0, body at 1, a p inside it at 2 and that
// paragraph's text at 3.
std::u32string soup_prettify(const SoupNode* node) {
  std::u32string out;
  decode(node, 0, false, out);
  return out;
}

}  // namespace vexto::wordbase
