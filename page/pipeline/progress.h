// The task's three progress counters in Redis, through vexto_page's client
// `myredis` (False without section redis: then nothing is counted).
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

namespace vexto::page {

// The client, or None when the module has none. GIL held.
pybind11::object progress_client();

// "task_process_" + name + ":" + task_id; the task id must be text.
pybind11::str progress_key(const char* name, const pybind11::handle& task_id);

// Adds `n` to a counter and renews its expiry of an hour, so counters of a
// long task do not lapse mid-run. GIL held.
void count_progress(const pybind11::object& client, const char* name, const pybind11::handle& task_id, long n);

}  // namespace vexto::page
