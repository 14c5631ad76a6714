// Binary property lists: what is read is written again, and that reads back and writes the
// same bytes (compared as bytes: NaN never equals itself).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "cfPropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CFDataRef bytes = CFDataCreateWithBytesNoCopy(NULL, data, (CFIndex)size, kCFAllocatorNull);
    CFPropertyListRef plist = CFPropertyListCreateWithData(NULL, bytes, 0, NULL, NULL);
    CFRelease(bytes);
    if (plist == NULL) {
        return 0;
    }
    CFDataRef again =
        CFPropertyListCreateData(NULL, plist, kCFPropertyListBinaryFormat_v1_0, 0, NULL);
    if (again == NULL) {
        abort();  // whatever was read has a binary form
    }
    CFPropertyListRef copy = CFPropertyListCreateWithData(NULL, again, 0, NULL, NULL);
    CFDataRef third = copy != NULL ? CFPropertyListCreateData(
                                         NULL, copy, kCFPropertyListBinaryFormat_v1_0, 0, NULL)
                                   : NULL;
    if (third == NULL || CFDataGetLength(third) != CFDataGetLength(again) ||
        memcmp(CFDataGetBytePtr(third), CFDataGetBytePtr(again), CFDataGetLength(again)) != 0) {
        abort();
    }
    CFRelease(third);
    CFRelease(copy);
    CFRelease(again);
    CFRelease(plist);
    return 0;
}
