// VM questions: the nodes the VM process writes under "msg/event/#" and "mks/msg/event/#",
// recorded on the VM, reported as event 4 and answered by the client, by a subscriber inside
// the event or with the default choice; and the VM's progress node forwarded to the job of the
// running long operation.
#pragma once

#include "castrelVM.h"

struct CastrelVMQuestion {
    char *msgTextBuffer;
    char *msgTypeBuffer;
    char *choiceTypeBuffer;
    int32 defaultChoice;
    Bool interactiveMsg;
    char *msgIdBuffer;
    char *choiceList;
    char *handle;  // the question's identity for answering
    char *dudoPath;
    char *commandPath;  // the power-on command that was running when it came, or NULL
    CastrelVMQuestion *next;
};

#define QUIB_COMMAND_ANSWER_MESSAGE 99
// The DUDO status codes of a command that a pending question holds up.
#define CASTREL_MSG_POST_ERROR_QUESTION (-57)
#define CASTREL_MSG_POST_ERROR_BLOCKED (-44)
// What answering an answered question gives.
#define CASTREL_E_ALREADY_ANSWERED 4005

// Scans the VM's question arrays; with process each element is recorded (and answered as
// the options say). Sets or clears the blocked-on-question bit.
void CastrelVMMsgLookForNewMessages(CastrelVM *vm, Bool process);
// Records the question at the VM context's current path.
void CastrelVMMsgProcessNewMessage(CastrelVM *vm);
QuibError QuibVMAnswerMessageImpl(CastrelVM *vm, const char *handle, int32 response);
QuibHandle QuibVM_AnswerMessage(QuibHandle vmHandle, const char *handle, int32 response,
                                QuibEventProc callback, void *clientData);
// New property-list handles of the questions, newest first, when outLists is not NULL.
QuibError QuibVM_GetMessages(QuibHandle vmHandle, QuibHandle **outLists, int32 *outCount);

// Frees the questions and UI messages of the runtime state, reporting nothing (its VM handle
// is going away).
void CastrelVMFreeMessageRecords(CastrelVMRuntimeState *runtime);

// DUDO callbacks of the question and progress nodes.
void CastrelVMMsgEventCallback(CastrelVM *vm, DudoUpdateInfo *changes);
void CastrelVMMsgChangeCallback(CastrelVM *vm, DudoUpdateInfo *changes);
void CastrelVMMsgProgressCallback(CastrelVM *vm, DudoUpdateInfo *changes);
