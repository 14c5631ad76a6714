// The Mach-port backend. The watching thread never takes a message: it sees that one waits
// (the receive buffer is too small for it), wakes the Poll loop with a byte on the pipe and
// waits for the loop's handshake, which comes once the run loop has taken the message. The
// handshake port is in the watched set too, so a handshake sent by its stop wakes it. It is on
// the process's thread list (an exit that finds it running stops and joins it) and a watched
// thread of the thread library.
#include "machPoll.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "cfMachPort.h"
#include "cfThreads.h"
#include "err.h"
#include "ioDispatch.h"
#include "log.h"
#include "machPollInt.h"
#include "pollRegistry.h"
#include "vthread.h"

#define MACHPOLL_THREAD_NAME "machPoll"
#define MACHPOLL_THREAD_PRIORITY 41
#define MACHPOLL_RECEIVE_TIMEOUT_MS 1000
#define MACHPOLL_TIMER_US 1000000
#define MACHPOLL_PEEK_SIZE 24
#define MACHPOLL_HANDSHAKE_SIZE 256
#define MACHPOLL_PIPE_CHUNK 128

static MachPollState machPoll = {NULL, MACH_PORT_NULL, MACH_PORT_NULL, {-1, -1}, 0, {FALSE}};

// Whether the watching thread holds its record of the thread library: 0 until it knows, then
// 1, or -1 when no record was free.
static std::atomic<int> machPollBound;

MachPollState *MachPollGetState(void)
{
    return &machPoll;
}

/*
 * The watching thread.
 */

static void MachPollWaitForHandshake(void)
{
    for (;;) {
        union {
            mach_msg_header_t header;
            uint8 bytes[MACHPOLL_HANDSHAKE_SIZE];
        } msg;
        mach_msg_return_t result =
            mach_msg(&msg.header, MACH_RCV_MSG | MACH_RCV_LARGE | MACH_RCV_TIMEOUT, 0, sizeof msg,
                     machPoll.wakeupPort, MACHPOLL_RECEIVE_TIMEOUT_MS, MACH_PORT_NULL);
        if (result == MACH_RCV_TIMED_OUT) {
            VThread_WatchDog();
            continue;
        }
        if (result == MACH_MSG_SUCCESS) {
            mach_msg_destroy(&msg.header);
        } else {
            Log("MachPoll: Unexpected mach_msg error waiting on handshake (%x)\n", result);
        }
        return;
    }
}

static void MachPollWatch(void)
{
    while (!machPoll.exitFlag) {
        union {
            mach_msg_header_t header;
            uint8 bytes[MACHPOLL_PEEK_SIZE];
        } msg;
        mach_msg_return_t result =
            mach_msg(&msg.header, MACH_RCV_MSG | MACH_RCV_LARGE | MACH_RCV_TIMEOUT, 0, sizeof msg,
                     machPoll.portSet, MACHPOLL_RECEIVE_TIMEOUT_MS, MACH_PORT_NULL);
        if (result == MACH_RCV_TIMED_OUT) {
            VThread_WatchDog();
        } else if (result == MACH_RCV_TOO_LARGE) {
            // Still queued: the loop's run loop takes it; a handshake is only a wake-up.
            if (msg.header.msgh_local_port != machPoll.wakeupPort) {
                ssize_t written = write(machPoll.pipeFds[1], "B", 1);
                UNUSED_VARIABLE(written);
            }
            MachPollWaitForHandshake();
        } else {
            Log("MachPoll: Unexpected mach_msg return while waiting on port set (%x)\n", result);
            if (result == MACH_MSG_SUCCESS) {
                mach_msg_destroy(&msg.header);
            }
        }
    }
}

static void MachPollThread(void)
{
    VThreadID id = VThread_BindThread(VTHREAD_INVALID_ID, MACHPOLL_THREAD_NAME);
    machPollBound = id == VTHREAD_INVALID_ID ? -1 : 1;
    machPollBound.notify_one();
    if (id == VTHREAD_INVALID_ID) {
        return;
    }
    VThread_WatchThread(id, TRUE);
    VThread_SetThreadPriority(id, MACHPOLL_THREAD_PRIORITY);
    MachPollWatch();
    VThread_DestroyThread(id);
}

/*
 * The Poll loop's side.
 */

static void MachPollRunRunLoop(void)
{
    while (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, TRUE) == kCFRunLoopRunHandledSource) {
    }
}

