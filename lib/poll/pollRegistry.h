// The callback registry of the event loop. Every wait of the process (a descriptor, a timer,
// once per loop turn) is a callback registered here; the registry forwards each request to the
// one event-loop implementation installed at start-up.
#pragma once

#include "vm_basic_types.h"

typedef enum PollClass {
    POLL_CLASS_MAIN = 0,
    POLL_CLASS_PAUSE = 1,
    POLL_CLASS_IPC = 2,
    POLL_CLASS_CPT = 3,
    POLL_CLASS_MKS = 4,
    POLL_FIXED_CLASSES = 5,  // count of the named classes
    POLL_MAX_CLASSES = 128,  // bound of a class number
} PollClass;

// A set of classes: class c is bit (c % 32) of bits[c / 32].
typedef struct PollClassSet {
    uint32 bits[4];
} PollClassSet;

typedef enum PollEventType {
    POLL_VIRTUALREALTIME = -1,  // declared, supported by no implementation
    POLL_VTIME = 0,             // declared, supported by no implementation
    POLL_REALTIME = 1,          // a timer; info is the delay in microseconds
    POLL_DEVICE = 2,            // a descriptor; info is the descriptor
    POLL_MAIN_LOOP = 3,         // once per loop turn
    POLL_NUM_QUEUES = 4,
} PollEventType;

// Registration flags. Every bit takes part in the match on removal.
#define POLL_FLAG_PERIODIC 0x01  // stays registered after its callback ran
#define POLL_FLAG_TAG 0x02       // set by the Poll_CB_ helpers; no effect on dispatch
#define POLL_FLAG_READ 0x04      // descriptor readable (or error or hang-up)
#define POLL_FLAG_WRITE 0x08     // descriptor writable (or error or hang-up)
#define POLL_FLAG_SOCKET 0x10    // set by the asynchronous sockets; no effect on dispatch

typedef enum OmbrixStatus {
    OMBRIX_STATUS_SUCCESS = 0,
    OMBRIX_STATUS_ERROR = 1,
    OMBRIX_STATUS_NOMEM = 2,
    OMBRIX_STATUS_INSUFFICIENT_RESOURCES = 3,
    OMBRIX_STATUS_INVALID_ARGS = 4,
} OmbrixStatus;

typedef void (*PollerFunction)(void *clientData);

// The descriptor of a device registration, the delay of a timer; ignored for the main loop.
typedef int PollDevHandle;

// An event-loop implementation. Tables are static data of their implementation.
typedef struct PollImpl {
    void (*Init)(void);
    void (*Exit)(void);
    void (*LoopTimeout)(Bool loop, Bool *exit, PollClass pollClass, int timeout);
    OmbrixStatus (*Callback)(PollClassSet classSet, int flags, PollerFunction f, void *clientData,
                             PollEventType type, PollDevHandle info, void *lock);
    Bool (*CallbackRemove)(PollClassSet classSet, int flags, PollerFunction f, void *clientData,
                           PollEventType type);
} PollImpl;

// The set that holds only the given class.
static inline PollClassSet PollClassSet_Singleton(PollClass c)
{
    PollClassSet set = {{0, 0, 0, 0}};
    set.bits[c / 32] = 1u << (c % 32);
    return set;
}

static inline Bool PollClassSet_IsMember(const PollClassSet *set, PollClass c)
{
    return (set->bits[c / 32] & (1u << (c % 32))) != 0;
}

static inline Bool PollClassSet_Equals(const PollClassSet *a, const PollClassSet *b)
{
    return a->bits[0] == b->bits[0] && a->bits[1] == b->bits[1] && a->bits[2] == b->bits[2] &&
           a->bits[3] == b->bits[3];
}

// Installs the implementation (kept, not owned) and calls its Init.
void Poll_InitWithImpl(const PollImpl *impl);
// Installs the default loop over poll(2).
void Poll_InitDefault(void);
// Calls the installed Exit and forgets the implementation.
void Poll_Exit(void);

// Runs the loop for one class: one turn, or with loop TRUE until *exit is TRUE.
// timeout bounds each wait, in microseconds.
void Poll_LoopTimeout(Bool loop, Bool *exit, PollClass pollClass, int timeout);
// Poll_LoopTimeout with a one-second timeout.
void Poll_Loop(Bool loop, Bool *exit, PollClass pollClass);

OmbrixStatus Poll_Callback(PollClassSet classSet, int flags, PollerFunction f, void *clientData,
                           PollEventType type, PollDevHandle info, void *lock);
// TRUE when a registration with equal function, client data, class set, flags and type was
// removed.
Bool Poll_CallbackRemove(PollClassSet classSet, int flags, PollerFunction f, void *clientData,
                         PollEventType type);

// Helpers in the class set {POLL_CLASS_MAIN}.
OmbrixStatus Poll_CB_Device(PollerFunction f, void *clientData, PollDevHandle info, Bool periodic);
Bool Poll_CB_DeviceRemove(PollerFunction f, void *clientData, Bool periodic);
OmbrixStatus Poll_CB_RTime(PollerFunction f, void *clientData, int delay, Bool periodic,
                           void *lock);
Bool Poll_CB_RTimeRemove(PollerFunction f, void *clientData, Bool periodic);
