#include "castrelThreads.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "castrelLog.h"

static void *CastrelThreadBody(void *arg)
{
    CastrelThread *thread = (CastrelThread *)arg;
    if (thread->proc != NULL) {
        thread->proc(thread);
    }
    return NULL;
}

CastrelThread *CastrelThreads_StartThread(CastrelThreadProc proc, void *clientData)
{
    CastrelThread *thread = (CastrelThread *)calloc(1, sizeof *thread);
    if (thread == NULL) {
        return NULL;
    }
    thread->proc = proc;
    thread->clientData = clientData;

    pthread_attr_t attr;
    int err = pthread_attr_init(&attr);
    if (err == 0) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
        err = pthread_attr_setstacksize(&attr, CASTREL_THREAD_STACK_SIZE);
        if (err == 0) {
            err = pthread_create(&thread->thread, &attr, CastrelThreadBody, thread);
        }
        pthread_attr_destroy(&attr);
    }
    if (err != 0) {
        Log("%s: thread creation failed with error %d.\n", "CastrelThreads_StartThread", err);
        free(thread);
        return NULL;
    }
    return thread;
}

void CastrelThreads_StopThread(CastrelThread *thread)
{
    if (thread == NULL) {
        return;
    }
    std::atomic_ref<uint8>(thread->stopRequested).store(1, std::memory_order_release);
    pthread_join(thread->thread, NULL);
    free(thread);
}

Bool CastrelThreads_IsCurrentThread(const CastrelThread *thread)
{
    return thread != NULL && pthread_equal(thread->thread, pthread_self());
}

void CastrelThreads_FreeThreadRecord(CastrelThread *thread)
{
    if (thread == NULL) {
        return;
    }
    memset(&thread->thread, 0, sizeof thread->thread);
    free(thread);
}

Bool CastrelThreads_ShouldStop(const CastrelThread *thread)
{
    return std::atomic_ref<uint8>(const_cast<uint8 &>(thread->stopRequested))
               .load(std::memory_order_acquire) != 0;
}
