// Transfers that follow redirects as the host's HTTP client does, for every
// request that stands in for it (myos.download_file, wordbase.downloadurl,
// wordbase.gpt, the notice search, mygpt's chat posts).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/http.h"

namespace vexto {

// 301, 302, 303, 307 and 308: the answers the host's client follows when
// they carry a Location.
bool is_redirect_status(long status);

// Streams `request` as http_stream does, each answer's body ending where
// the host's client ends it (HttpRequest::host_framing); `on_headers` and
// `on_data` see the last answer only. The address and every redirect target must be http or
// https (else HttpError CURLE_UNSUPPORTED_PROTOCOL, "No connection adapters
// were found for '...'"). A redirect answer with a Location is followed as
// the host's client follows it:
// - at most `request.max_redirects` of them; the next one is an HttpError
//   CURLE_TOO_MANY_REDIRECTS, "Exceeded N redirects.";
// - the Location's bytes read as UTF-8 (else the host's UnicodeDecodeError),
//   resolved against the previous address and re-quoted, the fragment kept;
// - 303 and 302 (of any method but HEAD) and 301 of a POST go on as GET;
//   all but 307 and 308 drop the body and its Content-Length, Content-Type
//   and Transfer-Encoding headers;
// - the Cookie and Proxy-Authorization headers are never sent on, and
//   Authorization, once the target has another host, or another scheme or
//   port than an upgrade from http to https on the default ports, is dropped
//   for the rest of the chain;
// - user information in an address is never sent: that of the first address
//   becomes its Authorization header (apply_url_credentials), that of a
//   Location none.
// The answers carry the addresses as the chain names them, user information
// included. Called without the GIL; takes it to read the addresses.
HttpResponse http_stream_following(HttpRequest request, const std::function<bool(std::string_view)>& on_data,
                                   const std::function<void(const HttpResponse&)>& on_headers = {});

// The steps of that chain, for transfers that drive their own requests:
// apply_url_credentials sets Authorization to Basic of the first address's
// user and password (percent-decoded, Latin-1) when it holds both and one is
// not empty, in place of any Authorization given; redirect_request is the
// request that follows `answer`, a redirect of `request` (`fragment`: the
// chain's last fragment, empty at the start); url_without_user_info is the
// address as it is sent. The first two take the GIL.
void apply_url_credentials(HttpRequest& request);

// One chain of requests as the host's client follows it, for transfers that
// send each request themselves (each with url_without_user_info of its
// address): the constructor applies the first address's credentials;
// follow() makes `request` the request that
// follows `answer` and returns true when `answer` is a redirect to follow
// (HttpError for one too many, or for a target of another scheme).
class RedirectChain {
 public:
  explicit RedirectChain(HttpRequest& first);
  bool follow(HttpRequest& request, const HttpResponse& answer);

 private:
  long followed_ = 0;
  std::optional<std::string> fragment_;
};
HttpRequest redirect_request(HttpRequest request, const HttpResponse& answer, std::optional<std::string>& fragment);
std::string url_without_user_info(const std::string& url);

}  // namespace vexto
