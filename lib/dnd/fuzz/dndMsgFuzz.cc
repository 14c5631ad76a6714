// Received command messages: the header, then the arguments, in the receiving order; the
// same bytes as a length-prefixed list. A message that reads back must serialise to the
// bytes it came from.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "dndMsg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    DnDMsg msg;
    DnDMsg_Init(&msg);
    if (DnDMsg_UnserializeHeader(&msg, data, size) == DNDMSG_SUCCESS &&
        DnDMsg_UnserializeArgs(&msg, data + DNDMSG_HEADERSIZE_V3, size - DNDMSG_HEADERSIZE_V3) ==
            DNDMSG_SUCCESS) {
        for (uint32 i = 0; i < DnDMsg_NumArgs(&msg); i++) {
            DynBuf *arg = DnDMsg_GetArg(&msg, i);
            if (arg->size > DNDMSG_MAX_ARG_SIZE) {
                abort();
            }
        }
        DynBuf out;
        DynBuf_Init(&out);
        if (DnDMsg_Serialize(&msg, &out) && msg.nargs == DnDMsg_NumArgs(&msg) &&
            msg.expectedArgsSize == out.size - DNDMSG_HEADERSIZE_V3 &&
            (out.size > size || memcmp(out.data, data, out.size) != 0)) {
            abort();
        }
        DynBuf_Destroy(&out);
    }
    DnDMsg_Destroy(&msg);

    DynBufArray list;
    DynBufArray_Init(&list, 0, sizeof(DynBuf));
    DnD_UnserializeBufList(data, size, &list);
    DnD_DestroyBufList(&list);
    return 0;
}
