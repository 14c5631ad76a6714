// Guest operations of a running VM: one request to the VM process (passed on to the guest
// tools for most of them) and one reply. Every member builds its request through
// CastrelGuestOp_Start, which creates the job, checks the VM, allocates the op, writes the
// 51-byte header with the connection's credential, the body and the header flags, and sends
// it (now, or once the guest tools run). Completions read the reply through the readers below.
#pragma once

#include <initializer_list>
#include <string>

#include "castrelAsyncOps.h"
#include "castrelEvents.h"
#include "castrelVM.h"

// Op codes of the guest family.
#define QUIB_COMMAND_RUN_PROGRAM 4
#define QUIB_COMMAND_READ_REGISTRY 8
#define QUIB_COMMAND_WRITE_REGISTRY 10
#define QUIB_COMMAND_SET_NIC_BANDWIDTH 28
#define QUIB_COMMAND_DELETE_GUEST_FILE 18
#define QUIB_COMMAND_GUEST_FILE_EXISTS 19
#define QUIB_COMMAND_REGISTRY_KEY_EXISTS 22
#define QUIB_COMMAND_RELOAD_VM 31
#define QUIB_COMMAND_SYNCDRIVER_FREEZE 33
#define QUIB_COMMAND_SYNCDRIVER_THAW 34
#define QUIB_COMMAND_RUN_SCRIPT_IN_GUEST 46
#define QUIB_COMMAND_OPEN_URL 49
#define QUIB_COMMAND_SET_HANDLE_STATE 51
#define QUIB_COMMAND_DIRECTORY_EXISTS 70
#define QUIB_COMMAND_DELETE_GUEST_REGISTRY_KEY 71
#define QUIB_COMMAND_DELETE_GUEST_DIRECTORY 72
#define QUIB_COMMAND_CREATE_TEMPORARY_FILE 74
#define QUIB_COMMAND_LIST_PROCESSES 75
#define QUIB_COMMAND_MOVE_GUEST_FILE 76
#define QUIB_COMMAND_CREATE_DIRECTORY 77
#define QUIB_COMMAND_CHECK_USER_ACCOUNT 78
#define QUIB_COMMAND_LIST_DIRECTORY 79
#define QUIB_COMMAND_KILL_PROCESS 85
#define QUIB_COMMAND_LOGOUT_IN_GUEST 87
#define QUIB_COMMAND_READ_VARIABLE 88
#define QUIB_COMMAND_WRITE_VARIABLE 89
#define QUIB_COMMAND_CONNECT_DEVICE 92
#define QUIB_COMMAND_IS_DEVICE_CONNECTED 93
#define QUIB_COMMAND_GET_FILE_INFO 94
#define QUIB_COMMAND_MOUSE_EVENTS 96
#define QUIB_COMMAND_SAMPLE_COMMAND 115
#define QUIB_COMMAND_GET_GUEST_NETWORKING_CONFIG 116
#define QUIB_COMMAND_SET_GUEST_NETWORKING_CONFIG 117
#define QUIB_COMMAND_REFRESH_RUNTIME_PROPERTIES 129
#define QUIB_COMMAND_WAIT_FOR_USER_ACTION_IN_GUEST 132
// Op codes outside the command table, for testing how the tools and the VM process refuse.
#define QUIB_COMMAND_UNRECOGNIZED_TOOLS 998
#define QUIB_COMMAND_UNRECOGNIZED_RUX 999

// Result properties of the family.
#define QUIB_PROPERTY_JOB_RESULT_REGISTRY_STRING 3007
#define QUIB_PROPERTY_JOB_RESULT_GUEST_OBJECT_EXISTS 3011
#define QUIB_PROPERTY_JOB_RESULT_REGISTRY_INTEGER 3015
#define QUIB_PROPERTY_JOB_RESULT_GUEST_PROGRAM_ELAPSED_TIME 3017
#define QUIB_PROPERTY_JOB_RESULT_GUEST_PROGRAM_EXIT_CODE 3018
#define QUIB_PROPERTY_JOB_RESULT_ITEM_NAME 3035
#define QUIB_PROPERTY_JOB_RESULT_PROCESS_ID 3051
#define QUIB_PROPERTY_JOB_RESULT_VM_VARIABLE_STRING 3056
#define QUIB_PROPERTY_JOB_RESULT_DEVICE_CONNECTED 3060

