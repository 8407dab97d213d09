#include "voice/spool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "base/failure.h"
#include "base/local_time.h"
#include "base/service_dir.h"
#include "base/small_file.h"
#include "base/call_line.h"
#include "voice/status.h"
#include "voice/tests/voice_test_env.h"

namespace wkup::voice {
namespace {

using testing::VoiceDirTest;
namespace fs = std::filesystem;

CallJob SampleJob() {
  CallJob job;
  job.message = "WKUP0700.zvd";
  job.number = "555 0100\n%41;\"\x01\xc2\x85";
  job.handed = 1766300401;
  job.due = 1766300400;
  job.started = 2;
  job.ended = 1;
  job.lastStart = 1766300942;
  job.next = 1766300941;
  job.last = "busy (486 Busy Here)";
  job.name = "ANNA \"Q\" LEE";
  job.snoozes = 1;
  job.waiting = "cannot start espeak-ng: No such file or directory\n";
  return job;
}

TEST(CallJobTest, TextGivesBackEveryField) {
  CallJob job = SampleJob();
  CallJob read = ParseJob("id", JobText(job));
  EXPECT_EQ(read.id, "id");
  EXPECT_EQ(read.message, job.message);
  EXPECT_EQ(read.number, job.number);
  EXPECT_EQ(read.handed, job.handed);
  EXPECT_EQ(read.due, job.due);
  EXPECT_EQ(read.started, 2);
  EXPECT_EQ(read.ended, 1);
  EXPECT_EQ(read.lastStart, job.lastStart);
  EXPECT_EQ(read.next, job.next);
  EXPECT_EQ(read.last, job.last);
  EXPECT_EQ(read.name, job.name);
  EXPECT_EQ(read.snoozes, 1);
  EXPECT_EQ(read.waiting, job.waiting);
  job.due.reset();
  EXPECT_FALSE(ParseJob("id", JobText(job)).due.has_value());
}

TEST(CallJobTest, NoPartOfAJobIsTakenForAJob) {
  std::string text = JobText(SampleJob());
  for (size_t length = 0; length < text.size() - 1; ++length)
    EXPECT_THROW(ParseJob("id", text.substr(0, length)), Failure) << length;
  EXPECT_NO_THROW(ParseJob("id", text.substr(0, text.size() - 1)));  // the last newline alone
}

TEST(CallJobTest, DamagedJobsAreRefused) {
  std::string good = JobText(SampleJob());
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"zfax call job 1", "zfax call job 2"},
           {"started 2", "started -2"},
           {"started 2", "started 0"},
           {"next 1766300941", "next soon"},
           {"number 555", "number %4"},
           {"handed 1766300401\n", ""},
       }) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    EXPECT_THROW(ParseJob("id", text), Failure) << to;
  }
}

PendingEscalation SampleEscalation() {
  PendingEscalation escalation;
  escalation.id = "202612210700-WKUP0700.zvd-555-0100";
  escalation.message = "WKUP0700.zvd";
  escalation.number = "555-0100 ";
  escalation.name = "ANNA \"Q\" LEE";
  escalation.entry = "ANNA, number 5 5 5.\n";
  escalation.address = "12 Harbour Road";
  escalation.next = 1;
  escalation.round = 2;
  escalation.since = 1766300430;
  escalation.notBefore = 1766300490;
  escalation.busy = 3;
  return escalation;
}

