// Guest listings: the guest's processes, a guest directory (fetched page by page) and the
// information on one guest file. The guest tools answer with a NUL-ended text of tagged
// elements ("<tag>value</tag>", tags without regard to case, no nesting); each entry adds one
// value to each of its result properties, so the n-th value of every id is the n-th entry.
#pragma once

#include <stddef.h>

#include <string>

#include "castrelAsyncOps.h"
#include "castrelEvents.h"
#include "castrelVM.h"

#define QUIB_PROPERTY_JOB_RESULT_PROCESS_OWNER 3052
#define QUIB_PROPERTY_JOB_RESULT_PROCESS_COMMAND 3053
#define QUIB_PROPERTY_JOB_RESULT_FILE_FLAGS 3054
#define QUIB_PROPERTY_JOB_RESULT_PROCESS_START_TIME 3055
#define QUIB_PROPERTY_JOB_RESULT_PROCESS_BEING_DEBUGGED 3057
#define QUIB_PROPERTY_JOB_RESULT_FILE_SIZE 3061
#define QUIB_PROPERTY_JOB_RESULT_FILE_MOD_TIME 3062

// Bit of GUEST_OS_FAMILY (VM property 4502) that selects Windows-style program names.
#define QUIB_GUEST_OS_FAMILY_WINDOWS 0x02

// A listing whose pages keep announcing more without adding an entry ends with
// QUIB_E_INVALID_MESSAGE_BODY after this many such pages in a row.
#define CASTREL_LISTING_MAX_EMPTY_PAGES 8

QuibHandle QuibVM_ListProcessesInGuest(QuibHandle vmHandle, QuibHandle reserved,
                                       QuibEventProc callback, void *clientData);
QuibHandle QuibVM_ListDirectoryInGuest(QuibHandle vmHandle, const char *directoryPath,
                                       QuibHandle reserved, QuibEventProc callback,
                                       void *clientData);
QuibHandle QuibVM_GetFileInfoInGuest(QuibHandle vmHandle, const char *filePath,
                                     QuibEventProc callback, void *clientData);

void QuibVMFinishListProcesses(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle);
void QuibVMFinishListDirectory(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle);
void QuibVMFinishGetFileInfo(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle);

// Builds and sends one page request from entryOffset; the caller holds the VM handle's lock.
// With outOp the op is stored whether or not the send worked (NULL when it could not be
// made) and is the caller's to finish; without, an op that could not be sent is deleted.
QuibError QuibVMListDirectoryImpl(CastrelVM *vm, QuibHandle jobHandle, const char *directoryPath,
                                  uint64 entryOffset, CastrelAsyncOp **outOp);

// Finds the first element named tag in [start, end): its value's bounds and the position
// behind its closing tag. Any out pointer may be NULL.
Bool QuibVMFindTaggedElement(const char *tag, const char *start, const char *end,
                             const char **outValueStart, const char **outValueEnd,
                             const char **outAfter);

// Appends the four file properties of one "FileInfo" element's value.
void QuibVMAddFileInfoResults(QuibHandle jobHandle, const char *start, const char *end);

// The program name of a process's command line (property 3035).
std::string CastrelGuestProgramName(const std::string &command, Bool windowsNames);
