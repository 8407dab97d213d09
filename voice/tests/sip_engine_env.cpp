#include "voice/tests/sip_engine_env.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "base/failure.h"
#include "base/small_file.h"
#include "voice/dialer.h"
#include "voice/message.h"
#include "voice/tests/rtp_peer.h"

namespace wkup::voice::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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

bool MakeTestCertificates(const fs::path& dir) {
  fs::create_directories(dir);
  auto path = [&dir](const char* name) { return (dir / name).string(); };
  auto openssl = [](std::vector<std::string> argv) {
    argv.insert(argv.begin(), "openssl");
    return Succeeds(argv);
  };
  auto make = [&](const std::string& name, const std::string& subject, const std::string& extension) {
    WriteSmallFile(dir / (name + ".ext"), extension + "\n");
    return openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", path("") + name + ".key", "-out",
                    path("") + name + ".csr", "-subj", subject}) &&
           openssl({"x509", "-req", "-in", path("") + name + ".csr", "-CA", path("ca.pem"), "-CAkey",
                    path("ca.key"), "-CAcreateserial", "-days", "2", "-out", path("") + name + ".pem", "-extfile",
                    path("") + name + ".ext"});
  };
  bool made = openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path("ca.key"), "-out",
                       path("ca.pem"), "-days", "2", "-subj", "/CN=wkup test CA"}) &&
              openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path("other-ca.key"), "-out",
                       path("other-ca.pem"), "-days", "2", "-subj", "/CN=another CA"}) &&
              make("registrar", "/CN=registrar", std::string("subjectAltName=IP:") + kRegistrarAddress) &&
              make("dialer", "/CN=hotel dialer", "extendedKeyUsage=clientAuth");
  for (const char* key : {"ca.key", "other-ca.key", "registrar.key", "dialer.key"})
    if (made) fs::permissions(dir / key, fs::perms::owner_read | fs::perms::owner_write);
  return made;
}

Phone::Phone(const fs::path& dir, int index, const std::vector<std::string>& numbers, Mode mode, bool record,
             const std::string& codecs, const std::string& displayName, const PhoneExtras& extras)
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
                       std::to_string(controlPort_) + "\ncall_max_calls " + std::to_string(extras.lines) +
                       "\nstatmode_default off\n";
  if (record) config += "module sndfile.so\nsnd_path " + (dir_ / "recordings").string() + "\n";
  config += extras.config;
  WriteSmallFile(dir_ / "config", config);
  std::string accounts;
  for (const std::string& number : numbers)
    accounts += (displayName.empty() ? "" : "\"" + displayName + "\" ") + "<sip:" + number + "@" +
                kRegistrarAddress + extras.uriParams + ">;answermode=" + (mode == Rings ? "manual" : "auto") +
                ";regint=600" + (codecs.empty() ? "" : ";audio_codecs=" + codecs) + extras.accountParams + "\n";
  WriteSmallFile(dir_ / "accounts", accounts);
  process_ =
      std::make_unique<Background>(std::vector<std::string>{"baresip", "-f", dir_.string()}, dir_ / "output.txt");
  for (auto end = Clock::now() + 10s; Clock::now() < end && !control_.Connected();
       std::this_thread::sleep_for(100ms))
    control_.Connect(controlPort_);
  if (control_.Connected()) listener_ = std::thread([this] { Listen(); });
}

Phone::~Phone() {
  stop_ = true;
  if (listener_.joinable()) listener_.join();
}

bool Phone::AwaitRegistered(std::chrono::seconds timeout) {
  for (auto end = Clock::now() + timeout; Clock::now() < end; std::this_thread::sleep_for(100ms))
    if (registered_ >= numbers_) return true;
  return false;
}

void Phone::Command(const std::string& command, const std::string& params) {
  std::lock_guard<std::mutex> lock(commandsMutex_);
  commands_.push_back({command, params, command});
}

bool Phone::Call(const std::string& uri, std::chrono::seconds timeout) {
  int before = answered_;
  Command("dial", uri);
  for (auto end = Clock::now() + timeout; Clock::now() < end; std::this_thread::sleep_for(50ms))
    if (answered_ > before) return true;
  return false;
}

