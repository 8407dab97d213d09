// The built screen pictures: their format, and the cells that the program
// writes over left where it writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/cp437.h"

namespace wkup {
namespace {

constexpr uint8_t kBlue = 1;

class Picture {
 public:
  explicit Picture(const std::string& name) {
    const char* build = std::getenv("WKUP_BUILD_DIR");
    std::filesystem::path path = std::filesystem::path(build ? build : ".") / "images" / name;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    bytes_ = bytes.str();
  }
  const std::string& bytes() const { return bytes_; }
  uint8_t Character(int row, int column) const { return Byte(row, column, 0); }
  uint8_t Attribute(int row, int column) const { return Byte(row, column, 1); }
  bool IsBlank(int row, int column) const {
    uint8_t c = Character(row, column);
    return c == ' ' || c == 0 || c == 255;
  }
  bool IsPlainBlue(int row, int column) const {
    return IsBlank(row, column) && (Attribute(row, column) >> 4 & 7) == kBlue &&
           (Attribute(row, column) & 0x80) == 0;
  }
  // The text of columns first to last of a row, as UTF-8.
  std::string Text(int row, int first = 1, int last = 80) const {
    std::string codes;
    for (int c = first; c <= last; ++c) codes += static_cast<char>(Character(row, c));
    return Cp437ToUtf8(codes);
  }
  bool Contains(const std::string& text) const {
    for (int r = 1; r <= 25; ++r)
      if (Text(r).find(text) != std::string::npos) return true;
    return false;
  }

 private:
  uint8_t Byte(int row, int column, int which) const {
    return static_cast<uint8_t>(bytes_.at(7 + 2 * ((row - 1) * 80 + column - 1) + which));
  }
  std::string bytes_;
};

// Checks that every cell of a rectangle is a plain blank on blue.
void ExpectPlainBlue(const Picture& picture, int top, int left, int bottom, int right) {
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) EXPECT_TRUE(picture.IsPlainBlue(r, c)) << "row " << r << ", column " << c;
}

TEST(Pictures, EachIsAWholeScreenImageOf4007Bytes) {
  const std::string header("\xFD\x00\xB8\x00\x00\xA0\x0F", 7);
  for (const char* name : {"wkupmain.ovl", "wkupinp.ovl", "brenvale.ovl", "sorquen2.ovl"}) {
    SCOPED_TRACE(name);
    Picture picture(name);
    ASSERT_EQ(picture.bytes().size(), 4007u);
    EXPECT_EQ(picture.bytes().substr(0, 7), header);
  }
}

// A terminal of 24 rows leaves row 24 out: on every picture it is shading
// or blanks, one character in one colour across the row, so that nothing
// is lost.
TEST(Pictures, Row24IsOneCharacterInOneColour) {
  for (const char* name : {"wkupmain.ovl", "wkupinp.ovl", "brenvale.ovl", "sorquen2.ovl"}) {
    SCOPED_TRACE(name);
    Picture picture(name);
    ASSERT_EQ(picture.bytes().size(), 4007u);
    for (int c = 2; c <= 80; ++c) {
      EXPECT_EQ(picture.Character(24, c), picture.Character(24, 1)) << "column " << c << ": " << picture.Text(24);
      EXPECT_EQ(picture.Attribute(24, c), picture.Attribute(24, 1)) << "column " << c;
    }
  }
}

TEST(Pictures, TitlePicturesNameTheService) {
  EXPECT_TRUE(Picture("brenvale.ovl").Contains("Wake-up Call Service"));
  EXPECT_TRUE(Picture("sorquen2.ovl").Contains("Wake-up Call Service"));
  EXPECT_TRUE(Picture("brenvale.ovl").Contains("Your telephone rings you awake, right on time."));
}

TEST(MenuPicture, NamesTheFourChoices) {
  Picture menu("wkupmain.ovl");
  for (const char* choice : {"A=Add", "C=Change", "D=Delete", "P=Purge"})
    EXPECT_TRUE(menu.Contains(choice)) << choice;
}

TEST(MenuPicture, LeavesTheQuitPromptAndThePurgeBoxOnPlainBlue) {
  Picture menu("wkupmain.ovl");
  ExpectPlainBlue(menu, 19, 11, 19, 18);  // "Q=Quit" at columns 12-17
  ExpectPlainBlue(menu, 12, 28, 18, 53);  // the purge box, rows 13-17 columns 29-52
}

struct Box {
  const char* field;
  int row, first, last;
  int labelFrom;  // where the label beside the box may begin
};

constexpr Box kBoxes[] = {
    {"Name", 10, 28, 57, 21}, {"Address", 11, 31, 57, 21}, {"City", 12, 28, 47, 21},     {"State", 13, 29, 30, 21},
    {"Zip", 13, 45, 54, 32},  {"Phone", 14, 36, 49, 21},   {"WakeTime", 15, 28, 31, 21},
};

TEST(FormPicture, LeavesEveryBoxPlainWithALabelBesideIt) {
  Picture form("wkupinp.ovl");
  for (const Box& box : kBoxes) {
    SCOPED_TRACE(box.field);
    ExpectPlainBlue(form, box.row, box.first, box.row, box.last);
    EXPECT_TRUE(form.IsBlank(box.row, box.first - 1)) << "the label touches the box";
    std::string label = form.Text(box.row, box.labelFrom, box.first - 1);
    EXPECT_NE(label.find_first_not_of(' '), std::string::npos) << "no label";
  }
}

TEST(FormPicture, ShowsNothingBesideTheSearchScreenOnRows10To15) {
  // Edit and delete mode cover columns 21-46 of rows 10-15; nothing of the
  // form may stick out between them and the boxes.
  Picture form("wkupinp.ovl");
  for (int r = 10; r <= 15; ++r) {
    ExpectPlainBlue(form, r, 17, r, 20);
    ExpectPlainBlue(form, r, 47, r, 57);
  }
}

TEST(FormPicture, LeavesRow19FreeForPromptsAndModeLabels) {
  // "Is This The Record You Want (N/y)" at column 20, the mode at column 55.
  ExpectPlainBlue(Picture("wkupinp.ovl"), 19, 19, 19, 66);
}

}  // namespace
}  // namespace wkup
