// The order in which the module `wordbase` binds its names: set-up first,
// then the functions in the module's published order. Each area's
// BindingRegistrar uses its function's slot, so names land in this order
// whichever file adds them.
#pragma once

namespace vexto::wordbase::order {

constexpr int kSetUp = 0;  // imports, logging, logger, getdate, jp, cn2an
constexpr int kHtmlImports = 5;  // html2text, BeautifulSoup, pd
constexpr int kRemoveAttrs = 10;
constexpr int kDigits = 15;  // the id alphabet, between remove_attrs and id2short
constexpr int kId2Short = 20;
constexpr int kIsNumber = 30;
constexpr int kHtml2Md = 40;
constexpr int kRotate = 50;
constexpr int kHtml2Text0 = 60;
constexpr int kHtml2Markdown0 = 70;
constexpr int kHtml2Markdown = 80;
constexpr int kMarkdownify = 85;  // `md`, bound just before html2markdown2
constexpr int kHtml2Markdown2 = 90;
constexpr int kHtml2Markdown2Page = 100;
constexpr int kHtmlClean2 = 110;
constexpr int kHtmlClean = 120;
constexpr int kMarkdownClean = 130;
constexpr int kDownloadUrl = 140;
constexpr int kDealTable2List = 150;
constexpr int kDealTableInner = 160;
constexpr int kDealTable = 170;
constexpr int kDealTable2Expand = 180;
constexpr int kDealTable2Overturn = 190;
constexpr int kGpt = 200;
constexpr int kFindFail = 210;
constexpr int kBSameJson = 220;
constexpr int kGetDaysBetweenWords = 230;
constexpr int kGetDaysBetweenDates = 240;
constexpr int kGetWordDate = 250;
constexpr int kGetWordQtyPriceDate = 260;
constexpr int kGetWordPrice = 270;
constexpr int kGetWordAmt = 280;
constexpr int kCountChars = 290;
constexpr int kChineseToArabic = 300;
constexpr int kArabiceToChinese = 310;

}  // namespace vexto::wordbase::order
