#include "voice/tests/self_service_env.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "base/small_file.h"
#include "voice/message.h"
#include "voice/service_messages.h"

namespace wkup::voice::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<int16_t> Samples(const std::string& bytes) {
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                      (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  return samples;
}

}  // namespace

std::vector<int16_t> HeardSamples(const fs::path& wav) {
  const fs::path telephone = wav.string() + ".8k.wav";
  Subprocess sox(
      {"sox", wav.string(), "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer", telephone.string()});
  sox.ReadAll();
  if (!Succeeded(sox.Wait())) return {};
  return Samples(ReadWavSamples(telephone));
}

double Likeness(const std::vector<int16_t>& heard, long at, const std::vector<int16_t>& said) {
  constexpr long kLag = kSampleRate / 5;
  constexpr int kQuiet = 100;  // of 32768: the silence before and after a prompt's speech
  // said's speech alone: the hang-up may come before its last silence reached the telephone.
  long first = 0, last = static_cast<long>(said.size());
  while (first < last && std::abs(said[static_cast<size_t>(first)]) < kQuiet) ++first;
  while (last > first && std::abs(said[static_cast<size_t>(last - 1)]) < kQuiet) --last;
  const auto heardSize = static_cast<long>(heard.size()), speech = last - first;
  double best = -1;
  for (long start = at + first - kLag; start <= at + first + kLag; ++start) {
    const long from = std::max(0L, -start), to = std::min(speech, heardSize - start);
    if (speech == 0 || to - from < speech * 9 / 10) continue;
    double both = 0, heardPower = 0, saidPower = 0;
    for (long i = from; i < to; ++i) {
      const double h = heard[static_cast<size_t>(start + i)], s = said[static_cast<size_t>(first + i)];
      both += h * s;
      heardPower += h * h;
      saidPower += s * s;
    }
    if (heardPower > 0 && saidPower > 0) best = std::max(best, both / std::sqrt(heardPower * saidPower));
  }
  return best;
}

void SelfServiceTest::SetUp() {
  WholeWayTest::SetUp();
  if (IsSkipped()) return;
  Configure("self_service = yes\nself_service_numbers = 55501**\n");
}

void SelfServiceTest::StartAnswering() {
  dialer_ = std::make_unique<Background>(
      std::vector<std::string>{(dir / "voice" / "zfax").string(), "dialer", dir.string()}, dir / "dialer.txt");
  for (auto end = Clock::now() + 15s; Clock::now() < end && Registers().second < 1;)
    std::this_thread::sleep_for(100ms);
  ASSERT_EQ(Registers().second, 1) << ReadSmallFile(dir / "dialer.txt");
}

std::unique_ptr<Phone> SelfServiceTest::Guest(int index, const std::string& number, bool record,
                                              const std::string& name) {
  auto phone =
      std::make_unique<Phone>(dir, index, std::vector<std::string>{number}, Phone::Answers, record, "", name);
  EXPECT_TRUE(phone->AwaitRegistered(10s)) << phone->Output();
  return phone;
}

bool SelfServiceTest::CallIn(Phone& phone, const std::string& keys, std::chrono::seconds bound,
                             std::chrono::milliseconds wait) {
  int before = phone.Closed();
  if (!phone.Call(std::string("sip:") + kAccountUser + "@" + kRegistrarAddress, 15s)) return false;
  std::this_thread::sleep_for(wait);
  phone.Press(keys, 400ms);
  return phone.AwaitClosed(before + 1, bound);
}

std::string SelfServiceTest::PhoneOrder(const std::string& name, const std::string& phone,
                                        const std::string& time) {
  return name + std::string(30 - name.size(), ' ') + phone + std::string(14 - phone.size(), ' ') + time +
         std::string(57, ' ');
}

