// Self-service calls in: a wake-up call set, changed and cancelled by
// telephone, keys by RFC 4733 and by SIP INFO, calls refused, and the desk
// writing the record file at the same time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "base/small_file.h"
#include "base/subprocess.h"
#include "voice/tests/rtp_peer.h"
#include "voice/tests/self_service_env.h"

namespace wkup::voice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;

TEST_F(SelfServiceTest, ATelephoneSetsChangesAndCancelsItsCallAndHearsThePrompts) {
  std::string desk = OrderRecord("DESK GUEST", "5550999", "0600");
  WholeWayTest::Orders({desk});
  StartAnswering();
  auto guest = Guest(0, "5550101", true, "Ann Smith");

  ASSERT_TRUE(CallIn(*guest, "06301")) << guest->Output();
  std::string added = PhoneOrder("Ann Smith", "5550101", "0630");
  EXPECT_EQ(Orders(), desk + added) << "the new order, byte for byte";

  ASSERT_TRUE(CallIn(*guest, "07001"));
  std::string changed = PhoneOrder("Ann Smith", "5550101", "0700");
  EXPECT_EQ(Orders(), desk + changed);

  ASSERT_TRUE(CallIn(*guest, "07002"));
  EXPECT_EQ(Orders(), desk + PhoneOrder("deleted", "deleted", "0700"));

  std::string log = AwaitLog("by phone: ", 3, 5s);
  EXPECT_THAT(log,
              ::testing::ContainsRegex("by phone: 0630 set for 5550101 \\(once [-0-9]{10}\\) -- \"Ann Smith\""))
      << log;
  EXPECT_THAT(log, HasSubstr("by phone: 0700 set for 5550101 (once "))
      << "the guest's own order stays once: " << log;
  EXPECT_THAT(log, HasSubstr("by phone: cancelled for 5550101")) << log;

  // The prompts are heard: the first call's recording holds speech.
  std::vector<fs::path> heard = HeardRecordings(guest->Recordings());
  ASSERT_GE(heard.size(), 1u) << guest->Output();
  SoundStat stat = Measure(heard[0]);
  EXPECT_GT(stat.seconds, 3.0) << heard[0];
  EXPECT_GT(stat.rms, 0.01) << heard[0] << ": speech, not silence";
}

TEST_F(SelfServiceTest, KeysAsSipInfoSetACall) {
  WholeWayTest::Orders({});
  StartAnswering();
  Background sipp({"sipp", std::string(kRegistrarAddress) + ":5060", "-sf",
                   std::string(WKUP_VOICE_SOURCE_DIR) + "/tests/sipp/call_in_info.xml", "-s", kAccountUser, "-i",
                   kPhoneAddress, "-p", "5090", "-m", "1", "-nostdin", "-timeout", "40s", "-key", "from_name",
                   "\"Room 104\""},
                  dir / "sipp-call-in.txt");
  EXPECT_EQ(sipp.WaitExit(45s), 0) << ReadSmallFile(dir / "sipp-call-in.txt");
  EXPECT_EQ(Orders(), PhoneOrder("Room 104", "5550104", "0630"));
}

