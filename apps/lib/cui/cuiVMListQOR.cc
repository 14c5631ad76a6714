// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiVMListQOR.h"

#include "cuiText.h"
#include "gmorelListener.h"
#include "gmorelProperty.h"
#include "log.h"

namespace cui {

namespace {

// The objects of a call's result, or none.
std::vector<Glib::RefPtr<Glib::Object>> ResultObjects(gmorel::Listener *listener, bool *given)
{
    Glib::ValueBase result;
    *given = listener->GetResult(result) && G_IS_VALUE(result.gobj()) &&
             G_VALUE_HOLDS(result.gobj(), G_TYPE_PTR_ARRAY);
    return *given ? gmorel::ObjectsOf(result.gobj()) : std::vector<Glib::RefPtr<Glib::Object>>();
}

// A filter over VMs for the paths, from start along traversal; the caller frees the set.
GPtrArray *VMFilter(GObject *start, GmorelTraversalSpec *traversal,
                    std::initializer_list<const char *> paths)
{
    std::vector<const char *> names(paths);
    GmorelPropertySpec *properties = gmorel_property_spec_new(
        tessel_qor_virtual_machine_get_type(), FALSE, names[0], names[1], names[2], nullptr);
    GmorelObjectSpec *object = gmorel_object_spec_new(start, TRUE, traversal, nullptr);
    GmorelFilterSpec *filter = gmorel_filter_spec_new(properties, object);
    GPtrArray *set = gmorel_filter_spec_set_new(filter, nullptr);
    g_object_unref(filter);
    g_object_unref(object);
    g_object_unref(properties);
    return set;
}

}  // namespace

VMListQOR::VMListQOR(GmorelSession *session)
    : mSession(session),
      mAbortError(GetLocalString(
          "@&!*@*@(msg.cui.vmListQOR.aborted)The virtual machine list could not be retrieved"))
{
}

VMListQOR::~VMListQOR()
{
    notify_callbacks();
    mViewWatch.disconnect();
    if (mView) {
        tessel_qor_view_view_destroy(mView->gobj(), nullptr);
        if (gmorel_managed_object_is_loaded(mView->gobj())) {
            gmorel_session_unload_object(mSession, mView->gobj());
        }
    }
}

gmorel::Listener *VMListQOR::NewListener()
{
    auto *listener = new gmorel::Listener();
    listener->aborted.connect(sigc::mem_fun(*this, &VMListQOR::OnAbort));
    return listener;
}

bool VMListQOR::HasLiveUpdates()
{
    return gmorel_session_has_version(mSession, gmorel_quark_version_qor25_2_5());
}

void VMListQOR::Load()
{
    Glib::RefPtr<Glib::Object> content =
        gmorel::GetObjectProperty((GObject *)mSession, "serviceInstanceContent");
    GObject *raw = content ? content->gobj() : nullptr;
    if (HasLiveUpdates()) {
        LoadView(raw);
    } else {
        LoadOnce(raw);
    }
}

void VMListQOR::LoadView(GObject *content)
{
    Glib::RefPtr<Glib::Object> manager = gmorel::GetObjectProperty(content, "viewManager");
    Glib::RefPtr<Glib::Object> root = gmorel::GetObjectProperty(content, "rootFolder");
    auto *wire = (const char *)g_type_get_qdata(tessel_qor_virtual_machine_get_type(),
                                                gmorel_quark_wsdlname());
    const char *types[] = {wire, nullptr};
    gmorel::Listener *listener = NewListener();
    listener->done.connect(sigc::bind(sigc::mem_fun(*this, &VMListQOR::OnViewCreated), listener));
    tessel_qor_view_view_manager_create_container_view(manager ? manager->gobj() : nullptr,
                                                       root ? root->gobj() : nullptr, types, TRUE,
                                                       listener->gobj());
}

void VMListQOR::LoadOnce(GObject *content)
{
    Glib::RefPtr<Glib::Object> root = gmorel::GetObjectProperty(content, "rootFolder");
    GmorelSelectionSpec *recurse = gmorel_selection_spec_new("recurseFolders");
    GmorelTraversalSpec *datacenter = gmorel_traversal_spec_new(
        nullptr, tessel_qor_datacenter_get_type(), "vmFolder", FALSE, recurse, nullptr);
    GmorelSelectionSpec *again = gmorel_selection_spec_new("recurseFolders");
    GmorelTraversalSpec *folders =
        gmorel_traversal_spec_new("recurseFolders", tessel_qor_folder_get_type(), "childEntity",
                                  FALSE, again, datacenter, nullptr);
    GPtrArray *set =
        VMFilter(root ? root->gobj() : nullptr, folders, {"name", "config", "runtime.powerState"});
    gmorel::Listener *listener = NewListener();
    listener->done.connect(sigc::bind(sigc::mem_fun(*this, &VMListQOR::OnRetrieved), listener));
    gmorel_session_retrieve_contents(mSession, set, listener->gobj());
    g_ptr_array_unref(set);
    for (GObject *spec :
         {(GObject *)folders, (GObject *)again, (GObject *)datacenter, (GObject *)recurse}) {
        g_object_unref(spec);
    }
}

void VMListQOR::OnViewCreated(gmorel::Listener *listener)
{
    Glib::ValueBase result;
    GObject *view = nullptr;
    if (listener->GetResult(result) && G_IS_VALUE(result.gobj()) &&
        G_VALUE_HOLDS_OBJECT(result.gobj())) {
        view = (GObject *)g_value_get_object(result.gobj());
    }
    if (view == nullptr) {
        OnAbort(false, mAbortError);
        return;
    }
    mView = gmorel::Wrap(view);
    gmorel::Listener *load = NewListener();
    load->done.connect(sigc::mem_fun(*this, &VMListQOR::OnViewLoaded));
    // Watched: the view follows the server's VM set.
    gmorel_session_load_object(mSession, TRUE, mView->gobj(), load->gobj());
}

void VMListQOR::OnViewLoaded()
{
    mViewWatch.disconnect();
    mViewWatch =
        gmorel::WatchProperty(mView, "view", sigc::mem_fun(*this, &VMListQOR::OnViewChanged));
}

void VMListQOR::OnViewChanged()
{
    changing.emit();
    mVMs = gmorel::GetObjectsProperty(mView->gobj(), "view");
    if (mVMs.empty()) {
        changed.emit();
        return;
    }
    GmorelTraversalSpec *inView = gmorel_traversal_spec_new(
        "inView", tessel_qor_view_container_view_get_type(), "view", FALSE, nullptr);
    GPtrArray *set =
        VMFilter(mView->gobj(), inView, {"config.files.vmPathName", "name", "runtime.powerState"});
    gmorel::Listener *listener = NewListener();
    listener->done.connect(changed.make_slot());
    gmorel_session_retrieve_contents(mSession, set, listener->gobj());
    g_ptr_array_unref(set);
    g_object_unref(inView);
}

void VMListQOR::OnRetrieved(gmorel::Listener *listener)
{
    bool given = false;
    std::vector<Glib::RefPtr<Glib::Object>> vms = ResultObjects(listener, &given);
    if (!given) {
        OnAbort(false, mAbortError);
        return;
    }
    mVMs = vms;
    changed.emit();
}

void VMListQOR::OnAbort(bool, const Error &error)
{
    mViewWatch.disconnect();
    aborted.emit(false, error);
}

void VMListQOR::RegisterVM(const utf::string &cfgPath, const AbortSlot &abort, const DoneSlot &done)
{
    Glib::RefPtr<Glib::Object> content =
        gmorel::GetObjectProperty((GObject *)mSession, "serviceInstanceContent");
    Glib::RefPtr<Glib::Object> root =
        gmorel::GetObjectProperty(content ? content->gobj() : nullptr, "rootFolder");
    auto *listener = new gmorel::Listener();
    listener->ConnectDone(done);
    listener->ConnectAbort(abort);
    tessel_qor_folder_register_vm(root ? root->gobj() : nullptr, cfgPath.c_str(), nullptr, FALSE,
                                  nullptr, nullptr, listener->gobj());
}

GObject *VMListQOR::At(int index) const
{
    return index >= 0 && index < int(mVMs.size()) ? mVMs[index]->gobj() : nullptr;
}

utf::string VMListQOR::GetId(int index)
{
    return At(index) != nullptr ? gmorel_managed_object_get_id(At(index)) : "";
}

utf::string VMListQOR::GetName(int index)
{
    return gmorel::GetStringProperty(At(index), "name");
}

utf::string VMListQOR::GetConfigPath(int index)
{
    Glib::RefPtr<Glib::Object> config = gmorel::GetObjectProperty(At(index), "config");
    Glib::RefPtr<Glib::Object> files =
        gmorel::GetObjectProperty(config ? config->gobj() : nullptr, "files");
    return gmorel::GetStringProperty(files ? files->gobj() : nullptr, "vmPathName");
}

int VMListQOR::GetPowerState(int index)
{
    Glib::RefPtr<Glib::Object> runtime = gmorel::GetObjectProperty(At(index), "runtime");
    if (!runtime) {
        return 2;
    }
    int value = gmorel::GetIntProperty(runtime->gobj(), "powerState");
    switch (value) {
        case 0:
            return 2;
        case 1:
            return 1;
        case 2:
            return 3;
        default:
            Log("VMListQOR: power state %d of %s is not understood; read as powered off\n", value,
                gmorel_managed_object_get_id(At(index)));
            return 2;
    }
}

}  // namespace cui
