// Numbers, dates written out, clock times and the dispatch over every
// family of point.
#include <algorithm>
#include <exception>

#include "diagnostics/timeparse/parser.h"
#include "diagnostics/timeparse/surnames.h"
#include "segment/segmenter.h"

namespace vexto::timeparse::detail {

namespace {

// Unicode's spaces other than line breaks and the tab: the no-break, ogham,
// en to hair, narrow no-break, medium mathematical and ideographic spaces.
bool IsOtherSpace(char32_t c) {
  return c == U'\u00A0' || c == U'\u1680' || (c >= U'\u2000' && c <= U'\u200A') ||
         c == U'\u202F' || c == U'\u205F' || c == U'\u3000';
}

// Line breaks, as the host's str.splitlines knows them: text taken from PDF
// pages and table cells breaks lines anywhere, inside a date or clock too.
bool IsLineBreak(char32_t c) {
  return (c >= U'\n' && c <= U'\r') || (c >= U'\x1C' && c <= U'\x1E') || c == U'\u0085' || c == U'\u2028' ||
         c == U'\u2029';
}

bool IsIdeograph(char32_t c) {
  return c == U'\u3007' || (c >= U'\u3400' && c <= U'\u9FFF') ||
         (c >= U'\uF900' && c <= U'\uFAFF') || c >= U'\U00020000';
}

// Letters, digits and ideographs: what may continue a word.
bool IsWordCharacter(char32_t c) {
  return IsAsciiDigit(c) || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') ||
         IsIdeograph(c) || (c >= U'\u00C0' && c <= U'\u024F');
}

}  // namespace

std::u32string Normalize(std::u32string_view text) {
  std::u32string out(text);
  for (char32_t& c : out) {
    if (c >= U'\uFF01' && c <= U'\uFF5E') {
      c = c - U'\uFF01' + U'!';
    } else if (IsOtherSpace(c)) {
      c = U' ';
    } else if (c == U'\u301C') {
      c = U'~';
    } else if (c == U'\u3010' || c == U'\u3014') {
      c = U'[';  // 【 and 〔
    } else if (c == U'\u3011' || c == U'\u3015') {
      c = U']';
    }
  }
  return out;
}

Match Narrow(Date date, const TimeOfDay& time) {
  if (time.hour == 24) {  // 24时, 24:00: the end of the day
    return {{date, 23, 59, 59}, {date, 23, 59, 59}, Unit::kSecond, time.next};
  }
  const int end_minute = time.unit == Unit::kHour ? 59 : time.minute;
  const int end_second = time.unit == Unit::kSecond ? time.second : 59;
  return {{date, time.hour, time.minute, time.second},
          {date, time.hour, end_minute, end_second},
          time.unit,
          time.next};
}

std::optional<Match> ResolveFields(const DateFields& fields, int default_year,
                                   std::optional<int> default_month) {
  const int year = fields.year.value_or(default_year);
  if (!fields.day) {
    if (fields.month) return MonthMatch(year, *fields.month, fields.next);
    if (fields.year) return YearMatch(year, fields.next);
    return std::nullopt;
  }
  const std::optional<int> month = fields.month ? fields.month : default_month;
  if (!month || *fields.day > DaysInMonth(year, *month)) return std::nullopt;
  return DayMatch({year, *month, *fields.day}, fields.next);
}

// Positions are kept in 32 bits: a text of 2^32 code points would take
// 16 GiB as UTF-32 before it got here.
Parser::Parser(std::u32string text, Date today)
    : text_(std::move(text)), today_(today), space_end_(text_.size() + 1), space_start_(text_.size() + 1) {
  const size_t size = text_.size();
  const auto space = [](char32_t c) { return c == U' ' || c == U'\t' || IsLineBreak(c); };
  space_start_[0] = 0;
  for (size_t p = 1; p <= size; ++p) {
    space_start_[p] = space(text_[p - 1]) ? space_start_[p - 1] : static_cast<uint32_t>(p);
  }
  space_end_[size] = static_cast<uint32_t>(size);
  for (size_t p = size; p-- > 0;) {
    space_end_[p] = space(text_[p]) ? space_end_[p + 1] : static_cast<uint32_t>(p);
  }
}

size_t Parser::SkipSpaces(size_t pos) const { return pos < space_end_.size() ? space_end_[pos] : pos; }

size_t Parser::SpacesBefore(size_t pos) const { return pos < space_start_.size() ? space_start_[pos] : pos; }

// The scans stop at the first line break, so each costs at most the spaces
// of its own line: the callers ask once for each word they weigh.
size_t Parser::SkipSpacesInLine(size_t pos) const {
  const size_t end = SkipSpaces(pos);
  for (size_t p = pos; p < end; ++p) {
    if (IsLineBreak(text_[p])) return p;
  }
  return end;
}

size_t Parser::SpacesBeforeInLine(size_t pos) const {
  const size_t start = SpacesBefore(pos);
  for (size_t p = pos; p > start; --p) {
    if (IsLineBreak(text_[p - 1])) return p;
  }
  return start;
}

std::optional<size_t> Parser::Word(size_t pos, std::u32string_view word) const {
  if (std::u32string_view(text_).substr(std::min(pos, text_.size()))
          .starts_with(word)) {
    return pos + word.size();
  }
  return std::nullopt;
}

std::optional<WordHit> Parser::FirstWord(
    size_t pos, std::span<const WordValue> words) const {
  for (const WordValue& entry : words) {
    if (auto next = Word(pos, entry.word)) return WordHit{entry.value, *next};
  }
  return std::nullopt;
}

std::optional<std::pair<const OffsetUnit*, size_t>> Parser::FirstUnit(
    size_t pos, std::span<const OffsetUnit> units) const {
  for (const OffsetUnit& unit : units) {
    if (auto next = Word(pos, unit.word)) return std::make_pair(&unit, *next);
  }
  return std::nullopt;
}

// True when `pos` follows a character that turns a time word into part of an
// ordinary word (提前天数, 以上周期, 以下月份, 之后天...).
bool Parser::InsideWord(size_t pos) const {
  static constexpr std::u32string_view kJoiners = U"提之以然最此";
  return kJoiners.find(Before(pos)) != std::u32string_view::npos;
}

bool Parser::InsideTitle(size_t begin, size_t end) const {
  // The nearest title mark before opens, the nearest after closes, each
  // within a title's length.
  constexpr size_t kTitleReach = 40;
  size_t open = begin;
  while (open > 0 && begin - open < kTitleReach && text_[open - 1] != U'《' && text_[open - 1] != U'》') --open;
  if (open == 0 || text_[open - 1] != U'《') return false;
  for (size_t p = end; p < text_.size() && p - end < kTitleReach && text_[p] != U'《'; ++p) {
    if (text_[p] == U'》') return true;
  }
  return false;
}

bool Parser::TimeWordAt(size_t pos) const {
  for (std::u32string_view word : kTimeFollowers) {
    if (Word(pos, word)) return true;
  }
  if (FirstWord(pos, kDayPeriods) || ReadTimeOfDay(pos, false) || ReadOffset(pos)) return true;
  return ReadFestival(pos, today_.year, false).has_value();  // 国庆中秋假期
}

std::optional<std::vector<std::pair<size_t, size_t>>> Parser::WordsAround(
    size_t begin, size_t end) const {
  constexpr size_t kReach = 8;
  const size_t from = begin > kReach ? begin - kReach : 0;
  const size_t to = std::min(text_.size(), end + kReach);
  std::vector<segment::WordSpan> cut;
  try {
    segment::cut_spans(std::u32string_view(text_).substr(from, to - from), cut);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::vector<std::pair<size_t, size_t>> words;
  words.reserve(cut.size());
  for (const segment::WordSpan& word : cut) words.emplace_back(from + word.begin, from + word.end);
  return words;
}

bool Parser::BeginsName(size_t pos) const {
  if (!IsWordCharacter(Before(pos))) return true;
  const auto words = WordsAround(pos, pos);
  if (!words) return true;
  for (const auto& [first, last] : *words) {
    if (first < pos && last > pos) return false;
  }
  return true;
}

bool Parser::LabelBefore(size_t pos) const {
  const std::u32string_view before = std::u32string_view(text_).substr(0, SpacesBeforeInLine(pos));
  for (std::u32string_view label : kPersonLabels) {
    if (before.ends_with(label)) return true;
  }
  // A role word outside the table, of the form its words have: what one
  // does or is, ending as they do (对接人, 勘察人员, 驻场代表, 带队组长). Before
  // a one-character ending that is two characters at least: 每人, 两人 and
  // 他人 are no roles.
  for (std::u32string_view ending : kRoleEndings) {
    const size_t stem = ending.size() == 1 ? 2 : 1;
    if (!before.ends_with(ending) || before.size() < ending.size() + stem) continue;
    bool ideographs = true;
    for (size_t k = 1; k <= stem; ++k) ideographs = ideographs && IsIdeograph(before[before.size() - ending.size() - k]);
    if (ideographs) return true;
  }
  return false;
}

bool Parser::NameBeginsAt(size_t pos, bool word_like) const {
  if (LabelBefore(pos)) return true;
  return word_like ? !IsWordCharacter(Before(pos)) : BeginsName(pos);
}

bool Parser::SurnameBefore(size_t begin) const {
  const size_t end = SpacesBeforeInLine(begin);
  const std::u32string_view before = std::u32string_view(text_).substr(0, end);
  for (std::u32string_view compound : kCompoundSurnames) {
    if (before.ends_with(compound) && NameBeginsAt(end - compound.size(), false)) return true;
  }
  const char32_t single = Before(end);
  if (single == 0 || kSingleSurnames.find(single) == std::u32string_view::npos) return false;
  return NameBeginsAt(end - 1, kWordLikeSurnames.find(single) != std::u32string_view::npos);
}

bool Parser::NameAfterLabel(size_t begin) const {
  constexpr size_t kNameReach = 4;  // a compound surname and two more characters
  size_t start = begin;
  for (size_t ideographs = 0;;) {
    const size_t p = SpacesBeforeInLine(start);
    if (p == 0 || !IsIdeograph(text_[p - 1])) break;
    if (++ideographs > kNameReach) return false;
    start = p - 1;
  }
  const size_t colon = SpacesBeforeInLine(start);
  return Before(colon) == U':' && LabelBefore(colon - 1);
}

bool Parser::FestivalWordAt(size_t pos) const {
  for (const FixedDay& festival : kSolarFestivals) {
    if (Word(pos, festival.word)) return true;
  }
  for (const FixedDay& festival : kLunarFestivals) {
    if (Word(pos, festival.word)) return true;
  }
  for (const NthWeekday& festival : kWeekdayFestivals) {
    if (Word(pos, festival.word)) return true;
  }
  return false;
}

// A festival, solar term or season word is a time where it stands as one:
// after a year (2027年春节, 今年国庆, 每年中秋), written with 节 after its
// name (国庆节, 教师节), or followed by a time or relation word (前, 期间,
// 当天, 放假, 至...), a time of day, an offset, another festival,
// punctuation or the end of the text. With no time word after it, after a
// surname (spaces between them as PDF text has them) or in the name after a
// person label (联系人：, 项目负责人: ...), it is a given name (张国庆, 李 清明,
// 上官国庆, 联系人：禤清明); followed by anything else it
// is part of a name (国庆东路, 元宵食品有限公司, 八一馆站, 春节家园). Inside a
// title (《...》) it is none. The word is found on the characters, whatever
// word the segmenter makes across its ends (为立|秋后, 人立秋前, 成员国|庆),
// so it reads after any character as at the start of a sentence. A name
// does not run across a line break, and a line break after the word ends
// it as punctuation does.
bool Parser::StandsAsTime(size_t begin, size_t end, bool after_year) const {
  const size_t after = SkipSpacesInLine(end);
  bool stands = after_year || (end - begin >= 3 && text_[end - 1] == U'节');
  if (!stands) {
    const bool time_word = TimeWordAt(after);
    if (!time_word && (SurnameBefore(begin) || NameAfterLabel(begin))) return false;
    stands = time_word || after == text_.size() || !IsWordCharacter(At(after));
  }
  return stands && !InsideTitle(begin, end);
}

bool Parser::AfterWrittenYear(size_t pos) const {
  if (Before(pos) != U'年' || pos < 5) return false;
  for (size_t p = pos - 5; p < pos - 1; ++p) {
    if (!IsAsciiDigit(text_[p]) && ChineseDigitValue(text_[p]) < 0) return false;
  }
  return !IsAsciiDigit(Before(pos - 5)) && ChineseDigitValue(Before(pos - 5)) < 0;
}

bool Parser::InClockContext(size_t begin, size_t end) const {
  if (FirstWord(SkipSpaces(end), kClockTails)) return true;
  const std::u32string_view before = std::u32string_view(text_).substr(0, begin);
  for (std::u32string_view word : kClockLeads) {
    if (before.ends_with(word)) return true;
  }
  // All the text holds: getdate("3点").
  return SpacesBefore(begin) == 0 && SkipSpaces(end) == text_.size();
}

int Parser::WeekdayAt(size_t pos) const {
  const int weekday = WeekdayValue(At(pos));
  if (weekday == 0 || !IsAsciiDigit(At(pos))) return weekday;
  const char32_t next = At(pos + 1);
  if (IsAsciiDigit(next) || next == U'.' || Word(pos + 1, U"小时") ||
      std::u32string_view(U"次天个回遍日号点时年月周%").find(next) != std::u32string_view::npos) {
    return 0;
  }
  return weekday;
}

// Reads a number of Arabic or Chinese digits. A number never starts inside
// another number or after 第 (an ordinal); runs too long for a date or count
// (phone numbers) are no number.
std::optional<Number> Parser::ReadNumber(size_t pos) const {
  const char32_t previous = Before(pos);
  if (previous == U'第') return std::nullopt;
  size_t p = pos;
  if (IsAsciiDigit(At(p))) {
    if (IsAsciiDigit(previous)) return std::nullopt;
    int value = 0;
    for (; IsAsciiDigit(At(p)); ++p) {
      if (p - pos >= 9) return std::nullopt;
      value = value * 10 + static_cast<int>(At(p) - U'0');
    }
    return Number{value, static_cast<int>(p - pos), true, false, p};
  }
  if (!IsChineseNumeral(At(p)) || IsChineseNumeral(previous)) {
    return std::nullopt;
  }
  int sequence = 0;   // digit by digit: 二〇二四
  int total = 0;      // positional: 二十六
  int pending = -1;   // digit waiting for its unit
  bool positional = false;
  for (; IsChineseNumeral(At(p)); ++p) {
    if (p - pos >= 8) return std::nullopt;
    const int unit = ChineseUnitValue(At(p));
    if (unit > 0) {
      positional = true;
      total += (pending > 0 ? pending : 1) * unit;
      pending = -1;
    } else {
      pending = ChineseDigitValue(At(p));
      sequence = sequence * 10 + pending;
    }
  }
  const int value = positional ? total + std::max(pending, 0) : sequence;
  return Number{value, static_cast<int>(p - pos), false, positional, p};
}

// A count of days, weeks, months or years; four-digit numbers are years.
std::optional<Number> Parser::ReadCount(size_t pos) const {
  auto number = ReadNumber(pos);
  if (!number || number->value >= 1000) return std::nullopt;
  return number;
}

std::optional<int> Parser::ReadTwoDigits(size_t pos) const {
  if (!IsAsciiDigit(At(pos)) || !IsAsciiDigit(At(pos + 1)) ||
      IsAsciiDigit(At(pos + 2))) {
    return std::nullopt;
  }
  return static_cast<int>((At(pos) - U'0') * 10 + (At(pos + 1) - U'0'));
}

// Reads [year 年][month 月[day 日|号]] or a lone day 日|号, with any spaces
// between a number and its unit and between the fields (2025 年 3 月 10 日,
// as text taken from PDF pages has them). A year of four digits outside
// 1900 to 2199 (0999 among them), or of two, needs a month after it (24年 alone is a
// duration, 3000年 an amount). The whole read fails when a month or day is
// out of range, so 2024年13月 is no year.
std::optional<DateFields> Parser::ReadDateFields(size_t pos) const {
  DateFields fields{};
  size_t p = pos;
  if (auto year = ReadNumber(p); year && At(SkipSpaces(year->next)) == U'年') {
    const size_t after_year = SkipSpaces(year->next) + 1;
    // Leading zeros count (0999年, 0001年): any year 1 to 9999 in four digits.
    const bool four_digits = year->length == 4 && !year->positional && year->value >= 1;
    const auto month_follows = [&] {
      const std::optional<Number> month = ReadNumber(SkipSpaces(after_year));
      return month && At(SkipSpaces(month->next)) == U'月';
    };
    if (four_digits && (IsPlausibleYear(year->value) || month_follows())) {
      fields.year = year->value;
      p = after_year;
    } else if (year->length == 2 && year->arabic && month_follows()) {
      fields.year = FullYear(year->value, today_.year);
      p = after_year;
    }
  }
  const size_t month_at = fields.year ? SkipSpaces(p) : p;
  if (auto month = ReadNumber(month_at); month && At(SkipSpaces(month->next)) == U'月') {
    if (month->value < 1 || month->value > 12) return std::nullopt;
    fields.month = month->value;
    p = SkipSpaces(month->next) + 1;
    if (At(p) == U'份') ++p;
  }
  if (!fields.year || fields.month) {
    const size_t day_at = fields.month ? SkipSpaces(p) : p;
    if (auto day = ReadNumber(day_at); day && (At(SkipSpaces(day->next)) == U'日' ||
                                                At(SkipSpaces(day->next)) == U'号')) {
      if (day->value < 1 || day->value > 31) return std::nullopt;
      fields.day = day->value;
      p = SkipSpaces(day->next) + 1;
    }
  }
  if (p == pos) return std::nullopt;
  fields.next = p;
  return fields;
}

namespace {

// A minute or second: two digits, or a Chinese numeral up to 五十九 (四十五,
// 零五, 十).
bool ClockFieldLength(const Number& n) { return n.length <= (n.positional ? 3 : 2); }

}  // namespace

// Reads 14:30[:05], 14时30分[15秒], 3点, 9点半 or 3点整, optionally after a
// period of the day (上午, 下午...), which shifts afternoon hours by twelve.
// Spaces may stand between a number and its unit (9 时 30 分); a number
// after a space counts as minutes only with 分 after it. Hour 24 with no
// minutes (24时, 24:00) is the end of the day.
std::optional<TimeOfDay> Parser::ReadTimeOfDay(size_t pos,
                                               bool require_period) const {
  size_t p = pos;
  const std::optional<WordHit> period = FirstWord(p, kDayPeriods);
  if (period) {
    p = SkipSpaces(period->next);
  } else if (require_period) {
    return std::nullopt;
  }
  // Two digits, or a Chinese numeral up to 二十三.
  const std::optional<Number> hour = ReadNumber(p);
  if (!hour || hour->length > (hour->positional ? 3 : 2)) return std::nullopt;
  TimeOfDay time{hour->value, 0, 0, Unit::kHour, period.has_value(),
                 hour->next};
  p = hour->next;
  if (At(p) == U':' && hour->arabic) {
    const std::optional<int> minute = ReadTwoDigits(p + 1);
    if (!minute) return std::nullopt;
    time.minute = *minute;
    time.unit = Unit::kMinute;
    time.colon = true;
    p += 3;
    if (At(p) == U':') {
      if (const std::optional<int> second = ReadTwoDigits(p + 1)) {
        time.second = *second;
        time.unit = Unit::kSecond;
        p += 3;
      }
    }
  } else if (At(SkipSpaces(p)) == U'点' || At(SkipSpaces(p)) == U'时') {
    p = SkipSpaces(p);
    time.bare = !period && At(p) == U'点' && At(p + 1) != U'钟';
    ++p;
    if (At(p) == U'钟') ++p;
    const size_t minute_at = SkipSpaces(p);
    const bool spaced = minute_at != p;
    if (At(p) == U'半' || At(p) == U'整') {
      time.bare = false;
      time.minute = At(p) == U'半' ? 30 : 0;
      time.unit = Unit::kMinute;
      ++p;
    } else if (auto minute = ReadNumber(minute_at);
               minute && ClockFieldLength(*minute) && (!spaced || At(SkipSpaces(minute->next)) == U'分')) {
      // 三点五, 3点5: one digit after 点 without 分 is a decimal, no time.
      if (minute->length == 1 && At(minute->next) != U'分' && At(SkipSpaces(minute->next)) != U'分') {
        return std::nullopt;
      }
      time.minute = minute->value;
      time.unit = Unit::kMinute;
      time.bare = false;
      p = minute->next;
      if (At(SkipSpaces(p)) == U'分') p = SkipSpaces(p) + 1;
      const size_t second_at = SkipSpaces(p);
      if (auto second = ReadNumber(second_at);
          second && ClockFieldLength(*second) && At(SkipSpaces(second->next)) == U'秒') {
        time.second = second->value;
        time.unit = Unit::kSecond;
        p = SkipSpaces(second->next) + 1;
      }
    }
  } else {
    return std::nullopt;
  }
  if (period && period->value == kAfternoon && time.hour < 12) time.hour += 12;
  if (period && period->value == kNoon && time.hour < 11) time.hour += 12;
  const bool end_of_day = time.hour == 24 && time.minute == 0 && time.second == 0;
  if ((time.hour > 23 && !end_of_day) || time.minute > 59 || time.second > 59) {
    return std::nullopt;
  }
  time.next = p;
  return time;
}

bool Parser::EndsWithWeekday(size_t pos) const {
  if (pos == 0 || WeekdayValue(text_[pos - 1]) == 0) return false;
  const std::u32string_view before = std::u32string_view(text_).substr(0, pos - 1);
  for (const WordValue& unit : kWeekUnits) {
    if (before.ends_with(unit.word)) return true;
  }
  return false;
}

// Skips a weekday after a date, in brackets or not, as in
// 2024年5月6日（星期一）, 2025-01-21 [周二], 2025年1月21日礼拜二, or after a
// comma or the like when `separated` (2025年5月7日，星期三): it belongs to
// the date, which stands when the two disagree.
size_t Parser::SkipWeekdayNote(size_t pos, bool separated) const {
  size_t open = SkipSpaces(pos);
  if (separated && kNoteSeparators.find(At(open)) != std::u32string_view::npos) {
    open = SkipSpaces(open + 1);
  }
  char32_t close = 0;
  for (const BracketPair& pair : kBracketPairs) {
    if (At(open) == pair.open) {
      close = pair.close;
      break;
    }
  }
  const std::optional<WordHit> unit = FirstWord(close ? SkipSpaces(open + 1) : open, kWeekUnits);
  if (!unit || WeekdayAt(unit->next) == 0) return pos;
  if (close == 0) return unit->next + 1;
  if (At(SkipSpaces(unit->next + 1)) != close) return pos;
  return SkipSpaces(unit->next + 1) + 1;
}

// A day followed by a time of day narrows to that hour, minute or second;
// a weekday note after the day, or after its time, is part of it. A day
// named by its weekday takes no note after a comma: 周一，周三 are two days.
Match Parser::WithTimeOfDay(const Match& day) const {
  const bool separated = !EndsWithWeekday(day.next);
  const size_t note_end = SkipWeekdayNote(day.next, separated);
  if (auto time = ReadTimeOfDay(SkipSpaces(note_end), false)) {
    Match narrowed = Narrow(day.start.date, *time);
    narrowed.next = SkipWeekdayNote(narrowed.next, separated);  // 5月27日上午10时（星期二）
    return narrowed;
  }
  Match out = day;
  out.next = note_end;
  return out;
}

// 2024-05-06, 2024/5/6 or 2024.5.6.
std::optional<Match> Parser::MatchNumericDate(size_t pos) const {
  const std::optional<Number> year = ReadNumber(pos);
  if (!year || !year->arabic || year->length != 4 ||
      !IsPlausibleYear(year->value)) {
    return std::nullopt;
  }
  const char32_t separator = At(year->next);
  if (separator != U'-' && separator != U'/' && separator != U'.') {
    return std::nullopt;
  }
  const std::optional<Number> month = ReadNumber(year->next + 1);
  if (!month || !month->arabic || month->length > 2 ||
      At(month->next) != separator) {
    return std::nullopt;
  }
  const std::optional<Number> day = ReadNumber(month->next + 1);
  if (!day || !day->arabic || day->length > 2) return std::nullopt;
  // 1.2.3.4 style version numbers are not dates.
  if (separator == U'.' && At(day->next) == U'.' &&
      IsAsciiDigit(At(day->next + 1))) {
    return std::nullopt;
  }
  if (month->value < 1 || month->value > 12 || day->value < 1 ||
      day->value > DaysInMonth(year->value, month->value)) {
    return std::nullopt;
  }
  return DayMatch({year->value, month->value, day->value}, day->next);
}

// A year, a year and month, or a date with at least a month and day. Lone
// days and months are too ambiguous. A date starts at a field boundary, so
// the month of an invalid 2023年2月29日 is not read again on its own.
std::optional<Match> Parser::MatchCalendarDate(size_t pos) const {
  if (BeforeSpaces(pos) == U'年' || BeforeSpaces(pos) == U'月') return std::nullopt;
  const std::optional<DateFields> fields = ReadDateFields(pos);
  if (!fields) return std::nullopt;
  // A month alone counts when its edge or third follows: 10月底, 九月下旬.
  const bool month_narrowed =
      fields->month && !fields->day &&
      (ReadEdge(fields->next, U'月', today_.year, *fields->month) ||
       FirstWord(fields->next, kTenDays));
  if (!fields->year && !(fields->month && fields->day) && !month_narrowed) {
    return std::nullopt;
  }
  return ResolveFields(*fields, today_.year, std::nullopt);
}

// A day of this month on its own: 20日, 三十一日. Not a count of days
// (30日内, 10日后) and not a day after a month (the month's own field).
std::optional<Match> Parser::MatchLoneDay(size_t pos) const {
  if (BeforeSpaces(pos) == U'年' || BeforeSpaces(pos) == U'月') return std::nullopt;
  const std::optional<Number> day = ReadNumber(pos);
  if (!day || At(day->next) != U'日' ||
      kDayCountTails.find(At(day->next + 1)) != std::u32string_view::npos ||
      day->value < 1 || day->value > DaysInMonth(today_.year, today_.month)) {
    return std::nullopt;
  }
  return DayMatch({today_.year, today_.month, day->value}, day->next + 1);
}

// 2024Q2: a year and quarter written without 年.
std::optional<Match> Parser::MatchYearQuarter(size_t pos) const {
  const std::optional<Number> year = ReadNumber(pos);
  if (!year || !year->arabic || year->length != 4 ||
      !IsPlausibleYear(year->value) ||
      (At(year->next) != U'Q' && At(year->next) != U'q')) {
    return std::nullopt;
  }
  return MatchPartOfYear(year->next, year->value);
}

// A time of day on its own is today: 下午3点, 3点整, 晚上8点半, 二十一点.
// Without a period of the day only the 点/时 forms count (a bare 1:50 is as
// often a ratio), and not 一点 or 0时, nor a number after a decimal point
// or an hour before 内 (24时内); a bare hour (三点) only where it reads as a
// clock time.
std::optional<Match> Parser::MatchTimeToday(size_t pos) const {
  return TimeToday(pos, false);
}

std::optional<Match> Parser::TimeToday(size_t pos, bool anchored) const {
  if (auto time = ReadTimeOfDay(pos, true)) return Narrow(today_, *time);
  if (Before(pos) == U'.') return std::nullopt;
  const std::optional<TimeOfDay> time = ReadTimeOfDay(pos, false);
  if (!time || time->colon) return std::nullopt;
  // 24时内, 12时内: a count of hours, as 30日内 is one of days.
  if (time->unit == Unit::kHour && At(time->next) == U'内') return std::nullopt;
  const std::u32string_view read = std::u32string_view(text_).substr(pos, time->next - pos);
  for (std::u32string_view word : kNotClockTimes) {
    if (read == word) return std::nullopt;
  }
  if (time->bare && !anchored && !InClockContext(pos, time->next)) return std::nullopt;
  return Narrow(today_, *time);
}

std::optional<Match> Parser::MatchPoint(size_t pos) const {
  static constexpr Matcher kMatchers[] = {
      &Parser::MatchNumericDate,     &Parser::MatchYearQuarter,
      &Parser::MatchCalendarDate,    &Parser::MatchRelativeYear,
      &Parser::MatchRelativeMonth,   &Parser::MatchRelativeQuarter,
      &Parser::MatchWeek,            &Parser::MatchRelativeDay,
      &Parser::MatchPastPeriod,      &Parser::MatchOffset,
      &Parser::MatchLoneDay,         &Parser::MatchComingPeriod,
      &Parser::MatchPartOfThisYear,  &Parser::MatchFestival,
      &Parser::MatchSeason,          &Parser::MatchEdgeOfThisPeriod,
      &Parser::MatchRepeated,        &Parser::MatchTimeToday,
  };
  for (Matcher matcher : kMatchers) {
    if (auto match = (this->*matcher)(pos)) {
      // A year may narrow to a festival's day, which a day offset and a
      // time of day narrow further: 2027年国庆节前30天, 除夕晚上8点.
      Match found = match->unit == Unit::kDay ? *match : Subdivide(*match);
      if (found.outside_calendar) return std::nullopt;
      if (found.unit == Unit::kDay) {
        found.next = SkipWeekdayNote(found.next, !EndsWithWeekday(found.next));
        const std::optional<Match> moved = WithDayOffset(found);
        if (!moved) return std::nullopt;
        found = WithTimeOfDay(*moved);
      }
      found.period = match->period;  // 每年9月底 stays a repeated time
      return found;
    }
  }
  return std::nullopt;
}

}  // namespace vexto::timeparse::detail