// Registry value types.
#define QUIB_REGISTRY_VALUE_INTEGER 1
#define QUIB_REGISTRY_VALUE_STRING 2

// Response flag: the program-run reply carries the process id.
#define QUIB_RESPONSE_FLAG_HAS_PROCESS_ID 0x02
// Request flag the guest login's option 0x08 sets.
#define QUIB_REQUEST_FLAG_LOGIN_OPTION 0x08
// Request flag of a mouse event whose options have bit 0x01.
#define QUIB_REQUEST_FLAG_MOUSE_OPTION 0x04

// How a member is sent and what it checks (CastrelGuestOpSpec.checks).
#define CASTREL_GUEST_TOOLS 0x1            // held until the guest tools run
#define CASTREL_GUEST_NO_REPLAY 0x2        // refused while the VM replays (3030)
#define CASTREL_GUEST_NEEDS_SOCKET 0x4     // refused without an automation socket (3006)
#define CASTREL_GUEST_LOGIN_FLAG 0x8       // request flag 0x08 from the login options
#define CASTREL_GUEST_DEVICE_FEATURE 0x10  // refused (6) without the VM's feature bit 0x08
#define CASTREL_GUEST_MOUSE_FLAG 0x20      // request flag 0x04 (a mouse event's option 0x01)

// The invariant part of a member.
struct CastrelGuestOpSpec {
    const char *name;  // public name, for logs
    int32 opCode;
    CastrelAsyncOpCompletionProc completion;
    uint32 checks;
    uint8 commonFlags;  // ORed into the header's common flags
};

// A request body under construction: little-endian words and NUL-ended texts.
class CastrelGuestBody {
public:
    CastrelGuestBody &U8(uint8 value);
    CastrelGuestBody &U32(uint32 value);
    CastrelGuestBody &U64(uint64 value);
    CastrelGuestBody &I16(int16 value);
    // The text's bytes and one NUL (a NULL text: one NUL).
    CastrelGuestBody &Text(const char *text);
    CastrelGuestBody &Bytes(const void *bytes, size_t length);
    const std::string &Data() const { return data_; }

private:
    std::string data_;
};

// Argument checks of the members: INVALID_ARG for a missing required text, INVALID_UTF8 for a
// text that is not UTF-8 (NULL passes among the optional ones).
QuibError CastrelGuestOp_CheckTexts(std::initializer_list<const char *> required,
                                    std::initializer_list<const char *> optional = {});
// A text's length without its NUL (0 for NULL).
uint32 CastrelGuestOp_TextLength(const char *text);

// Fills the op's member data before the request goes out (the registry's value type, a
// listing's path); may be NULL.
typedef void (*CastrelGuestOpPrepareProc)(CastrelAsyncOp *op, void *data);

// The common form of a member: job, VM lookup and lock, checks, op, request, send. argError
// is the member's own argument check (0 when they hold), finished into the job before the VM
// is looked up. Returns the job (0 only when no job could be made).
QuibHandle CastrelGuestOp_Start(const CastrelGuestOpSpec *spec, QuibHandle vmHandle,
                                QuibError argError, const CastrelGuestBody &body,
                                CastrelGuestOpPrepareProc prepare, void *prepareData,
                                QuibEventProc callback, void *clientData);
// Builds op's request with body (credential, common flags, the request flags of the op's
// table entry) and sends it as that entry says: now, or once the tools run. Called under the
// VM's lock; a failure leaves the op to the caller.
QuibError CastrelGuestOp_Send(const CastrelGuestOpSpec *spec, CastrelAsyncOp *op,
                              const std::string &body);