// RFC 3264 without an offer in the INVITE: ours goes in the 200 and the
// answer comes in the ACK; an offer without audio we send is refused with
// 488. The prompts' RTP timestamps follow the clock through the waits for
// keys, when nothing is sent.
TEST_F(SelfServiceTest, AnInviteWithoutSdpGetsOurOfferAndOneWithoutCommonAudio488) {
  WholeWayTest::Orders({});
  StartAnswering();
  {
    testing::RtpPeer media(kPhoneAddress);
    auto sipp = SippCallingIn("call-in-without-sdp", "", PhoneSdp("0"), "06301", 1500ms);
    EXPECT_EQ(sipp->WaitExit(60s), 0) << ReadSmallFile(dir / "sipp-call-in-without-sdp.txt");
    EXPECT_EQ(Orders(), PhoneOrder("Room 104", "5550104", "0630"));
    EXPECT_GT(media.Packets(), 100) << "the prompts went where the ACK's answer said";
    media.WriteHeard(dir / "heard.wav");
    EXPECT_GT(Measure(dir / "heard.wav").rms, 0.01) << "speech, not silence";
    EXPECT_LT(media.WorstClockError(), 800) << "timestamps follow the clock through the waits, within 100 ms";
  }
  struct Refused {
    std::string name;
    std::string invite;
    std::string ack;
  } refused[] = {
      {"call-in-g729", PhoneSdp("18", "a=rtpmap:18 G729/8000\n"), ""},
      {"call-in-no-address", PhoneSdp("0", "", "c=IN IP4 0.0.0.0"), ""},
  };
  for (const Refused& c : refused) {
    auto sipp = SippCallingIn(c.name, c.invite, c.ack, "", 0ms, true);
    EXPECT_EQ(sipp->WaitExit(30s), 0) << c.name << ": " << ReadSmallFile(dir / ("sipp-" + c.name + ".txt"));
  }
  // Our offer answered with nothing we send: the call ends with a BYE, nothing stored.
  auto sipp = SippCallingIn("call-in-g729-answer", "", PhoneSdp("18", "a=rtpmap:18 G729/8000\n"), "", 0ms);
  EXPECT_EQ(sipp->WaitExit(30s), 0) << ReadSmallFile(dir / "sipp-call-in-g729-answer.txt");
  EXPECT_EQ(Orders(), PhoneOrder("Room 104", "5550104", "0630"));
}

// Display names as telephones send them: UTF-8 in a quoted-string, with
// quoted pairs; stored as code page 437, unescaped, and in calls.log as
// UTF-8, escaped once.
TEST_F(SelfServiceTest, CallersNamesAreStoredAsCodePage437) {
  WholeWayTest::Orders({});
  StartAnswering();
  auto guest = Guest(0, "5550101", false, "\xC3\x89mile Gro\xC3\x9F");
  ASSERT_TRUE(CallIn(*guest, "06301")) << guest->Output();
  Background sipp({"sipp", std::string(kRegistrarAddress) + ":5060", "-sf",
                   std::string(WKUP_VOICE_SOURCE_DIR) + "/tests/sipp/call_in_info.xml", "-s", kAccountUser, "-i",
                   kPhoneAddress, "-p", "5090", "-m", "1", "-nostdin", "-timeout", "40s", "-key", "from_name",
                   "\"\\\"VIP\\\"\""},
                  dir / "sipp-vip.txt");
  EXPECT_EQ(sipp.WaitExit(45s), 0) << ReadSmallFile(dir / "sipp-vip.txt");
  EXPECT_EQ(Orders(), PhoneOrder("\x90mile Gro\xE1", "5550101", "0630") + PhoneOrder("\"VIP\"", "5550104", "0630"));
  std::string log = AwaitLog(" set for ", 2, 5s);
  EXPECT_THAT(log, ::testing::ContainsRegex(
                       "by phone: 0630 set for 5550104 \\(once [-0-9]{10}\\) -- \"\\\\x22VIP\\\\x22\""))
      << "escaped once: " << log;
  EXPECT_THAT(log, ::testing::ContainsRegex("by phone: 0630 set for 5550101 \\(once [-0-9]{10}\\) -- "
                                            "\"\xC3\x89mile Gro\xC3\x9F\""))
      << "as UTF-8: " << log;
}

