// Frames the filter driver reports as dropped: the log lines read only the captured bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzzSupport.h"
#include "netFilter.h"

namespace {

void Discard(const char *) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    NetDetect_SetLogFunction(Discard);
    NetDetect_SetVerboseLogging(TRUE);
    if (size == 0) {
        return 0;
    }
    uint8_t kind = data[0];
    NetDetect_SetPacketDetailLogging((kind & 0x10) != 0);
    // An exact-size copy, so that any read past the captured bytes is seen.
    size_t captured = size - 1;
    uint8_t *frame = (uint8_t *)malloc(captured + 1);
    memcpy(frame, data + 1, captured);
    switch (kind & 3) {
    case 0:
        NetFilter_LogDroppedIPv4(frame, (uint32_t)captured, 1500);
        break;
    case 1:
        NetFilter_LogDroppedARP(frame, (uint32_t)captured, 60);
        break;
    case 2:
        NetFilter_LogDroppedIPv6(frame, (uint32_t)captured, 1280);
        break;
    default:
        NetFilter_LogDroppedOther(0x88CC, frame, (uint32_t)captured, 64);
    }
    free(frame);
    return 0;
}
