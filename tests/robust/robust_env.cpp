#include "tests/robust/robust_env.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/test_env.h"
#include "tests/tools/fake_zfax_log.h"

extern char** environ;

namespace wkup::robust {

namespace {

constexpr uid_t kNobody = 65534;

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const std::string& x : extra) replaced = replaced || entry.rfind(x.substr(0, x.find('=') + 1), 0) == 0;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::string TempFile(const char* what) {
  std::string pattern = (fs::temp_directory_path() / (std::string("wkup-") + what + "-XXXXXX")).string();
  int fd = mkstemp(pattern.data());
  if (fd >= 0) close(fd);
  return pattern;
}

std::string Slurp(const std::string& path) {
  std::string bytes = testing::ReadFileBytes(path);
  std::remove(path.c_str());
  return bytes;
}

// In the child, between fork and exec: async-signal-safe calls only.
[[noreturn]] void ExecChild(const RunSpec& run, const char* in, const char* out, const char* err, char** argv,
                            char** envp) {
  int inFd = open(in, O_RDONLY);
  int outFd = open(out, O_WRONLY | O_TRUNC);
  int errFd = open(err, O_WRONLY | O_TRUNC);
  if (inFd < 0 || outFd < 0 || errFd < 0 || dup2(inFd, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0)
    _exit(126);
  if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) _exit(126);
  if (run.fileSizeLimit >= 0) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, nullptr);  // a write past the limit then fails with EFBIG
    rlimit limit{static_cast<rlim_t>(run.fileSizeLimit), static_cast<rlim_t>(run.fileSizeLimit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
  }
  if (run.asNobody && geteuid() == 0 &&
      (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
    _exit(126);
  if (run.as && (setgroups(run.as->groups.size(), run.as->groups.data()) != 0 || setgid(run.as->gid) != 0 ||
                 setuid(run.as->uid) != 0))
    _exit(126);
  execve(argv[0], argv, envp);
  _exit(127);
}

int WaitWithTimeout(pid_t child, std::chrono::milliseconds timeout, bool& timedOut) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return status;
    if (done < 0 && errno != EINTR) return status;
    if (std::chrono::steady_clock::now() > deadline) {
      timedOut = true;
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

std::string FakeTimeLibrary() {
  for (const char* path : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1", "/usr/lib/faketime/libfaketime.so.1"})
    if (fs::exists(path)) return path;
  return "";
}

RunSpec AtTime(RunSpec run, const std::string& library, const std::string& when) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  for (std::string setting :
       {"LD_PRELOAD=" + library, "FAKETIME=@" + when, std::string("FAKETIME_DONT_RESET=1"),
        std::string("NO_FAKE_STAT=1"),
        std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") + "verify_asan_link_order=0"})
    run.env.push_back(std::move(setting));
  return run;
}

bool NobodyCanRunTheTools() {
  for (const std::string& tool : {kWkup, kHeadless, std::string(FAKE_ZFAX_PATH)}) {
    for (fs::path at = tool; !at.empty() && at != at.root_path(); at = at.parent_path()) {
      struct stat info {};
      if (stat(at.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
    }
  }
  return true;
}

RunOutcome RunProcess(const RunSpec& run) {
  std::vector<std::string> argvTexts = run.argv;
  std::vector<std::string> envTexts = Environment(run.env);
  std::vector<char*> argv = Pointers(argvTexts);
  std::vector<char*> envp = Pointers(envTexts);
  const std::string in = run.input.empty() ? "/dev/null" : TempFile("in");
  if (!run.input.empty()) testing::WriteFileBytes(in, run.input);
  const std::string out = TempFile("out"), err = TempFile("err");
  RunOutcome outcome;
  pid_t child = fork();
  if (child == 0) ExecChild(run, in.c_str(), out.c_str(), err.c_str(), argv.data(), envp.data());
  if (child < 0) {
    outcome.err = std::string("fork: ") + std::strerror(errno);
    return outcome;
  }
  int status = WaitWithTimeout(child, run.timeout, outcome.timedOut);
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  outcome.out = Slurp(out);
  outcome.err = Slurp(err);
  if (!run.input.empty()) std::remove(in.c_str());
  return outcome;
}

std::string Describe(const RunOutcome& outcome) {
  std::ostringstream text;
  text << "exit " << outcome.exitCode << ", signal " << outcome.signal << (outcome.timedOut ? ", timed out" : "")
       << "\nstderr: " << outcome.err << "\nstdout: " << outcome.out.substr(0, 2000);
  return text.str();
}

DataDir::DataDir() {
  std::string pattern = (fs::temp_directory_path() / "wkup-robust-XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  // Sticky like /tmp: open to every user, yet config.dat and voice/ stay
  // the files of the one who made them.
  chmod(path_.c_str(), 01777);
}

DataDir::~DataDir() {
  chmod(path_.c_str(), 0777);
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void DataDir::Write(const std::string& name, const std::string& bytes) const {
  testing::WriteFileBytes(path_ / name, bytes);
  // What names the voice program and its settings is writable by its owner
  // only; everything else by every user the tests play.
  const bool trusted = name == "config.dat" || name == "zfax" || name.starts_with("voice/");
  chmod((path_ / name).c_str(), trusted ? 0644 : 0666);
}

std::string DataDir::Read(const std::string& name) const { return testing::ReadFileBytes(path_ / name); }

void DataDir::Install() const {
  Write("wkupmain.ovl", testing::MakeImage('M', 0x17));
  Write("wkupinp.ovl", testing::MakeImage('I', 0x17));
  Write("brenvale.ovl", testing::MakeImage('B', 0x1F));
  Write("sorquen2.ovl", testing::MakeImage('S', 0x1F));
  Config(kFakeVoiceDir);
}

void DataDir::Config(const std::string& firstLine) const { Write("config.dat", firstLine + "\r\n"); }

std::string Order::Record() const { return testing::MakeRecord(name, phone, time, address, city, state, zip); }

std::vector<std::string> AddKeys(const Order& order) {
  std::vector<std::string> keys = {"--type", "A"};
  for (const std::string* field :
       {&order.name, &order.address, &order.city, &order.state, &order.zip, &order.phone, &order.time}) {
    if (!field->empty()) keys.insert(keys.end(), {"--type", *field});
    keys.insert(keys.end(), {"--key", "13"});
  }
  return keys;
}

std::vector<std::string> DeleteKeys(const std::string& name) {
  return {"--type", "D", "--type", name, "--key", "13", "--type", "Y"};
}

std::vector<std::string> PurgeKeys() { return {"--type", "P"}; }

RunSpec Session(const DataDir& dir, std::vector<std::string> keys, const std::vector<std::string>& tail) {
  RunSpec run;
  run.argv = {kHeadless};
  run.argv.insert(run.argv.end(), keys.begin(), keys.end());
  run.argv.insert(run.argv.end(), {"--type", "Q", "--"});
  run.argv.insert(run.argv.end(), tail.begin(), tail.end());
  run.cwd = dir.Path().string();
  return run;
}

RunSpec CallRun(const DataDir& dir, const std::vector<std::string>& tail, const std::string& log) {
  RunSpec run;
  run.argv = {kWkup};
  run.argv.insert(run.argv.end(), tail.begin(), tail.end());
  run.cwd = dir.Path().string();
  run.env = {"FAKE_ZFAX_LOG=" + log};
  return run;
}

std::vector<std::string> CalledNumbers(const std::string& log) {
  std::vector<std::string> numbers;
  for (const testing::LoggedCall& call : testing::ReadLoggedCalls(log))
    numbers.push_back(call.arguments.size() == 3 ? call.arguments[2] : "<malformed call>");
  return numbers;
}

std::vector<std::string> RecordsOf(const std::string& bytes) {
  std::vector<std::string> records;
  for (std::size_t at = 0; at + 105 <= bytes.size(); at += 105) records.push_back(bytes.substr(at, 105));
  return records;
}

}  // namespace wkup::robust
