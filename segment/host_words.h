// The cuts as host functions: host str in, host strs out, built straight
// from the caller's string without a C++ string per word. They are plain
// built-in functions rather than pybind11 ones: a call on a short UI
// string costs less than the binding layer's dispatch would.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "segment/segmenter.h"

namespace vexto::segment {

// jieba.lcut(sentence) as a list of str. `sentence` must be a str.
pybind11::list host_cut(pybind11::handle sentence);

// The code points of the host str `s`: its own storage when it holds four
// bytes a character, else a copy into `scratch`, whose storage is reused.
std::u32string_view host_code_points(PyObject* s, std::u32string& scratch);

// The list of str of the words `spans` of `sentence`, a host str whose code
// points are `text`. GIL required.
pybind11::list host_word_list(PyObject* sentence, std::u32string_view text, std::span<const WordSpan> spans);

// Makes the host object of one tagged word from new references to its word
// and flag; nullptr with a host error set fails the call.
using MakeTaggedWord = PyObject* (*)(PyObject* word, PyObject* flag);

// A built-in function `name(argument)` of one argument, by position or by
// keyword, that returns `body(argument)`; a C++ exception becomes the host
// error it carries. A call costs less than the binding layer's dispatch.
// `module`, when given, is the name its __module__ shows.
using OneArgumentBody = std::function<pybind11::object(pybind11::handle)>;
pybind11::object one_argument_builtin(const char* name, const char* doc, const char* argument, OneArgumentBody body,
                                      pybind11::handle module = pybind11::handle());

// A built-in `name(sentence)`: the list of words, or an iterator over it
// when `iterator` (jieba.cut's shape).
pybind11::object cut_function(const char* name, bool iterator);

// A built-in `name(sentence)`: the list of make_word(word, flag) of
// jieba.posseg.lcut.
pybind11::object tagged_cut_function(const char* name, MakeTaggedWord make_word);

}  // namespace vexto::segment
