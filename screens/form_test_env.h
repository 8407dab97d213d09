// Fixture for the order-form tests: plain pictures, a record file made of
// given records, and a log of the records shown on confirmation screens.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "records/record_file.h"
#include "tests/support/test_env.h"

namespace wkup::testing {

constexpr const char* kConfirmPrompt = "Is This The Record You Want (N/y)";

class FormTest : public DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    InstallPlainImages();
    backend.OnKeyWait([this](const Console& c) { NoteConfirmScreen(c); });
  }

  // Waiting for the answer: the prompt shown and the cursor behind it.
  static bool OnConfirmScreen(const Console& c) {
    return c.TextAt(19, 20, 33) == kConfirmPrompt && c.Cursor().row == 19 && c.Cursor().column == 53;
  }

  static void WriteRecords(const std::vector<std::string>& records) {
    std::string bytes;
    for (const std::string& r : records) bytes += r;
    WriteFileBytes(kRecordFileName, bytes);
  }

  static std::string RecordFile() { return ReadFileBytes(kRecordFileName); }

  // Writes record n (from 1) as another process would, behind the program's back.
  static void OverwriteRecord(int n, const std::string& record) {
    std::fstream file(kRecordFileName, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>((n - 1) * record.size()));
    file.write(record.data(), static_cast<std::streamsize>(record.size()));
  }

  // The Name shown on each confirmation screen, in order.
  std::vector<std::string> confirmed;

 private:
  void NoteConfirmScreen(const Console& c) {
    if (OnConfirmScreen(c)) confirmed.push_back(c.TextAt(10, 28, 30));
  }
};

}  // namespace wkup::testing
