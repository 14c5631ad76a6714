// The host files that make up a VM, by kind.
#pragma once

#include "castrelHandles.h"
#include "castrelMsg.h"
#include "vm_basic_types.h"

#include <string>
#include <vector>

// Kinds of QuibVM_GetFileNames, listed in this order.
#define QUIB_VMFILES_CONFIG 0x1
#define QUIB_VMFILES_DISKS 0x2
#define QUIB_VMFILES_LOGS 0x4
#define QUIB_VMFILES_SUSPEND 0x8

// A new array of *outCount new paths (the caller frees each and the array); no array when
// nothing is listed. Errors leave nothing with the caller. Kinds are listed in bit order;
// configuration version 7 is answered by the legacy listing, older versions give 6001.
QuibError QuibVM_GetFileNames(QuibHandle vmHandle, uint32 kinds, int32 configVersion,
                              char ***outNames, int32 *outCount);

struct CastrelVM;
// The configuration kind: the config file, the XML store when its file exists, then the
// snapshot library's configuration files.
QuibError CastrelVMGetConfigFileNames(CastrelHandleState *record, CastrelVM *vm,
                                      std::vector<std::string> *names);
