#include "state/setup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "model/model.h"
#include "shell/headless.h"
#include "state/state.h"
#include "store/store.h"

namespace quorvane::state {
namespace {

namespace fs = std::filesystem;

// The application's identifier, which names its directories.
constexpr std::string_view app_identifier = "app.quorvane.desktop";

// Sets an environment variable for the life of the test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class SetUpState : public ::testing::Test {
protected:
    SetUpState() {
        std::string pattern = (fs::temp_directory_path() / "quorvane-setup-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        // Parents that do not exist yet.
        data_home_.emplace("XDG_DATA_HOME", (root_ / "home/.local/share").string());
        config_home_.emplace("XDG_CONFIG_HOME", (root_ / "home/.config").string());
    }
    ~SetUpState() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // A fresh application as the shell hands it to its set-up hook; no window is needed.
    static shell::App fresh_app() {
        shell::Config config;
        config.identifier = std::string(app_identifier);
        return shell::Headless({}, std::move(config)).app();
    }

    fs::path data_dir() const { return root_ / "home/.local/share" / app_identifier; }
    fs::path config_dir() const { return root_ / "home/.config" / app_identifier; }

    fs::path root_;
    std::optional<ScopedEnv> data_home_;
    std::optional<ScopedEnv> config_home_;
};

TEST_F(SetUpState, FirstStartCreatesTheDataDirectoryAndTheDatabase) {
    shell::App app = fresh_app();
    ASSERT_TRUE(set_up_state(app));

    EXPECT_TRUE(fs::is_directory(data_dir()));
    EXPECT_TRUE(fs::is_regular_file(data_dir() / "quorvane.db"));
    // The configuration directory waits for whoever first writes into it.
    EXPECT_FALSE(fs::exists(config_dir()));

    auto* state = app.handle().try_state<AppState>();
    ASSERT_NE(state, nullptr);
    auto store = state->lock_store();
    ASSERT_TRUE(store);
    auto projects = (*store)->list_projects();
    ASSERT_TRUE(projects);
    EXPECT_TRUE(projects->empty());
}

TEST_F(SetUpState, SecondStartOpensWhatIsThere) {
    {
        shell::App app = fresh_app();
        ASSERT_TRUE(set_up_state(app));
        auto store = app.handle().state<AppState>().lock_store();
        ASSERT_TRUE(store);
        model::Project project;
        project.id = model::new_id();
        project.name = "Kept";
        ASSERT_TRUE((*store)->save_project(project));
    }
    shell::App app = fresh_app();
    ASSERT_TRUE(set_up_state(app));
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
        ASSERT_TRUE(db->execute("PRAGMA user_version = 999"));
    }
    shell::App app = fresh_app();
    auto result = set_up_state(app);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), store::StoreError::too_new(999).message);
    EXPECT_EQ(app.handle().try_state<AppState>(), nullptr);
}

TEST_F(SetUpState, BlockedDataDirectoryGivesTheSystemsText) {
    // A file where a parent directory should be.
    fs::create_directories(root_ / "home/.local");
    std::ofstream(root_ / "home/.local/share") << "not a directory";
    shell::App app = fresh_app();
    auto result = set_up_state(app);
    ASSERT_FALSE(result);
    std::error_code want;
    fs::create_directories(data_dir(), want);
    EXPECT_EQ(result.error(), want.message());
    EXPECT_FALSE(fs::exists(root_ / "home/.config"));
    EXPECT_EQ(app.handle().try_state<AppState>(), nullptr);
}

TEST(SharedHttpOptions, AsTheApplicationUsesThem) {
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
