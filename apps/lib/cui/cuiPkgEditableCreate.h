// Package creation of a managed-VM template. Only what switching managed-VM mode off needs is
// here: the removal of the automatic preview-deployment snapshot.
#pragma once

#include "cuiError.h"

namespace cui {

class VM;

class PkgEditableCreate {
public:
    // Deletes the VM's first snapshot named like the preview-deployment snapshot; done at
    // once when there is none.
    static void RemovePreviewSnapshot(VM *vm, const AbortSlot &abort, const DoneSlot &done);
};

}  // namespace cui
