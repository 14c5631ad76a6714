// Opening VMs that live on a remote server: found by datastore path through the server's search
// index or named by managed-object identifier, loaded, then built as every VM is.
#include "cuiVMMgr.h"

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiCnx.h"
#include "cuiDlg.h"
#include "cuiErrorSlots.h"
#include "cuiText.h"
#include "gmorelCnx.h"
#include "gmorelListener.h"
#include "gmorelObject.h"
#include "gmorelProperty.h"
#include "libgmorel.h"

namespace cui {

namespace {

const char kDefaultDatacenter[] = "ha-datacenter";

// "/vm/#_", the path with each "/" made "_", then "/".
utf::string RemoteKey(const utf::string &path)
{
    std::string key = path.c_str();
    for (char &c : key) {
        if (c == '/') {
            c = '_';
        }
    }
    return utf::string("/vm/#_") + utf::string(key.c_str()) + "/";
}

Error HostGoneError()
{
    return Error(GetLocalString(
        "@&!*@*@(msg.cui.VMMgr.error.hostGone)The host of the virtual machine is gone"));
}

// Takes over a new reference.
Glib::RefPtr<Glib::Object> Adopt(GObject *object)
{
    Glib::RefPtr<Glib::Object> wrapped = gmorel::Wrap(object);
    if (object != nullptr) {
        g_object_unref(object);
    }
    return wrapped;
}

}  // namespace

GmorelSession *VMMgr::SessionOf(const Item *item) const
{
    Cnx *cnx = item->mCnx.Get();
    if (cnx == nullptr || cnx->GetMorelCnx() == nullptr) {
        throw NullPointerError();
    }
    return cnx->GetMorelCnx()->GetSession();
}

VMMgr::Item *VMMgr::AddRemoteItem(Cnx *cnx, const utf::string &path, const RetrySlot &retry,
                                  const OpenDoneSlot &done, const AbortSlot &abort)
{
    utf::string key = RemoteKey(path);
    auto found = mItems.find(key);
    if (found != mItems.end()) {
        Item *item = found->second;
        if (item->mVM != nullptr) {
            item->mUseCount++;
            done(item->mVM, false);
            return nullptr;
        }
        auto next = sigc::bind(sigc::mem_fun(*this, &VMMgr::RetryOrHostGone), WeakPtr<Cnx>(cnx),
                               retry, abort);
        item->mDone.connect(sigc::hide(sigc::hide(next)));
        item->mAbort.connect(sigc::hide(sigc::hide(next)));
        return nullptr;
    }
    auto *item = new Item(cnx, key);
    item->mDone.connect(done);
    item->mAbort.connect(abort);
    mItems[key] = item;
    changed.emit();
    return item;
}

void VMMgr::RetryOrHostGone(WeakPtr<Cnx> cnx, const RetrySlot &retry, const AbortSlot &abort)
{
    if (Cnx *live = cnx.Get()) {
        retry(live);
        return;
    }
    CallAbort(abort, false, HostGoneError());
}

VMMgr::RetrySlot VMMgr::MakeRetrySlot(const utf::string &datacenter,
                                      const utf::string &datastorePath, DlgMgr *dlgMgr,
                                      const OpenDoneSlot &done, const AbortSlot &abort)
{
    DlgMgrRef dialogs(dlgMgr);
    return sigc::track_obj(
        [this, datacenter, datastorePath, dialogs, done, abort](Cnx *cnx) {
            OpenRemoteVM(cnx, datacenter, datastorePath, dialogs.Get(), done, abort);
        },
        *this);
}

VMMgr::RetrySlot VMMgr::MakeRetrySlotByRef(const utf::string &managedObjectId, DlgMgr *dlgMgr,
                                           const OpenDoneSlot &done, const AbortSlot &abort)
{
    DlgMgrRef dialogs(dlgMgr);
    return sigc::track_obj(
        [this, managedObjectId, dialogs, done, abort](Cnx *cnx) {
            OpenRemoteVMByRef(cnx, managedObjectId, dialogs.Get(), done, abort);
        },
        *this);
}

void VMMgr::OpenRemoteVM(Cnx *cnx, const utf::string &datacenter, const utf::string &datastorePath,
                         DlgMgr *dlgMgr, const OpenDoneSlot &done, const AbortSlot &abort)
{
    Item *item =
        AddRemoteItem(cnx, datastorePath,
                      MakeRetrySlot(datacenter, datastorePath, dlgMgr, done, abort), done, abort);
    if (item == nullptr) {
        return;
    }
    GmorelSession *session;
    try {
        session = SessionOf(item);
    } catch (const NullPointerError &e) {
        // Ended here, so that no entry waits for ever.
        OnOpenFailed(false, e, item, false);
        return;
    }
    Glib::RefPtr<Glib::Object> content =
        gmorel::GetObjectProperty((GObject *)session, "serviceInstanceContent");
    Glib::RefPtr<Glib::Object> index =
        gmorel::GetObjectProperty(content ? content->gobj() : nullptr, "searchIndex");
    Glib::RefPtr<Glib::Object> dc = Adopt(
        gmorel_session_get_object(session, tessel_qor_datacenter_get_type(),
                                  datacenter.empty() ? kDefaultDatacenter : datacenter.c_str()));
    auto *listener = new gmorel::Listener();
    listener->ConnectDone(sigc::bind(sigc::mem_fun(*this, &VMMgr::OnFindByDatastorePathDone),
                                     listener, item, DlgMgrRef(dlgMgr)));
    listener->ConnectAbort(sigc::bind(sigc::mem_fun(*this, &VMMgr::OnOpenFailed), item, false));
    tessel_qor_search_index_find_by_datastore_path(index ? index->gobj() : nullptr, dc->gobj(),
                                                   datastorePath.c_str(), listener->gobj());
}

void VMMgr::OnFindByDatastorePathDone(gmorel::Listener *listener, Item *item, DlgMgrRef dlgMgr)
{
    Glib::ValueBase result;
    if (!listener->GetResult(result) || !G_VALUE_HOLDS_OBJECT(result.gobj()) ||
        g_value_get_object(result.gobj()) == nullptr) {
        OnOpenFailed(false,
                     Error(GetLocalString("@&!*@*@(msg.cui.theRequestedVirtual)The requested "
                                          "virtual machine could not be found")),
                     item, false);
        return;
    }
    LoadRemoteVM(item, gmorel::Wrap((GObject *)g_value_get_object(result.gobj())), dlgMgr);
}

void VMMgr::OpenRemoteVMByRef(Cnx *cnx, const utf::string &managedObjectId, DlgMgr *dlgMgr,
                              const OpenDoneSlot &done, const AbortSlot &abort)
{
    Item *item =
        AddRemoteItem(cnx, managedObjectId,
                      MakeRetrySlotByRef(managedObjectId, dlgMgr, done, abort), done, abort);
    if (item == nullptr) {
        return;
    }
    GmorelSession *session;
    try {
        session = SessionOf(item);
    } catch (const NullPointerError &e) {
        OnOpenFailed(false, e, item, false);
        return;
    }
    LoadRemoteVM(item,
                 Adopt(gmorel_session_get_object(session, tessel_qor_virtual_machine_get_type(),
                                                 managedObjectId.c_str())),
                 dlgMgr);
}

void VMMgr::LoadRemoteVM(Item *item, const Glib::RefPtr<Glib::Object> &object, DlgMgrRef dlgMgr)
{
    GmorelSession *session;
    try {
        session = SessionOf(item);
    } catch (const NullPointerError &e) {
        OnOpenFailed(false, e, item, false);
        return;
    }
    auto *listener = new gmorel::Listener();
    listener->ConnectDone(
        sigc::bind(sigc::mem_fun(*this, &VMMgr::OnRemoteVMLoaded), object, item, dlgMgr));
    listener->ConnectAbort(sigc::bind(sigc::mem_fun(*this, &VMMgr::OnOpenFailed), item, false));
    gmorel_session_load_object(session, TRUE, object->gobj(), listener->gobj());
}

void VMMgr::OnRemoteVMLoaded(Glib::RefPtr<Glib::Object> object, Item *item, DlgMgrRef dlgMgr)
{
    item->mRemoteVM = object;
    BeginOpen(item, dlgMgr, std::make_shared<Secret>(utf::string()));
}

bool VMMgr::SessionAlive(const Item *item) const
{
    Cnx *cnx = item->mCnx.Get();
    return cnx != nullptr && cnx->GetMorelCnx() != nullptr && !cnx->GetMorelCnx()->IsDestroying();
}

// Once the session is gone nothing is loaded any more.
void VMMgr::UnloadRemoteVM(Item *item)
{
    Cnx *cnx = item->mCnx.Get();
    if (!item->mRemoteVM || !SessionAlive(item)) {
        return;
    }
    gmorel_session_unload_object(cnx->GetMorelCnx()->GetSession(), item->mRemoteVM->gobj());
}

}  // namespace cui
