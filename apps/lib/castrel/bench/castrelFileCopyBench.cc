// 64 MiB copied into the guest and back through the VM's automation socket (a thread plays the
// VM process and answers every packet with the guest file-sharing server) against cp of the
// same file in and back. The floor does the least the protocol must: the file crosses a socket
// to a second thread and back in requests of the largest size a packet carries, each answered
// before the next is sent, and each side reads or writes its file once a request.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "asyncsocket.h"
#include "castrelAsyncOps.h"
#include "castrelCallback.h"
#include "castrelGuestCopy.h"
#include "castrelHandles.h"
#include "castrelHost.h"
#include "castrelVM.h"
#include "castrelVMConnect.h"
#include "hgFileCopyRequests.h"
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

// The floor's requests: a write carries its bytes; a read is answered with them, none at the end.
struct FloorRequest {
    uint32 op;  // 0 create, 1 write, 2 open, 3 read, 4 close
    uint32 length;
    uint64 offset;
};

// The floor's guest side: serves one file at a time below guestRoot until the socket closes.
void ServeFloor(int fd, const std::string &guestRoot)
{
    std::vector<char> data(HGFC_READ_SIZE_V3);
    int file = -1;
    FloorRequest request;
    while (ReadAll(fd, &request, sizeof request)) {
        uint32 answer = 0;
        if (request.op == 0 || request.op == 2) {
            std::string path = guestRoot + "/in.bin";
            file = request.op == 0 ? open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                                   : open(path.c_str(), O_RDONLY);
        } else if (request.op == 1) {
            if (request.length > data.size() || !ReadAll(fd, data.data(), request.length) ||
                pwrite(file, data.data(), request.length, (off_t)request.offset) !=
                    (ssize_t)request.length) {
                break;
            }
            answer = request.length;
        } else if (request.op == 3) {
            ssize_t n = pread(file, data.data(), data.size(), (off_t)request.offset);
            answer = n > 0 ? (uint32)n : 0;
        } else {
            close(file);
            file = -1;
        }
        if (!WriteAll(fd, &answer, sizeof answer) ||
            (request.op == 3 && !WriteAll(fd, data.data(), answer))) {
            break;
        }
    }
    if (file != -1) {
        close(file);
    }
    close(fd);
}

bool FloorAsk(int fd, FloorRequest request, const void *bytes, uint32 *answer)
{
    return WriteAll(fd, &request, sizeof request) &&
           (request.op != 1 || WriteAll(fd, bytes, request.length)) &&
           ReadAll(fd, answer, sizeof *answer);
}

bool FloorCopyInAndBack(int fd, const std::string &original, const std::string &back)
{
    std::vector<char> data(HGFC_READ_SIZE_V3);
    uint32 answer = 0;
    int in = open(original.c_str(), O_RDONLY);
    bool ok = in != -1 && FloorAsk(fd, {0, 0, 0}, NULL, &answer);
    for (uint64 offset = 0; ok;) {
        ssize_t n = read(in, data.data(), data.size());
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = FloorAsk(fd, {1, (uint32)n, offset}, data.data(), &answer) && answer == (uint32)n;
        offset += (uint64)n;
    }
    if (in != -1) {
        close(in);
    }
    ok = ok && FloorAsk(fd, {4, 0, 0}, NULL, &answer) && FloorAsk(fd, {2, 0, 0}, NULL, &answer);
    int out = ok ? open(back.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600) : -1;
    ok = out != -1;
    for (uint64 offset = 0; ok;) {
        ok = FloorAsk(fd, {3, 0, offset}, NULL, &answer) && answer <= data.size() &&
             ReadAll(fd, data.data(), answer);
        if (!ok || answer == 0) {
            break;
        }
        ok = WriteAll(out, data.data(), answer);
        offset += answer;
    }
    if (out != -1) {
        close(out);
    }
    return ok && FloorAsk(fd, {4, 0, 0}, NULL, &answer);
}

void BM_GuestCopyFloor(benchmark::State &state)
{
    Folders f;
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    std::thread peer(ServeFloor, fds[1], f.guest);
    std::string back = f.root + "/back.bin";
    benchratio::Run run(state);
    for (auto _ : state) {
        if (!FloorCopyInAndBack(fds[0], f.original, back)) {
            state.SkipWithError("floor copy failed");
            break;
        }
    }
    run.KeepAs("floor");
    close(fds[0]);
    peer.join();
}
BENCHMARK(BM_GuestCopyFloor)->Unit(benchmark::kMillisecond);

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
    run.CompareTo("floor", "xFloor");
    AsyncSocket_Close(vm->ownRuntime.automationAsyncSocket);
    peer.join();
    record->typeState = NULL;
    free(vm);
    Quib_ReleaseHandle(handle);
}
BENCHMARK(BM_GuestCopyInAndBack)->Unit(benchmark::kMillisecond);

}  // namespace
