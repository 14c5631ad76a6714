// Lookups about managed VMs (VMs delivered as a KORU package): whether a VM is managed or a
// package template, where its package resources are, and a few runtime policies read from
// its encrypted policy file (the configuration's base name with the extension ".vmpl").
// The paths of one current VM are kept process-wide.
#pragma once

#include "vm_basic_types.h"

struct Dictionary;

// Kinds of KORU_GetPath.
enum {
    KORU_PATH_VM = 0,             // the configuration file
    KORU_PATH_POLICY = 1,         // the policy file
    KORU_PATH_POLICY_DIR = 2,     // the policy file's folder, with a trailing "/"
    KORU_PATH_RESOURCES = 3,      // the "KORU Resources" folder
    KORU_PATH_RESOURCES_SIG = 4,  // its "koru.sig"
};

// Results of KORU_GetKeyboardFilterAction.
enum {
    KORU_KEYBOARD_FILTER_LOG = 0,
    KORU_KEYBOARD_FILTER_USER = 1,
    KORU_KEYBOARD_FILTER_ABORT = 2,
};

// Makes vmPath the current VM; FALSE (and no current VM) when its path cannot be resolved.
Bool KORU_SetVMPath(const char *vmPath);
// With a path, whether that VM is managed; with NULL, whether the current VM is.
Bool KORU_IsManagedVM(const char *vmPath);
// Whether the VM (NULL: the current VM) is a package template.
Bool KORU_IsKORUMaster(const char *vmPath);
// A new copy of the path of the kind; FALSE (and NULL) when there is none.
Bool KORU_GetPath(int kind, char **path);
// The resources folder becomes dir followed by "/"; returns that prefix (kept by the module).
// NULL goes back to the policy file's folder.
const char *KORU_SetResourceDir(const char *dir);
// The skin file "KORU Resources/skin.txt" beside path and its folder (each output optional,
// new copies); TRUE when the skin file exists.
Bool KORU_GetSkinPath(const char *path, char **skinFile, char **resourcesDir);

// Runtime policies of a managed VM (NULL: the current VM). Unreadable policies count as off.
Bool KORU_UseKeyboardFilter(const char *vmPath);
Bool KORU_IsKeyboardFilterOrKiosk(const char *vmPath);
int KORU_GetKeyboardFilterAction(const char *vmPath);

// Whether the key safe of the configuration has a pair that opens only with a key handed
// over directly.
Bool KORU_KeySafeHasNullLocker(const char *configPath);
// Replaces *dict by a new dictionary holding only the host configuration entries a managed
// VM may take from the host: the host-only network addresses and masks, and "libdir".
void KORU_FilterHostConfig(Dictionary **dict);
