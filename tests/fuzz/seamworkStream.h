// What the fuzz targets over the console service's Seamwork stream share: a manager that
// enters the mode on a socket pair instead of the daemon's connection, the input sent as
// everything the server says before it hangs up, and the loop turned until the mode ends.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "cuiSeamworkMgr.h"
#include "cuiTestDb.h"
#include "cuiVM.h"
#include "fuzzSupport.h"
#include "pollRegistry.h"
#include "unicode.h"

namespace cuifuzz {

// Within the socket's buffer; a window region's validation grows with the square of its
// rectangles, and 200 of them reach what more do.
const size_t kSeamworkMaxInput = 2 * 1024;

class SeamworkVM : public cui::VM {
public:
    SeamworkVM() : cui::VM("/vm/#fuzz/") {}
    bool CanEnterSeamwork() override { return true; }
};

// Mgr is cui::SeamworkMgr or a subclass; its constructor's arguments follow the socket.
template <class Mgr>
class SeamworkStreamMgr : public Mgr {
public:
    template <class... Args>
    explicit SeamworkStreamMgr(AsyncSocket *asock, Args &&...args)
        : Mgr(std::forward<Args>(args)...)
    {
        this->mConnection.mAsock = asock;
        this->mConnection.asockErrorSignal.connect(sigc::mem_fun(*this, &SeamworkStreamMgr::Off));
        AsyncSocket_SetErrorFn(asock, OnError, &this->mConnection);
    }
    bool IsAuthServiceInstalled() override { return false; }
    size_t WindowCount() const { return this->mWindows.size(); }

private:
    static void OnError(int, AsyncSocket *, void *cnx)
    {
        static_cast<cui::VNCConnection *>(cnx)->asockErrorSignal.emit();
    }
};

// One input's socket pair: the near end as the manager's socket, the far end the server's.
class SeamworkStream {
public:
    SeamworkStream()
    {
        fuzz::Prepare();
        static bool initialised = (Unicode_Init(0, NULL, NULL), true);
        (void)initialised;
        static ombrix::test::CuiTestDb db;  // installs the loop
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, mFds) != 0) {
            abort();
        }
        AsyncSocketPollParams params = {0, NULL, PollClassSet_Singleton(POLL_CLASS_MAIN)};
        int error = 0;
        mAsock = AsyncSocket_AttachToFd(mFds[0], &params, &error);
        if (mAsock == NULL) {
            abort();
        }
    }
    ~SeamworkStream() { close(mFds[1]); }
    SeamworkStream(const SeamworkStream &) = delete;
    SeamworkStream &operator=(const SeamworkStream &) = delete;

    AsyncSocket *Socket() const { return mAsock; }

    // The server says all of data (within the socket's buffer) and hangs up.
    void Send(const uint8_t *data, size_t size)
    {
        if (size > 0 && write(mFds[1], data, size) != (ssize_t)size) {
            abort();
        }
        shutdown(mFds[1], SHUT_WR);
    }

    // Enters the mode and turns the loop until it ends; false if it could not be entered.
    // The hang-up ends the mode whatever came before it, with no window left.
    template <class Mgr>
    bool Play(Mgr &mgr)
    {
        if (!mgr.On()) {
            return false;
        }
        for (int i = 0; i < 100000 && mgr.IsOn(); i++) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 10000);
        }
        if (mgr.IsOn() || mgr.WindowCount() != 0) {
            abort();
        }
        return true;
    }

private:
    int mFds[2] = {-1, -1};
    AsyncSocket *mAsock = nullptr;
};

}  // namespace cuifuzz
