// The SIP engine against a real registrar and proxy (kamailio) and real
// telephones (baresip phones, SIPp), inside a private network namespace:
// one registration with a login of its own, many calls at once, each
// hearing its own message, keys by RFC 4733 and by SIP INFO, busy, rung
// out, refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/failure.h"
#include "base/small_file.h"
#include "base/subprocess.h"
#include "voice/dialer.h"
#include "voice/message.h"
#include "voice/settings.h"
#include "voice/sip/sip_engine.h"
#include "voice/tests/baresip_control.h"
#include "voice/tests/sip_test_net.h"
#include "voice/tests/voice_test_env.h"

namespace wkup::voice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;

constexpr char kAccountUser[] = "4930123456";
constexpr char kLogin[] = "hotel-login";
constexpr char kPassword[] = "pw-T3st!x";
// The registrar's own address, beside the telephones' one (a proxy whose
// address is also a telephone's would take the telephone's requests as
// its own).
constexpr char kRegistrarAddress[] = "10.201.7.3";

// A tone of the given length, as a message.
std::string Tone(double seconds, double frequency) {
  std::string samples;
  auto count = static_cast<int>(seconds * kSampleRate);
  for (int i = 0; i < count; ++i) {
    auto value = static_cast<int16_t>(8000 * std::sin(2 * M_PI * frequency * i / kSampleRate));
    samples += static_cast<char>(value & 0xFF);
    samples += static_cast<char>((value >> 8) & 0xFF);
  }
  return WavFile(samples);
}

// A baresip telephone with numbers registered at the registrar; it answers
// them (or lets them ring), can press a key once a call is established, and
// records what it hears when asked to.
class Phone {
 public:
  enum Mode { Answers, AnswersAndPressesFive, Rings };

  // codecs: the audio codecs the phone takes ("pcma"), all when empty;
  // displayName: the name its calls carry.
  Phone(const fs::path& dir, int index, const std::vector<std::string>& numbers, Mode mode, bool record = false,
        const std::string& codecs = "", const std::string& displayName = "")
      : dir_(dir / ("phone" + std::to_string(index))), mode_(mode), numbers_(numbers.size()) {
    fs::create_directories(dir_ / "recordings");
    WriteSmallFile(dir_ / "silence.wav", WavFile(std::string(kSampleRate * 2 * 120, '\0')));
    controlPort_ = 4600 + index;
    std::string config = std::string("poll_method epoll\nsip_listen ") + kPhoneAddress + ":" +
                         std::to_string(5070 + 2 * index) +  // and TLS one above
                         "\nnet_interface zfx1\naudio_player aubridge,phone\naudio_alert aubridge,phone\n"
                         "audio_source aufile," +
                         (dir_ / "silence.wav").string() +
                         "\nmodule_path /usr/lib/baresip/modules\nmodule g711.so\nmodule aufile.so\n"
                         "module aubridge.so\nmodule_tmp account.so\nmodule_app menu.so\nmodule_app ctrl_tcp.so\n"
                         "ctrl_tcp_listen 127.0.0.1:" +
                         std::to_string(controlPort_) + "\ncall_max_calls 16\nstatmode_default off\n";
    if (record) config += "module sndfile.so\nsnd_path " + (dir_ / "recordings").string() + "\n";
    WriteSmallFile(dir_ / "config", config);
    std::string accounts;
    for (const std::string& number : numbers)
      accounts += (displayName.empty() ? "" : "\"" + displayName + "\" ") + "<sip:" + number + "@" +
                  kRegistrarAddress + ">;answermode=" + (mode == Rings ? "manual" : "auto") + ";regint=600" +
                  (codecs.empty() ? "" : ";audio_codecs=" + codecs) + "\n";
    WriteSmallFile(dir_ / "accounts", accounts);
    process_ = std::make_unique<Background>(std::vector<std::string>{"baresip", "-f", dir_.string()},
                                            dir_ / "output.txt");
    for (auto end = Clock::now() + 10s; Clock::now() < end && !control_.Connected();
         std::this_thread::sleep_for(100ms))
      control_.Connect(controlPort_);
    if (control_.Connected()) listener_ = std::thread([this] { Listen(); });
  }

  ~Phone() {
    stop_ = true;
    if (listener_.joinable()) listener_.join();
  }

  // True once every number is registered.
  bool AwaitRegistered(std::chrono::seconds timeout) {
    for (auto end = Clock::now() + timeout; Clock::now() < end; std::this_thread::sleep_for(100ms))
      if (registered_ >= numbers_) return true;
    return false;
  }
  int Answered() const { return answered_; }
  int Closed() const { return closed_; }
  // Runs a command of baresip's (dial, sndcode, hangup) from the listener.
  void Command(const std::string& command, const std::string& params) {
    std::lock_guard<std::mutex> lock(commandsMutex_);
    commands_.push_back({command, params, command});
  }
  // Calls uri and waits until the call is established.
  bool Call(const std::string& uri, std::chrono::seconds timeout) {
    int before = answered_;
    Command("dial", uri);
    for (auto end = Clock::now() + timeout; Clock::now() < end; std::this_thread::sleep_for(50ms))
      if (answered_ > before) return true;
    return false;
  }
  // Presses keys (RFC 4733 events), gap apart.
  void Press(const std::string& keys, std::chrono::milliseconds gap) {
    for (char key : keys) {
      Command("sndcode", std::string(1, key));
      std::this_thread::sleep_for(gap);
    }
  }
  // Waits until calls calls have ended.
  bool AwaitClosed(int calls, std::chrono::seconds timeout) {
    for (auto end = Clock::now() + timeout; Clock::now() < end; std::this_thread::sleep_for(50ms))
      if (closed_ >= calls) return true;
    return false;
  }
  std::string Output() const { return ReadSmallFile(dir_ / "output.txt"); }
  fs::path Recordings() const { return dir_ / "recordings"; }

