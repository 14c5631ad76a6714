// Authorization references on Linux: who may perform administrative actions.
//
// An authorization belongs to the real user of the process that created it. A right is held
// by root at once; a member of the group "sudo" or "wheel" gets it after confirming a prompt
// (only when interaction is allowed and a prompt hook is installed); nobody else gets it.
// Rights granted to a reference stay with it. The 32-byte external form names the reference
// and its user, and is accepted only by processes of the same real user: it carries no
// rights of its own.
#pragma once

#include <stdio.h>
#include <sys/types.h>

#include "vm_basic_types.h"

typedef int32 OSStatus;
typedef uint32 AuthorizationFlags;
typedef struct AuthorizationOpaqueRef *AuthorizationRef;

enum {
    errAuthorizationSuccess = 0,
    errAuthorizationInvalidSet = -60001,
    errAuthorizationInvalidRef = -60002,
    errAuthorizationInvalidPointer = -60004,
    errAuthorizationDenied = -60005,
    errAuthorizationCanceled = -60006,
    errAuthorizationInteractionNotAllowed = -60007,
    errAuthorizationInternal = -60008,
    errAuthorizationToolExecuteFailure = -60031,
    errAuthorizationToolEnvironmentError = -60032,
};

enum {
    kAuthorizationFlagDefaults = 0,
    kAuthorizationFlagInteractionAllowed = 1 << 0,
    kAuthorizationFlagExtendRights = 1 << 1,
};

#define kAuthorizationExternalFormLength 32
#define kAuthorizationRightAdmin "system.privilege.admin"
#define kAuthorizationEnvironmentPrompt "prompt"

typedef struct {
    char bytes[kAuthorizationExternalFormLength];
} AuthorizationExternalForm;

typedef struct {
    const char *name;
    size_t valueLength;
    void *value;
    uint32 flags;
} AuthorizationItem;

typedef struct {
    uint32 count;
    AuthorizationItem *items;
} AuthorizationItemSet;

typedef AuthorizationItemSet AuthorizationRights;
typedef AuthorizationItemSet AuthorizationEnvironment;

// Creates a reference for the process's real user; the given rights are obtained as by
// AuthorizationCopyRights.
OSStatus AuthorizationCreate(const AuthorizationRights *rights,
                             const AuthorizationEnvironment *environment, AuthorizationFlags flags,
                             AuthorizationRef *authorization);
OSStatus AuthorizationFree(AuthorizationRef authorization, AuthorizationFlags flags);

// Succeeds when every right in the set is held, or (with kAuthorizationFlagExtendRights)
// has just been granted. The environment item "prompt" is the text shown to the user.
OSStatus AuthorizationCopyRights(AuthorizationRef authorization, const AuthorizationRights *rights,
                                 const AuthorizationEnvironment *environment,
                                 AuthorizationFlags flags);

OSStatus AuthorizationMakeExternalForm(AuthorizationRef authorization,
                                       AuthorizationExternalForm *extForm);
OSStatus AuthorizationCreateFromExternalForm(const AuthorizationExternalForm *extForm,
                                             AuthorizationRef *authorization);

// Runs the tool (argv[0] is the tool path; arguments end with NULL) for a reference that
// holds "system.privilege.admin"; *communicationsPipe reads the tool's standard output and
// writes its standard input. There is no elevation here: the tool runs as this process. It
// must be an absolute path to a regular file that only root or its owner can write, and its
// process is reaped without a wait by the caller.
OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization, const char *pathToTool,
                                            AuthorizationFlags options, char *const *arguments,
                                            FILE **communicationsPipe);

// As AuthorizationExecuteWithPrivileges, but the tool is a child of this process: its id goes
// to *toolPID (-1 on failure) and the caller reaps it. A tool that cannot be executed fails
// with errAuthorizationToolExecuteFailure.
OSStatus AuthorizationExecuteWithPrivilegesKeepingChild(AuthorizationRef authorization,
                                                        const char *pathToTool,
                                                        AuthorizationFlags options,
                                                        char *const *arguments,
                                                        FILE **communicationsPipe, pid_t *toolPID);

// Asks the user to confirm an administrative right; TRUE when the user agreed. Without a
// hook no interaction is possible.
typedef Bool (*AuthorizationPromptHook)(const char *right, const char *prompt);
void AuthorizationSetPromptHook(AuthorizationPromptHook hook);

// Runs first in every AuthorizationCreate; a result other than errAuthorizationSuccess makes
// the creation fail with it. Lets tests inject failures.
typedef OSStatus (*AuthorizationCreateHook)(void);
void AuthorizationSetCreateHook(AuthorizationCreateHook hook);
