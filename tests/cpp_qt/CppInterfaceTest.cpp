// The C++ interface over the stand-in service: owned results, refused texts,
// where login results go (the executor, the default thread), what the
// LoginCallback destructor waits for, and that nothing thrown by host code
// reaches the service's thread.
#include "DorvKestrinMemberServiceSDK.hpp"
#include "StandInScenario.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kestrin = dorv::kestrin;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

template <typename Predicate> bool WaitFor(Predicate done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = Clock::now() + limit;
    while (!done() && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    return done();
}

std::string CallLog() {
    std::ifstream in(StandInCallLogPath(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t PollsLogged() {
    const std::string log = CallLog();
    std::size_t count = 0;
    for (std::size_t at = log.find("MemberLogInPollingAsync"); at != std::string::npos;
         at = log.find("MemberLogInPollingAsync", at + 1))
        ++count;
    return count;
}

// An executor that keeps the tasks it is given, as a host's queue would,
// until the test's thread runs them.
class QueueExecutor {
  public:
    kestrin::Executor executor() {
        return [this](kestrin::Task task) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_posters.push_back(std::this_thread::get_id());
            m_tasks.push_back(std::move(task));
        };
    }
    std::size_t size() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_tasks.size();
    }
    std::vector<kestrin::Task> take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::move(m_tasks);
    }
    std::thread::id poster(std::size_t i) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_posters.at(i);
    }

  private:
    std::mutex m_mutex;
    std::vector<kestrin::Task> m_tasks;
    std::vector<std::thread::id> m_posters;
};

class CppInterfaceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        UseStandInScenario(R"({"startup_ms": 0, "login_poll_ms": 1,
            "member_id": "M-\u00e9", "machine_id": "MACHINE-\u20ac"})");
        ASSERT_TRUE(kestrin::initial("cpp-interface-test"));
    }
};

// The next call of a function replaces the C library's buffer; the strings
// handed out before stay as they were.
TEST_F(CppInterfaceTest, ResultsAreCopiesThatLaterCallsLeaveAlone) {
    const std::string first = kestrin::encryptStringRC4("first text");
    const std::string expected = EncryptStringRC4("first text");
    const std::string second = kestrin::encryptStringRC4("a second, longer text");
    EXPECT_EQ(first, expected);
    EXPECT_NE(first, second);

    const std::string member = kestrin::userMemberId();
    const std::string machine = kestrin::machineId();
    const std::string info = kestrin::memberInfo();
    EXPECT_EQ(member, "M-\xC3\xA9");
    EXPECT_EQ(machine, "MACHINE-\xE2\x82\xAC");
    EXPECT_NE(info.find("\"Status\""), std::string::npos) << info;
    EXPECT_STREQ(GetUserMemberID(), member.c_str());
}

// A view is read for its own length, not up to a zero byte after it.
TEST_F(CppInterfaceTest, AViewIsReadToItsEndNotToTheNextZeroByte) {
    const std::string_view whole = "abcdef";
    EXPECT_EQ(kestrin::encryptStringRC4(whole.substr(0, 3)), kestrin::encryptStringRC4("abc"));
    EXPECT_EQ(kestrin::encryptStringRC4(std::string_view()), "");
}

struct RefusedText {
    const char* name;
    std::string_view text;
};

void PrintTo(const RefusedText& text, std::ostream* os) {
    *os << text.name;
}

class RefusedTextTest : public CppInterfaceTest,
                        public ::testing::WithParamInterface<RefusedText> {};