// A room's number in the From header of an INVITE sent to the dialer
// directly, past the registrar: refused.
TEST_F(SelfServiceTest, ACallThatDoesNotComeThroughTheRegistrarIsRefused) {
  if (!OnPath("ss")) GTEST_SKIP() << "ss is not installed";
  WholeWayTest::Orders({});
  StartAnswering();
  std::string port;
  for (const std::string& line : SocketsOf(dialer_->Pid())) {
    size_t at = line.find(std::string(kZfaxAddress) + ":");
    if (line.rfind("udp ", 0) == 0 && at != std::string::npos)
      port =
          line.substr(at + std::strlen(kZfaxAddress) + 1, line.find(' ', at) - at - std::strlen(kZfaxAddress) - 1);
  }
  ASSERT_FALSE(port.empty()) << "the dialer's SIP socket";
  Background sipp({"sipp", std::string(kZfaxAddress) + ":" + port, "-sf",
                   std::string(WKUP_VOICE_SOURCE_DIR) + "/tests/sipp/call_in_refused.xml", "-s", kAccountUser,
                   "-i", kPhoneAddress, "-p", "5091", "-m", "1", "-nostdin", "-timeout", "20s"},
                  dir / "sipp-direct.txt");
  EXPECT_EQ(sipp.WaitExit(25s), 0) << "403 before any answer: " << ReadSmallFile(dir / "sipp-direct.txt");
  std::string log = AwaitLog("by phone: refused", 1, 5s);
  EXPECT_THAT(log, HasSubstr(std::string("5550104 -- by phone: refused (not through the registrar, from ") +
                             kPhoneAddress + ")"))
      << log;
  EXPECT_EQ(Orders(), "") << "nothing stored";
}

TEST_F(SelfServiceTest, NotATimeThriceAHangUpSilenceStrangersAndAnonymousChangeNothing) {
  std::string desk = OrderRecord("DESK GUEST", "5550102", "0600");
  WholeWayTest::Orders({desk});
  StartAnswering();
  auto wrong = Guest(0, "5550102");
  auto hangsUp = Guest(1, "5550103");
  auto silent = Guest(2, "5550105");
  auto stranger = Guest(3, "5550200");
  auto anonymous = Guest(4, "anonymous");

  auto started = Clock::now();
  EXPECT_TRUE(CallIn(*wrong, "246007909999")) << "hung up after the third";

  ASSERT_TRUE(hangsUp->Call(std::string("sip:") + kAccountUser + "@" + kRegistrarAddress, 15s));
  hangsUp->Press("06", 400ms);
  hangsUp->Command("hangup", "");
  EXPECT_TRUE(hangsUp->AwaitClosed(1, 10s));

  started = Clock::now();
  EXPECT_TRUE(CallIn(*silent, "", 30s));
  EXPECT_GE(Clock::now() - started, 10s) << "10 s of silence after the prompt";

  // Refused before any answer: the telephone's call never comes up.
  for (Phone* refused : {stranger.get(), anonymous.get()}) {
    EXPECT_FALSE(refused->Call(std::string("sip:") + kAccountUser + "@" + kRegistrarAddress, 5s));
    EXPECT_TRUE(refused->AwaitClosed(1, 10s)) << refused->Output();
  }

  EXPECT_EQ(Orders(), desk) << "nothing stored";
  std::string log = AwaitLog("by phone: refused", 2, 5s);
  EXPECT_THAT(log, HasSubstr("5550200 -- by phone: refused (not a room number)")) << log;
  EXPECT_THAT(log, HasSubstr("anonymous -- by phone: refused (no calling number)")) << log;
  EXPECT_THAT(log, ::testing::Not(HasSubstr(" set for "))) << log;
}

