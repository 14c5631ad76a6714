// XML property lists.
#include <stdint.h>

#include "cfPropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The data wraps the fuzzer's buffer without copying it, and kCFAllocatorNull keeps its
    // release from freeing memory the fuzzer owns.
    CFDataRef bytes = CFDataCreateWithBytesNoCopy(NULL, data, (CFIndex)size, kCFAllocatorNull);
    CFPropertyListRef plist = CFPropertyListCreateWithData(NULL, bytes, 0, NULL, NULL);
    if (plist != NULL) {
        CFRelease(plist);
    }
    CFRelease(bytes);
    return 0;
}
