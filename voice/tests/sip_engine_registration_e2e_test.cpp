// Registration at kamailio with a login of its own (digest auth): a
// registrar that cannot be reached, a refused login, a registration
// refreshed before it expires, a registrar away for a while.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/failure.h"
#include "base/small_file.h"
#include "voice/sip/sip_engine.h"
#include "voice/tests/sip_engine_env.h"

namespace wkup::voice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;

TEST_F(SipEngineTest, ARegistrarThatCannotBeReachedIsNamed) {
  struct Case {
    std::string registrar;
    std::string reason;  // how the failure starts
  } cases[] = {
      {"sip:10.201.7.3:5999", "the registrar sip:10.201.7.3:5999 (10.201.7.3:5999) "},
      {"sip:10.99.0.1", "the registrar sip:10.99.0.1 (10.99.0.1:5060) cannot be reached: Network is unreachable"},
      {"sip:no-such-registrar.invalid", "cannot resolve the registrar host no-such-registrar.invalid: "},
  };
  for (const Case& c : cases) {
    auto engine = MakeSipEngine(EngineSettings("registrar = " + c.registrar + "\n"));
    auto started = Clock::now();
    try {
      engine->Start();
      ADD_FAILURE() << c.registrar << ": started";
    } catch (const Failure& failure) {
      EXPECT_THAT(failure.what(), ::testing::StartsWith(c.reason)) << c.registrar;
    }
    EXPECT_LT(Clock::now() - started, 15s) << c.registrar;
  }
}

TEST_F(SipEngineTest, ARefusedRegistrationStopsTheEngineWithTheReason) {
  struct Case {
    std::string name;
    std::string extra;
  } cases[] = {
      {"wrong login", "auth_user = hotel\n"},
      {"wrong password", "password = wrong-pw\n"},
      {"login left out", "auth_user = \n"},
  };
  for (const Case& c : cases) {
    Settings settings = EngineSettings(c.extra);
    auto engine = MakeSipEngine(settings);
    try {
      engine->Start();
      ADD_FAILURE() << c.name << ": started";
    } catch (const Failure& failure) {
      std::string reason = failure.what();
      EXPECT_EQ(reason, std::string("registration of sip:") + kAccountUser + "@" + kRegistrarAddress +
                            " failed: 403 Forbidden")
          << c.name;
      EXPECT_THAT(reason, ::testing::Not(HasSubstr(settings.password)));
    }
  }
  EXPECT_EQ(Registers().second, 1) << "only the one with the right login carried it";
}

TEST_F(SipEngineTest, TheRouteToTheRegistrarIsLooseAsTheRfcWritesIt) {
  auto sipp = Sipp(dir, "answer.xml", 1);
  auto engine = MakeSipEngine(EngineSettings(""));
  engine->Start();
  engine->Begin({1, "55591000", Message("WKUP0700.zvd", 1.0), false});
  std::map<int, Finished> done = AwaitFinished(*engine, 1, 20s);
  engine->Stop();
  ASSERT_EQ(done.size(), 1u);
  const std::string route = std::string("route [<sip:") + kRegistrarAddress + ":5060;lr>]";
  std::string log = RegistrarLog();
  EXPECT_THAT(log, HasSubstr("REGISTER from sip:" + std::string(kAccountUser) + "@" + kRegistrarAddress +
                             " authorization [" + kLogin + "] " + route))
      << log;
  EXPECT_THAT(log, HasSubstr("INVITE " + route)) << log;
  EXPECT_THAT(log, ::testing::Not(HasSubstr(";lr;lr"))) << "a URI parameter once (RFC 3261)";
}

TEST_F(SipEngineTest, TheRegistrationIsRefreshedBeforeItExpires) {
  RestartRegistrar(10, "log-first.txt");
  auto sipp = Sipp(dir, "answer.xml", 1);
  auto engine = MakeSipEngine(EngineSettings(""));
  engine->Start();
  std::this_thread::sleep_for(12s);
  int authorized = Registers().second;
  engine->Begin({1, "55591000", Message("WKUP0700.zvd", 1.0), false});
  std::map<int, Finished> done = AwaitFinished(*engine, 1, 20s);
  engine->Stop();
  EXPECT_GE(authorized, 2) << "a registration of 10 s refreshed within 12 s";
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[1].result.outcome, Outcome::Answered) << Describe(done[1].result);
}