 private:
  void Listen() {
    std::vector<Clock::time_point> keysDue;
    auto nextQuery = Clock::now();
    while (!stop_) {
      // Registration may be over before this connection: ask for it.
      if (registered_ < numbers_ && Clock::now() >= nextQuery) {
        control_.Send({{"reginfo", "", "reginfo"}});
        nextQuery = Clock::now() + 300ms;
      }
      std::vector<ControlMessage> messages;
      try {
        messages = control_.Read(100ms);
      } catch (const Failure& failure) {
        std::fprintf(stderr, "phone: %s\n", failure.what());
        return;
      }
      for (const ControlMessage& message : messages) {
        auto token = message.find("token");
        if (token != message.end() && token->second == "reginfo") {
          const std::string& data = message.at("data");
          size_t ok = 0;
          for (size_t at = 0; (at = data.find("OK ", at)) != std::string::npos; at += 3) ++ok;
          registered_ = std::max(registered_.load(), ok);
        }
        auto type = message.find("type");
        if (type == message.end()) continue;
        if (type->second == "CALL_CLOSED") ++closed_;
        if (type->second == "CALL_ESTABLISHED") {
          ++answered_;
          if (mode_ == AnswersAndPressesFive) keysDue.push_back(Clock::now() + 700ms);
        }
      }
      std::vector<BaresipControl::Command> commands;
      {
        std::lock_guard<std::mutex> lock(commandsMutex_);
        commands.swap(commands_);
      }
      if (!commands.empty()) control_.Send(commands);
      // The key goes to the phone's current call: one call at a time here.
      for (auto due = keysDue.begin(); due != keysDue.end();) {
        if (Clock::now() < *due) {
          ++due;
          continue;
        }
        control_.Send({{"sndcode", "5", "key"}});
        due = keysDue.erase(due);
      }
    }
  }

  fs::path dir_;
  Mode mode_;
  size_t numbers_;
  int controlPort_ = 0;
  std::unique_ptr<Background> process_;
  BaresipControl control_;
  std::thread listener_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> registered_{0};
  std::atomic<int> answered_{0};
  std::atomic<int> closed_{0};
  std::mutex commandsMutex_;
  std::vector<BaresipControl::Command> commands_;
};

class SipEngineTest : public VoiceDirTest {
 protected:
  static void SetUpTestSuite() {
    skipReason_ = MissingTool({"baresip", "kamailio", "sipp", "sox", "espeak-ng", "ip", "setpriv"});
    if (!skipReason_.empty())
      skipReason_ += " is not installed";
    else
      skipReason_ = MakeNamespace();
    if (skipReason_.empty() &&
        !Succeeds({"ip", "addr", "add", std::string(kRegistrarAddress) + "/24", "dev", "zfx1"}))
      skipReason_ = "cannot give the registrar an address";
  }

  void SetUp() override {
    if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
    VoiceDirTest::SetUp();
    StartRegistrar();
  }

  void TearDown() override {
    if (!dir.empty()) StopDialerOf(dir);
    VoiceDirTest::TearDown();
  }

  // kamailio, granting registrations of maxExpires seconds at most.
  void StartRegistrar(int maxExpires = 3600) {
    std::string config = ReadSmallFile(fs::path(WKUP_VOICE_SOURCE_DIR) / "tests" / "kamailio" / "registrar.cfg");
    auto replace = [&config](const std::string& from, const std::string& to) {
      for (size_t at; (at = config.find(from)) != std::string::npos;) config.replace(at, from.size(), to);
    };
    replace("LISTEN_ADDRESS", kRegistrarAddress);
    replace("PHONE_ADDRESS", kPhoneAddress);
    replace("LOGIN_PASSWORD", kPassword);
    replace("MODULE_PATH", KamailioModules());
    replace("MAX_EXPIRES", std::to_string(maxExpires));
    fs::create_directories(dir / "kamailio");
    Write("kamailio/kamailio.cfg", config);
    registrar_ = std::make_unique<Background>(
        std::vector<std::string>{"kamailio", "-f", (dir / "kamailio" / "kamailio.cfg").string(), "-DD", "-E", "-Y",
                                 (dir / "kamailio").string(), "-P", (dir / "kamailio" / "pid").string()},
        dir / "kamailio" / "log.txt");
    for (auto end = Clock::now() + 10s; Clock::now() < end; std::this_thread::sleep_for(100ms))
      if (RegistrarLog().find("udp: ") != std::string::npos) break;
  }

  static std::string KamailioModules() {
    for (const char* path : {"/usr/lib/x86_64-linux-gnu/kamailio/modules/",
                             "/usr/lib/aarch64-linux-gnu/kamailio/modules/", "/usr/lib/kamailio/modules/"})
      if (fs::exists(fs::path(path) / "registrar.so")) return path;
    return "/usr/lib/kamailio/modules/";
  }

  // Ends kamailio and starts it anew with maxExpires, its log so far kept as kept.
  void RestartRegistrar(int maxExpires, const std::string& kept) {
    registrar_.reset();
    fs::rename(dir / "kamailio" / "log.txt", dir / "kamailio" / kept);
    StartRegistrar(maxExpires);
  }

  std::string RegistrarLog() const {
    return fs::exists(dir / "kamailio" / "log.txt") ? ReadSmallFile(dir / "kamailio" / "log.txt") : "";
  }

  // REGISTER requests from the engine's account: all, and those carrying
  // the login.
  std::pair<int, int> Registers() const {
    int all = 0, authorized = 0;
    for (const std::string& line : Lines(RegistrarLog())) {
      if (line.find(std::string("REGISTER from sip:") + kAccountUser + "@") == std::string::npos) continue;
      ++all;
      if (line.find(std::string("authorization [") + kLogin + "]") != std::string::npos) ++authorized;
    }
    return {all, authorized};
  }

  // zfax.conf for the registrar's account, with the "key = value" lines of
  // extra in place of the defaults.
  static std::string EngineConf(const std::string& extra) {
    std::vector<std::pair<std::string, std::string>> keys = {
        {"backend", "sip"},
        {"sip_uri", std::string("sip:{number}@") + kRegistrarAddress},
        {"account", std::string("sip:") + kAccountUser + "@" + kRegistrarAddress},
        {"registrar", std::string("sip:") + kRegistrarAddress},
        {"auth_user", kLogin},
        {"password", kPassword},
        {"interface", "zfx0"},
        {"plays", "1"},
        {"ring_seconds", "4"},
        // The orders are for 07:00 whatever the time of day the test runs:
        // never too late to call.
        {"late_minutes", "1440"}};
    for (const std::string& line : Lines(extra)) {
      std::string key = line.substr(0, line.find(" = "));
      std::string value = line.substr(line.find(" = ") + 3);
      auto known = std::find_if(keys.begin(), keys.end(), [&](const auto& entry) { return entry.first == key; });
      if (known != keys.end())
        known->second = value;
      else
        keys.emplace_back(key, value);
    }
    std::string text;
    for (const auto& [key, value] : keys) text += key + " = " + value + "\n";
    return text;
  }

  Settings EngineSettings(const std::string& extra) { return ParseSettings(EngineConf(extra), "zfax.conf", dir); }

  fs::path Message(const std::string& name, double seconds, double frequency = 440) {
    Write(name, Tone(seconds, frequency));
    return dir / name;
  }

