#include "voice/capacity.h"

#include <gtest/gtest.h>

#include "base/small_file.h"
#include "voice/message.h"
#include "voice/tests/voice_test_env.h"

namespace wkup::voice {
namespace {

using testing::VoiceDirTest;

class CapacityTest : public VoiceDirTest {
 protected:
  Settings Sip(const std::string& extra) const {
    return ParseSettings("backend = sip\nsip_uri = sip:{number}@192.0.2.1\n" + extra, "zfax.conf", dir);
  }
};

TEST_F(CapacityTest, ACallHoldsItsChannelForTheAnswerThePlaysAndTheKey) {
  struct Case {
    const char* settings;
    double seconds;  // with a 10 s message
  } cases[] = {
      {"", 4 + 3 * 10 + 2 + 1},
      {"plays = 1\n", 4 + 10 + 1},
      {"ring_seconds = 2\n", 2 + 3 * 10 + 2 + 1},
      {"plays = 1\nacknowledge = yes\nacknowledge_text = one two three four five six seven eight nine ten "
       "eleven twelve thirteen\n",
       4 + 10 + 1 + 0.5 + (0.5 + 13 / 2.6) + 5},
      {"plays = 2\nacknowledge = yes\nacknowledge_text = one two three four five six seven eight nine ten "
       "eleven twelve thirteen\nkey_wait_seconds = 30\n",
       4 + 2 * (10 + 0.5 + (0.5 + 13 / 2.6)) + 1 + 1 + 30},
      {"plays = 1\nsnooze_minutes = 10\n", 4 + 10 + 0.5 + (0.5 + 9 / 2.6) + 1 + 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    EXPECT_NEAR(SecondsPerCall(Sip(c.settings), 10), c.seconds, 0.01);
  }
}

TEST_F(CapacityTest, TheMessageLengthIsItsFilesOrEstimatedFromItsText) {
  Settings settings = Sip("message_text = Wake up now. {time}\n");
  // "Wake up now. It is seven o'clock." is seven words.
  EXPECT_NEAR(MessageSeconds(settings, "WKUP0700.zvd"), 0.5 + 7 / 2.6, 0.01);
  WriteSmallFile(dir / "WKUP0700.zvd", WavFile(std::string(2 * kSampleRate * 12, '\0')));
  EXPECT_NEAR(MessageSeconds(settings, "WKUP0700.zvd"), 12, 0.01);
}

TEST_F(CapacityTest, TheBusiestMinutesComeFirstWithTheirLastCall) {
  WriteSmallFile(dir / "WKUP0700.zvd", WavFile(std::string(2 * kSampleRate * 5, '\0')));
  WriteSmallFile(dir / "WKUP0715.zvd", WavFile(std::string(2 * kSampleRate * 5, '\0')));
  // 4 + 3 * 5 + 2 + 1 = 22 s a call.
  std::vector<int> minutes(100, 7 * 60);
  minutes.insert(minutes.end(), 9, 7 * 60 + 15);
  minutes.insert(minutes.end(), {6 * 60, 6 * 60, 23 * 60 + 59});
  std::vector<MinuteLoad> loads = BusiestMinutes(Sip("channels = 4\nlate_minutes = 5\n"), minutes);
  ASSERT_EQ(loads.size(), 3u);
  EXPECT_EQ(loads[0].minute, 7 * 60);
  EXPECT_EQ(loads[0].calls, 100);
  EXPECT_EQ(loads[0].lastStart, 24 * 22);
  EXPECT_EQ(loads[0].missed, 100 - 4 * 17) << "rounds begin at 0, 22, ... 352 s, before 6 whole minutes";
  EXPECT_EQ(loads[0].channelsNeeded, 12) << "9 rounds within 3 minutes";
  EXPECT_EQ(loads[1].minute, 7 * 60 + 15);
  EXPECT_EQ(loads[1].lastStart, 2 * 22);
  EXPECT_EQ(loads[1].missed, 0);
  EXPECT_EQ(loads[2].minute, 6 * 60);

  EXPECT_EQ(
      ReportCapacity(Sip("channels = 4\n"), minutes).text,
      "busiest minutes (channels 4, about 22 s a call):\n"
      "  07:00  100 calls, the last placed about 07:08:48 -- warning: more than 3 minutes late; channels = 12 "
      "would place them all within 3 minutes\n"
      "  07:15    9 calls, the last placed about 07:15:44\n"
      "  06:00    2 calls, the last placed about 06:00:00\n");
  EXPECT_FALSE(ReportCapacity(Sip("channels = 4\n"), minutes).missed);
  EXPECT_TRUE(ReportCapacity(Sip("channels = 4\nlate_minutes = 5\n"), minutes).missed);
  // No message file for 23:59: its length estimated from the default text.
  EXPECT_EQ(ReportCapacity(Sip("channels = 100\n"), {23 * 60 + 59}).text,
            "busiest minutes (channels 100, about 21 s a call):\n"
            "  23:59    1 call, the last placed about 23:59:00\n");
}

TEST_F(CapacityTest, OnlyTheDialerHasChannelsToCount) {
  for (const char* backend : {"log", "asterisk"}) {
    Settings settings = ParseSettings(std::string("backend = ") + backend + "\n", "zfax.conf", dir);
    EXPECT_EQ(ReportCapacity(settings, std::vector<int>(100, 420)).text, "") << backend;
  }
  EXPECT_EQ(ReportCapacity(Sip(""), {}).text, "");
}

}  // namespace
}  // namespace wkup::voice
