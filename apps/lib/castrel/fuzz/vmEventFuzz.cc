// Feeds event messages of a VM process through the reader of the automation socket into the
// event processing of a VM handle with subscribers: every header gets the event flag and
// cookie 0, so each input message reaches the VM's event code.
#include "castrelEvents.h"
#include "castrelReplyFeed.h"
#include "castrelVMMessages.h"

namespace {

void Ignore(QuibHandle, int32, QuibHandle, void *) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    castrelfuzz::StartEngine();
    castrelfuzz::FuzzVM fuzz;
    if (fuzz.vm == NULL) {
        return 0;
    }
    fuzz.record->propertyCache = new QuibPropertyList(nullptr);
    for (int32 type : {1, 17, 18, 20, 23, 24, 27}) {
        Quib_SubscribeToEvents(fuzz.handle, type, Ignore, NULL);
    }
    // Events of the VM as a whole: cookie 0.
    const uint64 vmEvent = 0;
    fuzz.Feed(data, size, &vmEvent, QUIBMSG_COMMON_FLAG_EVENT);
    CastrelVMFreeAllUIMessages(&fuzz.vm->ownRuntime);
    QuibPropertyList_Clear(fuzz.record->propertyCache);
    delete fuzz.record->propertyCache;
    fuzz.record->propertyCache = NULL;
    return 0;
}
