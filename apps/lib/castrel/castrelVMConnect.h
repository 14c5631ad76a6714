// The VM's connection to its VM process: the connect thread that makes the automation
// socket (a socket pair end passed over the VM's "testAutomation-fd" socket, or through the
// authentication daemon), the queue that brings the attempt back to the loop thread, the
// five-request handshake, the end of the attempt, the tools state, the property cache filled
// from the VM process, and the socket's error procedure.
//
// Lock order: the connect-queue lock comes after a VM's handle lock (push on the connect
// thread, pop on the loop thread, the live-thread list); nothing locks a VM while it holds the
// queue, and no thread is joined with the queue held. The attempt's connectThread is set and
// taken under the queue lock, by one owner that joins it; the connect thread itself never
// reads it and takes no handle lock.
#pragma once

#include "castrelVM.h"

struct AsyncSocket;
struct CastrelThread;
struct SSLSockStruct;

// One connection attempt, allocated by QuibVM_AsyncOpenMessagePipeToVM and freed by
// CastrelVMFinishConnectingToRUX. The VM handle keeps one extra reference meanwhile.
struct CastrelConnectToRUXState {
    CastrelVM *vm;
    Bool openingVM;
    CastrelConnectToRUXState *next;  // completion queue
    CastrelConnectToRUXState *liveNext;  // the attempts whose thread is not joined yet
    CastrelThread *connectThread;
    QuibError resultErr;
    int32 clientSocket;  // -1 when there is none
    SSLSockStruct *sslSock;
    uint8 useSSL;
    uint32 stopCountAtStart;  // the VM's stopCount when the attempt began
    // Whether the daemon may start the VM process: the attempt is neither an open nor a
    // power-on that launches the user interface. Set before the thread starts.
    Bool daemonStartsVM;
};

// Host connection types (CastrelHost.connectionTypes).
#define CASTREL_CONNECT_DIRECT 0x1
#define CASTREL_CONNECT_THROUGH_AUTHD 0x2

// The VM process's named socket that takes the passed descriptor.
#define CASTREL_AUTOMATION_PIPE_NAME "testAutomation"

// Module start-up, once per process: the connect machinery (queue lock, completion event
// watched by the main and pause poll classes). Without it QuibVM_AsyncOpenMessagePipeToVM
// gives QUIB_E_NOT_SUPPORTED. The teardown hook does nothing.
QuibError QuibVM_InitVMGlobalState(void);
void QuibVMGlobalInitStub(void);

// The connect thread and its two roads.
void CastrelVMConnectToRUXThreadProc(CastrelThread *thread);
QuibError CastrelVMDirectlyOpenSocketToRUX(CastrelConnectToRUXState *state);
QuibError CastrelVMOpenSocketToRUXThroughAuthd(CastrelVM *vm, Bool openingVM, int32 *outSocket,
                                               SSLSockStruct **outSSLSock, uint8 *outUseSSL);

// Stops the VM's connect thread, if one still runs, and joins it (at most one retry
// interval): for an attempt nobody waits for any more, such as that of a failed power-on.
// The attempt itself still ends on the loop thread.
void CastrelVMStopConnectThread(CastrelVM *vm);

// Stops and joins every connect thread not joined yet (each at most one retry interval); the
// loop thread still finishes the attempts. For the host's teardown: no connect thread
// outlives it.
void CastrelVMStopConnectThreads(void);

// Loop-thread side: takes finished attempts off the queue, arms the socket and starts the
// handshake.
void CastrelVMOnAsyncSocketOpened(void *clientData);
QuibError CastrelVMInitAsyncSocket(CastrelVM *vm, CastrelConnectToRUXState *state);

// Completions of the handshake requests (nonce, handle state, session key, USB devices,
// device state), each sending the next request.
void CastrelVMFinishGetNonceFromRUX(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle);
void CastrelVMFinishGetPropertiesFromRUX(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle);
void CastrelVMFinishGetSessionKey(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle);
void CastrelVMFinishGetUSBState(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle);
void QuibFinishGetDeviceProperties(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle);

// Replaces the connection's session key by the exported key bytes and re-seals its
// credential under it.
QuibError QuibUpdateLocalSessionKey(CastrelVMRuntimeState *runtime, const uint8 *keyBytes,
                                    uint32 keyLength);

// The body of the reply being read (the VM's current message) and its length, or NULL when
// the header's lengths do not hold inside the message.
const uint8 *CastrelVMReplyBody(CastrelVM *vm, uint64 *outLength);

// Ends the attempt: finishes a pending open or power-on and runs the operations that waited
// for the connection.
void CastrelVMFinishConnectingToRUX(CastrelVM *vm);

// Asks the running VM for its tools properties; the answer updates the tools state and
// raises event 9.
void CastrelVMGetToolsProperties(CastrelVM *vm);
void CastrelVMFinishGetToolsProperties(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle);

// Deserialises properties from the VM process into the VM handle's property cache and takes
// the power, pause, record/replay state and dictionary texts out of them. Also used for a
// memory hot-add.
QuibError QuibVMUpdatePropertyCache(CastrelVM *vm, const char *bytes, uint32 length);

// Error procedure of every automation socket; clientData is the VM handle id. Closes the
// socket, marks the VM off or suspended and finishes its power jobs.
void CastrelOnSocketError(int error, AsyncSocket *socket, void *clientData);

// The managed-VM layer's word that the VM runs: marks it on and connects when needed.
QuibError QuibVM_InsistIsPoweredOn(QuibHandle vmHandle);
