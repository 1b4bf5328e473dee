#include "core/redact.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "core/fork_safe.h"
#include "core/host_text.h"
#include "core/json_writer.h"
#include "core/unicode.h"

namespace vexto {

namespace {

constexpr size_t kRun = 8;  // characters of a long secret's form that are masked wherever they appear together

// The code points above U+007F that the host's str.isalnum() accepts
// (Unicode 14.0, as CPython 3.11 reads it), as inclusive ranges.
constexpr std::pair<char32_t, char32_t> kWordRanges[] = {
    {0xAA, 0xAA}, {0xB2, 0xB3}, {0xB5, 0xB5}, {0xB9, 0xBA}, {0xBC, 0xBE}, {0xC0, 0xD6}, {0xD8, 0xF6}, {0xF8, 0x2C1},
    {0x2C6, 0x2D1}, {0x2E0, 0x2E4}, {0x2EC, 0x2EC}, {0x2EE, 0x2EE}, {0x370, 0x374}, {0x376, 0x377}, {0x37A, 0x37D},
    {0x37F, 0x37F}, {0x386, 0x386}, {0x388, 0x38A}, {0x38C, 0x38C}, {0x38E, 0x3A1}, {0x3A3, 0x3F5}, {0x3F7, 0x481},
    {0x48A, 0x52F}, {0x531, 0x556}, {0x559, 0x559}, {0x560, 0x588}, {0x5D0, 0x5EA}, {0x5EF, 0x5F2}, {0x620, 0x64A},
    {0x660, 0x669}, {0x66E, 0x66F}, {0x671, 0x6D3}, {0x6D5, 0x6D5}, {0x6E5, 0x6E6}, {0x6EE, 0x6FC}, {0x6FF, 0x6FF},
    {0x710, 0x710}, {0x712, 0x72F}, {0x74D, 0x7A5}, {0x7B1, 0x7B1}, {0x7C0, 0x7EA}, {0x7F4, 0x7F5}, {0x7FA, 0x7FA},
    {0x800, 0x815}, {0x81A, 0x81A}, {0x824, 0x824}, {0x828, 0x828}, {0x840, 0x858}, {0x860, 0x86A}, {0x870, 0x887},
    {0x889, 0x88E}, {0x8A0, 0x8C9}, {0x904, 0x939}, {0x93D, 0x93D}, {0x950, 0x950}, {0x958, 0x961}, {0x966, 0x96F},
    {0x971, 0x980}, {0x985, 0x98C}, {0x98F, 0x990}, {0x993, 0x9A8}, {0x9AA, 0x9B0}, {0x9B2, 0x9B2}, {0x9B6, 0x9B9},
    {0x9BD, 0x9BD}, {0x9CE, 0x9CE}, {0x9DC, 0x9DD}, {0x9DF, 0x9E1}, {0x9E6, 0x9F1}, {0x9F4, 0x9F9}, {0x9FC, 0x9FC},
    {0xA05, 0xA0A}, {0xA0F, 0xA10}, {0xA13, 0xA28}, {0xA2A, 0xA30}, {0xA32, 0xA33}, {0xA35, 0xA36}, {0xA38, 0xA39},
    {0xA59, 0xA5C}, {0xA5E, 0xA5E}, {0xA66, 0xA6F}, {0xA72, 0xA74}, {0xA85, 0xA8D}, {0xA8F, 0xA91}, {0xA93, 0xAA8},
    {0xAAA, 0xAB0}, {0xAB2, 0xAB3}, {0xAB5, 0xAB9}, {0xABD, 0xABD}, {0xAD0, 0xAD0}, {0xAE0, 0xAE1}, {0xAE6, 0xAEF},
    {0xAF9, 0xAF9}, {0xB05, 0xB0C}, {0xB0F, 0xB10}, {0xB13, 0xB28}, {0xB2A, 0xB30}, {0xB32, 0xB33}, {0xB35, 0xB39},
    {0xB3D, 0xB3D}, {0xB5C, 0xB5D}, {0xB5F, 0xB61}, {0xB66, 0xB6F}, {0xB71, 0xB77}, {0xB83, 0xB83}, {0xB85, 0xB8A},
    {0xB8E, 0xB90}, {0xB92, 0xB95}, {0xB99, 0xB9A}, {0xB9C, 0xB9C}, {0xB9E, 0xB9F}, {0xBA3, 0xBA4}, {0xBA8, 0xBAA},
    {0xBAE, 0xBB9}, {0xBD0, 0xBD0}, {0xBE6, 0xBF2}, {0xC05, 0xC0C}, {0xC0E, 0xC10}, {0xC12, 0xC28}, {0xC2A, 0xC39},
    {0xC3D, 0xC3D}, {0xC58, 0xC5A}, {0xC5D, 0xC5D}, {0xC60, 0xC61}, {0xC66, 0xC6F}, {0xC78, 0xC7E}, {0xC80, 0xC80},
    {0xC85, 0xC8C}, {0xC8E, 0xC90}, {0xC92, 0xCA8}, {0xCAA, 0xCB3}, {0xCB5, 0xCB9}, {0xCBD, 0xCBD}, {0xCDD, 0xCDE},
    {0xCE0, 0xCE1}, {0xCE6, 0xCEF}, {0xCF1, 0xCF2}, {0xD04, 0xD0C}, {0xD0E, 0xD10}, {0xD12, 0xD3A}, {0xD3D, 0xD3D},
    {0xD4E, 0xD4E}, {0xD54, 0xD56}, {0xD58, 0xD61}, {0xD66, 0xD78}, {0xD7A, 0xD7F}, {0xD85, 0xD96}, {0xD9A, 0xDB1},
    {0xDB3, 0xDBB}, {0xDBD, 0xDBD}, {0xDC0, 0xDC6}, {0xDE6, 0xDEF}, {0xE01, 0xE30}, {0xE32, 0xE33}, {0xE40, 0xE46},
    {0xE50, 0xE59}, {0xE81, 0xE82}, {0xE84, 0xE84}, {0xE86, 0xE8A}, {0xE8C, 0xEA3}, {0xEA5, 0xEA5}, {0xEA7, 0xEB0},
    {0xEB2, 0xEB3}, {0xEBD, 0xEBD}, {0xEC0, 0xEC4}, {0xEC6, 0xEC6}, {0xED0, 0xED9}, {0xEDC, 0xEDF}, {0xF00, 0xF00},
    {0xF20, 0xF33}, {0xF40, 0xF47}, {0xF49, 0xF6C}, {0xF88, 0xF8C}, {0x1000, 0x102A}, {0x103F, 0x1049},
    {0x1050, 0x1055}, {0x105A, 0x105D}, {0x1061, 0x1061}, {0x1065, 0x1066}, {0x106E, 0x1070}, {0x1075, 0x1081},
    {0x108E, 0x108E}, {0x1090, 0x1099}, {0x10A0, 0x10C5}, {0x10C7, 0x10C7}, {0x10CD, 0x10CD}, {0x10D0, 0x10FA},
    {0x10FC, 0x1248}, {0x124A, 0x124D}, {0x1250, 0x1256}, {0x1258, 0x1258}, {0x125A, 0x125D}, {0x1260, 0x1288},
    {0x128A, 0x128D}, {0x1290, 0x12B0}, {0x12B2, 0x12B5}, {0x12B8, 0x12BE}, {0x12C0, 0x12C0}, {0x12C2, 0x12C5},
    {0x12C8, 0x12D6}, {0x12D8, 0x1310}, {0x1312, 0x1315}, {0x1318, 0x135A}, {0x1369, 0x137C}, {0x1380, 0x138F},
    {0x13A0, 0x13F5}, {0x13F8, 0x13FD}, {0x1401, 0x166C}, {0x166F, 0x167F}, {0x1681, 0x169A}, {0x16A0, 0x16EA},
    {0x16EE, 0x16F8}, {0x1700, 0x1711}, {0x171F, 0x1731}, {0x1740, 0x1751}, {0x1760, 0x176C}, {0x176E, 0x1770},
    {0x1780, 0x17B3}, {0x17D7, 0x17D7}, {0x17DC, 0x17DC}, {0x17E0, 0x17E9}, {0x17F0, 0x17F9}, {0x1810, 0x1819},
    {0x1820, 0x1878}, {0x1880, 0x1884}, {0x1887, 0x18A8}, {0x18AA, 0x18AA}, {0x18B0, 0x18F5}, {0x1900, 0x191E},
    {0x1946, 0x196D}, {0x1970, 0x1974}, {0x1980, 0x19AB}, {0x19B0, 0x19C9}, {0x19D0, 0x19DA}, {0x1A00, 0x1A16},
    {0x1A20, 0x1A54}, {0x1A80, 0x1A89}, {0x1A90, 0x1A99}, {0x1AA7, 0x1AA7}, {0x1B05, 0x1B33}, {0x1B45, 0x1B4C},
    {0x1B50, 0x1B59}, {0x1B83, 0x1BA0}, {0x1BAE, 0x1BE5}, {0x1C00, 0x1C23}, {0x1C40, 0x1C49}, {0x1C4D, 0x1C7D},
    {0x1C80, 0x1C88}, {0x1C90, 0x1CBA}, {0x1CBD, 0x1CBF}, {0x1CE9, 0x1CEC}, {0x1CEE, 0x1CF3}, {0x1CF5, 0x1CF6},
    {0x1CFA, 0x1CFA}, {0x1D00, 0x1DBF}, {0x1E00, 0x1F15}, {0x1F18, 0x1F1D}, {0x1F20, 0x1F45}, {0x1F48, 0x1F4D},
    {0x1F50, 0x1F57}, {0x1F59, 0x1F59}, {0x1F5B, 0x1F5B}, {0x1F5D, 0x1F5D}, {0x1F5F, 0x1F7D}, {0x1F80, 0x1FB4},
    {0x1FB6, 0x1FBC}, {0x1FBE, 0x1FBE}, {0x1FC2, 0x1FC4}, {0x1FC6, 0x1FCC}, {0x1FD0, 0x1FD3}, {0x1FD6, 0x1FDB},
    {0x1FE0, 0x1FEC}, {0x1FF2, 0x1FF4}, {0x1FF6, 0x1FFC}, {0x2070, 0x2071}, {0x2074, 0x2079}, {0x207F, 0x2089},
    {0x2090, 0x209C}, {0x2102, 0x2102}, {0x2107, 0x2107}, {0x210A, 0x2113}, {0x2115, 0x2115}, {0x2119, 0x211D},
    {0x2124, 0x2124}, {0x2126, 0x2126}, {0x2128, 0x2128}, {0x212A, 0x212D}, {0x212F, 0x2139}, {0x213C, 0x213F},
    {0x2145, 0x2149}, {0x214E, 0x214E}, {0x2150, 0x2189}, {0x2460, 0x249B}, {0x24EA, 0x24FF}, {0x2776, 0x2793},
    {0x2C00, 0x2CE4}, {0x2CEB, 0x2CEE}, {0x2CF2, 0x2CF3}, {0x2CFD, 0x2CFD}, {0x2D00, 0x2D25}, {0x2D27, 0x2D27},
    {0x2D2D, 0x2D2D}, {0x2D30, 0x2D67}, {0x2D6F, 0x2D6F}, {0x2D80, 0x2D96}, {0x2DA0, 0x2DA6}, {0x2DA8, 0x2DAE},
    {0x2DB0, 0x2DB6}, {0x2DB8, 0x2DBE}, {0x2DC0, 0x2DC6}, {0x2DC8, 0x2DCE}, {0x2DD0, 0x2DD6}, {0x2DD8, 0x2DDE},
    {0x2E2F, 0x2E2F}, {0x3005, 0x3007}, {0x3021, 0x3029}, {0x3031, 0x3035}, {0x3038, 0x303C}, {0x3041, 0x3096},
    {0x309D, 0x309F}, {0x30A1, 0x30FA}, {0x30FC, 0x30FF}, {0x3105, 0x312F}, {0x3131, 0x318E}, {0x3192, 0x3195},
    {0x31A0, 0x31BF}, {0x31F0, 0x31FF}, {0x3220, 0x3229}, {0x3248, 0x324F}, {0x3251, 0x325F}, {0x3280, 0x3289},
    {0x32B1, 0x32BF}, {0x3400, 0x4DBF}, {0x4E00, 0xA48C}, {0xA4D0, 0xA4FD}, {0xA500, 0xA60C}, {0xA610, 0xA62B},
    {0xA640, 0xA66E}, {0xA67F, 0xA69D}, {0xA6A0, 0xA6EF}, {0xA717, 0xA71F}, {0xA722, 0xA788}, {0xA78B, 0xA7CA},
    {0xA7D0, 0xA7D1}, {0xA7D3, 0xA7D3}, {0xA7D5, 0xA7D9}, {0xA7F2, 0xA801}, {0xA803, 0xA805}, {0xA807, 0xA80A},
    {0xA80C, 0xA822}, {0xA830, 0xA835}, {0xA840, 0xA873}, {0xA882, 0xA8B3}, {0xA8D0, 0xA8D9}, {0xA8F2, 0xA8F7},
    {0xA8FB, 0xA8FB}, {0xA8FD, 0xA8FE}, {0xA900, 0xA925}, {0xA930, 0xA946}, {0xA960, 0xA97C}, {0xA984, 0xA9B2},
    {0xA9CF, 0xA9D9}, {0xA9E0, 0xA9E4}, {0xA9E6, 0xA9FE}, {0xAA00, 0xAA28}, {0xAA40, 0xAA42}, {0xAA44, 0xAA4B},
    {0xAA50, 0xAA59}, {0xAA60, 0xAA76}, {0xAA7A, 0xAA7A}, {0xAA7E, 0xAAAF}, {0xAAB1, 0xAAB1}, {0xAAB5, 0xAAB6},
    {0xAAB9, 0xAABD}, {0xAAC0, 0xAAC0}, {0xAAC2, 0xAAC2}, {0xAADB, 0xAADD}, {0xAAE0, 0xAAEA}, {0xAAF2, 0xAAF4},
    {0xAB01, 0xAB06}, {0xAB09, 0xAB0E}, {0xAB11, 0xAB16}, {0xAB20, 0xAB26}, {0xAB28, 0xAB2E}, {0xAB30, 0xAB5A},
    {0xAB5C, 0xAB69}, {0xAB70, 0xABE2}, {0xABF0, 0xABF9}, {0xAC00, 0xD7A3}, {0xD7B0, 0xD7C6}, {0xD7CB, 0xD7FB},
    {0xF900, 0xFA6D}, {0xFA70, 0xFAD9}, {0xFB00, 0xFB06}, {0xFB13, 0xFB17}, {0xFB1D, 0xFB1D}, {0xFB1F, 0xFB28},
    {0xFB2A, 0xFB36}, {0xFB38, 0xFB3C}, {0xFB3E, 0xFB3E}, {0xFB40, 0xFB41}, {0xFB43, 0xFB44}, {0xFB46, 0xFBB1},
    {0xFBD3, 0xFD3D}, {0xFD50, 0xFD8F}, {0xFD92, 0xFDC7}, {0xFDF0, 0xFDFB}, {0xFE70, 0xFE74}, {0xFE76, 0xFEFC},
    {0xFF10, 0xFF19}, {0xFF21, 0xFF3A}, {0xFF41, 0xFF5A}, {0xFF66, 0xFFBE}, {0xFFC2, 0xFFC7}, {0xFFCA, 0xFFCF},
    {0xFFD2, 0xFFD7}, {0xFFDA, 0xFFDC}, {0x10000, 0x1000B}, {0x1000D, 0x10026}, {0x10028, 0x1003A},
    {0x1003C, 0x1003D}, {0x1003F, 0x1004D}, {0x10050, 0x1005D}, {0x10080, 0x100FA}, {0x10107, 0x10133},
    {0x10140, 0x10178}, {0x1018A, 0x1018B}, {0x10280, 0x1029C}, {0x102A0, 0x102D0}, {0x102E1, 0x102FB},
    {0x10300, 0x10323}, {0x1032D, 0x1034A}, {0x10350, 0x10375}, {0x10380, 0x1039D}, {0x103A0, 0x103C3},
    {0x103C8, 0x103CF}, {0x103D1, 0x103D5}, {0x10400, 0x1049D}, {0x104A0, 0x104A9}, {0x104B0, 0x104D3},
    {0x104D8, 0x104FB}, {0x10500, 0x10527}, {0x10530, 0x10563}, {0x10570, 0x1057A}, {0x1057C, 0x1058A},
    {0x1058C, 0x10592}, {0x10594, 0x10595}, {0x10597, 0x105A1}, {0x105A3, 0x105B1}, {0x105B3, 0x105B9},
    {0x105BB, 0x105BC}, {0x10600, 0x10736}, {0x10740, 0x10755}, {0x10760, 0x10767}, {0x10780, 0x10785},
    {0x10787, 0x107B0}, {0x107B2, 0x107BA}, {0x10800, 0x10805}, {0x10808, 0x10808}, {0x1080A, 0x10835},
    {0x10837, 0x10838}, {0x1083C, 0x1083C}, {0x1083F, 0x10855}, {0x10858, 0x10876}, {0x10879, 0x1089E},
    {0x108A7, 0x108AF}, {0x108E0, 0x108F2}, {0x108F4, 0x108F5}, {0x108FB, 0x1091B}, {0x10920, 0x10939},
    {0x10980, 0x109B7}, {0x109BC, 0x109CF}, {0x109D2, 0x10A00}, {0x10A10, 0x10A13}, {0x10A15, 0x10A17},
    {0x10A19, 0x10A35}, {0x10A40, 0x10A48}, {0x10A60, 0x10A7E}, {0x10A80, 0x10A9F}, {0x10AC0, 0x10AC7},
    {0x10AC9, 0x10AE4}, {0x10AEB, 0x10AEF}, {0x10B00, 0x10B35}, {0x10B40, 0x10B55}, {0x10B58, 0x10B72},
    {0x10B78, 0x10B91}, {0x10BA9, 0x10BAF}, {0x10C00, 0x10C48}, {0x10C80, 0x10CB2}, {0x10CC0, 0x10CF2},
    {0x10CFA, 0x10D23}, {0x10D30, 0x10D39}, {0x10E60, 0x10E7E}, {0x10E80, 0x10EA9}, {0x10EB0, 0x10EB1},
    {0x10F00, 0x10F27}, {0x10F30, 0x10F45}, {0x10F51, 0x10F54}, {0x10F70, 0x10F81}, {0x10FB0, 0x10FCB},
    {0x10FE0, 0x10FF6}, {0x11003, 0x11037}, {0x11052, 0x1106F}, {0x11071, 0x11072}, {0x11075, 0x11075},
    {0x11083, 0x110AF}, {0x110D0, 0x110E8}, {0x110F0, 0x110F9}, {0x11103, 0x11126}, {0x11136, 0x1113F},
    {0x11144, 0x11144}, {0x11147, 0x11147}, {0x11150, 0x11172}, {0x11176, 0x11176}, {0x11183, 0x111B2},
    {0x111C1, 0x111C4}, {0x111D0, 0x111DA}, {0x111DC, 0x111DC}, {0x111E1, 0x111F4}, {0x11200, 0x11211},
    {0x11213, 0x1122B}, {0x11280, 0x11286}, {0x11288, 0x11288}, {0x1128A, 0x1128D}, {0x1128F, 0x1129D},
    {0x1129F, 0x112A8}, {0x112B0, 0x112DE}, {0x112F0, 0x112F9}, {0x11305, 0x1130C}, {0x1130F, 0x11310},
    {0x11313, 0x11328}, {0x1132A, 0x11330}, {0x11332, 0x11333}, {0x11335, 0x11339}, {0x1133D, 0x1133D},
    {0x11350, 0x11350}, {0x1135D, 0x11361}, {0x11400, 0x11434}, {0x11447, 0x1144A}, {0x11450, 0x11459},
    {0x1145F, 0x11461}, {0x11480, 0x114AF}, {0x114C4, 0x114C5}, {0x114C7, 0x114C7}, {0x114D0, 0x114D9},
    {0x11580, 0x115AE}, {0x115D8, 0x115DB}, {0x11600, 0x1162F}, {0x11644, 0x11644}, {0x11650, 0x11659},
    {0x11680, 0x116AA}, {0x116B8, 0x116B8}, {0x116C0, 0x116C9}, {0x11700, 0x1171A}, {0x11730, 0x1173B},
    {0x11740, 0x11746}, {0x11800, 0x1182B}, {0x118A0, 0x118F2}, {0x118FF, 0x11906}, {0x11909, 0x11909},
    {0x1190C, 0x11913}, {0x11915, 0x11916}, {0x11918, 0x1192F}, {0x1193F, 0x1193F}, {0x11941, 0x11941},
    {0x11950, 0x11959}, {0x119A0, 0x119A7}, {0x119AA, 0x119D0}, {0x119E1, 0x119E1}, {0x119E3, 0x119E3},
    {0x11A00, 0x11A00}, {0x11A0B, 0x11A32}, {0x11A3A, 0x11A3A}, {0x11A50, 0x11A50}, {0x11A5C, 0x11A89},
    {0x11A9D, 0x11A9D}, {0x11AB0, 0x11AF8}, {0x11C00, 0x11C08}, {0x11C0A, 0x11C2E}, {0x11C40, 0x11C40},
    {0x11C50, 0x11C6C}, {0x11C72, 0x11C8F}, {0x11D00, 0x11D06}, {0x11D08, 0x11D09}, {0x11D0B, 0x11D30},
    {0x11D46, 0x11D46}, {0x11D50, 0x11D59}, {0x11D60, 0x11D65}, {0x11D67, 0x11D68}, {0x11D6A, 0x11D89},
    {0x11D98, 0x11D98}, {0x11DA0, 0x11DA9}, {0x11EE0, 0x11EF2}, {0x11FB0, 0x11FB0}, {0x11FC0, 0x11FD4},
    {0x12000, 0x12399}, {0x12400, 0x1246E}, {0x12480, 0x12543}, {0x12F90, 0x12FF0}, {0x13000, 0x1342E},
    {0x14400, 0x14646}, {0x16800, 0x16A38}, {0x16A40, 0x16A5E}, {0x16A60, 0x16A69}, {0x16A70, 0x16ABE},
    {0x16AC0, 0x16AC9}, {0x16AD0, 0x16AED}, {0x16B00, 0x16B2F}, {0x16B40, 0x16B43}, {0x16B50, 0x16B59},
    {0x16B5B, 0x16B61}, {0x16B63, 0x16B77}, {0x16B7D, 0x16B8F}, {0x16E40, 0x16E96}, {0x16F00, 0x16F4A},
    {0x16F50, 0x16F50}, {0x16F93, 0x16F9F}, {0x16FE0, 0x16FE1}, {0x16FE3, 0x16FE3}, {0x17000, 0x187F7},
    {0x18800, 0x18CD5}, {0x18D00, 0x18D08}, {0x1AFF0, 0x1AFF3}, {0x1AFF5, 0x1AFFB}, {0x1AFFD, 0x1AFFE},
    {0x1B000, 0x1B122}, {0x1B150, 0x1B152}, {0x1B164, 0x1B167}, {0x1B170, 0x1B2FB}, {0x1BC00, 0x1BC6A},
    {0x1BC70, 0x1BC7C}, {0x1BC80, 0x1BC88}, {0x1BC90, 0x1BC99}, {0x1D2E0, 0x1D2F3}, {0x1D360, 0x1D378},
    {0x1D400, 0x1D454}, {0x1D456, 0x1D49C}, {0x1D49E, 0x1D49F}, {0x1D4A2, 0x1D4A2}, {0x1D4A5, 0x1D4A6},
    {0x1D4A9, 0x1D4AC}, {0x1D4AE, 0x1D4B9}, {0x1D4BB, 0x1D4BB}, {0x1D4BD, 0x1D4C3}, {0x1D4C5, 0x1D505},
    {0x1D507, 0x1D50A}, {0x1D50D, 0x1D514}, {0x1D516, 0x1D51C}, {0x1D51E, 0x1D539}, {0x1D53B, 0x1D53E},
    {0x1D540, 0x1D544}, {0x1D546, 0x1D546}, {0x1D54A, 0x1D550}, {0x1D552, 0x1D6A5}, {0x1D6A8, 0x1D6C0},
    {0x1D6C2, 0x1D6DA}, {0x1D6DC, 0x1D6FA}, {0x1D6FC, 0x1D714}, {0x1D716, 0x1D734}, {0x1D736, 0x1D74E},
    {0x1D750, 0x1D76E}, {0x1D770, 0x1D788}, {0x1D78A, 0x1D7A8}, {0x1D7AA, 0x1D7C2}, {0x1D7C4, 0x1D7CB},
    {0x1D7CE, 0x1D7FF}, {0x1DF00, 0x1DF1E}, {0x1E100, 0x1E12C}, {0x1E137, 0x1E13D}, {0x1E140, 0x1E149},
    {0x1E14E, 0x1E14E}, {0x1E290, 0x1E2AD}, {0x1E2C0, 0x1E2EB}, {0x1E2F0, 0x1E2F9}, {0x1E7E0, 0x1E7E6},
    {0x1E7E8, 0x1E7EB}, {0x1E7ED, 0x1E7EE}, {0x1E7F0, 0x1E7FE}, {0x1E800, 0x1E8C4}, {0x1E8C7, 0x1E8CF},
    {0x1E900, 0x1E943}, {0x1E94B, 0x1E94B}, {0x1E950, 0x1E959}, {0x1EC71, 0x1ECAB}, {0x1ECAD, 0x1ECAF},
    {0x1ECB1, 0x1ECB4}, {0x1ED01, 0x1ED2D}, {0x1ED2F, 0x1ED3D}, {0x1EE00, 0x1EE03}, {0x1EE05, 0x1EE1F},
    {0x1EE21, 0x1EE22}, {0x1EE24, 0x1EE24}, {0x1EE27, 0x1EE27}, {0x1EE29, 0x1EE32}, {0x1EE34, 0x1EE37},
    {0x1EE39, 0x1EE39}, {0x1EE3B, 0x1EE3B}, {0x1EE42, 0x1EE42}, {0x1EE47, 0x1EE47}, {0x1EE49, 0x1EE49},
    {0x1EE4B, 0x1EE4B}, {0x1EE4D, 0x1EE4F}, {0x1EE51, 0x1EE52}, {0x1EE54, 0x1EE54}, {0x1EE57, 0x1EE57},
    {0x1EE59, 0x1EE59}, {0x1EE5B, 0x1EE5B}, {0x1EE5D, 0x1EE5D}, {0x1EE5F, 0x1EE5F}, {0x1EE61, 0x1EE62},
    {0x1EE64, 0x1EE64}, {0x1EE67, 0x1EE6A}, {0x1EE6C, 0x1EE72}, {0x1EE74, 0x1EE77}, {0x1EE79, 0x1EE7C},
    {0x1EE7E, 0x1EE7E}, {0x1EE80, 0x1EE89}, {0x1EE8B, 0x1EE9B}, {0x1EEA1, 0x1EEA3}, {0x1EEA5, 0x1EEA9},
    {0x1EEAB, 0x1EEBB}, {0x1F100, 0x1F10C}, {0x1FBF0, 0x1FBF9}, {0x20000, 0x2A6DF}, {0x2A700, 0x2B738},
    {0x2B740, 0x2B81D}, {0x2B820, 0x2CEA1}, {0x2CEB0, 0x2EBE0}, {0x2F800, 0x2FA1D}, {0x30000, 0x3134A},
};

constexpr std::array<bool, 128> kAsciiWord = [] {
  std::array<bool, 128> w{};
  for (int c = 0; c < 128; ++c) w[c] = c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return w;
}();

// A character that continues a word: a letter, digit or "_" of any script,
// as the host's regular expressions read \w.
inline bool word_char(char32_t c) {
  if (c < 0x80) return kAsciiWord[c];
  auto it = std::upper_bound(std::begin(kWordRanges), std::end(kWordRanges), c,
                             [](char32_t v, const std::pair<char32_t, char32_t>& r) { return v < r.first; });
  return it != std::begin(kWordRanges) && c <= std::prev(it)->second;
}

bool ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

using Spans = std::vector<std::pair<size_t, size_t>>;

// Adds [begin, end) to spans kept in order of their start, joining it to the
// last one where they touch.
void add_span(Spans& spans, size_t begin, size_t end) {
  if (!spans.empty() && begin >= spans.back().first && begin <= spans.back().second) {
    spans.back().second = std::max(spans.back().second, end);
    return;
  }
  spans.emplace_back(begin, end);
}

// Rolling polynomial hash of kRun code points.
constexpr uint64_t kBase = 0x100000001B3ull;
constexpr uint64_t pow_base(size_t k) { return k == 0 ? 1 : kBase * pow_base(k - 1); }
constexpr uint64_t kBaseTop = pow_base(kRun - 1);

uint64_t window_hash(const char32_t* c) {
  uint64_t h = 0;
  for (size_t k = 0; k < kRun; ++k) h = h * kBase + c[k];
  return h;
}

uint64_t mixed(uint64_t h) { return (h ^ (h >> 31)) * 0x9E3779B97F4A7C15ull; }

// The secrets as the scanner looks for them; replaced whole on every
// registration, so a scan needs no lock.
//
// A secret of kRun or more characters is looked for as every run of kRun
// consecutive characters of each of its forms (one rolling hash over the
// text, each window looked up in a table built when the secret is
// registered); a shorter one as each of its forms whole, standing as a
// token of its own.
struct Matcher {
  std::set<std::string, std::less<>> registered;  // the texts registered, each once
  std::set<std::u32string> long_forms;
  std::set<std::u32string> short_forms;

