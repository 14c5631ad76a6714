// VMIPC wire records as a peer sends them, checked against this process as the sender.
#include <stdint.h>
#include <unistd.h>

#include "fuzzSupport.h"
#include "vmipcWireRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static VMIPCLastMessageIDs ids;
    CFDataRef bytes = CFDataCreateWithBytesNoCopy(NULL, data, (CFIndex)size, kCFAllocatorNull);
    VMIPCWireRecord record;
    if (VMIPCWire_Decode(bytes, getpid(), &record)) {
        ids.accept(record.psn, record.messageID);
        VMIPCWire_Clear(&record);
    }
    CFRelease(bytes);
    return 0;
}
