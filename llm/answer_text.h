// Reading answer text out of parsed server answers, and the small text
// helpers of the client: escapes, digests, the sticky hash, the factor key.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json_writer.h"

namespace vexto::llm {

// The host's json.dumps(value, ensure_ascii=False) of a JSON value.
inline std::string dumps_kept(const Json& value) { return json_dumps(value, {/*ensure_ascii=*/false}); }

// The first non-empty value stored under `key`, depth-first (an object's
// own member before anything nested in it); nullptr when there is none.
const Json* find_non_empty(const Json& data, const std::string& key);

// The answer text of a parsed answer or stream chunk: the first choice's
// delta or message content (then its reasoning names), else the first
// non-empty content / reason_content / reasoning anywhere, else "".
// Throws std::invalid_argument for the shapes the host cannot index.
Json answer_content(const Json& line_json);

// Replaces each "\uXXXX" escape by its character, one escape at a time, and
// prints one diagnostic line per replacement. Surrogate escapes stay.
std::u32string decode_unicode_escape(const std::u32string& text);

// MD5 of the UTF-8 text, 32 lower-case hex digits.
std::string getmd5(const std::string& utf8);
// getmd5 of a host text, as its UTF-8 (strict: a surrogate raises the
// host's UnicodeEncodeError), read a slice at a time hearing Ctrl-C.
std::string host_getmd5(pybind11::handle text);

// A host text as UTF-8, failing as the host's strict encoding does on a
// lone surrogate (TypeError for what is not text).
std::string strict_utf8(pybind11::handle text);

// First 8 hex digits of the MD5 of the first 50 characters, as a number.
int64_t stable_hash(const std::u32string& text);

// The factor key (1 to 50 characters) that names what a prompt is about.
std::u32string factor_key(const std::u32string& text);

// The text between the first `mark` and the next one (or the end); the
// text unchanged when `mark` is absent, or stands at its very start while
// `not_at_start` holds. The think cut is cut_between(a, "</think>", true).
std::string cut_between(const std::string& text, std::string_view mark, bool not_at_start);

}  // namespace vexto::llm
