// Reads the fault-tolerance state a VM process publishes under "rux/ft": the state word the
// tree change computes, and the secondary a query finds there.
//
// Input: a first byte of options (bit 0 queries by UUID, bits 1-2 the queried index), then
// records of 3 bytes {node, kind, value}: node picks a field from the table below; kind even
// writes a text of the table by value, kind odd writes value as a signed number.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "castrelCallback.h"
#include "castrelHost.h"
#include "castrelProperties.h"
#include "castrelVM.h"
#include "castrelVMFaultTolerance.h"
#include "castrelVMTreeFeed.h"
#include "castrelReplyFeed.h"

namespace {

const char *const kFields[] = {
    "rux/ft/role",
    "rux/ft/cmd/failover",
    "rux/ft/out/status",
    "rux/ft/uuid",
    "rux/ft/cfg/generation",
    "rux/ft/cfg/secondary/#secondary0/uuid",
    "rux/ft/cfg/secondary/#secondary0/ruxFilePath",
    "rux/ft/cfg/secondary/#secondary0/enabled",
    "rux/ft/cfg/secondary/#secondary0/valid",
    "rux/ft/cfg/secondary/#secondary1/uuid",
    "rux/ft/cfg/primary/uuid",
};
const char *const kTexts[] = {
    "sync", "running", "none", "syncing", "1", "0", "2", "-1", "",
    "56 4d 11 22 33 44 55 66-77 88 99 aa bb cc dd ee", "/tmp/secondary.rux", "true", "false",
};
const char kQueriedUuid[] = "56 4d 11 22 33 44 55 66-77 88 99 aa bb cc dd ee";

using castrelfuzz::Count;
DudoDbH &db = castrelfuzz::treeDb;
DudoCtxH &writer = castrelfuzz::vmWriter;

void Start()
{
    static const bool started = [] {
        castrelfuzz::StartEngine();
        return true;
    }();
    (void)started;
    castrelfuzz::DeclareVMTree();
}

void Query(QuibHandle vmHandle, bool byUuid, int32 index)
{
    QuibHandle job = QuibVM_FaultToleranceQuerySecondary(vmHandle, byUuid ? kQueriedUuid : NULL,
                                                         index, NULL, NULL);
    if (job == 0) {
        return;
    }
    Bool done = FALSE;
    if (QuibJob_CheckCompletion(job, &done) != QUIB_OK || !done) {
        abort();  // the query reads the tree in line
    }
    if (QuibJob_GetError(job) == QUIB_OK) {
        char *uuid = NULL, *path = NULL;
        Bool enabled = FALSE;
        if (Quib_GetProperties(job, FT_SECONDARY_UUID, &uuid, FT_SECONDARY_RUX_PATH, &path,
                               FT_SECONDARY_ENABLED, &enabled, 0) != QUIB_OK ||
            uuid == NULL || path == NULL || uuid[0] == '\0' || path[0] == '\0' ||
            (byUuid && strcmp(uuid, kQueriedUuid) != 0)) {
            abort();  // a found secondary has its UUID and path
        }
        free(uuid);
        free(path);
    }
    Quib_ReleaseHandle(job);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Start();
    if (size < 1) {
        return 0;
    }
    uint8 options = data[0];
    (void)Dudo_SetCurrentPath(writer, "/");
    for (size_t at = 1; at + 3 <= size; at += 3) {
        const uint8_t *r = data + at;
        std::string path = std::string("/vm/#1/") + kFields[r[0] % Count(kFields)];
        std::string text =
            r[1] % 2 == 0 ? kTexts[r[2] % Count(kTexts)] : std::to_string((int8)r[2]);
        (void)Dudo_Set(writer, path.c_str(), text.c_str());
    }

    {
        castrelfuzz::FuzzVM fuzz;
        if (fuzz.vm == NULL) {
            abort();
        }
        fuzz.record->dudoPath = strdup("/vm/#1");
        if (Dudo_AllocCtx(db, &fuzz.record->dudoContext) < 0) {
            abort();
        }
        DudoUpdateInfo change = {};
        change.action = DUDO_ACTION_SET;
        change.path = "/vm/#1/rux/ft/role";
        CastrelVMFaultToleranceDUDOCallback(fuzz.vm, &change);
        uint32 state = fuzz.vm->ownRuntime.faultToleranceState;
        // The same tree read again gives the same word.
        CastrelVMFaultToleranceDUDOCallback(fuzz.vm, &change);
        if (fuzz.vm->ownRuntime.faultToleranceState != state) {
            abort();
        }
        Query(fuzz.handle, (options & 1) != 0, (options >> 1) & 3);
        QuibVMUpdateRecordReplayState(fuzz.vm, 0);
    }
    CastrelReapHandles();
    (void)Dudo_Unset(writer, "/vm/#1/rux/ft");
    return 0;
}