  // Polls engine until count attempts have ended (at most timeout).
  static std::map<int, Finished> AwaitFinished(CallEngine& engine, size_t count, std::chrono::seconds timeout,
                                               std::vector<Progress>* progress = nullptr) {
    std::map<int, Finished> done;
    for (auto end = Clock::now() + timeout; done.size() < count && Clock::now() < end;)
      for (const Finished& finished : engine.Poll(500ms, progress)) done[finished.id] = finished;
    return done;
  }

  static std::string skipReason_;
  std::unique_ptr<Background> registrar_;
};

std::string SipEngineTest::skipReason_;

TEST_F(SipEngineTest, TwentyCallsOverFivePhonesAreAllAnsweredAfterOneRegistration) {
  std::vector<std::unique_ptr<Phone>> phones;
  std::vector<std::string> numbers;
  for (int p = 0; p < 5; ++p) {
    std::vector<std::string> own;
    for (int n = 0; n < 4; ++n) own.push_back("55501" + std::to_string(p) + std::to_string(n));
    numbers.insert(numbers.end(), own.begin(), own.end());
    phones.push_back(std::make_unique<Phone>(dir, p, own, Phone::Answers));
  }
  for (auto& phone : phones) ASSERT_TRUE(phone->AwaitRegistered(10s)) << phone->Output();
  fs::path message = Message("WKUP0700.zvd", 1.0);

  auto engine = MakeSipEngine(EngineSettings("channels = 20\n"));
  EXPECT_EQ(engine->ChannelLimit(), std::nullopt) << "the setting channels = 20 holds";
  engine->Start();
  auto started = Clock::now();
  for (int i = 0; i < 20; ++i) engine->Begin({i + 1, numbers[i], message, false});
  std::map<int, Finished> done = AwaitFinished(*engine, 20, 60s);
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  auto [registers, authorized] = Registers();  // before Stop, which unregisters
  engine->Stop();

  ASSERT_EQ(done.size(), 20u);
  for (const auto& [id, finished] : done) {
    EXPECT_EQ(finished.result.outcome, Outcome::Answered) << numbers[id - 1] << ": " << Describe(finished.result);
    EXPECT_FALSE(finished.keyPressed);
  }
  for (auto& phone : phones) EXPECT_EQ(phone->Answered(), 4);
  EXPECT_EQ(authorized, 1) << "one registration for the twenty calls";
  EXPECT_EQ(registers, 2) << "the challenged REGISTER and its answer";
  RecordProperty("twenty_calls_ms", std::to_string(elapsed.count()));
}

TEST_F(SipEngineTest, CallsAtOnceEachHearTheirOwnMessage) {
  Phone first(dir, 0, {"5550100"}, Phone::Answers, true);
  Phone second(dir, 1, {"5550101"}, Phone::Answers, true);
  ASSERT_TRUE(first.AwaitRegistered(10s)) << first.Output();
  ASSERT_TRUE(second.AwaitRegistered(10s)) << second.Output();
  fs::path shortOne = Message("WKUP0700.zvd", 1.0, 440);
  fs::path longOne = Message("WKUP0730.zvd", 4.0, 660);

  auto engine = MakeSipEngine(EngineSettings("plays = 2\n"));
  engine->Start();
  engine->Begin({1, "5550100", longOne, false});
  engine->Begin({2, "5550101", shortOne, false});
  std::map<int, Finished> done = AwaitFinished(*engine, 2, 40s);
  engine->Stop();
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[1].result.outcome, Outcome::Answered) << Describe(done[1].result);
  EXPECT_EQ(done[2].result.outcome, Outcome::Answered) << Describe(done[2].result);

  const std::pair<Phone*, double> expected[] = {{&first, 2 * 4.0 + 1}, {&second, 2 * 1.0 + 1}};
  for (const auto& [phone, seconds] : expected) {
    std::vector<fs::path> heard = HeardRecordings(phone->Recordings());
    ASSERT_EQ(heard.size(), 1u) << phone->Output();
    SoundStat stat;
    // The phone writes the recording's length when its side of the call ends.
    for (auto end = Clock::now() + 10s; Clock::now() < end && stat.seconds <= 0;
         std::this_thread::sleep_for(200ms))
      stat = Measure(heard[0]);
    EXPECT_GT(stat.rms, 0.02) << heard[0] << ": the tone, not silence";
    EXPECT_NEAR(stat.seconds, seconds, 1.0) << heard[0] << ": two plays a second apart";
  }
}

TEST_F(SipEngineTest, APhoneThatTakesOnlyPcmaHearsTheMessage) {
  Phone phone(dir, 0, {"5550100"}, Phone::Answers, true, "pcma");
  ASSERT_TRUE(phone.AwaitRegistered(10s)) << phone.Output();
  auto engine = MakeSipEngine(EngineSettings(""));
  engine->Start();
  engine->Begin({1, "5550100", Message("WKUP0700.zvd", 3.0, 660), false});
  std::map<int, Finished> done = AwaitFinished(*engine, 1, 30s);
  engine->Stop();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[1].result.outcome, Outcome::Answered) << Describe(done[1].result);
  EXPECT_THAT(phone.Output(), HasSubstr("PCMA")) << "the call went as PCMA";
  std::vector<fs::path> heard = HeardRecordings(phone.Recordings());
  ASSERT_EQ(heard.size(), 1u) << phone.Output();
  SoundStat stat;
  for (auto end = Clock::now() + 10s; Clock::now() < end && stat.seconds <= 0; std::this_thread::sleep_for(200ms))
    stat = Measure(heard[0]);
  EXPECT_GT(stat.rms, 0.02) << heard[0] << ": the tone, not silence";
  EXPECT_NEAR(stat.seconds, 3.0, 1.0) << heard[0];
  EXPECT_NEAR(stat.frequency, 660, 100) << heard[0] << ": the 660 Hz tone, decoded by the law it was sent in";
  EXPECT_NEAR(stat.rms, 8000 / 32768.0 / std::sqrt(2.0), 0.03) << heard[0] << ": at its loudness";
}

