// The per-session security policy: principals are session numbers created for host accounts;
// every path belongs to the host or to one VM, and each kind of object has a table of path
// rows giving the rights bits that allow a read, a write or an unset.
//
// Only privileged contexts pass without a principal (the store never asks the policy about
// them); a principal must be the decimal number of a live session. VM prefixes match on whole
// path components. A session whose rights on a VM lack bit 4 cannot run the operations that
// change the VM's configuration. A rights file that is configured but missing grants nothing.
//
// One instance, the publisher, owns the state and mirrors it below "/access/vmuser/"; it also
// serves the session commands of "/access/vmuser/cmd/##". Mirrors rebuild the state from that
// tree. A session request carries a password: it is checked by a verifier, never logged, and
// both ends remove the request from their own database once it is answered.
#pragma once

#include "dudolib.h"
#include "dudotypes.h"

enum {
    VMUSER_RIGHTS_READ = 1,   // host: ordinary account; VM: the configuration opens for reading
    VMUSER_RIGHTS_STAT = 2,   // host: may write the rights file; VM: its status reads
    VMUSER_RIGHTS_ADMIN = 4,  // host: administrator; VM: the configuration opens for writing
};

struct VmuserSecPolicy;

typedef void (*VmuserSessionFn)(int32 session, void *data);
// TRUE only when password is the host account's password.
typedef Bool (*VmuserPasswordFn)(const char *userName, const char *password, void *data);

// A new policy with reference count 0 (the creator calls AddRef), or NULL.
VmuserSecPolicy *VmuserSecPolicy_Create(DudoDbH db);
IDudoSecPolicy *VmuserSecPolicy_Interface(VmuserSecPolicy *policy);
// The policy behind an interface, or NULL when the interface is not of this kind.
VmuserSecPolicy *VmuserSecPolicy_FromInterface(IDudoSecPolicy *iface);

void VmuserSecPolicy_SetInstanceLocation(VmuserSecPolicy *policy, Bool publisher);
void VmuserSecPolicy_EnableZorvUser(VmuserSecPolicy *policy, Bool enabled);
void VmuserSecPolicy_SetZorvUser(VmuserSecPolicy *policy, const char *name);
// Checks are refused until the host id (the host tree's root path) is set.
void VmuserSecPolicy_SetHostId(VmuserSecPolicy *policy, const char *hostId);
void VmuserSecPolicy_SetRightsFile(VmuserSecPolicy *policy, const char *path);
void VmuserSecPolicy_SetSessionCallbacks(VmuserSecPolicy *policy, VmuserSessionFn created,
                                         void *createdData, VmuserSessionFn destroyed,
                                         void *destroyedData);

int32 VmuSPCreateRights(VmuserSecPolicy *policy, const char *userName, Bool isLocalUser);
int32 VmuserSecPolicy_CreateLocalSession(VmuserSecPolicy *policy, const char *userName);
void VmuserSecPolicy_DestroySession(VmuserSecPolicy *policy, int32 session);
// The session's user name (the caller frees it), or NULL.
char *VmuserSecPolicy_GetUserName(VmuserSecPolicy *policy, const char *principal);
Bool VmuserSecPolicy_IsAdministrator(VmuserSecPolicy *policy, const char *userName);
// Whether the account (by name, or uid when not negative) is a host administrator: root or a
// member of the administrators' group "sudo".
Bool VmuserSecPolicy_IsHostAdminAccount(const char *userName, int32 uid);
int32 VmuserSecPolicy_HostRightsOfUser(VmuserSecPolicy *policy, const char *userName);

DudoRet VmuserSecPolicy_AddVM(VmuserSecPolicy *policy, const char *cfg, const char *vmPath,
                              const char *regIndex, const char *listIndex);
void VmuserSecPolicy_RemoveVM(VmuserSecPolicy *policy, const char *cfg);
DudoRet VmuserSecPolicy_SetPrivateUser(VmuserSecPolicy *policy, const char *cfg,
                                       const char *userName);
// The private user of the VM with that configuration file (the caller frees it), or NULL.
char *VmuserSecPolicy_FindVM(VmuserSecPolicy *policy, const char *cfg);

// Sessions that may open the VM (rights bit 1, not only as administrators): ordinary sessions
// first, administrators last. A malloc'ed array of *count numbers, or NULL for an unknown VM.
int32 *VmuserSecPolicy_GetVMUsers(VmuserSecPolicy *policy, const char *cfg, int32 *count);
// The configuration files of the VMs the session may open, in VM order: a malloc'ed,
// NULL-terminated array of malloc'ed strings (empty for an unknown session).
char **VmuserSecPolicy_GetUserVMs(VmuserSecPolicy *policy, int32 session);

// The policy's context serves its change callbacks on poll: the session commands in the
// publisher, the state of "/access/vmuser/" in a mirror.
DudoRet VmuserSecPolicy_PollRegister(VmuserSecPolicy *policy, IDudoPoll *poll);
DudoRet VmuserSecPolicy_PollUnregister(VmuserSecPolicy *policy);
// Frees the policy's own context; the policy still answers checks from its state.
void VmuserSecPolicy_Detach(VmuserSecPolicy *policy);
// A mirror's first load of the state from "/access/vmuser/".
DudoRet VmuserSecPolicy_LoadAccessRules(VmuserSecPolicy *policy);

// The check of createSession commands; the host account check by default.
void VmuserSecPolicy_SetPasswordVerifier(VmuserSecPolicy *policy, VmuserPasswordFn verify,
                                         void *data);
// Asks the publisher for a session and waits up to 300 seconds: its number, or -1.
int32 VmuserSecPolicy_RequestCreateSession(VmuserSecPolicy *policy, const char *userName,
                                           const char *password);
// Asks the publisher to end a session without waiting: TRUE when the request was committed.
Bool VmuserSecPolicy_RequestDestroySession(VmuserSecPolicy *policy, int32 session);

// The host account check: the account's password hash (shadow entry) must match.
Bool VmuserPassword_VerifyHostAccount(const char *userName, const char *password, void *data);
// TRUE when password hashes to storedHash; empty and locked hashes match nothing.
Bool VmuserPassword_Matches(const char *password, const char *storedHash);
