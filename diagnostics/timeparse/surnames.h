// The surnames and person labels before which a festival or solar term word
// is a given name (张国庆, 上官清明, 联系人：禤立春) rather than a time.
#pragma once

#include <string_view>

namespace vexto::timeparse::detail {

// Single-character surnames: every single surname of the Hundred Family
// Surnames (百家姓) in its order (its traditional 鬱 as 郁, which it also
// lists; 伯 and 赏, which some editions read as 伯赏, too), then common
// modern surnames outside it.
inline constexpr std::u32string_view kSingleSurnames =
    U"赵钱孙李周吴郑王冯陈褚卫蒋沈韩杨朱秦尤许何吕施张孔曹严华金魏陶姜戚谢邹喻"
    U"柏水窦章云苏潘葛奚范彭郎鲁韦昌马苗凤花方俞任袁柳酆鲍史唐费廉岑薛雷贺倪汤"
    U"滕殷罗毕郝邬安常乐于时傅皮卞齐康伍余元卜顾孟平黄和穆萧尹姚邵湛汪祁毛禹狄"
    U"米贝明臧计伏成戴谈宋茅庞熊纪舒屈项祝董梁杜阮蓝闵席季麻强贾路娄危江童颜郭"
    U"梅盛林刁钟徐邱骆高夏蔡田樊胡凌霍虞万支柯昝管卢莫经房裘缪干解应宗丁宣贲邓"
    U"郁单杭洪包诸左石崔吉钮龚程嵇邢滑裴陆荣翁荀羊於惠甄曲家封芮羿储靳汲邴糜松"
    U"井段富巫乌焦巴弓牧隗山谷车侯宓蓬全郗班仰秋仲伊宫宁仇栾暴甘钭厉戎祖武符刘"
    U"景詹束龙叶幸司韶郜黎蓟薄印宿白怀蒲邰从鄂索咸籍赖卓蔺屠蒙池乔阴胥能苍双闻"
    U"莘党翟谭贡劳逄姬申扶堵冉宰郦雍郤璩桑桂濮牛寿通边扈燕冀郏浦尚农温别庄晏柴"
    U"瞿阎充慕连茹习宦艾鱼容向古易慎戈廖庾终暨居衡步都耿满弘匡国文寇广禄阙东欧"
    U"殳沃利蔚越夔隆师巩厍聂晁勾敖融冷訾辛阚那简饶空曾毋沙乜养鞠须丰巢关蒯相查"
    U"后荆红游竺权逯盖益桓公仉督晋楚闫法汝鄢涂钦归海岳帅缑亢况郈有琴商牟佘佴墨"
    U"哈谯笪年爱阳佟言福伯赏付肖覃冼禤亓禚揭甯兰练庹谌粟银敬官代苑栗原楼盘位仝"
    U"区豆朴卿初门来普鹿邸辜母修战玉但尉冶斯檀衣信展智奉植尧闭由隋邝芦麦丛迟苟"
    U"靖揣眭郇郄帖剧拜买者虎才蹇腾粘凃";

// Its compound surnames, with the variant forms 亓官 (丌官), 徐离 (钟离 in
// some editions) and 商牟 (read as two singles in others).
inline constexpr std::u32string_view kCompoundSurnames[] = {
    U"万俟", U"司马", U"上官", U"欧阳", U"夏侯", U"诸葛", U"闻人", U"东方", U"赫连", U"皇甫",
    U"尉迟", U"公羊", U"澹台", U"公冶", U"宗政", U"濮阳", U"淳于", U"单于", U"太叔", U"申屠",
    U"公孙", U"仲孙", U"轩辕", U"令狐", U"钟离", U"宇文", U"长孙", U"慕容", U"鲜于", U"闾丘",
    U"司徒", U"司空", U"丌官", U"司寇", U"子车", U"颛孙", U"端木", U"巫马", U"公西", U"漆雕",
    U"乐正", U"壤驷", U"公良", U"拓跋", U"夹谷", U"宰父", U"谷梁", U"段干", U"百里", U"东郭",
    U"南门", U"呼延", U"羊舌", U"微生", U"梁丘", U"左丘", U"东门", U"西门", U"伯赏", U"南宫",
    U"第五", U"亓官", U"徐离", U"商牟",
};

// Surnames that are as often a preposition, conjunction, adverb or verb
// before a time (于国庆, 和中秋, 请于立春前后, 祝贺国庆): they count only where a
// name begins, after punctuation, a space or the start of the text.
inline constexpr std::u32string_view kWordLikeSurnames =
    U"于於和时从向后年经全成应连明祝贺由来但有能都须初原那才";

// What introduces a person's name before a colon; a label ends with one of
// these (项目负责人, 技术负责人, 采购人代表, 委托代理人, 法定代表人).
inline constexpr std::u32string_view kPersonLabels[] = {
    U"联系人", U"联系人员", U"联络人", U"负责人", U"经办人", U"代理人", U"代表人",
    U"代表",   U"经理",     U"总监",   U"工程师", U"主任",   U"主管",   U"姓名",
    U"签收人", U"收件人",   U"审核人", U"审批人", U"批准人", U"编制人", U"记录人",
    U"监督人", U"联系",
};

}  // namespace vexto::timeparse::detail
