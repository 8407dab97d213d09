// The whole way, as a hotel has it: the PMS checks a guest in with a
// language and asks for a wake-up; at its minute the call run hands the
// call to the dialer (its scripted engine answers); the PMS gets the answer
// OK; the check-out cancels the room's orders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/small_file.h"
#include "base/subprocess.h"
#include "pms/tests/pms_test_env.h"
#include "records/live_orders.h"
#include "voice/dialer.h"
#include "voice/message.h"
#include "voice/tests/sip_test_net.h"
#include "voice/tests/voice_test_env.h"

namespace wkup::pms::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class PmsWholeWayTest : public PmsServiceTest {
 protected:
  // The voice directory: zfax with the scripted engine in its dialer, the
  // sip backend, the message of hhmm made.
  void MakeVoice(const std::string& hhmm) {
    fs::path voice = dir / "voice";
    fs::create_directories(voice);
    fs::create_symlink(WKUP_FAKE_ENGINE_ZFAX, voice / "zfax");
    WriteSmallFile(voice / "zfax.conf", "backend = sip\nsip_uri = sip:{number}@192.0.2.1\n");
    WriteSmallFile(voice / ("WKUP" + hhmm + ".zvd"), voice::WavFile(std::string(1600, '\0')));
    ASSERT_TRUE(voice::testing::InstallPictures(fs::path(WKUP_TOP_BUILD_DIR) / "images", dir));
  }
};

TEST_F(PmsWholeWayTest, CheckInRequestCallAnswerCheckOut) {
  // The next minute that leaves the request time to arrive.
  std::time_t now = std::time(nullptr);
  std::time_t when = (now / 60 + 1) * 60;
  if (when - now < 10) when += 60;
  const std::string hhmm = TimeField(when);
  MakeVoice(hhmm);
  Configure();
  Start();
  Link();
  pms.Send("GI|RN101|GNAnna Lee|GLEN|");
  pms.Send(Request("101", when));
  ASSERT_TRUE(pms.Sync(kWait));
  ASSERT_EQ(OrdersOf("55101").size(), 1u) << Journal();
  EXPECT_EQ(OrdersOf("55101")[0].plan.language, "en");

  // The schedule's call run at that minute.
  while (std::time(nullptr) < when) {
    pms.Pump();
    usleep(100000);
  }
  Subprocess run({"/usr/bin/env", "-C", dir.string(), WKUP_BINARY_PATH, "WKUP" + hhmm, "CALL"});
  std::string output = run.ReadAll();
  ASSERT_EQ(run.Wait(), 0) << output;
  ASSERT_TRUE(pms.Await([](const PmsRecord& r) { return r.type == "WA"; }, 60s)) << Journal();
  PmsRecord answer = pms.ReceivedOf("WA")[0];
  EXPECT_EQ(answer.Text(), "WA|RN101|DA" + DateField(when) + "|TI" + hhmm + "|ASOK|");
  std::string log = ReadSmallFile(dir / "calls.log", kLogFileBound);
  EXPECT_NE(log.find("WKUP" + hhmm + ".zvd 55101 -- end: answered"), std::string::npos) << log;
  EXPECT_TRUE(JournalSays("room 101, "));
  EXPECT_NE(Journal().find("the call ended: answered; answered OK"), std::string::npos) << Journal();

  pms.Send(Request("101", when + 86400));
  pms.Send("GO|RN101|");
  ASSERT_TRUE(pms.Sync(kWait));
  EXPECT_TRUE(OrdersOf("55101").empty());
  EXPECT_EQ(pms.ReceivedOf("WA").size(), 1u);
  ASSERT_TRUE(voice::testing::Eventually([&] { return voice::RunningDialer(dir) == 0; }));
}

}  // namespace
}  // namespace wkup::pms::testing