TEST_F(SipEngineTest, AcknowledgementNeedsAKeyDuringTheCall) {
  Phone pressesA(dir, 0, {"5550200"}, Phone::AnswersAndPressesFive);
  Phone pressesB(dir, 1, {"5550201"}, Phone::AnswersAndPressesFive);
  Phone silent(dir, 2, {"5550202", "5550203"}, Phone::Answers);
  for (Phone* phone : {&pressesA, &pressesB, &silent}) ASSERT_TRUE(phone->AwaitRegistered(10s)) << phone->Output();
  fs::path message = Message("WKUP0700.zvd", 3.0);

  struct Case {
    std::string number;
    bool acknowledge;
    Outcome outcome;
    std::string detail;  // "" for any
    bool key;
  } cases[] = {
      {"5550200", true, Outcome::Answered, "", true},
      {"5550201", false, Outcome::Answered, "", true},
      {"5550202", true, Outcome::NoAnswer, "not acknowledged", false},
      {"5550203", false, Outcome::Answered, "", false},
  };
  auto engine = MakeSipEngine(EngineSettings("acknowledge = yes\n"));
  engine->Start();
  int id = 0;
  for (const Case& c : cases) engine->Begin({++id, c.number, message, c.acknowledge});
  std::vector<Progress> progress;
  std::map<int, Finished> done = AwaitFinished(*engine, 4, 60s, &progress);
  engine->Stop();
  ASSERT_EQ(done.size(), 4u);
  id = 0;
  for (const Case& c : cases) {
    const Finished& finished = done[++id];
    std::string name = c.number + (c.acknowledge ? " with" : " without") + " acknowledgement";
    EXPECT_EQ(finished.result.outcome, c.outcome) << name << ": " << Describe(finished.result);
    if (!c.detail.empty()) {
      EXPECT_EQ(finished.result.detail, c.detail) << name;
    }
    EXPECT_EQ(finished.keyPressed, c.key) << name;
  }
  bool keyShown = false;
  for (const Progress& step : progress) keyShown |= step.id == 1 && step.step == "key 5";
  EXPECT_TRUE(keyShown) << "the key is a step of the call's progress";
}

// A SIPp telephone at PHONE_ADDRESS:5090 (numbers 5559... reach it) that
// ends after calls calls, or after timeout.
std::unique_ptr<Background> Sipp(const fs::path& dir, const std::string& scenario, int calls,
                                 std::chrono::seconds timeout = 60s) {
  auto sipp = std::make_unique<Background>(
      std::vector<std::string>{"sipp", "-sf", std::string(WKUP_VOICE_SOURCE_DIR) + "/tests/sipp/" + scenario, "-i",
                               kPhoneAddress, "-p", "5090", "-m", std::to_string(calls), "-nostdin", "-timeout",
                               std::to_string(timeout.count()) + "s"},
      dir / ("sipp-" + scenario + ".txt"));
  std::this_thread::sleep_for(500ms);
  return sipp;
}

TEST_F(SipEngineTest, AKeySentAsSipInfoAcknowledges) {
  for (const char* scenario : {"answer_info_key.xml", "answer_info_dtmf.xml"}) {
    SCOPED_TRACE(scenario);  // application/dtmf-relay, application/dtmf
    auto sipp = Sipp(dir, scenario, 1);
    ASSERT_TRUE(sipp->Started());
    auto engine = MakeSipEngine(EngineSettings("acknowledge = yes\n"));
    engine->Start();
    engine->Begin({1, "5559001", Message("WKUP0700.zvd", 6.0), true});
    std::vector<Progress> progress;
    std::map<int, Finished> done = AwaitFinished(*engine, 1, 30s, &progress);
    engine->Stop();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[1].result.outcome, Outcome::Answered) << Describe(done[1].result);
    EXPECT_TRUE(done[1].keyPressed);
    bool keyShown = false;
    for (const Progress& step : progress) keyShown |= step.step == "key 5";
    EXPECT_TRUE(keyShown);
    EXPECT_EQ(sipp->WaitExit(10s), 0) << "SIPp got its INFO answered and the call ended by the engine";
  }
}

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

TEST_F(SipEngineTest, PollReturnsAsSoonAsTheWakeDescriptorIsReadable) {
  Phone rings(dir, 0, {"5550300"}, Phone::Rings);
  ASSERT_TRUE(rings.AwaitRegistered(10s)) << rings.Output();
  sip::SipEngine engine(EngineSettings("ring_seconds = 20\n"));
  engine.Start();
  engine.Begin({1, "5550300", Message("WKUP0700.zvd", 1.0), false});
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  EXPECT_TRUE(engine.WakeOn(fds[0]));
  auto start = Clock::now();
  EXPECT_THAT(engine.Poll(300ms), ::testing::IsEmpty());
  EXPECT_GE(Clock::now() - start, 300ms) << "nothing readable: the whole wait";
  std::thread writer([&] {
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(write(fds[1], "j", 1), 1);
  });
  start = Clock::now();
  EXPECT_THAT(engine.Poll(10s), ::testing::IsEmpty()) << "the call still rings";
  auto waited = Clock::now() - start;
  writer.join();
  EXPECT_LT(waited, 2s) << "woken by the descriptor";
  engine.WakeOn(-1);
  engine.Stop();
  close(fds[0]);
  close(fds[1]);
}

TEST_F(SipEngineTest, BusyRungOutAndUnknownNumbers) {
  auto sipp = Sipp(dir, "busy.xml", 1);
  Phone rings(dir, 0, {"5550300"}, Phone::Rings);
  ASSERT_TRUE(rings.AwaitRegistered(10s)) << rings.Output();
  auto engine = MakeSipEngine(EngineSettings("ring_seconds = 3\n"));
  engine->Start();
  fs::path message = Message("WKUP0700.zvd", 1.0);
  engine->Begin({1, "5559002", message, false});
  engine->Begin({2, "555-0300", message, false});
  engine->Begin({3, "5550999", message, false});
  engine->Begin({4, " ;@ ", message, false});
  std::map<int, Finished> done = AwaitFinished(*engine, 4, 30s);
  engine->Stop();
  ASSERT_EQ(done.size(), 4u);
  EXPECT_EQ(Describe(done[1].result), "busy (486 Busy Here)");
  EXPECT_EQ(Describe(done[2].result), "no answer (rang 3 s)");
  EXPECT_EQ(Describe(done[3].result), "failed (404 Not Found)");
  EXPECT_EQ(Describe(done[4].result), "failed (no number to dial)");
  EXPECT_EQ(sipp->WaitExit(10s), 0);
}

// The processes whose parent is parent.
std::vector<int> Children(int parent) {
  std::vector<int> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat;
    try {
      stat = ReadSmallFile(entry.path() / "stat");
    } catch (const Failure&) {
      continue;
    }
    // "PID (COMM) STATE PPID ..."
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    if (state != "Z" && ppid == parent) found.push_back(std::stoi(name));
  }
  return found;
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

// zfax itself, for "zfax test": a data directory with zfax.conf, and
// temporary files in a directory of the test's own.
class ZfaxTestCallTest : public SipEngineTest {
 protected:
  void SetUp() override {
    SipEngineTest::SetUp();
    if (IsSkipped()) return;
    fs::create_directories(dir / "voice");
    fs::create_directories(dir / "tmp");
    fs::create_symlink(WKUP_ZFAX_PROGRAM, dir / "voice" / "zfax");
  }

