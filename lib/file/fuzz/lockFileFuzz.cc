// Reads arbitrary bytes as a plain lock file, the "<pid> <machine ID>" line that a device lock
// or an old-style lock in place of a lock directory holds, and judges it as a locker does: held,
// or stale and removed.
#include <stdint.h>

#include <string>

#include "fileLockInt.h"
#include "fuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static const std::string lockFile = fuzz::ScratchFolder() + "/vm.rux.lck";
    if (!fuzz::WriteFile(lockFile.c_str(), data, size)) {
        return 0;
    }
    FileLockExamineLockFile(lockFile.c_str(), FALSE);
    return 0;
}