// A zero byte would cut the text short in the C library: the call is refused
// before anything reaches it.
TEST_P(RefusedTextTest, ATextHoldingAZeroByteIsRefusedAndCallsNothing) {
    const std::string_view text = GetParam().text;
    const std::string before = EncryptStringRC4("kept");
    const char* const buffer = EncryptStringRC4("kept");

    EXPECT_EQ(kestrin::encryptStringRC4(text), "");
    EXPECT_EQ(std::string(buffer), before) << "the C cipher ran";

    // Initial after a successful one answers true: false means it was not called.
    EXPECT_FALSE(kestrin::initial(text));

    std::atomic<int> reports{0};
    kestrin::LoginCallback callback([&](std::int32_t) { ++reports; });
    const std::size_t polls = PollsLogged();
    EXPECT_FALSE(kestrin::loginPolling(text));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(PollsLogged(), polls) << "a poll was started";
    EXPECT_EQ(reports.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Texts, RefusedTextTest,
                         ::testing::Values(RefusedText{"Inside", std::string_view("ab\0cd", 5)},
                                           RefusedText{"Alone", std::string_view("\0", 1)},
                                           RefusedText{"AtTheEnd", std::string_view("abc\0", 4)}),
                         [](const ::testing::TestParamInfo<RefusedText>& info) {
                             return info.param.name;
                         });

// The default: the handler runs on the service's thread, after the poll has
// changed the login state.
TEST_F(CppInterfaceTest, WithoutAnExecutorTheHandlerRunsOnTheServicesThread) {
    std::atomic<int> result{-1};
    std::atomic<bool> loggedInThen{false};
    std::thread::id where;
    std::mutex mutex;
    kestrin::LoginCallback callback([&](std::int32_t code) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            where = std::this_thread::get_id();
        }
        loggedInThen = kestrin::isLoggedIn();
        result = code;
    });
    ASSERT_TRUE(callback.installed());
    ASSERT_TRUE(kestrin::loginPolling("default"));
    ASSERT_TRUE(WaitFor([&] { return result.load() != -1; }));
    EXPECT_EQ(result.load(), 2);
    EXPECT_TRUE(loggedInThen.load());
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_NE(where, std::this_thread::get_id());
}

// The executor is given each result on the service's thread; the handler runs
// where the executor runs the task, and only then.
TEST_F(CppInterfaceTest, TheExecutorReceivesEachResultAndTheHandlerRunsWhereItRunsTheTask) {
    QueueExecutor queue;
    std::vector<std::pair<std::int32_t, std::thread::id>> handled;
    kestrin::LoginCallback callback(
        [&](std::int32_t code) { handled.emplace_back(code, std::this_thread::get_id()); },
        queue.executor());
    ASSERT_TRUE(kestrin::loginPolling("first"));
    ASSERT_TRUE(WaitFor([&] { return queue.size() == 1; }));
    ASSERT_TRUE(kestrin::loginPolling("second"));
    ASSERT_TRUE(WaitFor([&] { return queue.size() == 2; }));
    EXPECT_TRUE(handled.empty()) << "the handler ran before the host ran the task";
    EXPECT_NE(queue.poster(0), std::this_thread::get_id());

    for (kestrin::Task& task : queue.take())
        task();
    ASSERT_EQ(handled.size(), 2u);
    for (const auto& [code, thread] : handled) {
        EXPECT_EQ(code, 2);
        EXPECT_EQ(thread, std::this_thread::get_id());
    }
}

// The destructor returns only once a handler running on the service's thread
// has returned; after it, nothing is called, queued tasks included.
TEST_F(CppInterfaceTest, DestroyingWaitsForTheRunningHandlerAndEndsEveryLaterCall) {
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    std::atomic<int> calls{0};
    auto callback = std::make_unique<kestrin::LoginCallback>([&](std::int32_t) {
        if (++calls == 1) {
            started = true;
            std::this_thread::sleep_for(300ms);
            finished = true;
        }
    });
    ASSERT_TRUE(kestrin::loginPolling("slow"));
    ASSERT_TRUE(WaitFor([&] { return started.load(); }));
    callback.reset();
    EXPECT_TRUE(finished.load()) << "the destructor returned while the handler ran";

    ASSERT_TRUE(kestrin::loginPolling("after"));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(calls.load(), 1);

    QueueExecutor queue;
    auto queued =
        std::make_unique<kestrin::LoginCallback>([&](std::int32_t) { ++calls; }, queue.executor());
    ASSERT_TRUE(kestrin::loginPolling("queued"));
    ASSERT_TRUE(WaitFor([&] { return queue.size() == 1; }));
    queued.reset();
    for (kestrin::Task& task : queue.take())
        task();
    EXPECT_EQ(calls.load(), 1) << "a task queued before the destructor ran the handler";
}

// Destroyed from inside its own handler, on the service's thread: no wait for
// itself, and the relay is free for the next LoginCallback.
TEST_F(CppInterfaceTest, AHandlerMayDestroyItsOwnLoginCallback) {
    std::optional<kestrin::LoginCallback> callback;
    std::atomic<bool> destroyed{false};
    callback.emplace([&](std::int32_t) {
        callback.reset();
        destroyed = true;
    });
    ASSERT_TRUE(kestrin::loginPolling("self"));
    ASSERT_TRUE(WaitFor([&] { return destroyed.load(); }));

    std::atomic<int> next{-1};
    kestrin::LoginCallback successor([&](std::int32_t code) { next = code; });
    EXPECT_TRUE(successor.installed());
    ASSERT_TRUE(kestrin::loginPolling("next"));
    ASSERT_TRUE(WaitFor([&] { return next.load() != -1; }));
    EXPECT_EQ(next.load(), 2);
}