TEST_F(SelfServiceTest, TwoTelephonesAndTheDeskAtOnceLoseNothing) {
  WholeWayTest::Orders({});
  StartAnswering();
  auto first = Guest(0, "5550106");
  auto second = Guest(1, "5550107");
  std::string csv = "Name,Phone,WakeTime,Address,City,State,Zip\n";
  for (int i = 0; i < 40; ++i)
    csv += "DESK " + std::to_string(i) + ",55590" + std::to_string(10 + i) + ",0800,,,,\n";
  Write("desk.csv", csv);
  std::atomic<bool> firstDone{false}, secondDone{false};
  std::thread a([&] { firstDone = CallIn(*first, "06151"); });
  std::thread b([&] { secondDone = CallIn(*second, "06451"); });
  // The operator adds orders while the guests press their keys.
  std::this_thread::sleep_for(2s);
  Subprocess desk({(fs::path(WKUP_TOP_BUILD_DIR) / "desk" / "wkup-orders").string(), dir.string(), "import",
                   (dir / "desk.csv").string()});
  std::string deskOutput = desk.ReadAll();
  EXPECT_TRUE(Succeeded(desk.Wait())) << deskOutput;
  a.join();
  b.join();
  EXPECT_TRUE(firstDone);
  EXPECT_TRUE(secondDone);
  std::string orders = Orders();
  ASSERT_EQ(orders.size(), 42u * 105) << "40 from the desk and one from each telephone";
  EXPECT_THAT(orders, HasSubstr(PhoneOrder("By telephone", "5550106", "0615")));
  EXPECT_THAT(orders, HasSubstr(PhoneOrder("By telephone", "5550107", "0645")));
}

// A registrar that authenticates the telephones' calls and asserts who
// they are (P-Asserted-Identity): the caller's number is the asserted one,
// whatever the From says.
class AssertedIdentityTest : public SelfServiceTest {
 protected:
  void SetUp() override {
    SelfServiceTest::SetUp();
    if (IsSkipped()) return;
    registrar_.reset();
    StartRegistrar(3600, {"WITH_ASSERT"});
    Configure("self_service = yes\nself_service_numbers = 55501**\nself_service_identity = asserted\n");
  }
};

TEST_F(AssertedIdentityTest, TheAssertedNumberSetsTheCallAndAForgedFromIsRefused) {
  std::string room102 = OrderRecord("ROOM 102", "5550102", "0600");
  WholeWayTest::Orders({room102});
  StartAnswering();
  auto phones = std::make_unique<Phone>(dir, 0, std::vector<std::string>{"5550101"}, Phone::Answers, false, "", "",
                                        PhoneExtras{"", std::string(";auth_pass=") + kPhonePassword, ""});
  ASSERT_TRUE(phones->AwaitRegistered(10s)) << phones->Output();
  ASSERT_TRUE(CallIn(*phones, "06301")) << phones->Output();
  EXPECT_EQ(Orders(), room102 + PhoneOrder("By telephone", "5550101", "0630"));

  // A telephone of the hotel's network, authenticated as 5550200, writes
  // room 102's number in its From header to cancel that room's call.
  Background sipp({"sipp", std::string(kRegistrarAddress) + ":5060", "-sf",
                   std::string(WKUP_VOICE_SOURCE_DIR) + "/tests/sipp/call_in_forged.xml", "-s", kAccountUser,
                   "-au", "5550200", "-ap", kPhonePassword, "-i", kPhoneAddress, "-p", "5090", "-m", "1",
                   "-nostdin", "-timeout", "20s"},
                  dir / "sipp-forged.txt");
  EXPECT_EQ(sipp.WaitExit(25s), 0) << "403 before any answer: " << ReadSmallFile(dir / "sipp-forged.txt");
  std::string log = AwaitLog("by phone: refused", 1, 5s);
  EXPECT_THAT(log, HasSubstr("5550200 -- by phone: refused (not a room number)")) << log;
  EXPECT_EQ(Orders(), room102 + PhoneOrder("By telephone", "5550101", "0630")) << "room 102's call stays";
}

TEST_F(AssertedIdentityTest, ACallTheRegistrarAssertsNothingForIsRefused) {
  // Without asserting: the registrar of the other tests.
  registrar_.reset();
  StartRegistrar();
  WholeWayTest::Orders({});
  StartAnswering();
  auto guest = Guest(0, "5550101");
  EXPECT_FALSE(guest->Call(std::string("sip:") + kAccountUser + "@" + kRegistrarAddress, 5s));
  std::string log = AwaitLog("by phone: refused", 1, 10s);
  EXPECT_THAT(log, HasSubstr("anonymous -- by phone: refused (no identity asserted by the registrar)")) << log;
  EXPECT_EQ(Orders(), "");
}

}  // namespace
}  // namespace wkup::voice
