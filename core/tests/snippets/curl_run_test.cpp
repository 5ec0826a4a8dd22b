// Runs curl snippets through a real shell and the real curl against a loopback server that
// records what arrives: the proof that quoting holds and that no text makes curl read a file.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <string>

#include "snippets/snippets.h"

namespace quorvane::snippets {
namespace {

namespace fs = std::filesystem;
using http::MultipartField;

// Accepts one connection, reads one request (headers and a Content-Length body), answers 204.
class OneRequestServer {
public:
    // sin_port stays zero in the value-initialised address, so the system picks a free loopback
    // port, which getsockname reads back. serve starts on its own thread here so a connection is
    // accepted as soon as curl runs.
    OneRequestServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 1);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        received_ = std::async(std::launch::async, [this] { return serve(); });
    }
    // Shutting the socket down wakes an accept that never got a connection.
    ~OneRequestServer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    // Waits up to ten seconds for serve and returns empty text if nothing arrived by then; the
    // future can be read only once.
    std::string request() { return received_.wait_for(std::chrono::seconds(10)) == std::future_status::ready ? received_.get() : ""; }

private:
    // Reads until it has the header block plus Content-Length body bytes, with want kept at npos
    // until the blank line is seen. For a header block ending at offset 100 with Content-Length:
    // 5, want becomes 100 + 4 + 5 = 109. The length header is matched only in that exact spelling
    // and only before the blank line. A closed connection ends reading with whatever arrived.
    std::string serve() {
        int conn = ::accept(listener_, nullptr, nullptr);
        if (conn < 0) return {};
        std::string data;
        char buf[4096];
        std::size_t want = std::string::npos;
        while (data.size() < want) {
            auto n = ::recv(conn, buf, sizeof buf, 0);
            if (n <= 0) break;
            data.append(buf, static_cast<std::size_t>(n));
            if (auto end = data.find("\r\n\r\n"); want == std::string::npos && end != std::string::npos) {
                std::size_t length = 0;
                if (auto at = data.find("Content-Length: "); at != std::string::npos && at < end)
                    length = std::stoul(data.substr(at + 16));
                want = end + 4 + length;
            }
        }
        std::string_view answer = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
        ::send(conn, answer.data(), answer.size(), 0);
        ::close(conn);
        return data;
    }

    int listener_ = -1;
    unsigned short port_ = 0;
    // Destroyed after the destructor body has shut the socket, so its wait for serve ends instead
    // of blocking on accept.
    std::future<std::string> received_;
};

