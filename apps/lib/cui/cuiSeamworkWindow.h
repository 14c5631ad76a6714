// One guest window shown as a host window while Seamwork mode is on. This form holds what the
// manager needs to keep and remove its windows; the window model completes it.
#pragma once

#include <sigc++/sigc++.h>

#include "region.h"
#include "vm_basic_types.h"

namespace cui {

class SeamworkMgr;

class SeamworkWindow : public virtual sigc::trackable {
public:
    SeamworkWindow(SeamworkMgr *mgr, uint32 id) : mMgr(mgr), mId(id) {}
    virtual ~SeamworkWindow() = default;

    uint32 GetId() const { return mId; }
    SeamworkMgr *GetMgr() const { return mMgr; }
    // Redraws the part of the window in damage (guest coordinates); null: all of it.
    virtual void Update(const _Region * /* damage */) {}
    // Called before the manager deletes the window.
    virtual void PrepareForRemoval() {}

private:
    SeamworkMgr *mMgr;
    uint32 mId;
};

}  // namespace cui
