// The start-up poll, driven by plain function fakes that record every question
// and pause in order, so both the counts and the order are checked.
#include "startup/StartupWait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>

namespace {

// Answers true this many more times, then false.
int s_trueAnswersLeft = 0;
// "Q" for each question, "P" for each pause, in call order.
std::string s_calls;

bool FakeIsStartingUp() {
    s_calls += 'Q';
    if (s_trueAnswersLeft == 0)
        return false;
    --s_trueAnswersLeft;
    return true;
}

// The fake clock moves on by one poll interval with each pause.
std::chrono::steady_clock::time_point s_now;
// The agent's Start has returned once this many questions were asked (-1: never).
int s_questionsUntilAgentEnds = -1;

void FakePause() {
    s_calls += 'P';
    s_now += std::chrono::milliseconds(10);
}

std::chrono::steady_clock::time_point FakeNow() {
    return s_now;
}

bool FakeAgentEnded() {
    return s_questionsUntilAgentEnds >= 0 &&
           static_cast<int>(std::count(s_calls.begin(), s_calls.end(), 'Q')) >=
               s_questionsUntilAgentEnds;
}

// Agent that keeps running, and a limit no test reaches.
const StartupWatch kPatientWatch{&FakeAgentEnded, &FakeNow, std::chrono::hours(1)};

void ResetFakes(int trueAnswers, int questionsUntilAgentEnds) {
    s_trueAnswersLeft = trueAnswers;
    s_questionsUntilAgentEnds = questionsUntilAgentEnds;
    s_calls.clear();
    s_now = {};
}

struct PollCase {
    int trueAnswers;
    const char* expectedCalls;
};

void PrintTo(const PollCase& c, std::ostream* os) {
    *os << c.trueAnswers << " true answers";
}

class StartupWaitTest : public ::testing::TestWithParam<PollCase> {
  protected:
    void SetUp() override { ResetFakes(GetParam().trueAnswers, -1); }
};

// n true answers cost n + 1 questions and n pauses, each pause straight after
// a true answer and none after the final false one.
TEST_P(StartupWaitTest, PausesOnceAfterEachTrueAnswer) {
    EXPECT_EQ(WaitWhileStartingUp(&FakeIsStartingUp, &FakePause, kPatientWatch),
              StartupOutcome::AgentUp);
    EXPECT_EQ(s_calls, GetParam().expectedCalls);
    EXPECT_EQ(s_trueAnswersLeft, 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, StartupWaitTest,
                         ::testing::Values(PollCase{0, "Q"}, PollCase{1, "QPQ"},
                                           PollCase{3, "QPQPQPQ"}),
                         [](const ::testing::TestParamInfo<PollCase>& info) {
                             return "TrueAnswers" + std::to_string(info.param.trueAnswers);
                         });

// An agent whose Start has returned never finishes its start-up: the wait
// gives up at the first true answer after that, without another pause.
TEST(StartupWaitBoundTest, GivesUpOnceTheAgentHasEnded) {
    ResetFakes(1000, 3);
    EXPECT_EQ(WaitWhileStartingUp(&FakeIsStartingUp, &FakePause, kPatientWatch),
              StartupOutcome::AgentEnded);
    EXPECT_EQ(s_calls, "QPQPQ");
}

// A start-up that is still under way when the limit is reached: the question
// at the limit is the last one; an answer of false at that moment still wins.
TEST(StartupWaitBoundTest, GivesUpAtTheLimitButTakesAFinalFalse) {
    const StartupWatch watch{&FakeAgentEnded, &FakeNow, std::chrono::milliseconds(30)};
    ResetFakes(1000, -1);
    EXPECT_EQ(WaitWhileStartingUp(&FakeIsStartingUp, &FakePause, watch), StartupOutcome::TimedOut);
    EXPECT_EQ(s_calls, "QPQPQPQ");

    ResetFakes(3, -1);
    EXPECT_EQ(WaitWhileStartingUp(&FakeIsStartingUp, &FakePause, watch), StartupOutcome::AgentUp);
    EXPECT_EQ(s_calls, "QPQPQPQ");
}

} // namespace
