// Conversions between UTF-8, code points and host strings.
//
// Characters are counted as the host counts them: one code point each.
// Lone surrogates are legal in host strings; in UTF-8 they travel in the
// generalised three-byte form, so a round trip through C++ keeps them.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

namespace vexto {

// Decodes UTF-8 (surrogates accepted in three-byte form); every byte that
// starts no valid sequence becomes U+FFFD.
std::u32string utf8_to_u32(std::string_view s);
// Strict UTF-8 (encoded surrogates, overlongs, code points above U+10FFFF
// and truncated sequences refused), each byte b of an invalid sequence
// becoming the surrogate escape U+DC00 + b: the host's os.fsdecode of the
// bytes of a name that is not UTF-8.
std::u32string utf8_to_u32_escaped(std::string_view s);

// Encodes code points as UTF-8; surrogates are written in three-byte form.
std::string u32_to_utf8(std::u32string_view s);
void append_utf8(std::string& out, char32_t c);

// Host str -> code points, without loss. Raises TypeError for a non-str.
std::u32string to_u32(pybind11::handle str);

// Code points / UTF-8 -> host str.
pybind11::str to_py(std::u32string_view s);
pybind11::str utf8_to_py(std::string_view s);
pybind11::str utf8_to_py_escaped(std::string_view s);  // as utf8_to_u32_escaped

// Host str -> UTF-8 (surrogates in three-byte form).
std::string to_utf8(pybind11::handle str);

}  // namespace vexto
