// What the SIP engine's end-to-end tests share: a real registrar and proxy
// (kamailio) and real telephones (baresip phones, SIPp) inside a private
// network namespace, the engine's settings for the registrar's account,
// and the fixtures of the engine alone, of "zfax test" and of the whole
// way from the call run to the telephones.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/subprocess.h"
#include "voice/call_engine.h"
#include "voice/settings.h"
#include "voice/tests/baresip_control.h"
#include "voice/tests/sip_test_net.h"
#include "voice/tests/voice_test_env.h"

namespace wkup::voice::testing {

constexpr char kAccountUser[] = "4930123456";
constexpr char kLogin[] = "hotel-login";
constexpr char kPassword[] = "pw-T3st!x";
// The registrar's own address, beside the telephones' one (a proxy whose
// address is also a telephone's would take the telephone's requests as
// its own).
constexpr char kRegistrarAddress[] = "10.201.7.3";
// The telephones' password where the registrar authenticates their calls
// (WITH_ASSERT): each number is its own login.
constexpr char kPhonePassword[] = "phone-pw-7";

// A certificate authority of the test's own, made with openssl in dir:
// ca.pem, registrar.pem and registrar.key (for kRegistrarAddress),
// dialer.pem and dialer.key (a client certificate), and other-ca.pem, a
// CA that signed none of them. False when openssl fails.
bool MakeTestCertificates(const std::filesystem::path& dir);

// What a telephone's account says beyond its number: parameters of its
// URI (";transport=tls"), of its account (";mediaenc=srtp-mand",
// ";auth_pass=..."), and lines of baresip's configuration.
struct PhoneExtras {
  std::string uriParams;
  std::string accountParams;
  std::string config;
  int lines = 16;  // calls at once; a call beyond them is refused busy (486)
};

// A tone of the given length, as a message.
std::string Tone(double seconds, double frequency);

// A baresip telephone with numbers registered at the registrar; it answers
// them (or lets them ring), can press a key once a call is established, and
// records what it hears when asked to.
class Phone {
 public:
  // AnswersAndKeepsPressing: a key (1) every second of the call, as a desk
  // does once it has heard the list.
  enum Mode { Answers, AnswersAndPressesFive, Rings, AnswersAndKeepsPressing };

  // codecs: the audio codecs the phone takes ("pcma"), all when empty;
  // displayName: the name its calls carry.
  Phone(const std::filesystem::path& dir, int index, const std::vector<std::string>& numbers, Mode mode,
        bool record = false, const std::string& codecs = "", const std::string& displayName = "",
        const PhoneExtras& extras = {});
  ~Phone();

  // True once every number is registered.
  bool AwaitRegistered(std::chrono::seconds timeout);
  int Answered() const { return answered_; }
  int Closed() const { return closed_; }
  // Runs a command of baresip's (dial, sndcode, hangup) from the listener.
  void Command(const std::string& command, const std::string& params);
  // Calls uri and waits until the call is established.
  bool Call(const std::string& uri, std::chrono::seconds timeout);
  // Presses keys (RFC 4733 events), gap apart.
  void Press(const std::string& keys, std::chrono::milliseconds gap);
  // Waits until calls calls have ended.
  bool AwaitClosed(int calls, std::chrono::seconds timeout);
  std::string Output() const;
  std::filesystem::path Recordings() const { return dir_ / "recordings"; }

 private:
  void Listen();

  std::filesystem::path dir_;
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

// A linphone telephone (Debian's linphonec) with number registered at the
// registrar: it answers every call at once and records what it hears.
class Linphone {
 public:
  Linphone(const std::filesystem::path& dir, const std::string& number);
  ~Linphone();
  Linphone(const Linphone&) = delete;
  Linphone& operator=(const Linphone&) = delete;
  bool AwaitRegistered(std::chrono::seconds timeout);
  // Waits until calls calls have ended.
  bool AwaitEnded(int calls, std::chrono::seconds timeout);
  std::filesystem::path Heard() const { return dir_ / "heard.wav"; }
  std::string Output() const;

 private:
  void Command(const std::string& line);

