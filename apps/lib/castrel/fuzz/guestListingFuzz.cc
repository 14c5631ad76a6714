// Feeds the guest tools' reply to a listing through the reader of the automation socket: the
// first input byte picks the reader (directory page, file information, process list, and
// whether Windows-style names apply), the rest is the reply stream. The reply's cookie is
// set to the request's, so every input reaches the tagged-text readers.
#include "castrelCallback.h"
#include "castrelGuestListings.h"
#include "castrelGuestOps.h"
#include "castrelReplyFeed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    castrelfuzz::StartEngine();
    if (size < 1) {
        return 0;
    }
    castrelfuzz::FuzzVM fuzz;
    if (fuzz.vm == NULL) {
        return 0;
    }
    QuibHandle job = QuibJob_CreateJobWithCallback(NULL, NULL);
    struct Reader {
        int32 opCode;
        CastrelAsyncOpCompletionProc completion;
    } const readers[] = {
        {QUIB_COMMAND_LIST_DIRECTORY, QuibVMFinishListDirectory},
        {QUIB_COMMAND_GET_FILE_INFO, QuibVMFinishGetFileInfo},
        {QUIB_COMMAND_LIST_PROCESSES, QuibVMFinishListProcesses},
    };
    const Reader &reader = readers[(data[0] & 0x3) % 3];
    if (data[0] & 0x4) {
        fuzz.record->propertyCache = new QuibPropertyList(nullptr);
        fuzz.record->propertyCacheMask = ~0u;
        QuibPropertyList_SetInteger(fuzz.record->propertyCache, 4502, QUIB_GUEST_OS_FAMILY_WINDOWS);
    }
    CastrelAsyncOp *op = CastrelAsyncOp_AllocAsyncOp(reader.opCode, castrelfuzz::Hold,
                                                     reader.completion, NULL, fuzz.vm, job);
    if (op != NULL) {
        if (reader.opCode == QUIB_COMMAND_LIST_DIRECTORY) {
            op->slots[0].text = strdup("/d");
        }
        uint64 cookie = op->cookie;
        CastrelAsyncOp_StartAsyncOp(op);
        fuzz.Feed(data + 1, size - 1, &cookie);
        // A request still waiting is finished with its error.
        CastrelAsyncOp_AbortAllAsyncOpsForVM(fuzz.vm, QUIB_E_CANCELLED, 0);
    }
    if (fuzz.record->propertyCache != NULL) {
        QuibPropertyList_Clear(fuzz.record->propertyCache);
        delete fuzz.record->propertyCache;
        fuzz.record->propertyCache = NULL;
    }
    Quib_ReleaseHandle(job);
    return 0;
}
