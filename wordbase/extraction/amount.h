// Money amounts and prices named in a short Chinese text, in yuan.
#pragma once

#include <string>
#include <string_view>

#include "wordbase/extraction/question_text.h"

namespace vexto::wordbase {

struct AmountResult {
  std::u32string txt;  // the last numeral read in a money context
  HostNumber amount;
  long position = -1;
};

// get_word_amt: numerals accepted only where their neighbours mark them as
// money; `money_gate` rejects at once a text with no money word. Neither
// reader warns: a phrase the numeral conversion keeps is read as it stands.
AmountResult word_amount(std::u32string_view question, bool money_gate);

// get_word_price: every numeral counts; the position is a character offset
// of the converted text. `txt` stays empty.
AmountResult word_price(std::u32string_view question);

}  // namespace vexto::wordbase
