#include "voice/asterisk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/failure.h"
#include "base/small_file.h"
#include "voice/tests/voice_test_env.h"

namespace wkup::voice {
namespace {

using testing::VoiceDirTest;
namespace fs = std::filesystem;

Settings FixtureSettings() {
  Settings s = DefaultSettings("/srv/wkup/voice");
  s.backend = CallBackend::Asterisk;
  s.channel = "PJSIP/{number}@trunk";
  s.callerNumber = "5550000";
  s.retries = 2;
  s.retrySeconds = 300;
  s.ringSeconds = 25;
  s.plays = 2;
  return s;
}

std::string Fixture(const std::string& name) {
  return ReadSmallFile(fs::path(WKUP_VOICE_SOURCE_DIR) / "tests" / "fixtures" / name);
}

TEST(CallFileTest, MatchesTheFixtureByteForByte) {
  EXPECT_EQ(CallFileText(FixtureSettings(), "/srv/wkup/voice/WKUP0700", "555-0100"), Fixture("wakeup.call"));
}

TEST(CallFileTest, WithAcknowledgementTheCallRunsTheShippedContext) {
  Settings s = FixtureSettings();
  s.acknowledge = true;
  EXPECT_EQ(CallFileText(s, "/srv/wkup/voice/WKUP0700", "555-0100", "/srv/wkup/voice/acknowledge"),
            Fixture("wakeup-acknowledge.call"));
  EXPECT_THROW(CallFileText(s, "/m/W", "1"), Failure) << "no prompt";
  EXPECT_THROW(CallFileText(s, "/m/W", "1", "/m/a,b"), Failure);
  std::string context = ReadSmallFile(fs::path(WKUP_VOICE_SOURCE_DIR) / "asterisk-wakeup.conf");
  for (const char* needed : {"[wkup-wakeup]", "exten => s,1,", "[wkup-wakeup-check]", "exten => acknowledged,1,",
                             "GOTO:wkup-wakeup^acknowledged^1"})
    EXPECT_NE(context.find(needed), std::string::npos) << needed;
  for (const char* variable :
       {"WKUP_CHANNEL", "WKUP_MESSAGE", "WKUP_PROMPT", "WKUP_PLAYS", "WKUP_LEFT", "WKUP_RETRY", "WKUP_RING"}) {
    EXPECT_NE(context.find(std::string("${") + variable + "}"), std::string::npos) << variable << " is used";
    EXPECT_NE(Fixture("wakeup-acknowledge.call").find(std::string("Setvar: ") + variable + "="), std::string::npos)
        << variable << " is set";
  }
}

TEST(CallFileTest, CallerIdLinesFollowTheSettings) {
  Settings s = FixtureSettings();
  s.callerNumber.clear();
  EXPECT_NE(CallFileText(s, "/m/W", "1").find("\nCallerID: \"Wake-up call\"\n"), std::string::npos);
  s.callerName.clear();
  EXPECT_EQ(CallFileText(s, "/m/W", "1").find("CallerID"), std::string::npos);
  s.callerNumber = "42";
  EXPECT_NE(CallFileText(s, "/m/W", "1").find("\nCallerID: <42>\n"), std::string::npos);
}

TEST(CallFileTest, HostileNumbersCannotAddLines) {
  for (const char* number : {"555\nApplication: System\nData: rm -rf /", "555;0100", "\"555\"", "555@evil",
                             "../../5", " 5 5 5 ", "555\rMaxRetries: 99"}) {
    std::string text = CallFileText(FixtureSettings(), "/m/W", number);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7) << number;
    EXPECT_EQ(text.find('\r'), std::string::npos) << number;
    EXPECT_THAT(text.substr(0, text.find('\n')), ::testing::MatchesRegex("Channel: PJSIP/[0-9A-Za-z]+@trunk"));
  }
  EXPECT_THROW(CallFileText(FixtureSettings(), "/m/W", ";;"), Failure);
}

TEST(CallFileTest, RefusesASoundPathThatWouldBreakTheFile) {
  for (const char* sound : {"/m/WKUP\n0700", "/m/WKUP,0700", "/m/a&b", "/m/a|b"})
    EXPECT_THROW(CallFileText(FixtureSettings(), sound, "1"), Failure) << sound;
}

class SpoolTest : public VoiceDirTest {
 protected:
  void SetUp() override {
    VoiceDirTest::SetUp();
    settings.spool = dir / "asterisk" / "outgoing";
    fs::create_directories(settings.spool);
  }
  Settings settings = FixtureSettings();
};

TEST_F(SpoolTest, TheCallFileArrivesWholeByRename) {
  fs::path target = SpoolCallFile(settings, "Channel: SIP/1\n");
  EXPECT_EQ(target.parent_path(), settings.spool);
  EXPECT_EQ(target.extension(), ".call");
  EXPECT_EQ(ReadSmallFile(target), "Channel: SIP/1\n");
  struct stat info {};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  fs::path tmp = dir / "asterisk" / "tmp";
  EXPECT_TRUE(fs::is_directory(tmp));  // written there first, on the same file system
  EXPECT_TRUE(fs::is_empty(tmp));
  fs::path second = SpoolCallFile(settings, "Channel: SIP/2\n");
  EXPECT_NE(second, target);
  EXPECT_EQ(std::distance(fs::directory_iterator(settings.spool), fs::directory_iterator()), 2);
}

TEST_F(SpoolTest, AMissingSpoolFailsAndLeavesNoTemporaryFile) {
  settings.spool = dir / "asterisk" / "nowhere";
  EXPECT_THROW(SpoolCallFile(settings, "Channel: SIP/1\n"), Failure);
  EXPECT_TRUE(fs::is_empty(dir / "asterisk" / "tmp"));
}

TEST_F(SpoolTest, TheSoundIsAWavBesideTheMessage) {
  Write("m/WKUP0700.zvd", "RIFF audio");
  EXPECT_EQ(AsteriskSound(dir / "m" / "WKUP0700.zvd"), dir / "m" / "WKUP0700");
  EXPECT_EQ(Read("m/WKUP0700.wav"), "RIFF audio");
  Write("m/new.zvd", "new audio");
  fs::rename(dir / "m" / "new.zvd", dir / "m" / "WKUP0700.zvd");
  AsteriskSound(dir / "m" / "WKUP0700.zvd");
  EXPECT_EQ(Read("m/WKUP0700.wav"), "new audio");
}

}  // namespace
}  // namespace wkup::voice
