// The dialer's calls to the desk for a call that woke nobody.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <regex>

#include "base/service_dir.h"
#include "base/small_file.h"
#include "voice/escalation.h"
#include "voice/message.h"
#include "voice/service_messages.h"
#include "voice/spool.h"
#include "voice/status.h"
#include "voice/tests/dialer_test_env.h"

namespace wkup::voice {
namespace {

using testing::AsOperator;
using testing::DialerTest;
using testing::Eventually;
using testing::FakeState;
using testing::ForkDialer;
using ::testing::HasSubstr;
using testing::JournalCapture;
using testing::kOperator;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const CallResult kBusy{Outcome::Busy, "486 Busy Here"};
const CallResult kRangOut{Outcome::NoAnswer, "rang 30 s"};
const CallResult kSilent{Outcome::NoAnswer, "not acknowledged"};
const CallResult kGuestAway{Outcome::NoAnswer, "480 Temporarily Unavailable"};

// The events of number with the times of "called again at" taken out.
std::vector<std::string> Untimed(const std::vector<std::string>& events) {
  std::vector<std::string> out;
  for (const std::string& event : events)
    out.push_back(std::regex_replace(event, std::regex("called again at [0-9:]+"), "called again at T"));
  return out;
}

TEST(EscalationTextTest, NamesEachGuestsNumberTimeAndAddressAndHowMany) {
  const DeskEntry muller = EscalationEntry("M\x81LLER", "555-0410", "07:00", "1 High Street");
  EXPECT_EQ(muller.who, "M\xC3\xBCLLER, number 5 5 5 0 4 1 0");
  EXPECT_EQ(muller.when, "seven o'clock in the morning");
  EXPECT_EQ(muller.where, "1 High Street");
  EXPECT_EQ(DeskText({muller}),
            "Wake-up call not answered: M\xC3\xBCLLER, number 5 5 5 0 4 1 0, wake-up time "
            "seven o'clock in the morning, 1 High Street.");
  const DeskEntry nobody = EscalationEntry("", "101", "AB12", "");
  EXPECT_EQ(DeskText({nobody}), "Wake-up call not answered: no name, number 1 0 1, wake-up time AB12.");
  const DeskEntry later = EscalationEntry("ZOE", "102", "07:15", "");
  EXPECT_EQ(DeskText({muller, nobody, later, muller}),
            "4 wake-up calls not answered: at seven o'clock in the morning, M\xC3\xBCLLER, number 5 5 5 0 4 1 0, "
            "1 High Street. At AB12, no name, number 1 0 1. At seven fifteen in the morning, ZOE, number 1 0 2. "
            "At seven o'clock in the morning, M\xC3\xBCLLER, number 5 5 5 0 4 1 0, 1 High Street.");
  EXPECT_EQ(DeskText({later, later}),
            "2 wake-up calls not answered: at seven fifteen in the morning, ZOE, number "
            "1 0 2. ZOE, number 1 0 2.")
      << "a time said once for the calls of that time that follow one another";
  EXPECT_EQ(DeskText({nobody}).find("press"), std::string::npos) << "the request is the prompt's, said once";
}

// The desk numbers in turn, round after round: a busy number called again
// within its round, one that rings out or stays silent followed by the
// next, the next round a pause later.
TEST_F(DialerTest, AMissedCallCallsEachDeskNumberRoundAfterRoundUntilOneAcknowledges) {
  struct Case {
    const char* what;
    std::vector<CallResult> first, second;  // the desk numbers' calls
    std::vector<std::string> events;
    std::vector<std::string> begun;  // the desk numbers dialled
  };
  const Case cases[] = {
      {"nobody acknowledges",
       {kRangOut, kRangOut},
       {kSilent, kSilent},
       {"escalation: calling 5550901 (round 1 of 2)", "escalation: 5550901 no answer (rang 30 s)",
        "escalation: calling 5550902 (round 1 of 2)", "escalation: 5550902 no answer (not acknowledged)",
        "escalation: calling 5550901 (round 2 of 2)", "escalation: 5550901 no answer (rang 30 s)",
        "escalation: calling 5550902 (round 2 of 2)", "escalation: 5550902 no answer (not acknowledged)",
        "escalation: nobody acknowledged"},
       {"5550901", "5550902", "5550901", "5550902"}},
      {"a busy desk is called again, not passed over",
       {kBusy, kBusy},
       {},
       {"escalation: calling 5550901 (round 1 of 2)",
        "escalation: 5550901 busy (486 Busy Here): called again at T",
        "escalation: calling 5550901 (round 1 of 2)",
        "escalation: 5550901 busy (486 Busy Here): called again at T",
        "escalation: calling 5550901 (round 1 of 2)", "escalation: acknowledged by 5550901"},
       {"5550901", "5550901", "5550901"}},
      {"busy six times in a row: the next number",
       {kBusy, kBusy, kBusy, kBusy, kBusy, kBusy},
       {},
       {"escalation: calling 5550901 (round 1 of 2)",
        "escalation: 5550901 busy (486 Busy Here): called again at T",
        "escalation: calling 5550901 (round 1 of 2)",
        "escalation: 5550901 busy (486 Busy Here): called again at T",
        "escalation: calling 5550901 (round 1 of 2)",
        "escalation: 5550901 busy (486 Busy Here): called again at T",
        "escalation: calling 5550901 (round 1 of 2)",
        "escalation: 5550901 busy (486 Busy Here): called again at T",
        "escalation: calling 5550901 (round 1 of 2)",
        "escalation: 5550901 busy (486 Busy Here): called again at T",
        "escalation: calling 5550901 (round 1 of 2)", "escalation: 5550901 busy (486 Busy Here), 6 times in a row",
        "escalation: calling 5550902 (round 1 of 2)", "escalation: acknowledged by 5550902"},
       {"5550901", "5550901", "5550901", "5550901", "5550901", "5550901", "5550902"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    Configure("retries = 0\nescalate = 5550901 5550902\nescalate_rounds = 2\nescalate_retry_seconds = 1\n");
    Orders({{"ANNA", "555-0100", "0700"}});
    Spool("555-0100");
    fake->script.results["555-0100"] = {kGuestAway};
    fake->script.results["5550901"] = c.first;
    fake->script.results["5550902"] = c.second;
    Dial();
    std::vector<std::string> expected = {"attempt 1 of 1: no answer (480 Temporarily Unavailable)",
                                         "end: not answered after 1 attempt"};
    expected.insert(expected.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(Untimed(Events("555-0100")), expected);
    std::vector<std::string> begun = c.begun;
    begun.insert(begun.begin(), "555-0100");
    EXPECT_EQ(fake->begun, begun);
    EXPECT_TRUE(ReadEscalations(dir).escalations.empty());
  }
}

// What a desk call plays: the list of the missed calls, then the request
// for a key, once (not again at the list's end, nor plays times); a key
// counts only once the list has been heard.
TEST_F(DialerTest, ADeskCallSaysItsListAndItsRequestOnce) {
  Configure("retries = 0\nplays = 3\nescalate = 5550901\n");
  Orders({{"ANNA", "555-0100", "0700"}});
  Spool("555-0100");
  fake->script.results["555-0100"] = {kGuestAway};
  Dial();
  ASSERT_EQ(fake->requests.size(), 2u);
  const CallRequest& desk = fake->requests.back();
  const Settings settings = LoadDialerSettings(dir / "voice");
  ServiceMessages messages(settings, ServiceMessagesDir(dir));
  const std::string list = DeskText({EscalationEntry("ANNA", "555-0100", "07:00", "1 High Street")});
  EXPECT_EQ(desk.number, "5550901");
  EXPECT_EQ(desk.message, messages.Spoken(list));
  EXPECT_EQ(desk.acknowledgePrompt, messages.Spoken("Please press any key on your telephone."));
  EXPECT_TRUE(desk.acknowledge);
  EXPECT_EQ(desk.plays, 1);
  EXPECT_EQ(desk.keysFrom.count(), static_cast<long long>(Seconds(ReadWavSamples(desk.message)) * 1000));
  EXPECT_GT(desk.keysFrom, 1s);
  EXPECT_EQ(fake->requests.front().plays, 0) << "a guest's call plays its message as plays says";
}

// Guests missed while the desk is being called wait for its line and are
// read out together in its next call; one key acknowledges them all. 50
// misses, two desk telephones of one line each that take every call, 20
// channels: nobody is ever told "busy" by a desk the dialer is calling, no
// more calls than channels are in progress at once, and every guest's call
// was begun before any desk call took a channel.
TEST_F(DialerTest, FiftyMissesReachTwoOneLineDesksWithinTheChannels) {
  Configure("retries = 0\nchannels = 20\nescalate = 5550901 5550902\nescalate_retry_seconds = 1\n");
  std::vector<testing::Order> orders;
  for (int i = 0; i < 50; ++i) {
    std::string number = "555-" + std::to_string(2000 + i);
    orders.push_back({"GUEST " + std::to_string(i), number, "0700"});
    Spool(number);
    fake->script.results[number] = {kGuestAway};
  }
  Orders(orders);
  fake->script.oneLine = {"5550901", "5550902"};
  fake->script.callTime = 50ms;
  Dial();
  int acknowledged = 0, busy = 0;
  for (const std::string& line : Lines()) {
    acknowledged += line.find("-- escalation: acknowledged by 5550901") != std::string::npos;
    busy += line.find("busy (486") != std::string::npos;
  }
  EXPECT_EQ(acknowledged, 50);
  EXPECT_EQ(busy, 0);
  EXPECT_LE(fake->mostAtOnce, 20);
  auto firstDesk = std::find(fake->begun.begin(), fake->begun.end(), "5550901");
  EXPECT_EQ(firstDesk - fake->begun.begin(), 50) << "the guests' calls first";
  size_t deskCalls = 0;
  for (const CallRequest& request : fake->requests) deskCalls += request.number == "5550901";
  EXPECT_GE(deskCalls, 5u) << "at most ten guests a call";
  EXPECT_LE(deskCalls, 10u) << "the guests who wait are read out together";
  EXPECT_TRUE(ReadEscalations(dir).escalations.empty());
}

// A desk call takes a channel only when the guests' calls due before it
// would end have theirs: two guests due two seconds after the misses, on
// two channels, are begun on time and the desk is called after them.
TEST_F(DialerTest, AGuestsCallIsNeverHeldBackByADeskCall) {
  Configure("retries = 0\nchannels = 2\nescalate = 5550901\n");
  Orders({{"ANNA", "555-0100", "0700"},
          {"BERT", "555-0101", "0700"},
          {"CARL", "555-0102", "0700"},
          {"DORA", "555-0103", "0700"}});
  const std::time_t later = std::time(nullptr) + 2;
  for (const char* number : {"555-0100", "555-0101", "555-0102", "555-0103"}) Spool(number);
  for (CallJob job : ReadJobs(dir).jobs) {
    if (job.number != "555-0102" && job.number != "555-0103") continue;
    job.next = later;
    SaveJob(dir, job);
  }
  fake->script.results["555-0100"] = {kGuestAway};
  fake->script.results["555-0101"] = {kGuestAway};
  std::map<std::string, std::time_t> begun;
  fake->script.onBegin = [&](const CallRequest& request, int) { begun[request.number] = std::time(nullptr); };
  Dial();
  EXPECT_EQ(fake->begun, (std::vector<std::string>{"555-0100", "555-0101", "555-0102", "555-0103", "5550901"}))
      << "the two missed read out in one desk call, after the guests' calls";
  EXPECT_LE(begun["555-0102"], later + 1);
  EXPECT_LE(begun["555-0103"], later + 1);
  EXPECT_LE(fake->mostAtOnce, 2);
  EXPECT_EQ(Events("555-0100").back(), "escalation: acknowledged by 5550901");
  EXPECT_EQ(Events("555-0101").back(), "escalation: acknowledged by 5550901");
}

// The escalation is in the service's folder from the missed call's end to
// its own, so that the dialer after one that was killed during it calls
// the desk from the number and round it had come to.
TEST_F(DialerTest, AnEscalationOfADialerKilledDuringItIsTakenUpByTheNext) {
  struct Case {
    std::string killedAt;  // the desk number whose call the dialer is killed in
    int call;              // the how-manieth call to it
    size_t calls;          // the guest's and the desk's, up to the one killed in
    std::vector<std::string> resumed;
  };
  const Case cases[] = {
      {"5550901",
       1,
       2,
       {"escalation: taken up again after the dialer ended", "escalation: calling 5550901 (round 1 of 2)",
        "escalation: 5550901 no answer (rang 30 s)", "escalation: calling 5550902 (round 1 of 2)",
        "escalation: acknowledged by 5550902"}},
      {"5550902",
       2,
       5,
       {"escalation: taken up again after the dialer ended", "escalation: calling 5550902 (round 2 of 2)",
        "escalation: acknowledged by 5550902"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.killedAt);
    Reset();
    fs::remove_all(dir / "service");
    fs::remove_all(dir / "journal");
    Configure("retries = 0\nescalate = 5550901 5550902\nescalate_rounds = 2\n");
    Orders({{"ANNA", "555-0100", "0700"}});
    Spool("555-0100");
    fake->script.results["555-0100"] = {kGuestAway};
    fake->script.results["5550901"] = {kRangOut, kRangOut};
    fake->script.results["5550902"] = {kSilent, kSilent};
    fake->script.journal = dir / "journal";
    fake->script.onBegin = [&](const CallRequest& request, int call) {
      if (request.number == c.killedAt && call == c.call) fake->script.hang = true;
    };
    auto killed = ForkDialer(Options());
    ASSERT_TRUE(Eventually([&] { return testing::ReadJournal(dir / "journal").size() == c.calls; }));
    kill(killed->pid(), SIGKILL);
    killed->Wait();
    PendingEscalations left = ReadEscalations(dir);
    ASSERT_EQ(left.escalations.size(), 1u);
    EXPECT_EQ(left.escalations[0].number, "555-0100");
    EXPECT_TRUE(SpoolEmpty()) << "the guest's call ended";
    std::vector<std::string> before = Events("555-0100");

    fake = std::make_shared<FakeState>();
    fake->script.results["5550901"] = {kRangOut};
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
// nothing for later dialers.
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
    Reset();
    Configure(c.settings);
    PendingEscalation escalation;
    escalation.id = "202612210700-WKUP0700.zvd-555-0100";
    escalation.message = "WKUP0700.zvd";
    escalation.number = "555-0100";
    escalation.name = "ANNA";
    escalation.entry = "ANNA, number 5 5 5 0 1 0 0";
    escalation.address = "1 High Street";
    SaveEscalation(dir, escalation);
    fake->script.startFailure = c.startFailure;
    Dial();
    std::vector<std::string> events = Events("555-0100");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), c.end);
    EXPECT_TRUE(fake->begun.empty());
    EXPECT_TRUE(ReadEscalations(dir).escalations.empty());
  }
}

// A file of service/escalations that holds no escalation (damaged, or a
// link) is reported and removed, never followed: left there, it would be
// looked at again and again.
TEST_F(DialerTest, AnUnreadableEscalationIsReportedAndRemoved) {
  Configure("escalate = 5550901\n");
  const fs::path escalations = dir / "service" / "escalations";
  fs::create_directories(escalations);
  fs::permissions(dir / "service", fs::perms(0750));
  fs::permissions(escalations, fs::perms(0750));
  Write("service/escalations/202612210700-cut.esc", "zfax escalation 1\nmessage WKUP0700.zvd\n");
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
  EXPECT_THAT(lines[1], HasSubstr("refused " + escalations.string() + "/202612210701-\\x1b[8m.esc: "));
  EXPECT_THAT(lines[1], HasSubstr("is a symbolic link; removed"));
}

// An operator of the group who plants an escalation: in the service's
// folder they cannot; one there that is not the service user's, and one
// an operator wrote where an earlier release kept them, are refused with
// the reason, removed and never spoken. One the service user left there
// is taken up, spoken from its facts, never from its text.
TEST_F(DialerTest, AnEscalationPlantedByAnOperatorIsRefusedAndNeverSpoken) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to be an operator";
  const gid_t group = testing::ShareWithOperators(dir);
  Configure("escalate = 5550901\n");
  Orders({{"ANNA", "555-0100", "0700"}, {"BERT", "555-0101", "0700"}});
  MakeSpool(dir);  // the group's
  const fs::path own = dir / "service" / "escalations";
  MakeServiceDir(dir, "escalations");
  const std::string planted =
      "zfax escalation 1\nmessage WKUP0700.zvd\nnumber 555-0101\nname BERT\nentry Fire%20alarm.\nnext 0\n"
      "round 1\nend\n";
  EXPECT_EQ(AsOperator(group,
                       [&] {
                         int fd = open((own / "x.esc").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640);
                         return fd < 0 && errno == EACCES ? 0 : 1;
                       }),
            0)
      << "the service's folder is closed to operators";
  WriteSmallFile(own / "202612210701-WKUP0700.zvd-5550101.esc", planted, 0640);
  ASSERT_EQ(chown((own / "202612210701-WKUP0700.zvd-5550101.esc").c_str(), kOperator, group), 0);
  // Where an earlier release kept them, the group may write.
  const fs::path old = dir / "spool" / "escalations";
  fs::create_directories(old);
  ASSERT_EQ(chown(old.c_str(), 0, group), 0);
  ASSERT_EQ(chmod(old.c_str(), 0770), 0);
  EXPECT_EQ(AsOperator(group,
                       [&] {
                         WriteSmallFile(old / "202612210702-WKUP0700.zvd-5550101.esc",
                                        std::string(planted).replace(planted.find("entry"), 5, "text"), 0660);
                         return 0;
                       }),
            0);
  WriteSmallFile(old / "202612210700-WKUP0700.zvd-5550100.esc",
                 "zfax escalation 1\nmessage WKUP0700.zvd\nnumber 555-0100\nname ANNA\ntext Fire%20alarm.\n"
                 "next 0\nround 1\nend\n",
                 0660);
  JournalCapture journal(dir / "journal.txt");
  Dial();
  std::vector<std::string> lines = journal.Lines();
  ASSERT_EQ(lines.size(), 2u) << ReadSmallFile(dir / "journal.txt");
  EXPECT_THAT(lines[0], HasSubstr("refused " + (own / "202612210701-WKUP0700.zvd-5550101.esc").string() + ": "));
  EXPECT_THAT(lines[0], HasSubstr(" belongs to nobody (uid 65534), not to root (uid 0), the owner of "));
  EXPECT_THAT(lines[1], HasSubstr("202612210702-WKUP0700.zvd-5550101.esc: it belongs to nobody (uid 65534), not "
                                  "to the service user root (uid 0); removed"));
  EXPECT_FALSE(fs::exists(old)) << "the old folder is emptied and gone";
  EXPECT_TRUE(fs::is_empty(own));
  const Settings settings = LoadDialerSettings(dir / "voice");
  ServiceMessages messages(settings, ServiceMessagesDir(dir));
  ASSERT_EQ(fake->requests.size(), 1u) << "one desk call, for the service user's own file";
  EXPECT_EQ(fake->requests[0].message,
            messages.Spoken(DeskText({EscalationEntry("ANNA", "555-0100", "07:00", "1 High Street")})));
  EXPECT_EQ(Events("555-0101"), std::vector<std::string>{}) << "nothing of the planted ones reaches calls.log";
  EXPECT_EQ(Events("555-0100"), (std::vector<std::string>{"escalation: taken up again after the dialer ended",
                                                          "escalation: calling 5550901 (round 1 of 2)",
                                                          "escalation: acknowledged by 5550901"}));
  size_t made = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(ServiceMessagesDir(dir))) ++made;
  EXPECT_EQ(made, 2u) << "the list of the call taken up and the request: no planted text was spoken";
}

// An operator's `zfax status` shows the running dialer (whose lock only
// the service user can open) and the missed call whose desk call rings.
TEST_F(DialerTest, AnOperatorsStatusShowsTheDialerAndTheDesksCall) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to be an operator";
  const gid_t group = testing::ShareWithOperators(dir);
  Configure("retries = 0\nescalate = 5550901\n");
  Orders({{"ANNA", "555-0100", "0700"}});
  Spool("555-0100");
  fake->script.results["555-0100"] = {kGuestAway};
  fake->script.journal = dir / "journal";
  fake->script.onBegin = [&](const CallRequest& request, int) {
    if (request.number == "5550901") fake->script.hang = true;
  };
  auto dialer = ForkDialer(Options());
  ASSERT_TRUE(Eventually([&] { return testing::ReadJournal(dir / "journal").size() == 2; }));
  const pid_t pid = dialer->pid();
  const int seen = AsOperator(group, [&] {
    const std::string status = SpoolStatus(dir, std::time(nullptr));
    const bool shown =
        status.starts_with("dialer: running (pid " + std::to_string(pid) + ")\n") &&
        status.find("calling the desk: 1\n  WKUP0700.zvd 555-0100 \"ANNA\" -- desk number 1, round 1\n") !=
            std::string::npos;
    if (!shown) std::fprintf(stderr, "%s", status.c_str());
    return shown ? 0 : 1;
  });
  EXPECT_EQ(seen, 0);
  kill(pid, SIGTERM);
  EXPECT_EQ(dialer->Wait(), 0);
}

}  // namespace
}  // namespace wkup::voice
