#include "base/failure.h"

#include <cerrno>
#include <cstring>

namespace wkup {

void Fail(FailureKind kind, const std::string& reason) { throw Failure(kind, reason); }

void FailErrno(const std::string& what, MissingFile missing) {
  int err = errno;
  bool notFound = missing == MissingFile::IsFileNotFound && err == ENOENT;
  FailureKind kind = notFound ? FailureKind::FileNotFound : FailureKind::Io;
  throw Failure(kind, what + ": " + std::strerror(err));
}

void EndProgram(int code) { throw ProgramExit{code}; }

}  // namespace wkup
