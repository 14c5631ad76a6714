// Tracking files lie beside disks and may be damaged or crafted: any bytes must open as a
// tracker, an invalid tracker or a refusal, never a division by zero or a read past the map.
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "changeTracker.h"
#include "diskLib.h"
#include "fuzzSupport.h"

namespace {

std::string dir;
ChangeTracker *diskTracker;  // a disk's tracker, for the trackers of combined links

bool SetUpOnce()
{
    DiskLib_Init();
    dir = fuzz::ScratchFolder();
    ChangeTracker_Create((dir + "/top.vmdk").c_str(), 1024, 0, &diskTracker);
    return true;
}

uint64_t Le64(const uint8_t *p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) {
        v = v << 8 | p[i];
    }
    return v;
}

void Exercise(ChangeTracker *t)
{
    char uuid[CTK_UUID_TEXT_SIZE];
    uint32 epoch;
    if (ChangeTracker_GetCurrentChangeId(t, uuid, &epoch) != 0) {
        return;
    }
    ChangeTrackerChangeSet *set = NULL;
    if (ChangeTracker_QueryChanges(t, uuid, 1, ~0u, &set) == 0) {
        ChangeTrackerArea areas[8];
        uint32 n;
        uint64 covered;
        ChangeTracker_GetChangedAreas(set, 0, 8, areas, &n, &covered);
        ChangeTracker_FreeChangeSet(set);
    }
    ChangeTracker_RecordWrite(t, 0, t->capacity);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = SetUpOnce();
    (void)ready;
    if (size > 1 << 16) {
        return 0;
    }
    std::string disk = dir + "/disk.vmdk";
    std::string ctk = dir + "/disk-ctk.vmdk";
    uint64_t capacity = size >= 24 ? Le64(data + 16) % (1ull << 22) : 1024;
    for (Bool readOnly : {TRUE, FALSE}) {
        FILE *f = fopen(ctk.c_str(), "wb");
        fwrite(data, 1, size, f);
        fclose(f);
        ChangeTracker *t = NULL;
        if (ChangeTracker_Open(ctk.c_str(), disk.c_str(), readOnly, capacity, &t) == 0) {
            Exercise(t);
            ChangeTracker_Close(t);
        }
    }
    // A combined link keeps its own file, opened without the clean check.
    FILE *f = fopen(ctk.c_str(), "wb");
    fwrite(data, 1, size, f);
    fclose(f);
    ChangeTracker *kept = NULL;
    if (diskTracker != NULL &&
        ChangeTracker_DeriveForDisk(diskTracker, disk.c_str(), FALSE, TRUE, &kept) == 0 &&
        kept != NULL) {
        Exercise(kept);
        ChangeTracker_Close(kept);
    }
    unlink(ctk.c_str());
    return 0;
}
