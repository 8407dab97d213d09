#include "voice/tests/self_service_env.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "base/small_file.h"
#include "voice/message.h"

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
  Subprocess sox({"sox", wav.string(), "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer",
                  telephone.string()});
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
  auto phone = std::make_unique<Phone>(dir, index, std::vector<std::string>{number}, Phone::Answers, record, "", name);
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

std::string SelfServiceTest::PhoneOrder(const std::string& name, const std::string& phone, const std::string& time) {
  return name + std::string(30 - name.size(), ' ') + phone + std::string(14 - phone.size(), ' ') + time +
         std::string(57, ' ');
}

std::set<fs::path> SelfServiceTest::PromptsMade() const {
  std::set<fs::path> made;
  for (const auto& entry : fs::directory_iterator(LoadSettings(dir / "voice").messages))
    if (entry.path().filename().string().rfind("prompt-", 0) == 0) made.insert(entry.path());
  return made;
}

fs::path SelfServiceTest::PromptOf(const std::string& text) const {
  return EnsurePrompt(LoadSettings(dir / "voice"), text);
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
