// Registration at kamailio with a login of its own (digest auth): a
// registrar that cannot be reached, a refused login, a registration
// refreshed before it expires, a registrar away for a while.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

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
                             " authorization [" + kLogin + "] over udp " + route))
      << log;
  EXPECT_THAT(log, HasSubstr("INVITE " + route)) << log;
  EXPECT_THAT(log, ::testing::Not(HasSubstr(";lr;lr"))) << "a URI parameter once (RFC 3261)";
}

// With the registrar gone an attempt waits for the registration a minute
// from its own start (not from the loss), the engine says why no call
// can leave, and the attempt comes back not dialled; once the registrar
// is back calls leave again.
TEST_F(SipEngineTest, AnAttemptWaitsForALostRegistrationFromItsOwnStartAndComesBackUndialled) {
  auto sipp = Sipp(dir, "answer.xml", 1, 300s);
  fs::path message = Message("WKUP0700.zvd", 1.0);
  auto engine = MakeSipEngine(EngineSettings(""));
  engine->Start();
  EXPECT_EQ(engine->NotReady(), "");
  registrar_.reset();
  std::map<int, Clock::time_point> begun, back;
  std::map<int, Finished> done;
  auto poll = [&](std::chrono::milliseconds slice) {
    for (const Finished& finished : engine->Poll(slice)) {
      done[finished.id] = finished;
      back[finished.id] = Clock::now();
    }
  };
  begun[1] = Clock::now();
  engine->Begin({1, "55591000", message, false});  // its INVITE goes unanswered: it waits
  for (auto end = Clock::now() + 20s; engine->NotReady().empty() && Clock::now() < end;) poll(200ms);
  EXPECT_THAT(engine->NotReady(),
              ::testing::MatchesRegex(std::string("the registration of sip:") + kAccountUser + "@" +
                                      kRegistrarAddress + " is lost since [0-9]{2}:[0-9]{2}:[0-9]{2}: .+"));
  while (Clock::now() < begun[1] + 30s) poll(200ms);
  begun[2] = Clock::now();
  engine->Begin({2, "55591001", message, false});  // half a minute into the loss
  for (auto end = Clock::now() + 120s; done.size() < 2 && Clock::now() < end;) poll(200ms);
  ASSERT_EQ(done.size(), 2u);
  for (int id : {1, 2}) {
    SCOPED_TRACE("attempt " + std::to_string(id));
    EXPECT_FALSE(done[id].dialled) << "not counted by the dialer";
    EXPECT_THAT(Describe(done[id].result), ::testing::StartsWith("failed (registration lost: "));
    auto waited = std::chrono::duration_cast<std::chrono::seconds>(back[id] - begun[id]).count();
    EXPECT_GE(waited, 58) << "a minute from its own start";
    EXPECT_LE(waited, 66);
  }
  RestartRegistrar(3600, "log-away.txt");
  for (auto end = Clock::now() + 30s; !engine->NotReady().empty() && Clock::now() < end;) poll(200ms);
  EXPECT_EQ(engine->NotReady(), "") << "registered again";
  engine->Begin({3, "55591002", message, false});
  for (auto end = Clock::now() + 20s; done.size() < 3 && Clock::now() < end;) poll(200ms);
  engine->Stop();
  ASSERT_EQ(done.count(3), 1u);
  EXPECT_EQ(done[3].result.outcome, Outcome::Answered) << Describe(done[3].result);
  EXPECT_TRUE(done[3].dialled);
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
    fs::remove_all(dir / "service" / "done");  // the same minute's calls again, as on another day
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
  Write("voice/WKUP0700.zvd", Tone(4.0, 440));  // the first 20 are still on the line when it goes
  CallRun();
  AwaitLog(" -- attempt 1 of 3: answered", 1, 60s);
  kill(-registrar_->Pid(), SIGKILL);  // gone at once, not after its own shutdown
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
  EXPECT_THAT(during, ::testing::Not(HasSubstr("failed (")))
      << "no attempt failed or was counted while it was away";
  EXPECT_LT(Count(during, " -- end: "), kOrders) << "calls were left for when it came back:\n" << during;
  std::printf("registrar away %.0f s, %d of %d answered before; the last answered %.1f s after it came back\n",
              std::chrono::duration<double>(back - away).count(), Count(during, " -- end: answered"), kOrders,
              std::chrono::duration<double>(Clock::now() - back).count());
  // (SIPp does not end: the BYEs of the calls answered as the registrar went were lost with it.)
}

}  // namespace
}  // namespace wkup::voice
