// The console service's stream as the Seamwork manager reads it from the moment the mode is
// entered: the input is everything the server sends, then the server hangs up. The mode must
// end once, with no window left, and no window is ever ordered above itself.
#include <stdint.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cuiSeamworkMgr.h"
#include "cuiSeamworkWindow.h"
#include "cuiTestDb.h"
#include "cuiVM.h"
#include "fuzzSupport.h"
#include "pollRegistry.h"
#include "unicode.h"

namespace {

const size_t kMaxInput = 64 * 1024;  // stays within the socket's buffer

class FuzzVM : public cui::VM {
public:
    FuzzVM() : cui::VM("/vm/#fuzz/") {}
    bool CanEnterSeamwork() override { return true; }
};

// A window that keeps its place in a stack of its own and asks whether it would wait.
class FuzzWindow : public cui::SeamworkWindow {
public:
    using SeamworkWindow::SeamworkWindow;
    void Update(const _Region *) override { (void)GetBlockUpdate(); }
    void SetTitle(const utf::string &) override {}
    void OrderAbove(cui::SeamworkWindow *other) override
    {
        if (other == this) {
            abort();  // a window is never ordered above itself
        }
    }
    bool IsAbove(const cui::SeamworkWindow *) override { return false; }
    void OrderFront() override {}
};

// Enters the mode on a socket pair instead of the daemon's connection.
class FuzzMgr : public cui::SeamworkMgr {
public:
    FuzzMgr(cui::VM *vm, AsyncSocket *asock) : SeamworkMgr(vm, nullptr)
    {
        mConnection.mAsock = asock;
        mConnection.asockErrorSignal.connect(sigc::mem_fun(*this, &FuzzMgr::Off));
        AsyncSocket_SetErrorFn(asock, OnError, &mConnection);
    }
    cui::SeamworkWindow *CreateSeamworkWindow(uint32 id) override
    {
        return new FuzzWindow(this, id);
    }
    void OnDisplayModeChanged(uint16, uint16, const VNCDecodePixelFormat &, uint32) override {}
    bool IsAuthServiceInstalled() override { return false; }
    size_t WindowCount() const { return mWindows.size(); }

private:
    static void OnError(int, AsyncSocket *, void *cnx)
    {
        static_cast<cui::VNCConnection *>(cnx)->asockErrorSignal.emit();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    static ombrix::test::CuiTestDb db;  // installs the loop
    if (size > kMaxInput) {
        return 0;
    }
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        abort();
    }
    AsyncSocketPollParams params = {0, NULL, PollClassSet_Singleton(POLL_CLASS_MAIN)};
    int error = 0;
    AsyncSocket *asock = AsyncSocket_AttachToFd(fds[0], &params, &error);
    if (asock == NULL) {
        abort();
    }
    FuzzVM vm;
    FuzzMgr mgr(&vm, asock);
    int changes = 0;
    mgr.onChanged.connect([&] { changes++; });
    if (size > 0 && write(fds[1], data, size) != (ssize_t)size) {
        abort();
    }
    shutdown(fds[1], SHUT_WR);
    if (mgr.On()) {
        for (int i = 0; i < 100000 && mgr.IsOn(); i++) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 10000);
        }
        // The hang-up ends the mode whatever came before it.
        if (mgr.IsOn() || changes != 2 || mgr.WindowCount() != 0) {
            abort();
        }
    }
    close(fds[1]);
    return 0;
}
