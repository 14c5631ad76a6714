/*
 * Builds, serialises and parses command messages whose arguments are an array of separately owned
 * DynBufs. A sender initialises a message, sets the command, appends arguments and serialises it.
 * A receiver reads the header first, because the argument reader relies on the count and total
 * size it stores in the message. Appending, clearing and freeing go through the same few list
 * helpers, which the plain length-prefixed list reader shares.
 */
#include "dndMsg.h"

#include <stdlib.h>

#include "dndInt.h"

static DynBuf *DnDBufListAt(DynBufArray *list, size_t index)
{
    return (DynBuf *)list->buf.data + index;
}

// Appends an owned copy of the bytes as a new DynBuf element.
static Bool DnDBufListAppend(DynBufArray *list, const void *buf, size_t len)
{
    DynBuf item;
    DynBuf_Init(&item);
    if (!DynBuf_Append(&item, buf, len)) {
        DynBuf_Destroy(&item);
        return FALSE;
    }
    size_t count = DynBufArray_Count(list);
    // The array may move when it grows, so an element pointer taken earlier must not be used after
    // an append.
    if (!DynBufArray_SetCount(list, count + 1)) {
        DynBuf_Destroy(&item);
        return FALSE;
    }
    *DnDBufListAt(list, count) = item;
    return TRUE;
}

// Frees every element and leaves the array empty, keeping its storage.
static void DnDBufListClear(DynBufArray *list)
{
    // Shrinking the array does not free what its elements own, so each one is destroyed first.
    size_t count = DynBufArray_Count(list);
    for (size_t i = 0; i < count; i++) {
        DynBuf_Destroy(DnDBufListAt(list, i));
    }
    DynBufArray_SetCount(list, 0);
}

void DnD_DestroyBufList(DynBufArray *list)
{
    DnDBufListClear(list);
    DynBufArray_Destroy(list);
}

void DnDMsg_Init(DnDMsg *msg)
{
    // Command 0 is refused by the header reader, so a real one must be set before the message is
    // sent.
    msg->version = DNDMSG_VERSION;
    msg->cmd = 0;
    msg->nargs = 0;
    msg->expectedArgsSize = 0;
    DynBufArray_Init(&msg->args, 0, sizeof(DynBuf));
}

void DnDMsg_Destroy(DnDMsg *msg)
{
    DnD_DestroyBufList(&msg->args);
    msg->version = 0;
    msg->cmd = 0;
    msg->nargs = 0;
    msg->expectedArgsSize = 0;
}

uint32 DnDMsg_GetCmd(const DnDMsg *msg)
{
    return msg->cmd;
}

void DnDMsg_SetCmd(DnDMsg *msg, uint32 cmd)
{
    msg->cmd = cmd;
}

uint32 DnDMsg_NumArgs(const DnDMsg *msg)
{
    return (uint32)DynBufArray_Count(&msg->args);
}

DynBuf *DnDMsg_GetArg(DnDMsg *msg, uint32 index)
{
    return index < DnDMsg_NumArgs(msg) ? DnDBufListAt(&msg->args, index) : NULL;
}

Bool DnDMsg_AppendArg(DnDMsg *msg, const void *buf, size_t len)
{
    if (DnDMsg_NumArgs(msg) >= DNDMSG_MAX_ARGS) {
        return FALSE;
    }
    return DnDBufListAppend(&msg->args, buf, len);
}

Bool DnDMsg_Serialize(DnDMsg *msg, DynBuf *out)
{
    uint32 count = DnDMsg_NumArgs(msg);
    uint32 total = 0;
    for (uint32 i = 0; i < count; i++) {
        // The total counts each argument's 4-byte length prefix: arguments of 1 and 4 bytes give 5
        // + 8 = 13.
        total += (uint32)DnDMsg_GetArg(msg, i)->size + 4;
    }
    // The header is 1 + 4 + 4 + 4 = 13 bytes. If an append fails here or later, out keeps the part
    // already written.
    if (!DynBuf_Append(out, &msg->version, 1) || !DnDAppendU32(out, msg->cmd) ||
        !DnDAppendU32(out, count) || !DnDAppendU32(out, total)) {
        return FALSE;
    }
    for (uint32 i = 0; i < count; i++) {
        DynBuf *arg = DnDMsg_GetArg(msg, i);
        if (!DnDAppendU32(out, (uint32)arg->size) || !DynBuf_Append(out, arg->data, arg->size)) {
            return FALSE;
        }
    }
    return TRUE;
}

