/*
 * Reads the store's XML answers by searching for literal tags, without building a tree. xml_blocks
 * cuts out repeated elements, xml_element takes one value from such a block or from the whole
 * body, and read_listing combines them into entries and the next token. Values are unescaped only
 * after being cut out, so escaped characters cannot be taken for tags.
 */
#include "storage/s3_xml.h"

#include <cstdint>

#include "core/unicode.h"

namespace vexto::storage {

namespace {

// The code point of a character reference's digits ("x41" or "65"), or
// nullopt when they are not a number naming a character XML allows.
std::optional<char32_t> reference_code_point(std::string_view digits) {
  int base = 10;
  if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  uint32_t cp = 0;
  for (char c : digits) {
    int d = c >= '0' && c <= '9'               ? c - '0'
            : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
    if (d < 0) return std::nullopt;
    cp = cp * base + d;
    // Checked after each digit, so the next multiplication starts from at most 0x10FFFF and cannot
    // overflow 32 bits. For "x41" the value goes from 4 to 4 * 16 + 1 = 65, which is "A".
    if (cp > 0x10FFFF) return std::nullopt;
  }
  if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(cp);
}

std::optional<int64_t> non_negative_integer(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tests before multiplying, so `value` never overflows. At 922337203685477580 a further 7
    // gives exactly INT64_MAX and is accepted, while an 8 lowers the limit to 922337203685477579
    // and is refused.
    if (value > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

// Works in one pass and never rereads its output, so "&amp;lt;" becomes "&lt;" and not "<". An
// unknown or invalid reference is copied unchanged, as is a "&" with no ";" after it.
std::string xml_unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out.push_back(s[i]);
      continue;
    }
    size_t end = s.find(';', i);
    if (end == std::string_view::npos) {
      out.push_back(s[i]);
      continue;
    }
    std::string_view entity = s.substr(i + 1, end - i - 1);
    std::optional<char32_t> cp;
    if (entity == "amp") out.push_back('&');
    else if (entity == "lt") out.push_back('<');
    else if (entity == "gt") out.push_back('>');
    else if (entity == "quot") out.push_back('"');
    else if (entity == "apos") out.push_back('\'');
    else if (!entity.empty() && entity[0] == '#' && (cp = reference_code_point(entity.substr(1)))) append_utf8(out, *cp);
    else out.append(s.substr(i, end - i + 1));
    i = end;
  }
  return out;
}

// Returns the first match at or after `from`. The opening tag must match exactly, so one with
// attributes is not found. An absent or unclosed element gives nullopt, an empty one gives an
// empty string.
std::optional<std::string> xml_element(std::string_view xml, std::string_view tag, size_t from) {
  std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
  size_t start = xml.find(open, from);
  if (start == std::string_view::npos) return std::nullopt;
  start += open.size();
  size_t end = xml.find(close, start);
  if (end == std::string_view::npos) return std::nullopt;
  return xml_unescape(xml.substr(start, end - start));
}

// The views point into `xml`, so its text must outlive them. An unclosed block ends the search,
// and the blocks before it are still returned.
std::vector<std::string_view> xml_blocks(std::string_view xml, std::string_view tag) {
  std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
  std::vector<std::string_view> blocks;
  for (size_t pos = xml.find(open); pos != std::string_view::npos; pos = xml.find(open, pos)) {
    size_t start = pos + open.size();
    size_t end = xml.find(close, start);
    if (end == std::string_view::npos) break;
    blocks.push_back(xml.substr(start, end - start));
    pos = end + close.size();
  }
  return blocks;
}

std::vector<ListedObject> read_listing(std::string_view body, std::string& token) {
  std::vector<ListedObject> entries;
  for (std::string_view block : xml_blocks(body, "Contents")) {
    ListedObject entry;
    entry.key = xml_element(block, "Key").value_or("");
    // A missing size counts as 0, but one that is present and empty, signed or too large makes the
    // whole listing fail.
    std::optional<int64_t> size = non_negative_integer(xml_element(block, "Size").value_or("0"));
    if (!size) {
      throw S3Error("InvalidResponse", 0,
                    "S3 operation failed; code: InvalidResponse, message: listed object size is not a number");
    }
    entry.size = *size;
    entries.push_back(std::move(entry));
  }
  for (std::string_view block : xml_blocks(body, "CommonPrefixes")) {
    ListedObject entry;
    // Read inside the block, because a listing also has a Prefix element of its own that repeats
    // the request's prefix.
    entry.key = xml_element(block, "Prefix").value_or("");
    entry.is_prefix = true;
    entries.push_back(std::move(entry));
  }
  bool truncated = xml_element(body, "IsTruncated").value_or("false") == "true";
  // The token is emptied unless the listing says it is truncated, and ObjectLister takes an empty
  // token as the end.
  token = truncated ? xml_element(body, "NextContinuationToken").value_or("") : "";
  return entries;
}

}  // namespace vexto::storage
