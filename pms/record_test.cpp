#include "pms/record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/failure.h"
#include "pms/values.h"

namespace wkup::pms {
namespace {

TEST(PmsRecordTest, EncodesTypeAndFieldsBetweenStxAndEtx) {
  Record record{"WR", {}};
  record.Add("RN", "101").Add("DA", "261221").Add("TI", "063000");
  EXPECT_EQ(Encode(record), "\x02WR|RN101|DA261221|TI063000|\x03");
  EXPECT_EQ(Encode(Record{"LA", {}}), "\x02LA|\x03");
}

TEST(PmsRecordTest, RefusesToEncodeWhatCannotTravel) {
  for (const Record& record :
       {Record{"wr", {}}, Record{"W", {}}, Record{"WR", {{"R", "1"}}}, Record{"WR", {{"GN", "a|b"}}},
        Record{"WR", {{"GN", "a\x03"}}}, Record{"WR", {{"GN", "\x02"}}}})
    EXPECT_THROW(Encode(record), Failure) << record.type;
}

TEST(PmsRecordTest, DecodesWhatItEncodes) {
  Record record{"GI", {}};
  record.Add("RN", "101").Add("G#", "4711").Add("GN", "Anna Lee").Add("GL", "").Add("GA", "261220");
  std::string frame = Encode(record);
  Decoded decoded = DecodeBody(frame.substr(1, frame.size() - 2));
  ASSERT_TRUE(decoded.record) << decoded.error;
  EXPECT_EQ(*decoded.record, record);
  EXPECT_EQ(decoded.record->Get("GN"), "Anna Lee");
  EXPECT_EQ(decoded.record->Get("GL"), "");
  EXPECT_FALSE(decoded.record->Get("GD"));
}

TEST(PmsRecordTest, DecodesBodiesAsPmssWriteThem) {
  struct Case {
    const char* body;
    std::vector<Field> fields;
  } cases[] = {
      {"LS", {}},
      {"LS|", {}},
      {"WR|RN101|TI0630", {{"RN", "101"}, {"TI", "0630"}}},    // no | at the end
      {"WR|RN101||TI0630|", {{"RN", "101"}, {"TI", "0630"}}},  // an empty field between
      {"GI|GNM\xfcller Hans|", {{"GN", "M\xfcller Hans"}}},    // bytes of any code page in a value
      {"GI|GN|", {{"GN", ""}}},
  };
  for (const Case& c : cases) {
    Decoded decoded = DecodeBody(c.body);
    ASSERT_TRUE(decoded.record) << c.body << ": " << decoded.error;
    EXPECT_EQ(decoded.record->fields, c.fields) << c.body;
  }
}

TEST(PmsRecordTest, RefusesMalformedBodiesWithTheReason) {
  struct Case {
    const char* body;
    const char* reason;
  } cases[] = {
      {"", "the record type is not two capital letters"},
      {"W", "the record type is not two capital letters"},
      {"wr|RN101|", "the record type is not two capital letters"},
      {"WRX|RN101|", "the record type is not followed by |"},
      {"WR|R|", "a field has no two-character ID"},
      {"WR|rn101|", "a field has no two-character ID"},
      {"WR|RN101|RN102|", "field RN is given twice"},
  };
  for (const Case& c : cases) {
    Decoded decoded = DecodeBody(c.body);
    EXPECT_FALSE(decoded.record) << c.body;
    EXPECT_EQ(decoded.error, c.reason) << c.body;
  }
}

std::vector<Frame> Frames(FrameReader& reader, const std::string& bytes) {
  reader.Feed(bytes);
  std::vector<Frame> frames;
  while (std::optional<Frame> frame = reader.Next()) frames.push_back(*frame);
  return frames;
}

TEST(PmsFrameReaderTest, SplitsTheStreamIntoRecordsWhateverTheChunks) {
  const std::string stream = "\x02LS|DA261221|\x03\r\n\x02LA|\x03\x02WR|RN101|\x03";
  for (std::size_t chunk : {1, 2, 5, 100}) {
    FrameReader reader;
    std::vector<std::string> bodies;
    for (std::size_t at = 0; at < stream.size(); at += chunk)
      for (const Frame& frame : Frames(reader, stream.substr(at, chunk))) {
        EXPECT_EQ(frame.kind, Frame::Kind::Record);
        bodies.push_back(frame.body);
      }
    EXPECT_EQ(bodies, (std::vector<std::string>{"LS|DA261221|", "LA|", "WR|RN101|"})) << chunk;
    EXPECT_FALSE(reader.InRecord());
  }
}

TEST(PmsFrameReaderTest, ReportsCutRecordsAndStrayBytes) {
  FrameReader reader;
  std::vector<Frame> frames = Frames(reader, "junk\x02WR|RN1\x02WR|RN101|\x03");
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].kind, Frame::Kind::Stray);
  EXPECT_EQ(frames[0].body, "junk");
  EXPECT_EQ(frames[1].kind, Frame::Kind::Cut);
  EXPECT_EQ(frames[1].body, "WR|RN1");
  EXPECT_EQ(frames[2].kind, Frame::Kind::Record);
  EXPECT_EQ(frames[2].body, "WR|RN101|");
}

