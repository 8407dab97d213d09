#include "console/palette.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "base/failure.h"
#include "console/console.h"
#include "console/null_backend.h"
#include "tests/support/headless_backend.h"
#include "tests/support/test_env.h"

namespace wkup {
namespace {

using testing::DataDirTest;
using Colors = std::array<uint8_t, 768>;

constexpr int64_t kFrame = 1'000'000'000 / kFramesPerSecond;
constexpr int64_t kTick = static_cast<int64_t>(1e9 / kTicksPerSecond);
constexpr int kSteps = 258;

// Keeps what the display shows each time the program waits: the palette,
// ScaledPalette and the screen. A palette burst shows up as a change of
// PaletteVersion between two waits.
class RecordingBackend : public HeadlessBackend {
 public:
  struct Snapshot {
    int64_t at;
    uint64_t version;
    Colors shown;
    Colors scaled;
    std::string screen;
    int bursts;  // seen before this wait
  };
  struct Burst {
    int64_t at;
    uint64_t writes;
    Colors shown;
    Colors scaledBeforeWait;
  };

  void Wait(Console& console, int64_t deadline, WaitFor what) override {
    const uint8_t* page = console.Page(0);
    bool burst = !snapshots.empty() && console.PaletteVersion() != snapshots.back().version;
    if (burst) ++bursts_;
    snapshots.push_back({Now(), console.PaletteVersion(), console.Palette(), ScaledPalette,
                         std::string(page, page + kScreenBytes), bursts_});
    if (burst && onBurst) onBurst(bursts_);
    HeadlessBackend::Wait(console, deadline, what);
  }

  // The bursts since the first wait, each seen at the wait that follows it.
  std::vector<Burst> Bursts() const {
    std::vector<Burst> bursts;
    for (std::size_t i = 1; i < snapshots.size(); ++i) {
      const Snapshot& before = snapshots[i - 1];
      const Snapshot& after = snapshots[i];
      if (after.version != before.version)
        bursts.push_back({after.at, after.version - before.version, after.shown, before.scaled});
    }
    return bursts;
  }

  std::vector<Snapshot> snapshots;
  // Called with the number of bursts so far, at the wait after each burst.
  std::function<void(int)> onBurst;

 private:
  int bursts_ = 0;
};

Colors ScaledBy(const Colors& saved, int level) {
  Colors out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(saved[i] * level / 128);
  return out;
}

std::vector<int> ExpectedLevels() {
  std::vector<int> levels;
  for (int fade = 0; fade < 2; ++fade) {
    for (int level = 128; level >= 0; level -= 2) levels.push_back(level);
    for (int level = 1; level <= 127; level += 2) levels.push_back(level);
  }
  return levels;
}

std::array<uint8_t, 3> Entry(const Colors& colors, int entry) {
  return {colors[static_cast<std::size_t>(3 * entry)], colors[static_cast<std::size_t>(3 * entry + 1)],
          colors[static_cast<std::size_t>(3 * entry + 2)]};
}

bool AllBlack(const Colors& colors) {
  for (uint8_t c : colors)
    if (c != 0) return false;
  return true;
}

class PaletteTest : public DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    SetCurrentConsole(&screen);
  }

  // Every component a different value from 0 to 63, so that the levels
  // show apart.
  void LoadRampPalette() {
    screen.SetPaletteWriteIndex(0);
    for (int i = 0; i < 768; ++i) screen.WritePaletteData(static_cast<uint8_t>(i % 64));
  }

  void SetEntry(int entry, uint8_t red, uint8_t green, uint8_t blue) {
    screen.SetPaletteWriteIndex(static_cast<uint8_t>(entry));
    for (uint8_t c : {red, green, blue}) screen.WritePaletteData(c);
  }

  // Time from the start of the sequence to each burst.
  std::vector<int64_t> Gaps(const std::vector<RecordingBackend::Burst>& bursts, int64_t start) {
    std::vector<int64_t> gaps;
    int64_t previous = start;
    for (const auto& burst : bursts) {
      gaps.push_back(burst.at - previous);
      previous = burst.at;
    }
    return gaps;
  }

  RecordingBackend recorder;
  Console screen{recorder};
};

