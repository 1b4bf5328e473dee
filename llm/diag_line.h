// The client's diagnostic lines: the StackContext, then the values separated
// by single blanks, each written as the host's print() writes it.
#pragma once

#include <pybind11/pybind11.h>

#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vexto::llm {

// One value of a line. A host object is turned into text (str()) only when
// the line is written, with the GIL held.
class DiagValue {
 public:
  DiagValue(std::string_view text) : text_(text) {}
  DiagValue(const std::string& text) : text_(text) {}
  DiagValue(const char* text) : text_(text) {}
  DiagValue(long long number) : text_(std::to_string(number)) {}
  DiagValue(long number) : text_(std::to_string(number)) {}
  DiagValue(int number) : text_(std::to_string(number)) {}
  DiagValue(size_t number) : text_(std::to_string(number)) {}
  DiagValue(double number);
  DiagValue(bool flag) : text_(flag ? "True" : "False") {}
  DiagValue(pybind11::handle object) : object_(object) {}

  void append_to(std::string& line) const;

 private:
  std::string text_;
  pybind11::handle object_;
};

// The text of a failure as the host prints it (a host error's str()).
// GIL held for host errors. A host exception outside Exception (SystemExit,
// KeyboardInterrupt) is no failure: it is thrown on.
std::string failure_text(const std::exception& e);

// Writes one line to the host's stdout; takes the GIL itself.
void say(std::initializer_list<DiagValue> values, bool flush = false);

}  // namespace vexto::llm
