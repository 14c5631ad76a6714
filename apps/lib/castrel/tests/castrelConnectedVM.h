// A VM handle whose automation socket is one end of a socket pair: the test reads the
// requests the library sends and answers them itself.
#pragma once

#include <string.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <vector>

#include "asyncsocket.h"
#include "castrelAsyncOps.h"
#include "castrelTestEngine.h"

namespace castrel_test {

typedef std::vector<uint8> Bytes;

// Arms a VM's automation socket as one end of a pair, with the reply reader on it; the test
// holds the other end.
struct VMPeer {
    VMPeer(CastrelVM *vm, QuibHandle handle)
    {
        int fds[2];
        CHILD_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
        int error = 0;
        socket = AsyncSocket_AttachToFd(fds[0], NULL, &error);
        CHILD_CHECK(socket != NULL);
        vm->ruxConnection->automationAsyncSocket = socket;
        vm->ruxConnection->awaitingHeader = 1;
        peer = fds[1];
        CHILD_CHECK(AsyncSocket_SetErrorFn(
                        socket, [](int, AsyncSocket *, void *) {}, NULL) == 0);
        CHILD_CHECK(AsyncSocket_Recv(socket, vm->ruxConnection->replyHeader,
                                     sizeof(QuibCommandResponseHeader), (void *)CastrelReceiveReply,
                                     (void *)(uintptr_t)handle) == 0);
    }
    Bytes ReadRequest()
    {
        Bytes bytes;
        uint32 total = sizeof(QuibMsgHeader);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (bytes.size() < total && std::chrono::steady_clock::now() < deadline) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 10000);
            uint8 buffer[4096];
            ssize_t got =
                recv(peer, buffer, std::min(sizeof buffer, total - bytes.size()), MSG_DONTWAIT);
            if (got > 0) {
                bytes.insert(bytes.end(), buffer, buffer + got);
            }
            if (bytes.size() >= sizeof(QuibMsgHeader)) {
                memcpy(&total, bytes.data() + 6, sizeof total);
            }
        }
        return bytes;
    }
    void Reply(const Bytes &request, QuibError error, const Bytes &body)
    {
        uint32 total = 0;
        QuibCommandResponseHeader *reply =
            QuibMsg_CreateResponse((const QuibCommandRequestHeader *)request.data(), error, 0,
                                   (uint32)body.size(), (const char *)body.data(), &total);
        CHILD_CHECK(send(peer, reply, total, 0) == (ssize_t)total);
        free(reply);
    }
    AsyncSocket *socket = NULL;
    int peer = -1;
};

// A VM whose automation socket is one end of a pair, with the reply reader armed on it.
struct ConnectedVM : TestVM, VMPeer {
    ConnectedVM() : TestVM(), VMPeer(vm, handle) {}
};

inline uint32 At32(const Bytes &b, size_t offset)
{
    uint32 v = 0;
    memcpy(&v, b.data() + offset, 4);
    return v;
}

inline Bytes Words(std::initializer_list<uint32> words)
{
    Bytes b;
    for (uint32 w : words) {
        b.insert(b.end(), (uint8 *)&w, (uint8 *)&w + 4);
    }
    return b;
}

}  // namespace castrel_test
