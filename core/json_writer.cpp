/*
 * Writes Json values as text in the format of the host's json.dumps. json_dumps makes a Writer
 * over a local string, and the Writer walks the value recursively, appending to that one buffer
 * and passing the depth along for indentation. Strings and keys go through append_json_string and
 * finite floats through float_repr, both of which also work on their own.
 */
#include "core/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/unicode.h"

namespace vexto {

std::string float_repr(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)XX
  char buf[64];
  // 123.5 gives 1.235e+02, which is split below into the digits 1235 and the exponent 2.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  // The sign is taken from the text, not by comparing with zero, so -0.0 keeps its minus.
  bool negative = sci[0] == '-';
  if (negative) sci.erase(0, 1);
  size_t e = sci.find('e');
  int exponent = std::stoi(sci.substr(e + 1));
  std::string digits;
  for (size_t i = 0; i < e; ++i) {
    if (sci[i] != '.') digits.push_back(sci[i]);
  }
  std::string out = negative ? "-" : "";
  // The host switches to exponent notation below 1e-4 and from 1e16 on.
  if (exponent < -4 || exponent >= 16) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    char ebuf[16];
    // At least two exponent digits: 1e-5 is written 1e-05, while 5e-324 keeps its three.
    std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += ebuf;
  } else if (exponent < 0) {
    out += "0.";
    // 0.00012345 has exponent -4, so three zeros go between the point and the digits.
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    size_t int_len = static_cast<size_t>(exponent) + 1;
    // The digits end before the point does: 100.0 has the single digit 1 and int_len 3, so two
    // zeros and .0 are added. Otherwise the point falls inside the digits, as in 123.5.
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, int_len);
      out += '.';
      out.append(digits, int_len);
    }
  }
  return out;
}

static void append_u_escape(std::string& out, unsigned code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u%04x", code);
  out += buf;
}

void append_json_string(std::string& out, std::string_view utf8, bool ensure_ascii) {
  out.push_back('"');
  for (char32_t c : utf8_to_u32(utf8)) {
    switch (c) {
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\b': out += "\\b"; continue;
      case U'\f': out += "\\f"; continue;
      default: break;
    }
    if (c < 0x20) {
      append_u_escape(out, c);
    } else if (!ensure_ascii || (c >= 0x20 && c <= 0x7E)) {
      append_utf8(out, c);
    } else if (c >= 0x10000) {
      unsigned v = c - 0x10000;
      append_u_escape(out, 0xD800 | (v >> 10));
      append_u_escape(out, 0xDC00 | (v & 0x3FF));
    } else {
      append_u_escape(out, c);
    }
  }
  out.push_back('"');
}

namespace {

class Writer {
 public:
  Writer(const JsonDumpOptions& options, std::string& out) : opt_(options), out_(out) {}

  void write(const Json& v, int depth) {
    switch (v.type()) {
      case Json::value_t::null: out_ += "null"; break;
      case Json::value_t::boolean: out_ += v.get<bool>() ? "true" : "false"; break;
      case Json::value_t::number_integer: out_ += std::to_string(v.get<int64_t>()); break;
      case Json::value_t::number_unsigned: out_ += std::to_string(v.get<uint64_t>()); break;
      case Json::value_t::number_float: write_float(v.get<double>()); break;
      case Json::value_t::string: append_json_string(out_, v.get_ref<const std::string&>(), opt_.ensure_ascii); break;
      case Json::value_t::array: write_array(v, depth); break;
      case Json::value_t::object: write_object(v, depth); break;
      case Json::value_t::binary:
      case Json::value_t::discarded: out_ += "null"; break;
    }
  }

 private:
  // Non-finite values are handled here because float_repr spells them nan and inf, as repr() does,
  // not as json.dumps does.
  void write_float(double d) {
    if (std::isnan(d)) out_ += "NaN";
    else if (std::isinf(d)) out_ += d > 0 ? "Infinity" : "-Infinity";
    else out_ += float_repr(d);
  }

  void newline(int depth) {
    out_.push_back('\n');
    // Callers check that indent is not negative; a negative one would turn into a huge size_t.
    // Indent 0 gives line breaks without spaces.
    out_.append(static_cast<size_t>(opt_.indent) * static_cast<size_t>(depth), ' ');
  }

  void separator(int depth) {
    if (opt_.indent < 0) {
      out_ += ", ";
    } else {
      out_ += ',';
      newline(depth);
    }
  }

  void write_array(const Json& v, int depth) {
    // Empty containers stay on one line even with an indent.
    if (v.empty()) { out_ += "[]"; return; }
    out_ += '[';
    if (opt_.indent >= 0) newline(depth + 1);
    bool first = true;
    for (const auto& item : v) {
      // If the hook throws, the exception leaves json_dumps and the partial text is dropped with
      // its local buffer.
      if (opt_.each_element) opt_.each_element();
      if (!first) separator(depth + 1);
      first = false;
      write(item, depth + 1);
    }
    if (opt_.indent >= 0) newline(depth);
    out_ += ']';
  }

  void write_object(const Json& v, int depth) {
    if (v.empty()) { out_ += "{}"; return; }
    out_ += '{';
    if (opt_.indent >= 0) newline(depth + 1);
    bool first = true;
    for (const auto& [key, item] : v.items()) {
      if (opt_.each_element) opt_.each_element();
      if (!first) separator(depth + 1);
      first = false;
      append_json_string(out_, key, opt_.ensure_ascii);
      out_ += ": ";
      write(item, depth + 1);
    }
    if (opt_.indent >= 0) newline(depth);
    out_ += '}';
  }

  // Both members are references, so the options and the buffer must outlive the Writer.
  const JsonDumpOptions& opt_;
  std::string& out_;
};

}  // namespace

std::string json_dumps(const Json& value, const JsonDumpOptions& options) {
  std::string out;
  Writer(options, out).write(value, 0);
  return out;
}

std::string styled_line(std::string_view style, std::string_view content) {
  // The extra braces around content matter: a plain pair of strings would become an array, not an
  // object.
  Json line = {{"style", std::string(style)}, {"message", {{"content", std::string(content)}}}};
  return json_dumps(line) + "\n";
}

}  // namespace vexto
