// The configuration commands of the local status back-end. They are not built yet: each
// reports to its abort slot, so a caller is never left waiting.
#include "cuiVMStatusDUDO.h"

namespace cui {

namespace {

void NotAvailable(const AbortSlot &abort)
{
    CallAbort(abort, false, Error("This operation is not available for the VM."));
}

}  // namespace

void VMStatusDUDO::SetName(const utf::string &, const AbortSlot &abort, const DoneSlot &)
{
    NotAvailable(abort);
}

void VMStatusDUDO::Connect(const AbortSlot &abort, const DoneSlot &)
{
    NotAvailable(abort);
}

void VMStatusDUDO::CheckMissingFiles(const utf::string &, bool, const AbortSlot &abort,
                                     const DoneSlot &)
{
    NotAvailable(abort);
}

void VMStatusDUDO::ChangeVirtualHW(const HardwareVersion &, const AbortSlot &abort,
                                   const DoneSlot &)
{
    NotAvailable(abort);
}

void VMStatusDUDO::SetAnnotation(const utf::string &, const AbortSlot &abort, const DoneSlot &)
{
    NotAvailable(abort);
}

void VMStatusDUDO::SetGuestOS(const utf::string &, const AbortSlot &abort, const DoneSlot &)
{
    NotAvailable(abort);
}

void VMStatusDUDO::SetInVMTeam(const AbortSlot &abort, const DoneSlot &)
{
    NotAvailable(abort);
}

void VMStatusDUDO::ReleaseStaleLanSegments(const AbortSlot &abort, const DoneSlot &)
{
    NotAvailable(abort);
}

void VMStatusDUDO::SetKeyboardAndMouseProfile(const utf::string &, const AbortSlot &abort,
                                              const DoneSlot &)
{
    NotAvailable(abort);
}

}  // namespace cui
