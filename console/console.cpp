#include "console/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "base/failure.h"
#include "base/small_file.h"

namespace wkup {

namespace {

Console* current = nullptr;

void CheckRange(int value, int low, int high, const char* what) {
  if (value < low || value > high)
    Fail(FailureKind::InvalidArgument, std::string("invalid argument: ") + what + " " + std::to_string(value));
}

int64_t TickIndex(int64_t ns) {
  return static_cast<int64_t>(std::floor(static_cast<double>(ns) * kTicksPerSecond / 1e9));
}

int64_t TickStart(int64_t tick) {
  return static_cast<int64_t>(std::ceil(static_cast<double>(tick) * 1e9 / kTicksPerSecond));
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

Console& CurrentConsole() {
  if (current == nullptr) Fail(FailureKind::Io, "no console");
  return *current;
}

void SetCurrentConsole(Console* console) { current = console; }

void ShowScreenNow() {
  if (current != nullptr) current->GetBackend().Show(*current);
}

void KeepScreenAtEnd() {
  if (current != nullptr) current->GetBackend().KeepOnScreen(*current);
}

TerminalHandedOver::TerminalHandedOver() : console_(current) {
  if (console_ != nullptr) console_->HandOverTerminal();
}

TerminalHandedOver::~TerminalHandedOver() {
  if (console_ != nullptr) console_->TakeBackTerminal();
}

Console::Console(ConsoleBackend& backend) : backend_(backend), palette_(DefaultVgaPalette()) {}

void Console::HandOverTerminal() {
  if (handOvers_++ == 0) backend_.HandOver();
}

void Console::TakeBackTerminal() {
  if (--handOvers_ == 0) backend_.TakeBack();
}

void Console::SetTextMode() {}

void Console::ClearScreen() {
  uint8_t* page = memory_[0].data();
  for (int cell = 0; cell < (kRows - 1) * kColumns; ++cell) {
    page[2 * cell] = ' ';
    page[2 * cell + 1] = attribute_;
  }
  cursor_.row = 1;
  cursor_.column = 1;
}

void Console::MoveCursor(std::optional<int> row, std::optional<int> column) {
  if (row) CheckRange(*row, 1, kRows, "row");
  if (column) CheckRange(*column, 1, kColumns, "column");
  if (row) cursor_.row = *row;
  if (column) cursor_.column = *column;
}

void Console::SetCursorShape(std::optional<int> visible, std::optional<int> startLine,
                             std::optional<int> stopLine) {
  if (visible) CheckRange(*visible, 0, 1, "cursor visibility");
  if (startLine) CheckRange(*startLine, 0, 31, "cursor start line");
  if (stopLine) CheckRange(*stopLine, 0, 31, "cursor stop line");
  if (stopLine && !startLine)
    Fail(FailureKind::InvalidArgument, "invalid argument: cursor stop line without start line");
  if (visible) cursor_.visible = *visible == 1;
  if (startLine) {
    cursor_.startLine = *startLine;
    cursor_.stopLine = stopLine ? *stopLine : *startLine;
  }
}

void Console::SetColors(int foreground, int background) {
  CheckRange(foreground, 0, 31, "foreground colour");
  CheckRange(background, 0, 15, "background colour");
  attribute_ = static_cast<uint8_t>((background % 8) * 16 + foreground % 16 + (foreground >= 16 ? 128 : 0));
}

void Console::PutText(std::string_view text, bool lineBreak) {
  uint8_t* page = memory_[0].data();
  for (char c : text) {
    // Text past column 80 wraps to the next row; past row 25 it is dropped.
    if (cursor_.column > kColumns) {
      cursor_.column = 1;
      if (cursor_.row < kRows) ++cursor_.row;
    }
    int offset = 2 * ((cursor_.row - 1) * kColumns + (cursor_.column - 1));
    page[offset] = static_cast<uint8_t>(c);
    page[offset + 1] = attribute_;
    ++cursor_.column;
  }
  if (cursor_.column > kColumns) cursor_.column = kColumns;
  if (lineBreak) {
    cursor_.column = 1;
    if (cursor_.row < kRows) ++cursor_.row;
  }
}

void Console::PutNumber(int16_t n) {
  std::string text = n < 0 ? "-" : " ";
  text += std::to_string(n < 0 ? -static_cast<int>(n) : static_cast<int>(n));
  text += ' ';
  PutText(text, false);
}

bool Console::IsMonochromeDisplay() { return backend_.Monochrome(); }

std::string Console::PollKey() {
  if (keys_.empty()) {
    backend_.Drain(*this);
    // A caller that polls again right after an empty answer is waiting for a
    // key: wait for it in the backend rather than spin.
    if (keys_.empty() && lastPollEmpty_) backend_.Wait(*this, kNoDeadline, WaitFor::Key);
  }
  if (keys_.empty()) {
    lastPollEmpty_ = true;
    return {};
  }
  lastPollEmpty_ = false;
  std::string key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

void Console::PushKey(std::string keyText) {
  keys_.push_back(std::move(keyText));
  ++keyPresses_;
}

void Console::WaitUntil(int64_t deadline, EarlyEnd earlyEnd) {
  uint64_t pressesBefore = keyPresses_;
  while (backend_.Now() < deadline) {
    if (earlyEnd == EarlyEnd::OnKey && keyPresses_ != pressesBefore) return;
    backend_.Wait(*this, deadline, WaitFor::Clock);
  }
}

void Console::Pause(int seconds) {
  int ticks = 18 * seconds + static_cast<int>(std::lround(seconds / 5.0));
  backend_.Drain(*this);
  int64_t endTick = TickIndex(backend_.Now()) + ticks;
  WaitUntil(TickStart(endTick), EarlyEnd::OnKey);
}

void Console::Tone(int frequency, double duration) {
  if (duration < 0 || duration >= 65536) Fail(FailureKind::InvalidArgument, "invalid argument: tone duration");
  backend_.Tone(frequency, duration);
}

// Frame n of the frame clock begins, with its vertical retrace, at n / 70 s.
// Seconds and their parts are taken apart so that no product overflows.
void Console::WaitForRetrace() {
  constexpr int64_t kSecond = 1'000'000'000;
  int64_t now = backend_.Now();
  int64_t frame = now / kSecond * kFramesPerSecond + now % kSecond * kFramesPerSecond / kSecond + 1;
  int64_t start = frame / kFramesPerSecond * kSecond +
                  (frame % kFramesPerSecond * kSecond + kFramesPerSecond - 1) / kFramesPerSecond;
  WaitUntil(start, EarlyEnd::Never);
}

void Console::LoadScreenImage(const std::string& file) {
  // Never through a symbolic link, a FIFO or a device that another user of
  // the directory planted.
  int fd = OpenSmallFile(file, {O_RDONLY, 0});
  std::unique_ptr<std::FILE, FileCloser> in(fdopen(fd, "rb"));
  if (!in) {
    int err = errno;
    close(fd);
    errno = err;
    FailErrno("cannot open " + file);
  }
  uint8_t header[7];
  if (std::fread(header, 1, sizeof header, in.get()) != sizeof header) {
    if (std::ferror(in.get())) FailErrno("cannot read " + file);
    Fail(FailureKind::ReadFailure, file + ": screen image ends inside its header");
  }
  unsigned segment = header[1] | header[2] << 8;
  unsigned offset = header[3] | header[4] << 8;
  unsigned length = header[5] | header[6] << 8;
  if (segment != kTextSegment) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "screen image is for segment 0x%04X, not 0xB800", segment);
    Fail(FailureKind::BadImage, file + ": " + buf);
  }
  if (offset + length > static_cast<unsigned>(kPageBytes))
    Fail(FailureKind::BadImage, file + ": screen image data (offset " + std::to_string(offset) + ", length " +
                                    std::to_string(length) + ") reach past the first display page");
  std::size_t got = std::fread(memory_[0].data() + offset, 1, length, in.get());
  if (got != length && std::ferror(in.get())) FailErrno("cannot read " + file);
  if (got != length)
    Fail(FailureKind::ReadFailure, file + ": screen image holds " + std::to_string(got) + " of its " +
                                       std::to_string(length) + " data bytes");
}

void Console::SaveScreenPage() { memory_[1] = memory_[0]; }

void Console::RestoreScreenPage() { memory_[0] = memory_[1]; }

void Console::SetPaletteWriteIndex(uint8_t index) {
  paletteWriteIndex_ = index;
  paletteComponent_ = 0;
}

void Console::WritePaletteData(uint8_t value) {
  palette_[3 * paletteWriteIndex_ + paletteComponent_] = value & 0x3F;
  if (++paletteComponent_ == 3) {
    paletteComponent_ = 0;
    ++paletteWriteIndex_;  // wraps after entry 255
  }
  ++paletteVersion_;
}

void Console::ReadPaletteBlock(int first, int count, uint8_t* destination) const {
  for (int i = 0; i < count; ++i) std::memcpy(destination + 3 * i, palette_.data() + 3 * ((first + i) & 0xFF), 3);
}

uint8_t Console::CharAt(int row, int column) const { return memory_[0][2 * ((row - 1) * kColumns + column - 1)]; }

uint8_t Console::AttrAt(int row, int column) const {
  return memory_[0][2 * ((row - 1) * kColumns + column - 1) + 1];
}

std::string Console::TextAt(int row, int column, int length) const {
  std::string text;
  for (int i = 0; i < length; ++i) text += static_cast<char>(CharAt(row, column + i));
  return text;
}

std::string WaitForKey() {
  std::string key;
  while (key.empty()) key = PollKey();
  return key;
}

int16_t KeyCodeOf(std::string_view keyText) {
  if (keyText.size() >= 2) return static_cast<int16_t>(-static_cast<uint8_t>(keyText.back()));
  if (keyText.size() == 1) return static_cast<uint8_t>(keyText[0]);
  return 0;
}

std::string KeyTextOf(int16_t keyCode) {
  if (keyCode < 0) return std::string{'\0', static_cast<char>(-keyCode)};
  return std::string(1, static_cast<char>(keyCode));
}

}  // namespace wkup
