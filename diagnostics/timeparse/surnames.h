// The surnames and person labels before which a festival or solar term word
// is a given name (张国庆, 上官清明, 联系人：禤立春, 法定代表人唐元宵) rather
// than a time.
#pragma once

#include <string_view>

namespace vexto::timeparse::detail {

// Single-character surnames: every single surname of the Hundred Family
// Surnames (百家姓) in its order (伯赏, 商牟 and 归海 also as two singles; 后
// also as 郈, 逄 also as 逢, 郤 also as 郄, 卻 and 却; 於 and 麴 as simplified
// editions keep them), then common modern surnames outside it, then the
// other glyphs of all these: the traditional edition's (趙, 鬱, 幹 ...) and
// every traditional, simplified and Z variant of the Unihan database and
// character conversion of OpenCC (歐, 麹, 曲 ...).
inline constexpr std::u32string_view kSingleSurnames =
    U"赵钱孙李周吴郑王冯陈褚卫蒋沈韩杨朱秦尤许何吕施张孔曹严华金魏陶姜戚谢邹喻"
    U"柏水窦章云苏潘葛奚范彭郎鲁韦昌马苗凤花方俞任袁柳酆鲍史唐费廉岑薛雷贺倪汤"
    U"滕殷罗毕郝邬安常乐于时傅皮卞齐康伍余元卜顾孟平黄和穆萧尹姚邵湛汪祁毛禹狄"
    U"米贝明臧计伏成戴谈宋茅庞熊纪舒屈项祝董梁杜阮蓝闵席季麻强贾路娄危江童颜郭"
    U"梅盛林刁钟徐邱骆高夏蔡田樊胡凌霍虞万支柯昝管卢莫经房裘缪干解应宗丁宣贲邓"
    U"郁单杭洪包诸左石崔吉钮龚程嵇邢滑裴陆荣翁荀羊惠甄曲家封芮羿储靳汲邴糜松井"
    U"段富巫乌焦巴弓牧隗山谷车侯宓蓬全郗班仰秋仲伊宫宁仇栾暴甘钭厉戎祖武符刘景"
    U"詹束龙叶幸司韶郜黎蓟薄印宿白怀蒲邰从鄂索咸籍赖卓蔺屠蒙池乔阴胥能苍双闻莘"
    U"党翟谭贡劳逄姬申扶堵冉宰郦雍郤璩桑桂濮牛寿通边扈燕冀郏浦尚农温别庄晏柴瞿"
    U"阎充慕连茹习宦艾鱼容向古易慎戈廖庾终暨居衡步都耿满弘匡国文寇广禄阙东欧殳"
    U"沃利蔚越夔隆师巩厍聂晁勾敖融冷訾辛阚那简饶空曾毋沙乜养鞠须丰巢关蒯相查后"
    U"荆红游竺权逯盖益桓公仉督晋楚闫法汝鄢涂钦归海岳帅缑亢况有琴商牟佘佴伯赏墨"
    U"哈谯笪年爱阳佟言福趙錢孫吳鄭馮陳衛蔣韓楊許呂張嚴華謝鄒竇雲蘇範魯韋馬鳳鮑"
    U"費賀湯羅畢鄔樂時齊蔔顧黃蕭貝計談龐紀項藍閔強賈婁顏鐘駱淩萬盧經繆幹應賁鄧"
    U"單諸鈕龔陸榮於麴儲烏車宮寧欒鈄厲劉龍葉薊懷從鹹賴藺喬陰鬱蒼雙聞黨譚貢勞酈"
    U"壽邊郟農溫別莊閻連習魚終滿國廣祿闕東歐師鞏厙聶闞簡饒養須豐關荊紅遊權蓋晉"
    U"閆塗欽歸嶽帥緱況賞譙愛陽郈逢郄卻付肖覃冼禤亓禚揭甯兰练庹谌粟银敬官代苑栗"
    U"原楼盘位仝区豆朴卿初门来普鹿邸辜母修战玉但尉冶斯檀衣信展智奉植尧闭由隋邝"
    U"芦麦丛迟苟靖揣眭郇帖剧拜买者虎才蹇腾粘凃綦菅种啜铁撒纳宝旷兀仵续蒿鄞雒琚"
    U"镡賙週呉瀋硃薑慼囌甦郞餘樑蓆鈡鍾衚鬍乾麯傢鬆穀鞦讎倖懞濛矇彆嚮曏𨺓鬚後麹"
    U"𰎫却蘭練諶銀慄樓盤區樸門來脩戰堯閉鄺蘆麥叢遲劇買纔騰種鐵納寶曠續鐔";


// Its compound surnames in its order, with 丌官 (亓官), 徐离 (钟离 in
// some editions) and 仉督 (read as one surname or as two), then common ones
// outside it (独孤, 贺兰, 纳兰, 爱新觉罗 ...), each in every writing the
// glyphs of the singles give (司馬, 歐陽 ...).
inline constexpr std::u32string_view kCompoundSurnames[] = {
    U"万俟", U"萬俟", U"司馬", U"司马", U"上官", U"欧阳", U"欧陽", U"歐阳", U"歐陽", U"夏侯", U"諸葛", U"诸葛", U"聞人",
    U"闻人", U"东方", U"東方", U"赫连", U"赫連", U"皇甫", U"尉迟", U"尉遲", U"公羊", U"澹台", U"澹檯", U"澹臺", U"澹颱",
    U"公冶", U"宗政", U"濮阳", U"濮陽", U"淳于", U"淳於", U"单于", U"单於", U"單于", U"單於", U"太叔", U"申屠", U"公孙",
    U"公孫", U"仲孙", U"仲孫", U"軒轅", U"軒辕", U"轩轅", U"轩辕", U"令狐", U"鈡离", U"鈡離", U"鍾离", U"鍾離", U"鐘离",
    U"鐘離", U"钟离", U"钟離", U"宇文", U"長孙", U"長孫", U"长孙", U"长孫", U"慕容", U"鮮于", U"鮮於", U"鲜于", U"鲜於",
    U"閭丘", U"闾丘", U"司徒", U"司空", U"亓官", U"司寇", U"子車", U"子车", U"顓孙", U"顓孫", U"颛孙", U"颛孫", U"仉督", U"端木",
    U"巫馬", U"巫马", U"公西", U"漆雕", U"漆鵰", U"乐正", U"樂正", U"壤駟", U"壤驷", U"公良", U"拓跋", U"夹穀", U"夹谷",
    U"夾穀", U"夾谷", U"宰父", U"穀梁", U"穀樑", U"谷梁", U"谷樑", U"段乾", U"段干", U"段幹", U"百裏", U"百裡", U"百里",
    U"东郭", U"東郭", U"南門", U"南门", U"呼延", U"归海", U"歸海", U"羊舌", U"微生", U"梁丘", U"樑丘", U"左丘", U"东門",
    U"东门", U"東門", U"東门", U"西門", U"西门", U"商牟", U"伯賞", U"伯赏", U"南宫", U"南宮", U"第五", U"丌官", U"徐离",
    U"徐離", U"独孤", U"獨孤", U"賀兰", U"賀蘭", U"贺兰", U"贺蘭", U"乞伏", U"禿发", U"禿發", U"禿髮", U"秃发", U"秃發",
    U"秃髮", U"叱乾", U"叱干", U"叱幹", U"𠮟乾", U"𠮟干", U"𠮟幹", U"斛律", U"賀拔", U"贺拔", U"尔朱", U"尔硃", U"爾朱",
    U"爾硃", U"沮渠", U"达奚", U"達奚", U"太史", U"即墨", U"綦毋", U"公輸", U"公输", U"公仪", U"公儀", U"公乘", U"南郭",
    U"北郭", U"北宫", U"北宮", U"东宫", U"东宮", U"東宫", U"東宮", U"叔孙", U"叔孫", U"季孙", U"季孫", U"孟孙", U"孟孫",
    U"仲長", U"仲长", U"王孙", U"王孫", U"納兰", U"納蘭", U"纳兰", U"纳蘭", U"完顏", U"完颜", U"耶律", U"青阳", U"青陽",
    U"子书", U"子書", U"司城", U"鈕祜祿", U"鈕祜禄", U"钮祜祿", U"钮祜禄", U"赫捨裏", U"赫捨裡", U"赫捨里", U"赫舍裏", U"赫舍裡",
    U"赫舍里", U"愛新覺罗", U"愛新覺羅", U"愛新觉罗", U"愛新觉羅", U"爱新覺罗", U"爱新覺羅", U"爱新觉罗", U"爱新觉羅", U"叶赫那拉", U"葉赫那拉",
};

// Surnames that are as often a preposition, conjunction, adverb or verb
// before a time (于国庆, 和中秋, 请于立春前后, 祝贺国庆, 每逢中秋), with their
// traditional glyphs: they count only where a name begins, after
// punctuation, a space, a person label or the start of the text.
inline constexpr std::u32string_view kWordLikeSurnames =
    U"于於和时時从從向嚮曏后後年经經全成应應连連明祝贺賀由来來但有能都须須鬚初"
    U"原那才纔却卻逢种種";


// The words that introduce a person's name in tender and bid text, before
// a colon or right before the name: the roles and parties ending in 人, the
// staff roles ending in 员, representatives, managers and directors,
// engineers and other professionals, officers, and the sign-off words of a
// form (审核：, 编制：). A label ends with one of these.
inline constexpr std::u32string_view kPersonLabels[] = {
    U"联系人", U"联络人", U"负责人", U"项目负责人", U"技术负责人", U"安全负责人", U"质量负责人", U"财务负责人", U"单位负责人", U"经办人",
    U"承办人", U"经手人", U"代理人", U"委托代理人", U"授权代理人", U"法定代理人", U"代表人", U"法定代表人", U"审核人", U"复核人", U"初审人",
    U"复审人", U"审批人", U"审定人", U"审查人", U"批准人", U"核准人", U"签发人", U"编制人", U"制表人", U"填表人", U"填报人", U"拟稿人",
    U"核稿人", U"校对人", U"核对人", U"记录人", U"监督人", U"监标人", U"监票人", U"唱标人", U"唱票人", U"计票人", U"开标人", U"评标人",
    U"评审人", U"验收人", U"见证人", U"签字人", U"签名人", U"签收人", U"签章人", U"收件人", U"接收人", U"领取人", U"递交人", U"送达人",
    U"提交人", U"发布人", U"报名人", U"登记人", U"投标人", U"招标人", U"采购人", U"中标人", U"成交人", U"报价人", U"申请人", U"响应人",
    U"竞买人", U"竞得人", U"授权人", U"被授权人", U"委托人", U"受托人", U"担保人", U"保证人", U"投诉人", U"质疑人", U"举报人", U"发言人",
    U"主持人", U"证明人", U"推荐人", U"介绍人", U"答疑人", U"踏勘人", U"移交人", U"接交人", U"保管人", U"收款人", U"持有人", U"候选人",
    U"中标候选人", U"成交候选人", U"自然人", U"本人", U"申报人", U"承诺人", U"声明人", U"签约人", U"竞标人", U"询价人", U"应答人",
    U"买受人", U"收货人", U"发货人", U"送货人", U"交货人", U"监察人", U"监理人", U"发包人", U"承包人", U"分包人", U"经纪人",
    U"联系人员", U"经办人员", U"联络员", U"联系员", U"专员", U"办事员", U"经办员", U"监督员", U"监察员", U"监标员", U"记录员", U"唱标员",
    U"评审员", U"评标员", U"安全员", U"质检员", U"质量员", U"施工员", U"材料员", U"资料员", U"预算员", U"造价员", U"核算员", U"统计员",
    U"出纳员", U"采购员", U"业务员", U"管理员", U"检验员", U"测量员", U"技术员", U"审计员", U"监理员", U"标准员", U"机械员", U"劳务员",
    U"保管员", U"收发员", U"信息员", U"招标员", U"报价员", U"验收员", U"操作员", U"调度员", U"检查员", U"人员", U"监督人员", U"工作人员",
    U"技术人员", U"管理人员", U"公证员",
    U"代表", U"授权代表", U"法人代表", U"采购人代表", U"招标人代表", U"投标人代表", U"供应商代表", U"业主代表", U"甲方代表", U"乙方代表",
    U"委托代表", U"全权代表", U"现场代表",
    U"经理", U"项目经理", U"总经理", U"副总经理", U"商务经理", U"技术经理", U"客户经理", U"销售经理", U"部门经理", U"主任", U"办公室主任",
    U"中心主任", U"部门主任", U"主管", U"总监", U"项目总监",
    U"工程师", U"总工程师", U"监理工程师", U"造价工程师", U"建造师", U"一级建造师", U"二级建造师", U"注册建造师", U"造价师", U"咨询师",
    U"会计师", U"律师", U"设计师", U"评估师", U"审计师", U"总工", U"技术总工", U"项目总工",
    U"董事长", U"总裁", U"厂长", U"院长", U"校长", U"局长", U"处长", U"科长", U"所长", U"站长", U"队长", U"组长", U"部长",
    U"行长", U"馆长", U"主席", U"书记", U"董事", U"监事", U"秘书", U"委员", U"成员", U"组员", U"会计", U"出纳", U"专家",
    U"评委", U"法人", U"姓名",
    U"联系", U"审核", U"复核", U"审批", U"批准", U"审定", U"编制", U"记录", U"校对", U"核对", U"制表", U"填表", U"拟稿",
    U"核稿", U"经办", U"经手", U"签收", U"收件", U"签字", U"签名", U"户名",
};

// How the roles of the table end: a role word outside it ends with one of
// these after what one does or is (对接人, 接待人员, 勘察代表, 驻场工程师,
// 带队组长).
inline constexpr std::u32string_view kRoleEndings[] = {
    U"人", U"员", U"代表", U"经理", U"主任", U"主管", U"总监", U"师", U"总工", U"长",
};

}  // namespace vexto::timeparse::detail