TEST(PendingEscalationTest, TextGivesBackEveryFieldAndNoPartIsTakenForTheWhole) {
  PendingEscalation escalation = SampleEscalation();
  std::string text = EscalationFileText(escalation);
  PendingEscalation read = ParseEscalation(escalation.id, text);
  EXPECT_EQ(read, escalation);
  for (size_t length = 0; length < text.size() - 1; ++length)
    EXPECT_THROW(ParseEscalation("id", text.substr(0, length)), Failure) << length;
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"zfax escalation 1", "zfax call job 1"},
           {"round 2", "round 0"},
           {"next 1", "next -1"},
           {"entry ANNA", "entry %4"},
           {"entry ANNA", "words ANNA"},
           {"busy 3", "busy three"},
       }) {
    std::string damaged = text;
    damaged.replace(damaged.find(from), from.size(), to);
    EXPECT_THROW(ParseEscalation("id", damaged), Failure) << to;
  }
  // An earlier release's file: the whole text instead of the entry, which is
  // made again and never taken from it.
  PendingEscalation older = ParseEscalation(
      "id",
      "zfax escalation 1\nmessage WKUP0700.zvd\nnumber 555-0100\nname ANNA\ntext Fire%20alarm.\nnext 0\n"
      "round 1\nend\n");
  EXPECT_EQ(older.entry, "");
  EXPECT_EQ(older.number, "555-0100");
  EXPECT_EQ(older.busy, 0);
}

TEST(NearestTimeOfDayTest, TakesTheDayWithinTwelveHours) {
  std::tm local{};
  local.tm_year = 126;
  local.tm_mon = 11;
  local.tm_mday = 21;
  local.tm_hour = 7;
  local.tm_min = 0;
  local.tm_sec = 3;
  local.tm_isdst = -1;
  std::time_t now = std::mktime(&local);
  EXPECT_EQ(NearestTimeOfDay(7, 0, now), now - 3);
  EXPECT_EQ(NearestTimeOfDay(7, 5, now), now + 297);
  EXPECT_EQ(NearestTimeOfDay(23, 30, now), now - 3 - 7 * 3600 - 30 * 60);  // last night
  EXPECT_EQ(NearestTimeOfDay(18, 0, now), now - 3 + 11 * 3600);
  EXPECT_EQ(NearestTimeOfDay(19, 30, now), now - 3 - 11 * 3600 - 30 * 60);  // yesterday evening
}

class CallSpoolTest : public VoiceDirTest {};

