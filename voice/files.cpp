#include "voice/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/failure.h"

namespace wkup::voice {

namespace fs = std::filesystem;

namespace {

fs::path TempRoot() {
  std::error_code ignored;
  fs::path root = fs::temp_directory_path(ignored);
  std::string text = root.string();
  // Paths free of blanks, for programs that split their settings at blanks.
  if (root.empty() || text.find_first_of(" \t\r\n") != std::string::npos) return "/tmp";
  return root;
}

}  // namespace

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = (TempRoot() / (prefix + ".XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) FailErrno("cannot make a temporary directory");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) FailErrno("cannot open " + path.string(), MissingFile::IsFileNotFound);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteAndClose(int fd, const std::string& bytes, const fs::path& path, Flush flush) {
  ssize_t written = write(fd, bytes.data(), bytes.size());
  bool ok = written == static_cast<ssize_t>(bytes.size());
  int err = written < 0 ? errno : EIO;
  if (ok && flush == Flush::ToDisk && fsync(fd) != 0) {
    ok = false;
    err = errno;
  }
  close(fd);
  if (ok) return;
  errno = err;
  FailErrno("cannot write " + path.string());
}

void WriteWholeFile(const fs::path& path, const std::string& bytes, int mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) FailErrno("cannot create " + path.string());
  WriteAndClose(fd, bytes, path, Flush::ToDisk);
}

}  // namespace wkup::voice