  void Configure(const std::string& extra) { Write("voice/zfax.conf", EngineConf(extra)); }

  // zfax test NUMBER, or zfax test WORDS... (escalate NUMBER, answer).
  std::unique_ptr<Subprocess> StartTestCall(const std::string& number, const std::vector<std::string>& more = {}) {
    const char* previous = std::getenv("TMPDIR");
    std::string kept = previous ? previous : "";
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    std::vector<std::string> argv = {(dir / "voice" / "zfax").string(), "test", number};
    argv.insert(argv.end(), more.begin(), more.end());
    auto zfax = std::make_unique<Subprocess>(argv);
    if (previous)
      setenv("TMPDIR", kept.c_str(), 1);
    else
      unsetenv("TMPDIR");
    return zfax;
  }

  // Reads zfax's output until it holds text (or the bound passes).
  static std::string ReadUntil(Subprocess& zfax, std::string& output, const std::string& text,
                               std::chrono::seconds bound) {
    for (auto end = Clock::now() + bound;
         output.find(text) == std::string::npos && !zfax.AtEnd() && Clock::now() < end;)
      output += zfax.ReadSome(200ms);
    return output;
  }
};

TEST_F(ZfaxTestCallTest, EachStepIsPrintedWithItsStatus) {
  Phone presses(dir, 0, {"5550200"}, Phone::AnswersAndPressesFive);
  ASSERT_TRUE(presses.AwaitRegistered(10s)) << presses.Output();
  Configure("acknowledge = yes\n");
  auto zfax = StartTestCall("555-0200");
  std::string output = zfax->ReadAll();
  int status = zfax->Wait();
  EXPECT_TRUE(Succeeded(status)) << DescribeStatus(status) << "\n" << output;
  std::vector<std::string> expected = {"a key asked for",
                                       std::string("registering sip:") + kAccountUser + "@" + kRegistrarAddress,
                                       "registered (200 OK)",
                                       std::string("dialling sip:5550200@") + kRegistrarAddress,
                                       "ringing",
                                       "answered",
                                       "key 5",
                                       "hung up (",
                                       "answered (",
                                       ", key pressed"};
  size_t at = 0;
  for (const std::string& step : expected) {
    size_t found = output.find(step, at);
    EXPECT_NE(found, std::string::npos) << "\"" << step << "\" in order in:\n" << output;
    if (found != std::string::npos) at = found;
  }
  EXPECT_EQ(output.find(kPassword), std::string::npos);
  EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "no private files";
}

TEST_F(ZfaxTestCallTest, ADeskCallAndACallInCanBeTriedOut) {
  Phone desk(dir, 0, {"5550412"}, Phone::AnswersAndPressesFive);
  Phone guest(dir, 1, {"5550101"}, Phone::Answers);
  ASSERT_TRUE(desk.AwaitRegistered(10s)) << desk.Output();
  ASSERT_TRUE(guest.AwaitRegistered(10s)) << guest.Output();
  Configure("self_service_numbers = 555010*\n");

  auto escalate = StartTestCall("escalate", {"5550412"});
  std::string output = escalate->ReadAll();
  EXPECT_EQ(escalate->Wait(), 0) << output;
  EXPECT_THAT(output, HasSubstr("desk call for WKUP")) << output;
  EXPECT_THAT(output, HasSubstr("key pressed")) << output;

  auto answer = StartTestCall("answer");
  std::string heard;
  ReadUntil(*answer, heard, "waiting for a call", 20s);
  ASSERT_TRUE(guest.Call(std::string("sip:") + kAccountUser + "@" + kRegistrarAddress, 15s)) << heard;
  std::this_thread::sleep_for(800ms);
  guest.Press("06301", 400ms);
  heard += answer->ReadAll();
  EXPECT_EQ(answer->Wait(), 0) << heard;
  EXPECT_THAT(heard, HasSubstr("call from 5550101 \"")) << heard;
  EXPECT_THAT(heard, HasSubstr("key 1")) << heard;
  EXPECT_THAT(heard, HasSubstr("hung up")) << heard;
  EXPECT_FALSE(fs::exists(dir / "wkupinfo.dat")) << "nothing stored";
}

TEST_F(ZfaxTestCallTest, ARefusedRegistrationIsOneLineAndStatusOne) {
  Configure("password = not-it\n");
  auto zfax = StartTestCall("5550200");
  std::string output = zfax->ReadAll();
  int status = zfax->Wait();
  EXPECT_EQ(WEXITSTATUS(status), 1) << output;
  EXPECT_THAT(output, HasSubstr(std::string("zfax: registration of sip:") + kAccountUser + "@" +
                                kRegistrarAddress + " failed: 403 Forbidden\n"));
  EXPECT_EQ(output.find("not-it"), std::string::npos);
}

TEST_F(ZfaxTestCallTest, ASignalDuringTheCallEndsItAndLeavesNothingBehind) {
  Phone rings(dir, 0, {"5550300"}, Phone::Rings);
  ASSERT_TRUE(rings.AwaitRegistered(10s)) << rings.Output();
  Configure("ring_seconds = 60\n");
  struct Case {
    int signal;
  } cases[] = {{SIGTERM}, {SIGINT}, {SIGHUP}, {SIGKILL}};
  for (const Case& c : cases) {
    auto zfax = StartTestCall("5550300");
    std::string output;
    ReadUntil(*zfax, output, "ringing", 20s);
    ASSERT_THAT(output, HasSubstr("ringing")) << "signal " << c.signal;
    EXPECT_THAT(Children(zfax->Pid()), ::testing::IsEmpty())
        << "no program of its own: the user agent is inside zfax";
    zfax->Signal(c.signal);
    int status = zfax->WaitBounded(10s, 1s);
    EXPECT_FALSE(zfax->TimedOut()) << "signal " << c.signal << " did not end zfax:\n"
                                   << output << zfax->ReadSome(0ms);
    // zfax ends by the signal, or (having cancelled the call) exits with 128 + it.
    bool byTheSignal = (WIFSIGNALED(status) && WTERMSIG(status) == c.signal) ||
                       (WIFEXITED(status) && WEXITSTATUS(status) == 128 + c.signal);
    EXPECT_TRUE(byTheSignal) << c.signal << ": " << DescribeStatus(status);
    EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "signal " << c.signal;
  }
}

// The whole way of a call: the call run (wkup WKUP0700 CALL) hands the due
// orders to zfax, zfax to the spool, the dialer places them through the
// engine, kamailio routes them to the telephones.
class WholeWayTest : public ZfaxTestCallTest {
 protected:
  void SetUp() override {
    ZfaxTestCallTest::SetUp();
    if (IsSkipped()) return;
    if (!InstallPictures(fs::path(WKUP_TOP_BUILD_DIR) / "images", dir))
      GTEST_SKIP() << "wkup's pictures are not built";
    Write("config.dat", (dir / "voice").string() + "/\r\n");
    Write("voice/WKUP0700.zvd", Tone(1.0, 440));
  }

