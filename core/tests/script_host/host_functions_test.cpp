// The host functions in a real engine context, with the test in the application's place at the
// other end of the host's socket, speaking the real messages.
#include <gtest/gtest.h>

#include <array>

#include <sys/socket.h>
#include <unistd.h>

#include "script_host/detail/host_functions.h"
#include "script_host/detail/sandbox.h"

namespace quorvane::script_host {
namespace {

using Clock = std::chrono::steady_clock;
namespace protocol = script_protocol;

// Sets up a connected socket pair. The host's Channel owns one end and the test keeps the other as
// `application`. It then installs the host functions into a fresh engine context whose state
// carries a 30-second deadline.
struct HostContext {
    int application = -1;
    std::unique_ptr<Channel> channel;
    std::unique_ptr<engine::Runtime> runtime;
    std::unique_ptr<engine::Context> context;
    // Shared with the installed functions. The tests read its scopes and pending sends and pass it
    // to settle_send and abort_sends.
    std::shared_ptr<HostState> state;
    // Keeps bytes between calls to sent(), so a frame split across reads is joined before
    // decoding.
    protocol::FrameReader reader;

    HostContext() {
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        channel = std::make_unique<Channel>(ends[0]);
        application = ends[1];
        auto created = engine::Runtime::create();
        EXPECT_TRUE(created);
        runtime = std::move(*created);
        auto made = runtime->new_context();
        EXPECT_TRUE(made);
        context = std::move(*made);
        state = std::make_shared<HostState>(*channel);
        state->deadline = Clock::now() + std::chrono::seconds(30);
        EXPECT_TRUE(install(*context, state));
        // Arms the runtime with the same deadline the host state uses.
        runtime->arm(state->deadline, 0);
    }

    ~HostContext() {
        // The context is released before the runtime that created it, then the test's socket end
        // is closed.
        context.reset();
        runtime.reset();
        ::close(application);
    }

    engine::Value value(std::string_view source) {
        auto result = context->evaluate(source, "test.js");
        EXPECT_TRUE(result) << source;
        return result ? *result : engine::Value();
    }

    // The completion value as text, or "threw " and the error's name.
    std::string run(std::string_view source) {
        auto result = context->evaluate(source, "test.js");
        if (!result) {
            // A failure that threw no value has no error name, so its description is reported
            // instead.
            if (!result.error().thrown) return "failed: " + result.error().description;
            return "threw " + context->string_property(*result.error().thrown, "name").value_or("?");
        }
        return context->to_string(*result).value_or("?");
    }

    // Everything the host has sent so far (it sends what it queued when it waits).
    std::vector<protocol::FromHost> sent() {
        // The host queues outgoing messages, so they are flushed onto the socket before reading.
        channel->flush();
        std::vector<protocol::FromHost> messages;
        for (;;) {
            char* into = reader.reserve(65536);
            // The non-blocking read drains whatever is waiting and stops once the socket is empty
            // instead of blocking.
            ssize_t got = ::recv(application, into, 65536, MSG_DONTWAIT);
            if (got <= 0) break;
            reader.commit(static_cast<std::size_t>(got));
        }
        for (;;) {
            auto frame = reader.next();
            EXPECT_TRUE(frame);
            // The reader yields an error for a malformed frame and an empty result when no
            // complete frame remains. Either one ends the loop.
            if (!frame || !*frame) break;
            auto message = protocol::decode_from_host(**frame);
            EXPECT_TRUE(message) << **frame;
            if (message) messages.push_back(std::move(*message));
        }
        return messages;
    }

