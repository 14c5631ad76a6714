// The protocol through which the drag-and-drop model talks to the guest, and the drop effect
// that crosses it. The model owns one protocol object at a time and connects to its signals
// when it makes it.
#pragma once

#include <sigc++/sigc++.h>

#include <vector>

#include "cpClipboard.h"
#include "vm_basic_types.h"

typedef uint32 DND_DROPEFFECT;

enum {
    DROP_EFFECT_NONE = 0,
    DROP_EFFECT_COPY = 1,
    DROP_EFFECT_MOVE = 2,
    DROP_EFFECT_LINK = 4,
};

namespace cui::dnd {

class DnDRpc {
public:
    virtual ~DnDRpc() = default;

    // The guest has a drag under way; its clipboard is valid during the emission only.
    sigc::signal<void, const CPClipboard *> ghDragEntered;
    // The guest has no drag to hand over, or its drag ended.
    sigc::signal<void> ghCancelled;
    sigc::signal<void> unused;
    // The guest took the host drag; the drag starts at this position.
    sigc::signal<void, int32, int32> hgDragEnterDone;
    sigc::signal<void> hgDragStarted;
    // The guest's drop effect; protocol 3 passes 0x80000000 for feedback without one.
    sigc::signal<void, DND_DROPEFFECT> hgFeedback;
    // The guest asks for the dropped host files; its file root, uninterpreted.
    sigc::signal<void, std::vector<uint8>> hgFilesRequested;
    sigc::signal<void> resetRequested;

    // Shows or hides the guest's drag-detection window.
    virtual void UpdateDetWnd(bool /*show*/, uint32 /*windowId*/) {}
    // Asks the guest to hand over a drag where the pointer left the console.
    virtual void GHAcceptDrag(int32 x, int32 y) = 0;
    virtual void GHFinish(DND_DROPEFFECT effect) = 0;
    // The guest drag was dropped back on the console.
    virtual void GHPrivateDrop(int32 x, int32 y) = 0;
    virtual void GHCancel(int32 x, int32 y) = 0;
    virtual void HGDragEnter(const CPClipboard *clip) = 0;
    virtual void HGDragStart(int32 x, int32 y) = 0;
    virtual void HGCancel(int32 x, int32 y) = 0;
    virtual void HGDrop(const CPClipboard *clip, int32 x, int32 y) = 0;
    virtual void HGFileCopyDone(bool success, std::vector<uint8> &guestFileRoot) = 0;
    virtual void UpdateMouse(int32 x, int32 y, bool down, bool buttonStateOnly) = 0;
    // The guest drag is now outside the console.
    virtual void GHDragOutside() = 0;
};

}  // namespace cui::dnd
