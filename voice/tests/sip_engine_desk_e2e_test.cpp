// The desk's telephones the whole way: many guests missed at once reach two
// desk telephones of one line each, and what a desk telephone hears.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <set>

#include "base/small_file.h"
#include "voice/escalation.h"
#include "voice/message.h"
#include "voice/service_messages.h"
#include "voice/settings.h"
#include "voice/tests/sip_engine_env.h"

namespace wkup::voice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;

// The moment of a calls.log line, from its stamp.
std::time_t StampOf(const std::string& line) {
  std::tm local{};
  if (strptime(line.c_str(), "%Y-%m-%d %H:%M:%S", &local) == nullptr) return 0;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

// The moments of the lines holding part, in order.
std::vector<std::time_t> StampsOf(const std::string& log, const std::string& part) {
  std::vector<std::time_t> stamps;
  for (const std::string& line : Lines(log))
    if (line.find(part) != std::string::npos) stamps.push_back(StampOf(line));
  return stamps;
}

SoundStat Heard(const fs::path& recording) {
  SoundStat stat;
  // The phone writes the recording's length when its side of the call ends.
  for (auto end = Clock::now() + 10s; Clock::now() < end && stat.seconds <= 0; std::this_thread::sleep_for(200ms))
    stat = Measure(recording);
  return stat;
}

// 50 guests miss their calls at once; the two desk telephones have one line
// each (busy while in a call) and press a key once they have heard the
// list. Every guest's call is placed as the 20 channels allow, each missed
// call is acknowledged, no desk telephone is ever called while it is in a
// call, and one desk call reads several missed calls out.
TEST_F(WholeWayTest, FiftyMissesAreAllAcknowledgedByTwoOneLineDeskTelephones) {
  constexpr int kGuests = 50;
  auto sipp = Sipp(dir, "noanswer.xml", kGuests, 600s);
  ASSERT_TRUE(sipp->Started());
  PhoneExtras oneLine;
  oneLine.lines = 1;
  Phone first(dir, 0, {"5550411"}, Phone::AnswersAndKeepsPressing, true, "", "", oneLine);
  Phone second(dir, 1, {"5550412"}, Phone::AnswersAndKeepsPressing, true, "", "", oneLine);
  for (Phone* desk : {&first, &second}) ASSERT_TRUE(desk->AwaitRegistered(10s)) << desk->Output();
  std::vector<std::string> records, numbers;
  for (int i = 0; i < kGuests; ++i) {
    numbers.push_back("5559" + std::to_string(1000 + i));
    records.push_back(OrderRecord("G" + std::to_string(i), numbers.back(), "0700"));
  }
  Orders(records);
  Configure("channels = 20\nretries = 0\nring_seconds = 3\nescalate = 5550411 5550412\n");
  CallRun();
  std::string log = AwaitLog(" -- escalation: acknowledged by ", kGuests, 900s);

  EXPECT_EQ(Count(log, " -- end: not answered after 1 attempt"), kGuests) << log;
  EXPECT_EQ(Count(log, " -- escalation: acknowledged by "), kGuests) << log;
  EXPECT_EQ(Count(log, " busy ("), 0) << "no desk telephone was called while in a call: " << log;
  EXPECT_EQ(Count(log, "nobody acknowledged"), 0) << log;
  for (const std::string& number : numbers)
    EXPECT_EQ(Count(log, number + " -- escalation: acknowledged by "), 1) << number;
  const std::string invites = RegistrarLog();
  for (const std::string& number : numbers)
    EXPECT_EQ(Count(invites, "INVITE to " + number + "\n"), 1) << number << ": one call, never held back";

  // The guests' calls went as the channels allow: three rounds of 20 of
  // ring_seconds, whatever the desk calls meanwhile.
  const std::vector<std::time_t> handed = StampsOf(log, " -- handed to the dialer as ");
  const std::vector<std::time_t> attempts = StampsOf(log, " -- attempt 1 of 1: ");
  const std::vector<std::time_t> acknowledged = StampsOf(log, " -- escalation: acknowledged by ");
  ASSERT_EQ(handed.size(), static_cast<size_t>(kGuests));
  ASSERT_EQ(attempts.size(), static_cast<size_t>(kGuests));
  EXPECT_LE(attempts.back() - handed.front(), 3 * (3 + 2) + 5) << log;
  const std::time_t last = acknowledged.back() - handed.front();
  RecordProperty("last_acknowledgement_s", std::to_string(last));
  std::printf("50 misses, two one-line desks: the last acknowledged %ld s after the first hand-over; desk calls "
              "%d and %d\n",
              static_cast<long>(last), first.Answered(), second.Answered());

  // What the desks heard: one recording a desk call, each of speech.
  const int deskCalls = first.Answered() + second.Answered();
  EXPECT_GE(deskCalls, 5) << "at most ten missed calls a desk call";
  EXPECT_LE(deskCalls, 20) << "the missed calls that wait are read out together";
  for (Phone* desk : {&first, &second}) {
    std::vector<fs::path> heard = HeardRecordings(desk->Recordings());
    EXPECT_EQ(static_cast<int>(heard.size()), desk->Answered()) << desk->Output();
    for (const fs::path& recording : heard) EXPECT_GT(Heard(recording).rms, 0.01) << recording;
  }
  EXPECT_EQ(sipp->WaitExit(30s), 0) << "SIPp saw exactly " << kGuests << " calls";
}

// A desk telephone that answers and presses nothing hears the list once and
// the request for a key once (not at the list's end as well, nor plays
// times), then key_wait_seconds of silence; the next number's call is its
// own.
TEST_F(WholeWayTest, ADeskTelephoneHearsTheListAndTheRequestOnce) {
  Phone guest(dir, 0, {"5550410"}, Phone::Rings);
  Phone desk(dir, 1, {"5550411"}, Phone::Answers, true);
  for (Phone* phone : {&guest, &desk}) ASSERT_TRUE(phone->AwaitRegistered(10s)) << phone->Output();
  Configure(
      "ring_seconds = 3\nretries = 0\nplays = 3\nkey_wait_seconds = 2\nescalate = 5550411\n"
      "escalate_rounds = 1\n");
  Orders({OrderRecord("ERIC HALL", "555-0410", "0700")});
  CallRun();
  std::string log = AwaitLog("escalation: nobody acknowledged", 1, 90s);
  EXPECT_THAT(log, HasSubstr("555-0410 -- escalation: 5550411 no answer (not acknowledged)")) << log;
  const Settings settings = LoadSettings(dir / "voice");
  ServiceMessages messages(settings, ServiceMessagesDir(dir));
  const double list = Seconds(ReadWavSamples(
      messages.Spoken(DeskText({EscalationEntry("ERIC HALL", "555-0410", "07:00", "1 High Street")}))));
  const double request = Seconds(ReadWavSamples(messages.Spoken(settings.acknowledgeText)));
  std::vector<fs::path> heard = HeardRecordings(desk.Recordings());
  ASSERT_EQ(heard.size(), 1u) << desk.Output();
  SoundStat stat = Heard(heard[0]);
  EXPECT_GT(stat.rms, 0.01) << "speech, not silence";
  EXPECT_NEAR(stat.seconds, list + 0.5 + request + 2, 1.0)
      << "the list (" << list << " s), the request once (" << request << " s), the wait for a key";
}

}  // namespace
}  // namespace wkup::voice