TEST_F(PaletteTest, DefaultPaletteShowsTheSixteenTextColours) {
  const std::array<std::array<uint8_t, 3>, 16> expected = {{
      {0, 0, 0},
      {0, 0, 42},
      {0, 42, 0},
      {0, 42, 42},
      {42, 0, 0},
      {42, 0, 42},
      {42, 21, 0},
      {42, 42, 42},
      {21, 21, 21},
      {21, 21, 63},
      {21, 63, 21},
      {21, 63, 63},
      {63, 21, 21},
      {63, 21, 63},
      {63, 63, 21},
      {63, 63, 63},
  }};
  Colors palette = DefaultVgaPalette();
  for (int color = 0; color < 16; ++color)
    EXPECT_EQ(Entry(palette, kTextColorEntries[static_cast<std::size_t>(color)]),
              expected[static_cast<std::size_t>(color)])
        << "colour " << color;
  for (int entry = 64; entry < 256; ++entry) EXPECT_EQ(Entry(palette, entry), (std::array<uint8_t, 3>{}));
  EXPECT_EQ(screen.Palette(), palette);
}

TEST_F(PaletteTest, ComponentsScaleByTheLowByteOfTheLevel) {
  struct Case {
    uint16_t level;
    uint8_t component;
    uint8_t expected;
  };
  const Case cases[] = {
      {64, 63, 31},  {127, 63, 62}, {1, 63, 0},    {128, 63, 63},   {0, 63, 0},  {200, 63, 63},
      {256, 63, 0},  {383, 63, 62}, {127, 1, 0},   {2, 1, 0},       {128, 1, 1}, {64, 42, 21},
      {127, 42, 41}, {129, 42, 42}, {255, 21, 21}, {0xFF00, 63, 0},
  };
  for (const Case& c : cases) {
    SetEntry(0, c.component, c.component, c.component);
    SavePalette();
    FadePalette(c.level, 0, 1);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(ScaledPalette[static_cast<std::size_t>(i)], c.expected)
          << "level " << c.level << " component " << int{c.component};
      EXPECT_EQ(screen.Palette()[static_cast<std::size_t>(i)], c.expected);
    }
  }
}

TEST_F(PaletteTest, FullLevelWritesTheSavedPaletteAndZeroWritesBlack) {
  LoadRampPalette();
  SavePalette();
  Colors saved = screen.Palette();
  EXPECT_EQ(SavedPalette, saved);
  uint64_t version = screen.PaletteVersion();
  FadePalette(0, 0, 256);
  EXPECT_TRUE(AllBlack(screen.Palette()));
  EXPECT_TRUE(AllBlack(ScaledPalette));
  EXPECT_EQ(screen.PaletteVersion() - version, 768u);
  FadePalette(128, 0, 256);
  EXPECT_EQ(screen.Palette(), saved);
  EXPECT_EQ(SavedPalette, saved);  // fades never change it
}