  void TearDown() override {
    if (!IsSkipped()) StopDialer();
    ZfaxTestCallTest::TearDown();
  }

  void Orders(const std::vector<std::string>& records) {
    std::string file;
    for (const std::string& record : records) file += record;
    Write("wkupinfo.dat", file);
  }

  // count orders due at 07:00 for numbers 5559NNNN, which reach the SIPp
  // telephone; their numbers.
  std::vector<std::string> SippOrders(int count) {
    std::vector<std::string> numbers, records;
    for (int i = 0; i < count; ++i) {
      numbers.push_back("5559" + std::to_string(1000 + i));
      records.push_back(OrderRecord("ROOM " + numbers.back(), numbers.back(), "0700"));
    }
    Orders(records);
    return numbers;
  }

  // Runs the call run for 07:00; returns its output.
  std::string CallRun() {
    Subprocess run({(fs::path(WKUP_TOP_BUILD_DIR) / "app" / "wkup").string(), "WKUP0700", "CALL"});
    std::string output = run.ReadAll();
    int status = run.Wait();
    EXPECT_TRUE(Succeeded(status)) << DescribeStatus(status) << "\n" << output;
    return output;
  }

  std::string AwaitLog(const std::string& text, int count, std::chrono::seconds timeout) {
    return AwaitLines(dir / "calls.log", text, count, timeout);
  }

  void StopDialer() {
    int pid = RunningDialer(dir);
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (auto end = Clock::now() + 10s; Clock::now() < end && RunningDialer(dir) != 0;)
      std::this_thread::sleep_for(100ms);
  }

  static int Count(const std::string& text, const std::string& part) {
    int found = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++found;
    return found;
  }
};

TEST_F(WholeWayTest, TwentyOrdersDueAtOneMinuteOverFivePhonesAreAllAnswered) {
  std::vector<std::unique_ptr<Phone>> phones;
  std::vector<std::string> records;
  for (int p = 0; p < 5; ++p) {
    std::vector<std::string> own;
    for (int n = 0; n < 4; ++n) {
      own.push_back("55501" + std::to_string(p) + std::to_string(n));
      records.push_back(
          OrderRecord("GUEST " + own.back(), "555-01" + std::to_string(p) + std::to_string(n), "0700"));
    }
    phones.push_back(std::make_unique<Phone>(dir, p, own, Phone::Answers));
  }
  for (auto& phone : phones) ASSERT_TRUE(phone->AwaitRegistered(10s)) << phone->Output();
  Configure("channels = 10\nretries = 0\n");
  Orders(records);
  auto started = Clock::now();
  CallRun();
  RecordProperty(
      "call_run_ms",
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()));
  std::string log = AwaitLog(" -- end: answered", 20, 90s);
  EXPECT_EQ(Count(log, " -- end: answered -- \"GUEST "), 20) << log;
  EXPECT_EQ(Count(log, " -- attempt "), 20) << log;
  for (auto& phone : phones) EXPECT_EQ(phone->Answered(), 4);
}

TEST_F(WholeWayTest, AnOrderDeletedAfterABusyAttemptIsNotDialledAgainWhileAnotherIs) {
  auto sipp = Sipp(dir, "busy.xml", 3);
  Configure("retries = 1\nretry_seconds = 4\n");
  std::vector<std::string> records = {OrderRecord("ANNA", "5559001", "0700"),
                                      OrderRecord("BERT", "5559002", "0700")};
  Orders(records);
  CallRun();
  std::string log = AwaitLog(": busy (486 Busy Here)", 2, 30s);
  ASSERT_EQ(Count(log, ": busy (486 Busy Here)"), 2) << log;
  Orders({OrderRecord("deleted", "deleted", "0700"), records[1]});
  log = AwaitLog(" -- end: ", 2, 30s);
  EXPECT_THAT(log, HasSubstr("5559001 -- end: cancelled (no live order for this number at 07:00)"));
  EXPECT_THAT(log, HasSubstr("5559002 -- end: not answered after 2 attempts -- \"BERT\""));
  EXPECT_EQ(Count(log, "5559001 -- attempt"), 1) << log;
  EXPECT_EQ(Count(log, "5559002 -- attempt"), 2) << log;
  EXPECT_EQ(sipp->WaitExit(10s), 0) << "SIPp saw exactly three calls";
}

TEST_F(WholeWayTest, ASilentAnswerIsRetriedWithAcknowledgementAndNotWithout) {
  Phone silent(dir, 0, {"5550202"}, Phone::Answers);
  ASSERT_TRUE(silent.AwaitRegistered(10s)) << silent.Output();
  Orders({OrderRecord("DORA", "555-0202", "0700")});
  struct Case {
    std::string acknowledge;
    std::string end;
    int calls;
  } cases[] = {{"yes", "end: not acknowledged after 2 attempts", 2}, {"no", "end: answered", 1}};
  int answered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("acknowledge = " + c.acknowledge);
    fs::remove(dir / "calls.log");
    Configure("acknowledge = " + c.acknowledge + "\nretries = 1\nretry_seconds = 2\n");
    CallRun();
    std::string log = AwaitLog(" -- end: ", 1, 60s);
    EXPECT_THAT(log, HasSubstr("555-0202 -- " + c.end));
    EXPECT_EQ(Count(log, " -- attempt "), c.calls) << log;
    answered += c.calls;
    EXPECT_EQ(silent.Answered(), answered);
    StopDialer();                            // the next case's settings are read by a new dialer
    fs::remove_all(dir / "spool" / "done");  // the same minute's call again, as on another day
  }
}

TEST_F(WholeWayTest, OnMissedRunsOnceWithTheOrdersDetails) {
  Phone rings(dir, 0, {"5550300"}, Phone::Rings);
  ASSERT_TRUE(rings.AwaitRegistered(10s)) << rings.Output();
  Write("knock",
        "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$0.calls\"\necho >> \"$0.calls\"\n");
  fs::permissions(dir / "knock", fs::perms::owner_all);
  Configure("ring_seconds = 2\nretries = 1\nretry_seconds = 2\non_missed = " + (dir / "knock").string() +
            " {number} \"{name}\" {time} {reason}\n");
  Orders({OrderRecord("CARL O'NEIL", "555-0300", "0700")});
  CallRun();
  AwaitLog(" -- end: ", 1, 40s);
  std::string calls = AwaitLines(dir / "knock.calls", "]\n", 1, 10s);
  std::this_thread::sleep_for(2s);  // a second run would show by now
  calls = ReadSmallFile(dir / "knock.calls");
  EXPECT_EQ(calls, "[555-0300][CARL O'NEIL][07:00][not answered after 2 attempts]\n");
}