  // Built by finish().
  std::u32string windows;               // kRun code points each
  std::vector<uint32_t> table;          // window index + 1, 0 where free; open addressing
  std::vector<uint64_t> filter;         // bits of the windows' hashes, read before the table
  uint64_t filter_mask = 0;
  unsigned shift = 64;
  std::vector<std::u32string> shorts;
  std::array<std::vector<uint32_t>, 256> short_first;  // by the low byte of the first character
  std::array<bool, 256> short_starts{};
  std::vector<uint64_t> pairs = std::vector<uint64_t>(1024, 0);  // two characters in a row of a long form (2^16 bits)

  static size_t pair_bit(char32_t a, char32_t b) {
    return static_cast<size_t>((uint64_t{a} * 0x9E3779B97F4A7C15ull ^ uint64_t{b} * 0xC2B2AE3D27D4EB4Full) >> 48);
  }
  bool pair_of_form(char32_t a, char32_t b) const {
    const size_t bit = pair_bit(a, b);
    return pairs[bit >> 6] >> (bit & 63) & 1;
  }

  void finish() {
    windows.clear();
    std::set<std::u32string_view> distinct;
    for (const std::u32string& form : long_forms) {
      for (size_t k = 0; k + kRun <= form.size(); ++k) distinct.insert(std::u32string_view(form).substr(k, kRun));
    }
    for (std::u32string_view w : distinct) windows.append(w);
    std::fill(pairs.begin(), pairs.end(), 0);
    for (const std::u32string& form : long_forms) {
      for (size_t k = 0; k + 1 < form.size(); ++k) {
        const size_t bit = pair_bit(form[k], form[k + 1]);
        pairs[bit >> 6] |= uint64_t{1} << (bit & 63);
      }
    }
    const size_t count = distinct.size();
    unsigned bits = 4;
    while ((size_t{1} << bits) < 2 * count + 1) ++bits;
    shift = 64 - bits;
    table.assign(size_t{1} << bits, 0);
    filter.assign((size_t{1} << bits) / 8, 0);  // 8 filter bits per slot
    filter_mask = filter.size() * 64 - 1;
    for (size_t i = 0; i < count; ++i) {
      const uint64_t h = mixed(window_hash(windows.data() + i * kRun));
      size_t slot = h >> shift;
      while (table[slot] != 0) slot = (slot + 1) & (table.size() - 1);
      table[slot] = static_cast<uint32_t>(i + 1);
      const uint64_t bit = filter_bit(h);
      filter[bit >> 6] |= uint64_t{1} << (bit & 63);
    }
    shorts.assign(short_forms.begin(), short_forms.end());
    for (auto& bucket : short_first) bucket.clear();
    short_starts.fill(false);
    for (size_t i = 0; i < shorts.size(); ++i) {
      short_first[shorts[i][0] & 255].push_back(static_cast<uint32_t>(i));
      short_starts[shorts[i][0] & 255] = true;
    }
  }

