// What the dialer plays: an administrator's recording only where nobody
// but root and the service user could have written it, otherwise a
// message it makes itself where only it writes; outside text spoken as
// words.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "base/small_file.h"
#include "voice/message.h"
#include "voice/service_messages.h"
#include "voice/spool.h"
#include "voice/tests/dialer_test_env.h"

namespace wkup::voice {
namespace {

using testing::DialerTest;
using testing::FakeState;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

constexpr uid_t kOperator = 65534;  // a user who is not the service's

bool HaveEspeak() { return system("command -v espeak-ng >/dev/null && command -v sox >/dev/null") == 0; }

// Each recording a member of the group (or anyone but root and the
// service user) could have planted or replaced is refused with its reason
// in calls.log, once, and the call is still placed, with the message the
// dialer makes; a trusted one is played as it is.
TEST_F(DialerTest, ARecordingIsPlayedOnlyWhereNobodyElseCouldHaveWrittenIt) {
  if (!HaveEspeak()) GTEST_SKIP() << "espeak-ng and sox are needed";
  const std::string wav = WavFile(std::string(1600, '\0'));
  struct Case {
    const char* what;
    std::string messages;                        // zfax.conf's messages
    std::function<void(const fs::path&)> plant;  // puts the recording at the path given
    std::string refusal;                         // "": played; else a part of the reason
    bool needsRoot = false;
  } cases[] = {
      {"root's, in zfax's own directory", ".", [&](const fs::path& at) { WriteSmallFile(at, wav, 0644); }, ""},
      {"a link to another file", ".",
       [&](const fs::path& at) {
         WriteSmallFile(dir / "elsewhere.wav", wav);
         fs::create_symlink(dir / "elsewhere.wav", at);
       },
       ": it is a symbolic link"},
      {"an operator's", ".",
       [&](const fs::path& at) {
         WriteSmallFile(at, wav, 0644);
         ASSERT_EQ(chown(at.c_str(), kOperator, kOperator), 0);
       },
       " belongs to ", true},
      {"in a directory the group may write (the package's messages/, 2770)", "shared",
       [&](const fs::path& at) {
         fs::create_directories(at.parent_path());
         fs::permissions(at.parent_path(), fs::perms(02770));
         WriteSmallFile(at, wav, 0644);
       },
       " is writable by group "},
      {"writable by others", ".", [&](const fs::path& at) { WriteSmallFile(at, wav, 0666); }, " is writable by "},
      {"not telephone sound", ".", [&](const fs::path& at) { WriteSmallFile(at, "RIFF....WAVE", 0644); },
       " is not an 8 kHz mono 16-bit PCM WAV file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && geteuid() != 0) continue;
    Reset();
    fs::remove(dir / "voice" / "WKUP0700.zvd");
    fs::remove_all(dir / "voice" / "shared");
    Configure("messages = " + c.messages + "\n");
    const fs::path recording = dir / "voice" / c.messages / "WKUP0700.zvd";
    c.plant(recording);
    Orders({{"ANNA", "555-0100", "0700"}, {"BERT", "555-0199", "0700"}});
    fake->script.results["555-0100"] = {{Outcome::Busy, "486 Busy Here"}};
    Spool("555-0100");
    Spool("555-0199");
    Dial();
    ASSERT_EQ(fake->requests.size(), 3u);
    std::vector<std::string> events = Events("555-0100");
    if (c.refusal.empty()) {
      for (const CallRequest& request : fake->requests)
        EXPECT_EQ(request.message.lexically_normal(), recording.lexically_normal());
      EXPECT_EQ(events, (std::vector<std::string>{"attempt 1 of 4: busy (486 Busy Here)",
                                                  "attempt 2 of 4: answered (fake)", "end: answered"}));
      continue;
    }
    for (const CallRequest& request : fake->requests) {
      EXPECT_EQ(request.message.parent_path(), ServiceMessagesDir(dir)) << "made by the dialer";
      EXPECT_GT(Seconds(ReadWavSamples(request.message)), 1.0);
    }
    ASSERT_EQ(events.size(), 4u) << ::testing::PrintToString(events);
    EXPECT_THAT(events[0], StartsWith("recording not used: "));
    EXPECT_THAT(events[0], HasSubstr(c.refusal));
    EXPECT_THAT(events[0], HasSubstr("; the message is made instead"));
    EXPECT_EQ(std::vector<std::string>(events.begin() + 1, events.end()),
              (std::vector<std::string>{"attempt 1 of 4: busy (486 Busy Here)", "attempt 2 of 4: answered (fake)",
                                        "end: answered"}))
        << "said once for the call, which is placed";
    EXPECT_THAT(Events("555-0199"), ::testing::Contains(StartsWith("recording not used: ")));
  }
}

// The audio the dialer makes is its own: service/messages is made for
// this user alone (0750, files 0640); a file planted there under a
// message's name by someone else is never played but made again; a
// directory others may write is refused, and the call waits with why.
TEST_F(DialerTest, TheAudioIsMadeWhereOnlyTheServiceWrites) {
  if (!HaveEspeak()) GTEST_SKIP() << "espeak-ng and sox are needed";
  fs::remove(dir / "voice" / "WKUP0700.zvd");
  Configure("late_minutes = 1440\n");
  Orders({{"ANNA", "555-0100", "0700"}});
  Spool("555-0100");
  Dial();
  ASSERT_EQ(fake->requests.size(), 1u);
  const fs::path made = fake->requests[0].message;
  struct stat info {};
  ASSERT_EQ(stat(ServiceMessagesDir(dir).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0750u);
  EXPECT_EQ(info.st_uid, geteuid());
  ASSERT_EQ(stat(made.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  if (geteuid() == 0) {
    SCOPED_TRACE("a message planted under the made one's name");
    const std::string planted = WavFile(std::string(800, '\x7f'));
    fs::remove(made);
    WriteSmallFile(made, planted, 0644);
    ASSERT_EQ(chown(made.c_str(), kOperator, kOperator), 0);
    Reset();
    Spool("555-0100");
    Dial();
    ASSERT_EQ(fake->requests.size(), 1u);
    EXPECT_NE(ReadSmallFile(fake->requests[0].message), planted);
    ASSERT_EQ(stat(fake->requests[0].message.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, geteuid());
  }

  SCOPED_TRACE("a directory others may write");
  fs::remove_all(ServiceMessagesDir(dir));
  fs::create_directories(ServiceMessagesDir(dir));
  fs::permissions(ServiceMessagesDir(dir), fs::perms(0777));
  Reset();
  Spool("555-0100");
  DialerOptions options = Options();
  options.untilIdle = false;
  options.startRetry = std::chrono::milliseconds(100);
  options.longestWait = std::chrono::milliseconds(100);
  auto dialer = testing::ForkDialer(options);
  ASSERT_TRUE(testing::Eventually([&] {
    std::vector<CallJob> jobs = ReadJobs(dir).jobs;
    return !jobs.empty() && !jobs[0].waiting.empty();
  }));
  kill(dialer->pid(), SIGTERM);
  dialer->Wait();
  EXPECT_EQ(ReadJobs(dir).jobs[0].waiting,
            "cannot make the message: refused " + ServiceMessagesDir(dir).string() + ": others may write it");
}

// A guest's name (and the desk's address) is outside text: espeak-ng is
// never given its markup, so [[...]] is spoken as letters, not phonemes.
TEST_F(DialerTest, ANameInBracketsIsSpokenAsTextNotAsPhonemes) {
  if (!HaveEspeak()) GTEST_SKIP() << "espeak-ng and sox are needed";
  Configure("message_text = Good morning, {name}.\n");
  Orders({{"[[h@'loU]]", "555-0100", "0700"}});
  Spool("555-0100");
  Dial();
  ASSERT_EQ(fake->requests.size(), 1u);
  const std::string heard = ReadWavSamples(fake->requests[0].message);
  // Compared as booleans: a failure prints no sound.
  EXPECT_TRUE(heard == SpokenSamples("en", "Good morning, h@'loU.")) << "the brackets are gone";
  EXPECT_FALSE(heard == SpokenSamples("en", "Good morning, [[h@'loU]].")) << "not read as phonemes";
  EXPECT_FALSE(heard == SpokenSamples("en", "Good morning, hello."));
}

}  // namespace
}  // namespace wkup::voice
