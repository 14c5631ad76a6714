// The opened objects and the current object of a host's branch of the preference tree.
#include "cuiPrefs.h"

#include <set>

#include "cuiHttpDownload.h"
#include "cuiPrefsValue.h"
#include "cuiText.h"
#include "dudoLayoutMgr.h"
#include "vm_assert.h"

namespace cui {

namespace {

utf::string OpenedList(const Host &host)
{
    return "val/vmui/" + GetVMUIPrefsBranch(host) + "/openedObj/#/";
}

}  // namespace

// Closed entries are left out; a later entry whose file or path was taken is a duplicate.
std::list<Prefs::OpenedObject> Prefs::GetOpenedObjects(const Host &host) const
{
    std::list<OpenedObject> objects;
    std::set<utf::string> files;
    std::set<utf::string> paths;
    for (dudo::ChildIterator it(mCtx, OpenedList(host)); it.IsValid(); ++it) {
        bool present = true;
        if (prefsvalue::ParseBool(mCtx[*it + "present/"], present) && !present) {
            continue;
        }
        OpenedObject object;
        object.type = static_cast<ObjectType>(StringToObjectType(mCtx[*it + "type/"]));
        object.path = mCtx[*it + "path/"];
        object.file = mCtx[*it + "file/"];
        object.dest = mCtx[*it + "dest/"];
        object.id = object.type == VM ? object.path : object.file;
        if (files.count(object.file) != 0 || paths.count(object.path) != 0) {
            continue;
        }
        files.insert(object.file);
        paths.insert(object.path);
        objects.push_back(object);
    }
    return objects;
}

void Prefs::GetCurrentObject(const Host &host, ObjectType &kind, utf::string &path) const
{
    const utf::string current = "val/vmui/" + GetVMUIPrefsBranch(host) + "/currentObj/";
    kind = static_cast<ObjectType>(StringToObjectType(mCtx[current + "type/"]));
    path = mCtx[current + "path/"];
}

utf::string Prefs::FindOpenedObjectPath(const Host &host, ObjectType kind, const utf::string &path,
                                        const utf::string &file) const
{
    if (kind != VM && kind != Team) {
        NOT_IMPLEMENTED();
    }
    const utf::string typeText = ObjectTypeToString(kind);
    const char *key = kind == VM ? "path/" : "file/";
    const utf::string &identity = kind == VM ? path : file;
    for (dudo::ChildIterator it(mCtx, OpenedList(host)); it.IsValid(); ++it) {
        if (mCtx[*it + "type/"] == typeText && mCtx[*it + key] == identity) {
            return *it;
        }
    }
    return utf::string();
}

void Prefs::AddOpenedObject(const Host *host, ObjectType kind, const utf::string &path,
                            const utf::string &file, const utf::string &dest,
                            const AbortSlot &abort, const DoneSlot &done)
{
    try {
        if (!FindOpenedObjectPath(*host, kind, path, file).empty()) {
            if (!done.empty() && !done.blocked()) {
                done();
            }
            return;
        }
        dudoLayout::rpc::Req req = NewPrefsReq();
        utf::string item = req.In(OpenedList(*host)).NewArrayIndex();
        item = item.empty() || item.c_str()[item.bytes() - 1] == '/' ? item : item + "/";
        req.In(item + "present/") = true;
        req.In(item + "type/") = ObjectTypeToString(kind);
        req.In(item + "dest/") = dest;
        req.In(item + "file/") = file;
        req.In(item + "path/") = path;
        req->ConnectDone(done);
        req->ConnectAbort(abort);
        Submit(req, sigc::bind(sigc::mem_fun(*this, &Prefs::AddOpenedObject), host, kind, path,
                               file, dest, abort, done));
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

void Prefs::UpdateOpenedObject(const Host *host, ObjectType kind, const utf::string &id,
                               const AbortSlot &abort, const DoneSlot &done)
{
    try {
        utf::string item = FindOpenedObjectPath(*host, kind, id, id);
        if (item.empty()) {
            if (!done.empty() && !done.blocked()) {
                done();
            }
            return;
        }
        dudoLayout::rpc::Req req = NewPrefsReq();
        req.In(item + "present/") = false;
        req->ConnectDone(done);
        req->ConnectAbort(abort);
        Submit(req, sigc::bind(sigc::mem_fun(*this, &Prefs::UpdateOpenedObject), host, kind, id,
                               abort, done));
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

}  // namespace cui
