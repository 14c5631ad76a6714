/*
 * Keeps one process-wide tile behind a mutex and lends out a drawing context for it. Beginning
 * marks the tile open and hands out a fresh zeroed buffer; ending flushes that buffer, copies it
 * into the shared tile, frees the context and tells the observer. Restoring clears the shared
 * pixels and tells the observer too.
 */
#include "carbonDockTile.h"

#include <mutex>

#include "carbonProcesses.h"

namespace {

struct DockTile {
    std::mutex lock;
    bool open = false;
    bool normal = true;
    uint64_t shown = 0;
    std::vector<uint32_t> pixels = std::vector<uint32_t>(kDockTileSize * kDockTileSize);
    void (*changed)(void) = nullptr;
};

// Copies the pointer under the lock and calls it after unlocking. The mutex is not recursive, so
// an observer that reads the tile through the getters would deadlock if it ran with the lock held.
void TellChanged(DockTile &tile)
{
    void (*changed)(void);
    {
        std::lock_guard<std::mutex> guard(tile.lock);
        changed = tile.changed;
    }
    if (changed != nullptr) {
        changed();
    }
}

DockTile &Tile()
{
    // Allocated on first use and never deleted, so code still running while the process exits
    // finds the tile intact.
    static DockTile *tile = new DockTile;
    return *tile;
}

}  // namespace

CGContextRef BeginCGContextForApplicationDockTile(void)
{
    DockTile &tile = Tile();
    std::lock_guard<std::mutex> guard(tile.lock);
    if (tile.open) {
        return nullptr;
    }
    tile.open = true;
    auto *context = new CGContext;
    context->pixels = new uint32_t[kDockTileSize * kDockTileSize]();
    context->width = kDockTileSize;
    context->height = kDockTileSize;
    return context;
}

void EndCGContextForApplicationDockTile(CGContextRef context)
{
    if (context == nullptr) {
        return;
    }
    // Has to come before the copy below, which would otherwise miss drawing not yet flushed into
    // the pixels.
    if (context->endDrawing != nullptr) {
        context->endDrawing(context);
    }
    DockTile &tile = Tile();
    {
        std::lock_guard<std::mutex> guard(tile.lock);
        tile.pixels.assign(context->pixels, context->pixels + kDockTileSize * kDockTileSize);
        tile.normal = false;
        tile.open = false;
        tile.shown++;
    }
    delete[] context->pixels;
    delete context;
    TellChanged(tile);
}

OSStatus RestoreApplicationDockTileImage(void)
{
    DockTile &tile = Tile();
    {
        std::lock_guard<std::mutex> guard(tile.lock);
        tile.normal = true;
        tile.pixels.assign(tile.pixels.size(), 0);
    }
    TellChanged(tile);
    return noErr;
}

void DockTileSetObserver(void (*changed)(void))
{
    DockTile &tile = Tile();
    std::lock_guard<std::mutex> guard(tile.lock);
    tile.changed = changed;
}

bool DockTileIsNormal(void)
{
    DockTile &tile = Tile();
    std::lock_guard<std::mutex> guard(tile.lock);
    return tile.normal;
}

std::vector<uint32_t> DockTileShownPixels(void)
{
    DockTile &tile = Tile();
    std::lock_guard<std::mutex> guard(tile.lock);
    return tile.pixels;
}

uint64_t DockTileShownCount(void)
{
    DockTile &tile = Tile();
    std::lock_guard<std::mutex> guard(tile.lock);
    return tile.shown;
}
