// The secret mask over any line: every printed line and error text passes
// it, so no input may crash it, hang it or let a registered secret through
// as written.
#include <cstdlib>
#include <string>

#include "core/redact.h"
#include "fuzz/fuzz_input.h"

namespace {

constexpr const char* kSecrets[] = {"sk-SECRETabcdef123456", "密钥密钥秘密口令甲乙丙丁", "p&<w>\"d'42;x"};

bool registered() {
  vexto::register_secret(kSecrets[0], vexto::SecretUse::kHeader);
  vexto::register_secret(kSecrets[1], vexto::SecretUse::kPlain);
  vexto::register_basic_credentials("user", kSecrets[2]);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = registered();
  (void)ready;
  const std::string line(vexto::fuzz::bytes_of(data, size));
  const std::string shown = vexto::redact_secrets(line);
  for (const char* secret : kSecrets) {
    if (shown.find(secret) != std::string::npos) std::abort();
  }
  vexto::redact_secrets(vexto::fuzz::code_points_of(data, size));
  return 0;
}
