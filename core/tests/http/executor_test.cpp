/*
 * Tests for the HTTP executor send real requests to a loopback server, whose route() table picks
 * each reply by request target, and check validation, headers, bodies, redirects, cookies, TLS,
 * decoding, limits and threading. Most tests use the ExecutorTest fixture, which gives each test a
 * fresh server and an executor with a ten-second time limit. They wait for each result through
 * send(), which blocks on a future. Script sends go through send_for_script with a shared
 * ScriptAllowance that counts response bytes. The last group turns block_private_addresses on and
 * checks that loopback and private targets, reached directly or by redirect, are refused before
 * any connection.
 */
#include "http/executor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <brotli/encode.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "loopback_server.h"
#include "url/url.h"

namespace quorvane::http {
namespace {

using testing::LoopbackServer;
using testing::ReceivedRequest;
using testing::Reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Every certificate failure message must end with this sentence. The TLS test checks it with
// EndsWith, so any change to the executor's wording has to be made here too.
constexpr std::string_view untrusted_sentence =
    ". The server's TLS certificate is not trusted; to skip the check, choose \"Don't verify\" in the request's "
    "Settings, or turn off \"Verify TLS certificates\" in the environment";

// A 9000-byte body, 45 characters repeated 200 times, that compresses well. The decoding test
// compares decoded bodies and size_bytes against it, and the allowance test sizes an allowance to
// exactly its length.
const std::string compressible = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "every line of this body says the same thing; ";
    return s;
}();

// Compresses data in one deflate call with Z_FINISH. Under zlib's window_bits convention, 31 adds
// a gzip wrapper and 15 a zlib wrapper, which is how route() makes both its gzip and deflate
// replies.
std::string gzip(std::string_view data, int window_bits) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
    // deflateBound plus slack is room enough for one Z_FINISH call to finish, so no output loop is
    // needed; total_out then trims the string to what was written.
    std::string out(deflateBound(&z, data.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Brotli-encodes data in one call. size goes in as the buffer's capacity and comes back as the
// compressed length, which the resize then applies.
std::string brotli(std::string_view data) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    std::string out(size, '\0');
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                          reinterpret_cast<const uint8_t*>(data.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

// Parses the decimal number that follows prefix and stops at the first non-digit. For
// "/status/404" it gives 404; with no digits n stays 0, which for /redirect/ means the final hop.
unsigned number_after(std::string_view target, std::string_view prefix) {
    unsigned n = 0;
    std::from_chars(target.data() + prefix.size(), target.data() + target.size(), n);
    return n;
}

// The routes the tests talk to.
Reply route(const ReceivedRequest& request) {
    std::string_view target = request.target;
    // A reply with only a status lets the status-text test ask for any code, including codes with
    // no registered text.
    if (target.starts_with("/status/")) return {.status = number_after(target, "/status/")};
    if (target == "/headers") {
        // Two Set-Cookie lines with an X line between them, and a value holding a byte that is not
        // valid UTF-8, test how response headers are grouped and converted.
        return {.headers = {{"Set-Cookie", "a"}, {"X", "1"}, {"Set-Cookie", "b"}, {"X-Bytes", "ok\xff"}}};
    }
    // /redirect/N answers 302 to /redirect/N-1 until N is 0, so /redirect/3 costs four requests;
    // the ten-redirect limit test relies on this count.
    if (target.starts_with("/redirect/")) {
        unsigned left = number_after(target, "/redirect/");
        if (left == 0) return {.body = "arrived"};
        return {.status = 302, .headers = {{"Location", fmt::format("/redirect/{}", left - 1)}}};
    }
    if (target.starts_with("/answer/")) {
        // /answer/<status>?<location>: a redirect of any kind to any place.
        auto query = target.find('?');
        // The status is read only from the part before '?', and everything after it,
        // percent-decoded, becomes the Location, so /answer/307?/echo redirects with 307 to /echo.
        unsigned status = number_after(target.substr(0, query), "/answer/");
        return {.status = status, .headers = {{"Location", url::percent_decode(target.substr(query + 1))}}};
    }
    if (target == "/set-cookie/a") return {.headers = {{"Set-Cookie", "a=1; Path=/"}}};
    if (target == "/set-cookie/b") return {.headers = {{"Set-Cookie", "b=2; Path=/"}}};
    // Both compressed replies carry the same body; only the window bits differ, which gives gzip
    // framing for one and zlib framing for the other.
    if (target == "/gzip") return {.headers = {{"Content-Encoding", "gzip"}}, .body = gzip(compressible, 31)};
    if (target == "/deflate") return {.headers = {{"Content-Encoding", "deflate"}}, .body = gzip(compressible, 15)};
    if (target == "/br") return {.headers = {{"Content-Encoding", "br"}}, .body = brotli(compressible)};
    // 1000 bytes, so the cap and allowance tests can cut it at known sizes.
    if (target == "/big") return {.body = std::string(1000, 'z')};
    if (target == "/pause") return {.body = "paused", .delay = std::chrono::milliseconds(30)};
    if (target == "/slow-head") return {.body = "late", .delay = std::chrono::milliseconds(3000)};
    // Forty bytes sent one every 50 ms take about two seconds, so a short time limit can fire only
    // while the body is arriving, after the head.
    if (target == "/slow-body") return {.body = std::string(40, 's'), .body_pace = std::chrono::milliseconds(50)};
    return {.body = "hello"};
}

// A GET without a body, the request most tests send.
PreparedRequest get(std::string url) { return {.method = "GET", .url = std::move(url)}; }

// Blocks the test thread until the send completes. verify picks between the executor's verifying
// and non-verifying clients, which the TLS and cookie tests compare.
SendResult send(const HttpExecutor& executor, PreparedRequest request, bool verify = true) {
    return executor.execute_with(std::move(request), verify, boost::asio::use_future).get();
}

HttpExecutor make_executor(HttpOptions options = {}) {
    auto executor = HttpExecutor::create(options);
    EXPECT_TRUE(executor) << executor.error().message;
    return std::move(*executor);
}

// Folds a result into one string, so a table of cases can hold success and each failure message
// side by side.
std::string error_of(const SendResult& result) { return result ? "ok" : result.error().message; }

// Each test gets its own loopback server and executor. server is declared first, so it exists
// before the executor is built.
class ExecutorTest : public ::testing::Test {
protected:
    static HttpOptions options() {
        HttpOptions o;
        o.timeout_ms = 10'000;  // a hang fails the test instead of stalling it
        return o;
    }
    // Lets a test build more executors from changed options, all talking to the same server.
    HttpExecutor make(const HttpOptions& o) { return make_executor(o); }
    LoopbackServer server{route};
    HttpExecutor executor = make(options());
};

// The header checks pin the defaults the executor adds on its own: its User-Agent and the three
// encodings it can decode. Accept, Expect and Content-Type must be absent on a GET without a body.
TEST_F(ExecutorTest, SendsARequestAndRecordsTheResponse) {
    auto result = send(executor, get(server.url("/hello")));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->status_text, "OK");
    EXPECT_EQ(result->body, "hello");
    // size_bytes counts the body as delivered, here five bytes for "hello".
    EXPECT_EQ(result->size_bytes, 5u);

    auto seen = server.requests().at(0);
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, "/hello");
    EXPECT_EQ(seen.header("User-Agent"), "Quorvane/0.2.12");
    EXPECT_EQ(seen.header("Accept-Encoding"), "gzip,deflate,br");
    // Nothing but what the request says and what the transport needs.
    EXPECT_EQ(seen.header("Accept"), std::nullopt);
    EXPECT_EQ(seen.header("Expect"), std::nullopt);
    EXPECT_EQ(seen.header("Content-Type"), std::nullopt);
}

TEST_F(ExecutorTest, StatusTextComesFromTheRegistryAndEveryStatusIsAResponse) {
    struct Case {
        unsigned status;
        std::string_view text;
    };
    // 299 has no registered reason phrase, so its text is empty, yet the exchange still succeeds:
    // a status is never turned into an error.
    const Case cases[] = {{200, "OK"}, {404, "Not Found"}, {299, ""}, {500, "Internal Server Error"}, {422, "Unprocessable Content"}};
    for (auto [status, text] : cases) {
        auto result = send(executor, get(server.url(fmt::format("/status/{}", status))));
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(result->status, status);
        EXPECT_EQ(result->status_text, text) << status;
    }
}

TEST_F(ExecutorTest, ResponseHeadersAreLowerCasedAndGroupedByFirstAppearance) {
    auto result = send(executor, get(server.url("/headers")));
    ASSERT_TRUE(result) << result.error().message;
    // Headers are grouped in the order each name first appears, so the second set-cookie moves up
    // beside the first, ahead of x. Names come back lower-cased, and the server's own
    // content-length comes last.
    EXPECT_THAT(result->headers, ElementsAre(Pair{"set-cookie", "a"}, Pair{"set-cookie", "b"}, Pair{"x", "1"},
                                             Pair{"x-bytes", "ok\xEF\xBF\xBD"}, Pair{"content-length", "0"}));
}

TEST_F(ExecutorTest, RequestHeadersGoOutInOrderWithRepeatsAndEmptyValues) {
    PreparedRequest request = get(server.url("/echo"));
    // Both X-A lines must go out in order, the empty value must still be sent, and the user's
    // User-Agent and Accept must replace the defaults rather than join them.
    request.headers = {{"X-A", "1"}, {"x-empty", ""}, {"X-A", "2"}, {"User-Agent", "mine/1"}, {"Accept", "text/plain"}};
    auto result = send(executor, request);
    ASSERT_TRUE(result) << result.error().message;
    auto seen = server.requests().at(0);
    EXPECT_THAT(seen.header_values("X-A"), ElementsAre("1", "2"));
    EXPECT_THAT(seen.header_values("x-empty"), ElementsAre(""));
    EXPECT_THAT(seen.header_values("User-Agent"), ElementsAre("mine/1"));
    EXPECT_THAT(seen.header_values("Accept"), ElementsAre("text/plain"));
}

TEST_F(ExecutorTest, RefusesHeadersThatAreNotValidHttpBeforeSendingAnything) {
    // Values holding CR, LF, NUL or DEL, and names holding CRLF, a space or nothing at all, must
    // each be refused.
    const Pair cases[] = {
        {"X-Injected", "a\r\nEvil: 1"},
        {"X-Lf", "a\nb"},
        {"X-Nul", std::string("a\0b", 3)},
        {"X-Del", "a\x7f"},
        {"Bad\r\nName", "v"},
        {"Bad Name", "v"},
        {"", "v"},
    };
    for (const auto& header : cases) {
        PreparedRequest request = get(server.url("/echo"));
        request.headers = {header};
        auto result = send(executor, request);
        ASSERT_FALSE(result) << header.first;
        EXPECT_EQ(result.error().kind, HttpErrorKind::Request);
        EXPECT_THAT(result.error().message, StartsWith("request failed: invalid"));
    }
    // The refusal comes before any connection is opened, so the server saw nothing at all.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(server.connections(), 0u);
}

TEST_F(ExecutorTest, MethodsAreTokensKeptExactlyAsGiven) {
    struct Case {
        std::string_view method;
        std::string_view error;
    };
    // A method must be a token but is otherwise passed through byte for byte. Lowercase get is not
    // upper-cased, and a method that is not a token is quoted in the error.
    const Case cases[] = {
        {"GET X", "invalid HTTP method `GET X`"},
        {"", "invalid HTTP method ``"},
        {"G\xC3\x89T", "invalid HTTP method `G\xC3\x89T`"},
        {"PURGE", "ok"},
        {"get", "ok"},
        {"DELETE", "ok"},
    };
    for (auto [method, error] : cases) {
        PreparedRequest request{.method = std::string(method), .url = server.url("/echo")};
        EXPECT_EQ(error_of(send(executor, request)), error) << method;
    }
    // Only the three accepted methods reached the server, in order, so the refused ones failed
    // before sending.
    std::vector<std::string> methods;
    for (const auto& r : server.requests()) methods.push_back(r.method);
    EXPECT_THAT(methods, ElementsAre("PURGE", "get", "DELETE"));
}

TEST_F(ExecutorTest, UrlsMustBeAbsoluteHttpOrHttps) {
    struct Case {
        std::string url;
        HttpErrorKind kind;
        std::string message;
    };
    // Parse errors have the InvalidUrl kind. Schemes that parse but are not http or https are
    // Request errors. An empty message means only the kind is checked.
    const Case cases[] = {
        {"example.com/x", HttpErrorKind::InvalidUrl, "invalid URL: example.com/x: relative URL without a base"},
        {"/relative", HttpErrorKind::InvalidUrl, "invalid URL: /relative: relative URL without a base"},
        {"http://127.0.0.1:99999/", HttpErrorKind::InvalidUrl, "invalid URL: http://127.0.0.1:99999/: invalid port number"},
        // libcurl would read the local disk for these; they are refused as the client's failure.
        {"file:///etc/hostname", HttpErrorKind::Request, ""},
        {fmt::format("ftp://127.0.0.1:{}/", server.port()), HttpErrorKind::Request, ""},
        {"mailto:someone@127.0.0.1", HttpErrorKind::Request,
         "request failed: Unsupported protocol: \"mailto\" URLs cannot be sent, only http and https"},
    };
    for (const auto& c : cases) {
        auto result = send(executor, get(c.url));
        ASSERT_FALSE(result) << c.url;
        EXPECT_EQ(result.error().kind, c.kind) << c.url << ": " << result.error().message;
        if (!c.message.empty()) {
            EXPECT_EQ(result.error().message, c.message);
        }
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ExecutorTest, BodiesCarryTheirContentTypeUnlessTheRequestHasOne) {
    using Body = PreparedBody;
    struct Case {
        std::string_view name;
        Body body;
        Pairs headers;
        std::vector<std::string> content_types;
        std::string sent;
    };
    // A Content-Type in the request headers, matched in any case and even when empty, replaces the
    // body's own type. A form body is urlencoded: spaces become '+', reserved characters and
    // non-ASCII bytes are percent-encoded, and an empty name is kept.
    const Case cases[] = {
        {"user header wins", {Body::Bytes{"{}", "application/json"}}, {{"content-type", "text/plain"}}, {"text/plain"}, "{}"},
        {"body type", {Body::Bytes{"{}", "application/json"}}, {}, {"application/json"}, "{}"},
        {"no type at all", {Body::Bytes{"raw", std::nullopt}}, {}, {}, "raw"},
        {"empty user value", {Body::Bytes{"raw", "text/csv"}}, {{"Content-Type", ""}}, {""}, "raw"},
        {"form", {Body::Form{{{"a", "1 2"}, {"b", "&="}, {"", "é"}}}}, {}, {"application/x-www-form-urlencoded"},
         "a=1+2&b=%26%3D&=%C3%A9"},
        {"form with user type", {Body::Form{{{"a", "1"}}}}, {{"Content-Type", "text/x"}}, {"text/x"}, "a=1"},
        {"no body", {Body::None{}}, {}, {}, ""},
    };
    for (const auto& c : cases) {
        PreparedRequest request{.method = "POST", .url = server.url("/echo"), .headers = c.headers, .body = c.body};
        auto result = send(executor, request);
        ASSERT_TRUE(result) << c.name << ": " << result.error().message;
        // back() is the request just sent, since each case adds exactly one.
        auto seen = server.requests().back();
        EXPECT_EQ(seen.method, "POST") << c.name;
        EXPECT_EQ(seen.header_values("Content-Type"), c.content_types) << c.name;
        EXPECT_EQ(seen.body, c.sent) << c.name;
    }
}

TEST_F(ExecutorTest, AnyMethodCanCarryABody) {
    // GET and DELETE bodies go out too: the executor does not drop a body because of the method.
    for (std::string method : {"PUT", "PATCH", "GET", "DELETE"}) {
        PreparedRequest request{.method = method, .url = server.url("/echo"), .body = {PreparedBody::Bytes{"payload", "text/plain"}}};
        ASSERT_TRUE(send(executor, request)) << method;
        auto seen = server.requests().back();
        EXPECT_EQ(seen.method, method);
        EXPECT_EQ(seen.body, "payload") << method;
    }
}

// A directory under /tmp, created by mkdtemp and removed with everything in it when the object
// goes out of scope.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/quorvane-http-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string write(std::string_view name, std::string_view content) const {
        auto file = path_ / name;
        // Written in binary mode, so bytes such as NUL and CRLF land unchanged.
        std::ofstream(file, std::ios::binary) << content;
        return file.string();
    }
    // Gives a path inside the directory without creating the file, for cases that need a missing
    // file or a FIFO.
    std::string path(std::string_view name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

TEST_F(ExecutorTest, MultipartSendsTextAndStreamedFilePartsUnderTheClientsContentType) {
    TempDir dir;
    // Thirteen bytes holding a NUL, a high byte, a CRLF and a pair of dashes. The upload must
    // carry them as raw bytes, without stopping at the NUL or treating the line break specially.
    const std::string binary("{\"a\":1}\0\xff\r\n--", 13);
    const std::string json_path = dir.write("data.json", binary);
    const std::string odd_path = dir.write("blob.qqq", "odd");
    const std::string bare_path = dir.write("README", "bare");
    // The client's text/plain Content-Type must give way to the multipart type, while other
    // headers such as X-Keep go through.
    PreparedRequest request{
        .method = "POST",
        .url = server.url("/upload"),
        .headers = {{"Content-Type", "text/plain"}, {"X-Keep", "1"}},
        .body = {PreparedBody::Multipart{{
            {MultipartField::Text{"name", "value one"}},
            {MultipartField::File{"upload", json_path}},
            {MultipartField::File{"odd", odd_path}},
            {MultipartField::File{"bare", bare_path}},
        }}},
    };
    auto result = send(executor, request);
    ASSERT_TRUE(result) << result.error().message;

    auto seen = server.requests().at(0);
    auto types = seen.header_values("Content-Type");
    ASSERT_EQ(types.size(), 1u);
    ASSERT_THAT(types[0], StartsWith("multipart/form-data; boundary="));
    EXPECT_EQ(seen.header("X-Keep"), "1");
    // A Content-Length equal to the received body shows the size was known before sending.
    EXPECT_EQ(seen.header("Content-Length"), std::to_string(seen.body.size()));
    // Each part delimiter is "--" followed by the boundary parameter taken from the Content-Type.
    const std::string boundary = "--" + types[0].substr(types[0].find('=') + 1);
    const std::string& body = seen.body;
    // Returns what follows a part's headers, up to the next delimiter and including the CRLF
    // before it. A missing head records a failure and yields an empty string.
    auto part = [&](std::string_view head) {
        auto at = body.find(head);
        EXPECT_NE(at, std::string::npos) << head;
        return at == std::string::npos ? std::string() : body.substr(at + head.size(), body.find(boundary, at) - at - head.size());
    };
    EXPECT_EQ(part("Content-Disposition: form-data; name=\"name\"\r\n\r\n"), "value one\r\n");
    // A .json file name is sent as application/json, while an unknown extension and no extension
    // both fall back to application/octet-stream.
    EXPECT_EQ(part("Content-Disposition: form-data; name=\"upload\"; filename=\"data.json\"\r\n"
                   "Content-Type: application/json\r\n\r\n"),
              binary + "\r\n");
    EXPECT_EQ(part("Content-Disposition: form-data; name=\"odd\"; filename=\"blob.qqq\"\r\n"
                   "Content-Type: application/octet-stream\r\n\r\n"),
              "odd\r\n");
    EXPECT_EQ(part("Content-Disposition: form-data; name=\"bare\"; filename=\"README\"\r\n"
                   "Content-Type: application/octet-stream\r\n\r\n"),
              "bare\r\n");
}

TEST_F(ExecutorTest, MultipartFileFieldsFailBeforeAnythingIsSent) {
    TempDir dir;
    const std::string missing = dir.path("missing.txt");
    const std::string present = dir.write("present.txt", "x");
    using Text = MultipartField::Text;
    using File = MultipartField::File;
    struct Case {
        bool refuse_local_files;
        std::vector<MultipartField> fields;
        std::string message;
    };
    // A blank or whitespace-only path reads as no file chosen. With refuse_local_files set, any
    // file field fails with the LocalFile kind, even when the file exists; the other cases fail
    // with File.
    const Case cases[] = {
        {false, {{Text{"a", "b"}}, {File{"f", "  "}}}, "could not read `  ` for form-data field `f`: no file chosen"},
        {false, {{File{"f", ""}}}, "could not read `` for form-data field `f`: no file chosen"},
        {false, {{File{"f", missing}}}, fmt::format("could not read `{}` for form-data field `f`: No such file or directory (os error 2)", missing)},
        // The first failing field decides; later ones are not looked at.
        {false, {{File{"first", missing}}, {File{"second", ""}}},
         fmt::format("could not read `{}` for form-data field `first`: No such file or directory (os error 2)", missing)},
        {true, {{Text{"a", "b"}}, {File{"f", "  "}}}, "Quorvane's server does not send local files; form-data field `f` is a file."},
        {true, {{File{"g", present}}}, "Quorvane's server does not send local files; form-data field `g` is a file."},
    };
    for (const auto& c : cases) {
        HttpOptions o = options();
        o.refuse_local_files = c.refuse_local_files;
        auto refusing = make(o);
        PreparedRequest request{.method = "POST", .url = server.url("/upload"), .body = {PreparedBody::Multipart{c.fields}}};
        auto result = send(refusing, request);
        ASSERT_FALSE(result) << c.message;
        EXPECT_EQ(result.error().kind, c.refuse_local_files ? HttpErrorKind::LocalFile : HttpErrorKind::File);
        EXPECT_EQ(result.error().message, c.message);
    }
    // No case opened a connection, so file problems are found before anything is sent.
    EXPECT_EQ(server.connections(), 0u);
}

TEST_F(ExecutorTest, HeadReturnsTheHeadWithoutWaitingForABody) {
    // A client that waited for the body the head announces would fail at its time limit.
    auto result = send(executor, {.method = "HEAD", .url = server.url("/big")});
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, "");
    EXPECT_THAT(result->headers, ::testing::Contains(Pair{"content-length", "1000"}));
    EXPECT_EQ(server.requests().at(0).method, "HEAD");

    // A HEAD never carries a body on the wire.
    auto with_body = send(executor, {.method = "HEAD", .url = server.url("/big"), .body = {PreparedBody::Bytes{"abc", "text/plain"}}});
    ASSERT_TRUE(with_body) << with_body.error().message;
    // The second request reached the server with an empty body, although the request supplied one.
    EXPECT_EQ(server.requests().at(1).body, "");
}

TEST_F(ExecutorTest, RedirectsChangeTheMethodAsBrowsersDo) {
    struct Case {
        unsigned status;
        std::string method;
        std::string method_after;
        bool keeps_body;
    };
    // 301, 302 and 303 turn a POST into a GET without a body, and 303 does so for any method. 302
    // keeps other methods, and 307 and 308 keep both method and body. When the body is dropped its
    // Content-Type goes too, while unrelated headers stay.
    const Case cases[] = {
        {301, "POST", "GET", false}, {302, "POST", "GET", false}, {303, "POST", "GET", false},
        {303, "PUT", "GET", false},  {302, "PUT", "PUT", true},   {307, "POST", "POST", true},
        {308, "PATCH", "PATCH", true},
    };
    for (const auto& c : cases) {
        // A user Content-Length of 4 is set as well, yet a hop that drops the body must still
        // arrive with an empty body.
        PreparedRequest request{.method = c.method,
                                .url = server.url(fmt::format("/answer/{}?/echo", c.status)),
                                .headers = {{"Content-Length", "4"}, {"X-Other", "kept"}},
                                .body = {PreparedBody::Bytes{"data", "text/plain"}}};
        auto result = send(executor, request);
        ASSERT_TRUE(result) << c.status << " " << c.method << ": " << result.error().message;
        EXPECT_EQ(result->body, "hello");
        auto seen = server.requests().back();
        EXPECT_EQ(seen.target, "/echo");
        EXPECT_EQ(seen.method, c.method_after) << c.status << " " << c.method;
        EXPECT_EQ(seen.body, c.keeps_body ? "data" : "") << c.status << " " << c.method;
        EXPECT_EQ(seen.header("Content-Type").has_value(), c.keeps_body) << c.status << " " << c.method;
        EXPECT_EQ(seen.header("X-Other"), "kept");
    }
}

TEST_F(ExecutorTest, MultipartBodiesAreSentAgainAfterA307) {
    TempDir dir;
    const std::string path = dir.write("a.txt", "file content");
    PreparedRequest request{.method = "POST",
                            .url = server.url("/answer/307?/echo"),
                            .body = {PreparedBody::Multipart{{{MultipartField::File{"f", path}}}}}};
    // A 307 repeats the POST with its body, so the file part has to be produced a second time.
    // Both requests on the server must carry it, with text/plain chosen for the .txt name.
    ASSERT_TRUE(send(executor, request));
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& request : seen) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_THAT(request.body, HasSubstr("filename=\"a.txt\"\r\nContent-Type: text/plain\r\n\r\nfile content\r\n"));
    }
}