TEST_F(WholeWayTest, ASnoozedCallRingsAgainOnceTheMinutesLater) {
  Phone guest(dir, 0, {"5550310"}, Phone::AnswersAndPressesFive);
  ASSERT_TRUE(guest.AwaitRegistered(10s)) << guest.Output();
  // A minute of five seconds; one snooze, so that the second 5 is a key like any.
  Configure("snooze_minutes = 1\nsnooze_limit = 1\nsnooze_unit_seconds = 5\nretries = 0\n");
  Orders({OrderRecord("DORA SNOW", "555-0310", "0700")});
  CallRun();
  AwaitLog("snoozed: called again at ", 1, 40s);
  auto snoozed = Clock::now();
  std::string log = AwaitLog(" -- end: ", 1, 40s);
  auto ended = Clock::now();
  EXPECT_GE(ended - snoozed, 5s) << log;
  EXPECT_THAT(log,
              ::testing::ContainsRegex("-- attempt 1 of 1: answered \\([0-9]+ s\\), snoozed -- \"DORA SNOW\""))
      << log;
  EXPECT_THAT(log, HasSubstr("-- end: acknowledged")) << "the second 5 is a key like any: " << log;
  std::this_thread::sleep_for(7s);  // a third call would come by now
  EXPECT_EQ(guest.Answered(), 2) << ReadSmallFile(dir / "calls.log");
  EXPECT_EQ(Count(ReadSmallFile(dir / "calls.log"), "snoozed: "), 1);
}

TEST_F(WholeWayTest, AnUnansweredCallReachesTheSecondDeskTelephoneWhenTheFirstStaysSilent) {
  Phone guest(dir, 0, {"5550410"}, Phone::Rings);
  Phone silentDesk(dir, 1, {"5550411"}, Phone::Rings);
  Phone desk(dir, 2, {"5550412"}, Phone::AnswersAndPressesFive);
  for (Phone* phone : {&guest, &silentDesk, &desk}) ASSERT_TRUE(phone->AwaitRegistered(10s)) << phone->Output();
  Configure("ring_seconds = 3\nretries = 0\nescalate = 5550411 5550412\nescalate_rounds = 2\n");
  Orders({OrderRecord("ERIC HALL", "555-0410", "0700")});
  CallRun();
  std::string log = AwaitLog("escalation: acknowledged by ", 1, 60s);
  EXPECT_THAT(log, HasSubstr("555-0410 -- end: not answered after 1 attempt -- \"ERIC HALL\"")) << log;
  EXPECT_THAT(log, HasSubstr("555-0410 -- escalation: calling 5550411 (round 1 of 2)")) << log;
  EXPECT_THAT(log, HasSubstr("555-0410 -- escalation: 5550411 no answer")) << log;
  EXPECT_THAT(log, HasSubstr("555-0410 -- escalation: calling 5550412 (round 1 of 2)")) << log;
  EXPECT_THAT(log, HasSubstr("555-0410 -- escalation: acknowledged by 5550412")) << log;
  std::this_thread::sleep_for(4s);  // no further desk call
  EXPECT_EQ(Count(ReadSmallFile(dir / "calls.log"), "escalation: calling "), 2);
  EXPECT_EQ(desk.Answered(), 1);
}

TEST_F(WholeWayTest, ADialerKilledMidCallIsStartedAgainAndPlacesEveryCallOnce) {
  std::vector<std::unique_ptr<Phone>> phones;
  std::vector<std::string> records;
  for (int p = 0; p < 4; ++p) {
    std::string number = "555040" + std::to_string(p);
    records.push_back(OrderRecord("ROOM " + number, number, "0700"));
    phones.push_back(std::make_unique<Phone>(dir, p, std::vector<std::string>{number}, Phone::Answers));
  }
  for (auto& phone : phones) ASSERT_TRUE(phone->AwaitRegistered(10s)) << phone->Output();
  Write("voice/WKUP0700.zvd", Tone(6.0, 440));
  Configure("channels = 2\nretries = 1\nretry_seconds = 1\n");
  Orders(records);
  CallRun();
  for (auto end = Clock::now() + 20s; Clock::now() < end && phones[0]->Answered() + phones[1]->Answered() < 2;)
    std::this_thread::sleep_for(100ms);
  int dialer = RunningDialer(dir);
  ASSERT_GT(dialer, 0);
  ASSERT_EQ(phones[0]->Answered() + phones[1]->Answered(), 2) << "two calls in progress";
  kill(dialer, SIGKILL);
  for (auto end = Clock::now() + 10s; Clock::now() < end && kill(dialer, 0) == 0;)
    std::this_thread::sleep_for(100ms);

  Background again({(dir / "voice" / "zfax").string(), "dialer", dir.string()}, dir / "dialer.txt");
  std::string log = AwaitLog(" -- end: ", 4, 90s);
  for (const std::string& record : records) {
    std::string number = record.substr(30, 7);
    EXPECT_EQ(Count(log, number + " -- end: answered"), 1) << number << "\n" << log;
  }
  int calls = 0;
  for (auto& phone : phones) calls += phone->Answered();
  EXPECT_EQ(calls, 6) << "the two interrupted calls once more, the two waiting ones once";
  EXPECT_EQ(phones[2]->Answered(), 1);
  EXPECT_EQ(phones[3]->Answered(), 1);
}

TEST_F(WholeWayTest, ThreeHundredOrdersDueAtOneMinuteWithAHundredChannelsAreEachAnsweredOnce) {
  constexpr int kOrders = 300;
  auto sipp = Sipp(dir, "answer.xml", kOrders, 240s);
  ASSERT_TRUE(sipp->Started());
  std::vector<std::string> numbers = SippOrders(kOrders);
  Configure("channels = 100\nretries = 0\n");
  CallRun();
  std::string log = AwaitLog(" -- end: ", kOrders, 180s);
  EXPECT_EQ(Count(log, " -- end: answered"), kOrders) << log;
  std::string invites = RegistrarLog();
  for (const std::string& number : numbers) {
    EXPECT_EQ(Count(log, number + " -- attempt 1 of 1: answered"), 1) << number;
    EXPECT_EQ(Count(log, number + " -- end: answered"), 1) << number;
    EXPECT_EQ(Count(invites, "INVITE to " + number + "\n"), 1) << number << ": one INVITE through the registrar";
  }
  EXPECT_EQ(Registers().second, 1) << "one registration for all of them";
  EXPECT_EQ(sipp->WaitExit(30s), 0) << "SIPp answered exactly " << kOrders << " calls";
}

