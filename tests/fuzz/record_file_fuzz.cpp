// CountRecords, ReadRecord and WriteRecord on arbitrary record files.
//
// Input: byte 0 the number of operations (mod 16), then 3 bytes for each
// (the kind, and a 16-bit signed record number, low byte first), then the
// bytes of "wkupinfo.dat". An even kind reads, an odd one writes a record
// filled from the kind byte; a written number above the file's records plus
// three is folded back into that range, so that files stay small.
//
// Checked against a model of the file: CountRecords is the length divided by
// 105; a scan of every record and one more reads each as the file holds it,
// completed with zero bytes; each operation reads or writes exactly its 105
// bytes, writes past the end leave zero bytes between; a record number of 0
// or less fails with InvalidArgument and changes nothing; the file on disk
// equals the model at the end.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/failure.h"
#include "records/globals.h"
#include "records/record.h"
#include "records/record_file.h"

namespace {

namespace fs = std::filesystem;
using wkup::kRecordSize;

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "record file invariant broken: %s\n", what);
  std::abort();
}

// A data directory of its own, made the current directory once.
void EnterDataDir() {
  static bool entered = false;
  if (entered) return;
  std::string pattern = (fs::temp_directory_path() / "wkup-fuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) Broken("no data directory");
  entered = true;
}

std::string Buffer() { return std::string(reinterpret_cast<const char*>(&wkup::G.Record), kRecordSize); }

std::string ModelRecord(const std::string& model, int32_t n) {
  std::size_t at = static_cast<std::size_t>(n - 1) * kRecordSize;
  std::string record = at < model.size() ? model.substr(at, kRecordSize) : std::string();
  record.resize(kRecordSize, '\0');
  return record;
}

int32_t Records(const std::string& model) { return static_cast<int32_t>(model.size() / kRecordSize); }

void CheckRead(const std::string& model, int32_t n) {
  wkup::ReadRecord(1, n);
  if (Buffer() != ModelRecord(model, n)) Broken("a record read differs from the file");
}

void Write(std::string& model, int32_t n, uint8_t fill) {
  std::memset(&wkup::G.Record, fill, kRecordSize);
  wkup::WriteRecord(1, n);
  std::size_t at = static_cast<std::size_t>(n - 1) * kRecordSize;
  if (model.size() < at + kRecordSize) model.resize(at + kRecordSize, '\0');
  model.replace(at, kRecordSize, std::string(kRecordSize, static_cast<char>(fill)));
}

void Operate(std::string& model, uint8_t kind, int16_t raw) {
  const bool write = (kind & 1) != 0;
  int32_t n = raw;
  if (write && n > 0) n = 1 + (n - 1) % (Records(model) + 3);
  const std::string before = Buffer();
  try {
    if (write) {
      Write(model, n, kind);
    } else {
      CheckRead(model, n);
    }
    if (n <= 0) Broken("a record number of 0 or less was accepted");
  } catch (const wkup::Failure& failure) {
    if (n > 0) Broken("a valid record number failed");
    if (failure.kind() != wkup::FailureKind::InvalidArgument) Broken("wrong failure kind");
    if (!write && Buffer() != before) Broken("a refused read changed the buffer");
  }
}

std::string FileBytes() {
  std::ifstream in(wkup::kRecordFileName, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  EnterDataDir();
  const std::size_t operations = std::min<std::size_t>(data[0] % 16, (size - 1) / 3);
  const uint8_t* ops = data + 1;
  std::string model(reinterpret_cast<const char*>(ops + 3 * operations), size - 1 - 3 * operations);
  { std::ofstream(wkup::kRecordFileName, std::ios::binary | std::ios::trunc) << model; }

  wkup::OpenRecordFile(1, wkup::kRecordFileName);
  if (wkup::CountRecords(1) != Records(model)) Broken("CountRecords is not the length divided by 105");
  for (int32_t n = 1; n <= Records(model) + 1; ++n) CheckRead(model, n);
  for (std::size_t i = 0; i < operations; ++i)
    Operate(model, ops[3 * i], static_cast<int16_t>(ops[3 * i + 1] | ops[3 * i + 2] << 8));
  if (wkup::CountRecords(1) != Records(model)) Broken("CountRecords wrong after the operations");
  wkup::CloseAllFiles();
  if (FileBytes() != model) Broken("the file differs from its model");
  return 0;
}
