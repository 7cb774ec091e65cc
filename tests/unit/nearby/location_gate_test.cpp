// The location gate's holding of joins, against an authoriser the test answers for (Linux has
// no location permission to ask, so its own authoriser answers at once) and a clock the test
// moves.
#include <gtest/gtest.h>

#include "location_gate.hpp"

namespace {

using qlm::nearby::LocationAuthorisation;
using qlm::nearby::LocationAuthoriser;
using qlm::nearby::LocationGate;
using qlm::nearby::SystemLocationAuthoriser;
using State = LocationAuthorisation;

struct FakeAuthoriser : LocationAuthoriser {
  State state = State::notDetermined;
  int asked = 0;
  State status() override { return state; }
  void requestWhenInUse() override { ++asked; }
};

class Gate : public ::testing::Test {
 protected:
  struct Timer {
    std::chrono::milliseconds delay;
    std::function<void()> fire;
  };

  FakeAuthoriser *authoriser = nullptr;
  int made = 0;
  State initial = State::notDetermined;
  std::vector<Timer> timers;
  std::vector<std::string> ran;

  LocationGate gate{[this](LocationGate &) {
                      ++made;
                      auto a = std::make_unique<FakeAuthoriser>();
                      a->state = initial;
                      authoriser = a.get();
                      return a;
                    },
                    [this](std::chrono::milliseconds delay, std::function<void()> fire) {
                      timers.push_back({delay, std::move(fire)});
                    }};

  LocationGate::Action join(const std::string &name) {
    return [this, name] { ran.push_back(name); };
  }
  void answer(State state) {
    authoriser->state = state;
    gate.authorisationChanged();
  }
};

TEST_F(Gate, ADecidedAnswerLetsEveryJoinThroughAtOnce) {
  for (State state : {State::authorised, State::denied, State::restricted}) {
    LocationGate decided{[state](LocationGate &) {
                           auto a = std::make_unique<FakeAuthoriser>();
                           a->state = state;
                           return a;
                         },
                         [this](std::chrono::milliseconds delay, std::function<void()> fire) {
                           timers.push_back({delay, std::move(fire)});
                         }};
    ran.clear();
    decided.whenAuthorized(join("a"));
    decided.whenAuthorized(join("b"));
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"})) << int(state);
    EXPECT_EQ(decided.waiting(), 0u);
    EXPECT_TRUE(timers.empty()) << "no question, no time-out";
  }
}

TEST_F(Gate, TheAuthoriserIsMadeOnFirstUseOnly) {
  EXPECT_EQ(made, 0);
  gate.authorisationChanged(); // an answer before any join flushes nothing and makes nothing
  EXPECT_EQ(made, 0);
  gate.whenAuthorized(join("a"));
  gate.whenAuthorized(join("b"));
  EXPECT_EQ(made, 1);
}

TEST_F(Gate, ThreeJoinsWhileUndecidedAskOnceAndRunInOrderOnTheAnswer) {
  gate.whenAuthorized(join("a"));
  gate.whenAuthorized(join("b"));
  gate.whenAuthorized(join("c"));
  EXPECT_EQ(authoriser->asked, 1);
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].delay, std::chrono::seconds(60));
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(gate.waiting(), 3u);

  gate.authorisationChanged(); // still undecided: nothing moves
  EXPECT_TRUE(ran.empty());

  // A refusal is no failure: the joins run and their own outcomes decide.
  answer(State::denied);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(gate.waiting(), 0u);
}

TEST_F(Gate, AnUnansweredQuestionLetsTheJoinsRunAfterTheLimit) {
  gate.whenAuthorized(join("a"));
  gate.whenAuthorized(join("b"));
  ASSERT_EQ(timers.size(), 1u);
  timers[0].fire();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
  // The answer that comes later finds no one waiting.
  answer(State::authorised);
  EXPECT_EQ(ran.size(), 2u);
}

TEST_F(Gate, AnAnswerBeforeTheLimitLeavesTheLateCheckWithNothingToDo) {
  gate.whenAuthorized(join("a"));
  answer(State::authorised);
  EXPECT_EQ(ran, (std::vector<std::string>{"a"}));
  ASSERT_EQ(timers.size(), 1u);
  timers[0].fire();
  EXPECT_EQ(ran, (std::vector<std::string>{"a"}));
}

TEST_F(Gate, AStaleCheckDoesNotReleaseTheJoinsOfALaterQuestion) {
  // The first question is settled by a flush while the system still reports it undecided, so
  // the next join asks again; the first question's check must leave that one waiting.
  gate.whenAuthorized(join("a"));
  gate.flush();
  gate.whenAuthorized(join("b"));
  EXPECT_EQ(authoriser->asked, 2);
  ASSERT_EQ(timers.size(), 2u);
  timers[0].fire();
  EXPECT_EQ(ran, (std::vector<std::string>{"a"}));
  EXPECT_EQ(gate.waiting(), 1u);
  timers[1].fire();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
}

TEST_F(Gate, AJoinQueuedByAFlushedJoinWaitsForItsOwnQuestion) {
  gate.whenAuthorized([this] {
    ran.push_back("a");
    gate.whenAuthorized(join("again"));
  });
  timers[0].fire(); // unanswered: the status is still undecided when "a" runs
  EXPECT_EQ(ran, (std::vector<std::string>{"a"}));
  EXPECT_EQ(gate.waiting(), 1u);
  EXPECT_EQ(authoriser->asked, 2);
  answer(State::authorised);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "again"}));
}

TEST(SystemLocation, ThisMachineAnswersAuthorisedAtOnce) {
  SystemLocationAuthoriser system;
  EXPECT_EQ(system.status(), State::authorised);
  bool scheduled = false, ran = false;
  LocationGate gate{[](LocationGate &) { return std::make_unique<SystemLocationAuthoriser>(); },
                    [&](std::chrono::milliseconds, std::function<void()>) { scheduled = true; }};
  gate.whenAuthorized([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_FALSE(scheduled);
}

} // namespace