// The request of op with body (the header's length fields, cookie and credential included):
// the connection's credential, or credentialType and credential when given (a login). NULL
// past the request limit.
char *CastrelGuestOp_BuildRequest(CastrelAsyncOp *op, const std::string &body,
                                  uint32 credentialType, const char *credential);
// ORs flags into the request's request flags; the signer's trailer bit is never set here.
void CastrelGuestOp_AddRequestFlags(char *request, uint32 flags);
// Logs error under the member's public name and yields it.
QuibError CastrelGuestOp_LogError(const char *name, QuibError error);

// The reply a completion reads: NULL without a response message (or with lengths that do not
// hold in it); else the body with its length and the response flags.
struct CastrelGuestReply {
    const uint8 *body;
    uint64 length;
    uint32 responseFlags;
};
Bool CastrelGuestOp_Reply(CastrelAsyncOp *op, CastrelGuestReply *reply);
uint32 CastrelGuestReply_U32(const CastrelGuestReply *reply, uint64 offset);
uint64 CastrelGuestReply_U64(const CastrelGuestReply *reply, uint64 offset);
// The NUL-ended text that fills the body (last byte NUL): FALSE for an empty or unended body.
Bool CastrelGuestReply_EndedText(const CastrelGuestReply *reply, const char **text);

// Completions of the family.
void QuibVMFinishRunProgram(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle);
void QuibVMFinishObjectExists(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle);
void QuibVMFinishReadRegistry(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle);
void QuibVMFinishCreateTempFile(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle);
void QuibVMFinishIsNamedDeviceConnected(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle);
void QuibVMFinishSampleFunction(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle);
void QuibFinishRefreshVMProperties(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle);

// Members.
QuibHandle QuibVM_RunProgramInGuest(QuibHandle vmHandle, const char *programPath,
                                    const char *arguments, int32 options, QuibHandle reserved,
                                    QuibEventProc callback, void *clientData);
QuibHandle QuibVM_RunScriptInGuest(QuibHandle vmHandle, const char *interpreter,
                                   const char *scriptText, int32 options, QuibHandle reserved,
                                   QuibEventProc callback, void *clientData);
QuibHandle QuibVM_FileExistsInGuest(QuibHandle vmHandle, const char *guestPath,
                                    QuibEventProc callback, void *clientData);
QuibHandle QuibVM_DirectoryExistsInGuest(QuibHandle vmHandle, const char *guestPath,
                                         QuibEventProc callback, void *clientData);
QuibHandle QuibVM_RegistryKeyExistsInGuest(QuibHandle vmHandle, const char *keyPath,
                                           QuibEventProc callback, void *clientData);
QuibHandle QuibVM_DeleteFileInGuest(QuibHandle vmHandle, const char *guestPath,
                                    QuibEventProc callback, void *clientData);
QuibHandle QuibVM_DeleteDirectoryInGuest(QuibHandle vmHandle, const char *guestPath, int32 options,
                                         QuibEventProc callback, void *clientData);
QuibHandle QuibVM_DeleteRegistryKeyInGuest(QuibHandle vmHandle, const char *keyPath, int32 options,
                                           QuibEventProc callback, void *clientData);
QuibHandle QuibVM_CreateDirectoryInGuest(QuibHandle vmHandle, const char *guestPath,
                                         QuibHandle reserved, QuibEventProc callback,
                                         void *clientData);
QuibHandle QuibVM_RenameFileInGuest(QuibHandle vmHandle, const char *oldPath, const char *newPath,
                                    int32 reserved1, QuibHandle reserved2, QuibEventProc callback,
                                    void *clientData);
QuibHandle QuibVM_CreateTempFileInGuest(QuibHandle vmHandle, int32 options, QuibHandle reserved,
                                        QuibEventProc callback, void *clientData);
QuibHandle QuibVM_KillProcessInGuest(QuibHandle vmHandle, uint64 processId, int32 options,
                                     QuibEventProc callback, void *clientData);
