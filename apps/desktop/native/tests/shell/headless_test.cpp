// The runtime's end when its last handle goes on one of its own pool threads, as when a command's
// coroutine finishes after the page's shell has gone.
#include "shell/headless.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <future>
#include <memory>
#include <optional>

#include "eventually.h"

namespace quorvane::shell {
namespace {

struct Registered {
    std::shared_ptr<std::promise<void>> gone = std::make_shared<std::promise<void>>();
    ~Registered() { gone->set_value(); }
};

TEST(Runtime, TheLastHandleGoingOnAPoolThreadStillFreesTheStateAndThePool) {
    auto state = std::make_shared<Registered>();
    auto state_gone = state->gone->get_future();
    // A task the stopped pool never runs: freed only when the pool itself is.
    auto never_run = std::make_shared<int>(0);
    std::weak_ptr<int> pending = never_run;
    std::promise<void> shell_gone;

    {
        Headless shell;
        shell.app().manage(std::move(state));
        std::optional<AppHandle> last(shell.handle());
        auto executor = last->executor();
        boost::asio::post(executor, [last = std::move(last), executor, never_run = std::move(never_run),
                                     wait = shell_gone.get_future()]() mutable {
            boost::asio::post(executor, [token = std::move(never_run)] { ADD_FAILURE() << "ran on a stopped pool"; });
            wait.wait();
            last.reset();
        });
    }
    shell_gone.set_value();

    EXPECT_EQ(state_gone.wait_for(quorvane::patience), std::future_status::ready);
    EXPECT_TRUE(quorvane::eventually([&] { return pending.expired(); })) << "the pool was never freed";
}

}  // namespace
}  // namespace quorvane::shell
