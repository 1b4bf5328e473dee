// The transport against a loopback HTTP server: a body read from a source
// arrives intact (and again after a redirect), a source that fails or ends
// early fails the request, and no form content type is added to a body.
#include "core/http.h"

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// Records every request as (method, path, Content-Type or None, body);
// "/moved" redirects to "/target" keeping method and body. GET: "/loop"
// redirects to itself, "/gopher" to a gopher url, "/stall" sends its head and
// then nothing for 3 s, "/trickle" one byte every 0.3 s; every GET records
// its Accept-Encoding in `encodings`. "/framed?v=HEX" answers the body
// bytes 0-49 with the Content-Length value of those bytes, "/framed?coded=
// exact" their gzip form with its length ("more": 8 bytes past it), and
// keeps the connection open.
constexpr const char* kServer = R"(
import gzip, http.server, threading, time, urllib.parse
received = []
encodings = []
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def do_GET(self):
        received.append((self.command, self.path, None, b''))
        encodings.append(self.headers.get('Accept-Encoding'))
        if self.path.startswith('/framed'):
            self.framed()
            return
        if self.path in ('/loop', '/gopher'):
            self.send_response(302)
            self.send_header('Location', '/loop' if self.path == '/loop' else
                             'gopher://127.0.0.1:%d/_x' % self.server.server_address[1])
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        body = b'abcd'
        self.send_response(200)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.flush()
        for b in body:
            time.sleep(3 if self.path == '/stall' else 0.3 if self.path == '/trickle' else 0)
            self.wfile.write(bytes([b]))
            self.wfile.flush()
    def record(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', 0)))
        received.append((self.command, self.path, self.headers.get('Content-Type'), body))
        self.send_response(307 if self.path == '/moved' else 200)
        if self.path == '/moved':
            self.send_header('Location', '/target')
        self.send_header('Content-Length', '0')
        self.end_headers()
    def framed(self):
        # The connection stays open after the answer.
        q = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(self.path).query))
        body, coding = bytes(range(50)), b''
        length = bytes.fromhex(q.get('v', ''))
        if 'coded' in q:
            body, coding = gzip.compress(body), b'Content-Encoding: gzip\r\n'
            length = str(len(body)).encode()
            body += b'trailing' if q['coded'] == 'more' else b''
        self.wfile.write(b'HTTP/1.1 200 OK\r\nContent-Length: ' + length + b'\r\n' + coding + b'\r\n' + body)
        self.wfile.flush()
    do_PUT = do_POST = do_DELETE = record
    def log_message(self, *args):
        pass
import gzip, socket
zipped = gzip.compress(b'hello world ' * 100)
# Answers that end with a close, some of them before their framing ends.
cuts = {
    'chunk_cut': b'Transfer-Encoding: chunked\r\n\r\na\r\n01234',
    'chunk_unended': b'Transfer-Encoding: chunked\r\n\r\n5\r\n01234\r\n',
    'chunk_bad_size': b'Transfer-Encoding: chunked\r\n\r\nzz\r\n01234\r\n0\r\n\r\n',
    'chunk_whole': b'Transfer-Encoding: chunked\r\n\r\n5\r\n01234\r\n0\r\n\r\n',
    'length_cut': b'Content-Length: 10\r\n\r\n01234',
    'length_past': b'Content-Length: 3\r\n\r\n01234',
    'to_close': b'\r\n01234',
    'coded_length_cut': b'Content-Encoding: gzip\r\nContent-Length: %d\r\n\r\n' % len(zipped) + zipped[:30],
    'coded_to_close': b'Content-Encoding: gzip\r\n\r\n' + zipped[:30],
}
cutter = socket.socket()
cutter.bind(('127.0.0.1', 0))
cutter.listen(16)
def cut_answers():
    while True:
        c, _ = cutter.accept()
        data = b''
        while b'\r\n\r\n' not in data:
            more = c.recv(65536)
            if not more:
                break
            data += more
        name = data.split(b' ')[1][1:].decode()
        c.sendall(b'HTTP/1.1 200 OK\r\n' + cuts.get(name, b'Content-Length: 0\r\n\r\n'))
        c.close()
threading.Thread(target=cut_answers, daemon=True).start()
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
server.handle_error = lambda *args: None  # a client that gave up mid-body
threading.Thread(target=server.serve_forever, daemon=True).start()
)";

// One row of the server's `received` list, copied out of Python. `content_type` holds "(none)"
// when the request had no such header, so a missing header and an empty one stay apart.
struct Received {
  std::string method, path, content_type, body;
};

