#include "pms/tests/pms_test_env.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace wkup::pms::testing {

uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

namespace {

std::string Formatted(std::time_t when, const char* format) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

}  // namespace

std::string DateField(std::time_t when) { return Formatted(when, "%y%m%d"); }
std::string TimeField(std::time_t when) { return Formatted(when, "%H%M"); }

void PmsServiceTest::SetUp() {
  DataDirTest::SetUp();
  port = FreePort();
  wkup::testing::WriteFileBytes("config.dat", (dir / "voice").string() + "/\r\n");
}

void PmsServiceTest::TearDown() {
  pms.Cut();
  if (service && !service->Ended()) Stop();
  DataDirTest::TearDown();
}

void PmsServiceTest::Configure(const std::string& extra) {
  wkup::testing::WriteFileBytes("pms.conf", "listen = 127.0.0.1:" + std::to_string(port) +
                                                "\nallow = 127.0.0.1\nalive_seconds = 2\ntelephone = prefix 55\n" +
                                                extra);
  chmod("pms.conf", 0644);
}

void PmsServiceTest::Start() {
  SubprocessOptions options;
  options.output = SubprocessOptions::Output::Capture;
  service = std::make_unique<Subprocess>(std::vector<std::string>{WKUP_PMS_PATH, dir.string()}, options);
  gatherer_ = std::thread([this] { Gather(); });
}

void PmsServiceTest::Gather() {
  for (;;) {
    std::string some = service->ReadSome(std::chrono::milliseconds(-1));
    if (some.empty() && service->AtEnd()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    journal_ += some;
  }
}

int PmsServiceTest::Stop() {
  service->Signal(SIGTERM);
  return Exit();
}

int PmsServiceTest::Exit() {
  int status = service->WaitBounded(std::chrono::seconds(10));
  if (gatherer_.joinable()) gatherer_.join();
  return status;
}

std::string PmsServiceTest::Journal() {
  std::lock_guard<std::mutex> lock(mutex_);
  return journal_;
}

bool PmsServiceTest::JournalSays(const std::string& text, std::chrono::seconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (Journal().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > until) return false;
    pms.Pump();
    usleep(20000);
  }
  return true;
}

void PmsServiceTest::Link() {
  ASSERT_TRUE(pms.Connect("127.0.0.1", port, kWait)) << Journal();
  ASSERT_TRUE(pms.LinkUp(kWait)) << Journal();
}

std::string PmsServiceTest::Request(const std::string& room, std::time_t when) {
  return "WR|RN" + room + "|DA" + DateField(when) + "|TI" + TimeField(when) + "|";
}

void PmsServiceTest::CallLine(std::time_t at, std::time_t when, const std::string& telephone,
                              const std::string& event) {
  std::string line = Formatted(at, "%Y-%m-%d %H:%M:%S") + " WKUP" + TimeField(when) + ".zvd " + telephone;
  if (!event.empty()) line += " -- " + event;
  FILE* log = std::fopen("calls.log", "a");
  std::fprintf(log, "%s\n", line.c_str());
  std::fclose(log);
}

}  // namespace wkup::pms::testing
