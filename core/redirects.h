// Transfers that follow redirects as the host's HTTP client does, for the
// requests that stand in for it (myos.download_file, wordbase.downloadurl,
// wordbase.gpt).
#pragma once

#include <functional>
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
// - the Cookie header is never sent on, and Authorization, once the target
//   has another host, or another scheme or port than an upgrade from http
//   to https on the default ports, is dropped for the rest of the chain.
// Called without the GIL; takes it to read the addresses.
HttpResponse http_stream_following(HttpRequest request, const std::function<bool(std::string_view)>& on_data,
                                   const std::function<void(const HttpResponse&)>& on_headers = {});

}  // namespace vexto
