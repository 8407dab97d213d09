#include "voice/message.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/failure.h"
#include "base/small_file.h"
#include "voice/tests/voice_test_env.h"

namespace wkup::voice {
namespace {

using testing::VoiceDirTest;
namespace fs = std::filesystem;

TEST(MessageNameTest, RefusesSlashesAndDotDot) {
  for (const char* name : {"WKUP0700.zvd", "WKUP700 .zvd",
                           "WKUP07\x01"
                           "0.zvd",
                           ".zvd", "WKUP.07.zvd"})
    EXPECT_NO_THROW(CheckMessageFileName(name)) << name;
  for (const char* name : {"", "/etc/passwd", "../WKUP0700.zvd", "a/b.zvd", "..", "WKUP..zvd", "x/"})
    EXPECT_THROW(CheckMessageFileName(name), Failure) << name;
}

TEST(MessageNameTest, TheRefusalShowsControlBytesEscaped) {
  try {
    CheckMessageFileName("../\x1b[2J");
    FAIL();
  } catch (const Failure& failure) {
    EXPECT_STREQ(failure.what(), "refused message file name \"../\\x1b[2J\"");
  }
}

TEST(SpokenTimeTest, ReadsTheTimeFromTheName) {
  struct Case {
    const char* name;
    const char* spoken;  // nullptr: no time
  } cases[] = {
      {"WKUP0700.zvd", "It is seven o'clock."},
      {"WKUP0630.zvd", "It is six thirty."},
      {"WKUP0005.zvd", "It is twelve oh five."},
      {"WKUP1200.zvd", "It is twelve o'clock."},
      {"WKUP2359.zvd", "It is eleven fifty-nine."},
      {"WKUP1315.zvd", "It is one fifteen."},
      {"WKUP0741.zvd", "It is seven forty-one."},
      {"WKUP700 .zvd", nullptr},
      {"WKUP07a0.zvd", nullptr},
      {"WKUP2400.zvd", nullptr},
      {"WKUP0760.zvd", nullptr},
      {"WKUP07.zvd", nullptr},
      {"HELLO700.zvd", nullptr},
  };
  for (const Case& c : cases) {
    auto spoken = SpokenTime(c.name);
    if (c.spoken)
      EXPECT_EQ(spoken.value_or("(none)"), c.spoken) << c.name;
    else
      EXPECT_FALSE(spoken.has_value()) << c.name;
  }
}

TEST(SpokenTimeTest, TheTextTakesTheTimeOrLeavesItOut) {
  const char* pattern = "Good morning. This is your wake-up call. {time}";
  EXPECT_EQ(MessageText(pattern, "WKUP0700.zvd"), "Good morning. This is your wake-up call. It is seven o'clock.");
  EXPECT_EQ(MessageText(pattern, "WKUP7:00.zvd"), "Good morning. This is your wake-up call.");
  EXPECT_EQ(MessageText("{time} Rise and shine.", "WKUPxx.zvd"), "Rise and shine.");
  EXPECT_EQ(MessageText("No time here.", "WKUP0630.zvd"), "No time here.");
}

TEST(SpokenTimeTest, TheGuestsNameOrNothingInItsPlace) {
  const char* pattern = "Good morning, {name}. This is your wake-up call. {time}";
  EXPECT_EQ(MessageText(pattern, "WKUP0700.zvd", "Ann Smith"),
            "Good morning, Ann Smith. This is your wake-up call. It is seven o'clock.");
  EXPECT_EQ(MessageText(pattern, "WKUP0700.zvd"), "Good morning. This is your wake-up call. It is seven o'clock.");
  EXPECT_EQ(MessageText("{name}, wake up.", "WKUP0700.zvd"), ", wake up.");
  EXPECT_EQ(MessageText("Hello {name} and {name}.", "WKUP0700.zvd", "Bo"), "Hello Bo and Bo.");
}

TEST(WavTest, WritesAndReadsTelephoneAudio) {
  std::string samples = "\x01\x02\x03\x04\x05\x06";
  std::string wav = WavFile(samples);
  ASSERT_EQ(wav.size(), 44u + samples.size());
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(36, 4), "data");
  fs::path path = fs::temp_directory_path() / ("zfax-wav-test-" + std::to_string(getpid()));
  WriteSmallFile(path, wav);
  EXPECT_EQ(ReadWavSamples(path), samples);
  WriteSmallFile(path, "RIFF\x10\0\0\0WAVEjunk");
  EXPECT_THROW(ReadWavSamples(path), Failure);
  std::string stereo = wav;
  stereo[22] = 2;  // channels
  WriteSmallFile(path, stereo);
  EXPECT_THROW(ReadWavSamples(path), Failure);
  fs::remove(path);
}

TEST(WavTest, RepeatsWithASecondOfSilenceBetweenPlays) {
  std::string samples(16000, 'x');  // one second
  EXPECT_DOUBLE_EQ(Seconds(RepeatedSamples(samples, 1)), 1.0);
  EXPECT_DOUBLE_EQ(Seconds(RepeatedSamples(samples, 3)), 5.0);
}

class EnsureMessageTest : public VoiceDirTest {
 protected:
  void SetUp() override {
    VoiceDirTest::SetUp();
    settings = DefaultSettings(dir);
  }
  Settings settings;
};

TEST_F(EnsureMessageTest, KeepsAMessageThatIsThere) {
  Write("WKUP0700.zvd", "mine");
  EXPECT_EQ(EnsureMessage(settings, "WKUP0700.zvd"), dir / "WKUP0700.zvd");
  EXPECT_EQ(Read("WKUP0700.zvd"), "mine");
}

TEST_F(EnsureMessageTest, MakesAMissingMessageOnceAsTelephoneWav) {
  settings.messageText = "Wake up. {time}";
  fs::path path = EnsureMessage(settings, "WKUP0630.zvd");
  EXPECT_EQ(path, dir / "WKUP0630.zvd");
  double seconds = Seconds(ReadWavSamples(path));
  EXPECT_GT(seconds, 1.0);
  EXPECT_LT(seconds, 6.0);
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  EnsureMessage(settings, "WKUP0630.zvd");
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // no leftovers
}

TEST_F(EnsureMessageTest, AMessageThatCannotBeStoredFailsAndLeavesNothing) {
  settings.messages = dir / "missing";
  EXPECT_THROW(EnsureMessage(settings, "WKUP0700.zvd"), Failure);
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(EnsureMessageTest, RefusesANameOutsideTheDirectory) {
  EXPECT_THROW(EnsureMessage(settings, "../WKUP0700.zvd"), Failure);
  EXPECT_FALSE(fs::exists(dir.parent_path() / "WKUP0700.zvd"));
}

}  // namespace
}  // namespace wkup::voice