TEST_F(ExecutorTest, RedirectsStopAfterTen) {
    // /redirect/10 follows ten redirects, eleven requests in all, the most allowed.
    auto ten = send(executor, get(server.url("/redirect/10")));
    ASSERT_TRUE(ten) << ten.error().message;
    EXPECT_EQ(ten->body, "arrived");
    EXPECT_EQ(server.requests().size(), 11u);

    auto elsewhere = send(executor, get(server.url("/answer/302?file:///etc/hostname")));
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(elsewhere.error().kind, HttpErrorKind::Request);

    auto eleven = send(executor, get(server.url("/redirect/11")));
    ASSERT_FALSE(eleven);
    EXPECT_EQ(eleven.error().kind, HttpErrorKind::Request);
    EXPECT_THAT(eleven.error().message, HasSubstr("redirects"));

    // With following turned off, the 302 itself comes back as the response, its Location included.
    HttpOptions o = options();
    o.follow_redirects = false;
    auto manual = make(o);
    auto handed_back = send(manual, get(server.url("/redirect/2")));
    ASSERT_TRUE(handed_back) << handed_back.error().message;
    EXPECT_EQ(handed_back->status, 302);
    EXPECT_EQ(handed_back->status_text, "Found");
    EXPECT_THAT(handed_back->headers, ::testing::Contains(Pair{"location", "/redirect/1"}));
}