  uint64_t filter_bit(uint64_t h) const { return (h >> 16) & filter_mask; }

  bool holds_window(uint64_t raw, const char32_t* c) const {
    const uint64_t h = mixed(raw);
    const uint64_t bit = filter_bit(h);
    if (!(filter[bit >> 6] >> (bit & 63) & 1)) [[likely]] return false;
    for (size_t slot = h >> shift; table[slot] != 0; slot = (slot + 1) & (table.size() - 1)) {
      if (std::equal(c, c + kRun, windows.data() + (table[slot] - 1) * size_t{kRun})) return true;
    }
    return false;
  }
};

vexto::Mutex g_lock;
std::shared_ptr<const Matcher> g_matcher;

// Whether the character beside a short form (at `c[k]`, `step` -1 before it
// and +1 after it) continues the form's edge character `edge`: a word
// character beside a word character, and a digit beside "." or "," and a
// digit (a longer number). Beside a character that is no word character
// anything may stand.
bool continues(char32_t edge, const char32_t* c, size_t n, size_t k, int step) {
  if (!word_char(edge)) return false;
  if (word_char(c[k])) return true;
  if (!ascii_digit(edge) || (c[k] != '.' && c[k] != ',')) return false;
  if (step < 0) return k > 0 && ascii_digit(c[k - 1]);
  return k + 1 < n && ascii_digit(c[k + 1]);
}

// Marks in `spans` (code-point offsets of `c`, in order) the windows of the
// long secrets found in `c[0, n)`, and with `shorts` the short secrets'
// forms that stand alone.
void scan(const Matcher& m, const char32_t* c, size_t n, bool shorts, Spans& spans) {
  Spans found;
  if (!m.windows.empty() && n >= kRun) {
    uint64_t h = window_hash(c);
    for (size_t i = 0;; ++i) {
      if (m.holds_window(h, c + i)) add_span(found, i, i + kRun);
      if (i + kRun >= n) break;
      h = (h - c[i] * kBaseTop) * kBase + c[i + kRun];
    }
  }
  if (shorts && !m.shorts.empty()) {
    Spans alone;
    for (size_t i = 0; i < n; ++i) {
      if (!m.short_starts[c[i] & 255]) continue;
      for (uint32_t f : m.short_first[c[i] & 255]) {
        const std::u32string& form = m.shorts[f];
        if (form.size() > n - i || !std::equal(form.begin(), form.end(), c + i)) continue;
        const size_t end = i + form.size();
        if (i > 0 && continues(form.front(), c, n, i - 1, -1)) continue;
        if (end < n && continues(form.back(), c, n, end, +1)) continue;
        add_span(alone, i, end);
      }
    }
    if (!alone.empty()) {
      Spans both;
      std::merge(found.begin(), found.end(), alone.begin(), alone.end(), std::back_inserter(both));
      found.clear();
      for (const auto& [b, e] : both) add_span(found, b, e);
    }
  }
  spans.insert(spans.end(), found.begin(), found.end());
}

// ------------------------------------------------------------------ forms

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// quote(text, safe=...) of the host's URL module, and quote_plus.
std::string percent_encoded(std::string_view text, std::string_view safe, bool plus) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool unreserved = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '-' || c == '.' ||
                      c == '_' || c == '~' || safe.find(static_cast<char>(c)) != std::string_view::npos;
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else if (plus && c == ' ') {
      out.push_back('+');
    } else {
      out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return out;
}

int hex_digit(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return static_cast<int>((c | 0x20) - 'a' + 10);
  return -1;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(static_cast<unsigned char>(text[i + 1])) >= 0 &&
        hex_digit(static_cast<unsigned char>(text[i + 2])) >= 0) {
      out.push_back(static_cast<char>(hex_digit(static_cast<unsigned char>(text[i + 1])) * 16 +
                                      hex_digit(static_cast<unsigned char>(text[i + 2]))));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// A JSON text with the hex digits of its \\u escapes in upper case.
std::string upper_hex_escapes(std::string text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '\\') continue;
    if (text[i + 1] == 'u') {
      for (size_t k = i + 2; k < i + 6 && k < text.size(); ++k) {
        if (text[k] >= 'a' && text[k] <= 'f') text[k] = static_cast<char>(text[k] - 'a' + 'A');
      }
    }
    ++i;  // the escaped character
  }
  return text;
}

// Base64 of `bytes` in the standard or the URL-safe alphabet, padded.
std::string base64_of(std::string_view in, bool url) {
  std::string out = base64_encode(in);
  if (url) {
    for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  }
  return out;
}

// Adds one form of a secret of `length` characters.
void add_form(Matcher& m, const std::string& form, size_t length) {
  if (form.empty()) return;
  std::u32string text = utf8_to_u32(form);
  if (length >= kRun && text.size() >= kRun) {
    m.long_forms.insert(std::move(text));
  } else {
    m.short_forms.insert(std::move(text));
  }
}

// The text and the forms it takes inside JSON (both hex cases), a repr() and
// a URL. Other escapes, mixed escapes and texts escaped twice are found by
// decoding the scanned text.
void add_escaped_forms(Matcher& m, const std::string& text, size_t length) {
  add_form(m, text, length);
  for (bool ascii : {true, false}) {
    std::string quoted;
    append_json_string(quoted, text, ascii);
    std::string inner = quoted.substr(1, quoted.size() - 2);
    add_form(m, inner, length);
    add_form(m, replace_all(inner, "/", "\\/"), length);
    if (ascii) add_form(m, upper_hex_escapes(inner), length);
  }
  std::string repr = u32_to_utf8(host_repr(utf8_to_u32(text)));
  if (repr.size() >= 2) add_form(m, repr.substr(1, repr.size() - 2), length);
  add_form(m, percent_encoded(text, "", false), length);
  add_form(m, percent_encoded(text, "/", false), length);
  add_form(m, percent_encoded(text, "", true), length);
}

// Base64 of the secret's bytes in both alphabets, with and without padding;
// for a long secret also the characters its bytes alone decide when it
// stands inside a longer encoded text, at each of the three alignments.
void add_base64_forms(Matcher& m, const std::string& text, size_t length) {
  for (bool url : {false, true}) {
    std::string whole = base64_of(text, url);
    add_form(m, whole, length);
    add_form(m, whole.substr(0, whole.find('=')), length);
    if (length < kRun) continue;
    for (size_t skew = 0; skew < 3; ++skew) {
      std::string encoded = base64_of(std::string(skew, '\0') + text, url);
      // Character j carries bits [6j, 6j + 6) of the bytes: it is the
      // secret's alone when those bits lie within bytes [skew, skew + size).
      size_t first = (8 * skew + 5) / 6, end = (8 * (skew + text.size())) / 6;
      if (end > first) add_form(m, encoded.substr(first, end - first), length);
    }
  }
}

// Windows-1252 for the bytes 0x80 to 0x9F; 0 where it defines none.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The text a server shows that reads the UTF-8 bytes of `text` as Latin-1,
// or as Windows-1252 with its undefined bytes passed through (as browsers
// read them) or replaced (as a strict decoder with replacement does).
std::vector<std::string> misread(std::string_view text) {
  std::string latin1, cp1252, replaced;
  for (unsigned char b : text) {
    append_utf8(latin1, b);
    char32_t w = b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : b;
    append_utf8(cp1252, w ? w : b);
    append_utf8(replaced, w ? w : 0xFFFD);
  }
  return {latin1, cp1252, replaced};
}

size_t characters(std::string_view s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The secret, and when it is not ASCII its bytes as a server misreads them,
// each in every escaped form; and its Base64.
void add_secret_forms(Matcher& m, std::string_view secret) {
  if (secret.empty() || !m.registered.emplace(secret).second) return;
  std::string text(secret);
  const size_t length = characters(text);
  add_escaped_forms(m, text, length);
  add_base64_forms(m, text, length);
  if (std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) return;
  for (const std::string& form : misread(text)) add_escaped_forms(m, form, length);
}

void add_basic(Matcher& m, std::string_view user, std::string_view password) {
  add_secret_forms(m, password);
  std::string pair = std::string(user) + ":" + std::string(password);
  add_secret_forms(m, pair);
  add_secret_forms(m, base64_encode(pair));
}

// A proxy address "scheme://user:password@host:port/": its user part.
void add_proxy(Matcher& m, std::string_view url) {
  size_t scheme = url.find("://");
  size_t from = scheme == std::string_view::npos ? 0 : scheme + 3;
  std::string_view authority = url.substr(from, url.find_first_of("/?#", from) - from);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return;
  std::string_view userinfo = authority.substr(0, at);
  add_secret_forms(m, userinfo);
  size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) return;
  add_secret_forms(m, userinfo.substr(colon + 1));
  // The client sends the decoded pair as its Basic credential.
  add_basic(m, percent_decoded(userinfo.substr(0, colon)), percent_decoded(userinfo.substr(colon + 1)));
}

// An Authorization value "Scheme credentials": the credentials alone too.
void add_header(Matcher& m, std::string_view value) {
  add_secret_forms(m, value);
  size_t space = value.find(' ');
  if (space == std::string_view::npos || space == 0) return;
  std::string_view rest = value.substr(space);
  size_t b = rest.find_first_not_of(' ');
  if (b != std::string_view::npos) add_secret_forms(m, rest.substr(b));
}

template <typename Add>
void update(Add&& add) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto next = g_matcher ? std::make_shared<Matcher>(*g_matcher) : std::make_shared<Matcher>();
  size_t before = next->long_forms.size() + next->short_forms.size();
  add(*next);
  if (next->long_forms.size() + next->short_forms.size() == before) return;
  next->finish();
  g_matcher = std::move(next);
}

