// Portable (roaming) VM information of a hot fix's target, from the snapshot library's
// roaming-VM cache.
#pragma once

#include "vm_basic_types.h"

struct RoamingVMInfo;

struct HotfixRoamingInfo {
    Bool isRoaming;
    char *shadowConfigPath;  // the local copy of a portable VM
    char *masterDir;         // its master's folder
    int shadowLevel;
    RoamingVMInfo *vm;
};

// FALSE, with the snapshot library's text in *errorText, when the target's roaming
// information cannot be read.
Bool HotfixRoaming_Init(const char *configPath, HotfixRoamingInfo *info, const char **errorText);
void HotfixRoaming_Free(HotfixRoamingInfo *info);
// Commits the changed policy file of a portable VM to its master; FALSE, with the text, on
// failure.
Bool HotfixRoaming_CommitPolicy(const HotfixRoamingInfo *info, const char **errorText);
