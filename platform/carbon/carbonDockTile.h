// The application's Dock tile: a 128 x 128 image the Dock shows in place of the application's
// icon once something was drawn into it, until the normal tile is restored. One drawing
// context is open at a time; what it drew shows when it is ended. Any thread.
#pragma once

#include <stdint.h>

#include <vector>

#include "vm_basic_types.h"

typedef int32 OSStatus;

// A drawing context over pixels: premultiplied 0xAARRGGBB words, rows top first, the origin
// of its coordinates at the bottom left. A drawing layer keeps its own state in `drawing`
// and sets `endDrawing`, which the context's owner calls (flushing into the pixels) before
// the pixels go.
struct CGContext {
    uint32_t *pixels = nullptr;
    int width = 0;
    int height = 0;
    void *drawing = nullptr;
    void (*endDrawing)(CGContext *context) = nullptr;
};
typedef CGContext *CGContextRef;

enum : int { kDockTileSize = 128 };

// A context over a clear tile; NULL while another one is open.
CGContextRef BeginCGContextForApplicationDockTile(void);
// Shows what the context drew and closes it; NULL is ignored.
void EndCGContextForApplicationDockTile(CGContextRef context);
// The Dock shows the application's icon again.
OSStatus RestoreApplicationDockTileImage(void);

// What the Dock shows: true for the application's own icon.
bool DockTileIsNormal(void);
// The drawn tile last shown (premultiplied 0xAARRGGBB, rows top first); all clear while the
// tile is normal.
std::vector<uint32_t> DockTileShownPixels(void);
// Called after each change of what the Dock shows (a drawing shown, the icon restored), on
// the thread that made it; NULL for none. A window server that shows the tile sets it.
void DockTileSetObserver(void (*changed)(void));

// How many drawings were shown since the process started.
uint64_t DockTileShownCount(void);
