#include "cuiHostMgr.h"

#include "cuiCnx.h"
#include "cuiGlobal.h"
#include "cuiLocalHost.h"
#include "cuiText.h"
#include "gmorelCnx.h"
#include "gmorelListener.h"
#include "gmorelProperty.h"
#include "log.h"

namespace cui {

HostMgr::~HostMgr()
{
    delete mLocalHost;
}

Host *HostMgr::CreateHost(const Host::Params *params)
{
    return new Host(params);
}

LocalHost *HostMgr::CreateLocalHost(const Host::Params *params)
{
    return new LocalHost(params);
}

LocalHost *HostMgr::GetLocalHost()
{
    if (mLocalHost == nullptr) {
        Host::Params params;
        params.cnx = GetLocalCnx();
        mLocalHost = CreateLocalHost(&params);
    }
    return mLocalHost;
}

Host *HostMgr::GetHost(const Cnx *cnx)
{
    auto entry = mHosts.find(cnx);
    if (entry != mHosts.end()) {
        return entry->second;
    }
    return cnx == GetLocalCnx() ? GetLocalHost() : nullptr;
}

void HostMgr::OpenHosts(Cnx *cnx, const AbortSlot &abort, const OpenDoneSlot &done)
{
    if (Host *host = GetHost(cnx)) {
        done(host);
        return;
    }
    auto opening = std::make_shared<Opening>();
    opening->abort = abort;
    opening->done = done;
    CancelOnClose(cnx, opening);
    RetrieveHosts(cnx, opening);
}

// Called again once the host is made, so that the host has deleted itself before the caller
// hears of the cancellation.
void HostMgr::CancelOnClose(Cnx *cnx, const OpeningRef &opening)
{
    opening->ended.disconnect();
    opening->ended = cnx->closed.connect(sigc::track_obj(
        [opening] {
            OpeningRef held = opening;  // answering disconnects this slot
            held->Cancel();
        },
        *this));
}

static Error OpenHostFailed()
{
    return Error(
        GetLocalString("@&!*@*@(msg.cui.hostMgr.openHostFailed)Unable to retrieve any "
                       "hosts on this connection"));
}

// Asks the server for its host systems: every host of every compute resource, found through
// the folders and data centres below the root folder.
void HostMgr::RetrieveHosts(Cnx *cnx, const OpeningRef &opening)
{
    gmorel::Cnx *morelCnx = cnx->GetMorelCnx();
    if (morelCnx == nullptr) {
        opening->Abort(false, OpenHostFailed());
        return;
    }
    GmorelSession *session = morelCnx->GetSession();
    Glib::RefPtr<Glib::Object> content =
        gmorel::GetObjectProperty((GObject *)session, "serviceInstanceContent");
    Glib::RefPtr<Glib::Object> rootFolder =
        content ? gmorel::GetObjectProperty(content->gobj(), "rootFolder")
                : Glib::RefPtr<Glib::Object>();

    GmorelPropertySpec *properties =
        gmorel_property_spec_new(tessel_qor_host_system_get_type(), FALSE, "name", "config",
                                 "datastore", "datastoreBrowser", "hardware", "parent", nullptr);
    GmorelSelectionSpec *recurse = gmorel_selection_spec_new("recurseFolders");
    GmorelTraversalSpec *datacenter = gmorel_traversal_spec_new(
        nullptr, tessel_qor_datacenter_get_type(), "hostFolder", FALSE, recurse, nullptr);
    GmorelTraversalSpec *computeResource = gmorel_traversal_spec_new(
        nullptr, tessel_qor_compute_resource_get_type(), "host", FALSE, nullptr);
    GmorelTraversalSpec *folders =
        gmorel_traversal_spec_new("recurseFolders", tessel_qor_folder_get_type(), "childEntity",
                                  FALSE, recurse, datacenter, computeResource, nullptr);
    GmorelObjectSpec *start =
        gmorel_object_spec_new(rootFolder ? rootFolder->gobj() : nullptr, FALSE, folders, nullptr);
    GmorelFilterSpec *filter = gmorel_filter_spec_new(properties, start);
    GPtrArray *filterSet = gmorel_filter_spec_set_new(filter, nullptr);

    auto *retrieval = new gmorel::Listener();
    retrieval->done.connect(sigc::track_obj(
        sigc::bind(sigc::mem_fun(*this, &HostMgr::OnHostsRetrieved), retrieval, cnx, opening),
        *cnx));
    retrieval->aborted.connect(sigc::track_obj(
        [opening](bool cancelled, const Error &error) { opening->Abort(cancelled, error); }, *this,
        *cnx));
    gmorel_session_retrieve_contents(session, filterSet, retrieval->gobj());

    g_ptr_array_unref(filterSet);
    for (gpointer spec :
         {(gpointer)filter, (gpointer)start, (gpointer)folders, (gpointer)computeResource,
          (gpointer)datacenter, (gpointer)recurse, (gpointer)properties}) {
        g_object_unref(spec);
    }
}

void HostMgr::OnHostsRetrieved(gmorel::Listener *retrieval, Cnx *cnx, OpeningRef opening)
{
    Glib::ValueBase result;
    std::vector<Glib::RefPtr<Glib::Object>> hosts;
    if (retrieval->GetResult(result)) {
        for (const auto &object : gmorel::ObjectsOf(result.gobj())) {
            // Whatever else the server sends is no host.
            if (G_TYPE_CHECK_INSTANCE_TYPE(object->gobj(), tessel_qor_host_system_get_type())) {
                hosts.push_back(object);
            }
        }
    }
    if (hosts.empty()) {
        opening->Abort(false, OpenHostFailed());
        return;
    }
    if (hosts.size() > 1) {
        Log("Multiple hosts found on this connection. Retrieving only the first match.\n");
    }
    Host::Params params;
    params.cnx = cnx;
    params.hostSystem = hosts.front()->gobj();
    params.session = (GObject *)cnx->GetMorelCnx()->GetSession();
    Host *host = CreateHost(&params);
    CancelOnClose(cnx, opening);
    host->LoadConfigOptions(
        sigc::bind(sigc::mem_fun(*this, &HostMgr::OnHostLoadFailed), host, opening),
        sigc::bind(sigc::mem_fun(*this, &HostMgr::OnHostLoaded), host, cnx, opening));
}

void HostMgr::OnHostLoaded(Host *host, Cnx *cnx, OpeningRef opening)
{
    mHosts[cnx] = host;
    cnx->closed.connect(sigc::bind(sigc::mem_fun(*this, &HostMgr::ForgetHost), cnx));
    opening->Done(host);
}

void HostMgr::OnHostLoadFailed(bool cancelled, const Error &error, Host *host, OpeningRef opening)
{
    delete host;
    opening->Abort(cancelled, error);
}

void HostMgr::ForgetHost(const Cnx *cnx)
{
    mHosts.erase(cnx);
}

Host *GetLocalHost()
{
    return GetHostMgr()->GetLocalHost();
}

}  // namespace cui
