// One full-screen update of a 1920 x 1200 guest screen: the coordinator's window transaction,
// the VM process stand-in's paint of its test pattern into the view's shared surface and its
// fence answer, against a memcpy of the same frame. The memcpy runs first; the update prints
// its time over it as xMemcpy. A last update into a cleared surface is checked pixel by pixel.
#include <benchmark/benchmark.h>

#include <string.h>

#include <string>
#include <vector>

#include "../../../../peers/rux/ruxPattern.h"
#include "appKitView.h"
#include "benchRatio.h"
#include "duiMKS.h"
#include "duiMKSScreenMgr.h"
#include "duiMKSWindowViewCoordinator.h"
#include "openGLSurface.h"
#include "vmHome.h"

namespace {

const int kWidth = 1920;
const int kHeight = 1200;

class BenchView : public NSView, public DUIMKSRegisteredView {
public:
    NSRect frame() const override { return NSView::frame(); }
    int windowNumber() const override { return 1; }
    void setNeedsDisplay(bool flag) override { NSView::setNeedsDisplay(flag); }
};

// The host services with one running VM showing one 1920 x 1200 screen.
class UpdateBenchHome : public VMHomeTest {
public:
    void TestBody() override {}
    bool Start()
    {
        SetUp();
        bundle = MakeBundle("vm1");
        Manage(bundle, {"ombrix.test.screen0=0:0:1920:1200:primary"});
        vm = Face(bundle);
        vm->setPowerState(1, false);
        return RunUntil([&] {
            return vm->powerState() == 1 && vm->mks() != nullptr && vm->mks()->present() &&
                   vm->mksScreenMgr()->screenWithID(0) != nullptr;
        });
    }
    void Stop()
    {
        if (vm->adaptedVM() != nullptr) {
            delete vm->adaptedVM();
        }
        NSRelease(vm);
        TearDown();
    }
    using VMHomeTest::RunUntil;
    Bundle bundle;
    DUIVM *vm = nullptr;
};

void BM_MemcpyFrame(benchmark::State &state)
{
    std::vector<uint32> from(size_t(kWidth) * kHeight, 0xff102030);
    std::vector<uint32> to(from.size());
    benchratio::Run run(state);
    for (auto _ : state) {
        memcpy(to.data(), from.data(), from.size() * sizeof(uint32));
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    run.KeepAs("memcpy");
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMillisecond);

void BM_FullScreenUpdate(benchmark::State &state)
{
    UpdateBenchHome home;
    if (!home.Start()) {
        state.SkipWithError("the VM did not start");
        home.Stop();
        return;
    }
    CGLContextObj context = CGLContext_Create();
    CGLContext_SetDrawable(context, 1, kWidth, kHeight);
    auto *view = new BenchView;
    view->initWithFrame(NSMakeRect(0, 0, kWidth, kHeight));
    DUIMKSWindowViewCoordinator *coordinator = DUICreateMKSWindowViewCoordinator(home.vm->mks());
    coordinator->registerView(view, OpenGLSurface_GetID(CGLContext_GetSurfaceObject(context)),
                              home.vm->mksScreenMgr()->screenWithID(0));
    benchratio::Run run(state);
    for (auto _ : state) {
        coordinator->redrawView(view);
        home.RunUntil([&] { return !coordinator->redrawPending(); });
    }
    run.CompareTo("memcpy", "xMemcpy");
    // One more update, untimed, into a cleared surface: every pixel of that frame is the
    // pattern's.
    uint32 *pixels = OpenGLSurface_GetPixels(CGLContext_GetSurfaceObject(context));
    memset(pixels, 0, size_t(kWidth) * kHeight * sizeof(uint32));
    coordinator->redrawView(view);
    home.RunUntil([&] { return !coordinator->redrawPending(); });
    size_t wrong = 0;
    for (int y = 0; y < kHeight; y++) {
        for (int x = 0; x < kWidth; x++) {
            wrong += pixels[size_t(y) * kWidth + x] != rux::TestPatternPixel(0, x, y);
        }
    }
    if (wrong != 0) {
        state.SkipWithError(("the frame misses the pattern at " + std::to_string(wrong) +
                             " of its pixels")
                                .c_str());
    }
    coordinator->unregisterView(view);
    coordinator->release();
    view->release();
    CGLContext_Destroy(context);
    home.Stop();
}
BENCHMARK(BM_FullScreenUpdate)->Unit(benchmark::kMillisecond);

}  // namespace
