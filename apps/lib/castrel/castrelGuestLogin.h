// Guest login and logout: the guest user every later request of the VM carries. The
// credential (type, Base64 text, login options) lives with the VM's connection.
#pragma once

#include <stddef.h>

#include "castrelAsyncOps.h"
#include "castrelEvents.h"
#include "castrelVM.h"

// Login options.
#define QUIB_LOGIN_IN_GUEST_SHARED_SECRET 0x4
#define QUIB_LOGIN_IN_GUEST_REQUEST_FLAG 0x8

// Credential types.
#define QUIB_CREDENTIAL_NONE 0
#define QUIB_CREDENTIAL_NAME_PASSWORD 1
#define QUIB_CREDENTIAL_ANONYMOUS 2
#define QUIB_CREDENTIAL_ADMIN 3
#define QUIB_CREDENTIAL_CONSOLE 5
#define QUIB_CREDENTIAL_OBFUSCATED 6
#define QUIB_CREDENTIAL_SHARED_SECRET 7

// Overwrites length bytes with zeros where the compiler cannot drop it.
void CastrelWipeBytes(void *bytes, size_t length);
// Wipes and frees a credential (or password) text and clears the pointer; NULL is fine.
void CastrelWipeCredential(char **text);

// The credential type a login with userName and options sends.
uint32 CastrelGuestCredentialType(const char *userName, int32 options);
// The Base64 credential text of a name and password, sealed with sessionKey when given.
QuibError CastrelGuestEncodeCredential(const char *userName, const char *password,
                                       CryptoKey *sessionKey, char **outText);

QuibHandle QuibVM_LoginInGuest(QuibHandle vmHandle, const char *userName, const char *password,
                               int32 options, QuibEventProc callback, void *clientData);
QuibHandle QuibVM_LogoutFromGuest(QuibHandle vmHandle, QuibEventProc callback, void *clientData);
void CastrelFinishLoginAsyncOp(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle);
void QuibVMFinishLogoutUserAsyncOp(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle);
