// Host-side calls of the numeral conversions: host arguments in, host
// values and exceptions out.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "wordbase/numbers/cn2an.h"

namespace vexto::wordbase {

// Raises the host exception that `error` stands for.
[[noreturn]] void raise_cn2an_error(const Cn2anError& error);

// cn2an.cn2an(inputs, mode) and cn2an.an2cn(inputs, mode) on host values.
pybind11::object host_cn2an(pybind11::handle inputs, const std::string& mode);
pybind11::str host_an2cn(pybind11::handle inputs, const std::string& mode);

// cn2an.transform(text, "cn2an") without the GIL; the warnings it collects
// are for warn_all once the GIL is back.
std::u32string transform_without_gil(std::u32string_view text, std::vector<std::string>& warnings);

}  // namespace vexto::wordbase
