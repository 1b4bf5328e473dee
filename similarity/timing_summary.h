// The timing and statistics report printed after a comparison, over either
// the native result (JSON) or a host dictionary: `Node` gives at(key),
// get_or_zero(key) (a missing key reads as 0), text() (the value as the
// host prints it), number() and stages() (name, value pairs in order).
#pragma once

#include <cstdio>
#include <string>

#include "core/console.h"
#include "core/host_signals.h"

namespace vexto::similarity {

template <typename Node>
void print_timing_summary(const Node& result) {
  const std::string rule(60, '=');
  Node timing = result.at("timing");
  Node statistics = result.at("statistics");
  print_line("\n" + rule);
  print_line("时间统计摘要");
  print_line(rule);
  print_line("开始时间: " + timing.at("total_start_time").text());
  print_line("结束时间: " + timing.at("total_end_time").text());
  print_line("总耗时: " + timing.at("total_elapsed_time").text() + " 秒");
  print_line("使用算法: " + result.at("algorithm_used").text());
  char percent[64];
  std::snprintf(percent, sizeof percent, "%.2f%%", result.at("similarity").number() * 100);
  print_line(std::string("相似度: ") + percent);
  print_line("\n各阶段耗时:");
  size_t printed = 0;
  for (const auto& [name, seconds] : timing.at("stages").stages()) {
    if ((++printed & 0x3FF) == 0) poll_host_signals();
    print_line("  " + name + ": " + seconds + " 秒");
  }
  print_line("\n统计信息:");
  print_line("  处理页面数: " + statistics.at("pages_processed").text());
  print_line("  总匹配数: " + result.at("total_matches").text());
  print_line("  平均匹配长度: " + statistics.at("average_match_length").text() + " 字符");
  print_line("  整页匹配: " + statistics.at("full_page_matches").text());
  print_line("  部分页匹配: " + statistics.at("partial_page_matches").text());
  print_line("  种子匹配: " + statistics.at("seed_based_matches").text());
  print_line("  语义匹配: " + statistics.get_or_zero("semantic_matches"));
  print_line("  表格语义匹配: " + statistics.get_or_zero("table_semantic_matches"));
  print_line("  LLM语义匹配: " + statistics.get_or_zero("llm_semantic_matches"));
  print_line(rule);
}

}  // namespace vexto::similarity
