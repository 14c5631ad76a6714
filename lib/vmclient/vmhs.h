// The host services as the VM client uses them: started inside the application's database
// for one principal, they keep the local host tree ("/host2/#<key>/") and the VMs they manage
// ("/vm/#<key>/").
#pragma once

#include "dudolib.h"

struct VMHSState;

// Starts the host services for principal (start-up flags 1 or 9). A negative code may come
// with an error text (caller frees).
DudoRet VMHSStartUp(DudoDbH db, IDudoPoll *poll, void *object, const char *principal, uint32 flags,
                    VMHSState **state, char **errorText);
// With wait FALSE the service is stopped asynchronously.
void VMHS_Shutdown(VMHSState *state, Bool wait);
// The host tree's root path into buf (DUDO_PATH_BUF_SIZE bytes); DUDO_E_INVALID_POINTER when
// there is no state or no path.
DudoRet VMHS_GetHostPath(VMHSState *state, char *buf);
// The root path of the managed VM with that configuration file; DUDO_S_FALSE when it is not
// managed.
DudoRet VMHSGetVMRoot(VMHSState *state, const char *cfgPath, char *buf);
DudoRet VMHS_ManageVM(VMHSState *state, const char *cfgPath, uint32 flags, int32 extra,
                      void *object, char *vmPath);
// DUDO_S_FALSE when the VM is not managed.
DudoRet VMHS_UnmanageVM(VMHSState *state, const char *vmPath, Bool flag);
DudoRet VMHS_ManageHotFix(VMHSState *state, const char *path, int32 value, int32 reserved,
                          char *outPath);
DudoRet VMHS_UnmanageHotFix(VMHSState *state, const char *path);
// args is NULL-terminated; at most 100 entries.
DudoRet VMHS_SetVMProcessArgs(VMHSState *state, const char *const *args);
DudoRet VMHS_SetLocale(VMHSState *state, const char *locale);
// The service's last error text (not a copy), or NULL; valid until the next call.
const char *VMHS_GetLastError(VMHSState *state);
// DUDO_S_FALSE when no security policy is configured.
DudoRet VMHSInitSecPolicy(VMHSState *state);
