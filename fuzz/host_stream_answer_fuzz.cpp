// The lines of a streamed chat answer (server-sent events) and the answer
// pieces read from them, as the stream readers take them apart. The host
// interpreter takes the diagnostics lines the readers print.
#include "fuzz/fuzz_input.h"
#include "fuzz/host_session.h"
#include "core/unicode.h"
#include "llm/answer_text.h"
#include "llm/chat_request.h"

using vexto::Json;

namespace {

void read_line(const std::string& line) {
  std::string trimmed = vexto::llm::strip_space(line);
  if (trimmed == "data: [DONE]" || trimmed == "[DONE]") return;
  std::optional<std::string> text = vexto::llm::event_data(line);
  if (!text) return;
  Json line_json = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (line_json.is_discarded()) return;
  try {
    Json content = vexto::llm::answer_content(line_json);
    if (content.is_string()) {
      vexto::llm::decode_unicode_escape(vexto::utf8_to_u32(content.get<std::string>()));
    } else {
      vexto::llm::dumps_kept(content);
    }
  } catch (const std::invalid_argument&) {  // the host's TypeError or KeyError for a line without a piece
  }
  vexto::llm::find_non_empty(line_json, "content");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vexto::fuzz::start_host();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vexto::fuzz::start_host();
  std::string_view body = vexto::fuzz::bytes_of(data, size);
  // The transfer refuses lines that are not UTF-8 before they are read.
  if (vexto::u32_to_utf8(vexto::utf8_to_u32(body)) != body) return 0;
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    read_line(std::string(body.substr(start, end - start)));
    start = end + 1;
  }
  vexto::llm::cut_between(std::string(body), "```json", true);
  return 0;
}