TEST_F(PaletteTest, ValuesAreComputedBeforeTheRetraceAndSentAtItsStart) {
  LoadRampPalette();
  SavePalette();
  Colors before = screen.Palette();
  recorder.SetNow(5 * kFrame + 7);
  FadePalette(64, 0, 256);
  ASSERT_EQ(recorder.snapshots.size(), 1u);
  EXPECT_EQ(recorder.snapshots[0].scaled, ScaledBy(before, 64));
  EXPECT_EQ(recorder.snapshots[0].shown, before);
  EXPECT_EQ(recorder.Now(), (6 * 1'000'000'000LL + kFramesPerSecond - 1) / kFramesPerSecond);
  EXPECT_EQ(screen.Palette(), ScaledBy(before, 64));
  int64_t firstRetrace = recorder.Now();
  FadePalette(64, 0, 256);  // already at a retrace start: waits for the next
  EXPECT_GE(recorder.Now() - firstRetrace, kFrame);
}

TEST_F(PaletteTest, CountIsCutAtEntry255) {
  LoadRampPalette();
  SavePalette();
  Colors saved = screen.Palette();
  ScaledPalette.fill(0xEE);
  uint64_t version = screen.PaletteVersion();
  FadePalette(64, 250, 10);
  EXPECT_EQ(screen.PaletteVersion() - version, 18u);
  Colors expected = saved;
  for (std::size_t i = 0; i < 18; ++i) {
    uint8_t value = static_cast<uint8_t>(saved[3 * 250 + i] * 64 / 128);
    EXPECT_EQ(ScaledPalette[i], value) << i;
    expected[3 * 250 + i] = value;
  }
  EXPECT_EQ(ScaledPalette[18], 0xEE);
  EXPECT_EQ(screen.Palette(), expected);
  EXPECT_EQ(screen.PaletteReadIndex(), 250);
}

TEST_F(PaletteTest, NothingToWriteSetsTheIndexPortsAndWaitsForNoRetrace) {
  struct Case {
    uint16_t first;
    uint16_t count;
    uint8_t index;
  };
  // An entry past 255 leaves nothing to write, like a count of 0.
  const Case cases[] = {{0, 0, 0}, {17, 0, 17}, {300, 0, 44}, {256, 5, 0}, {511, 1, 255}};
  LoadRampPalette();
  SavePalette();
  recorder.SetNow(3 * kFrame + 11);
  for (const Case& c : cases) {
    screen.SetPaletteReadIndex(99);
    screen.SetPaletteWriteIndex(99);
    ScaledPalette.fill(0xEE);
    uint64_t version = screen.PaletteVersion();
    FadePalette(64, c.first, c.count);
    EXPECT_EQ(screen.PaletteReadIndex(), c.index) << c.first;
    EXPECT_EQ(screen.PaletteWriteIndex(), c.index) << c.first;
    EXPECT_EQ(screen.PaletteVersion(), version) << c.first;
    EXPECT_EQ(ScaledPalette[0], 0xEE) << c.first;
  }
  EXPECT_EQ(recorder.Now(), 3 * kFrame + 11);
  EXPECT_TRUE(recorder.snapshots.empty());
}

class TitleSequenceTest : public PaletteTest {
 protected:
  void SetUp() override {
    PaletteTest::SetUp();
    InstallPlainImages();
  }
};

TEST_F(TitleSequenceTest, StepsFollowTheLevelSeries) {
  LoadRampPalette();
  Colors saved = screen.Palette();
  TitleSequence();
  auto bursts = recorder.Bursts();
  std::vector<int> levels = ExpectedLevels();
  ASSERT_EQ(levels.size(), static_cast<std::size_t>(kSteps));
  ASSERT_EQ(bursts.size(), levels.size());
  for (std::size_t step = 0; step < bursts.size(); ++step) {
    Colors expected = ScaledBy(saved, levels[step]);
    EXPECT_EQ(bursts[step].writes, 768u) << "step " << step;
    EXPECT_EQ(bursts[step].shown, expected) << "step " << step << " level " << levels[step];
    EXPECT_EQ(bursts[step].scaledBeforeWait, expected) << "step " << step;
  }
  EXPECT_EQ(SavedPalette, saved);
  EXPECT_EQ(screen.Palette(), ScaledBy(saved, 127));
}

TEST_F(TitleSequenceTest, FadesRunFrameByFrameWithAPauseAfterEachPictureLoadsAndFadesIn) {
  TitleSequence();
  std::vector<int64_t> gaps = Gaps(recorder.Bursts(), 0);
  ASSERT_EQ(gaps.size(), static_cast<std::size_t>(kSteps));
  // Steps 66, 130 and 195 follow a pause; the sequence ends with one.
  for (std::size_t step = 0; step < gaps.size(); ++step) {
    bool afterPause = step == 65 || step == 129 || step == 194;
    if (afterPause) {
      EXPECT_GE(gaps[step], 17 * kTick) << step;
      EXPECT_LE(gaps[step], 18 * kTick + 2 * kFrame) << step;
    } else {
      EXPECT_GE(gaps[step], kFrame) << step;
      EXPECT_LE(gaps[step], kFrame + 1) << step;
    }
  }
  int64_t lastPause = recorder.Now() - recorder.Bursts().back().at;
  EXPECT_GE(lastPause, 17 * kTick);
  EXPECT_LE(lastPause, 18 * kTick + 1);
}

TEST_F(TitleSequenceTest, LastsFourPausesAndTheFadeFrames) {
  recorder.SetNow(123'456'789);
  TitleSequence();
  int64_t duration = recorder.Now() - 123'456'789;
  EXPECT_GE(duration, kSteps * kFrame + 4 * 17 * kTick);
  EXPECT_LE(duration, (kSteps + 4) * kFrame + 4 * 18 * kTick + 4);
}

TEST_F(TitleSequenceTest, PicturesLoadWhileThePaletteIsBlack) {
  TitleSequence();
  const auto& snapshots = recorder.snapshots;
  std::vector<char> pictures;
  std::vector<int> stepsBefore;
  for (std::size_t i = 1; i < snapshots.size(); ++i) {
    if (snapshots[i].screen == snapshots[i - 1].screen) continue;
    pictures.push_back(snapshots[i].screen[0]);
    stepsBefore.push_back(snapshots[i].bursts);
    EXPECT_TRUE(AllBlack(snapshots[i].shown)) << "picture " << pictures.size();
    // Already there when the pause after the fade out begins.
    EXPECT_NE(snapshots[i - 1].bursts, snapshots[i].bursts) << "picture " << pictures.size();
  }
  EXPECT_EQ(pictures, (std::vector<char>{'B', 'S'}));
  EXPECT_EQ(stepsBefore, (std::vector<int>{65, 194}));
  EXPECT_EQ(snapshots.front().screen.substr(0, 2), std::string(" \x07"));
  EXPECT_EQ(screen.TextAt(1, 1, 3), "SSS");
  EXPECT_EQ(screen.Attribute(), 0x07);
}

TEST_F(TitleSequenceTest, EndsAtLevel127) {
  TitleSequence();
  using Rgb = std::array<uint8_t, 3>;
  EXPECT_EQ(Entry(screen.Palette(), 63), (Rgb{62, 62, 62}));  // white
  EXPECT_EQ(Entry(screen.Palette(), 1), (Rgb{0, 0, 41}));     // blue
  EXPECT_EQ(Entry(screen.Palette(), 20), (Rgb{41, 20, 0}));   // brown
  EXPECT_EQ(Entry(screen.Palette(), 0), (Rgb{0, 0, 0}));      // black
  EXPECT_EQ(SavedPalette, DefaultVgaPalette());
}

TEST_F(TitleSequenceTest, KeysStayQueuedAndOnlyPauseKeysShortenAPause) {
  struct Case {
    const char* what;
    int afterStep;     // the key comes at the wait after this step...
    int64_t delay;     // ...this much later
    int shortenedGap;  // index into the gaps (258 = the last pause), or -1
  };
  const Case cases[] = {
      {"during the first fade in", 70, 0, -1},
      {"during the first fade out", 10, kFrame / 2, -1},
      {"during the first pause", 65, 300'000'000, 65},
      {"during the last pause", 258, 200'000'000, 258},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingBackend keyed;
    Console keyedScreen(keyed);
    SetCurrentConsole(&keyedScreen);
    int64_t keyAt = -1;
    keyed.onBurst = [&](int step) {
      if (step != c.afterStep) return;
      keyAt = keyed.Now() + c.delay;
      keyed.KeyAt(keyAt, 'q');
    };
    TitleSequence();
    ASSERT_GE(keyAt, 0);
    auto bursts = keyed.Bursts();
    ASSERT_EQ(bursts.size(), static_cast<std::size_t>(kSteps));
    std::vector<int64_t> gaps = Gaps(bursts, 0);
    gaps.push_back(keyed.Now() - bursts.back().at);
    for (int step : {65, 129, 194, 258}) {
      if (step == c.shortenedGap) {
        EXPECT_LE(gaps[static_cast<std::size_t>(step)], c.delay + kFrame + 1) << step;
      } else {
        EXPECT_GE(gaps[static_cast<std::size_t>(step)], 17 * kTick) << step;
      }
    }
    if (c.shortenedGap == kSteps) {
      EXPECT_EQ(keyed.Now(), keyAt);
    }
    EXPECT_EQ(keyedScreen.PollKey(), "q");
    EXPECT_EQ(keyedScreen.QueuedKeys(), 0u);
  }
}

TEST_F(TitleSequenceTest, SeveralKeysReachTheMenuInOrder) {
  recorder.onBurst = [&](int step) {
    if (step == 20) recorder.KeyAt(recorder.Now(), 'a');
    if (step == 100) recorder.KeyAt(recorder.Now(), 'e');
    if (step == 258) recorder.KeyAt(recorder.Now() + 1000, 'd');
  };
  TitleSequence();
  EXPECT_EQ(screen.PollKey(), "a");
  EXPECT_EQ(screen.PollKey(), "e");
  EXPECT_EQ(screen.PollKey(), "d");
}

TEST_F(TitleSequenceTest, MissingPictureFailsAsFileNotFoundWithThePaletteBlack) {
  for (const char* missing : {"brenvale.ovl", "sorquen2.ovl"}) {
    SCOPED_TRACE(missing);
    InstallPlainImages();
    std::filesystem::remove(missing);
    try {
      TitleSequence();
      ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), FailureKind::FileNotFound);
    }
    EXPECT_TRUE(AllBlack(screen.Palette()));
  }
}

TEST_F(TitleSequenceTest, WithoutATerminalTheSequenceRunsOnTheVirtualClock) {
  NullBackend none;
  Console headless(none);
  SetCurrentConsole(&headless);
  TitleSequence();
  EXPECT_GE(none.Now(), kSteps * kFrame + 4 * 17 * kTick);
  EXPECT_EQ(Entry(headless.Palette(), 63), (std::array<uint8_t, 3>{62, 62, 62}));
  EXPECT_EQ(headless.QueuedKeys(), 0u);
}

}  // namespace
}  // namespace wkup
