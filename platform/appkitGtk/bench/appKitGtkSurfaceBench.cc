// Frames per second of a 1920 x 1200 guest surface on a private Xvfb display: repainted
// through a model window (its view copies the surface's memory in the draw pass, which the
// drawing area paints), beside a bare cairo blit of the same memory onto a plain X window and
// a bare GTK drawing area painting it on the display's frame clock. The two bare sides run
// first; the window prints its time over them as xBlit and xGtk, its CPU as cpuXBlit, cpuXGtk.
#include <benchmark/benchmark.h>
#include <gdk/gdk.h>
#include <gtk/gtk.h>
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

// Destroyed at exit, which ends the display's server with it.
Bench &TheBench()
{
    static Bench bench;
    return bench;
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
    run.KeepCpuAs("blitCpu");
    state.counters["fps"] = benchmark::Counter(double(frame), benchmark::Counter::kIsRate);
    XBlit_Close(blit);
}
BENCHMARK(BM_BareCairoBlit)->Unit(benchmark::kMillisecond)->UseRealTime();

// A plain drawing area whose draw handler paints the guest's memory.
struct BareArea {
    GtkWidget *window = nullptr;
    int64_t draws = 0;
};

gboolean DrawBare(GtkWidget *, cairo_t *cr, gpointer data)
{
    cairo_surface_t *image = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char *>(TheBench().pixels.data()), CAIRO_FORMAT_ARGB32, kWidth,
        kHeight, kWidth * 4);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    cairo_surface_destroy(image);
    static_cast<BareArea *>(data)->draws++;
    return TRUE;
}

// Turns the default main context until the area has drawn once more than before, or 10 s.
bool AwaitDraw(const BareArea &bare, int64_t before)
{
    const gint64 end = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (bare.draws == before && g_get_monotonic_time() < end) {
        g_main_context_iteration(nullptr, TRUE);
    }
    return bare.draws != before;
}

void BM_BareGtkDrawingArea(benchmark::State &state)
{
    Bench &bench = TheBench();
    if (bench.server.name().empty() || !gtk_init_check(nullptr, nullptr)) {
        state.SkipWithError("no Xvfb display");
        return;
    }
    BareArea bare;
    bare.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(bare.window), FALSE);
    GtkWidget *area = gtk_drawing_area_new();
    gtk_widget_set_size_request(area, kWidth, kHeight);
    g_signal_connect(area, "draw", G_CALLBACK(DrawBare), &bare);
    gtk_container_add(GTK_CONTAINER(bare.window), area);
    gtk_widget_show_all(bare.window);
    if (!AwaitDraw(bare, 0)) {
        state.SkipWithError("the drawing area never drew");
    } else {
        int64_t frame = 0;
        benchratio::Run run(state);
        for (auto _ : state) {
            bench.Step(frame++);
            const int64_t before = bare.draws;
            gtk_widget_queue_draw(area);
            AwaitDraw(bare, before);
            gdk_display_sync(gdk_display_get_default());
        }
        run.KeepAs("gtk");
        run.KeepCpuAs("gtkCpu");
        state.counters["fps"] = benchmark::Counter(double(frame), benchmark::Counter::kIsRate);
    }
    gtk_widget_destroy(bare.window);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}
BENCHMARK(BM_BareGtkDrawingArea)->Unit(benchmark::kMillisecond)->UseRealTime();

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
        run.CompareTo("gtk", "xGtk");
        run.CompareCpuTo("blitCpu", "cpuXBlit");
        run.CompareCpuTo("gtkCpu", "cpuXGtk");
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
