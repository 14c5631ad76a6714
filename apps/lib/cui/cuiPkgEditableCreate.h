// Package creation of a managed-VM template. Only what its neighbours need is here: the
// removal of the automatic preview-deployment snapshot, and the VM a package is made of, which
// the instance customiser works on.
#pragma once

#include "cuiError.h"

namespace cui {

class VM;

class PkgEditableCreate {
public:
    explicit PkgEditableCreate(VM *vm) : mVM(vm) {}
    VM *GetVM() const { return mVM; }

    // Deletes the VM's first snapshot named like the preview-deployment snapshot; done at
    // once when there is none.
    static void RemovePreviewSnapshot(VM *vm, const AbortSlot &abort, const DoneSlot &done);

private:
    VM *mVM;
};

}  // namespace cui
