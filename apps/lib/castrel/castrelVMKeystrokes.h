// Keystrokes typed into a running VM: a text of characters and angle-bracket tags becomes a
// list of PC scan-code events (US 101-key layout), sent to the VM process in one request.
// A keymap file "us101" below the library folder may override the codes of letters and digits.
#pragma once

#include <vector>

#include "castrelEvents.h"
#include "castrelMsg.h"
#include "vm_basic_types.h"

#define QUIB_COMMAND_KEYSTROKES 7

// Flag bits of a key event as the VM process reads them.
#define QUIB_KEY_PRESS 0x1
#define QUIB_KEY_RELEASE 0x2
#define QUIB_KEY_CONTROL 0x4
#define QUIB_KEY_SHIFT 0x8
#define QUIB_KEY_ALT 0x10

// One event of the request, 20 bytes little-endian.
#pragma pack(push, 1)
struct QuibKeyEvent {
    uint32 flags;
    uint32 scanCode;
    uint32 reserved1;
    uint32 reserved2;
    uint32 one;
};
#pragma pack(pop)
static_assert(sizeof(QuibKeyEvent) == 20, "key event layout");

// Length of the request without credential and events.
#define QUIB_KEYSTROKES_REQUEST_FIXED_LENGTH 76

// The job carries only an error. A text holding a character no key names fails with
// QUIB_E_INVALID_ARG and sends nothing.
QuibHandle QuibVM_TypeKeystrokesInGuest(QuibHandle vmHandle, const char *keystrokes, uint32 options,
                                        QuibEventProc callback, void *clientData);

// Makes sure the process-wide scan-code dictionary is loaded; without the keymap file it stays
// absent and the next call tries again. Safe to call from several threads.
void CastrelLoadScanCodeTable(void);

// The events of text with the dictionary loaded now; FALSE (events unspecified) when a
// character has no key.
Bool CastrelParseKeystrokes(const char *text, std::vector<QuibKeyEvent> *events);
