// The flat form of a descriptor as it arrives at an inbox: read, walked (every property list
// in a 'VPst' item parsed, every item coerced to an integer and to text), printed, and written
// again, which gives the same bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "appleEvents.h"
#include "cfPropertyList.h"
#include "fuzzSupport.h"

namespace {

#define typePropertyList AE_FOUR_CHAR('V', 'P', 's', 't')

void Walk(const AEDesc *desc)
{
    long count = 0;
    if (AECountItems(desc, &count) != noErr) {
        if (desc->descriptorType == typePropertyList) {
            Size size = AEGetDescDataSize(desc);
            std::string bytes((size_t)size, '\0');
            AEGetDescData(desc, bytes.data(), size);
            CFDataRef data = CFDataCreateWithBytesNoCopy(NULL, (const uint8 *)bytes.data(), size,
                                                         kCFAllocatorNull);
            CFPropertyListRef plist = CFPropertyListCreateWithData(NULL, data, 0, NULL, NULL);
            if (plist != NULL) {
                CFRelease(plist);
            }
            CFRelease(data);
        }
        return;
    }
    for (long i = 1; i <= count; i++) {
        AEKeyword keyword;
        AEDesc item;
        int32 value;
        char text[16];
        if (AEGetNthDesc(desc, i, typeWildCard, &keyword, &item) == noErr) {
            Walk(&item);
            AEDisposeDesc(&item);
        }
        if (desc->descriptorType != typeAEList) {
            AEGetParamPtr(desc, keyword, typeSInt32, NULL, &value, sizeof value, NULL);
            AEGetParamPtr(desc, keyword, typeUTF8Text, NULL, text, sizeof text, NULL);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    AEDesc desc;
    if (AppleEvents_Unflatten(data, size, &desc) != noErr) {
        return 0;
    }
    Walk(&desc);
    Handle printed = NULL;
    if (AEPrintDescToHandle(&desc, &printed) != noErr) {
        abort();
    }
    DisposeHandle(printed);
    Handle flat = NULL;
    if (AppleEvents_Flatten(&desc, &flat) != noErr) {
        abort();
    }
    // A 'null' at the top keeps no data; anything else is written as it was read.
    if (desc.descriptorType != typeNull &&
        ((size_t)AppleEvents_HandleSize(flat) != size || memcmp(*flat, data, size) != 0)) {
        abort();
    }
    DisposeHandle(flat);
    AEDisposeDesc(&desc);
    return 0;
}
