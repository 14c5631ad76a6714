// dudo::Context: the owner of one raw DUDO context. Every call that DUDO fails throws
// dudo::Error; change callbacks become sigc slots, each registration removing itself when an
// object its slot is bound to dies, and all of them going with the context.
#pragma once

#include "dudoValue.h"
#include "dudolib.h"
#include "utfString.h"
#include "dudoObject.h"

#include <sigc++/sigc++.h>

#include <map>
#include <utility>
#include <vector>

namespace dudo {

class Context : public Object {
public:
    class CallData;
    using UpdateSlot = sigc::slot<void, DudoUpdateInfo *>;

    // clone: a new raw context from Dudo_CloneCtx(handle, flags), owned; else handle itself
    // (flags ignored), left alive at the end. Either way the result dispatches callbacks.
    static Glib::RefPtr<Context> Create(DudoCtxH handle, bool clone, int flags);
    // handle itself, neither owned nor dispatching.
    static Glib::RefPtr<Context> Wrap(DudoCtxH handle);
    // A new owned, dispatching context on the same database.
    Glib::RefPtr<Context> Clone(int flags);
    // A new owned context on db (acting for user when given), run from poll when given.
    Context(DudoDbH db, IDudoPoll *poll, const char *user);
    ~Context() override;

    int BeginTransaction();
    // Reports a failed commit or abort to onError, success to onDone; never throws for DUDO.
    void EndTransaction(bool commit, const sigc::slot<void, const Error &> &onError,
                        const sigc::slot<void> &onDone);
    bool InTransaction();
    int ReadTree(const utf::string &path);

    void SetCurrentPath(const utf::string &path);
    utf::string GetCurrentPath();
    utf::string GetAbsPath(const utf::string &path);
    utf::string GetRelPath(const utf::string &path);
    utf::string GetParentPath(const utf::string &path);
    // Relative to the current path; empty when there is none.
    utf::string GetFirstChild(const utf::string &path);
    utf::string GetNextSibling(const utf::string &path);
    utf::string NewArrayIndex(const utf::string &arrayPath);
    bool IsDeclared(const utf::string &path);

    // The node's text, empty when it has none; bytes that are not UTF-8 are replaced
    // (U+FFFD) with a warning.
    Value Get(const utf::string &path);
    void Set(const utf::string &path, const Value &v);
    int Unset(const utf::string &path);
    int LocalArrayUnset(const utf::string &path, bool force);
    bool IsSet(const utf::string &path);
    bool TestEqual(const utf::string &path, const Value &v);
    int SetBinary(const utf::string &path, const void *data, size_t size);
    std::vector<uint8> GetBinary(const utf::string &path);
    DudoCtxH GetDudoCtx() const { return mDudoCtx; }

    // The handle stays valid while the registration exists.
    CallData *Register(const utf::string &path, sigc::slot<void> slot, bool subtree);
    CallData *RegisterWithArgs(const utf::string &path, UpdateSlot slot, bool subtree);
    // One registration, or every registration on path when registration is null.
    void Unregister(const utf::string &path, CallData *registration);

    // The dispatcher installed on the raw context.
    static void Callback(void *cbCtx, void *data, DudoUpdateInfo *updates);

private:
    using Registrations =
        std::multimap<utf::string, std::pair<sigc::slot<void>, Glib::RefPtr<CallData>>>;
    using ArgRegistrations =
        std::multimap<utf::string, std::pair<UpdateSlot, Glib::RefPtr<CallData>>>;

    Context(DudoCtxH handle, bool owned, bool dispatch);
    void InstallDispatcher();
    void Dispatch(CallData *data, DudoUpdateInfo *updates);
    // The unregistration of a slot whose bound object died: errors are logged.
    void UnregisterDead(CallData *registration);
    template <class Map>
    CallData *AddRegistration(Map &map, const utf::string &path,
                              typename Map::mapped_type::first_type slot, uint32 flags);
    template <class Map>
    void UnregisterAllIn(Map &map, const utf::string &abs);
    void UnregisterAll(const utf::string &abs);
    void UnregisterSweep();

    DudoCtxH mDudoCtx = nullptr;
    bool mOwned;
    bool mDispatch;
    DudoCbFn mSavedCallbackFn = nullptr;
    void *mSavedCallbackCtx = nullptr;
    Registrations mRegistrations;
    ArgRegistrations mArgRegistrations;
};

// One registration; its address is the handle given to the caller and the data given to DUDO.
class Context::CallData : public Object {
public:
    ~CallData() override;

private:
    friend class Context;

    int mType = 0;
    Registrations::iterator mNode;
    ArgRegistrations::iterator mArgNode;
    sigc::slot<void> mUnregisterSlot;
};

}  // namespace dudo
