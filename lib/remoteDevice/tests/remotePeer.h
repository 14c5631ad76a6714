// The VM's side of one remote device connection on a socket pair, for the device kinds'
// tests: the test writes requests and reads replies while the main poll loop turns.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include "pollDefault.h"
#include "pollRegistry.h"
#include "remoteDevice.h"

namespace remotetest {

inline std::string Le32(uint32 v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++) {
        s[i] = (char)(v >> (8 * i));
    }
    return s;
}

inline std::string Le64(uint64 v)
{
    return Le32((uint32)v) + Le32((uint32)(v >> 32));
}

inline uint32 Get32(const std::string &s, size_t at)
{
    uint32 v = 0;
    for (int i = 3; i >= 0; i--) {
        v = v << 8 | (uint8)s[at + i];
    }
    return v;
}

inline std::string Header(uint32 type, uint32 value, uint32 length, uint16 version = 1)
{
    return Le32(REMOTEDEVICE_MAGIC) + std::string{(char)version, (char)(version >> 8), 0, 0} +
           Le32(type) + Le32(value) + Le32(length);
}

class Peer {
public:
    Peer()
    {
        signal(SIGPIPE, SIG_IGN);
        Poll_InitDefault();
    }
    ~Peer()
    {
        if (device != nullptr && closes == 0) {
            RemoteDevice_Abort(device, REMOTEDEVICE_CLOSE_LOCAL, 0);
        }
        if (fd != -1) {
            close(fd);
        }
        Poll_Exit();
    }

    // Opens the device over a socket pair under the name and keeps the other end.
    void Open(RemoteDevice *opened, const char *name)
    {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        fd = fds[1];
        device = opened;
        RemoteDeviceConnectInfo info = {};
        info.kind = REMOTEDEVICE_CONNECT_SOCKET;
        info.name = name;
        info.socket = fds[0];
        RemoteDevice_Open(&info, opened, OnClose, NULL, this);
    }

    bool RunUntil(const std::function<bool()> &done)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 10000);
        }
        return true;
    }

    // Exactly n bytes, or what came before the end or a time-out.
    std::string Read(size_t n)
    {
        std::string data;
        RunUntil([&] {
            char buf[4096];
            ssize_t got = recv(fd, buf, std::min(sizeof buf, n - data.size()), MSG_DONTWAIT);
            if (got > 0) {
                data.append(buf, got);
            }
            return data.size() == n || got == 0;
        });
        return data;
    }

    void Send(const std::string &data)
    {
        ASSERT_EQ(write(fd, data.data(), data.size()), (ssize_t)data.size());
    }

    // One data message of the device.
    void SendData(const std::string &payload)
    {
        Send(Header(REMOTEDEVICE_MSG_DATA, 0, (uint32)payload.size()) + payload);
    }

    // The payload of the next data message ("" when something else comes).
    std::string ReadData()
    {
        std::string header = Read(REMOTEDEVICE_HEADER_SIZE);
        if (header.size() != REMOTEDEVICE_HEADER_SIZE || Get32(header, 8) != REMOTEDEVICE_MSG_DATA) {
            return "";
        }
        return Read(Get32(header, 16));
    }

    // The hello the device sends first.
    std::string ReadHello()
    {
        std::string header = Read(REMOTEDEVICE_HEADER_SIZE);
        return header.size() == REMOTEDEVICE_HEADER_SIZE ? Read(Get32(header, 16)) : "";
    }

    // The next header is a close message and the connection ends with reason 0.
    bool ClosedByDevice()
    {
        std::string header = Read(REMOTEDEVICE_HEADER_SIZE);
        return header.size() == REMOTEDEVICE_HEADER_SIZE &&
               Get32(header, 8) == REMOTEDEVICE_MSG_CLOSE &&
               RunUntil([&] { return closes == 1; }) && closeReason == REMOTEDEVICE_CLOSE_LOCAL;
    }

    RemoteDevice *device = nullptr;
    int fd = -1;
    int closes = 0;
    int closeReason = -1;
    int closeCode = -1;

private:
    static void OnClose(void *data, int reason, int code)
    {
        auto *peer = static_cast<Peer *>(data);
        peer->closes++;
        peer->closeReason = reason;
        peer->closeCode = code;
    }
};

}  // namespace remotetest
