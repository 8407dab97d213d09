// Running the real wkup: a data directory with the built pictures and a
// config.dat, and what its title sequence sends to the terminal.
#pragma once

#include <string>
#include <vector>

namespace wkup::pty {

// Copies the pictures built under picturesDir (by default the images
// folder of WKUP_BUILD_DIR) into dir and writes config.dat; false when the
// pictures have not been built.
bool InstallDataDir(const std::string& dir, std::string picturesDir = {});

// The red of white (0 to 255) as a terminal that redefines its colours
// receives it: the VGA white at the start, then each fade step's value that
// differs from the one before, through both fades out and in.
std::vector<int> TitleWhites();

}  // namespace wkup::pty