    void answer(protocol::SendAnswer answer) {
        std::string frame = protocol::encode(protocol::ToHost{std::move(answer)});
        // Each answer is written whole to the application end, where the host's channel receives
        // it as if from the application.
        ASSERT_EQ(::send(application, frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
    }

    // Runs jobs and takes answers until the promise settles; answers "fulfilled: …" or
    // "rejected: name: message".
    std::string settle(engine::Value promise) {
        // The five-second cap makes a never-answered promise come back as "pending" instead of
        // hanging the test.
        auto until = Clock::now() + std::chrono::seconds(5);
        while (context->promise_state(promise) == engine::PromiseState::Pending && Clock::now() < until) {
            // Queued jobs run first. Only when none are left does it wait up to 20 ms for a
            // message, and messages other than SendAnswer are dropped.
            if (context->run_job()) continue;
            if (auto message = channel->receive(Clock::now() + std::chrono::milliseconds(20))) {
                if (auto* answer = std::get_if<protocol::SendAnswer>(&*message)) settle_send(*context, *state, *answer);
            }
        }
        switch (context->promise_state(promise)) {
            case engine::PromiseState::Pending: return "pending";
            case engine::PromiseState::Fulfilled:
                return "fulfilled: " + context->to_string(context->promise_result(promise)).value_or("?");
            case engine::PromiseState::Rejected:
                // The rejection value is described with an empty second part.
                return "rejected: " + describe_error(*context, {context->promise_result(promise), {}});
        }
        return "?";
    }
};

// Cases run in order on one context, so later rows read what earlier rows set. 'k' is set to 'v'
// in local, writes to 'iterationData' and 'Environment' leave every map unchanged, and the last
// get of 'k' still gives 'v'.
TEST(HostFunctions, TakeArgumentsOnlyAsTheyCome) {
    struct Case {
        std::string_view call;
        std::string_view want;
    };
    const Case cases[] = {
        {"__qrv_console('log')", "threw TypeError"},
        {"__qrv_console('log', 1)", "threw TypeError"},
        {"__qrv_console(null, 'x')", "threw TypeError"},
        {"__qrv_console('any level at all', 'x')", "undefined"},
        {"__qrv_test('t', true)", "threw TypeError"},
        {"__qrv_test('t', 'true', null)", "threw TypeError"},
        {"__qrv_test('t', true, 5)", "threw TypeError"},
        {"__qrv_test(1, true, null)", "threw TypeError"},
        {"__qrv_test('null error', true, null)", "undefined"},
        {"__qrv_test('undefined error', false, undefined)", "undefined"},
        {"__qrv_test('text error', false, 'why')", "undefined"},
        {"__qrv_var_get('local')", "threw TypeError"},
        {"__qrv_var_get('local', 1)", "threw TypeError"},
        {"__qrv_var_set('local', 'k')", "threw TypeError"},
        {"__qrv_var_set('local', 'k', 1)", "threw TypeError"},
        {"__qrv_var_unset('local')", "threw TypeError"},
        {"__qrv_var_has('local', {})", "threw TypeError"},
        {"__qrv_var_set('local', 'k', 'v')", "undefined"},
        {"__qrv_var_get('local', 'k')", "v"},
        {"__qrv_var_has('variables', 'k')", "true"},
        {"__qrv_var_get('local', 'missing')", "undefined"},
        {"__qrv_var_set('iterationData', 'k', 'x')", "undefined"},
        {"__qrv_var_set('Environment', 'k', 'x')", "undefined"},
        {"__qrv_var_unset('iterationData', 'k')", "undefined"},
        {"__qrv_var_unset('local', 'never set')", "undefined"},
        {"__qrv_var_get('local', 'k')", "v"},
        {"__qrv_send()", "threw TypeError"},
        {"__qrv_send({ url: 'http://x/' })", "threw TypeError"},
    };
    HostContext host;
    for (const auto& c : cases) EXPECT_EQ(host.run(c.call), c.want) << c.call;
    // Only the local scope changed. The other writes reached no map.
    EXPECT_EQ(host.state->scopes.local, (variables::VariableMap{{"k", "v"}}));
    EXPECT_TRUE(host.state->scopes.iteration_data.empty());
    EXPECT_TRUE(host.state->scopes.environment.empty());

    // What reached the application, in call order; refused calls and writes that select no map
    // send nothing.
    std::vector<std::string> seen;
    for (auto& message : host.sent()) {
        std::visit(
            [&](auto& m) {
                using M = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<M, protocol::ConsoleMessage>) seen.push_back("console " + m.level + ": " + m.message);
                else if constexpr (std::is_same_v<M, protocol::TestMessage>)
                    seen.push_back("test " + m.name + (m.passed ? " passed" : " failed") + (m.error ? " " + *m.error : ""));
                else if constexpr (std::is_same_v<M, protocol::SetVariable>) seen.push_back("set " + m.scope + " " + m.key + "=" + m.value);
                else if constexpr (std::is_same_v<M, protocol::UnsetVariable>) seen.push_back("unset " + m.scope + " " + m.key);
                else seen.push_back("other");
            },
            message);
    }
    // The console level passes through unchecked. A null or undefined error both mean a test with
    // no error text.
    EXPECT_EQ(seen, (std::vector<std::string>{"console any level at all: x", "test null error passed",
                                              "test undefined error failed", "test text error failed why",
                                              "set local k=v"}));
}

// Inputs are passed as optional strings. A missing value reaches the script as undefined, and join
// turns undefined into an empty string, hence the trailing space after "undefined".
TEST(HostFunctions, InputsArriveAsStringsAndAMissingResponseAsUndefined) {
    HostContext host;
    engine::Value start = host.value("(phase, request, response) => [phase, request, typeof response, response].join(' ')");
    const std::array<std::optional<std::string_view>, 3> before{"prerequest", "{\"x\":1}", std::nullopt};
    auto text = host.context->call(start, before);
    ASSERT_TRUE(text);
    EXPECT_EQ(host.context->string(*text), "prerequest {\"x\":1} undefined ");
    const std::array<std::optional<std::string_view>, 3> after{"test", "{}", "{\"code\":200}"};
    text = host.context->call(start, after);
    ASSERT_TRUE(text);
    EXPECT_EQ(host.context->string(*text), "test {} string {\"code\":200}");
}

TEST(HostFunctions, SendsSettleWithTheirAnswers) {
    HostContext host;
    const std::string request = R"({"method":"post","url":"http://example.com/things"})";
    // The first promise chains JSON.parse on the answer text, so an answer of {"code":201} fulfils
    // with 201.
    engine::Value parsed = host.value("__qrv_send('" + request + "').then((text) => JSON.parse(text).code)");
    engine::Value failed = host.value("__qrv_send('" + request + "')");
    engine::Value invalid = host.value("__qrv_send('not a request')");

    // Each send asks the application once, with the script's own text.
    auto messages = host.sent();
    // All three sends went out before any answer, including the one whose text is not a request.
    ASSERT_EQ(messages.size(), 3u);
    std::vector<std::uint64_t> ids;
    for (auto& message : messages) {
        auto* send = std::get_if<protocol::SendRequest>(&message);
        ASSERT_NE(send, nullptr);
        ids.push_back(send->id);
    }
    EXPECT_EQ(std::get<protocol::SendRequest>(messages[0]).request_json, request);
    EXPECT_EQ(std::get<protocol::SendRequest>(messages[2]).request_json, "not a request");
    EXPECT_NE(ids[0], ids[1]);

    // Answered out of order; an answer for no pending send is ignored.
    host.answer({ids[2], protocol::SendAnswer::Kind::Invalid, "expected value at line 1 column 1"});
    host.answer({ids[1], protocol::SendAnswer::Kind::Failed, "could not connect: refused"});
    // This id matches no pending send and changes nothing. The real answer for ids[0] follows.
    host.answer({ids[0] + 1000, protocol::SendAnswer::Kind::Response, "{}"});
    host.answer({ids[0], protocol::SendAnswer::Kind::Response, R"({"code":201})"});
    EXPECT_EQ(host.settle(parsed), "fulfilled: 201");
    EXPECT_EQ(host.settle(failed), "rejected: Error: qrv.sendRequest failed: could not connect: refused");
    EXPECT_EQ(host.settle(invalid),
              "rejected: TypeError: qrv.sendRequest: invalid request: expected value at line 1 column 1");
    // Each settled send is removed from the pending set.
    EXPECT_TRUE(host.state->pending.empty());
}

TEST(HostFunctions, SendsInFlightAtTheDeadlineAreAborted) {
    HostContext host;
    const std::string request = R"({"method":"GET","url":"http://example.com/slow"})";
    engine::Value first = host.value("__qrv_send('" + request + "')");
    engine::Value second = host.value("__qrv_send('" + request + "')");
    ASSERT_EQ(host.state->pending.size(), 2u);
    // Rejects every pending send with the time-limit error, without waiting for answers.
    abort_sends(*host.context, *host.state);
    EXPECT_EQ(host.settle(first), "rejected: Error: qrv.sendRequest aborted: script time limit reached");
    EXPECT_EQ(host.settle(second), "rejected: Error: qrv.sendRequest aborted: script time limit reached");
    // Both requests had already been sent to the application before the abort.
    EXPECT_EQ(host.sent().size(), 2u);

    // Past the deadline a send does not start at all.
    host.state->deadline = Clock::now();
    engine::Value late = host.value("__qrv_send('" + request + "')");
    EXPECT_EQ(host.settle(late), "rejected: Error: qrv.sendRequest aborted: script time limit reached");
    EXPECT_TRUE(host.sent().empty());
}

}  // namespace
}  // namespace quorvane::script_host
