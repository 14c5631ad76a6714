// The console service's stream as the Seamwork manager reads it from the moment the mode is
// entered: the input is everything the server sends, then the server hangs up. The mode must
// end once, with no window left, and no window is ever ordered above itself.
#include <stdint.h>
#include <stdlib.h>

#include "cuiSeamworkWindow.h"
#include "seamworkStream.h"

namespace {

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

class FuzzMgr : public cuifuzz::SeamworkStreamMgr<cui::SeamworkMgr> {
public:
    FuzzMgr(cui::VM *vm, AsyncSocket *asock) : SeamworkStreamMgr(asock, vm, nullptr) {}
    cui::SeamworkWindow *CreateSeamworkWindow(uint32 id) override
    {
        return new FuzzWindow(this, id);
    }
    void OnDisplayModeChanged(uint16, uint16, const VNCDecodePixelFormat &, uint32) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > cuifuzz::kSeamworkMaxInput) {
        return 0;
    }
    cuifuzz::SeamworkStream stream;
    cuifuzz::SeamworkVM vm;
    FuzzMgr mgr(&vm, stream.Socket());
    int changes = 0;
    mgr.onChanged.connect([&] { changes++; });
    stream.Send(data, size);
    // The mode ends once.
    if (stream.Play(mgr) && changes != 2) {
        abort();
    }
    return 0;
}
