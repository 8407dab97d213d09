#include "voice/tests/dialer_test_env.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "base/small_file.h"
#include "base/stop_signals.h"
#include "voice/message.h"
#include "voice/spool.h"

namespace wkup::voice::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void DialerTest::SetUp() {
  VoiceDirTest::SetUp();
  Configure("");
  // The administrator's recording of 07:00: no call needs espeak-ng but
  // those that speak a text of their own.
  Write("voice/WKUP0700.zvd", WavFile(std::string(1600, '\0')));
}

void DialerTest::Reset() {
  fake = std::make_shared<FakeState>();
  ForgetCalls();
  fs::remove(dir / "calls.log");
}

void DialerTest::ForgetCalls() const {
  fs::remove_all(dir / "spool");
  fs::remove_all(dir / "service" / "done");
}

void DialerTest::Configure(const std::string& extra) {
  Write("voice/zfax.conf", "backend = sip\nsip_uri = sip:{number}@192.0.2.1\nretry_seconds = 1\n" + extra);
}

void DialerTest::Orders(const std::vector<Order>& orders) {
  std::string bytes;
  for (const Order& order : orders) bytes += OrderRecord(order.name, order.phone, order.time);
  Write("wkupinfo.dat", bytes);
}

void DialerTest::Spool(const std::string& number, std::optional<std::time_t> due, const std::string& message) {
  CallJob job;
  job.message = message;
  job.number = number;
  job.handed = std::time(nullptr);
  job.due = due;
  AddJob(dir, job);
}

DialerOptions DialerTest::Options() const {
  DialerOptions options;
  options.dataDir = dir;
  options.settingsDir = dir / "voice";
  options.untilIdle = true;
  options.idleTime = 200ms;
  options.engine = FakeEngines(fake);
  options.deskRoundPause = 1s;
  return options;
}

std::vector<std::string> DialerTest::Lines() const {
  std::vector<std::string> lines;
  if (!fs::exists(dir / "calls.log")) return lines;
  std::istringstream text(Read("calls.log"));
  for (std::string line; std::getline(text, line);) lines.push_back(line.substr(20));  // without the stamp
  return lines;
}

std::vector<std::string> DialerTest::Events(const std::string& number) const {
  std::vector<std::string> events;
  std::string head = "WKUP0700.zvd " + number + " -- ";
  for (const std::string& line : Lines()) {
    if (line.compare(0, head.size(), head) != 0) continue;
    std::string event = line.substr(head.size());
    events.push_back(event.substr(0, event.find(" -- ")));
  }
  return events;
}

std::string DialerTest::MissedProgram() {
  Write("missed.sh", "#!/bin/sh\nfor a; do printf '[%s]\\n' \"$a\"; done >> " + (dir / "missed.txt").string() +
                         "\necho done >> " + (dir / "missed.txt").string() + "\n");
  fs::permissions(dir / "missed.sh", fs::perms::owner_all);
  return (dir / "missed.sh").string();
}

std::string DialerTest::Missed() const { return fs::exists(dir / "missed.txt") ? Read("missed.txt") : ""; }

bool DialerTest::SpoolEmpty() const { return ReadJobs(dir).jobs.empty(); }

JournalCapture::JournalCapture(const fs::path& file) : file_(file) {
  std::fflush(stderr);
  saved_ = dup(2);
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  dup2(fd, 2);
  close(fd);
  struct stat st {};
  fstat(2, &st);
  setenv("JOURNAL_STREAM", (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)).c_str(), 1);
}

std::vector<std::string> JournalCapture::Lines() {
  Restore();
  std::vector<std::string> lines;
  std::istringstream text(ReadSmallFile(file_));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

void JournalCapture::Restore() {
  if (saved_ < 0) return;
  std::fflush(stderr);
  dup2(saved_, 2);
  close(saved_);
  saved_ = -1;
  unsetenv("JOURNAL_STREAM");
}

std::unique_ptr<ForkedChild> ForkDialer(const DialerOptions& options) {
  return std::make_unique<ForkedChild>([options] {
    CatchStopSignals();
    RunDialer(options);
    return 0;
  });
}

gid_t ShareWithOperators(const fs::path& dataDir) {
  const gid_t group = kOperator;
  EXPECT_EQ(chown(dataDir.c_str(), 0, group), 0);
  EXPECT_EQ(chmod(dataDir.c_str(), 03775), 0);
  return group;
}

int AsOperator(gid_t group, const std::function<int()>& body) {
  ForkedChild child([&] {
    if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(kOperator) != 0) return 99;
    return body();
  });
  int status = child.Wait();
  return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

}  // namespace wkup::voice::testing