TEST_F(CallSpoolTest, JobsAreReadInTheOrderTheyCameAndKeptWhenEnded) {
  for (int i = 0; i < 5; ++i) {
    CallJob job = SampleJob();
    job.number = std::to_string(9 - i);  // names sort the other way round
    EXPECT_EQ(AddJob(dir, job), HandOver::Added);
  }
  SpoolContents contents = ReadJobs(dir);
  ASSERT_EQ(contents.jobs.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(contents.jobs[static_cast<size_t>(i)].number, std::to_string(9 - i));
  FinishJob(dir, contents.jobs[1]);
  EXPECT_EQ(ReadJobs(dir).jobs.size(), 4u);
  EXPECT_TRUE(JobEnded(dir, contents.jobs[1].id));
  EXPECT_FALSE(JobEnded(dir, contents.jobs[0].id));
  EXPECT_TRUE(fs::is_empty(dir / "spool" / "tmp"));
}

TEST_F(CallSpoolTest, OneCallAMinuteIsOneJob) {
  CallJob first = SampleJob();
  ASSERT_EQ(AddJob(dir, first), HandOver::Added);
  EXPECT_EQ(first.id.substr(0, 13), "202512210700-");
  struct Case {
    const char* what;
    std::function<void(CallJob&)> change;
    HandOver expected;
  } cases[] = {
      {"the same call", [](CallJob&) {}, HandOver::Waiting},
      {"handed over later in the minute", [](CallJob& job) { job.handed += 40; }, HandOver::Waiting},
      {"another number", [](CallJob& job) { job.number = "555-0199"; }, HandOver::Added},
      {"the next minute", [](CallJob& job) { *job.due += 60; }, HandOver::Added},
      {"the next day", [](CallJob& job) { *job.due += 86400; }, HandOver::Added},
      {"another message", [](CallJob& job) { job.message = "WKUP0700b.zvd"; }, HandOver::Added},
      {"a number that is a path", [](CallJob& job) { job.number = "../../x/.job"; }, HandOver::Added},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CallJob job = SampleJob();
    c.change(job);
    EXPECT_EQ(AddJob(dir, job), c.expected);
  }
  EXPECT_EQ(ReadJobs(dir).jobs.size(), 6u);
  for (const auto& entry : fs::directory_iterator(dir / "spool"))
    EXPECT_TRUE(entry.is_directory()) << entry.path();
  FinishJob(dir, first);
  CallJob again = SampleJob();
  EXPECT_EQ(AddJob(dir, again), HandOver::Ended) << "an ended call is not let in again";
  EXPECT_EQ(ReadJobs(dir).jobs.size(), 5u);
  EXPECT_TRUE(fs::is_empty(dir / "spool" / "tmp"));
}

// The record of an ended call drops its hand-over: taken only as the
// service user wrote it, so that nobody else can stop a guest's call by
// planting one.
TEST_F(CallSpoolTest, OnlyTheServicesRecordOfAnEndDropsAHandOver) {
  const bool root = geteuid() == 0;
  auto plain = [](const fs::path& path, const std::string& text) { std::ofstream(path) << text; };
  const struct {
    const char* what;
    std::function<void(const CallJob&)> plant;
    HandOver expected;
  } cases[] = {
      {"the dialer's record", [&](const CallJob& job) { FinishJob(dir, job); }, HandOver::Ended},
      {"a record the group may write",
       [&](const CallJob& job) {
         FinishJob(dir, job);
         fs::permissions(dir / "service" / "done" / (job.id + ".job"), fs::perms(0660));
       },
       HandOver::Added},
      {"a link to the service's file",
       [&](const CallJob& job) {
         WriteServiceFile(MakeServiceDir(dir, "done") / "other.job", "x");
         fs::create_symlink("other.job", dir / "service" / "done" / (job.id + ".job"));
       },
       HandOver::Added},
      {"another user's record in the service's folder",
       [&](const CallJob& job) {
         FinishJob(dir, job);
         if (root) {
           ASSERT_EQ(chown((dir / "service" / "done" / (job.id + ".job")).c_str(), 65533, 65534), 0);
         }
       },
       root ? HandOver::Added : HandOver::Ended},
      // An earlier release kept the records in spool/done, open to the group.
      {"an earlier release's record of the service user",
       [&](const CallJob& job) {
         MakeServiceDir(dir);
         fs::create_directories(dir / "spool" / "done");
         plain(dir / "spool" / "done" / (job.id + ".job"), JobText(job));
       },
       HandOver::Ended},
      {"an operator's file planted there",
       [&](const CallJob& job) {
         MakeServiceDir(dir);
         fs::create_directories(dir / "spool" / "done");
         plain(dir / "spool" / "done" / (job.id + ".job"), "");
         if (root) {
           ASSERT_EQ(chown((dir / "spool" / "done" / (job.id + ".job")).c_str(), 65533, 65534), 0);
         }
       },
       root ? HandOver::Added : HandOver::Ended},
      {"a second name of the service user's file",
       [&](const CallJob& job) {
         MakeServiceDir(dir);
         fs::create_directories(dir / "spool" / "done");
         plain(dir / "spool" / "done" / "other.job", "");
         fs::create_hard_link(dir / "spool" / "done" / "other.job", dir / "spool" / "done" / (job.id + ".job"));
       },
       HandOver::Added},
      {"a folder under its name",
       [&](const CallJob& job) {
         MakeServiceDir(dir);
         fs::create_directories(dir / "spool" / "done" / (job.id + ".job"));
       },
       HandOver::Added},
      {"no service folder at all",
       [&](const CallJob& job) {
         fs::create_directories(dir / "spool" / "done");
         plain(dir / "spool" / "done" / (job.id + ".job"), "");
       },
       HandOver::Added},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "spool");
    fs::remove_all(dir / "service");
    CallJob job = SampleJob();
    ASSERT_EQ(AddJob(dir, job), HandOver::Added);
    c.plant(job);
    fs::remove_all(dir / "spool" / "jobs");
    CallJob again = SampleJob();
    EXPECT_EQ(AddJob(dir, again), c.expected);
    EXPECT_EQ(ReadJobs(dir).jobs.size(), c.expected == HandOver::Added ? 1u : 0u);
  }
}

