// A program of the machine that ends with the exit code its argument gives.
#include <cstdlib>

#include "platform/posix/posix_process.h"

int main(int argc, char** argv) {
  mtasetup::posix::exitProcess(argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 0))
                                        : 0);
}
