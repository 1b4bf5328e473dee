#include "image/typecheck/check_file.h"

#include <exception>

#include "diagnostics/stack_context.h"
#include "storage/storage.h"

namespace vexto::image {

bool save_check_file(const std::string& check_path, const CameraVerdict& verdict) {
  try {
    Json doc = Json::object();
    doc["result_type"] = verdict.result_type;
    doc["confidence"] = verdict.confidence;
    doc["details"] = verdict.details;
    storage::write_file(check_path, json_dumps(doc, {.ensure_ascii = false}));
    return true;
  } catch (const std::exception& e) {
    VEXTO_REPORT_ERROR(e.what());
    return false;
  }
}

}  // namespace vexto::image
