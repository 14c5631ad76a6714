// Frames per second of a 1920 x 1200 guest surface on a private Xvfb display: repainted
// through a model window (its view copies the surface's memory in the draw pass, which the
// drawing area paints), beside a bare cairo blit of the same memory onto a plain X window.
// The blit runs first; the window prints its time over it as xBlit.
#include <benchmark/benchmark.h>
#include <gdk/gdk.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "../tests/privateDisplay.h"
#include "appKitBackend.h"
#include "appKitGraphicsContext.h"
#include "appKitView.h"
#include "appKitWindow.h"
#include "appKitDisplayServer.h"
#include "benchRatio.h"
#include "cfRunLoop.h"
#include "xBlit.h"

namespace {

const int kWidth = 1920;
const int kHeight = 1200;

// The display, opened once for both benchmarks, and the guest's pixels.
struct Bench {
    Bench() : server("2048x1536x24"), pixels(size_t(kWidth) * kHeight)
    {
        for (int y = 0; y < kHeight; y++) {
            for (int x = 0; x < kWidth; x++) {
                pixels[size_t(y) * kWidth + x] = 0xff000000u | uint32_t(x & 0xff) << 16 |
                                                 uint32_t(y & 0xff) << 8 | uint32_t((x ^ y) & 0xff);
            }
        }
        if (!server.name().empty()) {
            setenv("DISPLAY", server.name().c_str(), 1);
            setenv("NO_AT_BRIDGE", "1", 1);
            setenv("GDK_BACKEND", "x11", 1);
        }
    }
    // A change the next frame shows.
    void Step(int64_t frame) { pixels[size_t(frame % kHeight) * kWidth] ^= 0x00ffffffu; }

    PrivateDisplay server;
    std::vector<uint32_t> pixels;
};

Bench &TheBench()
{
    static auto *bench = new Bench;
    return *bench;
}

// Copies the guest's rows into the window's pixels where it lies.
class GuestView : public NSView {
public:
    void drawRect(NSRect) override
    {
        AppKitGraphicsContext *context = AppKitGraphicsContext::Current();
        const AppKitSurface *surface = context != nullptr ? context->surface() : nullptr;
        if (surface != nullptr && surface->width >= uint32(kWidth) &&
            surface->height >= uint32(kHeight)) {
            const std::vector<uint32_t> &pixels = TheBench().pixels;
            for (int y = 0; y < kHeight; y++) {
                memcpy(surface->pixels + size_t(y) * surface->stride, &pixels[size_t(y) * kWidth],
                       size_t(kWidth) * 4);
            }
        }
        draws++;
    }
    int64_t draws = 0;
};

void BM_BareCairoBlit(benchmark::State &state)
{
    Bench &bench = TheBench();
    XBlit *blit = bench.server.name().empty() ? nullptr : XBlit_Open(kWidth, kHeight);
    if (blit == nullptr) {
        state.SkipWithError("no Xvfb display");
        return;
    }
    int64_t frame = 0;
    benchratio::Run run(state);
    for (auto _ : state) {
        bench.Step(frame++);
        XBlit_Paint(blit, bench.pixels.data());
    }
    run.KeepAs("blit");
    state.counters["fps"] = benchmark::Counter(double(frame), benchmark::Counter::kIsRate);
    XBlit_Close(blit);
}
BENCHMARK(BM_BareCairoBlit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ThroughTheDrawingArea(benchmark::State &state)
{
    Bench &bench = TheBench();
    if (bench.server.name().empty()) {
        state.SkipWithError("no Xvfb display");
        return;
    }
    AppKit_OfferDisplayServer();
    const AppKitBackendOps *below = AppKit_InstallBackend(nullptr);
    if (strcmp(AppKit_Backend()->name, "gtk") != 0) {
        AppKit_InstallBackend(below);
        state.SkipWithError("the display's window server did not open");
        return;
    }
    AppKit_ScreensChanged();
    auto *window =
        (new NSWindow)
            ->initWithContentRect(NSMakeRect(0, 0, kWidth, kHeight), NSWindowStyleMaskBorderless,
                                  NSBackingStoreBuffered, false);
    window->setReleasedWhenClosed(false);
    auto *view =
        static_cast<GuestView *>((new GuestView)->initWithFrame(NSMakeRect(0, 0, kWidth, kHeight)));
    window->setContentView(view);
    view->release();
    window->makeKeyAndOrderFront(nullptr);
    const CFAbsoluteTime end = CFAbsoluteTimeGetCurrent() + 10;
    while (view->draws == 0 && CFAbsoluteTimeGetCurrent() < end) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
    }
    if (view->draws == 0) {
        state.SkipWithError("the window never drew");
    } else {
        int64_t frame = 0;
        benchratio::Run run(state);
        for (auto _ : state) {
            bench.Step(frame++);
            const int64_t before = view->draws;
            view->setNeedsDisplay(true);
            while (view->draws == before) {
                CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, true);
            }
            gdk_display_sync(gdk_display_get_default());
        }
        run.CompareTo("blit", "xBlit");
        state.counters["fps"] = benchmark::Counter(double(frame), benchmark::Counter::kIsRate);
    }
    window->close();
    window->release();
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, false);
    AppKit_SetDisplayBackend(nullptr);
    AppKit_InstallBackend(below);
}
BENCHMARK(BM_ThroughTheDrawingArea)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
