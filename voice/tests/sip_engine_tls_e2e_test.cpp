// SIP over TLS to kamailio's TLS module: the dialer registers on one TLS
// connection, whose certificate it checks, and takes calls to the account
// only over it; a UDP telephone still works beside it; forged INVITEs from
// the registrar's borrowed address, over UDP or over a TLS connection of
// their own, are refused; and the caller's number is the one kamailio
// asserts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "base/small_file.h"
#include "base/subprocess.h"
#include "voice/tests/sip_engine_env.h"

namespace wkup::voice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;

std::string Invite(const std::string& to, const std::string& from, const std::string& via, const char* transport) {
  std::string sdp =
      "v=0\r\no=x 1 1 IN IP4 10.201.7.2\r\ns=-\r\nc=IN IP4 10.201.7.2\r\nt=0 0\r\nm=audio 40000 RTP/AVP 0\r\n";
  return std::string("INVITE sip:") + kAccountUser + "@" + to + " SIP/2.0\r\nVia: SIP/2.0/" + transport + " " + via +
         ";branch=z9hG4bK" + std::to_string(rand()) + "\r\nFrom: <sip:" + from + "@" + kRegistrarAddress +
         ">;tag=f1\r\nTo: <sip:" + kAccountUser + "@" + to + ">\r\nCall-ID: forged-" + std::to_string(rand()) +
         "\r\nCSeq: 1 INVITE\r\nContact: <sip:" + from + "@" + via + ">\r\nMax-Forwards: 70\r\n" +
         "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

// As a local user (nobody), from the registrar's own address and port
// beside kamailio where the system lets it (SO_REUSEADDR), the INVITE sent
// over UDP to each of ports; what came back within a second, one reply a
// line, or "no reply".
std::string ForgedUdpInvites(const std::vector<int>& ports, const std::string& from) {
  int pipes[2];
  if (pipe(pipes) != 0) return "no pipe";
  pid_t child = fork();
  if (child == 0) {
    close(pipes[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, kRegistrarAddress, &local.sin_addr);
    local.sin_port = htons(5060);
    std::string report;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      local.sin_port = 0;  // the address at least
      bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
      report += "(not the registrar's port) ";
    }
    timeval wait{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    for (int port : ports) {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      inet_pton(AF_INET, testing::kZfaxAddress, &to.sin_addr);
      to.sin_port = htons(static_cast<uint16_t>(port));
      std::string invite =
          Invite(testing::kZfaxAddress, from, std::string(kRegistrarAddress) + ":5060", "UDP");
      sendto(fd, invite.data(), invite.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      char reply[2048];
      ssize_t got = recv(fd, reply, sizeof reply - 1, 0);
      report += got > 0 ? std::string(reply, static_cast<size_t>(got)).substr(0, 40) + "\n" : "no reply\n";
    }
    if (write(pipes[1], report.data(), report.size()) < 0) _exit(3);
    _exit(0);
  }
  close(pipes[1]);
  std::string report;
  char buffer[512];
  for (ssize_t got; (got = read(pipes[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<size_t>(got));
  close(pipes[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return report;
}

class SipTlsTest : public WholeWayTest {
 protected:
  void SetUp() override {
    WholeWayTest::SetUp();
    if (IsSkipped()) return;
    if (!testing::OnPath("openssl")) GTEST_SKIP() << "openssl is not installed";
    if (!fs::exists(fs::path(KamailioModules()) / "tls.so"))
      GTEST_SKIP() << "kamailio's TLS module is not installed (kamailio-tls-modules)";
    ASSERT_TRUE(testing::MakeTestCertificates(dir / "tls"));
    registrar_.reset();
    StartRegistrar(3600, {"WITH_TLS"});
  }

  std::string TlsConf(const std::string& extra) const {
    return "transport = tls\ntls_ca = " + (dir / "tls" / "ca.pem").string() +
           "\nself_service = yes\nself_service_numbers = 55501**\n" + extra;
  }

  void StartAnswering() {
    dialer_ = std::make_unique<testing::Background>(
        std::vector<std::string>{(dir / "voice" / "zfax").string(), "dialer", dir.string()}, dir / "dialer.txt");
    for (auto end = Clock::now() + 15s; Clock::now() < end && RegisteredOverTls() < 1;)
      std::this_thread::sleep_for(100ms);
    ASSERT_GE(RegisteredOverTls(), 1) << ReadSmallFile(dir / "dialer.txt") << RegistrarLog();
  }

  int RegisteredOverTls() const {
    int found = 0;
    for (const std::string& line : testing::Lines(RegistrarLog()))
      if (line.find(std::string("REGISTER from sip:") + kAccountUser) != std::string::npos &&
          line.find("[hotel-login] over tls") != std::string::npos)
        ++found;
    return found;
  }

  // The dialer's TCP port that listens (libre's TLS transport has one).
  int ListeningPort() const {
    for (const std::string& line : testing::SocketsOf(dialer_->Pid())) {
      if (line.rfind("tcp", 0) != 0 || line.find("LISTEN") == std::string::npos) continue;
      size_t at = line.find(std::string(testing::kZfaxAddress) + ":");
      if (at != std::string::npos) return std::stoi(line.substr(at + std::strlen(testing::kZfaxAddress) + 1));
    }
    return 0;
  }

  std::unique_ptr<testing::Phone> Guest(int index, const std::string& number, const testing::PhoneExtras& extras = {},
                                        bool record = false) {
    auto phone = std::make_unique<testing::Phone>(dir, index, std::vector<std::string>{number},
                                                  testing::Phone::Answers, record, "", "", extras);
    EXPECT_TRUE(phone->AwaitRegistered(10s)) << phone->Output();
    return phone;
  }

  static bool CallIn(testing::Phone& phone, const std::string& keys) {
    int before = phone.Closed();
    if (!phone.Call(std::string("sip:") + kAccountUser + "@" + kRegistrarAddress, 15s)) return false;
    std::this_thread::sleep_for(800ms);
    phone.Press(keys, 400ms);
    return phone.AwaitClosed(before + 1, 40s);
  }

  std::string Stored() const { return fs::exists(dir / "wkupinfo.dat") ? Read("wkupinfo.dat") : ""; }

  std::unique_ptr<testing::Background> dialer_;
};

TEST_F(SipTlsTest, RegistersOverTlsAndAUdpTelephoneBesideItSetsACall) {
  Configure(TlsConf(""));
  WholeWayTest::Orders({});
  StartAnswering();
  EXPECT_EQ(ListeningPort() > 0, true) << "libre's TLS transport";
  for (const std::string& line : testing::SocketsOf(dialer_->Pid()))
    EXPECT_EQ(line.rfind("udp", 0), std::string::npos) << "no UDP socket while no call is up: " << line;
  auto guest = Guest(0, "5550101");
  ASSERT_TRUE(CallIn(*guest, "06301")) << guest->Output();
  EXPECT_THAT(Stored(), HasSubstr("5550101       0630"));
  std::string log = AwaitLog("by phone: 0630 set for 5550101", 1, 5s);
  EXPECT_THAT(log, HasSubstr("by phone: 0630 set for 5550101")) << log;
}

// The registrar's address borrowed by a local user beside kamailio: over
// UDP nothing listens; a TLS connection of the user's own to the dialer's
// listener (which shows the client certificate) is not the registrar's.
TEST_F(SipTlsTest, ForgedInvitesFromTheRegistrarsAddressOrAConnectionOfTheirOwnAreRefused) {
  Configure(TlsConf("tls_certificate = " + (dir / "tls" / "dialer.pem").string() + "\ntls_key = " +
                    (dir / "tls" / "dialer.key").string() + "\n"));
  WholeWayTest::Orders({OrderRecord("ROOM 102", "5550102", "0600")});
  std::string before = Stored();
  StartAnswering();
  int port = ListeningPort();
  ASSERT_GT(port, 0);
  std::string udp = ForgedUdpInvites({5060, port}, "5550102");
  EXPECT_EQ(Count(udp, "no reply"), 2) << udp;
  EXPECT_THAT(udp, Not(HasSubstr("not the registrar's port"))) << "sent from the registrar's own address and port";

  Write("invite.txt", Invite(testing::kZfaxAddress, "5550102", std::string(testing::kPhoneAddress) + ":5099", "TLS"));
  Subprocess client({"sh", "-c",
                     "(cat " + (dir / "invite.txt").string() +
                         "; sleep 3) | setpriv --reuid=65534 --regid=65534 --clear-groups timeout 10 openssl s_client -quiet -no_ign_eof "
                         "-connect " + testing::kZfaxAddress + ":" + std::to_string(port) + " 2>&1"});
  std::string reply = client.ReadAll();
  client.Wait();
  EXPECT_THAT(reply, HasSubstr("SIP/2.0 403 Forbidden")) << reply;
  std::string log = AwaitLog("by phone: refused", 1, 5s);
  EXPECT_THAT(log, HasSubstr("5550102 -- by phone: refused (not through the registrar, from ")) << log;
  EXPECT_EQ(Stored(), before) << "room 102's call is still set";
  EXPECT_EQ(dialer_->WaitExit(0ms), -1) << "the dialer runs on";
}

// A telephone registered over TLS that takes SRTP only (baresip,
// mediaenc=srtp-mand): the wake-up call reaches it over TLS, it hears the
// message, and what the dialer sent was SRTP (a capture shows every RTP
// packet 10 bytes longer than plain RTP's, the authentication tag).
TEST_F(SipTlsTest, ATlsTelephoneHearsTheMessageOverSrtpAndNoPlainRtpIsSent) {
  if (!testing::OnPath("tcpdump")) GTEST_SKIP() << "tcpdump is not installed";
  Configure(TlsConf("media_encryption = srtp\n"));
  WholeWayTest::Orders({OrderRecord("TLS GUEST", "5550301", "0700")});
  auto phone = Guest(1, "5550301",
                     {";transport=tls", ";mediaenc=srtp-mand",
                      "module srtp.so\nsip_cafile " + (dir / "tls" / "ca.pem").string() + "\n"},
                     true);
  StartAnswering();
  testing::Background capture({"tcpdump", "-i", "any", "-n", "-U", "-w", (dir / "rtp.pcap").string(), "udp"},
                              dir / "tcpdump.txt");
  std::this_thread::sleep_for(1s);
  CallRun();
  std::string log = AwaitLog("5550301 -- end: ", 1, 40s);
  EXPECT_THAT(log, HasSubstr("5550301 -- attempt 1 of 4: answered")) << log << phone->Output();
  std::this_thread::sleep_for(1s);
  capture.Stop();
  Subprocess read({"tcpdump", "-r", (dir / "rtp.pcap").string(), "-n", "-q", "udp"});
  std::string packets = read.ReadAll();
  read.Wait();
  int srtp = 0, other = 0;
  for (const std::string& line : testing::Lines(packets)) {
    if (line.find(std::string(" ") + testing::kZfaxAddress + ".") == std::string::npos ||
        line.find(std::string(" > ") + testing::kPhoneAddress + ".") == std::string::npos)
      continue;  // only what the dialer sent to the telephone
    (line.ends_with("length 182") ? srtp : other) += 1;
  }
  EXPECT_GT(srtp, 40) << "a second of the message as SRTP: " << packets;
  EXPECT_EQ(other, 0) << "no plain RTP (172 bytes) nor anything else: " << packets;
  std::vector<fs::path> heard = testing::HeardRecordings(phone->Recordings());
  ASSERT_GE(heard.size(), 1u) << phone->Output();
  testing::SoundStat stat = testing::Measure(heard[0]);
  EXPECT_GT(stat.rms, 0.05) << heard[0] << ": the tone, decrypted";
  EXPECT_NEAR(stat.frequency, 440, 60) << heard[0];
}

// Calls to the account over TLS with media_encryption = optional: a
// telephone offering SRTP (baresip, mediaenc=srtp) sets its call over
// SRTP; one offering plain RTP over UDP is answered in RTP.
TEST_F(SipTlsTest, CallsInAreAnsweredInSrtpWhereOfferedAndInRtpElsewhere) {
  if (!testing::OnPath("tcpdump")) GTEST_SKIP() << "tcpdump is not installed";
  Configure(TlsConf("media_encryption = optional\n"));
  WholeWayTest::Orders({});
  StartAnswering();
  auto secure = Guest(1, "5550102",
                      {";transport=tls", ";mediaenc=srtp",
                       "module srtp.so\nsip_cafile " + (dir / "tls" / "ca.pem").string() + "\n"},
                      true);
  auto plain = Guest(0, "5550103");
  testing::Background capture({"tcpdump", "-i", "any", "-n", "-U", "-w", (dir / "rtp.pcap").string(), "udp"},
                              dir / "tcpdump.txt");
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(CallIn(*secure, "06301")) << secure->Output();
  ASSERT_TRUE(CallIn(*plain, "07001")) << plain->Output();
  std::this_thread::sleep_for(1s);
  capture.Stop();
  EXPECT_THAT(Stored(), HasSubstr("5550102       0630"));
  EXPECT_THAT(Stored(), HasSubstr("5550103       0700"));
  Subprocess read({"tcpdump", "-r", (dir / "rtp.pcap").string(), "-n", "-q", "udp"});
  std::string packets = read.ReadAll();
  read.Wait();
  // The dialer's prompts: SRTP (182 bytes) to the one, RTP (172) to the other.
  std::map<std::string, std::set<std::string>> lengths;  // by the telephone's port
  for (const std::string& line : testing::Lines(packets)) {
    size_t from = line.find(std::string(" ") + testing::kZfaxAddress + ".");
    size_t to = line.find(std::string(" > ") + testing::kPhoneAddress + ".");
    if (from == std::string::npos || to == std::string::npos) continue;
    std::string port = line.substr(to + 3 + std::strlen(testing::kPhoneAddress) + 1);
    port = port.substr(0, port.find(':'));
    lengths[port].insert(line.substr(line.rfind(' ') + 1));
  }
  ASSERT_EQ(lengths.size(), 2u) << packets;
  std::set<std::set<std::string>> seen;
  for (const auto& [port, each] : lengths) seen.insert(each);
  EXPECT_EQ(seen, (std::set<std::set<std::string>>{{"182"}, {"172"}})) << packets;
}

TEST_F(SipTlsTest, ARegistrarWhoseCertificateTheCaDidNotSignIsRefused) {
  Configure("transport = tls\ntls_ca = " + (dir / "tls" / "other-ca.pem").string() + "\n");
  auto zfax = StartTestCall("5550101");
  std::string output = zfax->ReadAll();
  EXPECT_EQ(WEXITSTATUS(zfax->Wait()), 1) << output;
  EXPECT_THAT(output, HasSubstr(std::string("the registrar sip:") + kRegistrarAddress + " (" + kRegistrarAddress +
                                ":5061) is not trusted: its certificate: ")) << output;
  EXPECT_EQ(RegisteredOverTls(), 0) << "no REGISTER reached it";
}

}  // namespace
}  // namespace wkup::voice