TEST_F(CallSpoolTest, HandOversOfTheSameCallsAtOnceAddEachOnce) {
  constexpr int kCalls = 50;
  std::atomic<int> added{0}, dropped{0};
  auto handOver = [&] {
    for (int i = 0; i < kCalls; ++i) {
      CallJob job = SampleJob();
      job.number = "555-" + std::to_string(1000 + i);
      (AddJob(dir, job) == HandOver::Added ? added : dropped)++;
    }
  };
  std::thread a(handOver), b(handOver);
  a.join();
  b.join();
  EXPECT_EQ(added.load(), kCalls);
  EXPECT_EQ(dropped.load(), kCalls);
  EXPECT_EQ(ReadJobs(dir).jobs.size(), static_cast<size_t>(kCalls));
}

TEST_F(CallSpoolTest, EndedJobsAreKeptTwoDays) {
  CallJob old = SampleJob(), recent = SampleJob();
  recent.number = "555-0199";
  AddJob(dir, old);
  AddJob(dir, recent);
  FinishJob(dir, old);
  FinishJob(dir, recent);
  std::time_t now = std::time(nullptr);
  fs::last_write_time(dir / "service" / "done" / (old.id + ".job"),
                      fs::file_time_type::clock::now() - std::chrono::hours(49));
  PurgeEndedJobs(dir, now);
  EXPECT_FALSE(JobEnded(dir, old.id));
  EXPECT_TRUE(JobEnded(dir, recent.id));
}

TEST_F(CallSpoolTest, AReaderNeverSeesAPartialJob) {
  CallJob first = SampleJob();
  AddJob(dir, first);
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::vector<std::string> bad;
  std::thread reader([&] {
    while (!done) {
      SpoolContents contents = ReadJobs(dir);
      bad.insert(bad.end(), contents.bad.begin(), contents.bad.end());
      ++reads;
    }
  });
  for (int i = 0; i < 200; ++i) {
    CallJob job = SampleJob();
    job.number = std::to_string(i);
    job.last = std::string(static_cast<size_t>(i) * 50, 'x');
    AddJob(dir, job);
    first.started = first.ended = i;
    SaveJob(dir, first);
  }
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_TRUE(bad.empty()) << bad.front();
  EXPECT_EQ(ReadJobs(dir).jobs.size(), 201u);
}

// What a hand-over, flushed or left to the call run's flush, finds under
// its job's name: a whole job keeps it waiting (that job untouched), bytes a
// power cut left cut short before the flush are replaced by the job whole.
TEST_F(CallSpoolTest, AHandOverReplacesOnlyAJobCutShort) {
  CallJob whole = SampleJob();
  ASSERT_EQ(AddJob(dir, whole), HandOver::Added);
  const std::string wholeText = JobText(whole);
  const fs::path path = dir / "spool" / "jobs" / (whole.id + ".job");
  struct Case {
    const char* what;
    std::optional<std::string> there;  // nothing: no file
    HandOver expected;
  } cases[] = {
      {"no job", std::nullopt, HandOver::Added},
      {"the job whole", wholeText, HandOver::Waiting},
      {"an empty file (its bytes never reached the disk)", "", HandOver::Added},
      {"the job cut short", wholeText.substr(0, wholeText.size() / 2), HandOver::Added},
  };
  for (Flush flush : {Flush::ToDisk, Flush::No}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (flush == Flush::No ? ", left to the call run's flush" : ", flushed"));
      fs::remove(path);
      if (c.there) Write("spool/jobs/" + whole.id + ".job", *c.there);
      CallJob job = SampleJob();
      job.handed += 7;  // tells this hand-over's job from the one there
      EXPECT_EQ(AddJob(dir, job, flush), c.expected);
      SpoolContents contents = ReadJobs(dir);
      EXPECT_TRUE(contents.bad.empty());
      ASSERT_EQ(contents.jobs.size(), 1u);
      EXPECT_EQ(contents.jobs[0].handed, c.expected == HandOver::Waiting ? whole.handed : job.handed);
      EXPECT_TRUE(fs::is_empty(dir / "spool" / "tmp"));
    }
  }
}

