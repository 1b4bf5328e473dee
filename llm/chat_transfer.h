// One chat-completion POST whose body the caller pulls: lines as the
// server sends them, or the whole rest. The network is only read while the
// caller waits for data, so a slow consumer slows the server through TCP.
//
// Transfers borrow connections from a process-wide pool (keep-alive reuse
// across calls and threads); a forked child starts with an empty pool. Call
// without the GIL; one thread at a time per transfer.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/http.h"

namespace vexto::llm {

struct ChatPost {
  std::string url;
  HttpHeaders headers;  // in order; an empty value is sent as an empty header
  std::string body;
  // The proxy of each address of the chain ("" : none); unset: none.
  std::function<std::string(const std::string& url)> proxy_for;
  double connect_timeout_seconds = 3.05;
  double read_timeout_seconds = 3600.05;  // longest wait for the next bytes
};

class ChatTransfer {
 public:
  // Sends the request and waits for the status line and headers of the
  // answer, following redirects as the host's client does (core/redirects.h:
  // 307 and 308 post again, the others go on as GET without the body). Throws
  // HttpError for a transfer that fails before (connect, TLS, time-out, a
  // scheme other than http(s), a header holding CR, LF or NUL), and, like
  // every wait below, HostInterrupt when Ctrl-C reaches the host's main thread.
  explicit ChatTransfer(const ChatPost& post);
  ~ChatTransfer();
  ChatTransfer(const ChatTransfer&) = delete;
  ChatTransfer& operator=(const ChatTransfer&) = delete;

  long status() const { return status_; }
  const std::string& reason() const { return reason_; }

  // The next line of the body without its line break (LF, CRLF or CR), or
  // false at the end of the body. Throws HttpError on a broken transfer or
  // a read time-out.
  bool next_line(std::string& line);

  // The rest of the body.
  std::string read_rest();

  // Ends the transfer early; its connection is not reused.
  void abandon();

 // A pooled pair of curl handles.
  struct Agent;

 private:
  void start(const HttpRequest& request, const ChatPost& post);  // one request of the chain
  void pump();  // waits for more data or the end
  bool extract_line(std::string& line);

  std::unique_ptr<Agent> agent_;
  std::string buffer_;
  size_t consumed_ = 0;
  long status_ = 0;
  std::string reason_;
  HttpHeaders head_headers_;  // of the answer being read
  std::optional<HttpError> failure_;  // raised once the data before it is read
  bool head_done_ = false;
  bool body_done_ = false;
  double read_timeout_;
  double last_activity_ = 0;
  std::unique_ptr<void, void (*)(void*)> header_list_;

  friend size_t chat_transfer_on_body(char*, size_t, size_t, void*);
  friend size_t chat_transfer_on_header(char*, size_t, size_t, void*);
};

}  // namespace vexto::llm
