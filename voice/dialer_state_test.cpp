#include "voice/dialer_state.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wkup::voice {
namespace {

TEST(DialerStateTest, TheTextReadsBackAndAnOlderFileWithoutTheDropCountToo) {
  DialerState state;
  state.pid = 4711;
  state.engine = DialerState::Engine::Failed;
  state.since = 1766300400;
  state.backend = "sip";
  state.reason = "408 Request\x1b Timeout";
  state.droppedPackets = 250006;
  std::string text = DialerStateText(state);
  EXPECT_NE(text.find("\ndropped_rtp 250006\n"), std::string::npos) << text;
  EXPECT_NE(text.find("reason 408 Request\\x1b Timeout\n"), std::string::npos) << "escaped: " << text;
  std::optional<DialerState> read = ParseDialerState(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->pid, 4711);
  EXPECT_EQ(read->engine, DialerState::Engine::Failed);
  EXPECT_EQ(read->droppedPackets, 250006u);

  std::optional<DialerState> older =
      ParseDialerState("pid 12\nengine ready\nsince 1766300400\nbackend sip\nreason \n");
  ASSERT_TRUE(older);
  EXPECT_EQ(older->droppedPackets, 0u);
  EXPECT_FALSE(ParseDialerState("pid 12\nengine ready\nsince 1\nbackend sip\nreason \ndropped_rtp many\n"));
}

// Each state of the engine reads back as written; a lost registration is
// "engine registration lost" with its reason.
TEST(DialerStateTest, EveryEngineStateReadsBack) {
  for (DialerState::Engine engine : {DialerState::Engine::NotStarted, DialerState::Engine::Ready,
                                     DialerState::Engine::Failed, DialerState::Engine::RegistrationLost}) {
    DialerState state;
    state.engine = engine;
    state.reason = "the registration of sip:desk@192.0.2.1 is lost since 06:58:00: 408 Request Timeout";
    std::optional<DialerState> read = ParseDialerState(DialerStateText(state));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->engine, engine);
    EXPECT_EQ(read->reason, state.reason);
  }
  DialerState lost;
  lost.engine = DialerState::Engine::RegistrationLost;
  EXPECT_NE(DialerStateText(lost).find("\nengine registration lost\n"), std::string::npos);
}

// The moment a process started tells it from a later one of the same pid:
// the same for the same process, none for one that is gone.
TEST(DialerStateTest, AProcessIsKnownByWhenItStarted) {
  const std::string self = ProcessStart(getpid());
  ASSERT_FALSE(self.empty());
  EXPECT_EQ(ProcessStart(getpid()), self);
  EXPECT_NE(ProcessStart(1), self);
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(ProcessStart(child), "") << "reaped";
  DialerState state;
  state.process = self;
  std::optional<DialerState> read = ParseDialerState(DialerStateText(state));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->process, self);
}

}  // namespace
}  // namespace wkup::voice
