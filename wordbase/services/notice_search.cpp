// find_fail: searches the notice index for repeated, failed or stopped
// procedures of a project and marks its spreadsheet row.
#include <pybind11/pybind11.h>

#include "core/host_json.h"
#include "core/http.h"
#include "core/json_writer.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "wordbase/binding_order.h"
#include "wordbase/common/setup.h"
#include "wordbase/services/response_text.h"
#include "wordbase/services/settings.h"
#include "wordbase/services/short_id.h"

namespace py = pybind11;

namespace vexto::wordbase {
namespace {

// Encodes the credentials for the Basic authorization header. Each three bytes become four
// letters, and a shorter tail is padded with equal signs: "M" gives "TQ==" and "Ma" gives "TWE=".
std::string base64(std::string_view in) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // The casts to uint8_t stop bytes above 0x7F from being sign-extended over their neighbours.
    uint32_t v = static_cast<uint8_t>(in[i]) << 16 | static_cast<uint8_t>(in[i + 1]) << 8 | static_cast<uint8_t>(in[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out.push_back(kAlphabet[(v >> k) & 63]);
  }
  if (i < in.size()) {
    uint32_t v = static_cast<uint8_t>(in[i]) << 16 | (i + 1 < in.size() ? static_cast<uint8_t>(in[i + 1]) << 8 : 0);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// Asks for the ten best-scoring notices containing the title as a phrase and published from
// starttime on. The date and table conditions are filters, so they narrow the hits without
// affecting the score.
std::string search_body(py::handle title, py::handle starttime) {
  Json query = {
      {"from", 0},
      {"size", 10},
      {"sort", Json::array({{{"_score", {{"order", "desc"}}}}})},
      {"_source", Json::array({"id", "title"})},
      {"query",
       {{"bool",
         {{"must", Json::array({{{"bool", {{"should", Json::array({{{"match_phrase", {{"title", json_from_host(title)}}}}})}}}}})},
          {"filter", Json::array({{{"range", {{"publish_date", {{"gte", json_from_host(starttime)}}}}}},
                                  {{"term", {{"table_name", "ZBXX"}}}},
                                  {{"term", {{"table_name2", "ZBGS"}}}}})}}}}}};
  return json_dumps(query, {.ensure_ascii = false});
}

// A string literal of a spreadsheet formula.
std::string formula_string(const std::string& text) {
  // A quote inside the literal is doubled, so a"b becomes "a""b" and does not end the string
  // early.
  std::string out = "\"";
  for (char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// The words mean second, third, fourth and fifth time, failed, terminated and suspended. One of
// them anywhere in the title is enough.
bool marks_failure(const std::u32string& title) {
  for (std::u32string_view word : {U"二次", U"三次", U"四次", U"五次", U"失败", U"终止", U"中止"}) {
    if (title.find(word) != std::u32string::npos) return true;
  }
  return false;
}

void find_fail(py::object workbook, py::object sheet, py::object title, py::object starttime, py::object row,
               py::object ntd, py::object curcol) {
  const ServiceSettings& s = service_settings();
  HttpRequest request;
  request.method = "POST";
  request.url = required(s.search_url, "search_url") + "/all_all/_search";
  request.headers = {{"Connection", "close"},
                     {"Authorization", "Basic " + base64(required(s.search_user, "search_user") + ":" + s.search_password)},
                     {"Content-Type", "application/json; charset=UTF-8"},
                     {"Cookie", "token="}};
  request.body = search_body(title, starttime);
  request.timeout_seconds = s.search_timeout;
  request.ca_file = s.ca_file;
  const std::string& notice_url = required(s.notice_url, "notice_url");
  HttpResponse response = request_without_gil(request);
  log_info(__LINE__, "@@@" + response_text(response).cast<std::string>());
  // With another status the sheet and curcol are left as they were, so no verdict is recorded.
  if (response.status != 200) return;

  py::object answer = host_json_loads(response.body);
  py::object cell_row = row + ntd + py::int_(1);
  py::module_ xlwt = py::module_::import("xlwt");
  py::object style = xlwt.attr("easyxf")("font: bold 1, colour blue;");
  py::object hits = answer["hits"]["hits"];
  int matched = 0;
  // Python truth: an empty hit list skips the loop and leaves matched at 0.
  if (py::bool_(hits)) {
    for (py::handle hit : py::iter(hits[py::slice(0, 10, 1)])) {
      py::object source = hit["_source"];
      py::object tt = source["title"];
      if (!marks_failure(to_u32(tt))) continue;
      ++matched;
      // Going through str lets the id arrive as a number or as digits in text.
      py::object id = py::int_(py::str(source["id"]));
      std::string link = notice_url + "/zbgs/" + id2short(id).cast<std::string>() + ".html";
      std::string label = std::to_string(matched) + ":" + to_utf8(tt);
      py::object formula = xlwt.attr("Formula")("HYPERLINK(" + formula_string(link) + ", " + formula_string(label) + ")");
      // matched has already been raised, so the first link goes to column 16, the second to 17,
      // and ten hits end at 25.
      sheet.attr("write")(cell_row, 15 + matched, formula, style);
    }
  }
  // The mark is "yes" or "no" in Chinese; only a yes gets the link style.
  py::str mark(matched > 0 ? "是" : "否");
  if (matched > 0) {
    sheet.attr("write")(cell_row, 14, mark, style);
  } else {
    sheet.attr("write")(cell_row, 14, mark);
  }
  // Column 14 of the caller's own record gets the same mark as the sheet.
  curcol[py::int_(14)] = mark;
}

void bind_find_fail(py::module_& m) {
  // The argument names are part of the Python interface: callers may pass them as keywords, so
  // renaming one can break them.
  m.def("find_fail", &find_fail, py::arg("workbook"), py::arg("sheet"), py::arg("title"), py::arg("starttime"),
        py::arg("row"), py::arg("ntd"), py::arg("curcol"));
}

const BindingRegistrar kFindFail("wordbase", order::kFindFail, bind_find_fail);

}  // namespace
}  // namespace vexto::wordbase