TEST_F(ExecutorTest, CredentialsAreNotHandedToAnotherSite) {
    LoopbackServer other(route);
    // The second server listens on another port, so it counts as another site. The URL is
    // percent-encoded so that /answer/ can carry it in its query.
    auto target = url::percent_encode(other.url("/echo"), url::EncodeSet::Component);
    PreparedRequest request = get(server.url("/answer/302?" + target));
    request.headers = {{"Authorization", "Bearer secret"}, {"Cookie", "c=1"}, {"X-Plain", "1"}};
    ASSERT_TRUE(send(executor, request));
    auto seen = other.requests().at(0);
    EXPECT_EQ(seen.header("Authorization"), std::nullopt);
    EXPECT_EQ(seen.header("Cookie"), std::nullopt);
    EXPECT_EQ(seen.header("X-Plain"), "1");

    // A redirect within the same server keeps Authorization.
    request.url = server.url("/answer/302?/echo");
    ASSERT_TRUE(send(executor, request));
    EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer secret");
}

TEST_F(ExecutorTest, CookiesCrossBetweenTheTwoClients) {
    // The last argument picks the verifying or the non-verifying client. A cookie set through one
    // is sent by the other, so both use one jar.
    ASSERT_TRUE(send(executor, get(server.url("/set-cookie/a")), true));
    ASSERT_TRUE(send(executor, get(server.url("/echo")), false));
    EXPECT_EQ(server.requests().back().header("Cookie"), "a=1");

    ASSERT_TRUE(send(executor, get(server.url("/set-cookie/b")), false));
    ASSERT_TRUE(send(executor, get(server.url("/echo")), true));
    // Splits the last request's Cookie header on "; ", so the check does not depend on cookie
    // order.
    auto cookies = [&] {
        std::vector<std::string> out;
        std::string header = server.requests().back().header("Cookie").value_or("");
        for (std::size_t start = 0; start < header.size();) {
            std::size_t end = std::min(header.find("; ", start), header.size());
            out.push_back(header.substr(start, end - start));
            start = end + 2;
        }
        return out;
    };
    EXPECT_THAT(cookies(), ::testing::UnorderedElementsAre("a=1", "b=2"));

    // A copy shares the jar; another executor has its own.
    HttpExecutor copy = executor;
    // A copy of the executor sends the same jar's cookies, while a newly created executor sends
    // none.
    ASSERT_TRUE(send(copy, get(server.url("/echo"))));
    EXPECT_THAT(cookies(), ::testing::UnorderedElementsAre("a=1", "b=2"));
    auto other = make(options());
    ASSERT_TRUE(send(other, get(server.url("/echo"))));
    EXPECT_EQ(server.requests().back().header("Cookie"), std::nullopt);
}