QuibHandle QuibVMWriteRegistryInGuest(QuibHandle vmHandle, const char *keyPath, int32 valueType,
                                      const void *data, uint32 dataLength, QuibEventProc callback,
                                      void *clientData);
QuibHandle QuibVMReadRegistryInGuest(QuibHandle vmHandle, const char *keyPath, int32 valueType,
                                     QuibEventProc callback, void *clientData);
// The public registry forms: a string's data is the text with its NUL (NULL: no data, which
// the worker refuses), an integer's its four bytes.
QuibHandle QuibVM_WriteRegistryStringInGuest(QuibHandle vmHandle, const char *keyPath,
                                             const char *text, QuibEventProc callback,
                                             void *clientData);
QuibHandle QuibVM_WriteRegistryIntegerInGuest(QuibHandle vmHandle, const char *keyPath, int32 value,
                                              QuibEventProc callback, void *clientData);
QuibHandle QuibVM_ReadRegistryStringInGuest(QuibHandle vmHandle, const char *keyPath,
                                            QuibEventProc callback, void *clientData);
QuibHandle QuibVM_ReadRegistryIntegerInGuest(QuibHandle vmHandle, const char *keyPath,
                                             QuibEventProc callback, void *clientData);
QuibHandle QuibVM_SyncDriverFreezeInGuest(QuibHandle vmHandle, const char *volumeList,
                                          int32 timeout, QuibEventProc callback, void *clientData);
QuibHandle QuibVM_SyncDriverThawInGuest(QuibHandle vmHandle, QuibEventProc callback,
                                        void *clientData);
QuibHandle QuibVM_OpenUrlInGuest(QuibHandle vmHandle, const char *url, int32 options,
                                 QuibHandle reserved, QuibEventProc callback, void *clientData);
QuibHandle QuibVM_SendUnrecognizedCommandToTools(QuibHandle vmHandle, QuibEventProc callback,
                                                 void *clientData);
QuibHandle QuibVM_SendUnrecognizedCommandToRUX(QuibHandle vmHandle, QuibEventProc callback,
                                               void *clientData);
QuibHandle QuibVM_ConnectNamedDevice(QuibHandle vmHandle, const char *deviceName, int32 connect,
                                     QuibEventProc callback, void *clientData);
QuibHandle QuibVM_IsNamedDeviceConnected(QuibHandle vmHandle, const char *deviceName,
                                         QuibEventProc callback, void *clientData);
QuibHandle QuibVM_SendMouseEventToGuest(QuibHandle vmHandle, int32 value1, int32 value2,
                                        int32 value3, int32 options, QuibEventProc callback,
                                        void *clientData);
QuibHandle QuibVM_SampleFunction(QuibHandle vmHandle, int32 number, const char *text,
                                 QuibEventProc callback, void *clientData);
QuibHandle QuibVM_WaitForUserActionInGuest(QuibHandle vmHandle, const char *text, int32 value1,
                                           int32 value2, QuibHandle propertyListHandle,
                                           int32 value3, int32 value4, QuibEventProc callback,
                                           void *clientData);
QuibHandle QuibVM_RefreshVMProperties(QuibHandle vmHandle, int32 reserved, QuibEventProc callback,
                                      void *clientData);
// Sends the VM handle's whole property list to the VM process; job as QuibVM_RUXReload.
QuibError QuibVM_SendNewPropertiesToRUX(QuibHandle vmHandle, QuibHandle job);
// The six values as placed in the 109-byte body; errors before the op exists are returned and
// leave the job alone.
QuibError QuibVM_SetNICBandwidth(QuibHandle vmHandle, int32 value1, int32 value2, int32 value3,
                                 int32 value4, int32 value5, int32 value6, QuibHandle job);
// Reloads the VM process's view of the VM; the job is finished through the op when it
// starts, else the returned error is the caller's.
QuibError QuibVM_RUXReload(QuibHandle vmHandle, const void *body, uint32 bodyLength,
                           uint32 requestFlags, QuibHandle job);
