// mtapkg: builds, lists and verifies package files.
#include <cstring>
#include <iostream>
#include <string>

#include "package_tool.h"

namespace {

const char kUsage[] =
    "usage: mtapkg build MANIFEST -o PACKAGE\n"
    "       mtapkg list PACKAGE\n"
    "       mtapkg verify PACKAGE\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace mtasetup::mtapkg;
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "build" && argc == 5 && std::strcmp(argv[3], "-o") == 0)
    return buildPackage(argv[2], argv[4], std::cout, std::cerr);
  if (command == "build" && argc == 5 && std::strcmp(argv[2], "-o") == 0)
    return buildPackage(argv[4], argv[3], std::cout, std::cerr);
  if (command == "list" && argc == 3) return listPackage(argv[2], std::cout, std::cerr);
  if (command == "verify" && argc == 3) return verifyPackage(argv[2], std::cout, std::cerr);
  if (command == "-h" || command == "--help") {
    std::cout << kUsage;
    return kOk;
  }
  std::cerr << kUsage;
  return kError;
}
