// Received packets: the input is a run of packets, each preceded by a 2-byte little-endian
// length, added one after the other to one receiving buffer.
#include <stdint.h>
#include <stdlib.h>

#include "dndTransport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    DnDTransportBuffer buf;
    DnDTransportBuffer_Init(&buf);
    while (size >= 2) {
        size_t len = data[0] | (size_t)data[1] << 8;
        data += 2;
        size -= 2;
        if (len > size) {
            len = size;
        }
        if (DnDTransportBuffer_AddPacket(&buf, data, len) &&
            (buf.buffer == NULL || buf.offset > buf.totalSize ||
             buf.totalSize > DND_MAX_TRANSPORT_MSG_SIZE)) {
            abort();
        }
        data += len;
        size -= len;
    }
    DnDTransportBuffer_Reset(&buf);
    return 0;
}
