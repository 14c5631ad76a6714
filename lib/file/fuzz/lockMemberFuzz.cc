// Reads arbitrary bytes as a member file of a lock directory and judges what parses, as a
// locker does with the member files other processes and hosts leave there.
#include <stdint.h>

#include <string>

#include "fileLockInt.h"
#include "fuzzSupport.h"
#include "unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static const std::string lockDir = fuzz::ScratchFolder();
    static const std::string member = lockDir + "/M00001.lck";
    if (!fuzz::WriteFile(member.c_str(), data, size)) {
        return 0;
    }
    char buffer[FILELOCK_DATA_SIZE + 1];
    LockValues values = {};
    if (FileLockMemberValues(lockDir.c_str(), "M00001.lck", buffer, FILELOCK_DATA_SIZE, &values) ==
        0) {
        if (FileLockMachineIDMatch(FileLockGetMachineID(), values.machineID)) {
            FileLockValidOwner(values.executionID, values.payload);
        }
        Unicode_Free(values.memberName);
    }
    return 0;
}