void Phone::Press(const std::string& keys, std::chrono::milliseconds gap) {
  for (char key : keys) {
    Command("sndcode", std::string(1, key));
    std::this_thread::sleep_for(gap);
  }
}

bool Phone::AwaitClosed(int calls, std::chrono::seconds timeout) {
  for (auto end = Clock::now() + timeout; Clock::now() < end; std::this_thread::sleep_for(50ms))
    if (closed_ >= calls) return true;
  return false;
}

std::string Phone::Output() const { return ReadSmallFile(dir_ / "output.txt"); }

void Phone::Listen() {
  std::vector<Clock::time_point> keysDue;
  std::optional<Clock::time_point> pressing;  // AnswersAndKeepsPressing: the next key while in a call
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
      if (type->second == "CALL_CLOSED") {
        ++closed_;
        pressing.reset();
      }
      if (type->second == "CALL_ESTABLISHED") {
        ++answered_;
        if (mode_ == AnswersAndPressesFive) keysDue.push_back(Clock::now() + 700ms);
        if (mode_ == AnswersAndKeepsPressing) pressing = Clock::now() + 1s;
      }
    }
    std::vector<BaresipControl::Command> commands;
    {
      std::lock_guard<std::mutex> lock(commandsMutex_);
      commands.swap(commands_);
    }
    if (!commands.empty()) control_.Send(commands);
    if (pressing && Clock::now() >= *pressing) {
      control_.Send({{"sndcode", "1", "key"}});
      *pressing += 1s;
    }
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

Linphone::Linphone(const fs::path& dir, const std::string& number) : dir_(dir / ("linphone-" + number)) {
  fs::create_directories(dir_ / "home" / ".local" / "share" / "linphone");  // its call history, or it never starts
  WriteSmallFile(
      dir_ / "linphonerc",
      std::string("[sip]\nsip_port=5200\nsip_tcp_port=-1\nsip_tls_port=-1\nbind_address=") + kPhoneAddress +
          "\nauto_net_state_mon=0\nregister_only_when_network_is_up=0\ndefault_proxy=0\n"
          // No GRUU: the test registrar routes in-dialog requests by the Contact.
          "supported=replaces, outbound\n"
          "[rtp]\naudio_rtp_port=7078\nbind_address=" +
          kPhoneAddress + "\n[sound]\nechocancellation=0\n[video]\nenabled=0\n[proxy_0]\nreg_proxy=<sip:" +
          kRegistrarAddress + ">\nreg_identity=sip:" + number + "@" + kRegistrarAddress +
          "\nreg_expires=600\nreg_sendregister=1\npublish=0\n");
  fs::path fifo = dir_ / "commands";
  if (mkfifo(fifo.c_str(), 0600) != 0) return;
  commands_ = open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // read-write: opening never waits for the reader
  process_ = std::make_unique<Background>(
      std::vector<std::string>{"sh", "-c", "HOME=\"$1\" exec linphonec -c \"$2\" -a -d 0 <\"$3\"", "linphone",
                               (dir_ / "home").string(), (dir_ / "linphonerc").string(), fifo.string()},
      dir_ / "output.txt");
  Command("soundcard use files");  // no sound card: what it hears goes to the record file
  Command("record " + Heard().string());
}

Linphone::~Linphone() {
  process_.reset();
  if (commands_ >= 0) close(commands_);
}

void Linphone::Command(const std::string& line) {
  std::string text = line + "\n";
  if (commands_ >= 0 && write(commands_, text.data(), text.size()) < 0) std::perror("linphone");
}

bool Linphone::AwaitRegistered(std::chrono::seconds timeout) {
  for (auto end = Clock::now() + timeout; Clock::now() < end; std::this_thread::sleep_for(300ms)) {
    Command("status register");
    if (Output().find("registered, identity=") != std::string::npos) return true;
  }
  return false;
}