// Builds a body in which a lost, repeated or misplaced read shows. Steps of 131 modulo 251 give 0,
// 131, 11, ... and repeat after 251 bytes, which fits no power-of-two buffer, and `i / 4099`
// shifts the sequence by one more every 4099 bytes.
std::string patterned(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 4099) % 251);
  return s;
}

// A body source over `data` that hands out at most `limit` bytes in all.
auto reader_over(const std::string& data, size_t limit) {
  // `data` is captured by reference, so the string must outlive every request that uses the
  // reader; `limit` is copied.
  return [&data, limit](char* buffer, size_t size, int64_t offset) {
    // A `limit` below the data's size makes a source that runs dry early, while the request's
    // `body_size` can still promise the full length.
    size_t end = std::min(limit, data.size());
    // The inner min keeps the unsigned subtraction from wrapping once `offset` reaches the end;
    // the result is then 0, which means end of body. With `end` 100000 and `size` 65536, offset 0
    // gives 65536 bytes, offset 65536 gives 34464 and offset 100000 gives 0.
    size_t n = std::min(size, end - std::min(end, static_cast<size_t>(offset)));
    std::copy_n(data.data() + offset, n, buffer);
    return n;
  };
}

// Hosts both Python servers inside the test process, once for the whole suite. Their threads need
// the GIL to answer, so tests run without it and take it only to look at Python objects. The
// `received` list is never emptied between tests, so a test that counts requests needs paths no
// other test uses.
class HttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    interpreter_ = new py::scoped_interpreter();
    py::exec(kServer);
    // Both sockets bind to port 0, which lets the system choose a free port; the number has to be
    // read back from the (host, port) pair.
    port_ = py::globals()["server"].attr("server_address")[py::int_(1)].cast<int>();
    cut_port_ = py::globals()["cutter"].attr("getsockname")()[py::int_(1)].cast<int>();
    // Comes last, since the lines above need the GIL. Without this release the server threads
    // could not run while a test waits inside a transfer, and the transfer would never get its
    // answer.
    released_ = new py::gil_scoped_release();
  }

  // Undoes the setup in reverse: deleting `released_` takes the GIL back, which the Python call
  // and the interpreter's end both need. `shutdown` waits until the serving loop has stopped, so
  // that loop is over before the interpreter goes.
  static void TearDownTestSuite() {
    delete released_;
    py::globals()["server"].attr("shutdown")();
    delete interpreter_;
  }

  // Leads to the handler server only; the answers of `cutter` are reached through `cut_port_`.
  static std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // The requests received so far on `path`.
  static std::vector<Received> received(const std::string& path) {
    // Needed because the test thread normally runs without the GIL. The handler appends its record
    // before it answers, so a request that has returned is already in the list.
    py::gil_scoped_acquire gil;
    std::vector<Received> out;
    for (py::handle r : py::globals()["received"]) {
      auto t = r.cast<py::tuple>();
      // The recorded path includes the query string, so the match is on path and query together.
      if (t[1].cast<std::string>() != path) continue;
      // The body is a Python bytes object, which pybind11 copies into the string unchanged, so
      // binary data and NUL bytes survive.
      out.push_back({t[0].cast<std::string>(), path, t[2].is_none() ? "(none)" : t[2].cast<std::string>(),
                     t[3].cast<std::string>()});
    }
    return out;
  }

  // Plain pointers, so that the interpreter and the GIL release end in the order TearDownTestSuite
  // sets and not during static destruction.
  static inline py::scoped_interpreter* interpreter_ = nullptr;
  static inline py::gil_scoped_release* released_ = nullptr;
  static inline int port_ = 0;
  static inline int cut_port_ = 0;
};