TEST(PmsFrameReaderTest, ARecordLongerThanAnyFieldAllowsIsOneTooLongFrameWithItsStart) {
  FrameReader reader;
  const std::string huge = "GI|RN101|GN" + std::string(kMaxRecordBytes * 50, 'x') + "|";
  std::vector<Frame> frames;
  for (std::size_t at = 0; at < huge.size(); at += 4096) {
    std::vector<Frame> some = Frames(reader, (at == 0 ? "\x02" : "") + huge.substr(at, 4096));
    frames.insert(frames.end(), some.begin(), some.end());
  }
  EXPECT_TRUE(frames.empty());
  frames = Frames(reader, "\x03\x02LA|\x03");
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].kind, Frame::Kind::TooLong);
  EXPECT_EQ(frames[0].size, huge.size());
  EXPECT_EQ(frames[0].body, huge.substr(0, kMaxRecordBytes));
  EXPECT_EQ(frames[1].body, "LA|");
  // One byte under the bound is a record.
  frames = Frames(reader, "\x02" + std::string(kMaxRecordBytes, 'A') + "\x03");
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].kind, Frame::Kind::Record);
}

TEST(PmsFrameReaderTest, ResetDropsAHalfRecord) {
  FrameReader reader;
  EXPECT_TRUE(Frames(reader, "\x02WR|RN10").empty());
  EXPECT_TRUE(reader.InRecord());
  reader.Reset();
  std::vector<Frame> frames = Frames(reader, "1|\x03\x02WR|RN102|\x03");
  // What followed the cut is stray, never glued to the half before it.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].kind, Frame::Kind::Stray);
  EXPECT_EQ(frames[1].body, "WR|RN102|");
}

TEST(PmsValuesTest, DatesThatExistOnly) {
  struct Case {
    const char* text;
    bool exists;
  } cases[] = {{"261221", true},  {"280229", true}, {"270229", false},  {"261301", false}, {"261200", false},
               {"260431", false}, {"26122", false}, {"2612210", false}, {"26-1-1", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(ParseDate(c.text).has_value(), c.exists) << c.text;
  EXPECT_EQ(*ParseDate("261221"), (CivilDate{2026, 12, 21}));
}

TEST(PmsValuesTest, TimesOfFourOrSixDigits) {
  EXPECT_EQ(ParseTime("0630")->MinuteOfDay(), 390);
  EXPECT_EQ(ParseTime("063059")->MinuteOfDay(), 390);
  for (const char* bad : {"2400", "0660", "063060", "630", "06300", "06:30", ""})
    EXPECT_FALSE(ParseTime(bad)) << bad;
  EXPECT_EQ(WakeTimeText({6, 5}), "0605");
  EXPECT_EQ(MomentText({2026, 12, 21}, {6, 5}), "2026-12-21 06:05");
}

TEST(PmsValuesTest, TextIsDecodedToCodePage437) {
  EXPECT_EQ(DecodeText("M\xc3\xbcller", Charset::Utf8), "M\x81ller");
  EXPECT_EQ(DecodeText("M\xfcller", Charset::Latin1), "M\x81ller");
  EXPECT_EQ(DecodeText("M\x81ller", Charset::Cp437), "M\x81ller");
  EXPECT_EQ(DecodeText("\x80 5", Charset::Cp1252), "? 5");      // the euro sign has no code
  EXPECT_EQ(DecodeText("M\xfcller", Charset::Utf8), "M?ller");  // not UTF-8
  EXPECT_EQ(DecodeText("  Anna\x1b[2J\x07 ", Charset::Utf8), "Anna?[2J?");
  EXPECT_EQ(DecodeText("\xe6\x97\xa5\xe6\x9c\xac", Charset::Utf8), "??");
}

TEST(PmsValuesTest, RoomNumbers) {
  for (const char* room : {"101", "PH1", "A-12", "1.05", "1234567890"}) EXPECT_TRUE(IsRoomNumber(room)) << room;
  for (const char* room : {"", "12345678901", "1 01", "10;1", "101\n", "../1"}) EXPECT_FALSE(IsRoomNumber(room));
}

}  // namespace
}  // namespace wkup::pms
