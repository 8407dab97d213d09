// Fixtures for in-process tests: a fresh data directory as the current
// directory, a headless console, and reset program-wide state.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "console/console.h"
#include "tests/support/headless_backend.h"

namespace wkup::testing {

std::string ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);

// A whole-screen image: every cell the given character and attribute.
std::string MakeImage(uint8_t character, uint8_t attribute);
// An image with the given header and data bytes.
std::string MakeImage(uint16_t segment, uint16_t offset, uint16_t length, const std::string& data);

// A 105-byte record from its seven fields, each cut or blank-padded.
std::string MakeRecord(const std::string& name, const std::string& phone, const std::string& wakeTime,
                       const std::string& address = "", const std::string& city = "",
                       const std::string& state = "", const std::string& zip = "");

class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Puts plain images under the four picture names and a config.dat.
  void InstallPlainImages();

  std::filesystem::path dir;
  HeadlessBackend backend;
  Console console{backend};

 private:
  std::filesystem::path previous_;
};

}  // namespace wkup::testing