std::shared_ptr<const Matcher> current() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_matcher;
}

// --------------------------------------------------------------- decoding

// A text read as characters, each escape standing for the character it
// writes, with where each character's writing starts in the text it was
// read from.
struct Decoded {
  std::u32string chars;
  std::vector<uint32_t> at;  // offset of each character's writing in the text read, then that text's end
  bool escaped = false;      // some character was written as an escape
};

// The value of `count` hex digits at `s[i]`, or -1.
long hex_at(const char32_t* s, size_t n, size_t i, size_t count) {
  if (i + count > n) return -1;
  long v = 0;
  for (size_t k = 0; k < count; ++k) {
    int d = hex_digit(s[i + k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

bool starts_with(const char32_t* s, size_t n, size_t i, std::string_view word) {
  if (i + word.size() > n) return false;
  for (size_t k = 0; k < word.size(); ++k) {
    if (s[i + k] != static_cast<unsigned char>(word[k])) return false;
  }
  return true;
}

// A UTF-16 escape at s[i] (`prefix` and 4 hex digits: "\\u" or "%u"),
// joined with a low surrogate written the same way after a high one.
std::pair<char32_t, size_t> utf16_escape(const char32_t* s, size_t n, size_t i, std::string_view prefix) {
  const size_t one = prefix.size() + 4;
  long v = hex_at(s, n, i + prefix.size(), 4);
  if (v < 0) return {0, 0};
  if (v >= 0xD800 && v < 0xDC00 && starts_with(s, n, i + one, prefix)) {
    long low = hex_at(s, n, i + one + prefix.size(), 4);
    if (low >= 0xDC00 && low < 0xE000) return {static_cast<char32_t>(0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00)), 2 * one};
  }
  return {static_cast<char32_t>(v), one};
}

// One character's escape at `s[i]`: the character and the escape's length,
// or length 0. The escapes are those of JSON (\uXXXX, surrogate pairs,
// \" \\ \/ and the control letters), of repr() (\xNN, \UXXXXXXXX, \'), of
// HTML (&amp; &lt; &gt; &quot; &apos;, &#NN; and &#xHH;, the numeric ones
// and the first four named ones also without their ";", as browsers read
// them) and of URLs (%XX, a run of them read as UTF-8, a byte that is none
// as Latin-1; %uXXXX).
std::pair<char32_t, size_t> escape_at(const char32_t* s, size_t n, size_t i) {
  const char32_t c = s[i];
  if (c == '\\' && i + 1 < n) {
    switch (s[i + 1]) {
      case 'u': return utf16_escape(s, n, i, "\\u");
      case 'U': {
        long v = hex_at(s, n, i + 2, 8);
        return v >= 0 && v <= 0x10FFFF ? std::pair<char32_t, size_t>{static_cast<char32_t>(v), 10} : std::pair<char32_t, size_t>{0, 0};
      }
      case 'x': {
        long v = hex_at(s, n, i + 2, 2);
        return v >= 0 ? std::pair<char32_t, size_t>{static_cast<char32_t>(v), 4} : std::pair<char32_t, size_t>{0, 0};
      }
      case '"': case '\\': case '/': case '\'': return {s[i + 1], 2};
      case 'n': return {'\n', 2};
      case 't': return {'\t', 2};
      case 'r': return {'\r', 2};
      case 'b': return {'\b', 2};
      case 'f': return {'\f', 2};
      default: return {0, 0};
    }
  }
  if (c == '&' && i + 2 < n) {
    static constexpr std::pair<std::string_view, char32_t> kNamed[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''},
        {"&amp", '&'},  {"&lt", '<'},  {"&gt", '>'},  {"&quot", '"'}};
    if (s[i + 1] != '#') {
      for (const auto& [name, ch] : kNamed) {
        if (starts_with(s, n, i, name)) return {ch, name.size()};
      }
      return {0, 0};
    }
    const bool hex = (s[i + 2] | 0x20) == 'x';
    size_t k = i + (hex ? 3 : 2);
    unsigned long v = 0;
    size_t digits = 0;
    for (; k < n && digits < 8; ++k, ++digits) {
      int d = hex ? hex_digit(s[k]) : (ascii_digit(s[k]) ? static_cast<int>(s[k] - '0') : -1);
      if (d < 0) break;
      v = v * (hex ? 16 : 10) + static_cast<unsigned long>(d);
    }
    if (digits == 0 || v > 0x10FFFF) return {0, 0};
    if (k < n && s[k] == ';') ++k;
    return {static_cast<char32_t>(v), k - i};
  }
  if (c == '%' && i + 2 < n) {
    if (s[i + 1] == 'u') return utf16_escape(s, n, i, "%u");
    long lead = hex_at(s, n, i + 1, 2);
    if (lead < 0) return {0, 0};
    size_t more = lead >= 0xF0 && lead < 0xF5 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : 0;
    if (lead >= 0xF5) more = 0;
    char32_t v = static_cast<char32_t>(lead & (0x3F >> more));
    for (size_t k = 1; k <= more; ++k) {
      long next = i + 3 * k < n && s[i + 3 * k] == '%' ? hex_at(s, n, i + 3 * k + 1, 2) : -1;
      if (next < 0x80 || next >= 0xC0) return {static_cast<char32_t>(lead), 3};  // no UTF-8: the byte as Latin-1
      v = (v << 6) | static_cast<char32_t>(next & 0x3F);
    }
    return {more == 0 ? static_cast<char32_t>(lead) : v, 3 * (more + 1)};
  }
  return {0, 0};
}

Decoded decode(const char32_t* s, size_t n) {
  Decoded d;
  d.chars.reserve(n);
  d.at.reserve(n + 1);
  for (size_t i = 0; i < n;) {
    d.at.push_back(static_cast<uint32_t>(i));
    const char32_t c = s[i];
    if (c == '\\' || c == '&' || c == '%') {
      auto [escaped, escape_length] = escape_at(s, n, i);
      if (escape_length > 0) {
        d.chars.push_back(escaped);
        d.escaped = true;
        i += escape_length;
        continue;
      }
    }
    d.chars.push_back(c);
    ++i;
  }
  d.at.push_back(static_cast<uint32_t>(n));
  return d;
}

bool may_escape(std::u32string_view s) {
  return std::any_of(s.begin(), s.end(), [](char32_t c) { return c == '\\' || c == '&' || c == '%'; });
}

// ----------------------------------------------------------------- pieces

// Scans the characters `picked` (positions in `c`, in order) as one text,
// and marks what a secret found there spans in `c`.
void find_in_characters(const Matcher& m, const char32_t* c, const std::vector<uint32_t>& picked, Spans& spans) {
  if (picked.size() < kRun) return;
  thread_local std::u32string text;
  thread_local Spans found;
  text.resize(picked.size());
  for (size_t i = 0; i < picked.size(); ++i) text[i] = c[picked[i]];
  found.clear();
  scan(m, text.data(), text.size(), false, found);
  // Characters not adjacent in the text: everything between them (the glue
  // of a stream's pieces) is masked with them.
  for (const auto& [begin, end] : found) spans.emplace_back(picked[begin], picked[end - 1] + 1);
  if (text.capacity() > (size_t{1} << 20)) std::u32string().swap(text);
}

// Reads the pieces `picked` (positions in `c`, in order, a glue between
// those not adjacent) joined, for a secret found across a glue. A window of
// a long secret that crosses a glue holds the characters either side of it
// as two in a row of a form, so only the joined text around such crossings
// is read (a window within one piece is found by the scan of the text).
void find_across_glue(const Matcher& m, const char32_t* c, const std::vector<uint32_t>& picked, Spans& spans) {
  thread_local std::vector<uint32_t> part;
  const size_t n = picked.size();
  size_t begin = SIZE_MAX, end = 0;
  auto flush = [&] {
    if (begin == SIZE_MAX) return;
    part.assign(picked.begin() + static_cast<std::ptrdiff_t>(begin), picked.begin() + static_cast<std::ptrdiff_t>(end));
    find_in_characters(m, c, part, spans);
    begin = SIZE_MAX;
  };
  for (size_t k = 0; k + 1 < n; ++k) {
    if (picked[k + 1] == picked[k] + 1 || !m.pair_of_form(c[picked[k]], c[picked[k + 1]])) continue;
    // The windows holding k and k + 1 start at k - 6 to k.
    const size_t from = k >= kRun - 2 ? k - (kRun - 2) : 0, to = std::min(n, k + kRun);
    if (begin != SIZE_MAX && from <= end) {
      end = std::max(end, to);
    } else {
      flush();
      begin = from;
      end = to;
    }
  }
  flush();
}

constexpr size_t kPieceMax = 64;    // characters of one piece of a stream that a line shows
constexpr size_t kGlueMax = 4096;   // characters of the framing between two pieces
constexpr size_t kHops = 4;         // later occurrences of a glue's start tried

// Pieces of a secret shown apart: P1 G P2 G P3 ..., each P a run of the
// secret that goes on where the one before ended, and G the same text each
// time (a stream's framing between pieces, a list's separator). A piece may
// be one character; the glue must repeat (two or more occurrences). Every
// such chain in the text, whatever its pieces, is read with its glue taken
// out and scanned as any text is; a secret found across a glue masks the
// pieces and the glue between them.
//
// The glue of a chain is the text its occurrences share: the longest block
// around aligned positions that the neighbouring occurrences have in common,
// the first and last occurrence left out when they share less than the rest
// (the framing before a stream's first piece and after its last). Aligned
// positions are the next occurrences of the same h characters (h = 8, 3, 1,
// longer glue first; the shorter ones holding a character that is no word
// character), a few hops each. What two positions a gap apart have
// in common is the run of equal characters at that gap around them, read
// once for each run (the last one kept for each gap), and the text a chain
// covers is not read again for another, so the work is linear in the text.
void find_pieces(const Matcher& m, const char32_t* chars, size_t n, Spans& spans) {
  if (m.windows.empty() || n < kRun + 2) return;
  // Buffers kept for the thread's next text (given back after a long one).
  struct Scratch {
    std::u32string t;
    std::vector<uint8_t> glue;
    std::vector<uint32_t> next, last;
    std::vector<uint64_t> grams;
    std::vector<std::pair<uint32_t, uint32_t>> run;
    std::vector<size_t> at;
    std::vector<std::pair<size_t, size_t>> shared;
    std::vector<uint32_t> picked, separators, candidates;
  };
  thread_local Scratch scratch;
  struct GiveBack {
    Scratch& s;
    ~GiveBack() {
      if (s.t.capacity() > (size_t{1} << 20)) s = Scratch();
    }
  } give_back{scratch};
  // Glue is compared with both quotes taken as one: the host writes a
  // list's item that holds ' in double quotes, so its separators alternate
  // between ', ' and ", ' forms.
  std::u32string& t = scratch.t;
  t.assign(chars, n);
  for (char32_t& c : t) {
    if (c == U'"') c = U'\'';
  }
  std::vector<uint8_t>& glue = scratch.glue;  // positions inside a chain's glue already found
  glue.assign(n, 0);
  std::vector<uint32_t>& separators = scratch.separators;  // positions of no word character
  separators.clear();
  for (size_t i = 0; i < n; ++i) {
    if (!word_char(t[i])) separators.push_back(static_cast<uint32_t>(i));
  }
  std::vector<uint32_t>& candidates = scratch.candidates;
  std::vector<uint32_t>& next = scratch.next;
  next.resize(n);
  // Only occurrences within kGlueMax + kPieceMax of each other are linked:
  // a table this small (kept in cache) rarely puts another h-gram between
  // two of them.
  size_t slots = 64;
  while (slots < 2 * n && slots < (size_t{1} << 14)) slots *= 2;
  std::vector<uint32_t>& last = scratch.last;
  last.resize(slots);
  constexpr uint32_t kNone = UINT32_MAX;
  // The run of positions x with t[x] == t[x + gap] last found, for each gap.
  const size_t max_gap = std::min(n, kGlueMax + kPieceMax);
  auto& run = scratch.run;
  run.assign(max_gap + 1, {0, 0});
  auto run_around = [&](size_t from, size_t gap) {
    auto& r = run[gap];
    if (from >= r.first && from < r.second) return r;
    size_t end = from, begin = from;
    while (end + gap < n && t[end] == t[end + gap]) ++end;
    while (begin > 0 && t[begin - 1] == t[begin - 1 + gap]) --begin;
    r = {static_cast<uint32_t>(begin), static_cast<uint32_t>(end)};
    return r;
  };
  std::vector<size_t>& at = scratch.at;
  std::vector<std::pair<size_t, size_t>>& shared = scratch.shared;
  std::vector<uint32_t>& picked = scratch.picked;
  std::vector<uint64_t>& grams = scratch.grams;
  for (size_t h : {size_t{8}, size_t{3}, size_t{1}}) {
    if (n < h + 2) continue;
    // A short glue holds a character that is no word character (a
    // separator): a letter between pieces is a piece's.
    // The positions a glue may be aligned on, in order: for a short glue
    // those whose h characters hold a separator.
    candidates.clear();
    if (h < 8) {
      for (size_t i : separators) {
        for (size_t e = i >= h - 1 ? i - (h - 1) : 0; e <= i && e + h <= n; ++e) {
          if (candidates.empty() || e > candidates.back()) candidates.push_back(static_cast<uint32_t>(e));
        }
      }
    }
    const size_t count = h == 8 ? n - h + 1 : candidates.size();
    auto position = [&](size_t k) -> size_t { return h == 8 ? k : candidates[k]; };
    std::fill(last.begin(), last.end(), kNone);
    if (h == 8) {  // each 8-gram's hash, rolled along the text
      grams.resize(n - 7);
      uint64_t g = window_hash(t.data());
      for (size_t e = 0;; ++e) {
        grams[e] = g;
        if (e + 8 >= n) break;
        g = (g - t[e] * kBaseTop) * kBase + t[e + 8];
      }
    }
    for (size_t k = count; k-- > 0;) {
      const size_t e = position(k);
      const uint64_t key = mixed(h == 8   ? grams[e]
                                 : h == 3 ? (uint64_t{t[e]} << 42) ^ (uint64_t{t[e + 1]} << 21) ^ t[e + 2]
                                          : uint64_t{t[e]});
      uint32_t& slot = last[key >> 50 & (slots - 1)];
      next[e] = slot;
      slot = static_cast<uint32_t>(e);
    }
    auto same = [&](size_t a, size_t b) { return t.compare(a, h, t, b, h) == 0; };
    for (size_t k = 0; k < count; ++k) {
      const size_t e = position(k);
      if (glue[e]) continue;
      // Aligned occurrences and, for each neighbouring pair, the common
      // length before (l) and after (r) the aligned positions.
      at.assign(1, e);
      shared.clear();
      for (;;) {
        size_t from = at.back(), found = 0;
        std::pair<size_t, size_t> lr;
        uint32_t c = next[from];
        for (size_t hop = 0; hop < kHops && c != kNone && c - from <= kGlueMax + kPieceMax; ++hop, c = next[c]) {
          if (c < from + h || !same(from, c)) continue;
          const size_t gap = c - from;
          const auto [begin, end] = run_around(from, gap);
          size_t r = std::min(end - from, gap - 1);
          size_t l = std::min(from - begin, gap - 1 - r);
          size_t piece = gap - r - l;
          if (r >= h && piece >= 1 && piece <= kPieceMax) {
            found = c;
            lr = {l, r};
            break;
          }
        }
        if (!found) break;
        at.push_back(found);
        shared.push_back(lr);
      }
      if (shared.empty()) continue;
      // What each pair shares is not read again for a chain of its own.
      for (size_t k = 0; k < shared.size(); ++k) {
        const auto [l, r] = shared[k];
        for (size_t o : {at[k], at[k + 1]}) std::fill(glue.begin() + (o - l), glue.begin() + (o + r), 1);
      }
      // Leave out an end occurrence that shares less than the ones inside.
      auto least = [&](size_t from, size_t to) {
        std::pair<size_t, size_t> lr{SIZE_MAX, SIZE_MAX};
        for (size_t k = from; k < to; ++k) lr = {std::min(lr.first, shared[k].first), std::min(lr.second, shared[k].second)};
        return lr;
      };
      size_t first = 0, end = shared.size();
      if (end - first >= 3) {
        auto inner = least(first + 1, end);
        if (shared[first].first < inner.first || shared[first].second < inner.second) ++first;
      }
      if (end - first >= 3) {
        auto inner = least(first, end - 1);
        if (shared[end - 1].first < inner.first || shared[end - 1].second < inner.second) --end;
      }
      auto [l, r] = least(first, end);
      // Occurrences first..end (inclusive), each glue [at - l, at + r). A
      // chain none of whose glues has two characters in a row of a form
      // either side of it holds no secret across them.
      bool crossed = false;
      for (size_t o = first; o <= end && !crossed; ++o) {
        crossed = at[o] - l > 0 && at[o] + r < n && m.pair_of_form(chars[at[o] - l - 1], chars[at[o] + r]);
      }
      if (!crossed) continue;
      picked.clear();
      size_t before = at[first] - l;
      for (size_t k = before > kPieceMax ? before - kPieceMax : 0; k < before; ++k) picked.push_back(static_cast<uint32_t>(k));
      for (size_t o = first; o <= end; ++o) {
        size_t piece_end = o < end ? at[o + 1] - l : std::min(n, at[o] + r + kPieceMax);
        for (size_t k = at[o] + r; k < piece_end; ++k) picked.push_back(static_cast<uint32_t>(k));
      }
      find_across_glue(m, chars, picked, spans);
    }
  }
}

// ------------------------------------------------------------------- scan

// Spans (code-point offsets of `c`, in order, disjoint) of every trace of a
// secret in `c[0, n)`: its forms as written; the text read with its escapes
// taken as the characters they write, and that read again while it still
// holds escapes (a JSON text inside a JSON text), up to three times; and
// pieces of a secret shown apart.
Spans find_secrets(const Matcher& m, const char32_t* c, size_t n) {
  Spans spans;
  scan(m, c, n, true, spans);
  std::vector<Decoded> levels;
  for (size_t level = 0; level < 3; ++level) {
    std::u32string_view from = levels.empty() ? std::u32string_view(c, n) : std::u32string_view(levels.back().chars);
    if (!may_escape(from)) break;
    Decoded d = decode(from.data(), from.size());
    if (!d.escaped) break;
    levels.push_back(std::move(d));
    Spans found;
    scan(m, levels.back().chars.data(), levels.back().chars.size(), true, found);
    for (auto [b, e] : found) {
      for (size_t k = levels.size(); k-- > 0;) {
        b = levels[k].at[b];
        e = levels[k].at[e];
      }
      spans.emplace_back(b, e);
    }
  }
  if (levels.empty()) {
    find_pieces(m, c, n, spans);
  } else {
    Spans found;
    const Decoded& once = levels.front();
    find_pieces(m, once.chars.data(), once.chars.size(), found);
    for (const auto& [b, e] : found) spans.emplace_back(once.at[b], once.at[e]);
  }
  std::sort(spans.begin(), spans.end());
  Spans joined;
  for (const auto& [b, e] : spans) add_span(joined, b, e);
  return joined;
}

}  // namespace

void register_secret(std::string_view secret, SecretUse use) {
  if (secret.empty()) return;
  update([&](Matcher& m) {
    switch (use) {
      case SecretUse::kPlain: add_secret_forms(m, secret); break;
      case SecretUse::kHeader: add_header(m, secret); break;
      case SecretUse::kProxyUrl: add_proxy(m, secret); break;
    }
  });
}

void register_basic_credentials(std::string_view user, std::string_view password) {
  if (password.empty()) return;
  update([&](Matcher& m) { add_basic(m, user, password); });
}

std::string redact_secrets(std::string_view text) {
  std::shared_ptr<const Matcher> m = current();
  // Beyond 4 GiB the text is shown as written (offsets are 32-bit).
  if (!m || text.empty() || text.size() >= UINT32_MAX) return std::string(text);
  // The text's characters, with where each starts (a stray byte is U+FFFD).
  std::u32string chars;
  std::vector<uint32_t> at;
  chars.reserve(text.size());
  at.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size();) {
    at.push_back(static_cast<uint32_t>(i));
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      chars.push_back(lead);
      ++i;
      continue;
    }
    size_t next = i + 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80 && next - i < 4) ++next;
    size_t length = next - i;
    char32_t ch = 0xFFFD;
    if (length >= 2 && lead >= 0xC0 && length == (lead >= 0xF0 ? 4u : lead >= 0xE0 ? 3u : 2u)) {
      ch = lead & (0x7F >> length);
      for (size_t k = i + 1; k < next; ++k) ch = (ch << 6) | (static_cast<unsigned char>(text[k]) & 0x3Fu);
    }
    chars.push_back(ch);
    i = next;
  }
  at.push_back(static_cast<uint32_t>(text.size()));
  const Spans spans = find_secrets(*m, chars.data(), chars.size());
  if (spans.empty()) return std::string(text);
  std::string out;
  size_t copied = 0;
  for (const auto& [b, e] : spans) {
    out.append(text.substr(copied, at[b] - copied));
    out += "***";
    copied = at[e];
  }
  out.append(text.substr(copied));
  return out;
}

std::u32string redact_secrets(std::u32string_view text) {
  std::shared_ptr<const Matcher> m = current();
  if (!m || text.empty() || text.size() >= UINT32_MAX) return std::u32string(text);
  const Spans spans = find_secrets(*m, text.data(), text.size());
  if (spans.empty()) return std::u32string(text);
  std::u32string out;
  size_t copied = 0;
  for (const auto& [b, e] : spans) {
    out.append(text.substr(copied, b - copied));
    out += U"***";
    copied = e;
  }
  out.append(text.substr(copied));
  return out;
}

bool secrets_registered() { return current() != nullptr; }

std::string base64_encode(std::string_view in) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(in[i])) << 16 |
                 static_cast<uint32_t>(static_cast<uint8_t>(in[i + 1])) << 8 | static_cast<uint8_t>(in[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out.push_back(kAlphabet[(v >> k) & 63]);
  }
  if (i < in.size()) {
    uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(in[i])) << 16 |
                 (i + 1 < in.size() ? static_cast<uint32_t>(static_cast<uint8_t>(in[i + 1])) << 8 : 0);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace vexto