bool Linphone::AwaitEnded(int calls, std::chrono::seconds timeout) {
  for (auto end = Clock::now() + timeout; Clock::now() < end; std::this_thread::sleep_for(100ms)) {
    std::string output = Output();
    int ended = 0;
    for (size_t at = 0; (at = output.find(" ended (", at)) != std::string::npos; ++at) ++ended;
    if (ended >= calls) return true;
  }
  return false;
}

std::string Linphone::Output() const {
  return fs::exists(dir_ / "output.txt") ? ReadSmallFile(dir_ / "output.txt", 1 << 24) : "";
}

namespace {

// Until SIPp's SIP socket is bound (a machine under load starts it late,
// and a call sent before would be refused), at most 10 s.
void AwaitSippListening(const Background& sipp) {
  const std::string at = std::string(kPhoneAddress) + ":5090";
  for (auto end = Clock::now() + 10s; sipp.Started() && Clock::now() < end; std::this_thread::sleep_for(50ms))
    for (const std::string& line : SocketsOf(sipp.Pid()))
      if (line.find(at) != std::string::npos) return;
}

}  // namespace

std::string PhoneSdp(const std::string& formats, const std::string& attributes, const std::string& connection) {
  return "v=0\no=phone 53655765 2353687637 IN IP4 " + std::string(kPhoneAddress) + "\ns=-\n" +
         (connection.empty() ? "" : connection + "\n") + "t=0 0\nm=audio " + std::to_string(RtpPeer::kSdpPort) +
         " RTP/AVP " + formats + "\n" + attributes;
}

std::unique_ptr<Background> SippAnswering(const fs::path& dir, const std::string& name, const std::string& sdp,
                                          int calls, std::chrono::seconds timeout) {
  const std::string body = sdp.empty() ? "Content-Length: 0\n\n"
                                       : "Content-Type: application/sdp\nContent-Length: [len]\n\n" + sdp + "\n";
  const std::string ok =
      "SIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\n"
      "Content-Length: 0\n\n";
  WriteSmallFile(dir / (name + ".xml"),
                 "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"" + name +
                     "\">\n<recv request=\"INVITE\" rrs=\"true\" />\n<send><![CDATA[\n"
                     "SIP/2.0 200 OK\n[last_Via:]\n[last_Record-Route:]\n[last_From:]\n"
                     "[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\n"
                     "Contact: <sip:[local_ip]:[local_port];transport=[transport]>\n" +
                     body + "]]></send>\n<recv request=\"ACK\" />\n<recv request=\"BYE\" />\n<send><![CDATA[\n" +
                     ok + "]]></send>\n</scenario>\n");
  auto sipp = std::make_unique<Background>(
      std::vector<std::string>{"sipp", "-sf", (dir / (name + ".xml")).string(), "-i", kPhoneAddress, "-p", "5090",
                               "-m", std::to_string(calls), "-nostdin", "-timeout",
                               std::to_string(timeout.count()) + "s"},
      dir / ("sipp-" + name + ".txt"));
  AwaitSippListening(*sipp);
  return sipp;
}

std::unique_ptr<Background> Sipp(const fs::path& dir, const std::string& scenario, int calls,
                                 std::chrono::seconds timeout) {
  auto sipp = std::make_unique<Background>(
      std::vector<std::string>{"sipp", "-sf", std::string(WKUP_VOICE_SOURCE_DIR) + "/tests/sipp/" + scenario, "-i",
                               kPhoneAddress, "-p", "5090", "-m", std::to_string(calls), "-nostdin", "-timeout",
                               std::to_string(timeout.count()) + "s"},
      dir / ("sipp-" + scenario + ".txt"));
  AwaitSippListening(*sipp);
  return sipp;
}

std::vector<std::string> SocketsOf(int pid) {
  Subprocess ss({"ss", "-H", "-a", "-n", "-p"});
  std::string output = ss.ReadAll();
  ss.Wait();
  std::vector<std::string> found;
  for (const std::string& line : Lines(output))
    if (line.find("pid=" + std::to_string(pid) + ",") != std::string::npos) found.push_back(line);
  return found;
}

std::string SipEngineTest::skipReason_;

