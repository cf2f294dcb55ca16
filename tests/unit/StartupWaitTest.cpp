// The start-up poll, driven by plain function fakes that record every question
// and pause in order, so both the counts and the order are checked.
#include "startup/StartupWait.h"

#include <gtest/gtest.h>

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

void FakePause() {
    s_calls += 'P';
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
    void SetUp() override {
        s_trueAnswersLeft = GetParam().trueAnswers;
        s_calls.clear();
    }
};

// n true answers cost n + 1 questions and n pauses, each pause straight after
// a true answer and none after the final false one.
TEST_P(StartupWaitTest, PausesOnceAfterEachTrueAnswer) {
    WaitWhileStartingUp(&FakeIsStartingUp, &FakePause);
    EXPECT_EQ(s_calls, GetParam().expectedCalls);
    EXPECT_EQ(s_trueAnswersLeft, 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, StartupWaitTest,
                         ::testing::Values(PollCase{0, "Q"}, PollCase{1, "QPQ"},
                                           PollCase{3, "QPQPQPQ"}),
                         [](const ::testing::TestParamInfo<PollCase>& info) {
                             return "TrueAnswers" + std::to_string(info.param.trueAnswers);
                         });

} // namespace
