/*
 * Tests set_up_state, the start-up step that prepares an application's stored state. Each fixture
 * makes a private temporary root, points XDG_DATA_HOME and XDG_CONFIG_HOME under it and builds a
 * headless application with a fixed identifier, which set_up_state receives with a token-store
 * factory whose stores hold nothing. The tests check that first start creates the data directory
 * and database, that the server session reads server.json from the config directory, and that a
 * second start reopens what exists. They also check that a failure registers neither AppState nor
 * ServerSession, and that folder and files end up owner-only whatever the umask.
 * shared_http_options is checked for its fixed values.
 */
#include "state/setup.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "../scoped_env.h"
#include "model/model.h"
#include "server/session.h"
#include "shell/headless.h"
#include "state/state.h"
#include "store/store.h"

namespace quorvane::state {
namespace {

namespace fs = std::filesystem;

// The application's identifier, which names its directories.
constexpr std::string_view app_identifier = "app.quorvane.desktop";

using quorvane::testing::ScopedEnv;

// The keyring is not needed here: a factory of stores that hold nothing.
server::TokenStoreFactory no_tokens() {
    // Every method succeeds without storing anything, so load always reports no saved token and a
    // session built on it starts with nobody signed in.
    class Empty final : public server::TokenStore {
    public:
        std::expected<std::optional<std::string>, server::TokenStoreError> load() override { return std::nullopt; }
        std::expected<void, server::TokenStoreError> save(std::string_view) override { return {}; }
        std::expected<void, server::TokenStoreError> clear() override { return {}; }
    };
    // The factory ignores its string argument and makes a new empty store on each call.
    return [](std::string_view) { return std::make_shared<Empty>(); };
}

class SetUpState : public ::testing::Test {
protected:
    SetUpState() {
        // mkdtemp rewrites the trailing XXXXXX in place and creates the directory, so it needs a
        // writable buffer, and afterwards pattern holds the real path that root_ takes.
        std::string pattern = (fs::temp_directory_path() / "quorvane-setup-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        // Parents that do not exist yet.
        data_home_.emplace("XDG_DATA_HOME", (root_ / "home/.local/share").string());
        config_home_.emplace("XDG_CONFIG_HOME", (root_ / "home/.config").string());
    }
    ~SetUpState() override {
        std::error_code ignored;
        // The error_code overload keeps a failed cleanup from throwing out of the destructor.
        fs::remove_all(root_, ignored);
    }

    // A fresh application as the shell hands it to its set-up hook; no window is needed.
    static shell::App fresh_app() {
        shell::Config config;
        config.identifier = std::string(app_identifier);
        // The identifier set here is the directory name that data_dir and config_dir expect
        // directly under each XDG home.
        return shell::Headless({}, std::move(config)).app();
    }

    // A new project saved through the application's store.
    static void save_project(shell::App& app, std::string name) {
        // state is used here rather than try_state, so this helper is only called after
        // set_up_state has succeeded; lock_store gives something that tests true on success and
        // dereferences to the store.
        auto store = app.handle().state<AppState>().lock_store();
        // An ASSERT inside a void helper only returns from the helper, so the calling test carries
        // on after marking the failure.
        ASSERT_TRUE(store);
        model::Project project;
        project.id = model::new_id();
        project.name = std::move(name);
        ASSERT_TRUE((*store)->save_project(project));
    }

    // Both paths rebuild the expected layout, the XDG home from the constructor plus the
    // identifier, so the tests can check what set-up created.
    fs::path data_dir() const { return root_ / "home/.local/share" / app_identifier; }
    fs::path config_dir() const { return root_ / "home/.config" / app_identifier; }

    fs::path root_;
    // Held in optional so they can be emplaced in the constructor body once root_ is known.
    std::optional<ScopedEnv> data_home_;
    std::optional<ScopedEnv> config_home_;
};

TEST_F(SetUpState, FirstStartCreatesTheDataDirectoryAndTheDatabase) {
    shell::App app = fresh_app();
    // no_tokens keeps the test away from the system keyring; the result tests true only when
    // set-up succeeded.
    ASSERT_TRUE(set_up_state(app, no_tokens()));

    EXPECT_TRUE(fs::is_directory(data_dir()));
    EXPECT_TRUE(fs::is_regular_file(data_dir() / "quorvane.db"));
    // The configuration directory waits for whoever first writes into it.
    EXPECT_FALSE(fs::exists(config_dir()));

    // try_state gives nullptr when no value of that type was registered, which the failure tests
    // below rely on.
    auto* state = app.handle().try_state<AppState>();
    ASSERT_NE(state, nullptr);
    auto store = state->lock_store();
    ASSERT_TRUE(store);
    auto projects = (*store)->list_projects();
    ASSERT_TRUE(projects);
    EXPECT_TRUE(projects->empty());

    // The session with the default server, nobody signed in, and still no configuration folder.
    auto* session = app.handle().try_state<server::ServerSession>();
    ASSERT_NE(session, nullptr);
    // The settings path is known before the file or its folder exists, and the session creates
    // neither, as the last check confirms.
    EXPECT_EQ(session->settings_path(), config_dir() / "server.json");
    EXPECT_EQ(session->base_url(), std::string(server::default_server_url));
    EXPECT_NE(session->client(), nullptr);
    EXPECT_EQ(session->last_user(), std::nullopt);
    // With the empty token store there is no saved token, so the session reports nobody signed in.
    EXPECT_FALSE(session->signed_in_blocking());
    EXPECT_FALSE(fs::exists(config_dir()));
}

TEST_F(SetUpState, TheSessionStartsFromTheSettingsFile) {
    fs::create_directories(config_dir());
    // The settings are written before set-up, so the base URL must come from the file, and the
    // client is built with that URL rather than the default.
    std::ofstream(config_dir() / "server.json") << R"({"baseUrl":"http://127.0.0.1:9","lastUser":null})";
    shell::App app = fresh_app();
    ASSERT_TRUE(set_up_state(app, no_tokens()));
    auto& session = app.handle().state<server::ServerSession>();
    EXPECT_EQ(session.base_url(), "http://127.0.0.1:9");
    ASSERT_NE(session.client(), nullptr);
    EXPECT_EQ(session.client()->base_url(), "http://127.0.0.1:9");
}

TEST_F(SetUpState, SecondStartOpensWhatIsThere) {
    {
        shell::App app = fresh_app();
        ASSERT_TRUE(set_up_state(app, no_tokens()));
        save_project(app, "Kept");
    }
    shell::App app = fresh_app();
    ASSERT_TRUE(set_up_state(app, no_tokens()));
    auto store = app.handle().state<AppState>().lock_store();
    ASSERT_TRUE(store);
    auto projects = (*store)->list_projects();
    ASSERT_TRUE(projects);
    ASSERT_EQ(projects->size(), 1u);
    EXPECT_EQ(projects->front().name, "Kept");
}

TEST_F(SetUpState, DatabaseOfANewerProgramEndsTheSetUp) {
    fs::create_directories(data_dir());
    {
        auto db = store::Database::open(data_dir() / "quorvane.db");
        ASSERT_TRUE(db);
        // Marks the file with a schema version above what the store supports, so set-up must
        // refuse it.
        ASSERT_TRUE(db->execute("PRAGMA user_version = 999"));
    }
    shell::App app = fresh_app();
    auto result = set_up_state(app, no_tokens());
    ASSERT_FALSE(result);
    // The error keeps the Store kind and carries the store's own too_new message for the version
    // found.
    EXPECT_EQ(result.error(), (SetupError{SetupErrorKind::Store, store::StoreError::too_new(999).message}));
    // A failed set-up registers neither state, so nothing half-built is left for later lookups.
    EXPECT_EQ(app.handle().try_state<AppState>(), nullptr);
    EXPECT_EQ(app.handle().try_state<server::ServerSession>(), nullptr);
}

TEST_F(SetUpState, BlockedDataDirectoryGivesTheSystemsText) {
    // A file where a parent directory should be.
    fs::create_directories(root_ / "home/.local");
    // A regular file where a directory is needed makes creating the data directory fail.
    std::ofstream(root_ / "home/.local/share") << "not a directory";
    shell::App app = fresh_app();
    auto result = set_up_state(app, no_tokens());
    ASSERT_FALSE(result);
    std::error_code want;
    // The expected text comes from repeating the same failing call, so the test does not fix one
    // platform's wording.
    fs::create_directories(data_dir(), want);
    EXPECT_EQ(result.error(), (SetupError{SetupErrorKind::CreateDataDirectory, want.message()}));
    // Set-up stops at the first failure, before anything under the config home is created.
    EXPECT_FALSE(fs::exists(root_ / "home/.config"));
    EXPECT_EQ(app.handle().try_state<AppState>(), nullptr);
}

// The process's umask for one scope.
class ScopedUmask {
public:
    // umask returns the previous mask, which the destructor puts back. Copying is deleted so the
    // old mask is restored exactly once.
    explicit ScopedUmask(mode_t mask) : before_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(before_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t before_;
};

mode_t mode_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file-type
    // bits; a directory whose st_mode is 040700 gives 0700.
    return status.st_mode & 07777;
}

// The database holds secret variable values and "server.json" the signed-in user: the data
// folder is the user's alone (0700), the files are readable and writable by the user alone (0600).
TEST_F(SetUpState, TheDataFolderAndTheFilesAreTheUsersAloneWhateverTheUmask) {
    // Runs once with the usual 022 mask and once with 0, under which the mask takes away no bits
    // at all; both must end with the same modes.
    for (mode_t mask : {mode_t{022}, mode_t{0}}) {
        SCOPED_TRACE(fmt::format("umask {:03o}", mask));
        // Each pass starts without the home tree, so the modes checked come from creation and not
        // from the previous pass.
        fs::remove_all(root_ / "home");
        // The umask is process-wide, so it applies to everything the pass creates until this
        // object is destroyed.
        ScopedUmask umask(mask);
        shell::App app = fresh_app();
        ASSERT_TRUE(set_up_state(app, no_tokens()));
        save_project(app, "Secret");
        // Setting the base URL is what writes server.json; the first test shows set-up alone
        // leaves the config folder absent.
        ASSERT_TRUE(app.handle().state<server::ServerSession>().set_base_url("http://127.0.0.1:9"));

        EXPECT_EQ(mode_of(data_dir()), 0700u);
        // The WAL and shared-memory files are checked too, because saving a project leaves them
        // beside the database.
        for (const char* name : {"quorvane.db", "quorvane.db-wal", "quorvane.db-shm"}) {
            ASSERT_TRUE(fs::exists(data_dir() / name)) << name;
            EXPECT_EQ(mode_of(data_dir() / name), 0600u) << name;
        }
        EXPECT_EQ(mode_of(config_dir() / "server.json"), 0600u);
    }
}

TEST_F(SetUpState, FilesLeftOpenToOthersAreTightenedAtStart) {
    fs::create_directories(data_dir());
    fs::create_directories(config_dir());
    // An empty database, WAL and shared-memory file are what SQLite itself starts from.
    for (const char* name : {"quorvane.db", "quorvane.db-wal", "quorvane.db-shm"}) {
        // Flushing the temporary stream creates the empty file, and 0644 then makes it readable by
        // group and others.
        std::ofstream(data_dir() / name).flush();
        fs::permissions(data_dir() / name, fs::perms(0644));
    }
    std::ofstream(config_dir() / "server.json") << R"({"baseUrl":"http://127.0.0.1:9","lastUser":null})";
    fs::permissions(config_dir() / "server.json", fs::perms(0644));
    // The directory is loosened last, after the files inside it were made.
    fs::permissions(data_dir(), fs::perms(0755));

    shell::App app = fresh_app();
    ASSERT_TRUE(set_up_state(app, no_tokens()));
    EXPECT_EQ(mode_of(data_dir()), 0700u);
    for (const char* name : {"quorvane.db", "quorvane.db-wal", "quorvane.db-shm"}) {
        EXPECT_EQ(mode_of(data_dir() / name), 0600u) << name;
    }
    EXPECT_EQ(mode_of(config_dir() / "server.json"), 0600u);
    // Tightening the modes does not rewrite the settings file, so the session still reads its base
    // URL.
    EXPECT_EQ(app.handle().state<server::ServerSession>().base_url(), "http://127.0.0.1:9");
}

TEST(SharedHttpOptions, AsTheApplicationUsesThem) {
    // The options the application shares: no cap on response size, a 30000 ms timeout, redirects
    // followed and TLS verified, with private addresses and local files not refused.
    http::HttpOptions options = shared_http_options();
    EXPECT_EQ(options.max_response_bytes, std::nullopt);
    EXPECT_EQ(options.timeout_ms, 30'000u);
    EXPECT_TRUE(options.follow_redirects);
    EXPECT_TRUE(options.verify_tls);
    EXPECT_FALSE(options.block_private_addresses);
    EXPECT_FALSE(options.refuse_local_files);
}

}  // namespace
}  // namespace quorvane::state
