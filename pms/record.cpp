#include "pms/record.h"

#include <algorithm>

#include "base/failure.h"

namespace wkup::pms {

namespace {

bool IsCapital(char c) { return c >= 'A' && c <= 'Z'; }
bool IsIdChar(char c) { return IsCapital(c) || (c >= '0' && c <= '9') || c == '#'; }

}  // namespace

std::optional<std::string_view> Record::Get(std::string_view id) const {
  for (const Field& field : fields)
    if (field.id == id) return std::string_view(field.value);
  return std::nullopt;
}

Record& Record::Add(std::string_view id, std::string_view value) {
  fields.push_back({std::string(id), std::string(value)});
  return *this;
}

bool IsRecordType(std::string_view text) { return text.size() == 2 && IsCapital(text[0]) && IsCapital(text[1]); }

bool IsFieldId(std::string_view text) { return text.size() == 2 && IsIdChar(text[0]) && IsIdChar(text[1]); }

bool IsFieldValue(std::string_view value) { return value.find_first_of("|\x02\x03") == std::string_view::npos; }

std::string EncodeBody(const Record& record) {
  if (!IsRecordType(record.type)) Fail(FailureKind::InvalidArgument, "no record type: \"" + record.type + "\"");
  std::string body = record.type + kSeparator;
  for (const Field& field : record.fields) {
    if (!IsFieldId(field.id) || !IsFieldValue(field.value))
      Fail(FailureKind::InvalidArgument, "field " + field.id + " of a " + record.type + " record cannot be sent");
    body += field.id;
    body += field.value;
    body += kSeparator;
  }
  return body;
}

std::string Encode(const Record& record) { return kStx + EncodeBody(record) + kEtx; }

Decoded DecodeBody(std::string_view body) {
  Decoded decoded;
  if (body.size() < 2 || !IsRecordType(body.substr(0, 2))) {
    decoded.error = "the record type is not two capital letters";
    return decoded;
  }
  if (body.size() > 2 && body[2] != kSeparator) {
    decoded.error = "the record type is not followed by |";
    return decoded;
  }
  Record record;
  record.type = std::string(body.substr(0, 2));
  std::string_view rest = body.substr(std::min<std::size_t>(3, body.size()));
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find(kSeparator), rest.size());
    std::string_view field = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (field.empty()) continue;  // "||": an empty field, nothing in it
    if (field.size() < 2 || !IsFieldId(field.substr(0, 2))) {
      decoded.error = "a field has no two-character ID";
      return decoded;
    }
    if (record.Get(field.substr(0, 2))) {
      decoded.error = "field " + std::string(field.substr(0, 2)) + " is given twice";
      return decoded;
    }
    record.Add(field.substr(0, 2), field.substr(2));
  }
  decoded.record = std::move(record);
  return decoded;
}

void FrameReader::Feed(std::string_view bytes) {
  for (char c : bytes) {
    if (c == kStx) {
      EndStray();
      if (inRecord_) Finish(Frame::Kind::Cut);
      inRecord_ = true;
      continue;
    }
    if (!inRecord_) {
      if (c == '\r' || c == '\n') continue;  // line ends some PMSs put between records
      if (stray_.size() < kMaxRecordBytes) stray_ += c;
      ++straySize_;
      continue;
    }
    if (c == kEtx) {
      Finish(size_ > kMaxRecordBytes ? Frame::Kind::TooLong : Frame::Kind::Record);
      inRecord_ = false;
      continue;
    }
    if (body_.size() < kMaxRecordBytes) body_ += c;
    ++size_;
  }
  EndStray();
}

void FrameReader::Finish(Frame::Kind kind) {
  ready_.push_back({kind, std::move(body_), size_});
  body_.clear();
  size_ = 0;
}

void FrameReader::EndStray() {
  if (straySize_ == 0) return;
  ready_.push_back({Frame::Kind::Stray, std::move(stray_), straySize_});
  stray_.clear();
  straySize_ = 0;
}

std::optional<Frame> FrameReader::Next() {
  if (next_ == ready_.size()) {
    ready_.clear();
    next_ = 0;
    return std::nullopt;
  }
  return std::move(ready_[next_++]);
}

void FrameReader::Reset() {
  ready_.clear();
  next_ = 0;
  inRecord_ = false;
  body_.clear();
  size_ = 0;
  stray_.clear();
  straySize_ = 0;
}

}  // namespace wkup::pms
