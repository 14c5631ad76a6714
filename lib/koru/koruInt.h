// Shared between the managed-VM lookups and their tests.
#pragma once

#include "koru.h"

#define KORU_POLICY_EXT "vmpl"
#define KORU_MANAGED_VM_KEY "policy.vm.managedVM"
#define KORU_TEMPLATE_KEY "policy.vm.managedVMTemplate"
#define KORU_KEYSAFE_KEY "encryption.keySafe"
#define KORU_KEYBOARD_FILTER_KEY "policySet.runtimePreferences.useKeyboardFilter"
#define KORU_KEYBOARD_FILTER_ACTION_KEY "policySet.runtimePreferences.useKeyboardFilter.action"
#define KORU_KIOSK_KEY "policySet.kioskMode.enabled"

// Value types of KORUGetPolicyValue.
enum { KORU_POLICY_BOOL = 0, KORU_POLICY_STRING = 1 };

void KORUResetState(void);
Bool KORUIsManagedVMInternal(const char *vmPath);
// value points to a Bool or to a char * (a new text, or NULL when the policy is not set).
Bool KORUGetPolicyValue(const char *vmPath, const char *key, void *value, int type);
