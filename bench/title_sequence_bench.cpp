// Real and virtual time of the title sequence without a terminal, and the
// cost of one fade step. Run from any directory; it works in a temp dir.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/null_backend.h"
#include "console/palette.h"
#include "tests/support/test_env.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double Microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

fs::path MakePictureDir() {
  std::string pattern = (fs::temp_directory_path() / "wkup-bench-XXXXXX").string();
  fs::path dir = mkdtemp(pattern.data());
  wkup::testing::WriteFileBytes(dir / "brenvale.ovl", wkup::testing::MakeImage('B', 0x1F));
  wkup::testing::WriteFileBytes(dir / "sorquen2.ovl", wkup::testing::MakeImage('S', 0x1F));
  return dir;
}

void BenchSequence() {
  std::vector<double> real;
  double virtualSeconds = 0;
  for (int run = 0; run < 200; ++run) {
    wkup::NullBackend none;
    wkup::Console console(none);
    wkup::SetCurrentConsole(&console);
    auto start = Clock::now();
    wkup::TitleSequence();
    real.push_back(Microseconds(Clock::now() - start));
    virtualSeconds = static_cast<double>(none.Now()) / 1e9;
  }
  std::printf("title sequence, no terminal: real %.1f us median (%.1f us max), virtual %.3f s\n", Median(real),
              *std::max_element(real.begin(), real.end()), virtualSeconds);
  std::printf("  reference: virtual = 4 pauses of 17-18 ticks + 258 frames = %.3f-%.3f s; real: no delay\n",
              258.0 / wkup::kFramesPerSecond + 4 * 17 / wkup::kTicksPerSecond,
              262.0 / wkup::kFramesPerSecond + 4 * 18 / wkup::kTicksPerSecond);
}

void BenchFadeStep() {
  wkup::NullBackend none;
  wkup::Console console(none);
  wkup::SetCurrentConsole(&console);
  wkup::SavePalette();
  constexpr int kSteps = 100000;
  auto start = Clock::now();
  for (int i = 0; i < kSteps; ++i) wkup::FadePalette(static_cast<uint16_t>(i % 129), 0, 256);
  double perStep = Microseconds(Clock::now() - start) * 1000 / kSteps;
  std::printf("fade step (256 entries, 768 data writes): %.0f ns; reference: one frame = %.0f ns\n", perStep,
              1e9 / wkup::kFramesPerSecond);
}

}  // namespace

int main() {
  fs::path previous = fs::current_path();
  fs::path dir = MakePictureDir();
  fs::current_path(dir);
  BenchSequence();
  BenchFadeStep();
  wkup::SetCurrentConsole(nullptr);
  fs::current_path(previous);
  fs::remove_all(dir);
}
