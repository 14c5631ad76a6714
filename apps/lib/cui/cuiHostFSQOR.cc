/*
 * Lists and inspects files on a remote server by building request objects, sending them with a
 * listener and turning the reply into a call of the caller's done or abort slot. Load fills
 * mDatastores, and GetFreeSpace answers from that map, so Load has to finish first. ListDir and
 * GetDiskInfo share Search and differ in the completion handler they hand it. Splitting a file
 * name needs no server and is answered before the call returns.
 */
#include "cuiHostFSQOR.h"

#include "cuiHost.h"
#include "cuiText.h"
#include "gmorelError.h"
#include "gmorelProperty.h"
#include "libgmorelHost.h"

namespace cui {

namespace {

// Files above this size need large-file support.
const guint64 kFourGiB = 4294967296ULL;

// Shared by OnListDone and OnDiskInfoDone for a search that completed but left no result object.
Error ListFailed()
{
    return Error(GetLocalString(
        "@&!*@*@(msg.cui.hostFSQOR.List.failed)Unable to load a list of files from the server"));
}

// The object of a call's result; empty for none or another kind.
Glib::RefPtr<Glib::Object> ResultObject(gmorel::Listener *listener)
{
    Glib::ValueBase result;
    if (!listener->GetResult(result) || !G_VALUE_HOLDS_OBJECT(result.gobj())) {
        return Glib::RefPtr<Glib::Object>();
    }
    // g_value_get_object lends its pointer without adding a reference, and result drops its own
    // when this function returns.
    return gmorel::Wrap((GObject *)g_value_get_object(result.gobj()));
}

// The abort slot as the listener's failure handler: the library's flag and error unchanged.
void ForwardAbort(bool cancelled, const gmorel::Error &error, AbortSlot abort)
{
    abort(cancelled, error);
}

}  // namespace

void HostFSQOR::Load(const AbortSlot &abort, const DoneSlot &done)
{
    // The request reads from the inside out: start at the host system, follow its "datastore"
    // property, and fetch "info" of each datastore reached. The null at the end of each argument
    // list closes it.
    GmorelTraversalSpec *datastores = gmorel_traversal_spec_new(
        nullptr, tessel_qor_host_system_get_type(), "datastore", FALSE, nullptr);
    GmorelObjectSpec *start = gmorel_object_spec_new(mHostSystem ? mHostSystem->gobj() : nullptr,
                                                     FALSE, datastores, nullptr);
    GmorelPropertySpec *properties =
        gmorel_property_spec_new(tessel_qor_datastore_get_type(), FALSE, "info", nullptr);
    GmorelFilterSpec *filter = gmorel_filter_spec_new(properties, start);
    GPtrArray *filterSet = gmorel_filter_spec_set_new(filter, nullptr);

    auto *listener = new gmorel::Listener();
    // The listener is bound in as the first extra argument, because the handler has to ask that
    // same listener for the result.
    listener->done.connect(
        sigc::bind(sigc::mem_fun(*this, &HostFSQOR::OnDatastoresRetrieved), listener, abort, done));
    // ForwardAbort is a free function and knows nothing of this object, so track_obj ties the slot
    // to it. Once the object is destroyed the slot is emptied and the caller's abort is not run.
    listener->aborted.connect(sigc::track_obj(sigc::bind(&ForwardAbort, abort), *this));
    gmorel_session_retrieve_contents(mSession, filterSet, listener->gobj());

    // The specs are needed here just to issue the request; this drops the references that creating
    // them gave this function.
    g_ptr_array_unref(filterSet);
    for (gpointer spec :
         {(gpointer)filter, (gpointer)properties, (gpointer)start, (gpointer)datastores}) {
        g_object_unref(spec);
    }
}

void HostFSQOR::OnDatastoresRetrieved(gmorel::Listener *listener, AbortSlot abort, DoneSlot done)
{
    Glib::ValueBase result;
    std::vector<Glib::RefPtr<Glib::Object>> found;
    if (listener->GetResult(result)) {
        found = gmorel::ObjectsOf(result.gobj());
    }
    // No result and an empty list end the same way, with abort and with mDatastores left as it
    // was.
    if (found.empty()) {
        abort(false, Error(GetLocalString("@&!*@*@(msg.cui.hostFSQOR.loadDatastoresFailed)Unable "
                                          "to load datastores from this host")));
        return;
    }
    // A later datastore of the same name replaces the earlier.
    for (const auto &datastore : found) {
        Glib::RefPtr<Glib::Object> info = gmorel::GetObjectProperty(datastore->gobj(), "info");
        // A datastore without an info object is still kept, under an empty name. GetFreeSpace
        // looks datastores up by exactly the name stored here.
        utf::string name = info ? gmorel::GetStringProperty(info->gobj(), "name") : utf::string();
        mDatastores[name] = datastore;
    }
    done();
}

// The common part of ListDir and GetDiskInfo. Completion receives the listener and must fetch the
// result from it; abort is used when the call itself fails. A caller that can also fail on the
// result binds abort into its completion as well.
void HostFSQOR::Search(const utf::string &path, const utf::string &pattern,
                       const sigc::slot<void, gmorel::Listener *> &completion,
                       const AbortSlot &abort)
{
    Glib::RefPtr<Glib::Object> browser =
        mHostSystem ? gmorel::GetObjectProperty(mHostSystem->gobj(), "datastoreBrowser")
                    : Glib::RefPtr<Glib::Object>();
    Glib::RefPtr<Glib::Object> details = NewGObject(tessel_qor_file_query_flags_get_type());
    // Both completion handlers judge an entry by its type, folder or virtual disk, so the file
    // type is requested with the details.
    gmorel::SetBoolProperty(details->gobj(), "fileType", true);
    Glib::RefPtr<Glib::Object> spec =
        NewGObject(tessel_qor_host_datastore_browser_search_spec_get_type());
    gmorel::SetObjectProperty(spec->gobj(), "details", details);
    if (!pattern.empty()) {
        // The property takes a null-terminated list of strings, here with a single pattern. With
        // an empty pattern it is left unset, so the search is not narrowed by name.
        const char *patterns[] = {pattern.c_str(), nullptr};
        g_object_set(spec->gobj(), "matchPattern", patterns, nullptr);
    }

    auto *listener = new gmorel::Listener();
    // The completion may be any slot, so it is tied to this object here and not left to the
    // caller's choice of slot.
    listener->done.connect(sigc::track_obj(sigc::bind(completion, listener), *this));
    listener->aborted.connect(sigc::track_obj(sigc::bind(&ForwardAbort, abort), *this));
    tessel_qor_host_datastore_browser_search(browser ? browser->gobj() : nullptr, path.c_str(),
                                             spec->gobj(), listener->gobj());
}

void HostFSQOR::ListDir(const utf::string &path, const utf::string &pattern,
                        const ListDirDoneSlot &done, const AbortSlot &abort)
{
    // Search supplies the listener, and done and abort are bound behind it in the order OnListDone
    // declares. Abort goes in twice: for a failed call, and for a completed call without a usable
    // result.
    Search(path, pattern, sigc::bind(sigc::mem_fun(*this, &HostFSQOR::OnListDone), done, abort),
           abort);
}

void HostFSQOR::OnListDone(gmorel::Listener *listener, ListDirDoneSlot done, AbortSlot abort)
{
    Glib::RefPtr<Glib::Object> results = ResultObject(listener);
    if (!results) {
        abort(false, ListFailed());
        return;
    }
    std::vector<DirEntry> entries;
    // A folder without matching files is a success: the loop does not run and done gets an empty
    // list.
    for (const auto &file : gmorel::GetObjectsProperty(results->gobj(), "file")) {
        DirEntry entry;
        entry.kind = gmorel::IsA(file->gobj(), tessel_qor_folder_file_info_get_type())
                         ? DirEntry::KIND_DIR
                         : DirEntry::KIND_FILE;
        entry.path = gmorel::GetStringProperty(file->gobj(), "path");
        entries.push_back(entry);
    }
    done(entries);
}

void HostFSQOR::GetDiskInfo(const utf::string &path, VM *, const AbortSlot &abort,
                            const DiskInfoSlot &done)
{
    // The path of the disk file itself is searched, with no pattern. It is bound in too, since
    // both error texts of OnDiskInfoDone quote it.
    Search(path, utf::string(),
           sigc::bind(sigc::mem_fun(*this, &HostFSQOR::OnDiskInfoDone), path, done, abort), abort);
}

void HostFSQOR::OnDiskInfoDone(gmorel::Listener *listener, utf::string path, DiskInfoSlot done,
                               AbortSlot abort)
{
    Glib::RefPtr<Glib::Object> results = ResultObject(listener);
    if (!results) {
        abort(false, ListFailed());
        return;
    }
    std::vector<Glib::RefPtr<Glib::Object>> files =
        gmorel::GetObjectsProperty(results->gobj(), "file");
    if (files.empty()) {
        abort(false, Error(Format(GetLocalString("@&!*@*@(msg.cui.hostFSQOR.getDiskInfo.notFound)"
                                                 "Disk file %s was not found")
                                      .c_str(),
                                  path.c_str())));
        return;
    }
    // The first entry decides; further ones are not looked at. An ordinary file or a folder found
    // under the path is refused here.
    if (!gmorel::IsA(files.front()->gobj(), tessel_qor_vm_disk_file_info_get_type())) {
        abort(false,
              Error(Format(GetLocalString("@&!*@*@(msg.cui.hostFSQOR.getDiskInfo.notVirtualDisk)"
                                          "File %s is not a virtual disk")
                               .c_str(),
                           path.c_str())));
        return;
    }
    DiskInfo info;
    info.kind = 0;
    // Info lives on this stack frame, so the pointer is good for the duration of the call and a
    // receiver has to copy what it keeps.
    done(&info);
}

// Works on the datastore objects that Load stored and starts no search, so done or abort is called
// before this returns.
void HostFSQOR::GetFreeSpace(const utf::string &datastore, const AbortSlot &abort,
                             const FreeSpaceSlot &done)
{
    auto found = mDatastores.find(datastore);
    if (found == mDatastores.end()) {
        abort(false, Error(Format(GetLocalString("@&!*@*@(msg.cui.hostFSQOR.datastoreNotFound)The "
                                                 "datastore %s could not be found")
                                      .c_str(),
                                  datastore.c_str())));
        return;
    }
    Glib::RefPtr<Glib::Object> info = gmorel::GetObjectProperty(found->second->gobj(), "info");
    gint64 freeSpace = info ? gmorel::GetInt64Property(info->gobj(), "freeSpace") : 0;
    guint64 maxFileSize = info ? (guint64)gmorel::GetInt64Property(info->gobj(), "maxFileSize") : 0;
    // The comparison is strict: a limit of exactly 4294967296 bytes reports false, 4294967297
    // reports true. Without an info object the answer is 0 bytes and false.
    done(freeSpace, maxFileSize > kFourGiB);
}

void HostFSQOR::SplitFileName(const FilePath &syntax, const utf::string &fileName, utf::string *dir,
                              utf::string *base, utf::string *extension)
{
    // The extension is looked for in the file's own name, not in a folder's.
    const std::string name = syntax.GetLastComponent(fileName).c_str();
    // The last dot splits the name: "disk.tar.gz" gives base "disk.tar" and extension "gz", and
    // ".cfg" gives an empty base and "cfg". Without a dot, rfind returns npos and substr(0, npos)
    // keeps the whole name as the base.
    std::string::size_type dot = name.rfind('.');
    *extension = dot == std::string::npos ? utf::string() : utf::string(name.c_str() + dot + 1);
    *base = utf::string(name.substr(0, dot).c_str());
    *dir = syntax.GetParent(fileName);
}

void HostFSQOR::ParseFileName(const utf::string &fileName, const ParseFileNameSlot &done,
                              const AbortSlot &abort)
{
    utf::string dir, base, extension;
    try {
        SplitFileName(*GetHost()->GetFilePath(), fileName, &dir, &base, &extension);
    } catch (const Error &error) {
        // A path the syntax refuses (an empty one) fails instead of escaping the caller.
        abort(false, error);
        return;
    }
    // Called outside the try block, so an error thrown by the receiver is not mistaken for a
    // refused path and does not lead to abort after done.
    done(dir, base, extension);
}

}  // namespace cui