// The sockets of process pid as ss shows them, one a line.
std::vector<std::string> SocketsOf(int pid) {
  Subprocess ss({"ss", "-H", "-a", "-n", "-p"});
  std::string output = ss.ReadAll();
  ss.Wait();
  std::vector<std::string> found;
  for (const std::string& line : Lines(output))
    if (line.find("pid=" + std::to_string(pid) + ",") != std::string::npos) found.push_back(line);
  return found;
}

TEST_F(WholeWayTest, TheDialerHasNoSocketButItsSipAndRtpSockets) {
  if (!OnPath("ss")) GTEST_SKIP() << "ss is not installed";
  constexpr int kOrders = 6;
  auto sipp = Sipp(dir, "answer.xml", kOrders);
  Write("voice/WKUP0700.zvd", Tone(4.0, 440));
  std::vector<std::string> numbers = SippOrders(kOrders);
  Configure("channels = 3\nretries = 0\n");
  CallRun();
  int dialer = 0;
  for (auto end = Clock::now() + 10s; Clock::now() < end && (dialer = RunningDialer(dir)) <= 0;)
    std::this_thread::sleep_for(50ms);
  ASSERT_GT(dialer, 0);
  // Each look: UDP sockets bound to the interface's address only; the SIP
  // socket throughout, for each call in progress its RTP socket and the
  // RTCP port above it (libre keeps both of the pair).
  auto look = [&](size_t* most) {
    std::vector<std::string> sockets = SocketsOf(dialer);
    for (const std::string& line : sockets) {
      EXPECT_EQ(line.rfind("udp ", 0), 0u) << "only datagram sockets: " << line;
      EXPECT_NE(line.find(std::string(" ") + kZfaxAddress + ":"), std::string::npos)
          << "bound to the interface's address, not to all: " << line;
    }
    *most = std::max(*most, sockets.size());
    EXPECT_LE(sockets.size(), 7u) << "the SIP socket and an RTP pair for each of the 3 channels at most:\n"
                                  << ::testing::PrintToString(sockets);
    return sockets;
  };
  size_t most = 0;
  for (auto end = Clock::now() + 40s;
       Clock::now() < end && Count(ReadSmallFile(dir / "calls.log"), " -- end: ") < kOrders;
       std::this_thread::sleep_for(200ms))
    look(&most);
  EXPECT_GE(most, 3u) << "the SIP socket and an RTP pair while a call was in progress";
  std::this_thread::sleep_for(500ms);
  size_t idle = 0;
  std::vector<std::string> left = look(&idle);
  EXPECT_EQ(left.size(), 1u) << "the SIP socket alone once the calls have ended";
  EXPECT_EQ(Count(ReadSmallFile(dir / "calls.log"), " -- end: answered"), kOrders);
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

}  // namespace
}  // namespace wkup::voice

namespace wkup::voice {
namespace {

// Calls to the hotel's account with self_service: baresip telephones
// (keys as RFC 4733 events) and SIPp (keys as SIP INFO) call in through
// kamailio and set, change and cancel their wake-up calls in the record
// file, which the desk writes at the same time.
class SelfServiceTest : public WholeWayTest {
 protected:
  void SetUp() override {
    WholeWayTest::SetUp();
    if (IsSkipped()) return;
    Configure("self_service = yes\nself_service_numbers = 555010* 555011*\n");
  }

  // The dialer, registered and answering.
  void StartAnswering() {
    dialer_ = std::make_unique<Background>(
        std::vector<std::string>{(dir / "voice" / "zfax").string(), "dialer", dir.string()}, dir / "dialer.txt");
    for (auto end = Clock::now() + 15s; Clock::now() < end && Registers().second < 1;)
      std::this_thread::sleep_for(100ms);
    ASSERT_EQ(Registers().second, 1) << ReadSmallFile(dir / "dialer.txt");
  }

  // A guest's telephone with its number (and name), registered.
  std::unique_ptr<Phone> Guest(int index, const std::string& number, bool record = false,
                               const std::string& name = "") {
    auto phone =
        std::make_unique<Phone>(dir, index, std::vector<std::string>{number}, Phone::Answers, record, "", name);
    EXPECT_TRUE(phone->AwaitRegistered(10s)) << phone->Output();
    return phone;
  }

  // One call in: keys pressed, gap apart, once the call is answered; true
  // when the hotel then hung up.
  static bool CallIn(Phone& phone, const std::string& keys, std::chrono::seconds bound = 40s) {
    int before = phone.Closed();
    if (!phone.Call(std::string("sip:") + kAccountUser + "@" + kRegistrarAddress, 15s)) return false;
    std::this_thread::sleep_for(800ms);
    phone.Press(keys, 400ms);
    return phone.AwaitClosed(before + 1, bound);
  }

  std::string Orders() const { return Read("wkupinfo.dat"); }

  static std::string PhoneOrder(const std::string& name, const std::string& phone, const std::string& time) {
    std::string record = name + std::string(30 - name.size(), ' ') + phone + std::string(14 - phone.size(), ' ') +
                         time + std::string(57, ' ');
    return record;
  }

  std::unique_ptr<Background> dialer_;
};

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
  EXPECT_THAT(log, HasSubstr("by phone: 0630 set for 5550101 -- \"Ann Smith\"")) << log;
  EXPECT_THAT(log, HasSubstr("by phone: 0700 set for 5550101")) << log;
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
                   kPhoneAddress, "-p", "5090", "-m", "1", "-nostdin", "-timeout", "40s"},
                  dir / "sipp-call-in.txt");
  EXPECT_EQ(sipp.WaitExit(45s), 0) << ReadSmallFile(dir / "sipp-call-in.txt");
  EXPECT_EQ(Orders(), PhoneOrder("Room 104", "5550104", "0630"));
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
                   std::string(WKUP_VOICE_SOURCE_DIR) + "/tests/sipp/call_in_info.xml", "-s", kAccountUser, "-i",
                   kPhoneAddress, "-p", "5091", "-m", "1", "-nostdin", "-timeout", "20s"},
                  dir / "sipp-direct.txt");
  std::string log = AwaitLog("by phone: refused", 1, 20s);
  EXPECT_THAT(log, HasSubstr("5550104 -- by phone: refused (not through the registrar)")) << log;
  sipp.WaitExit(20s);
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

  EXPECT_TRUE(CallIn(*stranger, "06301", 20s));
  EXPECT_TRUE(CallIn(*anonymous, "06301", 20s));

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

}  // namespace
}  // namespace wkup::voice
