// The sentence-chunk line locators of vexto_page: related lines
// (get_ok_line), related elements (get_ok2_line, locator H) and elements
// widened to whole chapters (get_ok2_linedir).
#include <pybind11/pybind11.h>

#include "core/module_bindings.h"
#include "page/linelocators/sentence_chunks.h"
#include "page/locators/host_question.h"

namespace py = pybind11;

namespace vexto::page {
namespace {

// The three role texts each open <内容> and differ only in the expert's title and the break after
// it. Each frame below takes two, kRelatedElements the same one twice.
constexpr const char32_t* kBidRole = U"你一个是招投标文件评审专家\n<内容>\n";
constexpr const char32_t* kTenderRole = U"你一个是招标文件评审专家\n<内容>\n";
constexpr const char32_t* kTenderRoleComma = U"你一个是招标文件评审专家，<内容>\n";

// Asks for line numbers, so it belongs with NumberingWay::kText, where ElementIndex reads an id
// from a leading "12:". Like the other two instructions it begins by closing the <问题> element.
constexpr const char32_t* kLineInstruction =
    U"\n</问题>\n请根据问题在内容中进行查找（忽略目录和之前的行），返回与问题相关的连续正整数行号范围，可以多个,没有返回空（减号合并连续的id数值，逗号分割，"
    U"id由纯正整数组成，从小到大排序，返回id号必须为正整数）（逗号分割，不思考，不校验，不分析，不解释，不废话，不重复，不解析错误，禁止返回jpg,png，"
    U"禁止½$等特殊符号，禁止中文，禁止英文，禁止换行）（出现逻辑错误，如重复的逗号减号或者后面的数字小于前面的数据直接终止返回）";
// Asks for the id attributes of <p> and <td> elements, so it belongs with NumberingWay::kHtml. Its
// sample answer 1-3,5 names the four ids 1, 2, 3 and 5.
constexpr const char32_t* kElementInstruction =
    U"\n</问题>\n请在内容中找到和问题可能相关<p><td>内容对应的<p><td>的id属性的连续正整数范围，没有找到返回空,（忽略目录和目录之前的id）（可以多个id的值，"
    U"减号合并连续的id数值，逗号分割，例如:1-3,5，id由纯正整数组成，从小到大排序，返回id号必须为正整数）（不思考，不校验，不分析，不解释，不废话，不重复，"
    U"不解析错误，禁止json结构，禁止返回jpg,png，禁止小数点，禁止章节号，禁止½$等特殊符号，禁止中文，禁止英文，禁止空格，禁止换行）"
    U"（出现逻辑错误，如重复的逗号减号或者后面的数字小于前面的数据直接终止返回）";
// Asks for ids in the same answer format as the element instruction, but with the range widened to
// the whole chapter.
constexpr const char32_t* kChapterInstruction =
    U"\n</问题>\n请在内容中找到和问题相关<p><td>内容对应的<p><td>的id属性的连续正整数范围（扩大到整块章节），没有找到返回空,（忽略目录和目录之前的id）"
    U"（可以多个id的值，减号合并连续的id数值，逗号分割，例如:1-3,5，id由纯正整数组成，从小到大排序，返回id号必须为正整数）（不思考，不校验，不分析，"
    U"不解释，不废话，不重复，不解析错误，禁止json结构，禁止返回jpg,png，禁止小数点，禁止章节号，禁止½$等特殊符号，禁止中文，禁止英文，禁止空格，禁止换行）"
    U"（出现逻辑错误，如重复的逗号减号或者后面的数字小于前面的数据直接终止返回）";

// What each locator does differently within the frame.
const Frame kRelatedLines{NumberingWay::kText, kLineInstruction, kBidRole, kTenderRoleComma,
                          /*cap=*/false, /*diagnostics=*/false, /*min_numbers=*/2, /*cut=*/true,
                          /*json_mode=*/false, /*json_ends=*/true};
const Frame kRelatedElements{NumberingWay::kHtml, kElementInstruction, kTenderRole, kTenderRole,
                             /*cap=*/true, /*diagnostics=*/true, /*min_numbers=*/1, /*cut=*/true,
                             /*json_mode=*/true, /*json_ends=*/false};
// Compared with kRelatedElements, the instruction and the first role text differ, and cap,
// diagnostics, cut and json_mode are off; the numbering way, min_numbers and json_ends are the
// same.
const Frame kChapterElements{NumberingWay::kHtml, kChapterInstruction, kBidRole, kTenderRole,
                             /*cap=*/false, /*diagnostics=*/false, /*min_numbers=*/1, /*cut=*/false,
                             /*json_mode=*/false, /*json_ends=*/false};

void bind_line(py::module_& m) {
  py::options options;
  options.disable_function_signatures();
  m.def(
      "get_ok_line",
      [](py::object task_id, py::object filename, py::object content, py::object, py::object, py::object qq,
         py::object bjson, py::object bformat) {
        // The flags become bools at the call, not when the first item is drawn. The closing false
        // fills the place of bvalue, which this function does not offer.
        return make_lazy_sequence(make_sentence_chunks(
            kRelatedLines, {task_id, filename, content, qq, host_truth(bjson), host_truth(bformat), false}));
      },
      py::arg("task_id"), py::arg("filename"), py::arg("content"), py::arg("ssdir1"), py::arg("ssdir"), py::arg("qq"),
      py::arg("bjson") = false, py::arg("bformat") = false);
}

// Both element locators share this binding. The lambda keeps a reference to frame and outlives
// this call, so a frame passed here needs static storage, as the constants above have.
void bind_elements(py::module_& m, const char* name, const Frame& frame) {
  py::options options;
  options.disable_function_signatures();
  m.def(
      name,
      [&frame](py::object task_id, py::object filename, py::object content, py::object, py::object, py::object qq,
               py::object bjson, py::object bformat, py::object bvalue) {
        return make_lazy_sequence(make_sentence_chunks(
            frame, {task_id, filename, content, qq, host_truth(bjson), host_truth(bformat), host_truth(bvalue)}));
      },
      py::arg("task_id"), py::arg("filename"), py::arg("content"), py::arg("ssdir1"), py::arg("ssdir"), py::arg("qq"),
      py::arg("bjson") = false, py::arg("bformat") = false, py::arg("bvalue") = false);
}

const BindingRegistrar kLine("vexto_page", 303, bind_line);
// bind_elements() needs a name and a frame besides the module, so a lambda supplies them.
const BindingRegistrar kElements("vexto_page", 304,
                                 [](py::module_& m) { bind_elements(m, "get_ok2_line", kRelatedElements); });
const BindingRegistrar kChapters("vexto_page", 306,
                                 [](py::module_& m) { bind_elements(m, "get_ok2_linedir", kChapterElements); });

}  // namespace
}  // namespace vexto::page
