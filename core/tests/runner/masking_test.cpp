#include "runner/masking.h"

#include <gtest/gtest.h>

#include "http/base64_field.h"

namespace quorvane::runner {
namespace {

const std::string bullets(mask_text);

model::Variable secret(std::string value, bool enabled = true) {
    return {std::nullopt, "k", std::move(value), enabled, true};
}

model::Variable plain(std::string value) { return {std::nullopt, "k", std::move(value), true, false}; }

model::Project project_with(std::vector<model::Variable> variables) {
    model::Project project;
    project.variables = std::move(variables);
    return project;
}

std::string masked(std::string text, std::span<const std::string> secrets) {
    mask(text, secrets);
    return text;
}

RequestRun run_with(http::PreparedRequest request) {
    RequestRun run{"01890a5d-ac96-774b-bcce-b302099a8057", "r"};
    run.prepared = std::move(request);
    return run;
}

TEST(SecretValues, KeepsEnabledSecretNonEmptyValuesLongestFirst) {
    std::vector<model::Variable> globals{secret("aaaa"), secret("bb", false), plain("cc"), secret(""), secret("x")};
    auto project = project_with({secret("dddd"), secret("aaaa"), secret("x")});
    model::Environment environment;
    environment.variables = {secret("eeeeee"), secret("dddd")};

    // Equal lengths keep the order globals, project, environment; only a value equal to the
    // one right before it is dropped.
    EXPECT_EQ(secret_values(project, globals, &environment),
              (std::vector<std::string>{"eeeeee", "aaaa", "dddd", "aaaa", "dddd", "x"}));
    EXPECT_EQ(secret_values(project, globals, nullptr), (std::vector<std::string>{"aaaa", "dddd", "aaaa", "x"}));
    EXPECT_TRUE(secret_values(project_with({plain("v"), secret("v", false), secret("")}), {}, nullptr).empty());
}

TEST(Mask, ReplacesLongerValuesFirstAndOverlapsByListOrder) {
    struct Case {
        std::vector<model::Variable> globals;
        std::vector<model::Variable> project;
        std::string text;
        std::string want;
    };
    const Case cases[] = {
        // The longer value goes whole, not as a mask followed by its rest.
        {{secret("tok")}, {secret("tok-long")}, "a tok-long b tok", "a " + bullets + " b " + bullets},
        // Equal lengths that overlap: globals come first and decide what is left.
        {{secret("abcd")}, {secret("cdef")}, "abcdef", bullets + "ef"},
        {{secret("cdef")}, {secret("abcd")}, "abcdef", "ab" + bullets},
        // Left to right without overlaps.
        {{secret("aa")}, {}, "aaaaa", bullets + bullets + "a"},
        {{secret("zz")}, {plain("abc")}, "abc", "abc"},
        {{secret("\xE2\x80\xA2")}, {}, "x\xE2\x80\xA2y", "x" + bullets + "y"},
    };
    for (const auto& c : cases) {
        auto values = secret_values(project_with(c.project), c.globals, nullptr);
        EXPECT_EQ(masked(c.text, values), c.want) << c.text;
    }
}

TEST(MaskSecrets, MasksTheUrlOutsideItsHostAndPort) {
    struct Case {
        std::vector<std::string> secrets;
        std::string url;
        std::string want;
    };
    const std::vector<std::string> s{"s3cr3t"};
    const Case cases[] = {
        {s, "http://s3cr3t.example.com:8080/p/s3cr3t?q=s3cr3t#s3cr3t",
         "http://s3cr3t.example.com:8080/p/" + bullets + "?q=" + bullets + "#" + bullets},
        {s, "http://user:s3cr3t@example.com/", "http://user:" + bullets + "@example.com/"},
        {s, "http://example.com:8080", "http://example.com:8080"},
        {{"8080"}, "http://h:8080/8080", "http://h:8080/" + bullets},
        {{"http"}, "http://example.com/http", bullets + "://example.com/" + bullets},
        // Without "://" nothing is a host: the whole text is masked.
        {s, "s3cr3t.example.com/s3cr3t", bullets + ".example.com/" + bullets},
        // Where a value stands percent-encoded: in the user info, the path and a form-encoded
        // query pair (an api key).
        {{"p@ss word"}, "http://u:p%40ss%20word@h/p@ss%20word?k=p%40ss+word",
         "http://u:" + bullets + "@h/" + bullets + "?k=" + bullets},
        {{"a/b+c="}, "http://h/?key=a%2Fb%2Bc%3D", "http://h/?key=" + bullets},
        // A URL that is not in its parsed form keeps a value visible only where the parser
        // also finds the host.
        {s, "http://h\\s3cr3t", "http://h\\" + bullets},
        {s, "http://s3cr3t h/", "http://" + bullets + " h/"},
        {s, "HTTP://S3CR3T.example.com/", "HTTP://S3CR3T.example.com/"},
    };
    for (const auto& c : cases) {
        auto run = run_with({"GET", c.url, {}, {}});
        mask_secrets(run, c.secrets);
        EXPECT_EQ(run.prepared.url, c.want) << c.url;
    }
}

TEST(MaskSecrets, MasksHeaderValuesAndBasicCredentials) {
    const std::vector<std::string> secrets{"s3cr3t"};
    const std::string credentials = http::base64_field::encode("user:s3cr3t");
    const std::string unpadded = credentials.substr(0, credentials.find('='));
    const std::string other = "Basic " + http::base64_field::encode("user:other");
    const std::string binary = "Basic " + http::base64_field::encode("\xFFuser:s3cr3t");
    struct Case {
        std::string name;
        std::string value;
        std::string want;
    };
    const Case cases[] = {
        {"Authorization", "Basic " + credentials, "Basic " + bullets},
        {"authorization", "basic " + credentials, "Basic " + bullets},
        {"AUTHORIZATION", "BASIC " + credentials, "Basic " + bullets},
        // Not decodable, or nothing secret inside: masked as plain text.
        {"Authorization", "Basic  " + credentials, "Basic  " + credentials},
        {"Authorization", "Basic " + unpadded, "Basic " + unpadded},
        {"Authorization", other, other},
        {"Authorization", binary, binary},
        {"Authorization", "Basic s3cr3t", "Basic " + bullets},
        {"Authorization", "Bearer s3cr3t", "Bearer " + bullets},
        {"Proxy-Authorization", "Basic " + credentials, "Basic " + credentials},
        {"X-Key", "k-s3cr3t-s3cr3t", "k-" + bullets + "-" + bullets},
        {"s3cr3t", "v", "v"},
    };
    for (const auto& c : cases) {
        auto run = run_with({"GET", "http://h/", {{c.name, c.value}}, {}});
        mask_secrets(run, secrets);
        ASSERT_EQ(run.prepared.headers.size(), 1u);
        EXPECT_EQ(run.prepared.headers[0], (http::Pair{c.name, c.want})) << c.name << ": " << c.value;
    }
}

TEST(MaskSecrets, MasksTextBodiesFormValuesAndFilePaths) {
    using http::MultipartField;
    using http::PreparedBody;
    const std::vector<std::string> secrets{"s3cr3t"};
    struct Case {
        PreparedBody body;
        PreparedBody want;
    };
    const Case cases[] = {
        {{PreparedBody::Bytes{R"({"t":"s3cr3t"})", "text/s3cr3t"}},
         {PreparedBody::Bytes{R"({"t":")" + bullets + R"("})", "text/s3cr3t"}}},
        // Bytes that are no UTF-8 stay as they are.
        {{PreparedBody::Bytes{"\xFF s3cr3t", std::nullopt}}, {PreparedBody::Bytes{"\xFF s3cr3t", std::nullopt}}},
        {{PreparedBody::Form{{{"s3cr3t", "a s3cr3t"}, {"k", "v"}}}},
         {PreparedBody::Form{{{"s3cr3t", "a " + bullets}, {"k", "v"}}}}},
        {{PreparedBody::Multipart{{{MultipartField::Text{"s3cr3t", "s3cr3t"}},
                                   {MultipartField::File{"f", "/home/s3cr3t/key.pem"}}}}},
         {PreparedBody::Multipart{{{MultipartField::Text{"s3cr3t", bullets}},
                                   {MultipartField::File{"f", "/home/" + bullets + "/key.pem"}}}}}},
        {{PreparedBody::None{}}, {PreparedBody::None{}}},
    };
    for (const auto& c : cases) {
        auto run = run_with({"POST", "http://h/", {}, c.body});
        mask_secrets(run, secrets);
        EXPECT_EQ(run.prepared.body, c.want);
    }
}

TEST(MaskSecrets, LeavesWhatTheServerAndScriptsProducedButMasksErrorTexts) {
    const std::vector<std::string> secrets{"s3cr3t"};
    auto run = run_with({"s3cr3t", "http://h/", {}, {}});
    run.request_name = "s3cr3t";
    run.response = http::HttpResponse{200, "OK", {{"x", "s3cr3t"}}, "s3cr3t", 1, 6};
    run.tests = {{"s3cr3t", false, "s3cr3t"}};
    run.console = {{"log", "s3cr3t"}};
    // Preparation quotes the resolved URL even when it does not parse.
    run.error = "invalid URL `http://h:s3cr3t/`: invalid port number";
    run.pre_script_error = "request: Error: s3cr3t";
    run.test_script_error = "project: p%40ss";
    RequestRun want = run;
    want.error = "invalid URL `http://h:" + bullets + "/`: invalid port number";
    want.pre_script_error = "request: Error: " + bullets;
    want.test_script_error = "project: " + bullets;

    mask_secrets(run, std::vector<std::string>{"s3cr3t", "p@ss"});
    EXPECT_EQ(run, want);
}

TEST(MaskSecrets, ChangesNothingWithoutSecretValues) {
    auto original = run_with({"GET", "HTTP://U:P@Host:80/a b", {{"Authorization", "Basic x"}},
                              {http::PreparedBody::Bytes{"s3cr3t", std::nullopt}}});
    original.error = "s3cr3t";
    auto run = original;
    mask_secrets(run, {});
    EXPECT_EQ(run, original);
    mask_secrets(run, std::vector<std::string>{"absent"});
    EXPECT_EQ(run, original);
}

}  // namespace
}  // namespace quorvane::runner
