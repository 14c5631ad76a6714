// Portable (roaming) VM information of a hot fix's target. Stand-in until the snapshot
// library offers its roaming-VM cache: every target is treated as a VM that is not portable.
#pragma once

#include "vm_basic_types.h"

struct HotfixRoamingInfo {
    Bool isRoaming;
    char *shadowConfigPath;  // the local copy of a portable VM
    char *masterDir;         // its master's folder
    int shadowLevel;
};

// FALSE, with a message for the log, when the target's roaming information cannot be read.
Bool HotfixRoaming_Init(const char *configPath, HotfixRoamingInfo *info);
void HotfixRoaming_Free(HotfixRoamingInfo *info);
// Commits the changed policy file of a portable VM to its master; FALSE on failure.
Bool HotfixRoaming_CommitPolicy(const HotfixRoamingInfo *info);