int DnDMsg_UnserializeHeader(DnDMsg *msg, const void *buf, size_t len)
{
    if (len < DNDMSG_HEADERSIZE_V3) {
        return DNDMSG_INPUT_TOO_SMALL;
    }
    DnDReadCursor c = {(const uint8 *)buf, len};
    if (!DnDCursorRead(&c, &msg->version, 1) || !DnDCursorReadU32(&c, &msg->cmd) ||
        !DnDCursorReadU32(&c, &msg->nargs) || !DnDCursorReadU32(&c, &msg->expectedArgsSize)) {
        return DNDMSG_INPUT_TOO_SMALL;
    }
    // The fields are already stored when they are checked, so after DNDMSG_INVALID the message
    // holds the refused values and must not go on to the argument reader. A version above 3
    // passes.
    if (msg->expectedArgsSize > DNDMSG_MAX_ARGSZ || msg->cmd == 0 || msg->cmd > DNDMSG_MAX_CMD ||
        msg->version < DNDMSG_VERSION || msg->nargs >= DNDMSG_MAX_ARGS) {
        return DNDMSG_INVALID;
    }
    return DNDMSG_SUCCESS;
}

static int DnDMsgReadArgs(DnDMsg *msg, DnDReadCursor *c)
{
    uint64 total = 0;
    for (uint32 i = 0; i < msg->nargs; i++) {
        uint32 argLen;
        if (!DnDCursorReadU32(c, &argLen)) {
            return DNDMSG_INPUT_TOO_SMALL;
        }
        // Summed in 64 bits, since a length near 0xffffffff plus 4 would wrap in 32. With 13
        // announced, arguments of 1 and 4 bytes bring the total to 5 and then 13, and any further
        // one is refused.
        total += 4 + (uint64)argLen;
        if (argLen > DNDMSG_MAX_ARG_SIZE || total > msg->expectedArgsSize) {
            return DNDMSG_INVALID;
        }
        if (argLen > c->left) {
            return DNDMSG_INPUT_ERR;
        }
        if (!DnDMsg_AppendArg(msg, c->pos, argLen)) {
            return DNDMSG_NOMEM;
        }
        DnDCursorSkip(c, argLen);
    }
    return DNDMSG_SUCCESS;
}

// Needs a header read successfully into the same message. Arguments are added behind any the
// message already holds, and a failure while reading them clears those as well.
int DnDMsg_UnserializeArgs(DnDMsg *msg, const void *buf, size_t len)
{
    if (len < msg->expectedArgsSize) {
        return DNDMSG_INPUT_TOO_SMALL;
    }
    // With no arguments announced the bytes are not looked at, whatever total the header gave.
    if (msg->nargs == 0) {
        return DNDMSG_SUCCESS;
    }
    DnDReadCursor c = {(const uint8 *)buf, len};
    int result = DnDMsgReadArgs(msg, &c);
    if (result != DNDMSG_SUCCESS) {
        DnDBufListClear(&msg->args);
    }
    return result;
}

// Empty input succeeds and adds nothing. A failure also frees elements that were in the list
// before the call, and the array must be initialised again before reuse.
Bool DnD_UnserializeBufList(const void *buf, size_t len, DynBufArray *list)
{
    DnDReadCursor c = {(const uint8 *)buf, len};
    while (c.left > 0) {
        uint32 itemLen;
        if (!DnDCursorReadU32(&c, &itemLen) || itemLen > c.left ||
            !DnDBufListAppend(list, c.pos, itemLen)) {
            DnD_DestroyBufList(list);
            return FALSE;
        }
        DnDCursorSkip(&c, itemLen);
    }
    return TRUE;
}