TEST_F(HttpTest, BodiesArriveIntactWithOnlyTheCallersContentType) {
  // 3145745 bytes; the odd 17 leave a partly filled last read for any power-of-two buffer larger
  // than that.
  const std::string big = patterned((3 << 20) + 17);  // many reads of the source
  struct Case {
    std::string method, path;
    bool from_source;
    std::string body, content_type;
  };
  // An empty `content_type` means the caller sets none and the server must see none. The in-memory
  // POST matters most here, because curl adds a form content type to such a body by itself. The
  // empty source checks that a set `body_reader` with a `body_size` of 0 still completes.
  const std::vector<Case> cases = {
      {"PUT", "/put-source", true, big, ""},
      {"POST", "/post-source", true, big, "application/json"},
      {"PUT", "/put-empty-source", true, "", ""},
      {"POST", "/post-memory", false, "a=1&b=2", ""},
      {"DELETE", "/delete", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    vexto::HttpRequest request;
    request.method = c.method;
    request.url = url(c.path);
    if (!c.content_type.empty()) request.headers.emplace_back("Content-Type", c.content_type);
    if (c.from_source) {
      request.body_reader = reader_over(c.body, c.body.size());
      request.body_size = static_cast<int64_t>(c.body.size());
    } else {
      request.body = c.body;
    }
    vexto::HttpResponse response = vexto::http_request(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.reason, "OK");
    std::vector<Received> got = received(c.path);
    // Exactly one record also shows that the request was not sent twice.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, c.method);
    EXPECT_EQ(got[0].content_type, c.content_type.empty() ? "(none)" : c.content_type);
    // Compared with == inside EXPECT_TRUE so that a mismatch prints the two sizes and not
    // megabytes of binary data.
    EXPECT_TRUE(got[0].body == c.body) << got[0].body.size() << " of " << c.body.size() << " bytes";
  }
}

// The handler reads the whole body of "/moved" before it answers 307, so the source has been used
// up to its end by then. The second request can only match if reading starts over at offset 0.
TEST_F(HttpTest, RedirectSendsTheSourceAgainFromItsStart) {
  const std::string data = patterned(200000);
  vexto::HttpRequest request;
  request.method = "PUT";
  request.url = url("/moved");
  request.follow_redirects = true;
  request.body_reader = reader_over(data, data.size());
  request.body_size = static_cast<int64_t>(data.size());
  EXPECT_EQ(vexto::http_request(request).status, 200);
  std::vector<Received> target = received("/target");
  ASSERT_EQ(target.size(), 1u);
  EXPECT_EQ(target[0].method, "PUT");
  EXPECT_TRUE(target[0].body == data);
}

// Runs three transfers in a row on one thread: a source that ends early, one that throws, and a
// good one. The last shows that neither failure leaves anything behind that spoils the thread's
// next request.
TEST_F(HttpTest, FailingSourceFailsTheRequestAndTheThreadCarriesOn) {
  const std::string data = patterned(300000);
  vexto::HttpRequest request;
  request.method = "PUT";
  request.url = url("/broken");
  request.body_size = static_cast<int64_t>(data.size());

  request.body_reader = reader_over(data, 100000);
  // The inner handler checks the message and rethrows, so that EXPECT_THROW can still check the
  // type.
  EXPECT_THROW(
      {
        try {
          vexto::http_request(request);
        } catch (const vexto::HttpError& e) {
          EXPECT_STREQ(e.what(), "the request body ended after 100000 of 300000 bytes");
          throw;
        }
      },
      vexto::HttpError);

  // The read at offset 0 succeeds and the next one, at offset 1, throws, so the exception arises
  // with the body already under way.
  request.body_reader = [](char*, size_t, int64_t offset) -> size_t {
    if (offset > 0) throw std::invalid_argument("source gone");
    return 1;
  };
  // The type matters: std::invalid_argument is not an HttpError, so an exception wrapped or
  // replaced on its way through the transport would fail here.
  EXPECT_THROW(vexto::http_request(request), std::invalid_argument);

  request.url = url("/after");
  request.body_reader = reader_over(data, data.size());
  EXPECT_EQ(vexto::http_request(request).status, 200);
  std::vector<Received> after = received("/after");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_TRUE(after[0].body == data);
}

TEST_F(HttpTest, HeaderWithLineBreakOrNulIsRefusedBeforeSendingAndNotQuoted) {
  // The last value needs its explicit length of 4; built from the literal alone it would stop at
  // the NUL and be the valid value "sk".
  for (std::string value : {std::string("sk-1\r\nX-Injected: yes"), std::string("sk-1\nX: y"), std::string("sk\0x", 4)}) {
    vexto::HttpRequest request;
    request.url = url("/injected");
    request.headers = {{"Authorization", value}};
    try {
      vexto::http_request(request);
      ADD_FAILURE() << "sent";
    } catch (const vexto::HttpError& e) {
      // The message has to name the header but may not contain any part of its value, which can be
      // a credential.
      EXPECT_EQ(std::string(e.what()).find("sk"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("Authorization"), std::string::npos) << e.what();
    }
  }
  vexto::HttpRequest request;
  request.url = url("/injected");
  // Here the line break sits in the name, which has to be checked as well as the value.
  request.headers = {{"X-A\r\nX-Injected", "yes"}};
  EXPECT_THROW(vexto::http_request(request), vexto::HttpError);
  EXPECT_EQ(received("/injected").size(), 0u);
}

TEST_F(HttpTest, OnlyHttpAndHttpsAreSpokenAlsoAfterRedirects) {
  const std::string port = std::to_string(port_);
  // Most targets point at the test server's own port, so a request sent there by mistake would
  // meet a listener. The file url is wrapped in std::string because the braced list needs one
  // common type.
  for (const std::string& target : {"gopher://127.0.0.1:" + port + "/_SET%20pwned%201%0D%0A", "dict://127.0.0.1:" + port + "/x",
                                    "telnet://127.0.0.1:" + port, "ftp://127.0.0.1:" + port + "/x", std::string("file:///etc/hostname")}) {
    vexto::HttpRequest request;
    request.url = target;
    try {
      vexto::http_request(request);
      ADD_FAILURE() << target;
    } catch (const vexto::HttpError& e) {
      EXPECT_EQ(e.code, 1) << target << ": " << e.what();  // CURLE_UNSUPPORTED_PROTOCOL
    }
  }
  // The first hop is plain http and allowed; only the Location it returns names gopher, so this
  // covers the check on redirect targets.
  vexto::HttpRequest request;
  request.url = url("/gopher");
  request.follow_redirects = true;
  EXPECT_THROW(vexto::http_request(request), vexto::HttpError);
  // Nothing but the http requests reached the server: a gopher request
  // would have arrived as a line of garbage, recorded as nothing at all.
  EXPECT_EQ(received("/gopher").size(), 1u);
}

TEST_F(HttpTest, RedirectsAreBounded) {
  vexto::HttpRequest request;
  request.url = url("/loop");
  request.follow_redirects = true;
  try {
    vexto::http_request(request);
    ADD_FAILURE() << "followed for ever";
  } catch (const vexto::HttpError& e) {
    EXPECT_EQ(e.code, 47);  // CURLE_TOO_MANY_REDIRECTS
  }
  EXPECT_EQ(received("/loop").size(), 31u);  // the first request and 30 redirects
}

// "/trickle" takes about 4 x 0.3 = 1.2 s, longer than the 1 s limit, yet no single wait exceeds
// 0.3 s, so it must succeed. "/stall" waits 3 s before its first body byte and must fail.
TEST_F(HttpTest, IdleLimitBoundsEachWaitNotTheAverageSpeed) {
  vexto::HttpRequest request;
  request.idle_timeout_seconds = 1.0;
  request.url = url("/trickle");
  EXPECT_EQ(vexto::http_request(request).body, "abcd");
  request.url = url("/stall");
  try {
    vexto::http_request(request);
    ADD_FAILURE() << "waited";
  } catch (const vexto::HttpError& e) {
    EXPECT_STREQ(e.what(), "Read timed out (no data for 1 seconds)");
  }
}

TEST_F(HttpTest, ContentDecodingCanBeLeftToTheCaller) {
  vexto::HttpRequest request;
  request.url = url("/plain");
  vexto::http_request(request);
  request.decode_content = false;
  vexto::http_request(request);
  // Taken only after both requests: holding the GIL during a transfer would keep the server thread
  // from answering.
  py::gil_scoped_acquire gil;
  py::list encodings = py::globals()["encodings"];
  ASSERT_GE(encodings.size(), 2u);
  // Each GET appends one entry, so the last two belong to the requests above: the default one
  // offered an encoding, the other sent no such header.
  EXPECT_FALSE(encodings[encodings.size() - 2].is_none());
  EXPECT_TRUE(encodings[encodings.size() - 1].is_none());
}

// A keep-alive answer ends where the host's client ends it, never at a
// close that does not come: the hang guard is the transfer's time limit.
TEST_F(HttpTest, HostFramingEndsTheBodyAtTheHostsLengthWithoutWaitingForAClose) {
  // The same 50 bytes the server builds with `bytes(range(50))`, starting with a NUL.
  std::string body;
  for (int i = 0; i < 50; ++i) body.push_back(static_cast<char>(i));
  // Content-Length values as hex bytes: 50, 5_0, NBSP 50, +50, " 50 ",
  // VT 50, 0050, 49, 0, -0.
  struct Case {
    std::string query;
    // The expected size after decoding. The server sends all 50 bytes whatever the length says, so
    // "49" must drop the last byte, and 0 and -0 must give an empty body. For the coded cases
    // Content-Length counts gzip bytes, but 50 bytes come out; the 8 trailing bytes of "more" must
    // not reach the caller.
    size_t bytes;
  } cases[] = {{"v=3530", 50},       {"v=355f30", 50},     {"v=a03530", 50}, {"v=2b3530", 50}, {"v=20353020", 50},
               {"v=0b3530", 50},     {"v=30303530", 50},   {"v=3439", 49},   {"v=30", 0},      {"v=2d30", 0},
               {"coded=exact", 50},  {"coded=more", 50}};
  for (const Case& c : cases) {
    for (bool streamed : {false, true}) {
      vexto::HttpRequest request;
      request.url = url("/framed?" + c.query);
      request.host_framing = true;
      request.timeout_seconds = 30;
      std::string got;
      vexto::HttpResponse response;
      try {
        response = streamed ? vexto::http_stream(request, [&got](std::string_view chunk) {
          got.append(chunk);
          return true;
        })
                            : vexto::http_request(request);
      } catch (const vexto::HttpError& e) {
        ADD_FAILURE() << c.query << ": " << e.what();
        // Goes on with the remaining cases, as there is no body to compare.
        continue;
      }
      // A streamed transfer leaves the response's body empty and has filled `got` through the
      // callback instead.
      if (!streamed) got = response.body;
      EXPECT_EQ(response.status, 200) << c.query;
      EXPECT_EQ(got, body.substr(0, c.bytes)) << c.query << (streamed ? " streamed" : "");
    }
  }
}

}  // namespace

// Every transfer, framed by curl or as the host's client frames it, whole or
// streamed, decoded or not: an answer whose connection closes inside its
// chunks or before its Content-Length (bytes as sent) fails, but where the
// caller takes a short body; one that runs to the close without a length, or
// past its length, is whole.
TEST_F(HttpTest, AnAnswerCutShortOfItsFramingFailsEveryTransfer) {
  // "length_cut" promises 10 bytes and sends 5, hence 5 read and 5 more expected.
  const std::string incomplete =
      "('Connection broken: IncompleteRead(5 bytes read, 5 more expected)', IncompleteRead(5 bytes read, 5 more "
      "expected))";
  struct Case {
    std::string name;
    // Matched as a part of the error's text, so an entry may give just the stable beginning, as
    // "coded_length_cut" does.
    std::string failure;  // "" : whole
    // False for the broken chunked answers: accepting a short body excuses only a missed
    // Content-Length, not chunks that break off.
    bool short_whole;     // whole where the caller takes a short body
    std::string body;     // when whole and not coded
  } cases[] = {
      {"chunk_cut", "Response ended prematurely", false, ""},
      {"chunk_unended", "Response ended prematurely", false, ""},
      {"chunk_bad_size", "chunked", false, ""},
      {"chunk_whole", "", true, "01234"},
      {"length_cut", incomplete, true, "01234"},
      {"length_past", "", true, "012"},
      {"to_close", "", true, "01234"},
      {"coded_length_cut", "IncompleteRead(30 bytes read, ", true, ""},
      {"coded_to_close", "", true, ""},
  };
  // Nine answers, three framings, streamed or not, decoded or not: 108 transfers that must agree
  // on what counts as whole.
  for (const Case& c : cases) {
    for (int framing : {0, 1, 2}) {  // curl's, the host's, the host's taking a short body
      const bool host_framing = framing > 0;
      for (bool streamed : {false, true}) {
        for (bool decode : {false, true}) {
          const std::string where = c.name + (host_framing ? " host-framed" : "") + (framing == 2 ? " short" : "") +
                                    (streamed ? " streamed" : "") + (decode ? " decoded" : "");
          // Only the third framing accepts a short body; for the other two an answer is whole
          // exactly when no failure text is given.
          const bool whole = framing == 2 ? c.short_whole : c.failure.empty();
          vexto::HttpRequest request;
          // The cutting server drops the leading slash and uses the rest of the path as the key of
          // the answer to send.
          request.url = "http://127.0.0.1:" + std::to_string(cut_port_) + "/" + c.name;
          request.host_framing = host_framing;
          request.short_body_ok = framing == 2;
          request.decode_content = decode;
          request.timeout_seconds = 30;
          std::string got;
          try {
            vexto::HttpResponse response = streamed ? vexto::http_stream(request, [&got](std::string_view chunk) {
              got.append(chunk);
              return true;
            })
                                                    : vexto::http_request(request);
            if (!streamed) got = response.body;
            EXPECT_TRUE(whole) << where;
            // Coded answers are checked only for success or failure, since what arrives depends on
            // `decode`: the raw gzip bytes or whatever could be unpacked from them.
            if (c.name.rfind("coded", 0) != 0) {
              EXPECT_EQ(got, c.body) << where;
            }
          } catch (const vexto::HttpError& e) {
            // This check catches an unexpected error. For an answer with an empty `failure` the
            // text search below finds a match in any message, so it would pass by itself.
            EXPECT_FALSE(whole) << where << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.failure), std::string::npos) << where << ": " << e.what();
          }
        }
      }
    }
  }
}