// Lets the watching thread look at the port set again.
static void MachPollSendHandshake(void)
{
    mach_msg_header_t msg;
    memset(&msg, 0, sizeof msg);
    msg.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0);
    msg.msgh_size = sizeof msg;
    msg.msgh_remote_port = machPoll.wakeupPort;
    msg.msgh_local_port = MACH_PORT_NULL;
    if (mach_msg(&msg, MACH_SEND_MSG | MACH_SEND_TIMEOUT, sizeof msg, 0, MACH_PORT_NULL, 0,
                 MACH_PORT_NULL) != MACH_MSG_SUCCESS) {
        mach_msg_destroy(&msg);
    }
}

static void MachPollPipeCallback(void *clientData)
{
    UNUSED_VARIABLE(clientData);
    char buf[MACHPOLL_PIPE_CHUNK];
    while (read(machPoll.pipeFds[0], buf, sizeof buf) == (ssize_t)sizeof buf) {
    }
    MachPollRunRunLoop();
    MachPollSendHandshake();
}

// Services the sources even when a wake-up was missed.
static void MachPollTimerCallback(void *clientData)
{
    UNUSED_VARIABLE(clientData);
    MachPollRunRunLoop();
}

static void MachPollPortCallout(CFMachPortRef port, void *msg, CFIndex size, void *info)
{
    UNUSED_VARIABLE(port);
    UNUSED_VARIABLE(size);
    UNUSED_VARIABLE(info);
    IODispatchCalloutFromMessage(NULL, (mach_msg_header_t *)msg, NULL);
}

/*
 * Life cycle.
 */

static Bool MachPollMakeWakeupPort(void)
{
    mach_port_t task = mach_task_self();
    kern_return_t kr = mach_port_allocate(task, MACH_PORT_RIGHT_RECEIVE, &machPoll.wakeupPort);
    if (kr == KERN_SUCCESS) {
        kr = mach_port_insert_right(task, machPoll.wakeupPort, machPoll.wakeupPort,
                                    MACH_MSG_TYPE_MAKE_SEND);
        if (kr == KERN_SUCCESS) {
            // Handshakes do not pile up.
            mach_port_limits_t limits = {1};
            kr = mach_port_set_attributes(task, machPoll.wakeupPort, MACH_PORT_LIMITS_INFO,
                                          (mach_port_info_t)&limits, MACH_PORT_LIMITS_INFO_COUNT);
        }
        if (kr != KERN_SUCCESS) {
            mach_port_destroy(task, machPoll.wakeupPort);
        }
    }
    if (kr != KERN_SUCCESS) {
        machPoll.wakeupPort = MACH_PORT_NULL;
        Log("MachPoll: Error allocating wakeup port (%x)\n", kr);
        return FALSE;
    }
    kr = mach_port_insert_member(task, machPoll.wakeupPort, machPoll.portSet);
    if (kr != KERN_SUCCESS) {
        Log("MachPoll: Error adding wakeup port to port set (%x)\n", kr);
        return FALSE;
    }
    return TRUE;
}

static Bool MachPollMakePipe(void)
{
    if (pipe2(machPoll.pipeFds, O_CLOEXEC) != 0) {
        machPoll.pipeFds[0] = machPoll.pipeFds[1] = -1;
        Log("MachPoll: Error allocating pipe (%s)\n", Err_ErrString());
        return FALSE;
    }
    for (int fd : machPoll.pipeFds) {
        int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
            Log("MachPoll: Error setting non-blocking mode (%s)\n", Err_ErrString());
            return FALSE;
        }
    }
    return TRUE;
}

static Bool MachPollRegister(void)
{
    OmbrixStatus status = Poll_CB_Device(MachPollPipeCallback, NULL, machPoll.pipeFds[0], TRUE);
    if (status == OMBRIX_STATUS_SUCCESS) {
        status = Poll_CB_RTime(MachPollTimerCallback, NULL, MACHPOLL_TIMER_US, TRUE, NULL);
    }
    if (status != OMBRIX_STATUS_SUCCESS) {
        Log("MachPoll: Error adding pipe callback (%d)\n", (int)status);
        return FALSE;
    }
    return TRUE;
}

static void MachPollStopThread(void)
{
    machPoll.exitFlag = TRUE;
    MachPollSendHandshake();
}

