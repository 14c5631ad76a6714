// One request and its reply over a VM's automation socket (op 5 sent by the engine, answered
// with an empty property list and read by the reply reader) against a raw 51-byte ping-pong
// on a socket pair. In both a thread plays the VM process.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "asyncsocket.h"
#include "castrelAsyncOps.h"
#include "castrelHandles.h"
#include "castrelPropertyListCommon.h"
#include "castrelVM.h"
#include "castrelVMConnect.h"
#include "pollDefault.h"

#include "benchRatio.h"

namespace {

const uint32 kHeader = sizeof(QuibCommandRequestHeader);

bool ReadAll(int fd, void *buffer, size_t length)
{
    size_t done = 0;
    while (done < length) {
        ssize_t got = read(fd, (char *)buffer + done, length - done);
        if (got <= 0) {
            return false;
        }
        done += (size_t)got;
    }
    return true;
}

bool WriteAll(int fd, const void *buffer, size_t length)
{
    return write(fd, buffer, length) == (ssize_t)length;
}

// Echoes 51-byte messages until the socket closes.
void Echo(int fd)
{
    char message[kHeader];
    while (ReadAll(fd, message, sizeof message) && WriteAll(fd, message, sizeof message)) {
    }
    close(fd);
}

// Answers every request with an empty property list (a length word of 0).
void AnswerRequests(int fd)
{
    QuibCommandRequestHeader request;
    while (ReadAll(fd, &request, sizeof request)) {
        uint32 body = 0;
        uint32 total = 0;
        QuibCommandResponseHeader *reply = QuibMsg_CreateResponse(
            &request, QUIB_OK, 0, sizeof body, (const char *)&body, &total);
        bool sent = reply != NULL && WriteAll(fd, reply, total);
        free(reply);
        if (!sent) {
            break;
        }
    }
    close(fd);
}

void BM_RawPingPong(benchmark::State &state)
{
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    std::thread peer(Echo, fds[1]);
    char message[kHeader] = {1};
    benchratio::Run run(state);
    for (auto _ : state) {
        WriteAll(fds[0], message, sizeof message);
        ReadAll(fds[0], message, sizeof message);
    }
    run.KeepAs("raw");
    close(fds[0]);
    peer.join();
}
BENCHMARK(BM_RawPingPong);

bool gAnswered;

void Answered(QuibError error, CastrelAsyncOp *op, QuibHandle job)
{
    (void)error;
    (void)op;
    (void)job;
    gAnswered = true;
}

void BM_AutomationRequest(benchmark::State &state)
{
    Poll_InitDefault();
    CastrelInitHandleTypes();
    CastrelAsyncOp_StartWorkerThread(0x1, 0);
    QuibHandle handle = 0;
    CastrelHandleState *record = CastrelAllocateHandle(CASTREL_HANDLE_TYPE_VM, NULL, NULL, &handle);
    auto *vm = (CastrelVM *)calloc(1, sizeof(CastrelVM));
    vm->vmHandleState = record;
    vm->ruxConnection = &vm->ownRuntime;
    record->typeState = vm;
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    std::thread peer(AnswerRequests, fds[1]);
    CastrelConnectToRUXState connection = {};
    connection.clientSocket = fds[0];
    CastrelVMInitAsyncSocket(vm, &connection);
    benchratio::Run run(state);
    for (auto _ : state) {
        CastrelAsyncOp *op =
            CastrelAsyncOp_AllocAsyncOp(5, CastrelAsyncOp_SendMsgToRUX, Answered, NULL, vm, 0);
        op->ruxMessage = QuibMsg_CreateRequest(kHeader, 5, op->cookie, 0, NULL);
        gAnswered = false;
        CastrelAsyncOp_StartAsyncOp(op);
        while (!gAnswered) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 1000);
        }
    }
    run.CompareTo("raw", "xRaw");
    AsyncSocket_Close(vm->ownRuntime.automationAsyncSocket);
    peer.join();
    record->typeState = NULL;
    free(vm);
    Quib_ReleaseHandle(handle);
}
BENCHMARK(BM_AutomationRequest);

}  // namespace
