// The PMS link's records: pure encode and decode over buffers.
//
// A record travels as STX, its body, ETX. The body is a two-letter record
// type, then fields, each ended by "|": a two-character field ID
// (capitals, digits or "#") and its value, which holds no "|", STX or ETX:
//
//   STX "WR|RN101|DA261221|TI063000|" ETX
//
// The last "|" may be missing. A body longer than kMaxRecordBytes is
// longer than any record the fields allow: the reader drops its bytes up
// to the ETX and reports it as too long, with its start.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wkup::pms {

constexpr char kStx = '\x02';
constexpr char kEtx = '\x03';
constexpr char kSeparator = '|';
// The longest body between STX and ETX: every field the link uses, at its
// longest, fits several times over.
constexpr std::size_t kMaxRecordBytes = 2048;

struct Field {
  std::string id;  // two characters
  std::string value;
  bool operator==(const Field&) const = default;
};

struct Record {
  std::string type;  // two capitals: "LS", "GI", "WR" ...
  std::vector<Field> fields;

  // The value of field id, or nothing when the record has none.
  std::optional<std::string_view> Get(std::string_view id) const;
  Record& Add(std::string_view id, std::string_view value);
  bool operator==(const Record&) const = default;
};

// Whether text is a record type (two capitals) or a field ID (two of
// capitals, digits and "#").
bool IsRecordType(std::string_view text);
bool IsFieldId(std::string_view text);
// Whether value may stand in a field: no "|", STX or ETX.
bool IsFieldValue(std::string_view value);

// STX, the body, ETX. A type, ID or value that the rules above refuse
// fails (InvalidArgument): callers make their values fit first.
std::string Encode(const Record& record);
// The body alone, as Encode frames it.
std::string EncodeBody(const Record& record);

struct Decoded {
  std::optional<Record> record;
  std::string error;  // why the body is no record, when record is empty
};
// The record of a body (without STX and ETX). Refused: a type that is not
// two capitals, a field ID that is not two ID characters, a field given
// twice (which of them would count?).
Decoded DecodeBody(std::string_view body);

// What the stream between the records held.
struct Frame {
  enum class Kind {
    Record,   // body: the bytes between STX and ETX
    TooLong,  // body: the first kMaxRecordBytes bytes; size: all of them
    Cut,      // a new STX came before the ETX; body: the bytes before it
    Stray,    // bytes outside STX ... ETX (line ends between records are not)
  };
  Kind kind = Kind::Record;
  std::string body;
  std::size_t size = 0;
};

// Splits a byte stream into frames, in order. Memory stays bounded by
// kMaxRecordBytes whatever comes.
class FrameReader {
 public:
  // Takes bytes; the frames they complete come out of Next.
  void Feed(std::string_view bytes);
  std::optional<Frame> Next();
  // Whether a record has begun and not ended.
  bool InRecord() const { return inRecord_; }
  // Drops a begun record and every frame not yet taken (the link was lost).
  void Reset();

 private:
  void Finish(Frame::Kind kind);
  void EndStray();
  std::vector<Frame> ready_;
  std::size_t next_ = 0;
  bool inRecord_ = false;
  std::string body_;
  std::size_t size_ = 0;
  std::string stray_;
  std::size_t straySize_ = 0;
};

}  // namespace wkup::pms
