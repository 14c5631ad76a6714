// 64 MiB copied into the guest and back through the VM's automation socket (a thread plays the
// VM process and answers every packet with the guest file-sharing server) against cp of the
// same file in and back.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <thread>

#include "asyncsocket.h"
#include "castrelAsyncOps.h"
#include "castrelCallback.h"
#include "castrelGuestCopy.h"
#include "castrelHandles.h"
#include "castrelHost.h"
#include "castrelVM.h"
#include "castrelVMConnect.h"
#include "hgfsServer.h"
#include "onPoll.h"
#include "pollDefault.h"

#include "benchRatio.h"

namespace {

const size_t kFileSize = 64u << 20;
const uint32 kPacketAt = 59;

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
    size_t done = 0;
    while (done < length) {
        ssize_t put = write(fd, (const char *)buffer + done, length - done);
        if (put <= 0) {
            return false;
        }
        done += (size_t)put;
    }
    return true;
}

// The VM process: answers op 84 packets with the server until the socket closes.
void ServePackets(int fd, const std::string &guestRoot)
{
    ombrix::test::HgfsTestServer server(guestRoot);
    std::string message;
    QuibMsgHeader header;
    while (ReadAll(fd, &header, sizeof header)) {
        message.assign((const char *)&header, sizeof header);
        message.resize(header.totalMessageLength);
        if (!ReadAll(fd, message.data() + sizeof header, message.size() - sizeof header)) {
            break;
        }
        uint32 length = 0;
        memcpy(&length, message.data() + 51, sizeof length);
        std::string answer = server.Answer(message.data() + kPacketAt, length);
        uint32 total = 0;
        QuibCommandResponseHeader *reply =
            QuibMsg_CreateResponse((const QuibCommandRequestHeader *)message.data(), QUIB_OK, 0,
                                   (uint32)answer.size(), answer.data(), &total);
        bool sent = reply != NULL && WriteAll(fd, reply, total);
        free(reply);
        if (!sent) {
            break;
        }
    }
    close(fd);
}

struct Folders {
    Folders()
    {
        char pattern[] = "/tmp/castrelCopyBench.XXXXXX";
        root = mkdtemp(pattern);
        guest = root + "/guest";
        mkdir(guest.c_str(), 0700);
        original = root + "/original.bin";
        std::string data(kFileSize, '\0');
        std::ifstream("/dev/urandom", std::ios::binary)
            .read(data.data(), (std::streamsize)kFileSize);
        std::ofstream(original, std::ios::binary).write(data.data(), (std::streamsize)kFileSize);
    }
    ~Folders() { system(("rm -rf '" + root + "'").c_str()); }
    std::string root, guest, original;
};

void BM_CpInAndBack(benchmark::State &state)
{
    Folders f;
    std::string command = "cp '" + f.original + "' '" + f.guest + "/in.bin' && cp '" + f.guest +
                          "/in.bin' '" + f.root + "/back.bin'";
    benchratio::Run run(state);
    for (auto _ : state) {
        if (system(command.c_str()) != 0) {
            state.SkipWithError("cp failed");
            break;
        }
    }
    run.KeepAs("cp");
}
BENCHMARK(BM_CpInAndBack)->Unit(benchmark::kMillisecond);

QuibError gLastError = QUIB_OK;

QuibError Wait(QuibHandle job)
{
    Bool done = FALSE;
    while (QuibJob_CheckCompletion(job, &done) == QUIB_OK && !done) {
        Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 1000);
    }
    QuibError err = QuibJob_GetError(job);
    Quib_ReleaseHandle(job);
    gLastError = err;
    return err;
}

void BM_GuestCopyInAndBack(benchmark::State &state)
{
    Folders f;
    // The application's start, in-line: its loop, database and a host connection.
    Poll_InitDefault();
    DudoDbH db;
    Dudo_AllocDb(&db);
    QuibHandle connect = QuibHost_ConnectEx(0, 3, NULL, 0, NULL, NULL, 0x2203, 0,
                                            DudoPoll_Alloc(PollClassSet_Singleton(POLL_CLASS_MAIN)),
                                            db, 0, NULL, NULL, NULL);
    if (Wait(connect) != QUIB_OK) {
        state.SkipWithError("no host");
        return;
    }
    QuibHandle handle = 0;
    CastrelHandleState *record = CastrelAllocateHandle(CASTREL_HANDLE_TYPE_VM, NULL, NULL, &handle);
    auto *vm = (CastrelVM *)calloc(1, sizeof(CastrelVM));
    vm->vmHandleState = record;
    vm->ruxConnection = &vm->ownRuntime;
    record->typeState = vm;
    record->propertyCache = new QuibPropertyList(nullptr);
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    std::thread peer(ServePackets, fds[1], f.guest);
    CastrelConnectToRUXState connection = {};
    connection.clientSocket = fds[0];
    CastrelVMInitAsyncSocket(vm, &connection);
    std::string back = f.root + "/back.bin";
    benchratio::Run run(state);
    for (auto _ : state) {
        if (Wait(QuibVM_CopyFileFromHostToGuest(handle, f.original.c_str(), "/in.bin", 0, 0, NULL,
                                                NULL)) != QUIB_OK ||
            Wait(QuibVM_CopyFileFromGuestToHost(handle, "/in.bin", back.c_str(), 0, 0, NULL,
                                                NULL)) != QUIB_OK) {
            state.SkipWithError(("copy failed: " + std::to_string(gLastError)).c_str());
            break;
        }
    }
    run.CompareTo("cp", "xCp");
    AsyncSocket_Close(vm->ownRuntime.automationAsyncSocket);
    peer.join();
    record->typeState = NULL;
    free(vm);
    Quib_ReleaseHandle(handle);
}
BENCHMARK(BM_GuestCopyInAndBack)->Unit(benchmark::kMillisecond);

}  // namespace
