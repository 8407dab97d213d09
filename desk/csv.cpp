#include "desk/csv.h"

#include <algorithm>
#include <cstring>

namespace wkup::desk {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr char kInert = '\'';

// A semicolon or a tab is a separator to a spreadsheet set for them: quoted,
// neither can begin a new cell.
bool NeedsQuotes(std::string_view field) {
  return field.find_first_of(",;\t\"\r\n") != std::string_view::npos ||
         (!field.empty() && (field.front() == ' ' || field.back() == ' ')) ||
         field.substr(0, kByteOrderMark.size()) == kByteOrderMark;
}

// The cell as written before CsvLine made it inert.
std::string_view Restore(std::string_view field) {
  if (field.size() > 1 && field[0] == kInert && (field[1] == kInert || FormulaLike(field.substr(1))))
    field.remove_prefix(1);
  return field;
}

// Where a plain run of an unquoted field ends.
struct SpecialTable {
  bool special[256] = {};
  constexpr SpecialTable() {
    for (unsigned char c : {',', '"', '\r', '\n'}) special[c] = true;
  }
};
constexpr SpecialTable kSpecial;
constexpr bool Special(char c) { return kSpecial.special[static_cast<unsigned char>(c)]; }

}  // namespace

// Reads rows one after another. An unquoted field is the text between its
// separators as it stands; a quoted one is unquoted into a string of the
// reader's own, used again by the next row.
class RowReader {
 public:
  enum class Read { Row, End, MoreNeeded };
  // The text to read from its start on; the line count goes on.
  void Reset(std::string_view text) {
    text_ = text;
    at_ = 0;
  }
  // How much of the text the rows read so far took.
  std::size_t Taken() const { return at_; }
  // Reads the row from where the last one ended into row, skipping empty
  // lines first. Unless final, a row that the text ends in before its
  // line end is left for more text (MoreNeeded).
  Read Next(CsvCells& row, bool final);

 private:
  struct Span {
    bool quoted = false;
    std::size_t start = 0, end = 0;
  };
  Span& Begin();
  void ReadQuoted(CsvCells& row);
  bool ReadPlain(CsvCells& row, bool final);
  std::string_view text_;
  std::size_t at_ = 0;
  int line_ = 1;
  std::size_t count_ = 0;
  std::vector<Span> spans_;
  std::vector<std::string> quoted_;  // by field
};

inline RowReader::Span& RowReader::Begin() {
  if (spans_.size() == count_) spans_.resize(2 * count_ + 16);
  Span& span = spans_[count_++];
  span.quoted = false;
  span.start = span.end = at_;
  return span;
}

// Inside quotes: up to the closing quote, a doubled quote taken as one.
void RowReader::ReadQuoted(CsvCells& row) {
  if (quoted_.size() < count_) quoted_.resize(count_);
  std::string& field = quoted_[count_ - 1];
  field.clear();
  for (;;) {
    std::size_t end = text_.find('"', at_);
    if (end == std::string_view::npos) end = text_.size();
    std::string_view run = text_.substr(at_, end - at_);
    line_ += static_cast<int>(std::count(run.begin(), run.end(), '\n'));
    field += run;
    at_ = end;
    if (at_ == text_.size()) {
      row.error = "a quote that is never closed";
      return;
    }
    ++at_;  // the quote
    if (at_ < text_.size() && text_[at_] == '"') {
      field += '"';
      ++at_;
      continue;
    }
    return;
  }
}

// A row without a quote (most rows) up to its line end, its fields the text
// between its commas (a lone CR among it), each found by memchr rather than
// byte by byte. False, with nothing read, for a row holding a quote, or
// unless final one that the text ends in before its line end.
bool RowReader::ReadPlain(CsvCells& row, bool final) {
  const char* const text = text_.data() + at_;
  const std::size_t left = text_.size() - at_;
  const auto* newline = static_cast<const char*>(std::memchr(text, '\n', left));
  if (newline == nullptr && !final) return false;
  std::size_t length = newline == nullptr ? left : static_cast<std::size_t>(newline - text);
  if (std::memchr(text, '"', length) != nullptr) return false;
  at_ += newline == nullptr ? length : length + 1;
  if (newline != nullptr && length > 0 && text[length - 1] == '\r') --length;
  row.line = line_++;
  row.error.clear();
  row.fields.clear();
  for (std::string_view rest(text, length);;) {
    const std::size_t comma = rest.find(',');
    row.fields.push_back(Restore(rest.substr(0, comma)));
    if (comma == std::string_view::npos) return true;
    rest.remove_prefix(comma + 1);
  }
}

