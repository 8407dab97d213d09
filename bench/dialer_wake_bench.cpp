// How long a job handed over in a busy minute waits for the dialer: 20 jobs
// handed over one after another (the call run starts one zfax after the
// other, a few milliseconds apart), channels = 20, a scripted engine whose
// calls last 5 s. Prints, for each job, the time from the end of its
// hand-over to the engine's Begin, and the 20th alone.
//   dialer_wake_bench [GAP_MS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/small_file.h"
#include "voice/dialer.h"
#include "voice/spool.h"
#include "voice/tests/fake_engine.h"
#include "voice/tests/voice_test_env.h"

namespace fs = std::filesystem;
using namespace wkup;
using namespace wkup::voice;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  const int kJobs = 20;
  const auto gap = std::chrono::milliseconds(argc > 1 ? std::atoi(argv[1]) : 5);
  char pattern[] = "/tmp/dialer-wake-bench.XXXXXX";
  fs::path dir = mkdtemp(pattern);
  fs::create_directories(dir / "voice");
  WriteSmallFile(dir / "voice" / "zfax.conf",
                 "backend = sip\nsip_uri = sip:{number}@192.0.2.1\nchannels = 20\nlate_minutes = 1440\n");
  std::string records;
  for (int i = 0; i < kJobs; ++i)
    records +=
        wkup::voice::testing::OrderRecord("GUEST " + std::to_string(i), "555-" + std::to_string(1000 + i), "0700");
  WriteSmallFile(dir / "wkupinfo.dat", records);
  if (chdir(dir.c_str()) != 0) return 1;

  auto state = std::make_shared<wkup::voice::testing::FakeState>();
  state->script.callTime = std::chrono::seconds(5);
  std::mutex lock;
  std::map<std::string, Clock::time_point> handed, begun;
  state->script.onBegin = [&](const CallRequest& request, int) {
    std::lock_guard<std::mutex> hold(lock);
    begun[request.number] = Clock::now();
  };
  DialerOptions options;
  options.dataDir = dir;
  options.settingsDir = dir / "voice";
  options.untilIdle = true;
  options.idleTime = std::chrono::milliseconds(200);
  options.engine = wkup::voice::testing::FakeEngines(state);
  MakeSpool(dir);
  std::thread dialer;
  for (int i = 0; i < kJobs; ++i) {
    CallJob job;
    job.message = "WKUP0700.zvd";
    job.number = "555-" + std::to_string(1000 + i);
    job.handed = std::time(nullptr);
    AddJob(dir, job);
    {
      std::lock_guard<std::mutex> hold(lock);
      handed[job.number] = Clock::now();
    }
    if (i == 0) dialer = std::thread([&] { RunDialer(options); });
    std::this_thread::sleep_for(gap);
  }
  dialer.join();
  double worst = 0, last = 0;
  for (int i = 0; i < kJobs; ++i) {
    std::string number = "555-" + std::to_string(1000 + i);
    double ms = std::chrono::duration<double, std::milli>(begun[number] - handed[number]).count();
    std::printf("job %2d: begun %7.1f ms after its hand-over\n", i + 1, ms);
    worst = std::max(worst, ms);
    if (i == kJobs - 1) last = ms;
  }
  std::printf("20th job: %.1f ms; worst: %.1f ms\n", last, worst);
  fs::remove_all(dir);
  return 0;
}
