// A "message" dictionary from a peer, dispatched to a server as if its sender were this
// process (the serial number in its user information is made ours, so that the control
// messages' tables are read rather than refused at the sender check).
#include <stdint.h>

#include <vector>

#include "cfNumber.h"
#include "fuzzSupport.h"
#include "vmipc.h"

namespace {

CFMutableDictionaryRef MutableCopy(CFDictionaryRef d)
{
    CFMutableDictionaryRef copy = CFDictionaryCreateMutable(NULL, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    CFIndex n = CFDictionaryGetCount(d);
    std::vector<const void *> keys(n), values(n);
    CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
    for (CFIndex i = 0; i < n; i++) {
        CFDictionarySetValue(copy, keys[i], values[i]);
    }
    return copy;
}

uint64 OwnSerialNumber()
{
    ProcessSerialNumber psn;
    GetCurrentProcess(&psn);
    return ProcessSerialNumber_ToInt64(&psn);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static VMIPCServer *server = (new VMIPCServer)->init();
    NSAutoreleasePool pool;
    CFDataRef bytes = CFDataCreateWithBytesNoCopy(NULL, data, (CFIndex)size, kCFAllocatorNull);
    CFPropertyListRef plist = CFPropertyListCreateWithData(NULL, bytes, 0, NULL, NULL);
    CFRelease(bytes);
    if (plist == NULL || CFGetTypeID(plist) != CFDictionaryGetTypeID()) {
        if (plist != NULL) {
            CFRelease(plist);
        }
        return 0;
    }
    CFMutableDictionaryRef message = MutableCopy((CFDictionaryRef)plist);
    CFRelease(plist);
    CFTypeRef info = CFDictionaryGetValue(message, CFSTR("userInfo"));
    if (info != NULL && CFGetTypeID(info) == CFDictionaryGetTypeID()) {
        CFMutableDictionaryRef own = MutableCopy((CFDictionaryRef)info);
        uint64 value = OwnSerialNumber();
        CFNumberRef n = CFNumberCreate(NULL, kCFNumberSInt64Type, &value);
        CFDictionarySetValue(own, CFSTR(VMIPC_PARAM_PSN), n);
        CFDictionarySetValue(message, CFSTR("userInfo"), own);
        CFRelease(n);
        CFRelease(own);
    }
    auto m =
        NSAdopt((new VMIPCMessage)
                    ->initWithInfo(static_cast<NSDictionary *>(NSObjectFromPropertyList(message))));
    (void)m->description();
    server->dispatchMessageToLocalListeners(m.get());
    m.reset();
    CFRelease(message);
    // Registrations of this process are dropped again, so the tables stay small.
    server->removeClient(OwnSerialNumber());
    return 0;
}