std::unique_ptr<Background> SelfServiceTest::SippCallingIn(const std::string& name, const std::string& invite,
                                                           const std::string& ack, const std::string& keys,
                                                           std::chrono::milliseconds pause, bool refused) {
  auto body = [](const std::string& sdp) {
    return sdp.empty() ? std::string("Content-Length: 0\n\n")
                       : "Content-Type: application/sdp\nContent-Length: [len]\n\n" + sdp + "\n";
  };
  const std::string from = "From: \"Room 104\" <sip:5550104@[remote_ip]>;tag=[pid]SIPpTag09[call_number]\n";
  const std::string to = "To: <sip:[service]@[remote_ip]:[remote_port]>";
  const std::string via = "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n";
  const std::string common =
      "Call-ID: [call_id]\nContact: <sip:5550104@[local_ip]:[local_port]>\nMax-Forwards: 70\n";
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"" + name +
      "\">\n<send retrans=\"500\"><![CDATA[\nINVITE sip:[service]@[remote_ip]:[remote_port] SIP/2.0\n" + via +
      from + to + "\n" + common + "CSeq: 1 INVITE\n" + body(invite) +
      "]]></send>\n<recv response=\"100\" optional=\"true\" />\n"
      "<recv response=\"180\" optional=\"true\" />\n";
  if (refused)
    return Run(name, xml +
                         "<recv response=\"488\" />\n<send><![CDATA[\nACK sip:[service]@[remote_ip]:[remote_port] "
                         "SIP/2.0\n[last_Via:]\n" +
                         from + "[last_To:]\n" + common +
                         "CSeq: 1 ACK\nContent-Length: 0\n\n]]></send>\n</scenario>\n");
  xml += "<recv response=\"200\" rrs=\"true\" />\n<send><![CDATA[\nACK [next_url] SIP/2.0\n" + via + "[routes]\n" +
         from + to + "[peer_tag_param]\n" + common + "CSeq: 1 ACK\n" + body(ack) + "]]></send>\n";
  int cseq = 1;
  for (char key : keys) {
    xml += "<pause milliseconds=\"" + std::to_string(pause.count()) +
           "\" />\n<send><![CDATA[\nINFO [next_url] SIP/2.0\n" + via + "[routes]\n" + from + to +
           "[peer_tag_param]\n" + common + "CSeq: " + std::to_string(++cseq) +
           " INFO\nContent-Type: application/dtmf-relay\nContent-Length: [len]\n\nSignal=" + key +
           "\nDuration=160\n]]></send>\n<recv response=\"200\" />\n";
  }
  xml +=
      "<recv request=\"BYE\" />\n<send><![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n"
      "[last_Call-ID:]\n[last_CSeq:]\nContent-Length: 0\n\n]]></send>\n</scenario>\n";
  return Run(name, xml);
}

std::unique_ptr<Background> SelfServiceTest::Run(const std::string& name, const std::string& xml) {
  Write(name + ".xml", xml);
  return std::make_unique<Background>(
      std::vector<std::string>{"sipp", std::string(kRegistrarAddress) + ":5060", "-sf",
                               (dir / (name + ".xml")).string(), "-s", kAccountUser, "-i", kPhoneAddress, "-p",
                               "5090", "-m", "1", "-nostdin", "-timeout", "60s"},
      dir / ("sipp-" + name + ".txt"));
}

std::set<fs::path> SelfServiceTest::PromptsMade() const {
  std::set<fs::path> made;
  const fs::path messages = ServiceMessagesDir(dir);
  if (!fs::is_directory(messages)) return made;
  for (const auto& entry : fs::directory_iterator(messages)) made.insert(entry.path());
  return made;
}

fs::path SelfServiceTest::PromptOf(const std::string& text) const {
  const Settings settings = LoadSettings(dir / "voice");
  return ServiceMessages(settings, ServiceMessagesDir(dir)).Spoken(text);
}

std::vector<int16_t> SelfServiceTest::SaidSamples(const std::vector<std::string>& texts) const {
  const std::string pause(kSampleRate * 2 * 3 / 10, '\0');
  std::string samples;
  for (const std::string& text : texts) samples += (samples.empty() ? "" : pause) + ReadWavSamples(PromptOf(text));
  return Samples(samples);
}

std::string SelfServiceTest::CallRunAt(const std::string& hhmm) {
  Subprocess run({(fs::path(WKUP_TOP_BUILD_DIR) / "app" / "wkup").string(), "WKUP" + hhmm, "CALL"});
  std::string output = run.ReadAll();
  int status = run.Wait();
  EXPECT_TRUE(Succeeded(status)) << DescribeStatus(status) << "\n" << output;
  return output;
}

}  // namespace wkup::voice::testing
