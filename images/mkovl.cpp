// mkovl SOURCE OUTPUT: compiles a screen picture source into an image file.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "base/failure.h"
#include "base/replace_file.h"
#include "images/screen_source.h"

namespace {

std::string ReadSource(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) wkup::FailErrno("cannot open " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the output whole, so a failed run leaves no partial image.
void WriteImage(const std::string& path, const std::string& image) { wkup::ReplaceFileContents(path, image); }

std::string Compile(const std::string& path, const std::string& source) {
  try {
    return wkup::CompileScreenSource(source);
  } catch (const wkup::Failure& failure) {
    throw wkup::Failure(failure.kind(), path + ": " + failure.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: mkovl SOURCE OUTPUT\n";
    return 2;
  }
  try {
    WriteImage(argv[2], Compile(argv[1], ReadSource(argv[1])));
  } catch (const wkup::Failure& failure) {
    std::cerr << "mkovl: " << failure.what() << '\n';
    return 1;
  }
  return 0;
}
