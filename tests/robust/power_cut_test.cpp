// A simulated power cut (power_cut_preload.cpp): whatever the screen has
// reported done, by showing the menu again, survives on disk; a purge that
// copies in place, cut at any moment, leaves the old or the new orders. And
// of a call that zfax reported handed over (the same library's trace), the
// job's bytes and its name in the spool are on disk before zfax ends, or,
// for a zfax the call run started, before the call run ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "records/live_orders.h"
#include "records/order_plans.h"
#include "records/record.h"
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

// The files of the record file's replacement as a power cut may leave them.
using State = std::map<std::string, std::string>;

constexpr const char* kRecords = "wkupinfo.dat";
constexpr const char* kCommit = "wkupinfo.dat.redo";
constexpr gid_t kGroup = 64110;
const Identity kOperatorA{64101, 64101, {kGroup}};
const Identity kOperatorB{64102, 64102, {kGroup}};

State ReadState(const fs::path& dir) {
  State state;
  for (const char* name : {kRecords, kCommit})
    if (fs::exists(dir / name)) state[name] = testing::ReadFileBytes(dir / name);
  return state;
}

// What a cut between two flushes may leave: each file that changed holds
// the later bytes up to at and the earlier ones after (a new file: the
// later bytes up to at).
State Mixture(const State& before, const State& after, std::size_t at) {
  State mixed = before;
  for (const auto& [name, bytes] : after) {
    auto earlier = before.find(name);
    if (earlier != before.end() && earlier->second == bytes) continue;
    std::string old = earlier == before.end() ? "" : earlier->second;
    std::string cut = bytes.substr(0, std::min(at, bytes.size()));
    if (earlier != before.end() && at < old.size()) cut += old.substr(std::min(at, old.size()));
    mixed[name] = cut;
  }
  return mixed;
}

// The package's sticky data directory, the record file operator A's, so
// that operator B's purge copies in place: the disk as each flush of the
// purge leaves it, and as a cut between two flushes may leave it, is given
// to operator A's next add, which must find the old or the new orders
// whole, and the commit file finished.
TEST(PowerCutTest, APurgeCopyingInPlaceCutAtAnyMomentLeavesTheOldOrTheNewFile) {
  if (geteuid() != 0) GTEST_SKIP() << "playing two operators needs root";
  std::string old, purged;
  for (int i = 0; i < 40; ++i) {
    bool deleted = i % 3 == 1;
    std::string record = deleted ? MakeRecord("deleted", "deleted", "0700")
                                 : MakeRecord("Guest " + std::to_string(i), "555-" + std::to_string(i), "0700");
    old += record;
    if (!deleted) purged += record;
  }
  auto share = [](const fs::path& dir, const State& state) {
    ASSERT_EQ(chown(dir.c_str(), 0, kGroup), 0);
    ASSERT_EQ(chmod(dir.c_str(), 03775), 0);
    for (const auto& [name, bytes] : state) {
      const std::string path = (dir / name).string();
      testing::WriteFileBytes(path, bytes);
      const Identity& owner = name == kRecords ? kOperatorA : kOperatorB;
      ASSERT_EQ(chown(path.c_str(), owner.uid, kGroup), 0);
      ASSERT_EQ(chmod(path.c_str(), 0660), 0);
    }
  };
  DataDir dir, snapshots;
  share(dir.Path(), {{kRecords, old}});
  RunSpec purge;
  purge.argv = {kRecordsTool, "purge"};
  purge.cwd = dir.Path().string();
  purge.as = kOperatorB;
  purge.env = {"LD_PRELOAD=" WKUP_POWER_CUT_PRELOAD, "FSYNC_SNAPSHOTS=" + snapshots.Path().string(),
               AsanOptionsWithPreload()};
  RunOutcome outcome = RunProcess(purge);
  ASSERT_EQ(outcome.exitCode, 0) << Describe(outcome);
  ASSERT_EQ(dir.Read(kRecords), purged);

  std::vector<State> flushed{{{kRecords, old}}};
  for (int n = 1; fs::exists(snapshots.Path() / std::to_string(n)); ++n) {
    flushed.push_back(ReadState(snapshots.Path() / std::to_string(n)));
    for (const fs::directory_entry& file : fs::directory_iterator(snapshots.Path() / std::to_string(n)))
      EXPECT_TRUE(file.path().filename() == kRecords || file.path().filename() == kCommit)
          << "flush " << n << " found " << file.path().filename() << ": no temporary file is written";
  }
  // The commit file and its name, then the record file and the commit
  // file's removal: nothing is flushed twice.
  EXPECT_EQ(flushed.size() - 1, 4u);
  std::vector<State> cuts;
  for (std::size_t i = 0; i + 1 < flushed.size(); ++i) {
    cuts.push_back(flushed[i]);
    for (std::size_t at : {std::size_t{0}, kRecordSize, kRecordSize * 7 + 50, std::size_t{1500}, purged.size(),
                           std::size_t{3000}, old.size() + 16})
      cuts.push_back(Mixture(flushed[i], flushed[i + 1], at));
  }
  cuts.push_back(flushed.back());
  int torn = 0, rolledForward = 0;
  for (std::size_t c = 0; c < cuts.size(); ++c) {
    SCOPED_TRACE("cut " + std::to_string(c));
    DataDir after;
    share(after.Path(), cuts[c]);
    const std::string before = cuts[c].count(kRecords) ? cuts[c].at(kRecords) : "";
    if (before != old && before != purged) ++torn;
    RunSpec add;
    add.argv = {kRecordsTool, "append", "A", "1"};
    add.cwd = after.Path().string();
    add.as = kOperatorA;
    RunOutcome added = RunProcess(add);
    ASSERT_EQ(added.exitCode, 0) << Describe(added);
    const std::string orders = after.Read(kRecords);
    const std::string appended = MakeRecord("A-0", "555-0", "0700");
    EXPECT_TRUE(orders == old + appended || orders == purged + appended)
        << "the add found " << orders.size() - appended.size() << " bytes of neither; before it: " << before.size()
        << " bytes, commit file " << (cuts[c].count(kCommit) ? cuts[c].at(kCommit).size() : 0) << " bytes; "
        << (orders.substr(0, old.size()) == old) << (orders.substr(0, purged.size()) == purged);
    if (before != old && orders == purged + appended) ++rolledForward;
    EXPECT_FALSE(fs::exists(after / kCommit) && fs::file_size(after / kCommit) != 0)
        << "the commit file was left unfinished";
  }
  std::printf("%zu flushes, %zu cuts: the record file torn in %d, rolled forward in %d\n", flushed.size() - 1,
              cuts.size(), torn, rolledForward);
  EXPECT_GT(torn, 0);
  EXPECT_GT(rolledForward, 0);
}

