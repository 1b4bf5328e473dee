/*
 * Digs the answer text out of parsed server answers and supplies the text helpers around it:
 * escape decoding, MD5 digests, a prompt hash, a prompt key and cutting between marks. The answer
 * lookup tries the fixed places of the first choice, then falls back on a depth-first search of
 * the whole value. Shapes the host could not index end as std::invalid_argument, which keeps them
 * apart from an answer that merely has no text. Nothing is remembered between calls, and the two
 * loops that may run long poll host signals so that they can be interrupted.
 */
#include "llm/answer_text.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "core/digest.h"
#include "core/host_gil.h"
#include "core/host_signals.h"
#include "core/unicode.h"
#include "llm/diag_line.h"

namespace vexto::llm {

namespace {

// Zero and false do not count as empty, so a search by key stops at them; is_usable is the
// stricter test.
bool is_empty(const Json& v) {
  return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()) ||
         ((v.is_array() || v.is_object()) && v.empty());
}

// Present and neither empty, false nor zero.
bool is_usable(const Json* v) {
  if (v == nullptr || is_empty(*v)) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() != 0;
  // Left over are non-empty texts, arrays and objects, so a content made of a list of parts is
  // usable and is handed on as it stands.
  return true;
}

bool is_scalar(const Json& v) { return v.is_null() || v.is_number() || v.is_boolean(); }

// The result points into the object, so it lives no longer than the object does; nullptr tells a
// missing member from one that is null.
const Json* member(const Json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// The host fails on `"choices" in x` and `x["..."]` for these shapes.
void check_indexable(const Json& v, const char* what) {
  // Texts, arrays and objects pass, since the host can run `in` on them; the caller then handles
  // each of these shapes itself.
  if (is_scalar(v)) throw std::invalid_argument(std::string("argument of type '") + what + "' is not iterable");
}

}  // namespace

// The result points into data, which must outlive it. In {"a": {"content": "x"}, "content": "y"} a
// search for content gives "y"; were the outer content "", it would give "x".
const Json* find_non_empty(const Json& data, const std::string& key) {
  if (data.is_object()) {
    auto own = data.find(key);
    if (own != data.end() && !is_empty(*own)) return &*own;
    for (const Json& value : data) {
      if (!value.is_object() && !value.is_array()) continue;
      if (const Json* found = find_non_empty(value, key)) return found;
    }
  } else if (data.is_array()) {
    for (const Json& item : data) {
      if (const Json* found = find_non_empty(item, key)) return found;
    }
  }
  return nullptr;
}

Json answer_content(const Json& line_json) {
  check_indexable(line_json, "answer");
  // On text the host's `in` is a substring test, and the indexing after it fails. Text without the
  // word holds no members, so it runs through to the "" at the end.
  if (line_json.is_string() && line_json.get_ref<const std::string&>().find("choices") != std::string::npos) {
    throw std::invalid_argument("string indices must be integers");
  }
  if (line_json.is_array()) {
    for (const Json& item : line_json) {
      // Membership in a list compares whole items: ["choices"] throws, while [{"choices": []}]
      // goes on to the search at the end.
      if (item == "choices") throw std::invalid_argument("list indices must be integers or slices, not str");
    }
  }
  if (line_json.is_object()) {
    if (const Json* choices = member(line_json, "choices")) {
      check_indexable(*choices, "choices");
      // JSON keys are text, so looking up 0 in a filled object fails. An empty object or array
      // counts as no choices and leads to the search at the end.
      if (choices->is_object() && !choices->empty()) throw std::invalid_argument("KeyError: 0");
      if (choices->is_array() && !choices->empty()) {
        const Json& first = (*choices)[0];
        check_indexable(first, "choice");
        if (first.is_object()) {
          if (const Json* delta = member(first, "delta")) {
            check_indexable(*delta, "delta");
            // Only content is taken from a delta here; a delta with nothing but reasoning is left
            // to the search at the end.
            if (delta->is_object() && is_usable(member(*delta, "content"))) return (*delta)["content"];
          }
          if (const Json* message = member(first, "message")) {
            check_indexable(*message, "message");
            if (message->is_object()) {
              for (const char* name : {"content", "reason_content", "reasoning"}) {
                if (is_usable(member(*message, name))) return (*message)[name];
              }
            }
          }
        }
      }
    }
  }
  // Each name is tried over the whole value before the next, so a deeply nested content comes
  // before reasoning near the top. When the first non-empty hit is 0 or false, the next name is
  // tried, not a deeper hit.
  for (const char* name : {"content", "reason_content", "reasoning"}) {
    const Json* found = find_non_empty(line_json, name);
    if (is_usable(found)) return *found;
  }
  return "";
}

std::u32string decode_unicode_escape(const std::u32string& text) {
  auto hex_value = [](char32_t c) -> int {
    if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
    if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a' + 10);
    if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A' + 10);
    return -1;
  };
  std::u32string out;
  out.reserve(text.size());
  // steps counts passes, not characters: i jumps by 6 over an escape and could miss the multiples
  // of 4096 that trigger the poll.
  size_t i = 0, steps = 0;
  while (i < text.size()) {
    if ((steps++ & 0xFFF) == 0) poll_host_signals();  // a long answer of escapes takes seconds
    // An escape needs six characters, so one cut off by the end of the text is copied as it
    // stands.
    if (text[i] == U'\\' && i + 6 <= text.size() && text[i + 1] == U'u') {
      char32_t code = 0;
      bool ok = true;
      for (size_t k = 2; k < 6; ++k) {
        int h = hex_value(text[i + k]);
        if (h < 0) {
          ok = false;
          break;
        }
        // Each digit moves the earlier ones up by four bits: 4, e, 2, d become 0x4E2D.
        code = code * 16 + static_cast<char32_t>(h);
      }
      if (ok) {
        std::u32string escape = text.substr(i, 6);
        // Escapes are taken singly, so the two halves of a surrogate pair are not joined into one
        // character; both stay as twelve written characters.
        if (code >= 0xD800 && code <= 0xDFFF) {
          out += escape;  // a lone surrogate cannot be printed: kept as written
        } else {
          // Worded like the host's printed match object: the span counts characters of the input,
          // and the backslash is doubled as in a quoted string.
          std::string match = "<re.Match object; span=(" + std::to_string(i) + ", " + std::to_string(i + 6) +
                              "), match='\\\\" + u32_to_utf8(escape.substr(1)) + "'>";
          std::string character;
          append_utf8(character, code);
          say({match, character});
          out += code;
        }
        i += 6;
        continue;
      }
    }
    // Plain characters and broken escapes advance by one only, so a valid escape that starts right
    // after a stray backslash is still found.
    out += text[i++];
  }
  return out;
}

std::string strict_utf8(pybind11::handle text) {
  if (!PyUnicode_Check(text.ptr())) {
    throw pybind11::type_error("expected str, got " + std::string(Py_TYPE(text.ptr())->tp_name));
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (data == nullptr) throw pybind11::error_already_set();
  // The buffer belongs to the text object, so its bytes are copied; passing the size keeps NUL
  // characters inside the text.
  return std::string(data, static_cast<size_t>(size));
}

std::string getmd5(const std::string& utf8) { return md5_hex(utf8); }

std::string host_getmd5(pybind11::handle text) {
  if (!PyUnicode_Check(text.ptr())) {
    throw pybind11::type_error("expected str, got " + std::string(Py_TYPE(text.ptr())->tp_name));
  }
  // Kind and data are only meaningful once the string is in its ready form, so this must come
  // before they are read.
  if (PyUnicode_READY(text.ptr()) != 0) throw pybind11::error_already_set();
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text.ptr());
  const int kind = PyUnicode_KIND(text.ptr());
  const void* data = PyUnicode_DATA(text.ptr());
  const bool ascii = PyUnicode_IS_ASCII(text.ptr());
  Md5Digest md5;
  // The text's UTF-8, encoded a slice at a time without the GIL (the text
  // cannot change while we hold it), with Ctrl-C heard between slices.
  constexpr Py_ssize_t kSlice = 1 << 16;
  Py_ssize_t surrogates = -1, surrogates_end = -1;
  {
    HostGilRelease release;
    // UTF-8 takes at most four bytes a character, so a slice of 65536 characters fits in 262144
    // bytes and the encoder below needs no bounds checks.
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[4 * kSlice]);
    for (Py_ssize_t at = 0; at < length && surrogates < 0; at += kSlice) {
      poll_host_signals();
      const Py_ssize_t end = std::min(length, at + kSlice);
      if (ascii) {
        // ASCII text is stored one byte a character and is its own UTF-8, so it is hashed in place
        // without the buffer.
        md5.update(std::string_view(static_cast<const char*>(data) + at, static_cast<size_t>(end - at)));
        continue;
      }
      unsigned char* out = buffer.get();
      for (Py_ssize_t i = at; i < end; ++i) {
        const Py_UCS4 c = PyUnicode_READ(kind, data, i);
        if (c < 0x80) {
          *out++ = static_cast<unsigned char>(c);
        } else if (c < 0x800) {
          *out++ = static_cast<unsigned char>(0xC0 | (c >> 6));
          *out++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
          // Only the position is noted here, because raising the host's error needs the GIL;
          // setting it also ends the outer loop.
          if (c >= 0xD800 && c <= 0xDFFF) {
            surrogates = i;
            break;
          }
          *out++ = static_cast<unsigned char>(0xE0 | (c >> 12));
          *out++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
          *out++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else {
          *out++ = static_cast<unsigned char>(0xF0 | (c >> 18));
          *out++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
          *out++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
          *out++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        }
      }
      md5.update(std::string_view(reinterpret_cast<const char*>(buffer.get()), static_cast<size_t>(out - buffer.get())));
    }
    if (surrogates >= 0) {
      // The end is exclusive, as the host's error wants it: surrogates at 5 and 6 give 5 and 7.
      surrogates_end = surrogates + 1;
      while (surrogates_end < length) {
        const Py_UCS4 c = PyUnicode_READ(kind, data, surrogates_end);
        if (c < 0xD800 || c > 0xDFFF) break;
        ++surrogates_end;
      }
    }
  }
  if (surrogates >= 0) {
    // The host's strict encoder names the whole run of surrogates.
    PyObject* error = PyObject_CallFunction(PyExc_UnicodeEncodeError, "sOnns", "utf-8", text.ptr(), surrogates,
                                            surrogates_end, "surrogates not allowed");
    // If the error object cannot be built, the host already has that failure set, and it is the
    // one thrown below.
    if (error != nullptr) {
      PyErr_SetObject(PyExc_UnicodeEncodeError, error);
      Py_DECREF(error);
    }
    throw pybind11::error_already_set();
  }
  return md5.hex();
}

// Cutting before encoding keeps multi-byte characters whole. Eight hex digits give 0 to
// 4294967295, which int64_t holds without a sign change, and texts that share their first 50
// characters share the number.
int64_t stable_hash(const std::u32string& text) {
  std::string digest = md5_hex(u32_to_utf8(text.substr(0, 50)));
  return static_cast<int64_t>(std::stoull(digest.substr(0, 8), nullptr, 16));
}

// Prefers the value that follows factorName, provided the word is not at the very start. From
// {"factorName": "price", "x": 1} the part between colon and comma is taken and its quotes
// dropped, giving " price" with its leading space. An empty value falls through to the key made of
// collected characters.
std::u32string factor_key(const std::u32string& text) {
  static const std::u32string kWord = U"factorName";
  size_t p = text.find(kWord);
  if (p != std::u32string::npos && p > 0) {
    std::u32string rest = text.substr(p);
    size_t colon = rest.find(U':');
    if (colon != std::u32string::npos) rest = rest.substr(colon + 1);
    size_t comma = rest.find(U',');
    // Without a comma the last character is dropped, which takes the closing brace off
    // {"factorName":"price"}.
    std::u32string value = comma != std::u32string::npos ? rest.substr(0, comma)
                                                         : rest.substr(0, rest.empty() ? 0 : rest.size() - 1);
    std::u32string cleaned;
    for (char32_t c : value) {
      if (c != U'"' && c != U'\'') cleaned += c;
    }
    if (!cleaned.empty()) return cleaned.substr(0, 50);
  }
  std::u32string collected;
  // Adds distinct characters in order of appearance. Both calls share collected, so the limit of
  // 20 holds for them together.
  auto collect = [&](auto wanted) {
    for (char32_t c : text) {
      if (collected.size() >= 20) return;
      if (wanted(c) && collected.find(c) == std::u32string::npos) collected += c;
    }
  };
  collect([](char32_t c) { return c >= 0x4E00 && c <= 0x9FA5; });
  if (collected.size() < 20) {
    collect([](char32_t c) {
      return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9');
    });
  }
  if (collected.size() >= 20) return collected;
  // The text's start makes up for too few distinct characters: "ab ab" gives "ab,ab ab". The comma
  // keeps the key from being empty, and 19 + 1 + 30 characters keep it within 50.
  return collected + U"," + text.substr(0, 30);
}

// With the mark ":", "a:b:c" and "a:b" both give "b", while "abc" comes back whole. For ":b" the
// result is "b", or ":b" when not_at_start is set.
std::string cut_between(const std::string& text, std::string_view mark, bool not_at_start) {
  size_t first = text.find(mark);
  if (first == std::string::npos || (not_at_start && first == 0)) return text;
  size_t from = first + mark.size();
  size_t second = text.find(mark, from);
  return text.substr(from, second == std::string::npos ? std::string::npos : second - from);
}

}  // namespace vexto::llm
