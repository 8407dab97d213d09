// The dialer's calls to the desk for a call that woke nobody.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "base/small_file.h"
#include "voice/escalation.h"
#include "voice/spool.h"
#include "voice/tests/dialer_test_env.h"

namespace wkup::voice {
namespace {

using testing::DialerTest;
using testing::Eventually;
using testing::FakeState;
using testing::ForkDialer;
using ::testing::HasSubstr;
using testing::JournalCapture;
namespace fs = std::filesystem;

TEST_F(DialerTest, AMissedCallCallsEachDeskNumberRoundAfterRoundUntilOneAcknowledges) {
  struct Case {
    std::vector<CallResult> second;  // the second desk number's calls
    std::vector<std::string> tail;
  };
  const CallResult silent{Outcome::NoAnswer, "not acknowledged"};
  const Case cases[] = {
      {{silent, silent}, {"escalation: 5550902 no answer (not acknowledged)", "escalation: nobody acknowledged"}},
      {{silent, {Outcome::Answered, "fake"}}, {"escalation: acknowledged by 5550902"}},
  };
  for (const Case& c : cases) {
    fake = std::make_shared<FakeState>();
    fs::remove_all(dir / "spool");
    fs::remove_all(dir / "calls.log");
    Configure("retries = 0\nescalate = 5550901 5550902\nescalate_rounds = 2\n");
    Orders({{"ANNA", "555-0100", "0700"}});
    Spool("555-0100");
    fake->script.results["555-0100"] = {{Outcome::NoAnswer, "480 Temporarily Unavailable"}};
    fake->script.results["5550901"] = {{Outcome::Busy, "486 Busy Here"}, {Outcome::Busy, "486 Busy Here"}};
    fake->script.results["5550902"] = c.second;
    Dial();
    std::vector<std::string> events = Events("555-0100");
    std::vector<std::string> expected = {
        "attempt 1 of 1: no answer (480 Temporarily Unavailable)",
        "end: not answered after 1 attempt",
        "escalation: calling 5550901 (round 1 of 2)",
        "escalation: 5550901 busy (486 Busy Here)",
        "escalation: calling 5550902 (round 1 of 2)",
        "escalation: 5550902 no answer (not acknowledged)",
        "escalation: calling 5550901 (round 2 of 2)",
        "escalation: 5550901 busy (486 Busy Here)",
        "escalation: calling 5550902 (round 2 of 2)",
    };
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(events, expected);
    EXPECT_EQ(fake->begun, (std::vector<std::string>{"555-0100", "5550901", "5550902", "5550901", "5550902"}));
  }
}

// The escalation is in the spool from the missed call's end to its own,
// so that the dialer after one that was killed during it calls the desk
// from the number and round it had come to.
TEST_F(DialerTest, AnEscalationOfADialerKilledDuringItIsTakenUpByTheNext) {
  struct Case {
    std::string killedAt;  // the desk number whose call the dialer is killed in
    int call;              // the how-manieth call to it
    std::vector<std::string> resumed;
  };
  const Case cases[] = {
      {"5550901",
       1,
       {"escalation: taken up again after the dialer ended", "escalation: calling 5550901 (round 1 of 2)",
        "escalation: 5550901 busy (486 Busy Here)", "escalation: calling 5550902 (round 1 of 2)",
        "escalation: acknowledged by 5550902"}},
      {"5550902",
       2,
       {"escalation: taken up again after the dialer ended", "escalation: calling 5550902 (round 2 of 2)",
        "escalation: acknowledged by 5550902"}},
  };
  const CallResult busy{Outcome::Busy, "486 Busy Here"};
  const CallResult silent{Outcome::NoAnswer, "not acknowledged"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.killedAt);
    fake = std::make_shared<FakeState>();
    fs::remove_all(dir / "spool");
    fs::remove_all(dir / "calls.log");
    fs::remove_all(dir / "journal");
    Configure("retries = 0\nescalate = 5550901 5550902\nescalate_rounds = 2\n");
    Orders({{"ANNA", "555-0100", "0700"}});
    Spool("555-0100");
    fake->script.results["555-0100"] = {{Outcome::NoAnswer, "480 Temporarily Unavailable"}};
    fake->script.results["5550901"] = {busy, busy};
    fake->script.results["5550902"] = {silent, silent};
    fake->script.journal = dir / "journal";
    fake->script.onBegin = [&](const CallRequest& request, int call) {
      if (request.number == c.killedAt && call == c.call) fake->script.hang = true;
    };
    auto killed = ForkDialer(Options());
    const size_t calls = c.call == 1 ? 2 : 5;  // the guest's, then the desk's up to the one killed in
    ASSERT_TRUE(Eventually([&] { return testing::ReadJournal(dir / "journal").size() == calls; }));
    kill(killed->pid(), SIGKILL);
    killed->Wait();
    PendingEscalations left = ReadEscalations(dir);
    ASSERT_EQ(left.escalations.size(), 1u);
    EXPECT_EQ(left.escalations[0].number, "555-0100");
    EXPECT_TRUE(SpoolEmpty()) << "the guest's call ended";
    std::vector<std::string> before = Events("555-0100");

    fake = std::make_shared<FakeState>();
    fake->script.results["5550901"] = {busy};
    Dial();
    std::vector<std::string> events = Events("555-0100");
    ASSERT_GE(events.size(), before.size());
    EXPECT_EQ(std::vector<std::string>(events.begin() + static_cast<long>(before.size()), events.end()),
              c.resumed);
    EXPECT_EQ(std::count(fake->begun.begin(), fake->begun.end(), "555-0100"), 0)
        << "the guest is not called again";
    EXPECT_TRUE(ReadEscalations(dir).escalations.empty());
  }
}

// An escalation that cannot be made ends with its reason and leaves
// nothing in the spool for later dialers.
TEST_F(DialerTest, AnEscalationThatCannotBeMadeEndsWithItsReason) {
  struct Case {
    std::string settings;
    std::string startFailure;
    std::string end;
  };
  const Case cases[] = {
      {"escalate = 5550901\n", "no network", "escalation: failed (no network)"},
      {"", "", "escalation: failed (escalate is not set)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    fake = std::make_shared<FakeState>();
    fs::remove_all(dir / "spool");
    fs::remove_all(dir / "calls.log");
    Configure(c.settings);
    SaveEscalation(dir, {"202612210700-WKUP0700.zvd-555-0100", "WKUP0700.zvd", "555-0100", "ANNA",
                         "Wake-up call not answered: ANNA.", 0, 1});
    fake->script.startFailure = c.startFailure;
    Dial();
    std::vector<std::string> events = Events("555-0100");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), c.end);
    EXPECT_TRUE(fake->begun.empty());
    EXPECT_TRUE(ReadEscalations(dir).escalations.empty());
  }
}

// A file of spool/escalations that holds no escalation (damaged, or a link
// planted by a member of the group) is reported and removed, never
// followed: left there, it would start the dialer again and again.
TEST_F(DialerTest, AnUnreadableEscalationIsReportedAndRemoved) {
  Configure("escalate = 5550901\n");
  MakeSpool(dir);
  const fs::path escalations = dir / "spool" / "escalations";
  Write("spool/escalations/202612210700-cut.esc", "zfax escalation 1\nmessage WKUP0700.zvd\n");
  Write("private.txt", "kept");
  fs::create_symlink(dir / "private.txt", escalations / "202612210701-\x1b[8m.esc");
  JournalCapture journal(dir / "journal.txt");
  Dial();
  std::vector<std::string> lines = journal.Lines();
  EXPECT_TRUE(fs::is_empty(escalations));
  EXPECT_EQ(Read("private.txt"), "kept");
  EXPECT_TRUE(fake->begun.empty());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("202612210700-cut.esc: not an escalation: cut short; removed"));
  EXPECT_THAT(lines[1], HasSubstr("202612210701-\\x1b[8m.esc: cannot open"));
  EXPECT_THAT(lines[1], HasSubstr("symbolic link; removed"));
}

}  // namespace
}  // namespace wkup::voice
