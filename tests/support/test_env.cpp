#include "tests/support/test_env.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "records/dir_lock.h"
#include "records/globals.h"
#include "records/record.h"

namespace wkup::testing {

namespace fs = std::filesystem;

std::string ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFileBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string MakeImage(uint16_t segment, uint16_t offset, uint16_t length, const std::string& data) {
  std::string image(7, '\0');
  image[0] = static_cast<char>(0xFD);
  image[1] = static_cast<char>(segment & 0xFF);
  image[2] = static_cast<char>(segment >> 8);
  image[3] = static_cast<char>(offset & 0xFF);
  image[4] = static_cast<char>(offset >> 8);
  image[5] = static_cast<char>(length & 0xFF);
  image[6] = static_cast<char>(length >> 8);
  return image + data;
}

std::string MakeImage(uint8_t character, uint8_t attribute) {
  std::string data;
  for (int i = 0; i < kRows * kColumns; ++i) {
    data += static_cast<char>(character);
    data += static_cast<char>(attribute);
  }
  return MakeImage(kTextSegment, 0, kScreenBytes, data);
}

std::string MakeRecord(const std::string& name, const std::string& phone, const std::string& wakeTime,
                       const std::string& address, const std::string& city, const std::string& state,
                       const std::string& zip) {
  WakeupRecord r;
  StoreField(r.Name, name);
  StoreField(r.Phone, phone);
  StoreField(r.WakeTime, wakeTime);
  StoreField(r.Address, address);
  StoreField(r.City, city);
  StoreField(r.State, state);
  StoreField(r.Zip, zip);
  return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

void DataDirTest::SetUp() {
  previous_ = fs::current_path();
  std::string pattern = (fs::temp_directory_path() / "wkup-test-XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  ASSERT_NE(made, nullptr);
  dir = made;
  fs::current_path(dir);
  ResetGlobals();
  SetCurrentConsole(&console);
  SetLockWaitHook(ShowScreenNow);  // as the program sets it
}

void DataDirTest::TearDown() {
  ResetGlobals();
  fs::current_path(previous_);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

void DataDirTest::InstallPlainImages() {
  WriteFileBytes("wkupmain.ovl", MakeImage('M', 0x17));
  WriteFileBytes("wkupinp.ovl", MakeImage('I', 0x17));
  WriteFileBytes("brenvale.ovl", MakeImage('B', 0x1F));
  WriteFileBytes("sorquen2.ovl", MakeImage('S', 0x1F));
  WriteFileBytes("config.dat", "/usr/lib/wkup\r\n");
}

}  // namespace wkup::testing
