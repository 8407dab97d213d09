#include "voice/service_messages.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "base/failure.h"
#include "base/small_file.h"
#include "voice/escalation.h"
#include "voice/message.h"
#include "voice/speech.h"
#include "voice/tests/voice_test_env.h"

namespace wkup::voice {
namespace {

using testing::VoiceDirTest;
namespace fs = std::filesystem;

bool HaveEspeak() { return system("command -v espeak-ng >/dev/null && command -v sox >/dev/null") == 0; }

class ServiceMessagesTest : public VoiceDirTest {
 protected:
  void SetUp() override {
    VoiceDirTest::SetUp();
    if (!HaveEspeak()) GTEST_SKIP() << "espeak-ng and sox are needed";
  }
  Settings Load(const std::string& text) { return ParseSettings(text, "zfax.conf", dir); }
  // The sound of a WAV file, compared as a boolean so that a failure prints none.
  static bool Says(const fs::path& file, const std::string& voice, const std::string& text) {
    return ReadWavSamples(file) == SpokenSamples(voice, text);
  }
};

TEST(SpeechTest, AnOrdersLanguageChoosesItsTextsAndVoice) {
  Settings settings = ParseSettings(
      "message_text.fr = Bonjour. {time}\nacknowledge_text.fr = Appuyez.\nsnooze_text.fr = Cinq.\n"
      "message_text.pt-br = Bom dia.\nvoice.pt-br = pt-BR\n",
      "zfax.conf", "/own");
  struct Case {
    const char* code;
    std::string voice, message;
    bool known;
  } cases[] = {
      {"", "en", settings.messageText, true},         {"en", "en", settings.messageText, true},
      {"fr", "fr", "Bonjour. {time}", true},          {"FR", "fr", "Bonjour. {time}", true},
      {"pt-br", "pt-BR", "Bom dia.", true},           {"de", "en", settings.messageText, false},
      {"\x1b[2J", "en", settings.messageText, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    SpeechChoice choice = SpeechFor(settings, c.code);
    EXPECT_EQ(choice.known, c.known);
    EXPECT_EQ(choice.speech.voice, c.voice);
    EXPECT_EQ(choice.speech.messageText, c.message);
  }
  // English is built in whatever the default language is.
  Settings german =
      ParseSettings("language = de\nvoice = de\nmessage_text = Guten Morgen.\n", "zfax.conf", "/own");
  SpeechChoice english = SpeechFor(german, "en");
  EXPECT_TRUE(english.known);
  EXPECT_EQ(english.speech.voice, "en");
  EXPECT_EQ(english.speech.messageText, Settings().messageText);
  EXPECT_EQ(english.speech.snoozeText, kDefaultSnoozeText);
  EXPECT_EQ(SpeechFor(german, "de").speech.messageText, "Guten Morgen.");
}

TEST(SpeechTest, TheTimeIsSaidInEnglishWordsOrInDigits) {
  Speech english{"en", "en", "It is time. {time}", "", ""};
  Speech french{"fr", "fr", "Il est {time}.", "", ""};
  EXPECT_EQ(MessageTextFor(english, "WKUP0630.zvd", ""), "It is time. It is six thirty.");
  EXPECT_EQ(MessageTextFor(french, "WKUP0630.zvd", ""), "Il est 6:30.");
  EXPECT_EQ(MessageTextFor(french, "WKUP1805.zvd", ""), "Il est 18:05.");
  EXPECT_EQ(MessageTextFor(french, "WKUPxxxx.zvd", ""), "Il est .");
}

TEST(SpeechTest, TheSnoozeOfferSaysItsMinutes) {
  EXPECT_EQ(SnoozeText(kDefaultSnoozeText, 10), "Press 5 to be called again in 10 minutes.");
  EXPECT_EQ(SnoozeText(kDefaultSnoozeText, 1), "Press 5 to be called again in 1 minute.");
  EXPECT_EQ(SnoozeText("Appuyez sur 5 : {minutes} minutes, {minutes}.", 1), "Appuyez sur 5 : 1 minute, 1.");
}

// Outside text is spoken as words: espeak-ng takes [[...]] for phonemes
// and has no option that turns that off, so the brackets go.
TEST(SpeechTest, OutsideTextLosesTheBracketsOfPhonemeMarkup) {
  EXPECT_EQ(PlainSpeech("[[h@'loU]]"), "h@'loU");
  EXPECT_EQ(PlainSpeech("Ann [[x]] Lee"), "Ann x Lee");
  EXPECT_EQ(PlainSpeech("<speak>Anna</speak>"), "<speak>Anna</speak>") << "SSML is read only with -m";
  EXPECT_EQ(MessageText("Good morning, {name}.", "WKUP0700.zvd", "[[h@'loU]]"), "Good morning, h@'loU.");
  std::string desk = DeskText({EscalationEntry("[[h@'loU]]", "555-0100", "07:00", "[[b@'loU]] Street")});
  EXPECT_EQ(desk.find('['), std::string::npos) << desk;
  EXPECT_NE(desk.find("h@'loU, number 5 5 5 0 1 0 0"), std::string::npos) << desk;
}

// A call in the order's language hears its message, the request for a key
// and the snooze offer in that language's voice; an unknown code is
// spoken in the default language, with a note for calls.log.
TEST_F(ServiceMessagesTest, ACallIsSpokenInItsOrdersLanguage) {
  Settings settings = Load(
      "acknowledge = yes\nsnooze_minutes = 10\n"
      "message_text.fr = Bonjour {name}. Ceci est votre appel de réveil. Il est {time}.\n"
      "acknowledge_text.fr = Appuyez sur une touche de votre téléphone.\n"
      "snooze_text.fr = Appuyez sur 5 pour être rappelé dans {minutes} minutes.\n");
  ServiceMessages messages(settings, dir / "service" / "messages");
  CallSound french = messages.ForCall({"WKUP0630.zvd", "ANNE", "fr", 10});
  EXPECT_TRUE(french.notes.empty());
  EXPECT_TRUE(Says(french.message, "fr", "Bonjour ANNE. Ceci est votre appel de réveil. Il est 6:30."));
  EXPECT_TRUE(Says(french.acknowledgePrompt, "fr", "Appuyez sur une touche de votre téléphone."));
  EXPECT_TRUE(Says(french.snoozePrompt, "fr", "Appuyez sur 5 pour être rappelé dans 10 minutes."));
  EXPECT_FALSE(Says(french.message, "en", "Bonjour ANNE. Ceci est votre appel de réveil. Il est 6:30."))
      << "a French voice, not English reading French";

  CallSound unknown = messages.ForCall({"WKUP0630.zvd", "HANS", "de", 0});
  EXPECT_EQ(unknown.notes, (std::vector<std::string>{"language \"de\" is not set up (no message_text.de in "
                                                     "zfax.conf): the default voice speaks"}));
  EXPECT_TRUE(Says(unknown.message, "en", "Good morning. This is your wake-up call. It is six thirty."));
  EXPECT_TRUE(Says(unknown.acknowledgePrompt, "en", "Please press any key on your telephone."));
  EXPECT_TRUE(unknown.snoozePrompt.empty()) << "no snooze offered";
}

// The made audio is the service's: its directory 0750 and this user's,
// each file made once per voice and text and 0640; a directory others may
// write is refused.
TEST_F(ServiceMessagesTest, MessagesAreMadeOncePerTextWhereOnlyTheServiceWrites) {
  Settings settings = Load("message_text = Good morning, {name}. {time}\n");
  const fs::path made = dir / "service" / "messages";
  ServiceMessages messages(settings, made);
  fs::path ann = messages.ForCall({"WKUP0630.zvd", "ANN SMITH   ", "", 0}).message;
  fs::path bob = messages.ForCall({"WKUP0630.zvd", "BOB M\x81LLER", "", 0}).message;
  EXPECT_NE(ann, bob);
  EXPECT_EQ(messages.ForCall({"WKUP0630.zvd", "ANN SMITH", "", 0}).message, ann) << "the same text, the same file";
  EXPECT_TRUE(Says(bob, "en", "Good morning, BOB MüLLER. It is six thirty."));
  EXPECT_EQ(std::distance(fs::directory_iterator(made), fs::directory_iterator()), 2);
  struct stat info {};
  ASSERT_EQ(stat(made.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0750u);
  ASSERT_EQ(stat((dir / "service").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0750u);
  ASSERT_EQ(stat(ann.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_THROW(messages.ForCall({"../WKUP0630.zvd", "ANN", "", 0}), Failure);

  fs::permissions(made, fs::perms(0770));
  try {
    messages.Spoken("Hello.");
    ADD_FAILURE() << "a directory the group may write was used";
  } catch (const Failure& failure) {
    EXPECT_EQ(std::string(failure.what()), "refused " + made.string() + ": others may write it");
  }
}

// A recording found to be telephone sound is read whole again once it
// changes in any way: written in place (the same file, the same size),
// replaced by another file, or given back.
TEST_F(ServiceMessagesTest, ARecordingIsCheckedAgainOnceItChanges) {
  Settings settings = Load("messages = .\n");
  ServiceMessages messages(settings, dir / "service" / "messages");
  const fs::path recording = settings.messages / "WKUP0630.zvd";
  const std::string wav = WavFile(std::string(1600, '\0'));
  std::string garbled = wav;
  garbled.replace(0, 4, "RIFX");
  WriteSmallFile(recording, wav, 0644);
  sleep(3);  // settled: a version the check may keep
  const CallWords call{"WKUP0630.zvd", "ANN", "", 0};
  auto replace = [&](const std::string& bytes) {
    WriteSmallFile(dir / "new.zvd", bytes, 0644);
    fs::rename(dir / "new.zvd", recording);
  };
  auto played = [&] {
    CallSound sound = messages.ForCall(call);
    return sound.message.lexically_normal() == recording.lexically_normal() && sound.notes.empty();
  };
  ASSERT_TRUE(played());
  ASSERT_TRUE(played()) << "the same version";

  struct Case {
    const char* what;
    std::function<void()> change;
    bool played;
  } cases[] = {
      {"written in place, the same size",
       [&] {
         int fd = open(recording.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(pwrite(fd, garbled.data(), 4, 0), 4);
         close(fd);
       },
       false},
      {"replaced by telephone sound", [&] { replace(wav); }, true},
      {"replaced by a file of the same size that is not", [&] { replace(garbled); }, false},
      {"written in place again, back to telephone sound", [&] { WriteSmallFile(recording, wav, 0644); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    EXPECT_EQ(played(), c.played);
  }
}

// espeak-ng loads PulseAudio even to write a file, which made
// .config/pulse in the service user's home (the data directory): it runs
// with a home of its own, removed after it.
TEST_F(ServiceMessagesTest, SpeakingLeavesNothingInTheHomeDirectory) {
  fs::create_directories(dir / "home");
  const char* home = getenv("HOME");
  const std::string saved = home ? home : "";
  setenv("HOME", (dir / "home").c_str(), 1);
  std::string samples = SpokenSamples("en", "Hello.");
  setenv("HOME", saved.c_str(), 1);
  EXPECT_GT(Seconds(samples), 0.3);
  EXPECT_TRUE(fs::is_empty(dir / "home"));
}

}  // namespace
}  // namespace wkup::voice
