#include "base/commit_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "base/content_hash.h"

namespace wkup::commit_file {

namespace {

constexpr std::string_view kMagic("wkupred2", 8);
constexpr std::string_view kOlderMagic("wkupredo", 8);
constexpr std::size_t kTrailerSize = 24;
constexpr std::size_t kBlock = 65536;

uint64_t Fnv1a(std::string_view bytes, uint64_t hash = 1469598103934665603ULL) {
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ULL;
  return hash;
}

void PutNumber(std::string& out, uint64_t n) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
}

uint64_t GetNumber(std::string_view in) {
  uint64_t n = 0;
  for (int i = 7; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(in[static_cast<std::size_t>(i)]);
  return n;
}

// The hash of the contents, fed to it in blocks of kBlock bytes.
class BlockHash {
 public:
  void Add(std::string_view block) { hash_ = (hash_ ^ ContentHash(block)) * 0x9E3779B97F4A7C15ULL + 1; }
  uint64_t Finish(std::string_view head) const { return hash_ ^ ContentHash(head); }

 private:
  uint64_t hash_ = 0;
};

std::string Head(uint64_t size) {
  std::string head(kMagic);
  PutNumber(head, size);
  return head;
}

uint64_t HashOf(std::string_view contents, std::string_view head) {
  BlockHash hash;
  for (std::size_t at = 0; at < contents.size(); at += kBlock) hash.Add(contents.substr(at, kBlock));
  return hash.Finish(head);
}

ssize_t ReadAt(int fd, char* buffer, std::size_t size, off_t at) {
  for (;;) {
    ssize_t got = pread(fd, buffer, size, at);
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

}  // namespace

std::string Trailer(std::string_view contents) {
  std::string trailer = Head(contents.size());
  PutNumber(trailer, HashOf(contents, trailer));
  return trailer;
}

bool TrailerOf(int fd, off_t size, std::string& trailer) {
  std::vector<char> buffer(kBlock);
  BlockHash hash;
  for (off_t at = 0; at < size;) {
    const auto want = static_cast<std::size_t>(std::min<off_t>(size - at, static_cast<off_t>(kBlock)));
    std::size_t have = 0;
    while (have < want) {
      ssize_t got = ReadAt(fd, buffer.data() + have, want - have, at + static_cast<off_t>(have));
      if (got <= 0) {
        if (got == 0) errno = EIO;
        return false;
      }
      have += static_cast<std::size_t>(got);
    }
    hash.Add(std::string_view(buffer.data(), want));
    at += static_cast<off_t>(want);
  }
  trailer = Head(static_cast<uint64_t>(size));
  PutNumber(trailer, hash.Finish(trailer));
  return true;
}

bool Contents(std::string_view commit, std::string& contents) {
  if (commit.size() < kTrailerSize) return false;
  std::string_view body = commit.substr(0, commit.size() - kTrailerSize);
  std::string_view trailer = commit.substr(body.size());
  std::string_view magic = trailer.substr(0, 8), head = trailer.substr(0, 16);
  if (GetNumber(trailer.substr(8)) != body.size()) return false;
  const uint64_t hash = GetNumber(trailer.substr(16));
  const bool whole = (magic == kMagic && hash == HashOf(body, head)) ||
                     (magic == kOlderMagic && hash == Fnv1a(head, Fnv1a(body)));
  if (!whole) return false;
  contents.assign(body);
  return true;
}

// A commit file is a plain file with one name, writable by nobody outside
// its owner and group, of NAME's group or made by root or this user.
std::string UntrustedReason(const struct stat& info, const struct stat& target) {
  if (S_ISLNK(info.st_mode)) return "it is a symbolic link";
  if (!S_ISREG(info.st_mode)) return "it is not a plain file";
  if (info.st_nlink != 1) return "it has more than one name";
  if ((info.st_mode & S_IWOTH) != 0) return "it is writable by every user";
  if (info.st_uid != 0 && info.st_uid != geteuid() && info.st_gid != target.st_gid)
    return "it belongs to uid " + std::to_string(info.st_uid) + " and group " + std::to_string(info.st_gid) +
           ", not to the group of the file it would replace";
  return "";
}

bool ReadAll(int fd, std::string& out) {
  out.clear();
  char buffer[kBlock];
  for (off_t at = 0;;) {
    ssize_t got = ReadAt(fd, buffer, sizeof buffer, at);
    if (got < 0) return false;
    if (got == 0) return true;
    out.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
}

bool WriteAll(int fd, std::string_view bytes, off_t at) {
  while (!bytes.empty()) {
    ssize_t put = pwrite(fd, bytes.data(), bytes.size(), at);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
    at += put;
  }
  return true;
}

bool CopyRange(int from, int to, off_t size) {
  off_t in = 0, out = 0;
  while (in < size) {
    ssize_t copied = copy_file_range(from, &in, to, &out, static_cast<std::size_t>(size - in), 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied > 0) continue;
    if (copied == 0) {
      errno = EIO;
      return false;
    }
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    // Where the kernel cannot copy between the two: through a buffer.
    std::vector<char> buffer(kBlock);
    while (in < size) {
      ssize_t got = ReadAt(from, buffer.data(), std::min(buffer.size(), static_cast<std::size_t>(size - in)), in);
      if (got <= 0) {
        if (got == 0) errno = EIO;
        return false;
      }
      if (!WriteAll(to, std::string_view(buffer.data(), static_cast<std::size_t>(got)), in)) return false;
      in += got;
    }
    return true;
  }
  return true;
}

void MarkDone(int dirFd, const std::string& commitName, int commitFd) {
  if (unlinkat(dirFd, commitName.c_str(), 0) == 0) {
    fsync(dirFd);
    return;
  }
  if (ftruncate(commitFd, 0) == 0) fsync(commitFd);
}

}  // namespace wkup::commit_file
