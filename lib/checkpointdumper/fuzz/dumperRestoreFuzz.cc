// Restores arbitrary bytes as a checkpoint file: every group, its items and blocks.
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "dumper.h"
#include "fuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static char path[] = "dumperRestoreFuzz.vmsn";
    if (!fuzz::WriteFile(path, data, size)) {
        return 0;
    }
    Dumper *d = Dumper_Create(NULL, NULL);
    if (Dumper_BeginRestore(d, path, FALSE, TRUE) == DUMPER_SUCCESS) {
        uint32 numGroups = d->numGroups;
        for (uint32 g = 0; g < numGroups; g++) {
            char name[DUMPER_NAME_SIZE];
            memcpy(name, d->groups[g].name, sizeof name);
            if (!Dumper_BeginRestoreGroup(d, name)) {
                continue;
            }
            // Ask for names that seeds use, in and out of order, then let the group end walk
            // the rest.
            uint64 value = 0;
            Dumper_ReadItem(d, "last", -1, -1, &value, 4);
            Dumper_ReadItem(d, "a", -1, -1, &value, 8);
            uint64 len = ~0ull;
            if (Dumper_BeginReadBlock(d, "b", 1, -1, &len)) {
                std::vector<uint8_t> buf(len < (1u << 20) ? len : (1u << 20));
                Dumper_ReadBlock(d, buf.data(), buf.size());
                Dumper_EndReadBlock(d);
            }
            Dumper_HasItem(d, "n", 3, -1);
            Dumper_EndRestoreGroup(d, name);
        }
        Dumper_EndRestore(d, FALSE);
    }
    Dumper_Destroy(d);
    unlink(path);
    return 0;
}
