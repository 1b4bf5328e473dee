// The service settings of `wordbase`, from section "wordbase" of
// "sorvan.ini". There are no built-in addresses or credentials: a function
// that needs a missing one fails with a message naming the key.
#pragma once

#include <cstddef>
#include <string>

namespace vexto::wordbase {

struct ServiceSettings {
  std::string chat_url;          // "chat_url": chat service base address
  std::string chat_token;        // "chat_token": sent in the token cookie
  std::string search_url;        // "search_url": search service base address (HTTPS)
  std::string search_user;       // "search_user", "search_password": Basic credential
  std::string search_password;
  std::string notice_url;        // "notice_url": notice site base address, for links only
  std::string ca_file;           // "ca_file": PEM bundle for the services' certificates
  std::string digits;            // "digits": the 63 short-id symbols in their shared order
  double chat_timeout = 60;      // "chat_timeout", seconds
  double search_timeout = 60;    // "search_timeout", seconds
  double download_timeout = 10000;             // "download_timeout": connect, and each wait for data
  size_t download_max_bytes = 512ull << 20;    // "download_max_bytes": larger bodies are refused
};

// Read once (the GIL held on first use). A number that does not read, or
// a value that does not interpolate, is the host's ValueError naming the
// key.
const ServiceSettings& service_settings();

// The value, or an exception naming the missing key.
const std::string& required(const std::string& value, const char* key);

}  // namespace vexto::wordbase