void SipEngineTest::SetUpTestSuite() {
  skipReason_ = MissingTool({"baresip", "kamailio", "sipp", "sox", "espeak-ng", "ip", "setpriv"});
  if (!skipReason_.empty())
    skipReason_ += " is not installed";
  else
    skipReason_ = MakeNamespace();
  if (skipReason_.empty() &&
      !Succeeds({"ip", "addr", "add", std::string(kRegistrarAddress) + "/24", "dev", "zfx1"}))
    skipReason_ = "cannot give the registrar an address";
}

void SipEngineTest::SetUp() {
  if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
  VoiceDirTest::SetUp();
  StartRegistrar();
}

void SipEngineTest::TearDown() {
  if (!dir.empty()) StopDialerOf(dir);
  VoiceDirTest::TearDown();
}

void SipEngineTest::StartRegistrar(int maxExpires, const std::vector<std::string>& defines, const std::string& file,
                                   const std::vector<std::pair<std::string, std::string>>& more) {
  defines_ = defines;
  std::string config = ReadSmallFile(fs::path(WKUP_VOICE_SOURCE_DIR) / "tests" / "kamailio" / file);
  auto replace = [&config](const std::string& from, const std::string& to) {
    for (size_t at; (at = config.find(from)) != std::string::npos;) config.replace(at, from.size(), to);
  };
  replace("LISTEN_ADDRESS", kRegistrarAddress);
  replace("PHONE_ADDRESS", kPhoneAddress);
  replace("LOGIN_PASSWORD", kPassword);
  replace("MODULE_PATH", KamailioModules());
  replace("MAX_EXPIRES", std::to_string(maxExpires));
  replace("PHONE_PASSWORD", kPhonePassword);
  replace("TLS_CONFIG", (dir / "kamailio" / "tls.cfg").string());
  for (const auto& [from, to] : more) replace(from, to);
  fs::create_directories(dir / "kamailio");
  Write("kamailio/kamailio.cfg", config);
  const fs::path tls = dir / "tls";
  Write("kamailio/tls.cfg", "[server:default]\nmethod = TLSv1.2+\nverify_certificate = no\nrequire_certificate = no\n"
                            "private_key = " + (tls / "registrar.key").string() + "\ncertificate = " +
                            (tls / "registrar.pem").string() + "\n\n[client:default]\nverify_certificate = no\n"
                            "require_certificate = no\n");
  std::vector<std::string> argv = {"kamailio", "-f", (dir / "kamailio" / "kamailio.cfg").string(), "-DD", "-E", "-Y",
                                   (dir / "kamailio").string(), "-P", (dir / "kamailio" / "pid").string()};
  for (const std::string& define : defines) argv.insert(argv.end(), {"-A", define});
  registrar_ = std::make_unique<Background>(argv, dir / "kamailio" / "log.txt");
  for (auto end = Clock::now() + 10s; Clock::now() < end; std::this_thread::sleep_for(100ms))
    if (RegistrarLog().find("udp: ") != std::string::npos) break;
}

std::string SipEngineTest::KamailioModules() {
  for (const char* path : {"/usr/lib/x86_64-linux-gnu/kamailio/modules/",
                           "/usr/lib/aarch64-linux-gnu/kamailio/modules/", "/usr/lib/kamailio/modules/"})
    if (fs::exists(fs::path(path) / "registrar.so")) return path;
  return "/usr/lib/kamailio/modules/";
}

void SipEngineTest::RestartRegistrar(int maxExpires, const std::string& kept) {
  registrar_.reset();
  fs::rename(dir / "kamailio" / "log.txt", dir / "kamailio" / kept);
  StartRegistrar(maxExpires, defines_);
}

std::string SipEngineTest::RegistrarLog() const {
  return fs::exists(dir / "kamailio" / "log.txt") ? ReadSmallFile(dir / "kamailio" / "log.txt") : "";
}

std::pair<int, int> SipEngineTest::Registers() const {
  int all = 0, authorized = 0;
  for (const std::string& line : Lines(RegistrarLog())) {
    if (line.find(std::string("REGISTER from sip:") + kAccountUser + "@") == std::string::npos) continue;
    ++all;
    if (line.find(std::string("authorization [") + kLogin + "]") != std::string::npos) ++authorized;
  }
  return {all, authorized};
}

