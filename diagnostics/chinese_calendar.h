// The Chinese lunar calendar and the 24 solar terms for the years 1900 to
// 2100 (tables computed from the sun's and moon's positions, China Standard
// Time).
#pragma once
#include <chrono>
#include <optional>

namespace vexto::timeparse {

// The Gregorian day of `day` in lunar month `month` (1-12; the leap month
// after it when `leap`) of lunar year `year`; `day` 0 is the month's last
// day. std::nullopt outside the table or for a day or leap month the year
// does not have.
std::optional<std::chrono::sys_days> lunar_to_solar(int year, int month, int day, bool leap = false);

// The day of the month of solar term `index` of Gregorian year `year`:
// 0 is 小寒, then 大寒, 立春 ... 23 is 冬至; term `index` falls in month
// index / 2 + 1. std::nullopt outside the table.
std::optional<int> solar_term_day(int year, int index);

}  // namespace vexto::timeparse
