// Version 3 copy/paste and drag-and-drop command messages: a command number and ordered
// byte-string arguments, with the serialised form shared with the guest agent.
#pragma once

#include "dynbuf.h"
#include "vm_basic_types.h"

#define DNDMSG_VERSION 3
#define DNDMSG_HEADERSIZE_V3 13
// Arguments a message may hold; a received header may announce one fewer.
#define DNDMSG_MAX_ARGS 64
// Largest total argument size a received header may announce.
#define DNDMSG_MAX_ARGSZ 0x3ffff2
// Largest single received argument.
#define DNDMSG_MAX_ARG_SIZE 0x3ffff3
#define DNDMSG_MAX_CMD 23

// Commands of the copy/paste channel.
enum CopyPasteCmd {
    CP_CMD_REQUEST_CLIPBOARD = 1,  // host to guest, no argument
    CP_CMD_GUEST_CLIPBOARD = 2,    // guest to host, the serialised clipboard
    CP_CMD_HOST_CLIPBOARD = 3,     // host to guest, the serialised clipboard
    CP_CMD_FILES_SENT = 4,         // host to guest, one byte: 1 sent, 0 not
    CP_CMD_REQUEST_FILES = 5,      // guest to host, the guest's file root
};

// Commands of the drag-and-drop channel.
enum DnDCmd {
    DND_CMD_GH_ACCEPT_DRAG = 2,       // host to guest, x and y
    DND_CMD_GH_CANCEL = 3,            // host to guest, no argument
    DND_CMD_GH_DRAG_ENTER = 5,        // guest to host, the serialised clipboard
    DND_CMD_GH_CANCELLED = 6,         // guest to host, no argument
    DND_CMD_HG_DRAG_ENTER = 7,        // host to guest, the serialised clipboard
    DND_CMD_HG_DRAG_START = 8,        // host to guest, no argument
    DND_CMD_HG_CANCEL = 9,            // host to guest, no argument
    DND_CMD_HG_DROP = 10,             // host to guest, the serialised clipboard
    DND_CMD_HG_FILE_COPY_DONE = 11,   // host to guest, a flag byte and the guest file root
    DND_CMD_HG_DRAG_ENTER_DONE = 12,  // guest to host, x and y
    DND_CMD_HG_DRAG_START_DONE = 13,  // guest to host, no argument
    DND_CMD_HG_FEEDBACK = 14,         // guest to host, the drop effect
    DND_CMD_HG_REQUEST_FILES = 15,    // guest to host, the guest's file root
    DND_CMD_UPDATE_DET_WND = 17,      // host to guest, a flag byte and the window id
    DND_CMD_HOST_CAPS = 18,           // host to guest, the protocol level and a word
    DND_CMD_GUEST_CAPS = 19,          // guest to host, a word and the capability word
    DND_CMD_HG_MOUSE = 20,            // host to guest, x and y
    DND_CMD_GH_PRIVATE_DROP = 21,     // host to guest, x and y
    DND_CMD_GH_DRAG_OUTSIDE = 23,     // host to guest, no argument
};

// Results of the two unserialise operations.
enum DnDMsgErr {
    DNDMSG_SUCCESS = 0,
    DNDMSG_INPUT_ERR = 1,  // an argument's bytes were missing
    DNDMSG_NOMEM = 2,
    DNDMSG_INPUT_TOO_SMALL = 3,
    DNDMSG_INVALID = 4,
};

struct DnDMsg {
    uint8 version;
    uint32 cmd;
    uint32 nargs;             // announced by a received header
    uint32 expectedArgsSize;  // announced by a received header
    DynBufArray args;         // of DynBuf, each owned by the message
};

void DnDMsg_Init(DnDMsg *msg);
void DnDMsg_Destroy(DnDMsg *msg);
uint32 DnDMsg_GetCmd(const DnDMsg *msg);
void DnDMsg_SetCmd(DnDMsg *msg, uint32 cmd);
uint32 DnDMsg_NumArgs(const DnDMsg *msg);
// The argument at index (owned by the message), or NULL past the end.
DynBuf *DnDMsg_GetArg(DnDMsg *msg, uint32 index);
// FALSE when the message holds DNDMSG_MAX_ARGS arguments or memory runs out.
Bool DnDMsg_AppendArg(DnDMsg *msg, const void *buf, size_t len);
// Appends the serialised message; the count and total are computed from the arguments.
Bool DnDMsg_Serialize(DnDMsg *msg, DynBuf *out);
// Reads the 13-byte header; a DnDMsgErr.
int DnDMsg_UnserializeHeader(DnDMsg *msg, const void *buf, size_t len);
// Reads the announced arguments from the bytes after the header; a DnDMsgErr. On failure
// the message holds no arguments.
int DnDMsg_UnserializeArgs(DnDMsg *msg, const void *buf, size_t len);

// Reads length-prefixed byte strings until the input is used up, each into its own DynBuf
// appended to list (an initialised array of DynBuf). On malformed input the array is
// emptied and its storage freed.
Bool DnD_UnserializeBufList(const void *buf, size_t len, DynBufArray *list);
// Frees every DynBuf element of the array, empties it and frees its storage.
void DnD_DestroyBufList(DynBufArray *list);