// One LoginCallback at a time: the second is refused while the first lives
// and never called; once the first is gone, a new one receives the results.
TEST_F(CppInterfaceTest, ASecondLoginCallbackIsRefusedWhileTheFirstLives) {
    std::atomic<int> firstCalls{0};
    std::atomic<int> secondCalls{0};
    std::atomic<int> thirdCalls{0};
    auto first = std::make_unique<kestrin::LoginCallback>([&](std::int32_t) { ++firstCalls; });
    kestrin::LoginCallback second([&](std::int32_t) { ++secondCalls; });
    EXPECT_TRUE(first->installed());
    EXPECT_FALSE(second.installed());
    ASSERT_TRUE(kestrin::loginPolling("both"));
    ASSERT_TRUE(WaitFor([&] { return firstCalls.load() == 1; }));

    first.reset();
    kestrin::LoginCallback third([&](std::int32_t) { ++thirdCalls; });
    EXPECT_TRUE(third.installed());
    ASSERT_TRUE(kestrin::loginPolling("third"));
    ASSERT_TRUE(WaitFor([&] { return thirdCalls.load() == 1; }));
    EXPECT_EQ(secondCalls.load(), 0);
    EXPECT_EQ(firstCalls.load(), 1);

    const kestrin::LoginCallback empty{kestrin::LoginHandler()};
    EXPECT_FALSE(empty.installed());
}

TEST_F(CppInterfaceTest, AMovedLoginCallbackKeepsTheRelay) {
    std::atomic<int> calls{0};
    kestrin::LoginCallback original([&](std::int32_t) { ++calls; });
    kestrin::LoginCallback moved(std::move(original));
    EXPECT_FALSE(original.installed());
    EXPECT_TRUE(moved.installed());
    ASSERT_TRUE(kestrin::loginPolling("moved"));
    ASSERT_TRUE(WaitFor([&] { return calls.load() == 1; }));
}

struct Thrower {
    const char* name;
    bool executorThrows;     // else the handler throws
    bool errorHandlerThrows; // what the error handler does with it
};

void PrintTo(const Thrower& thrower, std::ostream* os) {
    *os << thrower.name;
}

class ThrowingHostCodeTest : public CppInterfaceTest,
                             public ::testing::WithParamInterface<Thrower> {};

// What an executor or handler throws is handed to the error handler on that
// thread, never to the service's thread; the next result comes as usual.
TEST_P(ThrowingHostCodeTest, WhatHostCodeThrowsGoesToTheErrorHandlerAndReportsGoOn) {
    const Thrower& thrower = GetParam();
    std::atomic<int> calls{0};
    std::atomic<int> errors{0};
    std::string message;
    std::mutex mutex;
    kestrin::LoginCallback callback(
        [&](std::int32_t) {
            if (++calls == 1 && !thrower.executorThrows)
                throw std::runtime_error("handler failed");
        },
        [&](kestrin::Task task) {
            if (thrower.executorThrows && calls.load() == 0) {
                ++calls;
                throw std::runtime_error("executor failed");
            }
            task();
        },
        [&](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                std::lock_guard<std::mutex> lock(mutex);
                message = e.what();
            }
            ++errors;
            if (thrower.errorHandlerThrows)
                throw std::logic_error("the error handler failed too");
        });
    ASSERT_TRUE(kestrin::loginPolling("throws"));
    ASSERT_TRUE(WaitFor([&] { return errors.load() == 1; }));
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(message, thrower.executorThrows ? "executor failed" : "handler failed");
    }
    ASSERT_TRUE(kestrin::loginPolling("after"));
    ASSERT_TRUE(WaitFor([&] { return calls.load() == 2; }));
    EXPECT_EQ(errors.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(HostCode, ThrowingHostCodeTest,
                         ::testing::Values(Thrower{"Handler", false, false},
                                           Thrower{"Executor", true, false},
                                           Thrower{"HandlerAndErrorHandler", false, true},
                                           Thrower{"ExecutorAndErrorHandler", true, true}),
                         [](const ::testing::TestParamInfo<Thrower>& info) {
                             return info.param.name;
                         });

} // namespace
