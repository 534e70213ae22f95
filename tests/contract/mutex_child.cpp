// The child of the mutex contract: takes the named mutex, makes the marker file once it
// holds it, runs on for the given seconds and ends as a process that dies, without
// releasing the mutex.
//   contract_mutex_child NAME MARKER SECONDS
#include <cstdlib>

#include "platform/platform.h"

int main(int argc, char** argv) {
  using namespace mtasetup;
  if (argc != 4) return 64;
  Platform& p = platform();
  const Handle mutex = p.createMutex(p.ansiToText(argv[1]));
  if (mutex == 0 || p.waitForSingleObject(mutex, kInfinite) != kWaitObject0) return 65;
  const Handle marker =
      p.createFile(p.ansiToText(argv[2]), kGenericWrite, 0, kCreateAlways, kFileAttributeNormal);
  if (marker == kInvalidHandle) return 66;
  p.closeHandle(marker);
  p.sleep(static_cast<uint32_t>(std::atoi(argv[3])) * 1000);
  std::_Exit(0);
}
