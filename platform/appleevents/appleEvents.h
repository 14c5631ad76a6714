// Apple events between the applications of one user. Descriptors are values of a type code:
// plain data, lists, records (parameters by keyword) and Apple events (a record with a class,
// an id and a target). An application opens its inbox, a message port named by its pid and,
// when it has one, by its bundle identifier; handlers installed by class and id run on the
// run loop that holds the inbox, and what a handler puts in the reply goes back to a sender
// that waits for it. Only processes of the same user can reach an inbox.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "carbonProcesses.h"
#include "cfRunLoop.h"
#include "vm_basic_types.h"

typedef uint32 OSType;
typedef uint32 DescType;
typedef uint32 AEKeyword;
typedef uint32 AEEventClass;
typedef uint32 AEEventID;
typedef int16 AEReturnID;
typedef int32 AETransactionID;
typedef int32 AESendMode;
typedef long Size;
typedef char **Handle;
typedef void *SRefCon;

#define AE_FOUR_CHAR(a, b, c, d) \
    (((uint32)(a) << 24) | ((uint32)(b) << 16) | ((uint32)(c) << 8) | (uint32)(d))

#define typeNull AE_FOUR_CHAR('n', 'u', 'l', 'l')
#define typeBoolean AE_FOUR_CHAR('b', 'o', 'o', 'l')
#define typeSInt16 AE_FOUR_CHAR('s', 'h', 'o', 'r')
#define typeSInt32 AE_FOUR_CHAR('l', 'o', 'n', 'g')
#define typeChar AE_FOUR_CHAR('T', 'E', 'X', 'T')
#define typeUTF8Text AE_FOUR_CHAR('u', 't', 'f', '8')
#define typeProcessSerialNumber AE_FOUR_CHAR('p', 's', 'n', ' ')
#define typeApplicationBundleID AE_FOUR_CHAR('b', 'u', 'n', 'd')
#define typeAEList AE_FOUR_CHAR('l', 'i', 's', 't')
#define typeAERecord AE_FOUR_CHAR('r', 'e', 'c', 'o')
#define typeAppleEvent AE_FOUR_CHAR('a', 'e', 'v', 't')
#define typeWildCard AE_FOUR_CHAR('*', '*', '*', '*')
#define keyDirectObject AE_FOUR_CHAR('-', '-', '-', '-')
#define keyErrorNumber AE_FOUR_CHAR('e', 'r', 'r', 'n')
#define keyErrorString AE_FOUR_CHAR('e', 'r', 'r', 's')
#define kCoreEventClass AE_FOUR_CHAR('a', 'e', 'v', 't')
#define kAEQuitApplication AE_FOUR_CHAR('q', 'u', 'i', 't')
#define kAEAnswer AE_FOUR_CHAR('a', 'n', 's', 'r')
#define kAEOpenDocuments AE_FOUR_CHAR('o', 'd', 'o', 'c')
// An alias names a file by its path: the UTF-8 bytes of a plain 'alis' descriptor.
#define typeAlias AE_FOUR_CHAR('a', 'l', 'i', 's')

#define kAutoGenerateReturnID (-1)
#define kAnyTransactionID 0
#define kAENoReply 0x1
#define kAEWaitReply 0x3
#define kAEDefaultTimeout (-1)  // one minute
#define kNoTimeOut (-2)

#ifndef noErr
#define noErr 0
#endif
#define userCanceledErr (-128)
#define memFullErr (-108)
#define connectionInvalid (-609)
#define errAECoercionFail (-1700)
#define errAEDescNotFound (-1701)
#define errAECorruptData (-1702)
#define errAENotAEDesc (-1704)
#define errAEBadListItem (-1705)
#define errAENotAppleEvent (-1707)
#define errAEEventNotHandled (-1708)
#define errAETimeout (-1712)
#define errAEUnknownAddressType (-1716)
#define errAEIllegalIndex (-1719)
#define errAEBuildSyntaxError (-1740)
#define errAETypeError (-10001)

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
typedef AEDesc AEDescList;
typedef AEDesc AERecord;
typedef AEDesc AEAddressDesc;

struct AEBuildError {
    uint32 fError;
    uint32 fErrorPos;
};

