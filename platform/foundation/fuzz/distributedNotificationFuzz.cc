// Datagrams another process of the user sends to this process's notification inbox.
#include <stdint.h>

#include "fuzzSupport.h"
#include "notificationCenter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    foundation::DistributedNotificationCenter::defaultCenter().deliverDatagram(data, size);
    return 0;
}
