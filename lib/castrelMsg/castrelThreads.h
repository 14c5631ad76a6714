// The automation library's threads, stopped co-operatively and held by the process's thread
// list: its exit asks every one still running to stop and joins it.
#pragma once

#include <stdint.h>

#include "vm_basic_types.h"

struct CastrelThread;
typedef void (*CastrelThreadProc)(CastrelThread *thread);

struct CastrelThread {
    uint64_t id;             // on the process's thread list
    CastrelThreadProc proc;  // receives the record itself
    uint8 stopRequested;     // set by the stop before it joins; read with CastrelThreads_ShouldStop
    void *clientData;
};

#define CASTREL_THREAD_STACK_SIZE (512 * 1024)

// A new thread running proc (may be NULL) with the record, or NULL when it could not be
// created (logged).
CastrelThread *CastrelThreads_StartThread(CastrelThreadProc proc, void *clientData);
// Asks the thread to stop, waits for its end and frees the record; NULL is ignored.
void CastrelThreads_StopThread(CastrelThread *thread);
Bool CastrelThreads_IsCurrentThread(const CastrelThread *thread);
// Frees the record of a thread that ends by itself (its procedure may call it last), without
// joining: the thread list joins it at its next start or at exit.
void CastrelThreads_FreeThreadRecord(CastrelThread *thread);
// Whether the stop was asked for: what a start procedure polls.
Bool CastrelThreads_ShouldStop(const CastrelThread *thread);
