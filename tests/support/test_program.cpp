// A program for process tests: exits with the code in its first argument and, given a
// second one, writes the arguments after it, one a line, into the file that it names (a
// Windows path of the machine the test set up; found through MTASETUP_ROOT on the
// embedded platform). The test can so see how a command line was split.
#include <cstdlib>
#include <string>

#include "platform/platform.h"

int main(int argc, char** argv) {
  using namespace mtasetup;
  const int code = argc > 1 ? std::atoi(argv[1]) : 0;
  if (argc > 2) {
    Platform& p = platform();
    std::string lines;
    for (int i = 3; i < argc; ++i) lines += std::string(argv[i]) + "\n";
    const Handle file =
        p.createFile(p.ansiToText(argv[2]), kGenericWrite, 0, kCreateAlways, kFileAttributeNormal);
    if (file == kInvalidHandle) return 100;
    uint32_t written = 0;
    p.writeFile(file, lines.data(), static_cast<uint32_t>(lines.size()), &written);
    p.closeHandle(file);
  }
  return code;
}
