// UI messages (dialogs) that the VM process opens and closes with events 17, 20 and 18: the
// reader of the open event's body, the records kept by dialog cookie on the VM's runtime
// state, and the client's answers, cancels and locale.
#pragma once

#include "castrelEvents.h"
#include "castrelHandles.h"
#include "msg.h"

struct CastrelVM;
struct CastrelVMRuntimeState;

#define QUIB_EVENTTYPE_UI_MSG_OPEN 17
#define QUIB_EVENTTYPE_UI_MSG_CLOSE 18
#define QUIB_EVENTTYPE_UI_MSG_OPEN_LOCALIZED 20

#define QUIB_COMMAND_SET_CLIENT_LOCALE 127
#define QUIB_COMMAND_CANCEL_USER_PROGRESS_MESSAGE 150

// The fixed fields of an open event end here; the localized text starts at it.
#define CASTREL_UI_MSG_FIXED_LENGTH 103

// The messages and buttons of one language.
struct CastrelVMUIMessageSet {
    int32 numMessages;
    Msg_List *messages;
    char *formattedText;
    int32 numButtons;
    char **buttonTexts;
};

struct CastrelVMUIMessage {
    int32 dialogType;
    uint64 dialogCookie;
    int32 dialogOptions;
    char *messageIdText;
    int32 severity;
    int32 defaultAnswer;
    int32 percent;
    Bool cancelButton;
    int32 hintOptions;
    CastrelVMUIMessageSet plain;
    char *localizedText;
    CastrelVMUIMessageSet localized;
    QuibHandle propertyList;
    CastrelVMUIMessage *next;
};

// What an open event carries. The counts of set are what the body holds.
struct CastrelVMUIMessageOpen {
    int32 dialogType;
    uint64 dialogCookie;
    int32 dialogOptions;
    int32 severity;
    int32 defaultAnswer;
    int32 percent;
    Bool cancelButton;
    int32 hintOptions;
    char *text;  // the localized text at 103
    CastrelVMUIMessageSet set;
};

// Reads an open event (the whole message of length bytes). Every length and count must lie
// inside the message and every text end in its NUL there, else QUIB_E_INVALID_MESSAGE_BODY and
// nothing is kept. A format is printed only when its arguments fit it, else shown as it stands.
QuibError CastrelVMParseUIMessageOpen(const uint8 *message, uint32 length,
                                      CastrelVMUIMessageOpen *out);
void CastrelVMFreeUIMessageSet(CastrelVMUIMessageSet *set);

// Called by the event processing with the VM's lock held; list may be 0.
void QuibVM_ProcessUIMsgOpenEvent(CastrelVM *vm, const uint8 *message, uint32 length,
                                  Bool localized, QuibHandle list);
void QuibVM_ProcessUIMsgCloseEvent(CastrelVM *vm, const uint8 *message, uint32 length,
                                   QuibHandle list);
// Frees every record of the runtime state (its VM handle is going away).
void CastrelVMFreeAllUIMessages(CastrelVMRuntimeState *runtime);

QuibError QuibVM_GetNumUserMessages(QuibHandle vmHandle, int32 *outCount);
// Index 0 is the newest record; the list handle carries a new reference.
QuibError QuibVM_GetUserMessage(QuibHandle vmHandle, int32 index, uint64 *outCookie,
                                QuibHandle *outList);
CastrelVMUIMessage *QuibVM_GetUserMessageInternal(QuibHandle vmHandle, int32 index);
QuibHandle QuibVM_AnswerUserMessage(QuibHandle vmHandle, uint64 cookie, int32 responseId,
                                    int32 options, QuibHandle list, QuibEventProc callback,
                                    void *clientData);
QuibHandle QuibVM_CancelUserProgress(QuibHandle vmHandle, uint64 cookie, int32 options,
                                     QuibEventProc callback, void *clientData);
QuibHandle QuibVM_SetUserLocale(QuibHandle vmHandle, int32 options, const char *locale,
                                QuibEventProc callback, void *clientData);

// Reports the VM's open UI messages again to a late subscriber of eventType.
void QuibVM_ReportPreviouslyQueuedEvents(CastrelHandleState *record, int32 eventType);