TEST_F(CallSpoolTest, AnUnreadableJobIsNamedAndTheOthersRead) {
  CallJob job = SampleJob();
  AddJob(dir, job);
  Write("spool/jobs/0000000000000000000-1.job", "zfax call job 1\nmessage WKUP0700.zvd\n");
  Write("spool/jobs/notes.txt", "not a job");
  SpoolContents contents = ReadJobs(dir);
  EXPECT_EQ(contents.jobs.size(), 1u);
  ASSERT_EQ(contents.bad.size(), 1u);
  EXPECT_NE(contents.bad[0].find("0000000000000000000-1.job: not a call job: cut short"), std::string::npos);
}

// The dialer's index of the jobs, kept up to date by the watch alone: after
// each change that any process makes (a hand-over, a rewrite, a damaged
// file and its repair, an end, a drop, a file of another kind), it holds
// what reading the whole spool gives, in the same order.
TEST_F(CallSpoolTest, TheJobIndexFollowsEveryChangeAsTheWholeSpoolReadsIt) {
  MakeSpool(dir);
  SpoolWatch watch(dir);
  ASSERT_TRUE(watch.Works());
  JobIndex index(dir);
  std::vector<CallJob> added;
  auto add = [&](const std::string& number, std::time_t handed) {
    CallJob job = SampleJob();
    job.number = number;
    job.handed = handed;
    AddJob(dir, job);
    added.push_back(job);
  };
  const std::vector<std::pair<std::string, std::function<void()>>> steps = {
      {"nothing yet", [] {}},
      {"three hand-overs",
       [&] {
         add("3", 300);
         add("1", 100);
         add("2", 200);
       }},
      {"a rewrite",
       [&] {
         CallJob job = ReadJobs(dir).jobs[1];
         job.started = job.ended = 0;
         job.last = "x";
         SaveJob(dir, job);
       }},
      {"a damaged job", [&] { Write("spool/jobs/0000-1.job", "zfax call job 1\nmessage WKUP0700.zvd\n"); }},
      {"another kind of file", [&] { Write("spool/jobs/notes.txt", "not a job"); }},
      {"the damaged job repaired", [&] { Write("spool/jobs/0000-1.job", JobText(added[0])); }},
      {"an end", [&] { FinishJob(dir, ReadJobs(dir).jobs[0]); }},
      {"a drop", [&] { DropJob(dir, ReadJobs(dir).jobs.back()); }},
      {"a hand-over handed earlier than the rest", [&] { add("0", 50); }},
  };
  for (const auto& [what, change] : steps) {
    SCOPED_TRACE(what);
    change();
    watch.Drain();
    const SpoolContents& seen = index.Read(watch);
    const SpoolContents whole = ReadJobs(dir);
    EXPECT_EQ(seen.jobs, whole.jobs);
    EXPECT_EQ(seen.bad, whole.bad);
  }
  // Without notices (as where the watch does not work), nothing is seen
  // until the next whole read.
  add("9", 900);
  EXPECT_EQ(index.Read(watch).jobs.size() + 1, ReadJobs(dir).jobs.size()) << "no notice was taken";
  watch.Drain();
  EXPECT_EQ(index.Read(watch).jobs, ReadJobs(dir).jobs);
}

