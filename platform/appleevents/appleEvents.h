// Apple events between applications of this host. Events are built from a parameter format
// and "sent" to an observer kept in this process, which stands for the target application.
#pragma once

#include <stddef.h>

#include "vm_basic_types.h"

typedef int32 OSStatus;
typedef uint32 OSType;
typedef uint32 DescType;
typedef uint32 AEKeyword;
typedef char **Handle;

#define AE_FOUR_CHAR(a, b, c, d) \
    (((uint32)(a) << 24) | ((uint32)(b) << 16) | ((uint32)(c) << 8) | (uint32)(d))

#define typeNull AE_FOUR_CHAR('n', 'u', 'l', 'l')
#define typeChar AE_FOUR_CHAR('T', 'E', 'X', 'T')
#define typeProcessSerialNumber AE_FOUR_CHAR('p', 's', 'n', ' ')
#define typeAppleEvent AE_FOUR_CHAR('a', 'e', 'v', 't')
#define keyDirectObject AE_FOUR_CHAR('-', '-', '-', '-')

#define kAutoGenerateReturnID (-1)
#define kAnyTransactionID 0
#define kAENoReply 0x1

#define noErr 0
#define errAEBuildSyntaxError (-1740)
#define errAENotAEDesc (-1701)
#define errAEEventNotHandled (-1708)
#define memFullErr (-108)

// Syntax errors of a parameter format.
enum {
    aeBuildSyntaxNoErr = 0,
    aeBuildSyntaxBadToken = 1,
    aeBuildSyntaxNoCloseParen = 6,
    aeBuildSyntaxMissingQuote = 10,
    aeBuildSyntaxNoColon = 15,
};

struct AEDesc {
    DescType descriptorType;
    void *dataHandle;
};
typedef AEDesc AppleEvent;

struct AEBuildError {
    uint32 fError;
    uint32 fErrorPos;
};

// Parameters: a comma-separated list of keyword:value, a keyword in single quotes, a value
// TYPE(@) taking the next argument (for 'TEXT' a C string) or TYPE() with no data.
OSStatus AEBuildAppleEvent(uint32 eventClass, uint32 eventID, DescType addressType,
                           const void *addressData, size_t addressLength, int16 returnID,
                           int32 transactionID, AppleEvent *result, AEBuildError *error,
                           const char *paramsFmt, ...);
OSStatus AESendMessage(const AppleEvent *event, AppleEvent *reply, int32 sendMode,
                       long timeOutInTicks);
// A new handle with a readable form of desc; free it with DisposeHandle.
OSStatus AEPrintDescToHandle(const AEDesc *desc, Handle *result);
void DisposeHandle(Handle handle);
OSStatus AEDisposeDesc(AEDesc *desc);

// What an application receives: the event's class and id, the target's bytes and the
// parameters by keyword.
struct AppleEventsReceived {
    uint32 eventClass;
    uint32 eventID;
    DescType addressType;
    const void *address;
    size_t addressLength;
    int32 sendMode;
};
typedef OSStatus (*AppleEventsReceiver)(const AppleEventsReceived *event, const AppleEvent *desc,
                                        void *clientData);
// The receiver that stands for every target. Without one, events are dropped; a sender
// waiting for a reply gets errAEEventNotHandled.
void AppleEvents_SetReceiver(AppleEventsReceiver receiver, void *clientData);
// A parameter's type and a copy of its data (caller frees; NULL when absent).
char *AppleEvents_CopyParameter(const AppleEvent *event, AEKeyword keyword, DescType *outType,
                                size_t *outLength);
