// Requests to the VM process: the send path every request operation takes (its execute
// procedure CastrelAsyncOp_SendMsgToRUX is declared in castrelVM.h), the signing of requests
// to a VM with a data-file key, guest operations held until the guest tools run, the wait for
// the tools, and the answers given to the VM's questions during a hardware upgrade.
//
// A guest operation builds its op (CastrelAsyncOp_SendMsgToRUX as execute procedure, its
// request in ruxMessage) under the VM handle's lock and hands it to
// QuibVMSendMsgToRUXWhenToolsAreOn, or starts it when it does not need the tools. A non-zero
// result is the caller's to finish the op with.
#pragma once

#include "castrelAsyncOps.h"
#include "castrelEvents.h"
#include "castrelVM.h"

struct CryptoKey;

// A signed copy of request into *newRequest (the caller keeps and frees the old one): 44 bytes
// longer, request flag 0x10, the nonce and sequence behind the old end and the HMAC-SHA-256 of
// everything before the MAC, keyed with key's data. A key without key data gives
// QUIB_E_CRYPTO_EMPTY and nothing to send.
QuibError CastrelAsyncOp_AddAuthDataToRequest(CryptoKey *key, uint64 nonce, uint32 sequence,
                                              const char *request, char **newRequest);

// Starts op when the tools run, or holds it until the next tools-state event (type 9) of its
// VM: 0 then. QUIB_E_VM_NOT_RUNNING without an automation socket, QUIB_E_TOOLS_NOT_RUNNING
// when the tools are not installed. Called with the VM handle locked.
QuibError QuibVMSendMsgToRUXWhenToolsAreOn(CastrelAsyncOp *op);
void CastrelVMStartAsyncOpAfterToolsStateChanged(QuibHandle handle, int32 eventType,
                                                 QuibHandle moreInfoHandle, void *clientData);

// A job that ends once the VM's guest tools run (the VM process keeps the time-out).
QuibHandle QuibVM_WaitForToolsInGuest(QuibHandle vmHandle, int32 timeoutInSeconds,
                                      QuibEventProc callback, void *clientData);
void CastrelFinishWaitForToolsInGuestAsyncOp(QuibError error, CastrelAsyncOp *op,
                                             QuibHandle jobHandle);
void CastrelFinishWaitAfterToolsStateChanged(QuibHandle handle, int32 eventType,
                                             QuibHandle moreInfoHandle, void *clientData);

// Subscriber of UI-message events (17) while a virtual-hardware upgrade runs: answers the
// upgrade's confirmation and the panic question with response 0; the panic question also
// fails the active upgrade (op 27) with QUIB_E_FAIL. Other questions are left for the user.
void UiHandlerMsgPost(QuibHandle vmHandle, int32 eventType, QuibHandle moreInfoHandle,
                      void *clientData);