// Returns once the thread holds its record of the thread library.
static Bool MachPollStartThread(void)
{
    machPollBound = 0;
    machPoll.thread = CFThreads_Start(MachPollThread, MachPollStopThread);
    if (machPoll.thread != 0) {
        machPollBound.wait(0);
        if (machPollBound < 0) {
            CFThreads_Join(machPoll.thread);
            machPoll.thread = 0;
        }
    }
    if (machPoll.thread == 0) {
        Log("MachPoll: Error creating VThread\n");
        return FALSE;
    }
    return TRUE;
}

Bool MachPoll_Init(void)
{
    machPoll.exitFlag = FALSE;
    machPoll.thread = 0;
    machPoll.pipeFds[0] = machPoll.pipeFds[1] = -1;
    machPoll.portSet = machPoll.wakeupPort = MACH_PORT_NULL;
    machPoll.runLoop = CFRunLoopGetCurrent();

    kern_return_t kr =
        mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_PORT_SET, &machPoll.portSet);
    if (kr != KERN_SUCCESS) {
        machPoll.portSet = MACH_PORT_NULL;
        Log("Error allocating port set (%x)\n", kr);
    }
    if (kr != KERN_SUCCESS || !MachPollMakeWakeupPort() || !MachPollMakePipe() ||
        !MachPollRegister() || !MachPollStartThread()) {
        Warning("MachPoll: Initialization error\n");
        MachPoll_Exit();
        return FALSE;
    }
    return TRUE;
}

void MachPoll_Exit(void)
{
    if (machPoll.thread != 0) {
        CFThreads_Stop(machPoll.thread);
        machPoll.thread = 0;
    }
    if (machPoll.pipeFds[0] >= 0) {
        Poll_CB_DeviceRemove(MachPollPipeCallback, NULL, TRUE);
        Poll_CB_RTimeRemove(MachPollTimerCallback, NULL, TRUE);
        close(machPoll.pipeFds[0]);
        close(machPoll.pipeFds[1]);
        machPoll.pipeFds[0] = machPoll.pipeFds[1] = -1;
    }
    mach_port_t task = mach_task_self();
    if (machPoll.wakeupPort != MACH_PORT_NULL) {
        mach_port_extract_member(task, machPoll.wakeupPort, machPoll.portSet);
        mach_port_destroy(task, machPoll.wakeupPort);
        machPoll.wakeupPort = MACH_PORT_NULL;
    }
    if (machPoll.portSet != MACH_PORT_NULL) {
        mach_port_destroy(task, machPoll.portSet);
        machPoll.portSet = MACH_PORT_NULL;
    }
}

// The port's source, shared with every earlier call for the same port (the caller releases
// it), or NULL when the port's object cannot be made.
static CFRunLoopSourceRef MachPollPortSource(mach_port_t port)
{
    CFMachPortRef machPort =
        CFMachPortCreateWithPort(kCFAllocatorDefault, port, MachPollPortCallout, NULL, NULL);
    if (machPort == NULL) {
        return NULL;
    }
    // The source holds the object.
    CFRunLoopSourceRef source = CFMachPortCreateRunLoopSource(kCFAllocatorDefault, machPort, 0);
    CFRelease(machPort);
    return source;
}

Bool MachPoll_AddPort(mach_port_t port)
{
    CFRunLoopSourceRef source = MachPollPortSource(port);
    if (source == NULL) {
        return FALSE;
    }
    kern_return_t kr = mach_port_insert_member(mach_task_self(), port, machPoll.portSet);
    Bool added = kr == KERN_SUCCESS;
    if (added) {
        CFRunLoopAddSource(machPoll.runLoop, source, kCFRunLoopDefaultMode);
    } else {
        Log("MachPoll: mach_port_insert_member failed for port %d (%d)\n", (int)port, kr);
    }
    CFRelease(source);
    return added;
}

Bool MachPoll_RemovePort(mach_port_t port)
{
    kern_return_t kr = mach_port_extract_member(mach_task_self(), port, machPoll.portSet);
    if (kr != KERN_SUCCESS) {
        Log("MachPoll: mach_port_extract_member failed for port %d (%d)\n", (int)port, kr);
        return FALSE;
    }
    CFRunLoopSourceRef source = MachPollPortSource(port);
    if (source == NULL) {
        return TRUE;
    }
    CFRunLoopRemoveSource(machPoll.runLoop, source, kCFRunLoopDefaultMode);
    CFRelease(source);
    return TRUE;
}
