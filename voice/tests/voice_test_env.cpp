#include "voice/tests/voice_test_env.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/small_file.h"
#include "records/record.h"

namespace wkup::voice::testing {

namespace fs = std::filesystem;

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds within) {
  for (auto end = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

int WaitExit(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

ForkedChild::ForkedChild(const std::function<int()>& body) : pid_(fork()) {
  if (pid_ != 0) return;
  int status = 1;
  try {
    status = body();
  } catch (...) {
  }
  _exit(status);
}

ForkedChild::~ForkedChild() {
  if (ended_ || pid_ <= 0) return;
  kill(pid_, SIGKILL);
  Wait();
}

bool ForkedChild::WaitFor(std::chrono::milliseconds within) {
  return Eventually(
      [this] {
        if (!ended_ && waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
        return ended_;
      },
      within);
}

int ForkedChild::Wait() {
  if (!ended_) status_ = WaitExit(pid_);
  ended_ = true;
  return status_;
}

std::string OrderRecord(const std::string& name, const std::string& phone, const std::string& time) {
  WakeupRecord record{};
  StoreField(record.Name, name);
  StoreField(record.Phone, phone);
  StoreField(record.WakeTime, time);
  StoreField(record.Address, "1 High Street");
  StoreField(record.City, "Brenvale");
  StoreField(record.State, "BV");
  StoreField(record.Zip, "12345");
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

void VoiceDirTest::SetUp() {
  std::string pattern = (fs::temp_directory_path() / "zfax-test.XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir = pattern;
  previous_ = fs::current_path();
  fs::current_path(dir);
}

void VoiceDirTest::TearDown() {
  if (dir.empty()) return;  // skipped before SetUp
  fs::current_path(previous_);
  fs::remove_all(dir);
}

void VoiceDirTest::Write(const std::string& name, const std::string& text) const {
  fs::create_directories((dir / name).parent_path());
  WriteSmallFile(dir / name, text);
}

std::string VoiceDirTest::Read(const std::string& name) const { return ReadNamedFile(dir / name, kLogFileBound); }

}  // namespace wkup::voice::testing
