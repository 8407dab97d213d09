// The title in each real terminal: the program is frozen (SIGSTOP) for each
// screenshot, so that a slow machine only makes the test slower; a picture
// is seen faded in part and then at its full level.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/pty/real_terminals.h"
#include "tests/pty/x_display.h"

namespace wkup::pty {
namespace {

// Two title screenshots of one picture: one while it fades in, one at its
// full level, with the colour of the full one's commonest lit colour at
// both.
struct Fade {
  std::size_t partial = 0, full = 0;
  Rgb partialColour{}, fullColour{};
};

// Each component one the VGA's 6-bit levels give at the fade's top (127
// or 128 of 128), or one of the 256-colour cube's nearest to them, with
// one at 160 or more.
bool AtFullLevel(const Rgb& c) {
  static constexpr int kLevels[] = {0, 81, 85, 166, 170, 251, 255, 95, 175};
  for (int component : c)
    if (std::find(std::begin(kLevels), std::end(kLevels), component) == std::end(kLevels)) return false;
  return *std::max_element(c.begin(), c.end()) >= 160;
}

// Whether part is whole dimmed by one factor between 10% and 90%: each lit
// component scaled alike (within the rounding of a 256-colour terminal),
// the dark ones staying dark.
bool Dimmed(const Rgb& part, const Rgb& whole) {
  std::vector<double> factors;
  for (int i = 0; i < 3; ++i) {
    if (whole[i] < 40) {
      if (part[i] > 30) return false;
    } else {
      factors.push_back(static_cast<double>(part[i]) / whole[i]);
    }
  }
  if (factors.empty()) return false;
  auto [low, high] = std::minmax_element(factors.begin(), factors.end());
  return *low >= 0.1 && *high <= 0.9 && *high - *low <= 0.25;
}

// Looks in the samples (in the order taken) for a picture at its full level
// (its commonest lit colour a bright one of the VGA's, or of the 256 colours
// nearest them) and an earlier sample of it, faded in part.
bool FindFade(const std::vector<Picture>& samples, const Grid& g, Fade& fade) {
  auto eachCellPixel = [&](auto visit) {
    for (int y = g.y0; y < g.y0 + g.rows * g.cellHeight; ++y)
      for (int x = g.x0; x < g.x0 + g.columns * g.cellWidth; ++x) visit(x, y);
  };
  for (std::size_t full = 1; full < samples.size(); ++full) {
    const Picture& shot = samples[full];
    // The commonest colour that is not black: where it is, the picture is lit.
    std::map<Rgb, std::size_t> counts;
    eachCellPixel([&](int x, int y) {
      if (Lit(shot.At(x, y))) ++counts[shot.At(x, y)];
    });
    if (counts.empty()) continue;
    const Rgb colour = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                         return a.second < b.second;
                       })->first;
    if (!AtFullLevel(colour)) continue;
    for (std::size_t partial = full; partial-- > 0;) {
      Mode there = ModeOf([&](auto visit) {
        eachCellPixel([&](int x, int y) {
          if (shot.At(x, y) == colour) visit(samples[partial].At(x, y));
        });
      });
      // A step of a 256-colour terminal is sent cell by cell: the frozen
      // program may have sent part of it.
      if (there.share > 0.6 && Dimmed(there.colour, colour)) {
        fade = {partial, full, there.colour, colour};
        return true;
      }
    }
  }
  return false;
}

std::string Describe(const Rgb& c) {
  return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

TEST_P(RealTerminal, TheTitleFadesIn) {
  tag_ = "title";
  Start(25, WkupScript());
  ASSERT_FALSE(window_.empty()) << "no window";
  ASSERT_TRUE(WaitFor([&] { return WkupPid() > 0; }, kStartTimeout)) << "wkup did not start";
  const pid_t wkup = WkupPid();
  const pid_t script = ParentOf(wkup);
  ASSERT_GT(script, 1);
  const Grid grid = CurrentGrid();
  std::vector<Picture> samples;
  Fade fade;
  bool found = false;
  const auto end = std::chrono::steady_clock::now() + kProgressTimeout;
  while (!found && std::chrono::steady_clock::now() < end) {
    if (kill(wkup, SIGSTOP) != 0) break;  // the title is over and the program ended
    samples.push_back(Settled(std::to_string(samples.size())));
    // script stops itself when its child stops; both go on.
    kill(script, SIGCONT);
    kill(wkup, SIGCONT);
    ASSERT_FALSE(samples.back().pixels.empty()) << "no screenshot";
    found = FindFade(samples, grid, fade);
    if (ShowsMenu(samples.back(), grid)) break;
    std::this_thread::sleep_for(kTitleSampleGap);
  }
  std::string seen;
  for (const Picture& shot : samples) {
    Mode lit = ModeOf([&](auto visit) {
      for (const auto& p : shot.pixels)
        if (Lit({p[0], p[1], p[2]})) visit(Rgb{p[0], p[1], p[2]});
    });
    seen += " " + Describe(lit.colour);
  }
  ASSERT_TRUE(found) << "no picture seen faded in part and then at its full level in " << samples.size()
                     << " screenshots, whose commonest lit colours were" << seen;
  std::cout << kind_.name << ": the title's commonest colour " << Describe(fade.partialColour) << " in screenshot "
            << fade.partial << ", " << Describe(fade.fullColour) << " in " << fade.full << "\n";
}

}  // namespace
}  // namespace wkup::pty
