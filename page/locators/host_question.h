// The line and keyword locators' question cut, from the host's question: a
// factor dictionary or a question text, written as JSON first.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "page/locators/question_recipe.h"

namespace vexto::page {

// GIL held. A dictionary question with `bformat` fails as the host's str
// methods would.
std::u32string host_question_cut(const pybind11::object& qq, bool bformat, const RecipeVariant& variant);

// The JSON-mode question of a factor question text: an answer template
// of the factor's own keys, `key` asking for `request` and a quality
// rating, then the text after the template with its required-keys
// sentence naming `required` (such as "page,quality"). GIL held.
std::u32string template_question(std::u32string_view qq, const char32_t* key, std::u32string_view request,
                                 std::u32string_view required);

// The host's truth of a flag argument. GIL held.
bool host_truth(const pybind11::handle& value);

}  // namespace vexto::page
