#include "voice/settings.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/failure.h"
#include "base/small_file.h"
#include "voice/tests/voice_test_env.h"

namespace wkup::voice {
namespace {

using testing::VoiceDirTest;
namespace fs = std::filesystem;

std::string FailureOf(const std::string& text) {
  try {
    ParseSettings(text, "zfax.conf", "/own");
  } catch (const Failure& failure) {
    return failure.what();
  }
  return "";
}

TEST(SettingsTest, EmptyTextGivesTheLogBackendAndTheDefaults) {
  Settings s = ParseSettings("# only a comment\n\n", "zfax.conf", "/own");
  EXPECT_EQ(s.backend, CallBackend::Log);
  EXPECT_EQ(s.messages, fs::path("/own"));
  EXPECT_EQ(s.ringSeconds, 30);
  EXPECT_EQ(s.retries, 3);
  EXPECT_EQ(s.retrySeconds, 540);
  EXPECT_EQ(s.spool, fs::path("/var/spool/asterisk/outgoing"));
}

TEST(SettingsTest, EveryBackendOfTheTableIsReadByItsNameAndNamedBack) {
  for (const Backend& row : kBackends) {
    const std::string needs = row.backend == CallBackend::Sip ? "sip_uri = sip:{number}@pbx.example.net\n" : "";
    Settings s = ParseSettings(std::string("backend = ") + row.name + "\n" + needs, "zfax.conf", "/own");
    EXPECT_EQ(s.backend, row.backend) << row.name;
    EXPECT_STREQ(BackendName(row.backend), row.name);
    EXPECT_EQ(PlacementOf(row.backend), row.placement) << row.name;
  }
  EXPECT_EQ(BackendNamed("SIP"), std::nullopt) << "names are small letters";
  EXPECT_EQ(BackendChoices(), "log, sip or asterisk");
}

TEST(SettingsTest, ReadsEveryKey) {
  Settings s = ParseSettings(
      "backend = sip\n"
      "  messages =  msgs  \n"
      "message_text = Wake up. {time}\n"
      "voice = en-us\n"
      "sip_uri = sip:{number}@pbx.example.net;transport=tcp\n"
      "ring_seconds = 45\n"
      "plays = 2\n"
      "caller_name = Hotel Front Desk\n"
      "caller_number = +4930123\n"
      "retries = 0\n"
      "retry_seconds = 60\n"
      "spool = /srv/spool/out\n"
      "channel = PJSIP/{number}@trunk\n"
      "account = sip:desk@example.net\n"
      "registrar = sip:registrar.example.net\n"
      "auth_user = login-77\n"
      "password = s3cr=t!\n"
      "interface = eth0\n"
      "acknowledge = yes\n"
      "acknowledge_text = Press a key, please.\n"
      "key_wait_seconds = 12\n"
      "channels = 100\n"
      "late_minutes = 1440\n"
      "on_missed = /usr/local/bin/knock --room \"{name} ({number})\" {reason}\n"
      "escalate = 5550901 +49-30-1\n"
      "escalate_rounds = 3\n"
      "escalate_retry_seconds = 45\n"
      "snooze_minutes = 10\n"
      "snooze_limit = 2\n"
      "self_service = yes\n"
      "self_service_numbers = 100-199 55501** 5550200\n"
      "self_service_channels = 12\n"
      "self_service_identity = asserted\n"
      "self_service_orders = daily\n"
      "transport = tls\n"
      "tls_ca = /etc/ssl/hotel-ca.pem\n"
      "tls_certificate = dialer.pem\n"
      "tls_key = dialer.key\n"
      "media_encryption = srtp\n",
      "zfax.conf", "/own");
  EXPECT_EQ(s.backend, CallBackend::Sip);
  EXPECT_EQ(s.messages, fs::path("/own/msgs"));
  EXPECT_EQ(s.messageText, "Wake up. {time}");
  EXPECT_EQ(s.voice, "en-us");
  EXPECT_EQ(s.sipUri, "sip:{number}@pbx.example.net;transport=tcp");
  EXPECT_EQ(s.ringSeconds, 45);
  EXPECT_EQ(s.plays, 2);
  EXPECT_EQ(s.callerName, "Hotel Front Desk");
  EXPECT_EQ(s.callerNumber, "+4930123");
  EXPECT_EQ(s.retries, 0);
  EXPECT_EQ(s.retrySeconds, 60);
  EXPECT_EQ(s.spool, fs::path("/srv/spool/out"));
  EXPECT_EQ(s.channel, "PJSIP/{number}@trunk");
  EXPECT_EQ(s.account, "sip:desk@example.net");
  EXPECT_EQ(s.registrar, "sip:registrar.example.net");
  EXPECT_EQ(s.password, "s3cr=t!");
  EXPECT_EQ(s.interface, "eth0");
  EXPECT_EQ(s.authUser, "login-77");
  EXPECT_TRUE(s.acknowledge);
  EXPECT_EQ(s.acknowledgeText, "Press a key, please.");
  EXPECT_EQ(s.keyWaitSeconds, 12);
  EXPECT_EQ(s.channels, 100);
  EXPECT_EQ(s.lateMinutes, 1440);
  EXPECT_EQ(s.onMissed,
            (std::vector<std::string>{"/usr/local/bin/knock", "--room", "{name} ({number})", "{reason}"}));
  EXPECT_EQ(s.escalate, (std::vector<std::string>{"5550901", "+49-30-1"}));
  EXPECT_EQ(s.escalateRounds, 3);
  EXPECT_EQ(s.escalateRetrySeconds, 45);
  EXPECT_EQ(s.snoozeMinutes, 10);
  EXPECT_EQ(s.snoozeLimit, 2);
  EXPECT_TRUE(s.selfService);
  EXPECT_EQ(s.selfServiceNumbers, (std::vector<std::string>{"100-199", "55501**", "5550200"}));
  EXPECT_EQ(s.selfServiceChannels, 12);
  EXPECT_EQ(s.selfServiceIdentity, CallerIdentity::Asserted);
  EXPECT_EQ(s.selfServiceOrders, PhoneOrderDays::Daily);
  EXPECT_EQ(s.transport, SipTransport::Tls);
  EXPECT_EQ(s.tlsCa, fs::path("/etc/ssl/hotel-ca.pem"));
  EXPECT_EQ(s.tlsCertificate, fs::path("/own/dialer.pem"));
  EXPECT_EQ(s.tlsKey, fs::path("/own/dialer.key"));
  EXPECT_TRUE(s.tlsKeyPem.empty()) << "read by the dialer only";
  EXPECT_EQ(s.mediaEncryption, MediaEncryption::Srtp);
}

TEST(SettingsTest, TheDialerKeysHaveDefaultsAndBounds) {
  Settings s = ParseSettings("", "zfax.conf", "/own");
  EXPECT_EQ(s.channels, 4);
  EXPECT_EQ(s.lateMinutes, 15);
  EXPECT_TRUE(s.onMissed.empty());
  EXPECT_FALSE(s.acknowledge);
  EXPECT_EQ(s.keyWaitSeconds, 5);
  EXPECT_EQ(s.authUser, "");
  EXPECT_EQ(s.escalateRetrySeconds, 20);
  EXPECT_THROW(ParseSettings("escalate_retry_seconds = 0\n", "zfax.conf", "/own"), Failure);
  EXPECT_EQ(s.selfServiceChannels, 4);
  EXPECT_EQ(s.selfServiceIdentity, CallerIdentity::From);
  EXPECT_EQ(s.selfServiceOrders, PhoneOrderDays::Once);
  EXPECT_EQ(s.transport, SipTransport::Udp);
  EXPECT_EQ(s.mediaEncryption, MediaEncryption::Optional);
  EXPECT_EQ(ParseSettings("channels = 1\nlate_minutes = 0\n", "zfax.conf", "/own").lateMinutes, 0);
  EXPECT_EQ(ParseSettings("on_missed = a \"\" b\n", "zfax.conf", "/own").onMissed,
            (std::vector<std::string>{"a", "", "b"}));
}

// A language of its own: message_text.CODE and the other keys of
// kLanguageKeys with a dot and the code, each checked as its key is.
TEST(SettingsTest, EachLanguageHasItsTextsUnderItsCode) {
  Settings s = ParseSettings(
      "acknowledge = yes\nsnooze_minutes = 10\nlanguage = de\nmessage_text = Guten Morgen. {time}\nvoice = de\n"
      "message_text.fr = Bonjour {name}. Il est {time}.\nvoice.fr = fr+f3\n"
      "acknowledge_text.fr = Appuyez sur une touche.\nsnooze_text.fr = Appuyez sur 5: {minutes} minutes.\n"
      "message_text.en = Wake up, {name}. {time}\n",
      "zfax.conf", "/own");
  EXPECT_EQ(s.language, "de");
  EXPECT_EQ(s.languages.size(), 2u);
  EXPECT_EQ(s.languages.at("fr"), (LanguageTexts{"fr+f3", "Bonjour {name}. Il est {time}.",
                                                 "Appuyez sur une touche.", "Appuyez sur 5: {minutes} minutes."}));
  EXPECT_EQ(s.languages.at("en"), (LanguageTexts{"", "Wake up, {name}. {time}", "", ""}))
      << "English takes the rest from its built-in texts";
  EXPECT_EQ(ParseSettings("", "zfax.conf", "/own").snoozeText, kDefaultSnoozeText);
  EXPECT_EQ(ParseSettings("", "zfax.conf", "/own").language, "en");
}

TEST(SettingsTest, ALanguagesTextsAreCheckedAtLoad) {
  struct Case {
    std::string text;
    std::string reason;
  } cases[] = {
      {"message_text.FR = Bonjour\n", "zfax.conf:1: unknown key \"message_text.FR\""},
      {"message_text.f = Bonjour\n", "zfax.conf:1: unknown key \"message_text.f\""},
      {"greeting.fr = Bonjour\n", "zfax.conf:1: unknown key \"greeting.fr\""},
      {"message_text.fr =\n", "zfax.conf:1: bad value for \"message_text.fr\" (a text to speak)"},
      {"voice.fr = fr;rm\n", "zfax.conf:1: bad value for \"voice.fr\" (an espeak-ng voice name)"},
      {"language = French\n", "zfax.conf:1: bad value for \"language\" (a language code such as fr or pt-br)"},
      {"\nvoice.fr = fr\n", "zfax.conf:2: language \"fr\" needs \"message_text.fr\""},
      {"acknowledge = yes\nmessage_text.fr = Bonjour\n",
       "zfax.conf:2: language \"fr\" needs \"acknowledge_text.fr\""},
      {"snooze_minutes = 5\nmessage_text.fr = Bonjour\n", "zfax.conf:2: language \"fr\" needs \"snooze_text.fr\""},
      {"message_text.en = Hello\n",
       "zfax.conf:1: \"en\" is the language of the keys without a code (\"language\")"},
      {"message_text.fr = a\nmessage_text.fr = b\n",
       "zfax.conf:2: \"message_text.fr\" given twice (lines 1 and 2)"},
  };
  for (const Case& c : cases) {
    try {
      ParseSettings(c.text, "zfax.conf", "/own");
      ADD_FAILURE() << c.text;
    } catch (const Failure& failure) {
      EXPECT_EQ(std::string(failure.what()), c.reason) << c.text;
    }
  }
}

TEST(SettingsTest, AByteOrderMarkAtTheStartIsSkipped) {
  Settings s = ParseSettings("\xEF\xBB\xBFretries = 5\nplays = 2\n", "zfax.conf", "/own");
  EXPECT_EQ(s.retries, 5);
  EXPECT_EQ(s.plays, 2);
  Settings comment = ParseSettings("\xEF\xBB\xBF# settings\nplays = 4\n", "zfax.conf", "/own");
  EXPECT_EQ(comment.plays, 4);
}

TEST(SettingsTest, ATrailingSlashNamesTheSameDirectory) {
  for (const char* value :
       {"/var/spool/asterisk/outgoing", "/var/spool/asterisk/outgoing/", "/var/spool/asterisk/outgoing//"})
    EXPECT_EQ(ParseSettings(std::string("spool = ") + value + "\n", "zfax.conf", "/own").spool,
              fs::path("/var/spool/asterisk/outgoing"))
        << value;
  EXPECT_EQ(ParseSettings("messages = msgs/\n", "zfax.conf", "/own").messages, fs::path("/own/msgs"));
  EXPECT_EQ(ParseSettings("spool = /\n", "zfax.conf", "/own").spool, fs::path("/"));
}

TEST(SettingsTest, ErrorsNameTheFileTheLineAndTheKey) {
  struct Case {
    std::string text;
    std::string reason;
  } cases[] = {
      {"backend = log\ncolour = red\n", "zfax.conf:2: unknown key \"colour\""},
      {"just words\n", "zfax.conf:1: expected \"key = value\""},
      {"backend = fax\n", "zfax.conf:1: bad value for \"backend\" (log, sip or asterisk)"},
      {"\n\nring_seconds = 0\n", "zfax.conf:3: bad value for \"ring_seconds\" (a whole number from 1 to 600)"},
      {"ring_seconds = 30s\n", "zfax.conf:1: bad value for \"ring_seconds\" (a whole number from 1 to 600)"},
      {"plays =\n", "zfax.conf:1: bad value for \"plays\" (a whole number from 1 to 20)"},
      {"retries = -1\n", "zfax.conf:1: bad value for \"retries\" (a whole number from 0 to 20)"},
      {"retry_seconds = 99999999999\n",
       "zfax.conf:1: bad value for \"retry_seconds\" (a whole number from 1 to 86400)"},
      {"sip_uri = http://{number}\n",
       "zfax.conf:1: bad value for \"sip_uri\" (a sip: or sips: URI holding {number} once)"},
      {"sip_uri = sip:pbx.example.net\n",
       "zfax.conf:1: bad value for \"sip_uri\" (a sip: or sips: URI holding {number} once)"},
      {"sip_uri = sip:{number}@a b\n",
       "zfax.conf:1: bad value for \"sip_uri\" (a sip: or sips: URI holding {number} once)"},
      {"channel = SIP/555\n",
       "zfax.conf:1: bad value for \"channel\" (an Asterisk channel holding {number} once, without blanks)"},
      {"caller_name = \"Boss\"\n",
       "zfax.conf:1: bad value for \"caller_name\" (up to 64 characters without quotes, backslashes or angle "
       "brackets)"},
      {"caller_number = 555-0100\n",
       "zfax.conf:1: bad value for \"caller_number\" (up to 32 digits, letters or +)"},
      {"voice = en;rm\n", "zfax.conf:1: bad value for \"voice\" (an espeak-ng voice name)"},
      {"backend = sip\n", "zfax.conf:1: \"sip_uri\" is needed for the sip backend"},
      {"\npassword = pw\n", "zfax.conf:2: \"password\" needs an \"account\""},
      {"auth_user = hotel\n", "zfax.conf:1: \"auth_user\" needs an \"account\""},
      {"registrar = sip:reg.example.net\n", "zfax.conf:1: \"registrar\" needs an \"account\""},
      {"account = sip:a@b\nauth_user = a b\n",
       "zfax.conf:2: bad value for \"auth_user\" (up to 128 printable characters without blanks, quotes, "
       "backslashes, ; , < or >)"},
      {"acknowledge = 1\n", "zfax.conf:1: bad value for \"acknowledge\" (yes or no)"},
      {"acknowledge = YES\n", "zfax.conf:1: bad value for \"acknowledge\" (yes or no)"},
      {"acknowledge_text =\n", "zfax.conf:1: bad value for \"acknowledge_text\" (a text to speak)"},
      {"key_wait_seconds = 0\n", "zfax.conf:1: bad value for \"key_wait_seconds\" (a whole number from 1 to 30)"},
      {"key_wait_seconds = 31\n", "zfax.conf:1: bad value for \"key_wait_seconds\" (a whole number from 1 to 30)"},
      {"channels = 0\n", "zfax.conf:1: bad value for \"channels\" (a whole number from 1 to 100)"},
      {"channels = 101\n", "zfax.conf:1: bad value for \"channels\" (a whole number from 1 to 100)"},
      {"channels = 65536\n", "zfax.conf:1: bad value for \"channels\" (a whole number from 1 to 100)"},
      {"account = alice@example.net\n",
       "zfax.conf:1: bad value for \"account\" (a sip: address such as sip:user@example.net)"},
      {"key\x1b = 1\n", "zfax.conf:1: unknown key \"?\""},
      {"retries = 1\n# again\nretries = 2\n", "zfax.conf:3: \"retries\" given twice (lines 1 and 3)"},
      {"\xEF\xBB\xBFplays = 1\nplays = 1\n", "zfax.conf:2: \"plays\" given twice (lines 1 and 2)"},
      {"plays = 1\n\xEF\xBB\xBFplays = 1\n", "zfax.conf:2: unknown key \"?\""},
      {"channels = 0\n", "zfax.conf:1: bad value for \"channels\" (a whole number from 1 to 100)"},
      {"channels = 101\n", "zfax.conf:1: bad value for \"channels\" (a whole number from 1 to 100)"},
      {"channels = 65536\n", "zfax.conf:1: bad value for \"channels\" (a whole number from 1 to 100)"},
      {"late_minutes = -1\n", "zfax.conf:1: bad value for \"late_minutes\" (a whole number from 0 to 1440)"},
      {"late_minutes = 1441\n", "zfax.conf:1: bad value for \"late_minutes\" (a whole number from 0 to 1440)"},
      {"late_minutes = 32768\n", "zfax.conf:1: bad value for \"late_minutes\" (a whole number from 0 to 1440)"},
      {"on_missed = knock \"{name}\n",
       "zfax.conf:1: bad value for \"on_missed\" (a program and its arguments; a quote left open)"},
      {"on_missed = knock\x7f\n", "zfax.conf:1: bad value for \"on_missed\" (a program and its arguments)"},
      {"escalate = desk\n", "zfax.conf:1: bad value for \"escalate\" (telephone numbers separated by blanks)"},
      {"escalate_rounds = 0\n", "zfax.conf:1: bad value for \"escalate_rounds\" (a whole number from 1 to 10)"},
      {"snooze_minutes = 121\n", "zfax.conf:1: bad value for \"snooze_minutes\" (a whole number from 0 to 120)"},
      {"self_service = on\n", "zfax.conf:1: bad value for \"self_service\" (yes or no)"},
      {"self_service = yes\n", "zfax.conf:1: \"self_service\" needs \"self_service_numbers\""},
      {"self_service = yes\nself_service_numbers = 1**\n",
       "zfax.conf:1: \"self_service\" needs the sip backend with a \"registrar\""},
      // A prefix without a length would let a number of any length in.
      {"self_service_numbers = 1*\n",
       "zfax.conf:1: bad value for \"self_service_numbers\" (\"1*\" leaves the length open: give a * for each "
       "digit (1** is 100 to 199) or a range (100-199))"},
      {"self_service_numbers = 100-199 555010*\n",
       "zfax.conf:1: bad value for \"self_service_numbers\" (\"555010*\" leaves the length open: give a * for "
       "each digit (1** is 100 to 199) or a range (100-199))"},
      {"self_service_numbers = 100-1999\n",
       "zfax.conf:1: bad value for \"self_service_numbers\" (\"100-1999\": the ends of a range are numbers of one "
       "length)"},
      {"self_service_numbers = 123456789012345\n",
       "zfax.conf:1: bad value for \"self_service_numbers\" (a room number has at most 14 digits)"},
      {"self_service_channels = 0\n",
       "zfax.conf:1: bad value for \"self_service_channels\" (a whole number from 1 to 100)"},
      {"self_service_identity = pai\n",
       "zfax.conf:1: bad value for \"self_service_identity\" (from or asserted)"},
      {"self_service_orders = stay\n",
       "zfax.conf:1: bad value for \"self_service_orders\" (once or daily)"},
      {"transport = tcp\n", "zfax.conf:1: bad value for \"transport\" (udp or tls)"},
      {"transport = tls\n", "zfax.conf:1: \"transport = tls\" needs the sip backend"},
      {"tls_ca = ca.pem\n", "zfax.conf:1: \"tls_ca\" needs \"transport = tls\""},
      {"backend = sip\nsip_uri = sip:{number}@x\ntransport = tls\ntls_certificate = c.pem\n",
       "zfax.conf:4: \"tls_certificate\" and \"tls_key\" are given together"},
      {"media_encryption = always\n", "zfax.conf:1: bad value for \"media_encryption\" (srtp, optional or none)"},
      {"backend = sip\nsip_uri = sip:{number}@x\nmedia_encryption = srtp\n",
       "zfax.conf:3: \"media_encryption = srtp\" needs \"transport = tls\" (SRTP's keys travel in the SIP "
       "messages)"},
      {"self_service_numbers = 100-99\n",
       "zfax.conf:1: bad value for \"self_service_numbers\" (\"100-99\": the ends of a range are numbers of one "
       "length)"},
      {"self_service_numbers = 199-100\n",
       "zfax.conf:1: bad value for \"self_service_numbers\" (room numbers such as 100-199 1** 5550101)"},
      {"self_service_numbers = 1x*\n",
       "zfax.conf:1: bad value for \"self_service_numbers\" (room numbers such as 100-199 1** 5550101)"},
      {"self_service_numbers = *\n",
       "zfax.conf:1: bad value for \"self_service_numbers\" (\"*\" leaves the length open: give a * for each digit "
       "(1** is 100 to 199) or a range (100-199))"},
  };
  for (const Case& c : cases) EXPECT_EQ(FailureOf(c.text), c.reason) << c.text;
}

TEST(SettingsTest, ABadPasswordIsNamedButNeverShown) {
  std::string reason = FailureOf("account = sip:a@b\npassword = hunter2;x\n");
  EXPECT_NE(reason.find("zfax.conf:2: bad value for \"password\""), std::string::npos);
  EXPECT_EQ(reason.find("hunter2"), std::string::npos);
}

class SettingsFileTest : public VoiceDirTest {};

TEST_F(SettingsFileTest, NoFileMeansTheLogBackend) {
  Settings s = LoadSettings(dir);
  EXPECT_EQ(s.backend, CallBackend::Log);
  EXPECT_EQ(s.messages, dir);
}

TEST_F(SettingsFileTest, TheInstalledDefaultFileExplainsEveryKeyAndLogs) {
  std::string text = ReadSmallFile(fs::path(WKUP_VOICE_SOURCE_DIR) / "zfax.conf");
  const std::vector<std::string> keys = SettingKeys();
  ASSERT_FALSE(keys.empty());
  for (const std::string& key : keys) EXPECT_NE(text.find("\n" + key + " ="), std::string::npos) << key;
  Write("zfax.conf", text);
  Settings s = LoadSettings(dir);
  Settings defaults = DefaultSettings(dir);
  defaults.messages = dir / ".";  // the file's "messages = ."
  EXPECT_TRUE(s == defaults) << "the values the file shows are the defaults";
  EXPECT_EQ(s.backend, CallBackend::Log);
  EXPECT_EQ(s.messages, dir / ".");
  EXPECT_EQ(s.plays, 3);
  EXPECT_EQ(s.channel, "SIP/{number}");
}

// Earlier installed files held snooze_unit_seconds, and an upgrade never
// rewrites zfax.conf: the key is passed over, whatever its value.
TEST(SettingsTest, AKeyThatNoLongerSetsAnythingIsPassedOver) {
  Settings s = ParseSettings("snooze_minutes = 10\nsnooze_unit_seconds = x\n", "zfax.conf", "/own");
  EXPECT_EQ(s.snoozeMinutes, 10);
  Settings defaults = DefaultSettings("/own");
  defaults.snoozeMinutes = 10;
  EXPECT_TRUE(s == defaults);
}

TEST_F(SettingsFileTest, APlantedFifoOrLinkIsRefusedWithoutAWait) {
  ASSERT_EQ(mkfifo((dir / "zfax.conf").c_str(), 0660), 0);
  try {
    LoadSettings(dir);
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(std::string(failure.what()),
              "cannot open " + (dir / "zfax.conf").string() + ": it is not a regular file");
  }
  fs::remove(dir / "zfax.conf");
  fs::create_symlink("/dev/zero", dir / "zfax.conf");
  EXPECT_THROW(LoadSettings(dir), Failure);
}

TEST_F(SettingsFileTest, AFileErrorNamesThePath) {
  Write("zfax.conf", "backend = sip\nsip_uri = sip:{number}@x\nring_seconds = many\n");
  try {
    LoadSettings(dir);
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(std::string(failure.what()),
              (dir / "zfax.conf").string() + ":3: bad value for \"ring_seconds\" (a whole number from 1 to 600)");
  }
}

}  // namespace
}  // namespace wkup::voice
