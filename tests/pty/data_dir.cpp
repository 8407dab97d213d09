#include "tests/pty/data_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace wkup::pty {

bool InstallDataDir(const std::string& dir, std::string picturesDir) {
  namespace fs = std::filesystem;
  if (picturesDir.empty()) {
    const char* build = std::getenv("WKUP_BUILD_DIR");
    if (build == nullptr) return false;
    picturesDir = (fs::path(build) / "images").string();
  }
  for (const char* name : {"wkupmain.ovl", "wkupinp.ovl", "brenvale.ovl", "sorquen2.ovl"}) {
    fs::path source = fs::path(picturesDir) / name;
    if (!fs::exists(source)) return false;
    fs::copy_file(source, fs::path(dir) / name, fs::copy_options::overwrite_existing);
  }
  std::ofstream(fs::path(dir) / "config.dat") << "/usr/lib/wkup\r\n";
  return true;
}

std::vector<int> TitleWhites() {
  std::vector<int> whites = {255};
  auto add = [&](int level) {
    int white = 63 * level / 128;
    int red = (white << 2) | (white >> 4);
    if (red != whites.back()) whites.push_back(red);
  };
  for (int fade = 0; fade < 2; ++fade) {
    for (int level = 128; level >= 0; level -= 2) add(level);
    for (int level = 1; level <= 127; level += 2) add(level);
  }
  return whites;
}

}  // namespace wkup::pty
