// Lets a thread act for another user while it serves a request. Impersonation is per thread
// and nests; every successful impersonation call is paired with one Impersonate_Undo. It is
// off until Impersonate_Init, and while off every call succeeds without doing anything.
#pragma once

#include "vm_basic_types.h"

void Impersonate_Init(void);

// Acts as userName (token is not used on this host).
Bool Impersonate_Do(const char *userName, void *token);
// Acts as the owner of path (the other arguments are not used on this host).
Bool Impersonate_Owner(const char *path, void *reserved1, void *reserved2);
Bool Impersonate_FileOwner(const char *path);
// Ends one level: the thread acts again for the level before, or for itself after the last.
Bool Impersonate_Undo(void);
// The impersonated user's name ("" when none or when off); the caller frees it.
char *Impersonate_CurrentUser(void);