// The same with dated orders: B's purge copies the side store in place too
// (first, by its own redo file). Whatever a cut leaves, A's next add finds
// every order with the days it was given, the store whole and for the file.
TEST(PowerCutTest, APurgeCopyingInPlaceCutAtAnyMomentKeepsEveryOrdersDays) {
  if (geteuid() != 0) GTEST_SKIP() << "playing two operators needs root";
  constexpr const char* kPlans = "wkupinfo.plan";
  constexpr const char* kPlansCommit = "wkupinfo.plan.redo";
  auto planOf = [](int i) {
    if (i % 4 == 0) return OrderPlan::Once({2030, 6, 3});
    if (i % 5 == 0) return OrderPlan::Stay({2030, 6, 3}, {2030, 6, 9}, "de");
    return OrderPlan{};
  };
  auto readState = [&](const fs::path& from) {
    State state;
    for (const char* name : {kRecords, kCommit, kPlans, kPlansCommit})
      if (fs::exists(from / name)) state[name] = testing::ReadFileBytes(from / name);
    return state;
  };
  auto share = [&](const fs::path& dir, const State& state) {
    ASSERT_EQ(chown(dir.c_str(), 0, kGroup), 0);
    ASSERT_EQ(chmod(dir.c_str(), 03775), 0);
    for (const auto& [name, bytes] : state) {
      const std::string path = (dir / name).string();
      testing::WriteFileBytes(path, bytes);
      const Identity& owner = name == kRecords || name == kPlans ? kOperatorA : kOperatorB;
      ASSERT_EQ(chown(path.c_str(), owner.uid, kGroup), 0);
      ASSERT_EQ(chmod(path.c_str(), 0660), 0);
    }
  };
  const fs::path here = fs::current_path();
  // The days of every live order, as the next reader finds them.
  auto daysOf = [&](const fs::path& dir) {
    fs::current_path(dir);
    std::map<std::string, std::string> days;
    OrderPlans plans = ForEachPlannedOrder([&](const wkup::Order& order, const OrderPlan& plan) {
      if (!CallRunSkips(order.record))
        days[std::string(order.record.Name, 10)] = plan.DaysText() + " " + plan.language;
      return true;
    });
    fs::current_path(here);
    EXPECT_EQ(plans.match, PlanMatch::Current);
    EXPECT_TRUE(plans.unmatched.empty());
    return days;
  };
  DataDir dir, snapshots;
  std::map<std::string, std::string> expected;
  {
    fs::current_path(dir.Path());
    EditOrders([&](OrderEdit& orders) {
      for (int i = 0; i < 40; ++i) {
        WakeupRecord record{};
        const std::string bytes = MakeRecord("Guest " + std::to_string(i), "555-" + std::to_string(i), "0700");
        std::memcpy(&record, bytes.data(), kRecordSize);
        orders.Append(record, i % 3 == 1 ? OrderPlan{} : planOf(i));
        if (i % 3 != 1) expected[bytes.substr(0, 10)] = planOf(i).DaysText() + " " + planOf(i).language;
      }
    });
    EditOrders([](OrderEdit& orders) {
      for (const LiveOrder& order : orders.Live())
        if (std::stoi(std::string(order.record.Name + 6, 3)) % 3 == 1) orders.Cancel(order);
    });
    fs::current_path(here);
  }
  expected[MakeRecord("A-0", "", "").substr(0, 10)] = "daily ";
  const State old = readState(dir.Path());
  share(dir.Path(), old);
  RunSpec purge;
  purge.argv = {kRecordsTool, "purge"};
  purge.cwd = dir.Path().string();
  purge.as = kOperatorB;
  purge.env = {"LD_PRELOAD=" WKUP_POWER_CUT_PRELOAD, "FSYNC_SNAPSHOTS=" + snapshots.Path().string(),
               AsanOptionsWithPreload()};
  RunOutcome outcome = RunProcess(purge);
  ASSERT_EQ(outcome.exitCode, 0) << Describe(outcome);
  struct stat info {};
  ASSERT_EQ(stat((dir / kPlans).c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kOperatorA.uid) << "the store was copied in place";

  std::vector<State> flushed{old};
  for (int n = 1; fs::exists(snapshots.Path() / std::to_string(n)); ++n)
    flushed.push_back(readState(snapshots.Path() / std::to_string(n)));
  std::vector<State> cuts;
  for (std::size_t i = 0; i + 1 < flushed.size(); ++i) {
    cuts.push_back(flushed[i]);
    for (std::size_t at : {std::size_t{0}, kRecordSize, std::size_t{1000}, std::size_t{2500}, std::size_t{5000}})
      cuts.push_back(Mixture(flushed[i], flushed[i + 1], at));
  }
  cuts.push_back(flushed.back());
  int tornStore = 0;
  for (std::size_t c = 0; c < cuts.size(); ++c) {
    SCOPED_TRACE("cut " + std::to_string(c));
    DataDir after;
    share(after.Path(), cuts[c]);
    if (cuts[c].count(kPlans) && cuts[c].at(kPlans) != old.at(kPlans) &&
        cuts[c].at(kPlans) != flushed.back().at(kPlans))
      ++tornStore;
    RunSpec add;
    add.argv = {kRecordsTool, "append", "A", "1"};
    add.cwd = after.Path().string();
    add.as = kOperatorA;
    RunOutcome added = RunProcess(add);
    ASSERT_EQ(added.exitCode, 0) << Describe(added);
    EXPECT_EQ(daysOf(after.Path()), expected);
    for (const char* commit : {kCommit, kPlansCommit})
      EXPECT_FALSE(fs::exists(after / commit) && fs::file_size(after / commit) != 0) << commit << " left unfinished";
  }
  std::printf("%zu flushes, %zu cuts, the store torn in %d of them\n", flushed.size() - 1, cuts.size(), tornStore);
  EXPECT_GT(tornStore, 0);
}

// The sip backend's zfax in dir/voice, and a dialer that runs already (the
// lock held by this test, open until the descriptor returned is closed):
// zfax starts none.
int SpoolWithDialer(const DataDir& dir) {
  const fs::path voice = dir.Path() / "voice";
  fs::create_directories(voice);
  fs::create_symlink(WKUP_ZFAX_PATH, voice / "zfax");
  dir.Write("voice/zfax.conf", "backend = sip\nsip_uri = sip:{number}@192.0.2.1\nlate_minutes = 1440\n");
  dir.Write("voice/WKUP0700.zvd", "RIFF");  // made already: no synthesis
  fs::create_directories(dir.Path() / "service");
  chmod((dir.Path() / "service").c_str(), 0750);
  int lock = open((dir / "service/dialer.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  EXPECT_GE(lock, 0);
  EXPECT_EQ(flock(lock, LOCK_EX), 0);
  EXPECT_EQ(write(lock, "1\n", 2), 2);
  return lock;
}

TEST(PowerCutTest, AJobZfaxHandedOverIsOnDiskWhenItEnds) {
  DataDir dir;
  const fs::path voice = dir.Path() / "voice";
  int lock = SpoolWithDialer(dir);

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

// A call run flushes once for the voice programs it started: each job zfax
// handed over in it got its name, unflushed, before the call run flushed the
// data directory's file system, and is on disk when the call run ends.
TEST(PowerCutTest, EveryJobACallRunHandedOverIsOnDiskWhenItEnds) {
  DataDir dir;
  dir.Install();
  dir.Config((dir.Path() / "voice").string() + "/");
  int lock = SpoolWithDialer(dir);
  std::string orders;
  for (const char* phone : {"555-0001", "555-0002", "555-0003"})
    orders += Order{"Guest", "", "", "", "", phone, "0700"}.Record();
  dir.Write("wkupinfo.dat", orders);

  const std::string trace = dir / "trace.txt";
  RunSpec run = CallRun(dir, {"WKUP0700", "CALL"}, dir / "unused.log");
  run.env = {"LD_PRELOAD=" WKUP_POWER_CUT_PRELOAD, "JOB_SYNC_TRACE=" + trace, AsanOptionsWithPreload()};
  RunOutcome outcome = RunProcess(run);
  close(lock);
  ASSERT_EQ(outcome.exitCode, 0) << Describe(outcome);

  std::set<std::string> jobs;
  for (const auto& entry : fs::directory_iterator(dir.Path() / "spool/jobs"))
    jobs.insert(fs::canonical(entry.path()).string());
  ASSERT_EQ(jobs.size(), 3u);
  // Names made since the last flush of the whole file system, and files flushed one by one.
  std::set<std::string> unflushedNames, flushedOneByOne;
  int wholeFlushes = 0;
  std::istringstream lines(dir.Read("trace.txt"));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string what, path, to;
    words >> what >> path >> to;
    if (what == "name" && jobs.count(fs::path(to).lexically_normal().string()) != 0) {
      unflushedNames.insert(fs::path(to).lexically_normal().string());
    } else if (what == "syncfs" && fs::equivalent(path, dir.Path())) {
      unflushedNames.clear();
      ++wholeFlushes;
    } else if (what == "sync" && jobs.count(fs::path(path).lexically_normal().string()) != 0) {
      flushedOneByOne.insert(path);
    }
  }
  EXPECT_EQ(wholeFlushes, 1) << dir.Read("trace.txt");
  EXPECT_TRUE(unflushedNames.empty()) << "named after the call run's flush:\n" << dir.Read("trace.txt");
  EXPECT_TRUE(flushedOneByOne.empty()) << "zfax flushed a job the call run flushes:\n" << dir.Read("trace.txt");
  const std::string log = dir.Read("calls.log");
  int handed = 0;
  for (size_t at = 0; (at = log.find(" -- handed to the dialer as ", at)) != std::string::npos; ++at) ++handed;
  EXPECT_EQ(handed, 3) << log;
}

// A voice program that writes nothing of its own (the fake one) takes no
// offer, and the call run makes no flush of the whole file system for it.
TEST(PowerCutTest, ACallRunWhoseVoiceProgramTookNoOfferFlushesNothing) {
  DataDir dir;
  dir.Install();
  dir.Write("wkupinfo.dat", Order{"Guest", "", "", "", "", "555-0001", "0700"}.Record());
  const std::string trace = dir / "trace.txt";
  RunSpec run = CallRun(dir, {"WKUP0700", "CALL"}, dir / "calls.txt");
  run.env.push_back("LD_PRELOAD=" WKUP_POWER_CUT_PRELOAD);
  run.env.push_back("JOB_SYNC_TRACE=" + trace);
  run.env.push_back(AsanOptionsWithPreload());
  RunOutcome outcome = RunProcess(run);
  ASSERT_EQ(outcome.exitCode, 0) << Describe(outcome);
  EXPECT_EQ(CalledNumbers(dir / "calls.txt"), std::vector<std::string>{"555-0001"});
  EXPECT_FALSE(fs::exists(trace) && dir.Read("trace.txt").find("syncfs ") != std::string::npos)
      << dir.Read("trace.txt");
}

}  // namespace
}  // namespace wkup::robust