// Every call that makes a descriptor leaves *result of type 'null' on failure; dispose each
// descriptor made once.
OSStatus AECreateDesc(DescType typeCode, const void *dataPtr, Size dataSize, AEDesc *result);
OSStatus AEDuplicateDesc(const AEDesc *desc, AEDesc *result);
OSStatus AEDisposeDesc(AEDesc *desc);
Size AEGetDescDataSize(const AEDesc *desc);
// Copies up to maximumSize bytes of a plain descriptor's data.
OSStatus AEGetDescData(const AEDesc *desc, void *dataPtr, Size maximumSize);

// Lists and records (factoring is not supported: pass NULL and 0).
OSStatus AECreateList(const void *factoringPtr, Size factoredSize, bool isRecord,
                      AEDescList *result);
OSStatus AECountItems(const AEDescList *list, long *count);
// Index 0 appends; 1 to count replaces that item.
OSStatus AEPutDesc(AEDescList *list, long index, const AEDesc *desc);
// Item 1 to count; keyword (may be NULL) gets its keyword in a record, else typeWildCard.
OSStatus AEGetNthDesc(const AEDescList *list, long index, DescType desiredType, AEKeyword *keyword,
                      AEDesc *result);

// A copy of the descriptor as desiredType: the coercions of AEGetParamDesc, and any
// descriptor other than a list to a list holding it alone.
OSStatus AECoerceDesc(const AEDesc *desc, DescType desiredType, AEDesc *result);
OSStatus AppleEvents_CreateAlias(const char *path, AEDesc *result);
// The alias's path; errAEWrongDataType for a descriptor that is no alias, paramErr for an
// alias whose path is empty or holds a zero byte.
OSStatus AppleEvents_AliasPath(const AEDesc *alias, std::string *path);

// Apple events. The target is a 'psn ' or a 'bund' descriptor.
OSStatus AECreateAppleEvent(AEEventClass eventClass, AEEventID eventID, const AEAddressDesc *target,
                            AEReturnID returnID, AETransactionID transactionID, AppleEvent *result);
// The event's class and id; errAENotAppleEvent for another descriptor.
OSStatus AppleEvents_GetEventClassAndID(const AppleEvent *event, AEEventClass *eventClass,
                                        AEEventID *eventID);
// Parameters of an event or keyed items of a record (replacing one of the same keyword).
OSStatus AEPutParamDesc(AppleEvent *event, AEKeyword keyword, const AEDesc *desc);
OSStatus AEPutParamPtr(AppleEvent *event, AEKeyword keyword, DescType typeCode, const void *dataPtr,
                       Size dataSize);
// A copy of the parameter, coerced to desiredType (typeWildCard: as it is). Coercions: among
// 'bool', 'shor' and 'long' for values that fit, and between 'TEXT' and 'utf8'.
OSStatus AEGetParamDesc(const AppleEvent *event, AEKeyword keyword, DescType desiredType,
                        AEDesc *result);
// The coerced parameter's data, up to maximumSize bytes; actualSize gets its whole size.
OSStatus AEGetParamPtr(const AppleEvent *event, AEKeyword keyword, DescType desiredType,
                       DescType *actualType, void *dataPtr, Size maximumSize, Size *actualSize);
OSStatus AESizeOfParam(const AppleEvent *event, AEKeyword keyword, DescType *typeCode,
                       Size *dataSize);
#define AEPutKeyDesc AEPutParamDesc
#define AEPutKeyPtr AEPutParamPtr
#define AEGetKeyDesc AEGetParamDesc
#define AEGetKeyPtr AEGetParamPtr

// Parameters: a comma-separated list of keyword:value, a keyword in single quotes, a value
// TYPE(@) taking the next argument (for 'TEXT' a C string) or TYPE() with no data.
OSStatus AEBuildAppleEvent(uint32 eventClass, uint32 eventID, DescType addressType,
                           const void *addressData, size_t addressLength, int16 returnID,
                           int32 transactionID, AppleEvent *result, AEBuildError *error,
                           const char *paramsFmt, ...);

// Sends the event to its target. With kAEWaitReply the call waits up to timeOutInTicks
// (1/60 s) for the target's reply, which replaces *reply; with kAENoReply it returns once the
// event is handed over. procNotFound when no inbox has the target, errAETimeout when no reply
// came in time, errAEEventNotHandled when the target has no handler for the event,
// errAECorruptData when the reply is empty or no Apple event (*reply is then 'null').
OSStatus AESendMessage(const AppleEvent *event, AppleEvent *reply, AESendMode sendMode,
                       long timeOutInTicks);

