#include "cuiVMEditable.h"

namespace cui {

VMEditable::~VMEditable() = default;

void VMEditable::SaveAndDelete(const AbortSlot &abort, const DoneSlot &done)
{
    // The slots of the save are bound to this object, which stays until one of them runs.
    try {
        Save(sigc::bind(sigc::mem_fun(*this, &VMEditable::OnSaveAborted), abort),
             sigc::bind(sigc::mem_fun(*this, &VMEditable::OnSaveDone), done));
    } catch (const Error &e) {
        OnSaveAborted(false, e, abort);
    }
}

void VMEditable::OnSaveAborted(bool cancelled, const Error &error, AbortSlot abort)
{
    CallAbort(abort, cancelled, error);
    delete this;
}

void VMEditable::OnSaveDone(DoneSlot done)
{
    if (done && !done.blocked()) {
        done();
    }
    delete this;
}

}  // namespace cui
