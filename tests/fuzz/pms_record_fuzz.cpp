// The PMS link's record reader on arbitrary bytes from the network.
//
// Input: the first byte picks the size of the pieces the rest arrives in;
// the rest is the byte stream of the link.
//
// Checked: the frames do not depend on how the stream was cut into pieces
// (but for where stray bytes are reported); a record's body holds no STX
// or ETX and is at most kMaxRecordBytes long, a too-long one keeps exactly
// its first kMaxRecordBytes bytes; a body that decodes encodes again to a
// body that decodes to the same record; what decodes has only valid types,
// IDs and values; the answer to a broken record can always be sent.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "pms/apply.h"
#include "pms/record.h"

namespace {

using wkup::pms::Frame;
using wkup::pms::kMaxRecordBytes;

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "PMS record invariant broken: %s\n", what);
  std::abort();
}

std::vector<Frame> Frames(std::string_view stream, std::size_t piece) {
  wkup::pms::FrameReader reader;
  std::vector<Frame> frames;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    reader.Feed(stream.substr(at, piece));
    while (std::optional<Frame> frame = reader.Next())
      if (frame->kind != Frame::Kind::Stray) frames.push_back(*frame);
  }
  return frames;
}

void CheckRecord(const Frame& frame) {
  if (frame.body.find_first_of("\x02\x03") != std::string::npos) Broken("a body holds STX or ETX");
  if (frame.kind == Frame::Kind::TooLong) {
    if (frame.body.size() != kMaxRecordBytes || frame.size <= kMaxRecordBytes) Broken("a too-long frame's sizes");
    return;
  }
  if (frame.body.size() > kMaxRecordBytes) Broken("a body longer than the bound");
  if (std::optional<wkup::pms::Record> answer = wkup::pms::AnswerToBroken(frame.body)) wkup::pms::Encode(*answer);
  if (frame.kind != Frame::Kind::Record) return;
  wkup::pms::Decoded decoded = wkup::pms::DecodeBody(frame.body);
  if (!decoded.record) {
    if (decoded.error.empty()) Broken("a refusal without a reason");
    return;
  }
  const wkup::pms::Record& record = *decoded.record;
  if (!wkup::pms::IsRecordType(record.type)) Broken("a record type that is none");
  for (const wkup::pms::Field& field : record.fields)
    if (!wkup::pms::IsFieldId(field.id) || !wkup::pms::IsFieldValue(field.value)) Broken("a field that is none");
  wkup::pms::Decoded again = wkup::pms::DecodeBody(wkup::pms::EncodeBody(record));
  if (!again.record || !(*again.record == record)) Broken("a record does not read back as encoded");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<Frame> whole = Frames(stream, stream.size() + 1), pieces = Frames(stream, piece);
  if (whole.size() != pieces.size()) Broken("the frames depend on the pieces");
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (whole[i].kind != pieces[i].kind || whole[i].body != pieces[i].body || whole[i].size != pieces[i].size)
      Broken("a frame depends on the pieces");
    CheckRecord(whole[i]);
  }
  return 0;
}