class CurlRun : public ::testing::Test {
protected:
    // secret.txt holds a marker that must never reach the server, and upload.txt is the one file a
    // form part is meant to send. The folder is named by process id.
    void SetUp() override {
        if (std::system("command -v curl >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl is not installed";
        dir_ = fs::temp_directory_path() / ("quorvane-snippet-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        std::ofstream(dir_ / "secret.txt") << "TOP-SECRET";
        std::ofstream(dir_ / "upload.txt") << "uploaded";
    }
    // Removes the folder and everything in it, including any file a snippet created.
    void TearDown() override { fs::remove_all(dir_); }

    // The request curl sent for the snippet, run by sh from the temporary folder.
    std::string run(SnippetRequest request) {
        // Each call gets a fresh server, and the snippet's URL becomes the server address plus
        // request.url. The rendered command ends in a line continuation so the silencing options
        // join it. sh runs it from dir_, so relative names such as secret.txt resolve there.
        OneRequestServer server;
        request.url = server.url() + request.url;
        auto script = dir_ / "snippet.sh";
        std::ofstream(script) << curl::render(request) << " \\\n  -s -o /dev/null\n";
        std::string command = "cd '" + dir_.string() + "' && sh snippet.sh";
        EXPECT_EQ(std::system(command.c_str()), 0) << curl::render(request);
        return server.request();
    }

    fs::path dir_;
};

// Quotes, command substitutions, backticks and $HOME in the URL, header, credentials and body must
// all arrive as written, and no pwned file may appear. A body starting with @ is sent as text, not
// as the contents of secret.txt.
TEST_F(CurlRun, ShellTextsStayLiteral) {
    SnippetRequest r;
    r.method = "PUT";
    r.url = "it's?q=$(touch%20pwned)";
    r.headers = {{"X-A", "$(touch pwned) `touch pwned` it's \"q\" \\"}};
    r.basic_auth = {{"o'neil", "$HOME"}};
    r.body = {SnippetBody::Raw{"@secret.txt it's $(touch pwned)"}};
    std::string got = run(r);
    EXPECT_TRUE(got.starts_with("PUT /it's?q=$(touch%20pwned) HTTP/1.1\r\n")) << got;
    EXPECT_NE(got.find("\r\nX-A: $(touch pwned) `touch pwned` it's \"q\" \\\r\n"), std::string::npos) << got;
    // base64 of "o'neil:$HOME"
    EXPECT_NE(got.find("\r\nAuthorization: Basic byduZWlsOiRIT01F\r\n"), std::string::npos) << got;
    EXPECT_TRUE(got.ends_with("\r\n\r\n@secret.txt it's $(touch pwned)")) << got;
    EXPECT_FALSE(fs::exists(dir_ / "pwned"));
}

// Form names and values holding =, &, @ or < arrive percent-encoded, so each pair stays one pair
// and no file is read.
TEST_F(CurlRun, FormKeysAndValuesNeverReadFilesOrChangeThePair) {
    SnippetRequest r;
    r.method = "POST";
    r.body = {SnippetBody::Form{{{"a=@secret.txt", "v"}, {"p&q", "@secret.txt"}, {"k", "<secret.txt"}}}};
    std::string got = run(r);
    EXPECT_TRUE(got.ends_with("\r\n\r\na%3D%40secret.txt=v&p%26q=%40secret.txt&k=%3Csecret.txt")) << got;
}

// No part may carry the secret marker, every name arrives exactly as given, and both file parts
// still upload upload.txt.
TEST_F(CurlRun, FormDataKeysAndValuesNeverReadFilesOrChangeThePair) {
    SnippetRequest r;
    r.method = "POST";
    r.body = {SnippetBody::Multipart{{
        MultipartField{MultipartField::Text{"plain", "@secret.txt"}},
        MultipartField{MultipartField::Text{"lt", "<secret.txt"}},
        MultipartField{MultipartField::Text{"a=@secret.txt", "v;type=text/x"}},
        MultipartField{MultipartField::Text{"b=<secret.txt", ""}},
        // Written as curl's form syntax reads it, this key would upload secret.txt.
        MultipartField{MultipartField::File{"f=@secret.txt;type=text/plain;x", "upload.txt"}},
        MultipartField{MultipartField::File{"doc", "upload.txt"}},
    }}};
    std::string got = run(r);
    EXPECT_EQ(got.find("TOP-SECRET"), std::string::npos) << got;
    for (std::string_view part : {
             "Content-Disposition: form-data; name=\"plain\"\r\n\r\n@secret.txt\r\n",
             "Content-Disposition: form-data; name=\"lt\"\r\n\r\n<secret.txt\r\n",
             "Content-Disposition: form-data; name=\"a=@secret.txt\"\r\n\r\nv;type=text/x\r\n",
             "Content-Disposition: form-data; name=\"b=<secret.txt\"\r\n\r\n\r\n",
             "Content-Disposition: form-data; name=\"f=@secret.txt;type=text/plain;x\"; filename=\"upload.txt\"\r\n",
             "Content-Disposition: form-data; name=\"doc\"; filename=\"upload.txt\"\r\n",
         })
        EXPECT_NE(got.find(part), std::string::npos) << part << "\n" << got;
    EXPECT_NE(got.find("\r\n\r\nuploaded\r\n"), std::string::npos) << got;
}

}  // namespace
}  // namespace quorvane::snippets
