// A VM configuration text and a snapshot descriptor text, split at the first zero byte, read
// into a configuration record; what reads is written back to texts and read again, and its
// snapshot files are listed.
#include <stdlib.h>

#include <string>

#include "fuzzSupport.h"
#include "msg.h"
#include "snapshotInt.h"
#include "unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (Unicode_Init(0, NULL, NULL), fuzz::Prepare(), true);
    (void)ready;
    fuzz::Input input(data, size);
    std::string vmText = input.Piece();
    std::string vmsdText = input.Rest();
    SnapshotConfigInfo *info = NULL;
    if (SNAPSHOT_IS_SUCCESS(
            SnapshotConfigInfoReadFromBuffers(vmText.c_str(), vmsdText.c_str(), &info))) {
        char *vmOut = NULL, *vmsdOut = NULL;
        size_t vmLen = 0, vmsdLen = 0;
        if (SNAPSHOT_IS_SUCCESS(
                SnapshotConfigInfoWriteToBuffers(info, &vmOut, &vmLen, &vmsdOut, &vmsdLen))) {
            SnapshotConfigInfo *again = NULL;
            if (!SNAPSHOT_IS_SUCCESS(SnapshotConfigInfoReadFromBuffers(vmOut, vmsdOut, &again))) {
                abort();  // what was written must read back
            }
            SnapshotConfigInfoFree(again);
            SnapshotStringList *list = NULL;
            int count = 0;
            int uid = info->lastUID;
            Snapshot_ListSnapshotFilesFromBuffers(vmOut, vmsdOut, uid, &list, &count);
            Snapshot_FreeStringList(list);
            free(vmOut);
            free(vmsdOut);
        }
        SnapshotConfigInfoFree(info);
    }
    Msg_Reset(FALSE);
    return 0;
}
