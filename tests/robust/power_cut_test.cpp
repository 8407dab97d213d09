// A simulated power cut (power_cut_preload.cpp): whatever the screen has
// reported done, by showing the menu again, survives on disk. And of a
// call that zfax reported handed over (the same library's trace), the job's
// bytes and its name in the spool are on disk before zfax ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/robust/robust_env.h"
#include "tests/support/test_env.h"

namespace wkup::robust {
namespace {

using testing::MakeRecord;

// The sanitized build's runtime must come first; the preloaded library
// comes first here, on purpose.
std::string AsanOptionsWithPreload() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
         "verify_asan_link_order=0";
}

TEST(PowerCutTest, EveryOrderTheScreenReportedDoneIsOnDisk) {
  DataDir dir, copies;
  dir.Install();
  const std::string copy = copies / "wkupinfo.copy";
  const Order ann{"Ann", "", "", "", "", "555-0001", "0700"};
  const Order bob{"Bob", "", "", "", "", "555-0002", "0800"};
  std::vector<std::string> keys = AddKeys(ann);
  for (const std::vector<std::string>& more :
       {AddKeys(bob),
        std::vector<std::string>{"--type", "C", "--type", "Ann", "--key", "13", "--type", "y", "--type", "0900",
                                 "--key", "13"},
        DeleteKeys("Bob")})
    keys.insert(keys.end(), more.begin(), more.end());
  RunSpec session = Session(dir, keys);
  session.env = {"LD_PRELOAD=" WKUP_POWER_CUT_PRELOAD, "POWER_CUT_COPY=" + copy, AsanOptionsWithPreload()};
  RunOutcome outcome = RunProcess(session);
  ASSERT_EQ(outcome.exitCode, 0) << Describe(outcome);

  const std::string annAt0900 = MakeRecord("Ann", "555-0001", "0900");
  const std::string bobDeleted = MakeRecord("deleted", "deleted", "0800");
  // What a power cut leaves each time the menu is shown: before anything,
  // then after each operation.
  const std::vector<std::string> expected = {
      "absent", ann.Record(), ann.Record() + bob.Record(), annAt0900 + bob.Record(), annAt0900 + bobDeleted,
  };
  for (std::size_t menu = 1; menu <= expected.size(); ++menu) {
    SCOPED_TRACE("menu " + std::to_string(menu));
    EXPECT_EQ(testing::ReadFileBytes(copy + ".menu" + std::to_string(menu)), expected[menu - 1]);
  }
}

TEST(PowerCutTest, AJobZfaxHandedOverIsOnDiskWhenItEnds) {
  DataDir dir;
  const fs::path voice = dir.Path() / "voice";
  fs::create_directories(voice);
  fs::create_symlink(WKUP_ZFAX_PATH, voice / "zfax");
  dir.Write("voice/zfax.conf", "backend = sip\nsip_uri = sip:{number}@192.0.2.1\nlate_minutes = 1440\n");
  dir.Write("voice/WKUP0700.zvd", "RIFF");  // made already: no synthesis
  // A dialer that runs already (this test holds its lock): zfax starts none.
  fs::create_directories(dir.Path() / "spool");
  chmod((dir.Path() / "spool").c_str(), 0770);
  int lock = open((dir / "spool/dialer.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  ASSERT_EQ(write(lock, "1\n", 2), 2);

  const std::string trace = dir / "trace.txt";
  RunSpec run;
  run.argv = {(voice / "zfax").string(), "6", "WKUP0700.zvd", "555-0001"};
  run.cwd = dir.Path().string();
  run.env = {"LD_PRELOAD=" WKUP_POWER_CUT_PRELOAD, "JOB_SYNC_TRACE=" + trace, AsanOptionsWithPreload()};
  RunOutcome outcome = RunProcess(run);
  close(lock);
  ASSERT_EQ(outcome.exitCode, 0) << Describe(outcome);

  std::vector<fs::path> jobs;
  for (const auto& entry : fs::directory_iterator(dir.Path() / "spool/jobs")) jobs.push_back(entry.path());
  ASSERT_EQ(jobs.size(), 1u);
  const fs::path job = fs::canonical(jobs[0]);
  const auto jobSize = static_cast<long long>(fs::file_size(job));

  // The job's bytes flushed (as the file that then got the job's name), the
  // name made, then the spool's directory flushed.
  std::istringstream lines(dir.Read("trace.txt"));
  std::string line;
  std::vector<std::string> flushedFiles;
  bool named = false, dataFlushed = false, nameFlushed = false;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string what, path, to;
    words >> what >> path;
    if (what == "sync") {
      long long size = -1;
      words >> size;
      const fs::path synced = fs::path(path).lexically_normal();
      if (!named && size == jobSize) flushedFiles.push_back(synced.string());
      if (named && synced == job.parent_path()) nameFlushed = true;
    } else if (what == "name") {
      words >> to;
      if (fs::path(to).lexically_normal() != job) continue;
      named = true;
      const std::string from = fs::path(path).lexically_normal().string();
      for (const std::string& flushed : flushedFiles) dataFlushed = dataFlushed || flushed == from;
    }
  }
  EXPECT_TRUE(named) << dir.Read("trace.txt");
  EXPECT_TRUE(dataFlushed) << "the job's bytes were not flushed before it got its name:\n"
                           << dir.Read("trace.txt");
  EXPECT_TRUE(nameFlushed) << "the spool was not flushed after the job got its name:\n" << dir.Read("trace.txt");
}

}  // namespace
}  // namespace wkup::robust
