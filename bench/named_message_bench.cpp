// The guest's name in the message at a busy minute: 100 orders due at once
// with channels = 100, placed by the dialer through the scripted engine,
// with message_text naming the guest (each call's message made from its
// text, the first time, then reused) beside the same minute without a
// name. Prints the time from the dialer's start to the last call begun,
// and per call.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/small_file.h"
#include "records/record.h"
#include "voice/dialer.h"
#include "voice/spool.h"
#include "voice/tests/fake_engine.h"

namespace fs = std::filesystem;
using namespace wkup;
using namespace wkup::voice;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kOrders = 100;

std::string Record(const std::string& name, const std::string& phone) {
  WakeupRecord record{};
  for (const RecordField& field : kRecordFields) field.Store(record, "");
  kNameField.Store(record, name);
  kPhoneField.Store(record, phone);
  kWakeTimeField.Store(record, "0700");
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// Milliseconds from the dialer's start to the last call begun.
// fresh: the messages made before are gone too.
double BusyMinute(const fs::path& dir, const std::string& messageText, bool fresh) {
  if (fresh) fs::remove_all(dir);
  for (const char* made : {"spool", "wkupinfo.dat", "calls.log"}) fs::remove_all(dir / made);
  fs::create_directories(dir / "voice");
  WriteSmallFile(dir / "voice" / "zfax.conf",
                 "backend = sip\nsip_uri = sip:{number}@192.0.2.1\nchannels = 100\n"
                 "message_text = " +
                     messageText + "\n");
  std::string orders;
  static const char* const kFirst[] = {"ANNA",  "BORIS", "CARLA", "DMITRI", "EDITH",
                                       "FELIX", "GRETA", "HUGO",  "IRIS",   "JONAS"};
  static const char* const kLast[] = {"SMITH",  "MUELLER", "ROSSI",    "NOVAK", "BERG",
                                      "LARSEN", "DUBOIS",  "KOWALSKI", "SILVA", "OKAFOR"};
  std::time_t now = std::time(nullptr);
  for (int i = 0; i < kOrders; ++i) {
    std::string phone = "5559" + std::to_string(1000 + i);
    orders += Record(std::string(kFirst[i % 10]) + " " + kLast[i / 10], phone);
    CallJob job;
    job.message = "WKUP0700.zvd";
    job.number = phone;
    job.handed = now;
    job.due = now;
    AddJob(dir, job);
  }
  WriteSmallFile(dir / "wkupinfo.dat", orders);
  fs::current_path(dir);
  auto state = std::make_shared<testing::FakeState>();
  Clock::time_point last;
  state->script.onBegin = [&](const CallRequest&, int) { last = Clock::now(); };
  DialerOptions options;
  options.dataDir = dir;
  options.settingsDir = dir / "voice";
  options.untilIdle = true;
  options.idleTime = std::chrono::milliseconds(200);
  options.engine = testing::FakeEngines(state);
  auto start = Clock::now();
  RunDialer(options);
  return std::chrono::duration<double, std::milli>(last - start).count();
}

}  // namespace

int main() {
  fs::path dir = fs::temp_directory_path() / ("named-message-bench." + std::to_string(getpid()));
  fs::path home = fs::current_path();
  std::fflush(stdout);
  int out = dup(1);
  if (!std::freopen("/dev/null", "w", stdout)) return 1;  // the dialer's log lines
  const char* named = "Good morning, {name}. This is your wake-up call. {time}";
  double plain = BusyMinute(dir, "Good morning. This is your wake-up call. {time}", true);
  double made = BusyMinute(dir, named, true);
  double reused = BusyMinute(dir, named, false);
  fs::current_path(home);
  fs::remove_all(dir);
  std::fflush(stdout);
  dup2(out, 1);
  std::printf("busy minute of %d orders, channels = 100, scripted engine: last call begun after\n", kOrders);
  std::printf("  no name in the message:      %6.0f ms (%5.2f ms a call)\n", plain, plain / kOrders);
  std::printf("  {name}, messages made:       %6.0f ms (%5.2f ms a call)\n", made, made / kOrders);
  std::printf("  {name}, messages there:      %6.0f ms (%5.2f ms a call)\n", reused, reused / kOrders);
  return 0;
}