std::string SipEngineTest::EngineConf(const std::string& extra) {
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

Settings SipEngineTest::EngineSettings(const std::string& extra) {
  return ParseSettings(EngineConf(extra), "zfax.conf", dir);
}

fs::path SipEngineTest::Message(const std::string& name, double seconds, double frequency) {
  Write(name, Tone(seconds, frequency));
  return dir / name;
}

std::map<int, Finished> SipEngineTest::AwaitFinished(CallEngine& engine, size_t count,
                                                     std::chrono::seconds timeout,
                                                     std::vector<Progress>* progress) {
  std::map<int, Finished> done;
  for (auto end = Clock::now() + timeout; done.size() < count && Clock::now() < end;)
    for (const Finished& finished : engine.Poll(500ms, progress)) done[finished.id] = finished;
  return done;
}

void ZfaxTestCallTest::SetUp() {
  SipEngineTest::SetUp();
  if (IsSkipped()) return;
  fs::create_directories(dir / "voice");
  fs::create_directories(dir / "tmp");
  fs::create_symlink(WKUP_ZFAX_PROGRAM, dir / "voice" / "zfax");
}

void ZfaxTestCallTest::Configure(const std::string& extra) { Write("voice/zfax.conf", EngineConf(extra)); }

std::unique_ptr<Subprocess> ZfaxTestCallTest::StartTestCall(const std::string& number,
                                                            const std::vector<std::string>& more) {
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

std::string ZfaxTestCallTest::ReadUntil(Subprocess& zfax, std::string& output, const std::string& text,
                                        std::chrono::seconds bound) {
  for (auto end = Clock::now() + bound;
       output.find(text) == std::string::npos && !zfax.AtEnd() && Clock::now() < end;)
    output += zfax.ReadSome(200ms);
  return output;
}

void WholeWayTest::SetUp() {
  ZfaxTestCallTest::SetUp();
  if (IsSkipped()) return;
  if (!InstallPictures(fs::path(WKUP_TOP_BUILD_DIR) / "images", dir))
    GTEST_SKIP() << "wkup's pictures are not built";
  Write("config.dat", (dir / "voice").string() + "/\r\n");
  Write("voice/WKUP0700.zvd", Tone(1.0, 440));
}

void WholeWayTest::TearDown() {
  if (!IsSkipped()) StopDialer();
  ZfaxTestCallTest::TearDown();
}

void WholeWayTest::Orders(const std::vector<std::string>& records) {
  std::string file;
  for (const std::string& record : records) file += record;
  Write("wkupinfo.dat", file);
}

std::vector<std::string> WholeWayTest::SippOrders(int count) {
  std::vector<std::string> numbers, records;
  for (int i = 0; i < count; ++i) {
    numbers.push_back("5559" + std::to_string(1000 + i));
    records.push_back(OrderRecord("ROOM " + numbers.back(), numbers.back(), "0700"));
  }
  Orders(records);
  return numbers;
}

std::string WholeWayTest::CallRun() {
  Subprocess run({(fs::path(WKUP_TOP_BUILD_DIR) / "app" / "wkup").string(), "WKUP0700", "CALL"});
  std::string output = run.ReadAll();
  int status = run.Wait();
  EXPECT_TRUE(Succeeded(status)) << DescribeStatus(status) << "\n" << output;
  return output;
}

std::string WholeWayTest::AwaitLog(const std::string& text, int count, std::chrono::seconds timeout) {
  return AwaitLines(dir / "calls.log", text, count, timeout);
}

void WholeWayTest::StopDialer() {
  int pid = RunningDialer(dir);
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (auto end = Clock::now() + 10s; Clock::now() < end && RunningDialer(dir) != 0;)
    std::this_thread::sleep_for(100ms);
}

int WholeWayTest::Count(const std::string& text, const std::string& part) {
  int found = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++found;
  return found;
}

}  // namespace wkup::voice::testing
