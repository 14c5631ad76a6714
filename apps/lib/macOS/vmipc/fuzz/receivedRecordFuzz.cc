// A wire record a peer sends the server's port, as the receive path takes it once its bytes
// arrived: decoded against this process as the sender, then handed to the receiving server on
// the main thread. The first byte's low bit picks whether the rest is the record, or the
// message dictionary (a property list) of a record this process sends itself. A record that decodes has its positive message id replaced by the next of
// a count of this target's own, so that the order check lets it through to the listeners
// (ids of 0 and below are kept, and refused). Nothing may stop the program.
#include <stdint.h>
#include <unistd.h>

#include "foundationObject.h"
#include "fuzzSupport.h"
#include "vmipc.h"
#include "vmipcWireRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static VMIPCServer *server = [] {
        auto *made = (new VMIPCServer)->init();
        made->setAllowIncomingMessages(true);
        return made;
    }();
    static int32 nextID = 0;
    NSAutoreleasePool pool;
    if (size == 0) {
        return 0;
    }
    ProcessSerialNumber psn;
    GetCurrentProcess(&psn);
    CFDataRef bytes =
        CFDataCreateWithBytesNoCopy(NULL, data + 1, (CFIndex)size - 1, kCFAllocatorNull);
    if ((data[0] & 1) != 0) {
        CFPropertyListRef plist = CFPropertyListCreateWithData(NULL, bytes, 0, NULL, NULL);
        CFRelease(bytes);
        bytes = nullptr;
        if (plist != NULL && CFGetTypeID(plist) == CFDictionaryGetTypeID()) {
            bytes = VMIPCWire_Encode((CFDictionaryRef)plist, ProcessSerialNumber_ToInt64(&psn),
                                     1, (data[0] & 2) != 0);
        }
        if (plist != NULL) {
            CFRelease(plist);
        }
        if (bytes == nullptr) {
            return 0;
        }
    }
    VMIPCWireRecord record = {};
    if (VMIPCWire_Decode(bytes, getpid(), &record)) {
        if (record.messageID > 0 && nextID < INT32_MAX) {
            record.messageID = ++nextID;
        }
        server->onRemoteMessageReceived(record);
        VMIPCWire_Clear(&record);
    }
    CFRelease(bytes);
    // Registrations of this process are dropped again, so the tables stay small.
    server->removeClient(ProcessSerialNumber_ToInt64(&psn));
    return 0;
}