  std::filesystem::path dir_;
  int commands_ = -1;  // its standard input, a FIFO held open
  std::unique_ptr<Background> process_;
};

// An SDP of a SIPp telephone: its audio at PHONE_ADDRESS:6500
// (RtpPeer::kSdpPort) with the m= line's formats and the attributes.
std::string PhoneSdp(const std::string& formats, const std::string& attributes = "",
                     const std::string& connection = std::string("c=IN IP4 ") + kPhoneAddress);

// A SIPp telephone at PHONE_ADDRESS:5090 (numbers 5559... reach it) that
// answers with sdp (none when empty: a 200 without SDP), then waits for
// the ACK and the caller's BYE; it ends after calls calls, or after
// timeout, with status 0 when each went so.
std::unique_ptr<Background> SippAnswering(const std::filesystem::path& dir, const std::string& name,
                                          const std::string& sdp, int calls,
                                          std::chrono::seconds timeout = std::chrono::seconds(60));

// A SIPp telephone at PHONE_ADDRESS:5090 (numbers 5559... reach it) that
// ends after calls calls, or after timeout.
std::unique_ptr<Background> Sipp(const std::filesystem::path& dir, const std::string& scenario, int calls,
                                 std::chrono::seconds timeout = std::chrono::seconds(60));

// The sockets of process pid as ss shows them, one a line.
std::vector<std::string> SocketsOf(int pid);

// The engine alone, registered at kamailio (skipped without root or one of
// the programs).
class SipEngineTest : public VoiceDirTest {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // kamailio, granting registrations of maxExpires seconds at most, with
  // the configuration's defines (WITH_TLS: MakeTestCertificates(dir / "tls")
  // first; WITH_ASSERT), from config (a file of voice/tests/kamailio/) with
  // the further replacements more of words in it.
  void StartRegistrar(int maxExpires = 3600, const std::vector<std::string>& defines = {},
                      const std::string& config = "registrar.cfg",
                      const std::vector<std::pair<std::string, std::string>>& more = {});
  static std::string KamailioModules();
  // Ends kamailio and starts it anew with maxExpires, its log so far kept as kept.
  void RestartRegistrar(int maxExpires, const std::string& kept);
  std::string RegistrarLog() const;
  // REGISTER requests from the engine's account: all, and those carrying
  // the login.
  std::pair<int, int> Registers() const;

  // zfax.conf for the registrar's account, with the "key = value" lines of
  // extra in place of the defaults.
  static std::string EngineConf(const std::string& extra);
  Settings EngineSettings(const std::string& extra);
  std::filesystem::path Message(const std::string& name, double seconds, double frequency = 440);

  // Polls engine until count attempts have ended (at most timeout).
  static std::map<int, Finished> AwaitFinished(CallEngine& engine, size_t count, std::chrono::seconds timeout,
                                               std::vector<Progress>* progress = nullptr);

  static std::string skipReason_;
  std::unique_ptr<Background> registrar_;
  std::vector<std::string> defines_;  // of the running registrar
};

// zfax itself, for "zfax test": a data directory with zfax.conf, and
// temporary files in a directory of the test's own.
class ZfaxTestCallTest : public SipEngineTest {
 protected:
  void SetUp() override;

  void Configure(const std::string& extra);

  // zfax test NUMBER, or zfax test WORDS... (escalate NUMBER, answer).
  std::unique_ptr<Subprocess> StartTestCall(const std::string& number, const std::vector<std::string>& more = {});

  // Reads zfax's output until it holds text (or the bound passes).
  static std::string ReadUntil(Subprocess& zfax, std::string& output, const std::string& text,
                               std::chrono::seconds bound);
};

// The whole way of a call: the call run (wkup WKUP0700 CALL) hands the due
// orders to zfax, zfax to the spool, the dialer places them through the
// engine, kamailio routes them to the telephones.
class WholeWayTest : public ZfaxTestCallTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  void Orders(const std::vector<std::string>& records);

  // count orders due at 07:00 for numbers 5559NNNN, which reach the SIPp
  // telephone; their numbers.
  std::vector<std::string> SippOrders(int count);

  // Runs the call run for 07:00; returns its output.
  std::string CallRun();

  std::string AwaitLog(const std::string& text, int count, std::chrono::seconds timeout);

  void StopDialer();

  static int Count(const std::string& text, const std::string& part);
};

}  // namespace wkup::voice::testing
