// Console::LoadScreenImage on arbitrary files.
//
// Input: the whole image file, header and data.
//
// Checked: page 1, the cursor and the current colours never change; bytes of
// page 0 outside the header's destination never change; a file shorter than
// its header, or than its length field, fails with ReadFailure after copying
// what it holds; a segment other than 0xB800, or data reaching past page 0,
// fails with BadImage before anything is copied; every other file loads its
// data byte for byte.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/failure.h"
#include "console/console.h"
#include "tests/support/headless_backend.h"

namespace {

using wkup::FailureKind;

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "screen image invariant broken: %s\n", what);
  std::abort();
}

// The image lives in a file of a directory of its own, reached by its name
// as the loader wants (the loader opens no symbolic link, so no
// /proc/self/fd path).
class ImageFile {
 public:
  ImageFile() {
    std::string dir = "/tmp/wkup-fuzz-image-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) Broken("mkdtemp failed");
    path_ = dir + "/image.ovl";
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0) Broken("cannot create the image file");
  }
  ~ImageFile() {
    close(fd_);
    unlink(path_.c_str());
    rmdir(path_.substr(0, path_.rfind('/')).c_str());
  }
  void Write(const uint8_t* data, std::size_t size) {
    if (ftruncate(fd_, 0) != 0) Broken("ftruncate failed");
    if (size > 0 && pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size)) Broken("pwrite failed");
  }
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

struct Header {
  unsigned segment, offset, length;
};

unsigned Word(const uint8_t* at) { return static_cast<unsigned>(at[0] | at[1] << 8); }

std::optional<Header> HeaderOf(const uint8_t* data, std::size_t size) {
  if (size < 7) return std::nullopt;
  return Header{Word(data + 1), Word(data + 3), Word(data + 5)};
}

// The failure the file must give; none when it loads.
std::optional<FailureKind> ExpectedFailure(const std::optional<Header>& header, std::size_t size) {
  if (!header) return FailureKind::ReadFailure;
  if (header->segment != wkup::kTextSegment) return FailureKind::BadImage;
  if (header->offset + header->length > static_cast<unsigned>(wkup::kPageBytes)) return FailureKind::BadImage;
  if (size - 7 < header->length) return FailureKind::ReadFailure;
  return std::nullopt;
}

void CheckPages(const wkup::Console& console, const std::vector<uint8_t>& page0, const std::vector<uint8_t>& page1,
                const std::optional<Header>& header, const uint8_t* data, std::size_t size, bool badImage) {
  if (std::memcmp(console.Page(1), page1.data(), wkup::kPageBytes) != 0) Broken("page 1 changed");
  std::size_t begin = 0, copied = 0;
  if (header && !badImage) {
    begin = header->offset;
    copied = std::min<std::size_t>(header->length, size - 7);
  }
  const uint8_t* page = console.Page(0);
  if (std::memcmp(page, page0.data(), begin) != 0) Broken("page 0 changed before the destination");
  if (copied > 0 && std::memcmp(page + begin, data + 7, copied) != 0) Broken("data not copied byte for byte");
  std::size_t end = begin + copied;
  if (std::memcmp(page + end, page0.data() + end, wkup::kPageBytes - end) != 0)
    Broken("page 0 changed behind the data");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static ImageFile file;
  file.Write(data, size);

  wkup::HeadlessBackend backend;
  wkup::Console console(backend);
  std::vector<uint8_t> page0(wkup::kPageBytes), page1(wkup::kPageBytes);
  for (int i = 0; i < wkup::kPageBytes; ++i) {
    page0[i] = static_cast<uint8_t>(i * 7 + 3);
    page1[i] = static_cast<uint8_t>(i * 13 + 5);
  }
  std::memcpy(console.MutablePage(0), page0.data(), page0.size());
  std::memcpy(console.MutablePage(1), page1.data(), page1.size());
  console.MoveCursor(19, 12);
  console.SetColors(14, 1);

  const std::optional<Header> header = HeaderOf(data, size);
  const std::optional<FailureKind> expected = ExpectedFailure(header, size);
  bool badImage = false;
  try {
    console.LoadScreenImage(file.Path());
    if (expected) Broken("a bad image loaded without a failure");
  } catch (const wkup::Failure& failure) {
    if (!expected) Broken("a good image failed");
    if (failure.kind() != *expected) Broken("wrong failure kind");
    if (std::string(failure.what()).empty()) Broken("failure without a reason");
    badImage = failure.kind() == FailureKind::BadImage;
  }
  CheckPages(console, page0, page1, header, data, size, badImage);
  if (console.Cursor().row != 19 || console.Cursor().column != 12) Broken("cursor moved");
  if (console.Attribute() != 0x1E) Broken("current colours changed");
  return 0;
}