typedef OSErr (*AEEventHandlerProcPtr)(const AppleEvent *event, AppleEvent *reply, SRefCon refcon);
typedef AEEventHandlerProcPtr AEEventHandlerUPP;
// Class or id may be typeWildCard. One handler per pair: a new one replaces the old.
OSErr AEInstallEventHandler(AEEventClass eventClass, AEEventID eventID, AEEventHandlerUPP handler,
                            SRefCon refcon, bool isSysHandler);
OSErr AERemoveEventHandler(AEEventClass eventClass, AEEventID eventID, AEEventHandlerUPP handler,
                           bool isSysHandler);

// The event being handled on this thread, else the launch event the process was started
// with (AppleEvents_SetLaunchEvent), else a 'null' descriptor: a copy the caller disposes.
OSErr AEGetTheCurrentEvent(AppleEvent *event);
// Keeps a copy of the event the application was launched with (its 'prdt' parameter holds
// the launch properties); a 'null' descriptor or NULL forgets it.
void AppleEvents_SetLaunchEvent(const AppleEvent *event);
#define keyAEPropData AE_FOUR_CHAR('p', 'r', 'd', 't')
#define kAEOpenApplication AE_FOUR_CHAR('o', 'a', 'p', 'p')

// Opens the process's inbox (its pid, and the bundle identifier when given) with its source on
// loop in the common modes. errAEInboxTaken when another live process of this user holds the
// bundle identifier's inbox (nothing is logged: the caller decides what that means); paramErr
// when the inbox is already open, connectionInvalid when a port cannot be made.
#define errAEInboxTaken (-1762)
OSStatus AppleEvents_OpenInbox(const char *bundleIdentifier, CFRunLoopRef loop);
// Closes the inbox and removes its socket files; programs call it as they end.
void AppleEvents_CloseInbox(void);

// Sends the files to the target as one open-documents event (a list of aliases as the direct
// object), without waiting for the target's reply.
OSStatus AppleEvents_SendOpenDocuments(const AEAddressDesc *target,
                                       const std::vector<std::string> &files);
// The paths of the aliases in an open-documents event's direct object (a list, or one alias);
// items that are no alias are skipped.
OSStatus AppleEvents_DocumentPaths(const AppleEvent *event, std::vector<std::string> *paths);

// The flat form of a descriptor (for the wire) and back. Reading checks every length, count
// and the nesting depth (at most 32 levels): a corrupt form is errAECorruptData.
OSStatus AppleEvents_Flatten(const AEDesc *desc, Handle *result);
Size AppleEvents_HandleSize(Handle handle);
OSStatus AppleEvents_Unflatten(const void *bytes, size_t length, AEDesc *result);

// A new handle with a readable form of desc; free it with DisposeHandle.
OSStatus AEPrintDescToHandle(const AEDesc *desc, Handle *result);
void DisposeHandle(Handle handle);

// What the observer of AppleEvents_SetReceiver receives: the event's class and id, the
// target's bytes and the send mode.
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
// An observer that stands for every target while it is set: AESendMessage hands it each event
// instead of sending it, and returns what it returns.
void AppleEvents_SetReceiver(AppleEventsReceiver receiver, void *clientData);
// A parameter's type and a copy of its data (caller frees; NULL when absent).
char *AppleEvents_CopyParameter(const AppleEvent *event, AEKeyword keyword, DescType *outType,
                                size_t *outLength);

// --- scripting suites ---
#define typeEnumerated AE_FOUR_CHAR('e', 'n', 'u', 'm')
#define typeType AE_FOUR_CHAR('t', 'y', 'p', 'e')
#define errAEWrongDataType (-1703)
#define errAENoSuchObject (-1728)
#define errAENotModifiable (-10003)
#define errAEPrivilegeError (-10004)
// YES while a handler runs for an event this process sent itself or one whose sender the
// inbox's peer check vouched for as this user; NO outside a handler.
bool AppleEvents_CurrentSenderIsThisUser(void);
// --- end of scripting suites ---
