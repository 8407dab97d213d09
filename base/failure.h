// The one failure type. Operations fail by throwing a Failure, never by
// returning an error code, and it travels to the one trap of its program's
// main, which says the reason and gives the exit status: ErrorTrap
// (app/startup.cpp) in wkup, ZfaxTrap (voice/zfax.h) in zfax and
// zfax-dialer, main's own in wkup-orders, wkup-tick and mkovl. It is caught
// on the way only where the program goes on without what failed, and says
// so there: a call's log line, one attempt or one call of the dialer, one
// minute of the schedule, a status line the check could not look at.
#pragma once

#include <stdexcept>
#include <string>

namespace wkup {

enum class FailureKind {
  FileNotFound,     // a file opened for reading does not exist
  EndOfFile,        // a read met the end of a file
  InvalidArgument,  // an argument out of range
  ReadFailure,      // a file shorter than its contents say
  BadImage,         // a screen image aimed outside page 0
  Io,               // any other error of the operating system
  NoInput,          // a key is wanted and none can come
};

class Failure : public std::runtime_error {
 public:
  Failure(FailureKind kind, const std::string& reason) : std::runtime_error(reason), kind_(kind) {}
  FailureKind kind() const { return kind_; }

 private:
  FailureKind kind_;
};

[[noreturn]] void Fail(FailureKind kind, const std::string& reason);

// How FailErrno reports a missing file (ENOENT): as any other error of the
// operating system, or as FileNotFound, where a file opened for reading
// does not exist.
enum class MissingFile { IsIo, IsFileNotFound };

// Fails with kind Io (or FileNotFound, see MissingFile), the reason being
// "what: strerror(errno)".
[[noreturn]] void FailErrno(const std::string& what, MissingFile missing = MissingFile::IsIo);

// Exit statuses of the programs.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;      // the reason is on standard error
constexpr int kExitCallsFailed = 2;  // a call run in which a voice program failed

// The normal end of the program (Quit key, finished call run), unwinding to
// main like a failure so that files are closed and the terminal given back.
struct ProgramExit {
  int code;
};

[[noreturn]] void EndProgram(int code);

}  // namespace wkup
