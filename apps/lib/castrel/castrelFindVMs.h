// Finding the VMs of this host: those whose VM process runs here, and the configuration
// files under a directory tree, optionally filtered by guest OS or guest OS family. Every VM
// found is reported as event 8 to the job and as a value of the job's one result record.
#pragma once

#include "castrelEvents.h"
#include "castrelHandles.h"
#include "castrelMsg.h"
#include "vm_basic_types.h"

struct CastrelAsyncOp;

// Search types.
#define QUIB_FIND_RUNNING_VMS 1
#define QUIB_FIND_VMS_IN_DIRECTORY 2
#define QUIB_FIND_BY_PREDICATE 3
#define QUIB_FIND_PASSED_ON 4

// Criteria and found items.
#define QUIB_PROPERTY_FIND_HOST_PREDICATE 5000
#define QUIB_PROPERTY_FIND_VM_GUEST_OS_TYPE 5001
#define QUIB_PROPERTY_FIND_VM_GUEST_OS_FAMILY 5002
#define QUIB_PROPERTY_FIND_VM_DIRECTORY 5003
#define QUIB_PROPERTY_FOUND_ITEM_LOCATION 4010
#define QUIB_PROPERTY_EVENT_FOUND_ITEM_ATTRIBUTES 4011
#define QUIB_EVENTTYPE_FIND_ITEM 8

#define QUIB_COMMAND_FIND_VM 20

// Guest OS types: any, then 20481 and up; families are bit masks.
#define QUIB_GUEST_OS_ANY 20480
#define QUIB_GUEST_OS_FAMILY_ANY 0

// Directory levels searched below the directory given; deeper ones are left out.
#define CASTREL_FIND_MAX_DEPTH 64

QuibHandle QuibHost_FindItems(QuibHandle hostHandle, int32 searchType, QuibHandle criteria,
                              int32 timeoutSeconds, QuibEventProc callback, void *clientData);
void QuibFindLocalVMs(QuibHandle hostHandle, int32 searchType, const char *directory,
                      int32 guestOSType, int32 familyMask, QuibHandle job);
void CastrelExecuteFindVM(CastrelAsyncOp *op);
void CastrelFinishFindVM(QuibError error, CastrelAsyncOp *op, QuibHandle job);
void CastrelFindVMsInDirectory(const char *directory, int32 guestOSType, int32 familyMask,
                               CastrelAsyncOp *op, QuibHandle job);
void RUXI_ReportFindVM(const char *configPath, const char *attributes, CastrelAsyncOp *op,
                       QuibHandle job);

// The guest OS type of a configuration's "guestOS" key (any letter case), or -1.
int32 CastrelGuestOSTypeOfKey(const char *key);
// The family mask of a guest OS type; FALSE when the type has no family row.
Bool CastrelGuestOSFamilyOfType(int32 type, uint32 *outMask);
