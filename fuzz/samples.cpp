/*
 * Builds fixed records for the seeds: a project tree, an environment, globals, a prepared request,
 * a response, a request run, a run summary and JSON values. The two local helpers set only the
 * fields every request or folder needs and leave the rest default. The project's requests are
 * filled one by one and then moved into the tree. Values are picked for their edge cases: disabled
 * rows, repeated keys and headers, non-ASCII text, embedded NUL bytes, a variable that refers to
 * itself, and integers at the ends of their range.
 */
#include "samples.h"

#include <cstdint>
#include <limits>

namespace quorvane::fuzz {

using namespace std::string_literals;

namespace {

using model::Auth;
using model::Body;
using model::KeyValue;
using model::Variable;

// Only id, name, method and url are set; headers, body, auth, scripts and examples stay default
// until the caller fills them.
model::RequestItem request(std::string id, std::string name, std::string method, std::string url) {
    model::RequestItem r;
    r.id = std::move(id);
    r.name = std::move(name);
    r.method = std::move(method);
    r.url = std::move(url);
    return r;
}

// Wraps a Folder in an Item; the folder's scripts are left at their default.
model::Item folder(std::string id, std::string name, Auth auth, std::vector<model::Item> items) {
    return model::Item{model::Folder{.id = std::move(id), .name = std::move(name), .auth = std::move(auth),
                                     .items = std::move(items)}};
}

}  // namespace

model::Project sample_project() {
    // The URL mixes variables, a dynamic variable, a non-ASCII letter, a space and a fragment, so
    // resolving and encoding meet in one text.
    auto get = request("0190c2b4-7e5f-7a3b-8c9d-000000000001", "List orders", "GET",
                       "{{base}}/orders?page={{page}}&q=caf\u00e9 {{$randomInt}}#top");
    // The second header is disabled and carries a description.
    get.headers = {KeyValue{.key = "Accept", .value = "application/json"},
                   KeyValue{.key = "X-Trace", .value = "{{$guid}}", .enabled = false, .description = "off"}};
    get.auth = Auth{Auth::Bearer{"{{token}}"}};
    get.tls_verification = model::TlsVerification::Off;
    // The example has its own id and its own request, apart from the request that holds it.
    get.examples = {model::Example{
        .id = "0190c2b4-7e5f-7a3b-8c9d-0000000000e1",
        .name = "ok",
        .request = {.method = "GET", .url = "https://shop.example/orders", .headers = {}, .body = {}},
        .status = 200,
        .headers = {KeyValue{.key = "Content-Type", .value = "application/json"}},
        .body = R"({"orders":[]})",
        .saved_at = model::Timestamp{1700000000, 123000000},
    }};

    auto post = request("0190c2b4-7e5f-7a3b-8c9d-000000000002", "Create order", "POST", "{{base}}/orders");
    post.body = Body{Body::Raw{R"({"item": "{{item}}", "at": "{{$isoTimestamp}}"})", model::RawLanguage::Json}};
    // The password holds a colon and a non-ASCII letter.
    post.auth = Auth{Auth::Basic{"{{user}}", "p\u00e4ss:word"}};
    post.scripts = {.pre_request = "pm.variables.set('n', 1);", .test = "pm.test('ok', () => {});"};

    // An IPv6 literal host with a port.
    auto form = request("0190c2b4-7e5f-7a3b-8c9d-000000000003", "Upload", "PUT", "http://[::1]:8080/up");
    form.body = Body{Body::FormData{{KeyValue{.key = "note", .value = "{{item}}"},
                                     KeyValue{.key = "file", .type = model::FormFieldKind::File, .src = "/tmp/a b.txt"}}}};
    // This key goes in the query; the next request puts its key in a header.
    form.auth = Auth{Auth::ApiKey{"api_key", "{{token}}", model::ApiKeyLocation::Query}};

    // A lower-case method and a URL without a scheme, left for the code under test to handle.
    auto encoded = request("0190c2b4-7e5f-7a3b-8c9d-000000000004", "Log in", "post", "shop.example/login");
    encoded.body = Body{Body::UrlEncoded{{KeyValue{.key = "user", .value = "{{user}}"},
                                          KeyValue{.key = "pass word", .value = "a&b=c"}}}};
    encoded.auth = Auth{Auth::ApiKey{"X-Key", "{{token}}", model::ApiKeyLocation::Header}};

    // A value that refers to itself twice grows with every level of the depth.
    auto grow = request("0190c2b4-7e5f-7a3b-8c9d-000000000005", "Grow", "GET", "{{base}}/{{twice}}");
    grow.headers = {KeyValue{.key = "X-Twice", .value = "{{twice}}"}};
    grow.auth = Auth{Auth::NoAuth{}};

    model::Project p;
    p.id = "0190c2b4-7e5f-7a3b-8c9d-0123456789ab";
    p.name = "Shop";
    p.description = "Orders and uploads";
    // Only base has an id. Base refers to host, so resolution nests one level. Token is secret,
    // item holds quotes, twice refers to itself twice, and off is disabled.
    p.variables = {
        Variable{.id = "0190c2b4-7e5f-7a3b-8c9d-0000000000a1", .key = "base", .value = "https://{{host}}/api"},
        Variable{.key = "host", .value = "shop.example"},
        Variable{.key = "page", .value = "2"},
        Variable{.key = "token", .value = "s3cr3t", .secret = true},
        Variable{.key = "user", .value = "ann"},
        Variable{.key = "item", .value = "tea \"green\""},
        Variable{.key = "twice", .value = "<{{twice}}{{twice}}>"},
        Variable{.key = "off", .value = "x", .enabled = false},
    };
    // The project's bearer auth sits above the Orders folder, whose auth is Inherit, while each
    // request sets its own.
    p.auth = Auth{Auth::Bearer{"{{token}}"}};
    // An empty pre-request script next to a test script.
    p.scripts = {.pre_request = "", .test = "pm.test('status', () => pm.response.to.have.status(200));"};
    // Orders holds the first two requests and an empty folder with NoAuth, and the other three
    // requests sit at the top. The moves leave get, post, form, encoded and grow unused
    // afterwards.
    p.items = {
        folder("0190c2b4-7e5f-7a3b-8c9d-0000000000f1", "Orders", Auth{Auth::Inherit{}},
               {model::Item{std::move(get)}, model::Item{std::move(post)},
                folder("0190c2b4-7e5f-7a3b-8c9d-0000000000f2", "Empty", Auth{Auth::NoAuth{}}, {})}),
        model::Item{std::move(form)},
        model::Item{std::move(encoded)},
        model::Item{std::move(grow)},
    };
    return p;
}

// Its project_id is sample_project's id. It holds a secret with an empty value and a disabled row
// with an empty key.
model::Environment sample_environment() {
    return model::Environment{
        .id = "0190c2b4-7e5f-7a3b-8c9d-0000000000b1",
        .name = "Staging",
        .project_id = "0190c2b4-7e5f-7a3b-8c9d-0123456789ab",
        .variables = {Variable{.key = "host", .value = "staging.shop.example"},
                      Variable{.id = "0190c2b4-7e5f-7a3b-8c9d-0000000000b2", .key = "token", .value = "", .secret = true},
                      Variable{.key = "", .value = "empty key", .enabled = false}},
        .verify_tls = false,
    };
}

// Two rows share the key user, in this order. A third key holds a tab, and its value refers to
// host.
std::vector<Variable> sample_globals() {
    return {Variable{.key = "user", .value = "global \u2603"},
            Variable{.key = "user", .value = "later wins"},
            Variable{.id = "0190c2b4-7e5f-7a3b-8c9d-0000000000c1", .key = "tab\tkey", .value = "{{host}}"}};
}

// Two headers share a name. The body bytes run past an embedded NUL to a 0xff byte; the s suffix
// keeps them, where a plain literal would end at the NUL.
http::PreparedRequest sample_prepared_request() {
    return http::PreparedRequest{
        .method = "POST",
        .url = "https://shop.example/orders?x=1",
        .headers = {{"Content-Type", "application/json"}, {"X-Dup", "a"}, {"X-Dup", "b"}},
        .body = {http::PreparedBody::Bytes{"{\"a\":1}\0\xff"s, "application/json"}},
    };
}

http::HttpResponse sample_response() {
    // The body holds UTF-8 and a NUL, kept by the s suffix; size_bytes is taken from it, so the
    // two agree.
    std::string body = "<p>caf\xc3\xa9</p>\0\x01"s;
    return http::HttpResponse{
        .status = 201,
        .status_text = "Created",
        .headers = {{"content-type", "text/html"}, {"set-cookie", "a=1"}, {"set-cookie", "b=2"}},
        .body = body,
        .time_ms = 42,
        .size_bytes = body.size(),
    };
}

runner::RequestRun sample_request_run() {
    runner::RequestRun run;
    run.request_id = "0190c2b4-7e5f-7a3b-8c9d-000000000001";
    run.request_name = "List orders";
    run.prepared = sample_prepared_request();
    // The prepared body is replaced with a multipart of one text field and one file field.
    run.prepared.body = {http::PreparedBody::Multipart{
        {http::MultipartField{http::MultipartField::Text{"k", "v"}},
         http::MultipartField{http::MultipartField::File{"f", "/tmp/a b"}}}}};
    run.response = sample_response();
    // One passing test without a message and one failing test with one.
    run.tests = {scripting::TestResult{"status is 201", true, std::nullopt},
                 scripting::TestResult{"has body", false, "expected '' to not be empty"}};
    run.console = {scripting::ConsoleLine{"log", "hello \u00e9"}};
    run.test_script_error = "test: ReferenceError: x is not defined";
    return run;
}

runner::RunSummary sample_run_summary() {
    return runner::RunSummary{.total_requests = 4, .failed_requests = 1, .total_tests = 9, .failed_tests = 2,
                              .duration_ms = 1234};
}

// The array holds both booleans, zero, -1, the int64 minimum, the uint64 maximum, negative zero, a
// large and a tiny double, and the integral double 200.0. The strings need escapes or span one to
// four UTF-8 bytes. The object repeats key a and has an empty key.
std::vector<json::Value> sample_values() {
    using json::Array;
    using json::Object;
    return {
        json::Value(nullptr),
        json::Value(Array{json::Value(true), json::Value(false), json::Value(0), json::Value(-1),
                          json::Value(std::numeric_limits<std::int64_t>::min()),
                          json::Value(std::numeric_limits<std::uint64_t>::max()), json::Value(2.5),
                          json::Value(-0.0), json::Value(1e300), json::Value(5e-324), json::Value(200.0)}),
        json::Value("quote \" backslash \\ controls \b\f\n\r\t\x01 nul \0 end"s),
        json::Value("caf\u00e9 \u2603 \U0001F600 \u2028"),
        json::Value(Object{{"a", json::Value(Array{})},
                           {"b", json::Value(Object{})},
                           {"a", json::Value(Object{{"deep", json::Value(Array{json::Value(Array{json::Value(1)})})}})},
                           {"", json::Value("")}}),
    };
}

}  // namespace quorvane::fuzz
