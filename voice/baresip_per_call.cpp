// The sip engine as one baresip a call: each attempt runs PlaceSipCall in
// a child process of its own, which reports the outcome through a pipe.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "base/failure.h"
#include "voice/dial.h"
#include "voice/sip_call.h"
#include "voice/sip_engine.h"

namespace wkup::voice {

namespace {

constexpr std::chrono::seconds kStopTime{5};

void WriteAll(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
    if (written <= 0) return;
    done += static_cast<size_t>(written);
  }
}

// In the child: places the call and writes "OUTCOME\nDETAIL" to fd.
[[noreturn]] void PlaceInChild(const Settings& settings, const CallRequest& request, int fd) {
  if (fd > 3) close_range(3, static_cast<unsigned>(fd - 1), 0);
  close_range(static_cast<unsigned>(fd + 1), ~0u, 0);  // the dialer's lock stays with the dialer
  CallResult result;
  try {
    result = PlaceSipCall(settings, request.message, BuildSipUri(settings.sip_uri, request.number));
  } catch (const Failure& failure) {
    result = {Outcome::Failed, failure.what()};
  }
  WriteAll(fd, std::to_string(static_cast<int>(result.outcome)) + "\n" + result.detail);
  _exit(0);
}

class PerCallEngine : public CallEngine {
 public:
  explicit PerCallEngine(Settings settings) : settings_(std::move(settings)) {}
  ~PerCallEngine() override { Stop(); }

  void Start() override {
    std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    for (size_t from = 0; from <= path.size();) {
      size_t end = path.find(':', from);
      if (end == std::string::npos) end = path.size();
      std::string dir = path.substr(from, end - from);
      if (access(((dir.empty() ? "." : dir) + "/baresip").c_str(), X_OK) == 0) return;
      from = end + 1;
    }
    Fail(FailureKind::FileNotFound, "cannot start baresip: No such file or directory");
  }

  int Channels() const override { return settings_.channels; }

  void Begin(const CallRequest& request) override {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) FailErrno("cannot make a pipe");
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
      close(fds[0]);
      close(fds[1]);
      FailErrno("cannot start a call");
    }
    if (pid == 0) {
      close(fds[0]);
      PlaceInChild(settings_, request, fds[1]);
    }
    close(fds[1]);
    calls_[request.id] = {pid, fds[0], ""};
  }

  std::vector<Finished> Poll(std::chrono::milliseconds timeout, std::vector<Progress>*) override {
    std::vector<pollfd> fds;
    std::vector<int> ids;
    for (auto& [id, call] : calls_) {
      fds.push_back({call.fd, POLLIN, 0});
      ids.push_back(id);
    }
    std::vector<Finished> done;
    if (fds.empty()) return done;
    if (poll(fds.data(), fds.size(), static_cast<int>(timeout.count())) <= 0) return done;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Call& call = calls_[ids[i]];
      char buffer[4096];
      ssize_t got = read(call.fd, buffer, sizeof buffer);
      if (got > 0) {
        call.output.append(buffer, static_cast<size_t>(got));
        continue;
      }
      done.push_back(End(ids[i]));
    }
    return done;
  }

  void Stop() override {
    for (auto& [id, call] : calls_) kill(call.pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + kStopTime;
    for (auto& [id, call] : calls_) {
      int status = 0;
      while (waitpid(call.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) kill(call.pid, SIGKILL);
        usleep(20000);
      }
      close(call.fd);
    }
    calls_.clear();
  }

 private:
  struct Call {
    pid_t pid;
    int fd;
    std::string output;
  };

  Finished End(int id) {
    Call call = calls_[id];
    calls_.erase(id);
    close(call.fd);
    int status = 0;
    while (waitpid(call.pid, &status, 0) < 0 && errno == EINTR) {
    }
    Finished finished;
    finished.id = id;
    size_t newline = call.output.find('\n');
    if (newline == std::string::npos) {
      finished.result = {Outcome::Failed, "the call ended without an outcome"};
      return finished;
    }
    finished.result.outcome = static_cast<Outcome>(std::stoi(call.output.substr(0, newline)));
    finished.result.detail = call.output.substr(newline + 1);
    return finished;
  }

  Settings settings_;
  std::map<int, Call> calls_;
};

}  // namespace

std::unique_ptr<CallEngine> MakeSipEngine(const Settings& settings) {
  return std::make_unique<PerCallEngine>(settings);
}

}  // namespace wkup::voice
