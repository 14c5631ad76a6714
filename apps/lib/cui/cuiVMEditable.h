// The editable configuration of a VM: a detached copy of its settings that a back-end fills
// (Load) and writes back (Save). Whoever creates one deletes it, or hands it to
// SaveAndDelete.
#pragma once

#include <sigc++/sigc++.h>

#include "cuiError.h"

namespace cui {

class VMEditable : public virtual sigc::trackable {
public:
    VMEditable() = default;
    VMEditable(const VMEditable &) = delete;
    VMEditable &operator=(const VMEditable &) = delete;
    virtual ~VMEditable();

    virtual void Load() = 0;
    // Exactly one of the slots is called when the save ends; may throw dudo::Error at once.
    virtual void Save(const AbortSlot &abort, const DoneSlot &done) = 0;

    // Saves, and deletes the editable once the save has ended either way, then calls the
    // matching slot. The editable may be gone before this returns.
    void SaveAndDelete(const AbortSlot &abort, const DoneSlot &done);

    // Bring the processors, memory and first display in line with the hardware version. The
    // editable holds no devices yet, so there is nothing to adjust.
    void ApplyHardwareVersionToCPUs() {}
    void ApplyHardwareVersionToMemory() {}
    void ApplyHardwareVersionToSVGA(bool) {}

private:
    void OnSaveAborted(bool cancelled, const Error &error, AbortSlot abort);
    void OnSaveDone(DoneSlot done);
};

}  // namespace cui
