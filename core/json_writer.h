// JSON text exactly as the host's json.dumps writes it.
//
// Values are nlohmann::ordered_json (key order kept). The writer follows the
// host's rules: ", " and ": " separators (or "," and ": " with an indent),
// floats as repr() writes them, NaN/Infinity spelled out, and either
// \uXXXX escapes for everything outside printable ASCII (ensure_ascii) or raw
// UTF-8 with only control characters, quote and backslash escaped.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace vexto {

using Json = nlohmann::ordered_json;

struct JsonDumpOptions {
  bool ensure_ascii = true;
  int indent = -1;  // -1: single line; otherwise spaces per level
  // Called before each element of an array or object, at every level: a
  // long write's check of the host's signals (it may throw).
  void (*each_element)() = nullptr;
};

std::string json_dumps(const Json& value, const JsonDumpOptions& options = {});

// repr() of a float: shortest text that reads back to the same double.
std::string float_repr(double value);

// A JSON string literal (with quotes) for UTF-8 text.
void append_json_string(std::string& out, std::string_view utf8, bool ensure_ascii);

// The progress lines of the streams: {"style": <style>, "message":
// {"content": <content>}} and a line feed, as the host's json.dumps writes it
// (non-ASCII escaped).
std::string styled_line(std::string_view style, std::string_view content);

// The streams' separator line, written compactly.
inline constexpr std::string_view kSeparatorLine = "{\"style\":\"br\",\"message\":{\"content\":\"\"}}\n";

}  // namespace vexto