TEST_F(ExecutorTest, CookiesSetAlongARedirectAreSentOnTheNextHop) {
    // The cookie is set by the response of a redirect hop, and the jar keeps it for later sends.
    auto to = url::percent_encode("/set-cookie/a", url::EncodeSet::Component);
    ASSERT_TRUE(send(executor, get(server.url("/answer/302?" + to))));
    ASSERT_TRUE(send(executor, get(server.url("/echo"))));
    EXPECT_EQ(server.requests().back().header("Cookie"), "a=1");
}

TEST(ExecutorTls, SelfSignedCertificateIsRefusedUnlessVerificationIsOff) {
    LoopbackServer server(route, testing::TlsIdentity::self_signed());
    auto executor = make_executor({.timeout_ms = 10'000});

    // A self-signed certificate fails with the Certificate kind, a could-not-connect prefix and
    // the fixed hint sentence.
    auto refused = send(executor, get(server.url("/hello")), true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpErrorKind::Certificate);
    EXPECT_THAT(refused.error().message, StartsWith("could not connect: "));
    EXPECT_THAT(refused.error().message, ::testing::EndsWith(untrusted_sentence));

    auto accepted = send(executor, get(server.url("/hello")), false);
    ASSERT_TRUE(accepted) << accepted.error().message;
    EXPECT_EQ(accepted->body, "hello");

    // The verifying client, once more: a connection made without checks is not reused for it.
    EXPECT_EQ(send(executor, get(server.url("/hello")), true).error().kind, HttpErrorKind::Certificate);

    // With verification off in the options, the main client accepts the certificate too.
    auto lenient = make_executor({.timeout_ms = 10'000, .verify_tls = false});
    // verify_tls=false in the options makes even the verifying client accept the certificate.
    EXPECT_TRUE(send(lenient, get(server.url("/hello")), true));
}

TEST_F(ExecutorTest, DecodesGzipDeflateAndBrotli) {
    // Each encoding must come back as the original 9000 bytes, and size_bytes counts the decoded
    // size, not the size on the wire.
    for (std::string_view path : {"/gzip", "/deflate", "/br"}) {
        auto result = send(executor, get(server.url(path)));
        ASSERT_TRUE(result) << path << ": " << result.error().message;
        EXPECT_EQ(result->body, compressible) << path;
        EXPECT_EQ(result->size_bytes, compressible.size()) << path;
    }
}

TEST_F(ExecutorTest, TheTimeLimitCoversTheWholeExchange) {
    HttpOptions o = options();
    // 300 ms is under both the 3 s delay of /slow-head and the roughly 2 s body of /slow-body, so
    // both sends must time out.
    o.timeout_ms = 300;
    auto impatient = make(o);
    for (std::string_view path : {"/slow-head", "/slow-body"}) {
        auto result = send(impatient, get(server.url(path)));
        ASSERT_FALSE(result) << path;
        EXPECT_EQ(result.error(), HttpError::timeout()) << path;
        EXPECT_EQ(result.error().message, "request timed out");
    }
}

TEST_F(ExecutorTest, ACapKeepsTheFirstBytesOfTheBody) {
    struct Case {
        std::uint64_t cap;
        std::string body;
    };
    // A cap of 10 keeps the first ten bytes and the send still succeeds, and a cap of 0 gives an
    // empty body. Caps of 1000 and 5000 both keep all 1000 bytes.
    const Case cases[] = {{10, std::string(10, 'z')}, {0, ""}, {1000, std::string(1000, 'z')}, {5000, std::string(1000, 'z')}};
    for (const auto& c : cases) {
        HttpOptions o = options();
        o.max_response_bytes = c.cap;
        auto capped = make(o);
        auto result = send(capped, get(server.url("/big")));
        ASSERT_TRUE(result) << c.cap << ": " << result.error().message;
        EXPECT_EQ(result->body, c.body) << c.cap;
        EXPECT_EQ(result->size_bytes, c.body.size()) << c.cap;
    }
}

// A script's send through `executor`, waited for.
SendResult send_for_script(const HttpExecutor& executor, PreparedRequest request,
                           std::shared_ptr<ScriptAllowance> allowance) {
    // The promise lives on this stack frame, so the function has to wait for the callback before
    // it returns.
    std::promise<SendResult> result;
    executor.start_for_script(std::move(request), std::move(allowance), [&result](SendResult r) { result.set_value(std::move(r)); });
    return result.get_future().get();
}

TEST_F(ExecutorTest, AScriptsResponsesTogetherStayWithinItsAllowance) {
    // With 1500 bytes, the first 1000-byte body fits and stays counted, so a second body would
    // need 2000 in all and fails as TooLarge.
    auto allowance = std::make_shared<ScriptAllowance>(1500);
    // A body within the allowance is delivered and stays counted until it is given back.
    auto kept = send_for_script(executor, get(server.url("/big")), allowance);
    ASSERT_TRUE(kept) << kept.error().message;
    EXPECT_EQ(kept->body, std::string(1000, 'z'));
    auto second = send_for_script(executor, get(server.url("/big")), allowance);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, HttpErrorKind::TooLarge);
    EXPECT_EQ(second.error().message, "the response does not fit in the script's memory limit (1500 bytes)");
    // What the failed send had read went back; what the caller holds did not.
    EXPECT_FALSE(allowance->take(501));
    allowance->give_back(kept->body.size());
    EXPECT_TRUE(allowance->take(1500));
    allowance->give_back(1500);
    // A body counts as decoded.
    auto exact = std::make_shared<ScriptAllowance>(compressible.size());
    auto decoded = send_for_script(executor, get(server.url("/gzip")), exact);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->body, compressible);
    EXPECT_FALSE(exact->take(1));
    // No limit, until the script ends: then no body is read any further.
    auto unlimited = std::make_shared<ScriptAllowance>(0);
    EXPECT_TRUE(send_for_script(executor, get(server.url("/big")), unlimited));
    unlimited->close();
    auto after_end = send_for_script(executor, get(server.url("/big")), unlimited);
    ASSERT_FALSE(after_end);
    EXPECT_EQ(after_end.error().kind, HttpErrorKind::TooLarge);
}

TEST_F(ExecutorTest, AScriptsRequestNeverOpensAFile) {
    TempDir dir;
    // Opening a FIFO that nobody writes blocks, and shows as a reader on it.
    const std::string fifo = dir.path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    PreparedRequest request{.method = "POST",
                            .url = server.url("/upload"),
                            .body = {PreparedBody::Multipart{{{MultipartField::Text{"t", "v"}}, {MultipartField::File{"key", fifo}}}}}};
    auto result = send_for_script(executor, request, std::make_shared<ScriptAllowance>(1000));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message,
              fmt::format("could not read `{}` for form-data field `key`: a script's request cannot send files", fifo));
    // A non-blocking open for writing fails with ENXIO only when no process has the FIFO open for
    // reading, which shows the executor never opened it.
    int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_EQ(writer, -1) << "the FIFO was opened for reading";
    EXPECT_EQ(errno, ENXIO);
    if (writer >= 0) ::close(writer);
    EXPECT_EQ(server.connections(), 0u);
}

TEST_F(ExecutorTest, ScriptsShareABoundedNumberOfConnectionsAndLeaveTheRestToTheUser) {
    // The script's server answers once the script has ended.
    std::promise<void> script_ended;
    // Every reply is held until the script ends, so the script's transfers keep their connections
    // busy for the whole test.
    LoopbackServer scripts_server([ended = script_ended.get_future().share()](const ReceivedRequest&) {
        ended.wait();
        return Reply{.body = "late"};
    });
    auto allowance = std::make_shared<ScriptAllowance>(1 << 20);
    // Forty more sends than the script's connection limit, so forty of them must wait for a free
    // connection.
    constexpr std::size_t sends = script_connections + 40;
    std::vector<std::promise<SendResult>> results(sends);
    for (std::size_t i = 0; i < sends; ++i) {
        executor.start_for_script(get(scripts_server.url("/held")), allowance,
                                  [&results, i](SendResult r) { results[i].set_value(std::move(r)); });
    }
    // The user's own request goes out beside them.
    auto own = send(executor, get(server.url("/hello")));
    EXPECT_EQ(own ? own->body : own.error().message, "hello");
    // The script ends: those still waiting for a connection never go out, and the answers of
    // those in flight are not read.
    allowance->close();
    script_ended.set_value();
    std::size_t unread = 0, never_sent = 0;
    for (auto& r : results) {
        auto result = r.get_future().get();
        ASSERT_FALSE(result);
        if (result.error().kind == HttpErrorKind::TooLarge) ++unread;
        if (result.error().message == "request failed: the script ended before its request went out") ++never_sent;
    }
    // Exactly script_connections sends were in flight and failed as TooLarge. The other forty
    // failed as never sent, and the script's server saw only script_connections connections.
    EXPECT_EQ(unread, script_connections);
    EXPECT_EQ(never_sent, sends - script_connections);
    EXPECT_EQ(scripts_server.connections(), script_connections);
    EXPECT_EQ(server.connections(), 1u);
}

TEST_F(ExecutorTest, KeepsConnectionsAliveBetweenSends) {
    // Six sends in sequence, the last through a copy, all reuse one connection, so copies share
    // the connection pool.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(send(executor, get(server.url("/echo"))));
    HttpExecutor copy = executor;
    ASSERT_TRUE(send(copy, get(server.url("/echo"))));
    EXPECT_EQ(server.requests().size(), 6u);
    EXPECT_EQ(server.connections(), 1u);
}

TEST_F(ExecutorTest, ManySendsRunAtOnce) {
    std::vector<std::future<SendResult>> pending;
    for (int i = 0; i < 20; ++i) {
        // Statuses 200 to 219 let each future be matched to its own request.
        pending.push_back(executor.execute(get(server.url(fmt::format("/status/{}", 200 + i))), boost::asio::use_future));
    }
    for (int i = 0; i < 20; ++i) {
        auto result = pending[i].get();
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(result->status, 200 + i);
    }
}

TEST_F(ExecutorTest, EveryCompletionRunsOnTheNetworkThread) {
    // Failures found before anything is sent, one found on the blocking pool (a missing file)
    // and a response: all of them come back on one thread, never the caller's.
    TempDir dir;
    // These fail at different stages: the bad method and the relative URL before sending, the
    // missing file while the body is prepared, and the last one gets a response.
    const PreparedRequest requests[] = {
        {.method = "GET X", .url = server.url("/")},
        {.method = "GET", .url = "relative"},
        {.method = "POST", .url = server.url("/"), .body = {PreparedBody::Multipart{{{MultipartField::File{"f", dir.path("none")}}}}}},
        get(server.url("/hello")),
    };
    std::vector<std::promise<std::thread::id>> ran(std::size(requests));
    for (std::size_t i = 0; i < std::size(requests); ++i) {
        executor.start(requests[i], true, [&ran, i](SendResult) { ran[i].set_value(std::this_thread::get_id()); });
    }
    std::set<std::thread::id> threads;
    for (auto& r : ran) threads.insert(r.get_future().get());
    // All four callbacks ran on one thread, and it was not the test's own thread.
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

TEST_F(ExecutorTest, ASendOutlivesTheLastCopyOfItsExecutor) {
    // The executor then winds down on its own network thread once the send has completed.
    std::vector<std::future<SendResult>> pending;
    {
        // The executor is destroyed right after queuing both sends. The pending send must still
        // complete, and the early failure must still be delivered.
        auto short_lived = make(options());
        pending.push_back(short_lived.execute(get(server.url("/pause")), boost::asio::use_future));
        pending.push_back(short_lived.execute(get("relative"), boost::asio::use_future));
    }
    auto answered = pending[0].get();
    ASSERT_TRUE(answered) << answered.error().message;
    EXPECT_EQ(answered->body, "paused");
    EXPECT_EQ(error_of(pending[1].get()), "invalid URL: relative: relative URL without a base");
}

TEST_F(ExecutorTest, AnOptionLibcurlRefusesFailsTheSend) {
    // libcurl takes no string option longer than 8,000,000 bytes; the hop must not go out
    // without it (an unset URL or method would send something else entirely).
    const std::string long_path(8'000'001, 'a');
    struct Case {
        PreparedRequest request;
        std::string_view option;
    };
    const Case cases[] = {
        {get(server.url("/" + long_path)), "URL"},
        {{.method = long_path, .url = server.url("/")}, "CUSTOMREQUEST"},
    };
    for (const auto& c : cases) {
        auto result = send(executor, c.request);
        ASSERT_FALSE(result) << c.option;
        EXPECT_EQ(result.error().kind, HttpErrorKind::Request);
        EXPECT_THAT(result.error().message, StartsWith(fmt::format("request failed: libcurl refused the option {}: ", c.option)));
    }
    // Neither case reached the server, and a normal send afterwards still works.
    EXPECT_EQ(server.connections(), 0u);
    EXPECT_TRUE(send(executor, get(server.url("/hello"))));
}

TEST(ExecutorConnect, AClosedPortIsAConnectionFailure) {
    std::uint16_t port;
    {
        // The server is destroyed at once, so its port is no longer listening.
        LoopbackServer gone(route);
        port = gone.port();
    }
    auto executor = make_executor({.timeout_ms = 10'000});
    auto result = send(executor, get(fmt::format("http://127.0.0.1:{}/", port)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, HttpErrorKind::Connect);
    EXPECT_THAT(result.error().message, StartsWith("could not connect: "));
}

// co_await with use_awaitable must resume the coroutine on io, whose only thread is this test
// thread, and not on the executor's network thread.
TEST_F(ExecutorTest, AwaitingASendResumesOnTheCallersExecutor) {
    boost::asio::io_context io;
    std::optional<SendResult> result;
    std::thread::id resumed_on;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            result = co_await executor.execute(get(server.url("/hello")), boost::asio::use_awaitable);
            resumed_on = std::this_thread::get_id();
        },
        boost::asio::detached);
    io.run();
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->body, "hello");
    EXPECT_EQ(resumed_on, std::this_thread::get_id());
}

// --- The private-address guard ----------------------------------------------------------------

HttpOptions guarded() {
    // Options for an executor with the private-address guard on and the ten-second limit kept.
    HttpOptions o;
    o.timeout_ms = 10'000;
    o.block_private_addresses = true;
    return o;
}

TEST(ExecutorGuard, RefusesPrivateAddressesBeforeConnecting) {
    LoopbackServer server(route);
    LoopbackServer server6(route, std::nullopt, "::1");
    auto executor = make_executor(guarded());
    // Each target is a loopback server in some form: plain IPv4 and IPv6, numeric hosts written
    // other than in dotted decimal, an IPv4-mapped IPv6 address, and a name.
    const std::string cases[] = {
        server.url("/"),
        server6.url("/"),
        fmt::format("http://0x7f.1:{}/", server.port()),
        fmt::format("http://2130706433:{}/", server.port()),
        fmt::format("http://[::ffff:127.0.0.1]:{}/", server.port()),
        // Looked up, and refused for the loopback address in the answer.
        fmt::format("http://localhost:{}/", server.port()),
    };
    for (const auto& url : cases) {
        auto result = send(executor, get(url));
        ASSERT_FALSE(result) << url;
        // Every case fails with the blocked-address error and its fixed message, and neither
        // server saw a connection.
        EXPECT_EQ(result.error(), HttpError::blocked_address()) << url << ": " << result.error().message;
        EXPECT_EQ(result.error().message, "Quorvane's server does not call private or local network addresses.");
    }
    EXPECT_EQ(server.connections(), 0u);
    EXPECT_EQ(server6.connections(), 0u);

    // The application's executor has the guard off.
    auto open = make_executor({.timeout_ms = 10'000});
    EXPECT_TRUE(send(open, get(server.url("/"))));
    EXPECT_TRUE(send(open, get(server6.url("/"))));
}

// Lets the tests' server at 127.0.0.1 count as public; every other refusal stays.
bool private_except_ipv4_loopback(const boost::asio::ip::address& a) {
    return !(a.is_v4() && a.to_v4() == boost::asio::ip::address_v4::loopback()) && is_private(a);
}

TEST(ExecutorGuard, RefusesARedirectToAPrivateAddress) {
    LoopbackServer server(route);
    LoopbackServer server6(route, std::nullopt, "::1");
    // create_with_address_test puts the predicate above in place of the guard's own address test.
    auto executor = detail::create_with_address_test(guarded(), private_except_ipv4_loopback);
    ASSERT_TRUE(executor);
    auto redirect_to = [&](std::string_view target) {
        return server.url("/answer/302?" + url::percent_encode(target, url::EncodeSet::Component));
    };
    struct Case {
        std::string url;
        std::string outcome;
    };
    const Case cases[] = {
        {redirect_to("http://10.0.0.1/x"), "Quorvane's server does not call private or local network addresses."},
        {redirect_to(server6.url("/echo")), "Quorvane's server does not call private or local network addresses."},
        {server.url("/redirect/3"), "ok"},
        // A name on the way is looked up and pinned to the answer that passed.
        {redirect_to(fmt::format("http://localhost:{}/redirect/1", server.port())), "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(send(*executor, get(c.url))), c.outcome) << c.url;
    // The ::1 server was never connected to, so the redirect to it was refused before connecting.
    EXPECT_EQ(server6.connections(), 0u);

    // The limit still holds behind the guard.
    auto eleven = send(*executor, get(server.url("/redirect/11")));
    ASSERT_FALSE(eleven);
    EXPECT_EQ(eleven.error().kind, HttpErrorKind::Request);
}

}  // namespace
}  // namespace quorvane::http
