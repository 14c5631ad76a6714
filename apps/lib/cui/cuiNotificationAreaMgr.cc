/*
 * Relays one VM's tray icon traffic between the guest and the users of this class. Start and stop
 * requests are numbered through mUpdateRequests, and mUpdating changes only when the guest
 * confirms the newest one. The VM is held weakly and looked up again for every guest access, so a
 * VM that is gone raises NullPointerError, except in SendItemEvent, which drops the click.
 */
#include "cuiNotificationAreaMgr.h"

#include "cuiError.h"
#include "cuiVM.h"
#include "cuiVMGuest.h"
#include "cuiVMStatus.h"
#include "log.h"

namespace cui {

namespace {

// Throws for a VM that is gone and also for one without a guest, so callers use the result
// unchecked.
VMGuest *GuestOf(const WeakPtr<VM> &vm)
{
    VMGuest *guest = DerefOrThrow(vm)->GetGuest();
    if (guest == nullptr) {
        throw NullPointerError();
    }
    return guest;
}

}  // namespace

NotificationAreaMgr::NotificationAreaMgr(VM *vm) : mVM(vm) {}

NotificationAreaMgr::~NotificationAreaMgr()
{
    mItemConnection.disconnect();
}

void NotificationAreaMgr::StartUpdates()
{
    VMGuest *guest = GuestOf(mVM);
    // A repeated start must not connect twice, or each icon change would be emitted twice;
    // stopping leaves the connection in place.
    if (!mItemConnection.connected()) {
        mItemConnection = guest->trayIconChanged.connect(
            sigc::track_obj([this](const utf::string &id) { itemChanged.emit(id); }, *this));
    }
    // Only the answer to the latest start or stop decides: an earlier one may arrive later.
    const unsigned request = ++mUpdateRequests;
    guest->StartTrayIconUpdates(AbortSlot(), sigc::track_obj(
                                                 [this, request] {
                                                     // With a start as request 1 and a stop as request 2,
                                                     // an answer to 1 that comes after the answer to 2 no
                                                     // longer matches, and mUpdating stays false.
                                                     if (request == mUpdateRequests) {
                                                         mUpdating = true;
                                                     }
                                                 },
                                                 *this));
}

void NotificationAreaMgr::StopUpdates()
{
    VMGuest *guest = GuestOf(mVM);
    const unsigned request = ++mUpdateRequests;
    guest->StopTrayIconUpdates(AbortSlot(), sigc::track_obj(
                                                [this, request] {
                                                    if (request == mUpdateRequests) {
                                                        mUpdating = false;
                                                    }
                                                },
                                                *this));
}

bool NotificationAreaMgr::IsItemVisible(const utf::string &id)
{
    VMStatus *status = DerefOrThrow(mVM)->GetStatus();
    if (status == nullptr) {
        throw NullPointerError();
    }
    const std::map<utf::string, bool> configured = status->GetNotificationAreaItems();
    auto item = configured.find(id);
    // A configured item is decided here, whether shown or hidden; the black list is not consulted.
    if (item != configured.end()) {
        return item->second;
    }
    const utf::string key = GuestOf(mVM)->GetTrayIconBlacklistKey(id);
    for (const utf::string &pattern : mBlackList) {
        const std::string text = pattern.c_str();
        // The pattern "ab*" hides the key "ABC" by its prefix, while "ab" hides only "AB" in
        // whatever case.
        if (!text.empty() && text.back() == '*' &&
            key.startsWith(utf::string(text.substr(0, text.size() - 1).c_str()), true)) {
            return false;
        }
        if (key.compare(pattern, true) == 0) {
            return false;
        }
    }
    return true;
}

utf::string NotificationAreaMgr::GetItemTooltip(const utf::string &id)
{
    return GuestOf(mVM)->GetTrayIconTooltip(id);
}

std::vector<uint8> NotificationAreaMgr::GetItemIcon(const utf::string &id)
{
    return GuestOf(mVM)->GetTrayIconPNG(id);
}

void NotificationAreaMgr::SendItemEvent(const utf::string &id, int type, int x, int y)
{
    VM *vm = mVM.Get();
    if (vm == nullptr || vm->GetGuest() == nullptr) {
        return;
    }
    // Checked before the cast, which relies on ItemEvent and TrayIconClick sharing their numbers.
    if (type < ITEM_LEFT_CLICK || type > ITEM_RIGHT_CLICK) {
        Warning("%s: event type %d is no click\n", "SendItemEvent", type);
        return;
    }
    vm->GetGuest()->SendTrayIconEvent(id, static_cast<VMGuest::TrayIconClick>(type), x, y,
                                      AbortSlot(), DoneSlot());
}

}  // namespace cui