TEST_F(WholeWayTest, ARegistrarAwayForTwentySecondsLosesNoCall) {
  // Registrations of an hour: calls whose INVITE the absent registrar does
  // not answer wait for it; of 10 s: a refresh falls due while it is away.
  for (int expires : {3600, 10}) {
    SCOPED_TRACE("registrations of " + std::to_string(expires) + " s");
    constexpr int kOrders = 40;
    fs::remove(dir / "calls.log");
    fs::remove_all(dir / "spool" / "done");  // the same minute's calls again, as on another day
    auto sipp = Sipp(dir, "answer.xml", kOrders, 240s);
    std::vector<std::string> numbers = SippOrders(kOrders);
    RestartRegistrar(expires, "log-first-" + std::to_string(expires) + ".txt");
    Configure("channels = 4\nretries = 0\n");
    CallRun();
    AwaitLog(" -- end: answered", 8, 60s);
    registrar_.reset();  // SIGINT, then SIGKILL: the registrar and proxy are gone
    std::this_thread::sleep_for(20s);
    RestartRegistrar(expires, "log-before-" + std::to_string(expires) + ".txt");
    std::string log = AwaitLog(" -- end: ", kOrders, 180s);
    EXPECT_EQ(Count(log, " -- end: answered"), kOrders) << log;
    for (const std::string& number : numbers) EXPECT_EQ(Count(log, number + " -- end: answered"), 1) << number;
    EXPECT_EQ(Count(log, " -- attempt 1 of 1: answered"), kOrders)
        << "calls due while the registrar was away waited for it, uncounted:\n"
        << log;
    EXPECT_GE(Registers().second, 1) << "registered again once the registrar was back";
    StopDialer();  // the next case's registrar is new to it
  }
}

// A busy minute while the registrar is away longer than an attempt waits
// for it: the attempts that could not leave are given back undialled and
// cost nothing; every guest is dialled and answered once it is back.
TEST_F(WholeWayTest, ARegistrarAway150SecondsInABusyMinuteCostsNoAttempt) {
  constexpr int kOrders = 40;
  auto sipp = Sipp(dir, "answer.xml", kOrders, 400s);
  std::vector<std::string> numbers = SippOrders(kOrders);
  Configure("channels = 20\nretries = 2\nretry_seconds = 60\n");
  CallRun();
  AwaitLog(" -- end: answered", 5, 60s);
  registrar_.reset();
  auto away = Clock::now();
  std::this_thread::sleep_for(150s);
  std::string during = ReadSmallFile(dir / "calls.log");
  RestartRegistrar(3600, "log-before.txt");
  auto back = Clock::now();
  std::string log = AwaitLog(" -- end: ", kOrders, 180s);
  EXPECT_EQ(Count(log, " -- end: answered"), kOrders) << log;
  for (const std::string& number : numbers) {
    EXPECT_EQ(Count(log, number + " -- end: answered"), 1) << number;
    EXPECT_EQ(Count(log, number + " -- attempt "), 1) << number << ": one attempt, the one answered";
  }
  EXPECT_EQ(Count(log, " -- attempt 1 of 3: answered"), kOrders) << log;
  EXPECT_THAT(log, ::testing::Not(HasSubstr("not answered after"))) << log;
  EXPECT_THAT(during, ::testing::Not(HasSubstr("failed ("))) << "no attempt failed or was counted while it was away";
  EXPECT_LT(Count(during, " -- end: "), kOrders) << "calls were left for when it came back:\n" << during;
  std::printf("registrar away %.0f s; the last guest answered %.1f s after it came back\n",
              std::chrono::duration<double>(back - away).count(),
              std::chrono::duration<double>(Clock::now() - back).count());
  EXPECT_EQ(sipp->WaitExit(60s), 0);
}

}  // namespace
}  // namespace wkup::voice
