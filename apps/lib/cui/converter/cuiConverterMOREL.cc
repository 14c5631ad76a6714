// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiConverterMOREL.h"

#include "asyncsocket.h"
#include "cuiCnx.h"
#include "cuiText.h"
#include "gmorelCnx.h"
#include "gmorelListener.h"
#include "gmorelProperty.h"
#include "guestOsInfo.h"
#include "hostinfo.h"
#include "libgmorel.h"
#include "log.h"

#include <stdlib.h>

#include <type_traits>

namespace cui {

namespace {

// These texts go through GetLocalString before they reach a slot.
const char kNoConnect[] = "@&!*@*@(msg.cui.converter.noconnect)Unable to connect to remote PC";
const char kUnknownError[] =
    "@&!*@*@(msg.cui.converter.unknownConverterError)The migration has ended unexpectedly.";
const char kQueryRunning[] =
    "@&!*@*@(msg.cui.converter.queryRunning)The remote PC is still being examined.";
const char kConversionRunning[] =
    "@&!*@*@(msg.cui.converter.conversionRunning)A migration is already running.";
// Compared with the GObject type name that OnTaskError stores, so it must match the registered
// name letter for letter.
const char kClonePrepFaultType[] = "TesselConverterAgentInternalFaultClonePreparationFault";

// Used when the server address names no port, which SplitServerText leaves as 0.
const unsigned int kProbePort = 443;

// A new library object of type, its properties set by the caller.
Glib::RefPtr<Glib::Object> New(GType type)
{
    return NewGObject(type);
}

// The string property takes its own copy, so the caller may wipe or drop text afterwards. The
// closing nullptr ends the argument list of g_object_set and must stay.
void SetString(const Glib::RefPtr<Glib::Object> &object, const char *name, const utf::string &text)
{
    g_object_set(object->gobj(), name, text.c_str(), nullptr);
}

// An empty value sets the property to null instead of leaving it as it was.
void SetObject(const Glib::RefPtr<Glib::Object> &object, const char *name,
               const Glib::RefPtr<Glib::Object> &value)
{
    g_object_set(object->gobj(), name, value ? value->gobj() : nullptr, nullptr);
}

// Each element gets a reference of its own, which the array gives back through its free function
// when the last holder lets go. An empty vector sets an empty array, not null.
void SetObjects(const Glib::RefPtr<Glib::Object> &object, const char *name,
                const std::vector<Glib::RefPtr<Glib::Object>> &values)
{
    GPtrArray *array = g_ptr_array_new_with_free_func(g_object_unref);
    for (const auto &value : values) {
        g_ptr_array_add(array, g_object_ref(value->gobj()));
    }
    g_object_set(object->gobj(), name, array, nullptr);
    g_ptr_array_unref(array);
}

// Through a GValue, so that the library converts the integer to its property's width.
template <typename T>
void SetNumber(const Glib::RefPtr<Glib::Object> &object, const char *name, T number)
{
    GValue value = G_VALUE_INIT;
    if constexpr (std::is_same_v<T, bool>) {
        g_value_init(&value, G_TYPE_BOOLEAN);
        g_value_set_boolean(&value, number);
    } else if constexpr (std::is_same_v<T, uint64>) {
        g_value_init(&value, G_TYPE_UINT64);
        g_value_set_uint64(&value, number);
    } else {
        g_value_init(&value, G_TYPE_INT);
        g_value_set_int(&value, number);
    }
    g_object_set_property(object->gobj(), name, &value);
    g_value_unset(&value);
}

// The computer spec of a live PC.
Glib::RefPtr<Glib::Object> ComputerSpec(const utf::string &address, const utf::string &user,
                                        const utf::string &password)
{
    auto location = New(tessel_converter_computer_spec_live_computer_location_get_type());
    SetString(location, "hostname", address);
    SetString(location, "username", user);
    SetString(location, "password", password);
    auto spec = New(tessel_converter_computer_spec_get_type());
    SetObject(spec, "location", location);
    return spec;
}

// The object a request's result holds; empty for none.
Glib::RefPtr<Glib::Object> ResultObject(gmorel::Listener *listener)
{
    Glib::ValueBase result;
    if (!listener->GetResult(result) || !G_VALUE_HOLDS_OBJECT(result.gobj()) ||
        g_value_get_object(result.gobj()) == nullptr) {
        return {};
    }
    return gmorel::Wrap((GObject *)g_value_get_object(result.gobj()));
}

// The phase text of an event: the first row whose type the event is or derives from.
utf::string GetEventText(GObject *event)
{
    struct Row {
        // Holds the type functions, not their results, so a type is asked for when an event is
        // compared with it.
        std::vector<GType (*)()> types;
        const char *text;
    };
    static const Row rows[] = {
        {{tessel_converter_event_vm_created_event_get_type},
         "@&!*@*@(msg.cui.converter.progressText.preparingMigration)Preparing migration..."},
        {{tessel_converter_event_volume_block_level_cloning_started_event_get_type,
          tessel_converter_event_volume_cloning_completed_event_get_type,
          tessel_converter_event_updating_boot_sectors_event_get_type,
          tessel_converter_event_update_boot_ini_not_needed_event_get_type,
          tessel_converter_event_preserve_drive_letters_not_needed_event_get_type},
         "@&!*@*@(msg.cui.converter.progressText.copyingDisks)Copying disks..."},
        {{tessel_converter_event_reconfiguration_started_event_get_type,
          tessel_converter_event_reconfiguration_processing_reconfiguration_datastore_get_type,
          tessel_converter_event_reconfiguration_applying_reconfigurations_get_type,
          tessel_converter_event_reconfiguration_completed_event_get_type,
          tessel_converter_event_customization_started_event_get_type,
          tessel_converter_event_customization_connecting_to_target_vm_event_get_type},
         "@&!*@*@(msg.cui.converter.progressText.preparingVM)Preparing your virtual machine..."},
        {{tessel_converter_event_customization_installing_ombrix_tools_event_get_type,
          tessel_converter_event_customization_creating_deployment_file_event_get_type,
          tessel_converter_event_customization_deploying_sysprep_files_event_get_type,
          tessel_converter_event_customization_completed_event_get_type},
         "@&!*@*@(msg.cui.converter.progressText.finishingMigration)Finishing up migration..."},
    };
    for (const Row &row : rows) {
        for (auto type : row.types) {
            if (gmorel::IsA(event, type())) {
                return GetLocalString(row.text);
            }
        }
    }
    // An event outside the table has no text, and OnTaskEvent passes the empty string on.
    return utf::string();
}

// A failed memory query is passed on as null, so that ConverterHostMemoryMB can tell it from a
// real page count.
uint32 HostMemoryMB()
{
    unsigned int minPages = 0, pages = 0, freePages = 0;
    bool known = Hostinfo_GetMemoryInfoInPages(&minPages, &pages, &freePages);
    return ConverterHostMemoryMB(known ? &pages : nullptr);
}

}  // namespace

// The one query in progress. mQuery being set is what marks a query as running, and EndQuery
// clears it.
struct ConverterMOREL::Query {
    utf::string address, user, password;
    AbortSlot abort;
    QueryDoneSlot done;
    ~Query() { password.wipe(); }
};

// Unlike a Query, this stays in place after its end with ended set, because the task's signals can
// still arrive. The next ConvertPhysicalMachine replaces it.
struct ConverterMOREL::Conversion {
    utf::string address, user, password;
    utf::string targetDirectory, vmName, networkUser, networkPassword, productVersion;
    AbortSlot abort;
    DoneSlot done;
    ProgressSlot progress;
    bool ended = false;
    ~Conversion()
    {
        password.wipe();
        networkPassword.wipe();
    }
};

// Stores the login and connects nothing; the first query or conversion opens the connection.
ConverterMOREL::ConverterMOREL(const utf::string &serverAddress, const utf::string &serverUser,
                               const utf::string &serverPassword)
    : mServerAddress(serverAddress), mServerUser(serverUser), mServerPassword(serverPassword)
{
}

// Cuts the ways back into this object. The probe and the signal handlers hold a raw this pointer,
// so both must be gone before the members are. The shared flag tells an OnTaskInfoChanged that is
// still on the stack, below the slot that destroyed the client, to stop.
ConverterMOREL::~ConverterMOREL()
{
    *mAlive = false;
    if (mProbe != nullptr) {
        AsyncSocket_Close(mProbe);
        mProbe = nullptr;
    }
    mQuery.reset();  // without calling its slots
    Unwatch();
    if (mCnx != nullptr) {
        GetCnxMgr()->ReleaseCnx(mCnx, AbortSlot(), DoneSlot());
    }
    mServerPassword.wipe();
}

/*
 * Connection.
 */

void ConverterMOREL::ConnectToServer(const AbortSlot &abort, const Continuation &next)
{
    GetCnxMgr()->Connect(mServerAddress, mServerUser, mServerPassword, false, 1,
                         sigc::bind(sigc::mem_fun(*this, &ConverterMOREL::OnConnected), next),
                         abort);
}

// Keeps the first connection and gives back any further use, so the destructor has exactly one to
// release. The continuation runs in both cases and finds mCnx set.
void ConverterMOREL::OnConnected(Cnx *cnx, bool, Continuation next)
{
    if (mCnx == nullptr) {
        mCnx = cnx;
        // The connection ends itself with its session; the next request connects anew.
        mCnx->closed.connect(sigc::mem_fun(*this, &ConverterMOREL::OnCnxClosed));
    } else {
        // A query and a conversion connected at once: the client holds one use.
        GetCnxMgr()->ReleaseCnx(cnx, AbortSlot(), DoneSlot());
    }
    next();
}

// The pointer is dropped without a release, and the null sends the next request through
// ConnectToServer again.
void ConverterMOREL::OnCnxClosed()
{
    mCnx = nullptr;
}

// Null means that abort has already been called, so the caller must return without reporting
// again. This happens when the connection closed between two steps of a request.
GObject *ConverterMOREL::Session(const AbortSlot &abort)
{
    gmorel::Cnx *morel = mCnx != nullptr ? mCnx->GetMorelCnx() : nullptr;
    if (morel == nullptr) {
        abort(false, Error(GetLocalString(kNoConnect)));
        return nullptr;
    }
    return (GObject *)morel->GetSession();
}

// The session's "serviceInstanceContent" and its object name; an abort when either is missing.
Glib::RefPtr<Glib::Object> ConverterMOREL::ServiceObject(const char *name, const AbortSlot &abort)
{
    GObject *session = Session(abort);
    if (session == nullptr) {
        return {};
    }
    Glib::RefPtr<Glib::Object> content =
        gmorel::GetObjectProperty(session, "serviceInstanceContent");
    // Missing content and a missing object both leave this empty and share one report.
    Glib::RefPtr<Glib::Object> object =
        content ? gmorel::GetObjectProperty(content->gobj(), name) : Glib::RefPtr<Glib::Object>();
    if (!object) {
        Log("%s: the converter service has no %s\n", "ConverterMOREL", name);
        abort(false, Error(GetLocalString(kUnknownError)));
    }
    return object;
}

/*
 * Query.
 */

void ConverterMOREL::QueryPhysicalMachine(const utf::string &address, const utf::string &user,
                                          const utf::string &password, const AbortSlot &abort,
                                          const QueryDoneSlot &done)
{
    // Refuses through the new caller's abort slot and leaves the running query and its slots
    // alone.
    if (mQuery) {
        CallAbort(abort, false, Error(GetLocalString(kQueryRunning)));
        return;
    }
    mQuery = std::make_unique<Query>();
    mQuery->address = address;
    mQuery->user = user;
    mQuery->password = password;
    mQuery->abort = abort;
    mQuery->done = done;
    // An open connection makes the probe and the login unnecessary, so the chain starts at its
    // third step.
    if (mCnx != nullptr) {
        QueryOsInfo();
        return;
    }
    RetrieveClientIP();
}

// The probe goes to the server's own port when its address names one.
void ConverterMOREL::RetrieveClientIP()
{
    std::string host;
    uint32 port = 0;
    gmorel::SplitServerText(mServerAddress.c_str(), &host, &port);
    int error = ASOCKERR_SUCCESS;
    mProbe = AsyncSocket_Connect(host.c_str(), port != 0 ? port : kProbePort, OnProbeConnect, this,
                                 0, nullptr, &error);
    if (mProbe == nullptr) {
        Log("%s: Unable to connect to remote server %s: %s\n", "RetrieveClientIP",
            mServerAddress.c_str(), AsyncSocket_Err2String(error));
        Error failure(GetLocalString(kNoConnect));
        EndQuery(false, &failure);
        return;
    }
    AsyncSocket_SetErrorFn(mProbe, OnProbeError, this);
}

// A missing address is only logged and mClientAddress keeps its value, because the query itself
// can go on without it.
void ConverterMOREL::OnProbeConnect(AsyncSocket *asock, void *data)
{
    auto *self = static_cast<ConverterMOREL *>(data);
    int error = 0;
    if (char *address = ConverterLocalAddress(asock, &error)) {
        self->mClientAddress = address;
        free(address);
    } else {
        Warning("%s: failure %d retrieving client IP address for converter connection\n",
                "OnRetrieveConverterClientIPConnect", error);
    }
    // Cleared before the close, so the destructor cannot close the same socket a second time.
    self->mProbe = nullptr;
    AsyncSocket_Close(asock);
    AbortSlot abort = sigc::mem_fun(*self, &ConverterMOREL::OnQueryFailed);
    self->ConnectToServer(abort, sigc::mem_fun(*self, &ConverterMOREL::QueryOsInfo));
}

// Unlike a missing address, a failed probe ends the query: the server that could not be reached is
// the one the connection would go to.
void ConverterMOREL::OnProbeError(int error, AsyncSocket *asock, void *data)
{
    auto *self = static_cast<ConverterMOREL *>(data);
    Warning("%s: error retrieving client IP addr: %s\n", "OnClientIPAsyncError",
            AsyncSocket_Err2String(error));
    self->mProbe = nullptr;
    AsyncSocket_Close(asock);
    Error failure(GetLocalString(kNoConnect));
    self->EndQuery(false, &failure);
}

// The first of two requests to the queryManager. It needs mQuery for the login of the remote PC,
// and OnOsInfo sends the second one.
void ConverterMOREL::QueryOsInfo()
{
    AbortSlot abort = sigc::mem_fun(*this, &ConverterMOREL::OnQueryFailed);
    Glib::RefPtr<Glib::Object> manager = ServiceObject("queryManager", abort);
    if (!manager) {
        return;
    }
    auto *listener = new gmorel::Listener();
    // The listener is bound as an argument because done carries no data; the handler fetches the
    // result from it through ResultObject.
    listener->done.connect(sigc::bind(sigc::mem_fun(*this, &ConverterMOREL::OnOsInfo), listener));
    listener->aborted.connect(abort);
    auto spec = ComputerSpec(mQuery->address, mQuery->user, mQuery->password);
    tessel_converter_query_manager_query_os_info(manager->gobj(), spec->gobj(), nullptr,
                                                 listener->gobj());
}

void ConverterMOREL::OnOsInfo(gmorel::Listener *listener)
{
    Glib::RefPtr<Glib::Object> info = ResultObject(listener);
    Glib::RefPtr<Glib::Object> version =
        info ? gmorel::GetObjectProperty(info->gobj(), "osVersion") : Glib::RefPtr<Glib::Object>();
    // A result without a version object does not fail the query. It goes on with "other" as the
    // guest, which CreateConversionTask later looks up for its defaults.
    mMachineInfo.guestOS =
        version ? gmorel::GetStringProperty(version->gobj(), "guestOsId") : utf::string("other");

    // The manager is fetched afresh because the connection may have closed while the first request
    // ran; in that case abort has already been called.
    AbortSlot abort = sigc::mem_fun(*this, &ConverterMOREL::OnQueryFailed);
    Glib::RefPtr<Glib::Object> manager = ServiceObject("queryManager", abort);
    if (!manager) {
        return;
    }
    auto *next = new gmorel::Listener();
    next->done.connect(sigc::bind(sigc::mem_fun(*this, &ConverterMOREL::OnComputerInfo), next));
    next->aborted.connect(abort);
    auto spec = ComputerSpec(mQuery->address, mQuery->user, mQuery->password);
    tessel_converter_query_manager_query_computer_info(manager->gobj(), spec->gobj(), next->gobj());
}

// Clears the old values before reading, so a second query does not add to the first and a result
// without storage leaves no disks and 0 bytes. Volumes using 20 and 30 GB give a spaceUsed of 50
// GB.
void ConverterMOREL::OnComputerInfo(gmorel::Listener *listener)
{
    mMachineInfo.spaceUsed = 0;
    mSourceDisks.clear();
    Glib::RefPtr<Glib::Object> info = ResultObject(listener);
    Glib::RefPtr<Glib::Object> storage =
        info ? gmorel::GetObjectProperty(info->gobj(), "storage") : Glib::RefPtr<Glib::Object>();
    if (storage) {
        for (const auto &disk : gmorel::GetObjectsProperty(storage->gobj(), "disk")) {
            mSourceDisks.push_back(gmorel::GetStringProperty(disk->gobj(), "diskId"));
        }
        for (const auto &volume : gmorel::GetObjectsProperty(storage->gobj(), "volume")) {
            mMachineInfo.spaceUsed +=
                uint64(gmorel::GetInt64Property(volume->gobj(), "spaceUsedInBytes"));
        }
    }
    EndQuery(false, nullptr);
}

// Ends the running query: its done slot without error, else its abort slot.
void ConverterMOREL::EndQuery(bool cancelled, const Error *error)
{
    // Takes the query out of the member before any slot runs, so a slot may start the next query
    // at once. It also makes a second call find nothing and return. The password is wiped when the
    // local goes out of scope.
    std::unique_ptr<Query> query = std::move(mQuery);
    if (!query) {
        return;
    }
    if (error != nullptr) {
        CallAbort(query->abort, cancelled, *error);
    } else if (!query->done.empty()) {
        query->done(mMachineInfo);
    }
}

/*
 * Conversion.
 */

void ConverterMOREL::ConvertPhysicalMachine(
    const utf::string &address, const utf::string &user, const utf::string &password,
    const utf::string &targetDirectory, const utf::string &vmName, const utf::string &networkUser,
    const utf::string &networkPassword, const utf::string &productVersion, const AbortSlot &abort,
    const DoneSlot &done, const ProgressSlot &progress)
{
    if (mConversion && !mConversion->ended) {
        CallAbort(abort, false, Error(GetLocalString(kConversionRunning)));
        return;
    }
    // Disconnects the handlers of the previous task, whose late signals would otherwise be taken
    // for news of the new conversion.
    Unwatch();
    mConversion = std::make_unique<Conversion>();
    Conversion &c = *mConversion;
    c.address = address;
    c.user = user;
    c.password = password;
    c.targetDirectory = targetDirectory;
    c.vmName = vmName;
    c.networkUser = networkUser;
    c.networkPassword = networkPassword;
    c.productVersion = productVersion;
    c.abort = abort;
    c.done = done;
    c.progress = progress;
    if (mCnx != nullptr) {
        CreateConversionTask();
        return;
    }
    ConnectToServer(sigc::mem_fun(*this, &ConverterMOREL::OnConversionFailed),
                    sigc::mem_fun(*this, &ConverterMOREL::CreateConversionTask));
}

// Builds the tree of parameter objects from the leaves up and hands it to the taskManager. The
// passwords are wiped once the tree holds them, so this cannot run twice for the same Conversion.
void ConverterMOREL::CreateConversionTask()
{
    Conversion &c = *mConversion;
    uint64 hostMB = HostMemoryMB();
    AbortSlot abort = sigc::mem_fun(*this, &ConverterMOREL::OnConversionFailed);
    Glib::RefPtr<Glib::Object> manager = ServiceObject("taskManager", abort);
    if (!manager) {
        return;
    }
    // One entry for each source disk, tied to it by the disk id: two disks found by the query give
    // two target disks.
    std::vector<Glib::RefPtr<Glib::Object>> diskParams;
    for (const utf::string &disk : mSourceDisks) {
        auto params = New(tessel_converter_params_storage_params_target_disk_params_get_type());
        SetString(params, "diskType", "twoGbSparse");
        SetString(params, "sourceDiskId", disk);
        diskParams.push_back(params);
    }
    auto location = New(tessel_converter_params_target_vm_spec_hosted_vm_location_get_type());
    SetString(location, "directory", c.targetDirectory);
    SetString(location, "networkUsername", c.networkUser);
    SetString(location, "networkPassword", c.networkPassword);
    auto target = New(tessel_converter_params_target_vm_spec_get_type());
    SetObject(target, "location", location);
    SetString(target, "name", c.vmName);
    SetString(target, "productVersion", c.productVersion);
    auto hardware = New(tessel_converter_params_basic_hardware_params_get_type());
    SetNumber(hardware, "numCPUs", 1);
    // A fallback that stands when the lookup below does not know the guest; the recommended size
    // replaces it otherwise.
    SetNumber(hardware, "memoryMB", 1024);
    auto storage = New(tessel_converter_params_storage_params_get_type());
    SetObjects(storage, "targetDiskParams", diskParams);

    GuestOsInfo defaults;
    if (GuestOsInfo_Lookup(0, mMachineInfo.guestOS.c_str(), hostMB, &defaults)) {
        // The flags are tested in order of preference: a guest with both flags gets
        // "scsiLsiLogicSAS" and one with neither gets "scsiBusLogic". For an unknown guest the
        // property is not set at all.
        const char *controller = (defaults.flags & GUEST_OS_INFO_LSISAS)     ? "scsiLsiLogicSAS"
                                 : (defaults.flags & GUEST_OS_INFO_LSILOGIC) ? "scsiLsiLogic"
                                                                             : "scsiBusLogic";
        SetString(storage, "diskControllerType", controller);
        // The cast picks the uint64 branch of SetNumber.
        SetNumber(hardware, "memoryMB", uint64(defaults.recommendedMemoryMB));
    }

    auto cloning = New(tessel_converter_params_cloning_params_get_type());
    SetObject(cloning, "target", target);
    SetObject(cloning, "storageParams", storage);
    SetObject(cloning, "basicHardwareParams", hardware);
    auto conversion = New(tessel_converter_params_conversion_params_get_type());
    SetObject(conversion, "cloningParams", cloning);
    SetNumber(conversion, "doClone", 1);
    SetNumber(conversion, "doCustomize", false);
    SetNumber(conversion, "doInstallTools", true);
    SetNumber(conversion, "doReconfig", true);
    auto spec = New(tessel_converter_task_task_spec_get_type());
    SetObject(spec, "conversionParams", conversion);
    SetObject(spec, "source", ComputerSpec(c.address, c.user, c.password));
    SetNumber(spec, "installAgent", false);
    SetNumber(spec, "shutdownSource", false);
    SetNumber(spec, "startDelay", 0);
    SetNumber(spec, "uninstallAgent", false);
    // The library objects hold them now.
    c.password.wipe();
    c.networkPassword.wipe();

    auto *listener = new gmorel::Listener();
    listener->done.connect(
        sigc::bind(sigc::mem_fun(*this, &ConverterMOREL::OnTaskCreated), listener));
    listener->aborted.connect(abort);
    tessel_converter_task_task_manager_create_task(manager->gobj(), spec->gobj(), listener->gobj());
}

void ConverterMOREL::OnTaskCreated(gmorel::Listener *listener)
{
    Glib::RefPtr<Glib::Object> result = ResultObject(listener);
    Glib::RefPtr<Glib::Object> task =
        result ? gmorel::GetObjectProperty(result->gobj(), "task") : Glib::RefPtr<Glib::Object>();
    if (!task) {
        // Nothing would ever report on this conversion.
        Log("%s: the converter service created no task\n", "OnTaskCreated");
        Error failure(GetLocalString(kUnknownError));
        EndConversion(false, &failure);
        return;
    }
    // The task is kept before it is loaded because OnTaskLoaded takes no argument and reads it
    // from here.
    mTask = task;
    AbortSlot abort = sigc::mem_fun(*this, &ConverterMOREL::OnConversionFailed);
    // On null the abort has already gone through OnConversionFailed, so returning is enough.
    GObject *session = Session(abort);
    if (session == nullptr) {
        return;
    }
    auto *load = new gmorel::Listener();
    load->done.connect(sigc::mem_fun(*this, &ConverterMOREL::OnTaskLoaded));
    load->aborted.connect(abort);
    gmorel_session_load_object((GmorelSession *)session, TRUE, mTask->gobj(), load->gobj());
}

// The reference kept in mWatches holds the object alive until Unwatch, so the handler id stays
// usable for the disconnect. The handler gets a raw this, which is why the destructor must call
// Unwatch.
void ConverterMOREL::Watch(GObject *object, const char *signal, GCallback handler)
{
    gulong id = g_signal_connect_after(object, signal, handler, this);
    mWatches.emplace_back(gmorel::Wrap(object), id);
}

void ConverterMOREL::Unwatch()
{
    for (auto &watch : mWatches) {
        g_signal_handler_disconnect(watch.first->gobj(), watch.second);
    }
    mWatches.clear();
}

// Signals report changes alone, so the current state is read once after connecting. A task that
// moved on or finished while it was loading would otherwise go unnoticed.
void ConverterMOREL::OnTaskLoaded()
{
    Watch(mTask->gobj(), "notify::info", G_CALLBACK(OnTaskNotify));
    Watch(mTask->gobj(), "array_notify::event", G_CALLBACK(OnTaskArrayNotify));
    OnTaskInfoChanged();
}

// Serves the task and its info objects alike. On the task just "notify::info" is connected, so
// comparing the object is enough there; on an info object the property name picks the handler.
void ConverterMOREL::OnTaskNotify(GObject *object, GParamSpec *pspec, gpointer data)
{
    auto *self = static_cast<ConverterMOREL *>(data);
    std::string name = g_param_spec_get_name(pspec);
    if (self->mTask && object == self->mTask->gobj()) {
        self->OnTaskInfoChanged();
    } else if (name == "progress") {
        self->OnTaskProgress();
    } else if (name == "estimatedTimeRemaining") {
        self->OnTaskTimeRemaining();
    } else if (name == "state") {
        self->OnTaskState();
    } else if (name == "error") {
        self->OnTaskError();
    }
}

void ConverterMOREL::OnTaskArrayNotify(GObject *, int, GValue *value, gpointer data)
{
    auto *self = static_cast<ConverterMOREL *>(data);
    GObject *event = value != nullptr && G_VALUE_HOLDS_OBJECT(value)
                         ? (GObject *)g_value_get_object(value)
                         : nullptr;
    self->OnTaskEvent(event);
}

// Runs once after loading and again whenever the task gets a new info object. It watches that
// object's four properties and then reads them all, since values set before the watch cause no
// signal.
void ConverterMOREL::OnTaskInfoChanged()
{
    mTaskInfo = gmorel::GetObjectProperty(mTask->gobj(), "info");
    if (!mTaskInfo) {
        return;
    }
    // Earlier info objects stay watched; every handler reads the current one.
    for (const char *name : {"progress", "estimatedTimeRemaining", "state", "error"}) {
        Watch(mTaskInfo->gobj(), (std::string("notify::") + name).c_str(),
              G_CALLBACK(OnTaskNotify));
    }
    // The caller's slots may destroy the client.
    std::shared_ptr<bool> alive = mAlive;
    OnTaskProgress();
    if (*alive) {
        OnTaskTimeRemaining();
    }
    if (*alive) {
        OnTaskState();
    }
    if (*alive) {
        OnTaskError();
    }
}

// The progress slot has three forms: a number of 0 or more carries the progress, -1 a phase text
// and -2 the seconds left. This one passes the task's value as it is, with no text and no time.
void ConverterMOREL::OnTaskProgress()
{
    if (mTaskInfo && mConversion && !mConversion->ended && !mConversion->progress.empty()) {
        mConversion->progress(gmorel::GetIntProperty(mTaskInfo->gobj(), "progress"), utf::string(),
                              0);
    }
}

void ConverterMOREL::OnTaskTimeRemaining()
{
    if (!mTaskInfo || !mConversion || mConversion->ended || mConversion->progress.empty()) {
        return;
    }
    int seconds = gmorel::GetIntProperty(mTaskInfo->gobj(), "estimatedTimeRemaining");
    // Values below 1 are not passed on, so the slot gets no remaining time of zero. For 90 seconds
    // it is called with -2, an empty text and 90.
    if (seconds >= 1) {
        mConversion->progress(-2, utf::string(), uint32(seconds));
    }
}

// State 2 ends the conversion without error and state 3 with one; any other value leaves it
// running. A repeated notification does no harm, as EndConversion acts once.
void ConverterMOREL::OnTaskState()
{
    if (!mTaskInfo) {
        return;
    }
    int state = gmorel::GetIntProperty(mTaskInfo->gobj(), "state");
    if (state == 2) {
        EndConversion(false, nullptr);
    } else if (state == 3) {
        Error failure(GetFaultMessage());
        EndConversion(false, &failure);
    }
}

void ConverterMOREL::OnTaskError()
{
    if (!mTaskInfo || !mFaultMessage.empty()) {
        return;
    }
    Glib::RefPtr<Glib::Object> fault = gmorel::GetObjectProperty(mTaskInfo->gobj(), "error");
    // The cast to GMOREL_FAULT further down needs a real fault object, so an empty error or one of
    // another type is left alone.
    if (!fault || !G_TYPE_CHECK_INSTANCE_TYPE(fault->gobj(), GMOREL_TYPE_FAULT)) {
        return;
    }
    mFaultMessage = gmorel_fault_get_message(GMOREL_FAULT(fault->gobj()));
    // Kept beside the message because GetFaultMessage replaces the text for one particular type.
    mFaultType = G_OBJECT_TYPE_NAME(fault->gobj());
    Log("%s: Received fault %s msg=%s\n", "OnTaskError", mFaultType.c_str(), mFaultMessage.c_str());
}

// An empty message gives the general text, the clone preparation fault a text of its own with
// advice on the firewall, and any other fault the service's own words.
utf::string ConverterMOREL::GetFaultMessage() const
{
    if (mFaultMessage.empty()) {
        return GetLocalString(kUnknownError);
    }
    if (mFaultType == kClonePrepFaultType) {
        return GetLocalString(
            "@&!*@*@(msg.cui.converter.clonePrepFault)An error occurred while creating the "
            "virtual machine. If you have enabled System Preferences -> Security -> Firewall, "
            "disable the firewall while migrating your PC.");
    }
    return mFaultMessage;
}

// Passes the phase text with -1, which leaves the last reported progress number alone. After the
// end of the conversion events are ignored.
void ConverterMOREL::OnTaskEvent(GObject *event)
{
    if (mConversion && !mConversion->ended && !mConversion->progress.empty()) {
        mConversion->progress(-1, GetEventText(event), 0);
    }
}

// Ends the conversion once: its done slot without error, else its abort slot.
void ConverterMOREL::EndConversion(bool cancelled, const Error *error)
{
    if (!mConversion || mConversion->ended) {
        return;
    }
    // Set before the slots run, so a slot that starts a new conversion is not refused as a second
    // one. The slots are copied because that new conversion replaces the object that holds them.
    mConversion->ended = true;
    AbortSlot abort = mConversion->abort;
    DoneSlot done = mConversion->done;
    if (error != nullptr) {
        CallAbort(abort, cancelled, *error);
    } else if (!done.empty()) {
        done();
    }
}

void ConverterMOREL::CancelConversion(const AbortSlot &abort, const DoneSlot &done)
{
    if (!mTask) {
        if (!done.empty()) {
            done();
        }
        return;
    }
    // The given slots report on the cancel request alone. EndConversion is not called here, so the
    // conversion's own slots still wait for the state of the task.
    auto *listener = new gmorel::Listener();
    listener->done.connect(done);
    listener->aborted.connect(abort);
    tessel_converter_task_task_cancel(mTask->gobj(), listener->gobj());
}

}  // namespace cui
