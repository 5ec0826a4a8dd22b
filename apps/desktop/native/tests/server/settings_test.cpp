// The server URL's normal form and "server.json": read leniently, written byte for byte.
#include "server/settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "../temp_dir.h"

namespace quorvane::server {
namespace {

using quorvane::testing::TempDir;

// Turns a refusal into its text, so one table can expect either a URL or a refusal.
std::string normalized(std::string_view text) {
    auto result = normalize_base_url(text);
    return result ? *result : "refused: " + result.error().message;
}

TEST(ServerUrl, KeepsWhatWasTypedAndRefusesWhatIsNoServer) {
    const std::string refused =
        "refused: The server URL must start with http:// or https:// and contain a host name.";
    struct Case {
        std::string_view text;
        std::string want;
    };
    // Traced rules: whitespace is trimmed on both ends, including a non-breaking space and a
    // newline, and trailing slashes go. Case, the port, IPv4 and bracketed IPv6 hosts are kept as
    // typed. Refused are a non-HTTP scheme, a missing host, no scheme at all, any '?' or '#' even
    // when empty, and any user or password part.
    const Case cases[] = {
        {"  https://sync.example.com:8443/quorvane//\u00a0\n", "https://sync.example.com:8443/quorvane"},
        {"HTTPS://Sync.Example.COM", "HTTPS://Sync.Example.COM"},
        {"http://127.0.0.1:9000/", "http://127.0.0.1:9000"},
        {"http://[::1]", "http://[::1]"},
        {"ftp://example.com", refused},
        {"https://", refused},
        {"https:///", refused},
        {"", refused},
        {"example.com", refused},
        {"https://example.com?", refused},
        {"https://example.com/?a=1", refused},
        {"https://example.com#", refused},
        {"https://example.com/#top", refused},
        // A password must never reach the file, the keyring's account or a browser.
        {"https://u:p@example.com", refused},
        {"https://user@example.com", refused},
        {"https://:secret@example.com", refused},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(normalized(text), want) << text;
}

UserInfo ada() {
    // The quoted name exercises escaping, and isAdmin is true here, unlike session_test's ada.
    return UserInfo{model::parse_uuid("0190a0c2-0000-7000-8000-000000000001").value(), "ada@example.com", "Ada \"A\"",
                    "https://a/p.png", true};
}

void write(const std::filesystem::path& path, std::string_view text) {
    // Binary mode writes the text byte for byte; the temporary stream flushes and closes at the
    // end of the statement.
    std::ofstream(path, std::ios::binary) << text;
}

std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SettingsFile, IsWrittenPrettyWithBothKeysAndNoFinalNewline) {
    TempDir dir;
    // Two missing folder levels: save creates them.
    const auto path = dir.path() / "config" / "app" / "server.json";
    ASSERT_TRUE(settings::save(path, ServerSettings{"https://sync.example.com", ada()}));
    // Exact bytes: two-space indent, baseUrl before lastUser, escaped quotes in the name, and no
    // newline after the closing brace.
    EXPECT_EQ(read(path),
              "{\n"
              "  \"baseUrl\": \"https://sync.example.com\",\n"
              "  \"lastUser\": {\n"
              "    \"id\": \"0190a0c2-0000-7000-8000-000000000001\",\n"
              "    \"email\": \"ada@example.com\",\n"
              "    \"name\": \"Ada \\\"A\\\"\",\n"
              "    \"avatarUrl\": \"https://a/p.png\",\n"
              "    \"isAdmin\": true\n"
              "  }\n"
              "}");
    // Save goes through "server.json.tmp", and a successful save leaves no temporary file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "config" / "app" / "server.json.tmp"));
    EXPECT_EQ(settings::load(path), (ServerSettings{"https://sync.example.com", ada()}));

    ASSERT_TRUE(settings::save(path, ServerSettings{}));
    // Empty settings still write both keys, as nulls.
    EXPECT_EQ(read(path), "{\n  \"baseUrl\": null,\n  \"lastUser\": null\n}");
}

// The file names the signed-in user: it is the user's alone from the moment it exists, whatever
// the umask, also when it replaces a file, or a temporary file of a save that broke off, that
// others could read.
TEST(SettingsFile, IsTheUsersAloneWhateverTheUmask) {
    // With umask 022 a plain create gets 0644 and with 0 it gets 0666; save must give 0600 under
    // both.
    for (mode_t mask : {mode_t{022}, mode_t{0}}) {
        SCOPED_TRACE(mask);
        TempDir dir;
        const auto path = dir.path() / "server.json";
        // umask is process-wide, so it is restored right after the save and before any ASSERT
        // below can return early.
        const mode_t before = ::umask(mask);
        // Both the existing file and a leftover temporary file start readable by others, so save
        // must not inherit either mode.
        std::ofstream(path) << "{}";
        std::ofstream(dir.path() / "server.json.tmp") << "left behind";
        std::filesystem::permissions(path, std::filesystem::perms(0644));
        std::filesystem::permissions(dir.path() / "server.json.tmp", std::filesystem::perms(0666));
        auto saved = settings::save(path, ServerSettings{"https://sync.example.com", ada()});
        ::umask(before);

        ASSERT_TRUE(saved) << saved.error();
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        // Masking with 07777 also checks that no setuid, setgid or sticky bit is set: the mode
        // must be exactly 0600.
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        EXPECT_EQ(settings::load(path), (ServerSettings{"https://sync.example.com", ada()}));
    }
}

TEST(SettingsFile, AnythingUnreadableGivesTheDefaultServerAndNoUser) {
    TempDir dir;
    const auto path = dir.path() / "server.json";
    const ServerSettings fallback{std::string(default_server_url), std::nullopt};
    const std::string user_json = R"({"id":"0190a0c2-0000-7000-8000-000000000001","email":"ada@example.com","name":"Ada \"A\"","avatarUrl":"https://a/p.png","isAdmin":true})";
    struct Case {
        std::string_view what;
        std::optional<std::string> text;   // none: no file
        ServerSettings want;
    };
    // Traced rules: any fault rejects the whole file, so a duplicate key or a user missing isAdmin
    // also drops a valid baseUrl. A valid user alone is kept with the default URL. Unknown keys
    // are ignored, and a null baseUrl means the default. A stored URL is returned as stored, not
    // normalized, with its trailing space intact.
    const Case cases[] = {
        {"no file", std::nullopt, fallback},
        {"not JSON", "{", fallback},
        {"an array", "[]", fallback},
        {"baseUrl twice", R"({"baseUrl":"https://a.example","baseUrl":"https://b.example"})", fallback},
        {"baseUrl not a string", R"({"baseUrl":7})", fallback},
        {"a user without isAdmin",
         R"({"baseUrl":"https://a.example","lastUser":{"id":"0190a0c2-0000-7000-8000-000000000001","email":"","name":"","avatarUrl":""}})",
         fallback},
        {"only a user", R"({"lastUser":)" + user_json + "}", ServerSettings{std::string(default_server_url), ada()}},
        {"null base URL, unknown keys", R"({"baseUrl":null,"theme":{"x":1}})", fallback},
        {"a stored URL is taken as it is", R"({"baseUrl":"ftp://odd ","lastUser":null})", ServerSettings{"ftp://odd ", {}}},
    };
    for (const auto& [what, text, want] : cases) {
        // Each case starts from no file; removing a missing file simply returns false.
        std::filesystem::remove(path);
        if (text) write(path, *text);
        EXPECT_EQ(settings::load(path), want) << what;
    }
}

TEST(SettingsFile, AFailedSaveAnswersTheSystemsReason) {
    TempDir dir;
    // A parent that is a regular file: no directory can be made below it, also as root.
    write(dir.path() / "blocked", "");
    auto saved = settings::save(dir.path() / "blocked" / "server.json", ServerSettings{});
    ASSERT_FALSE(saved);
    // save's error is the bare system reason, and SettingsError::save adds the user-facing prefix.
    EXPECT_EQ(saved.error(), "Not a directory");
    EXPECT_EQ(SettingsError::save(saved.error()).message, "Could not save settings: Not a directory");

    // The rename fails onto a directory: the temporary file is left behind.
    std::filesystem::create_directories(dir.path() / "server.json");
    // The target path is a directory, so the final rename fails after the temporary file was
    // written.
    ASSERT_FALSE(settings::save(dir.path() / "server.json", ServerSettings{}));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "server.json.tmp"));
}

}  // namespace
}  // namespace quorvane::server