RowReader::Read RowReader::Next(CsvCells& row, bool final) {
  while (at_ < text_.size() && (text_[at_] == '\n' || text_.substr(at_, 2) == "\r\n")) {
    at_ += text_[at_] == '\n' ? 1 : 2;
    ++line_;
  }
  if (at_ >= text_.size()) return final ? Read::End : Read::MoreNeeded;
  if (ReadPlain(row, final)) return Read::Row;
  const std::size_t start = at_;
  const int startLine = line_;
  bool ended = false;
  row.line = line_;
  row.error.clear();
  count_ = 0;
  Span* field = &Begin();
  bool wasQuoted = false;  // the field began with a quote
  const char* const text = text_.data();
  const std::size_t size = text_.size();
  while (at_ < size) {
    std::size_t end = at_;
    while (end < size && !Special(text[end])) ++end;
    if (end > at_) {
      if (wasQuoted && row.error.empty()) row.error = "text after a closing quote";
      if (!wasQuoted) field->end = end;
      at_ = end;
      continue;
    }
    char c = text_[at_++];
    if (c == '"' && field->end == field->start && !wasQuoted) {
      wasQuoted = field->quoted = true;
      ReadQuoted(row);
    } else if (c == ',') {
      field = &Begin();
      wasQuoted = false;
    } else if (c == '\n' || (c == '\r' && at_ < text_.size() && text_[at_] == '\n')) {
      if (c == '\r') ++at_;
      ended = true;
      break;
    } else if (wasQuoted) {
      if (row.error.empty()) row.error = "text after a closing quote";
    } else {
      field->end = at_;  // a lone CR or a quote inside the field: its text as it stands
    }
  }
  if (!ended && !final) {
    at_ = start;
    line_ = startLine;
    return Read::MoreNeeded;
  }
  ++line_;
  row.fields.resize(count_);
  for (std::size_t i = 0; i < count_; ++i) {
    const Span& span = spans_[i];
    row.fields[i] =
        Restore(span.quoted ? std::string_view(quoted_[i]) : text_.substr(span.start, span.end - span.start));
  }
  return Read::Row;
}


bool FormulaLike(std::string_view cell) {
  std::size_t at = cell.find_first_not_of(' ');
  if (at == std::string_view::npos) return false;
  cell.remove_prefix(at);
  constexpr std::string_view kTriggers("=+-@\t\r\0", 7);
  if (kTriggers.find(cell.front()) != std::string_view::npos) return true;
  // Full-width equals, plus, hyphen-minus and commercial at (U+FF1D, U+FF0B,
  // U+FF0D, U+FF20), which some spreadsheets take for the plain ones.
  for (std::string_view wide : {"\xEF\xBC\x9D", "\xEF\xBC\x8B", "\xEF\xBC\x8D", "\xEF\xBC\xA0"})
    if (cell.substr(0, wide.size()) == wide) return true;
  return false;
}

void AppendCsvCell(std::string& out, std::string_view cell) {
  const bool inert = FormulaLike(cell) || (!cell.empty() && cell.front() == kInert);
  if (!NeedsQuotes(cell)) {
    if (inert) out += kInert;
    out += cell;
    return;
  }
  out += '"';
  if (inert) out += kInert;
  for (char c : cell) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string CsvLine(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    AppendCsvCell(line, fields[i]);
  }
  return line + "\r\n";
}

void ForEachCsvRow(std::string_view text, const std::function<void(const CsvCells&)>& take) {
  CsvFeed feed(take);
  feed.Finish(text);
}

CsvFeed::CsvFeed(std::function<void(const CsvCells&)> take)
    : take_(std::move(take)), reader_(std::make_unique<RowReader>()) {}

CsvFeed::~CsvFeed() = default;

// The rows that text holds whole, or with final all of them; what is left
// of text, a row that goes on in the next part.
std::string_view CsvFeed::Rows(std::string_view text, bool final) {
  if (!begun_) {
    // Spreadsheets may begin the file with a byte order mark.
    if (!final && text.size() < kByteOrderMark.size() && kByteOrderMark.substr(0, text.size()) == text)
      return text;
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
    begun_ = true;
  }
  reader_->Reset(text);
  while (reader_->Next(row_, final) == RowReader::Read::Row) take_(row_);
  return text.substr(reader_->Taken());
}

void CsvFeed::Add(std::string_view part) {
  if (pending_.empty()) {
    pending_ = Rows(part, false);
    return;
  }
  pending_ += part;
  pending_ = std::string(Rows(pending_, false));
}

void CsvFeed::Finish(std::string_view last) {
  if (pending_.empty()) {
    Rows(last, true);
  } else {
    pending_ += last;
    Rows(pending_, true);
  }
  pending_.clear();
}

std::vector<CsvRow> ParseCsv(std::string_view text) {
  std::vector<CsvRow> rows;
  ForEachCsvRow(text, [&rows](const CsvCells& cells) {
    rows.push_back({cells.line, std::vector<std::string>(cells.fields.begin(), cells.fields.end()), cells.error});
  });
  return rows;
}

}  // namespace wkup::desk