TEST_F(CallSpoolTest, EscalationsAreKeptReplacedAndEndedInTheServicesFolder) {
  PendingEscalation first = SampleEscalation();
  SaveEscalation(dir, first);  // makes service/escalations
  first.round = 1;
  SaveEscalation(dir, first);
  PendingEscalation second = SampleEscalation();
  second.id = "202612210701-WKUP0701.zvd-555-0101";
  SaveEscalation(dir, second);
  Write("service/escalations/202612210702-x.esc", "zfax escalation 1\nmessage WKUP0702.zvd\n");
  PendingEscalations pending = ReadEscalations(dir);
  ASSERT_EQ(pending.escalations.size(), 2u);
  EXPECT_EQ(pending.escalations[0], first);
  EXPECT_EQ(pending.escalations[1].id, second.id);
  ASSERT_EQ(pending.bad.size(), 1u);
  EXPECT_NE(pending.bad[0].what.find("202612210702-x.esc: not an escalation: cut short"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(stat((dir / "service/escalations" / (first.id + ".esc")).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  ASSERT_EQ(stat((dir / "service/escalations").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0750u);
  EXPECT_FALSE(fs::exists(dir / "spool/escalations")) << "the spool keeps none";
  EndEscalation(dir, first.id);
  EndEscalation(dir, first.id);  // ended already: nothing to do
  pending = ReadEscalations(dir);
  ASSERT_EQ(pending.escalations.size(), 1u);
  EXPECT_EQ(pending.escalations[0].id, second.id);
}

// A file in the service's folder that the service user did not write, or
// that others may have rewritten, is refused with its reason.
TEST_F(CallSpoolTest, AnEscalationNotTheServicesOwnIsRefused) {
  const std::string text = EscalationFileText(SampleEscalation());
  const fs::path folder = dir / "service/escalations";
  SaveEscalation(dir, SampleEscalation());
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
    std::string reason;
    bool needsRoot = false;
  } cases[] = {
      {"another user's",
       [&](const fs::path& at) {
         WriteSmallFile(at, text, 0640);
         ASSERT_EQ(chown(at.c_str(), 65534, 65534), 0);
       },
       " belongs to ", true},
      {"writable by its group", [&](const fs::path& at) { WriteSmallFile(at, text, 0660); },
       " is writable by group "},
      {"a link to one of the service's",
       [&](const fs::path& at) { fs::create_symlink(folder / (SampleEscalation().id + ".esc"), at); },
       " is a symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && geteuid() != 0) continue;
    const fs::path planted = folder / "202612210705-WKUP0705.zvd-555-0105.esc";
    fs::remove(planted);
    c.plant(planted);
    PendingEscalations pending = ReadEscalations(dir);
    ASSERT_EQ(pending.escalations.size(), 1u);
    ASSERT_EQ(pending.bad.size(), 1u);
    EXPECT_EQ(pending.bad[0].id, "202612210705-WKUP0705.zvd-555-0105");
    EXPECT_EQ(pending.bad[0].what.rfind("refused " + planted.string() + ": ", 0), 0u) << pending.bad[0].what;
    EXPECT_NE(pending.bad[0].what.find(c.reason), std::string::npos) << pending.bad[0].what;
  }
}

// spool/escalations, where an earlier release kept them and every operator
// of the group may write: only the service user's own files are taken, and
// never their words.
TEST_F(CallSpoolTest, AnEarlierReleasesEscalationIsTakenOnlyWhenItIsTheServiceUsers) {
  const fs::path old = dir / "spool/escalations";
  fs::create_directories(old);
  const std::string oldText =
      "zfax escalation 1\nmessage WKUP0700.zvd\nnumber 555-0100\nname ANNA\ntext Fire%20alarm.\nnext 1\n"
      "round 2\nend\n";
  WriteSmallFile(old / "202612210700-WKUP0700.zvd-5550100.esc", oldText, 0660);
  WriteSmallFile(old / "202612210701-WKUP0700.zvd-5550101.esc", oldText, 0666);
  fs::create_symlink(old / "202612210700-WKUP0700.zvd-5550100.esc", old / "202612210702-WKUP0700.zvd-5550102.esc");
  if (geteuid() == 0) {
    WriteSmallFile(old / "202612210703-WKUP0700.zvd-5550103.esc", oldText, 0660);
    ASSERT_EQ(chown((old / "202612210703-WKUP0700.zvd-5550103.esc").c_str(), 65534, 65534), 0);
  }
  PendingEscalations pending = ReadOldEscalations(dir, geteuid());
  ASSERT_EQ(pending.escalations.size(), 1u);
  EXPECT_EQ(pending.escalations[0].id, "202612210700-WKUP0700.zvd-5550100");
  EXPECT_EQ(pending.escalations[0].entry, "") << "its words are made again";
  EXPECT_EQ(pending.escalations[0].round, 2);
  ASSERT_EQ(pending.bad.size(), geteuid() == 0 ? 3u : 2u);
  EXPECT_NE(pending.bad[0].what.find("5550101.esc: it is writable by everyone"), std::string::npos);
  EXPECT_NE(pending.bad[1].what.find("5550102.esc: it is a symbolic link"), std::string::npos);
  if (geteuid() == 0) {
    EXPECT_NE(pending.bad[2].what.find("5550103.esc: it belongs to nobody (uid 65534), not to the service user "),
              std::string::npos)
        << pending.bad[2].what;
  }
  for (const char* id : {"202612210700-WKUP0700.zvd-5550100", "202612210701-WKUP0700.zvd-5550101",
                         "202612210702-WKUP0700.zvd-5550102", "202612210703-WKUP0700.zvd-5550103"})
    EndOldEscalation(dir, id);
  EXPECT_FALSE(fs::exists(old)) << "the old folder goes once empty";
}

TEST_F(CallSpoolTest, APlantedLinkFifoOrDeviceIsNamedAndNeverBlocks) {
  CallJob job = SampleJob();
  AddJob(dir, job);
  fs::path jobs = dir / "spool" / "jobs";
  ASSERT_EQ(mkfifo((jobs / "0000000000000000001-1.job").c_str(), 0660), 0);
  fs::create_symlink("/dev/zero", jobs / "0000000000000000002-1.job");
  fs::create_symlink(jobs / (job.id + ".job"), jobs / "0000000000000000003-1.job");
  SpoolContents contents = ReadJobs(dir);  // returns: a FIFO is not waited on, /dev/zero not read
  EXPECT_EQ(contents.jobs.size(), 1u);
  ASSERT_EQ(contents.bad.size(), 3u);
  EXPECT_NE(contents.bad[0].find("0000000000000000001-1.job: cannot open"), std::string::npos);
  EXPECT_NE(contents.bad[0].find("it is not a regular file"), std::string::npos);
  EXPECT_NE(contents.bad[1].find("it is a symbolic link"), std::string::npos);
  EXPECT_NE(contents.bad[2].find("it is a symbolic link"), std::string::npos);
}

TEST_F(CallSpoolTest, AJobsMessageNameIsCheckedAsTheVoiceProgramChecksIt) {
  for (const char* message : {"../WKUP0700.zvd", "voice/WKUP0700.zvd", ""}) {
    CallJob job = SampleJob();
    job.message = message;
    EXPECT_THROW(ParseJob("1", JobText(job)), Failure) << message;
  }
  CallJob job = SampleJob();
  job.message = "WKUP\x1b[8m.zvd";  // a bare name: taken, and shown escaped
  EXPECT_EQ(ParseJob("1", JobText(job)).message, job.message);
}

TEST_F(CallSpoolTest, TheStatusShowsNoRawControlBytes) {
  CallJob job = SampleJob();
  job.message = "WKUP\x1b[8m.zvd";
  job.name = "EVE\x1b]0;owned\x07";
  AddJob(dir, job);
  const std::time_t now = std::time(nullptr);
  Write("calls.log", LocalTimeText(now, "%Y-%m-%d %H:%M:%S") +
                         " WKUP0700.zvd 555 -- end: failed (\x1b[2J\xc2\x9b"
                         "31m planted)\n");
  fs::path jobs = dir / "spool" / "jobs";
  ASSERT_EQ(mkfifo((jobs / "\x1b[5m.job").c_str(), 0660), 0);
  PendingEscalation escalation = SampleEscalation();
  escalation.name = "EVE\x1b]0;desk\x07";
  SaveEscalation(dir, escalation);
  std::string status = SpoolStatus(dir, now);
  EXPECT_NE(
      status.find(
          "calling the desk: 1\n  WKUP0700.zvd 555-0100  \"EVE\\x1b]0;desk\\x07\" -- desk number 2, round 2"),
      std::string::npos)
      << status;
  EXPECT_EQ(status.find('\x1b'), std::string::npos) << status;
  EXPECT_EQ(status.find("\xc2\x9b"), std::string::npos) << status;
  EXPECT_NE(status.find("WKUP\\x1b[8m.zvd"), std::string::npos) << status;
  EXPECT_NE(status.find("end: failed (\\x1b[2J\\xc2\\x9b31m planted)"), std::string::npos) << status;
}

// The desk's calls in the status: the service's own, and an earlier
// release's that the next dialer takes up; the files it refuses, with the
// reason.
TEST_F(CallSpoolTest, TheStatusShowsTheDesksCallsAndWhatIsRefused) {
  PendingEscalation escalation = SampleEscalation();
  SaveEscalation(dir, escalation);
  fs::create_directories(dir / "spool/escalations");
  WriteSmallFile(dir / "spool/escalations/202612210700-WKUP0700.zvd-5550177.esc",
                 "zfax escalation 1\nmessage WKUP0700.zvd\nnumber 555-0177\nname DORA\ntext x\nnext 0\n"
                 "round 1\nend\n",
                 0660);
  WriteSmallFile(dir / "spool/escalations/202612210700-WKUP0700.zvd-5550178.esc", "planted", 0666);
  const std::string status = SpoolStatus(dir, std::time(nullptr));
  EXPECT_NE(status.find("calling the desk: 3\n"
                        "  WKUP0700.zvd 555-0100  \"ANNA \\x22Q\\x22 LEE\" -- desk number 2, round 2\n"
                        "  WKUP0700.zvd 555-0177 \"DORA\" -- desk number 1, round 1 (kept by an earlier release)\n"
                        "  refused " +
                        (dir / "spool/escalations/202612210700-WKUP0700.zvd-5550178.esc").string() +
                        ": it is writable by everyone\n"),
            std::string::npos)
      << status;
}

// A guest's name is code page 437 in the order: the status shows it in
// UTF-8, waiting and ended, with its control characters escaped once.
TEST_F(CallSpoolTest, TheStatusShowsNamesReadably) {
  CallJob job;
  job.message = "WKUP0700.zvd";
  job.number = "555-0100";
  job.handed = std::time(nullptr);
  job.name = "Jos\x82 M\x81ller\x1b";
  AddJob(dir, job);
  const std::time_t now = std::time(nullptr);
  Write("calls.log", CallLineText(now, "WKUP0700.zvd", "555-0101", "end: answered", "Zo\x89 \x99z\x07") + "\n");
  std::string status = SpoolStatus(dir, now);
  EXPECT_NE(status.find("  WKUP0700.zvd 555-0100 \"Jos\xc3\xa9 M\xc3\xbcller\\x1b\" -- attempt 1 now\n"),
            std::string::npos)
      << status;
  EXPECT_NE(status.find("ended today: 1\n  " + LocalTimeText(now, "%Y-%m-%d %H:%M:%S") +
                        " WKUP0700.zvd 555-0101 -- end: answered -- \"Zo\xc3\xab \xc3\x96z\\x07\"\n"),
            std::string::npos)
      << status;
}

}  // namespace
}  // namespace wkup::voice
