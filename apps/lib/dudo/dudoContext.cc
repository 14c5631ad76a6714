#include "dudoContext.h"

#include <glib.h>
#include <stdlib.h>

#include <set>
#include <sstream>
#include <type_traits>

#include "log.h"

namespace dudo {

namespace {

[[noreturn]] void Fail(int code)
{
    ThrowError(Error(code));
}

int Check(int ret)
{
    if (ret < 0) {
        Fail(ret);
    }
    return ret;
}

// Node text comes from peers: bytes that are not UTF-8 would stop the first comparison.
utf::string RepairedText(const char *text)
{
    if (g_utf8_validate(text, -1, nullptr)) {
        return utf::string(text);
    }
    utf::Validate(Glib::ustring(text));
    gchar *repaired = g_utf8_make_valid(text, -1);
    utf::string result(repaired);
    g_free(repaired);
    return result;
}

// The parent hook of a registered slot: its bound object died, so the registration goes.
// The unregistration slot is called through a copy, since it dies with its registration.
void *CallUnregisterSlot(void *parent)
{
    sigc::slot<void> unregister = *static_cast<sigc::slot<void> *>(parent);
    unregister();
    return nullptr;
}

void DetachParent(const sigc::slot_base &slot)
{
    slot.set_parent(nullptr, nullptr);
}

}  // namespace

Context::CallData::~CallData() = default;

Context::Context(DudoCtxH handle, bool owned, bool dispatch)
    : mDudoCtx(handle), mOwned(owned), mDispatch(dispatch)
{
    if (!dispatch) {
        return;
    }
    try {
        if (!owned) {
            uintptr_t fn = 0;
            uintptr_t data = 0;
            Check(Dudo_GetCtxParam(handle, DUDO_P_CALLBACK_FN, &fn));
            Check(Dudo_GetCtxParam(handle, DUDO_P_CALLBACK_CTX, &data));
            mSavedCallbackFn = reinterpret_cast<DudoCbFn>(fn);
            mSavedCallbackCtx = reinterpret_cast<void *>(data);
        }
        InstallDispatcher();
    } catch (...) {
        if (owned) {
            Dudo_FreeCtx(handle);
        }
        throw;
    }
}

Context::Context(DudoDbH db, IDudoPoll *poll, const char *user) : mOwned(true), mDispatch(true)
{
    Check(user != nullptr ? Dudo_AllocCtxAsUser(db, user, &mDudoCtx)
                          : Dudo_AllocCtx(db, &mDudoCtx));
    try {
        if (poll != nullptr) {
            Check(Dudo_PollRegister(mDudoCtx, poll));
        }
        InstallDispatcher();
    } catch (...) {
        Dudo_FreeCtx(mDudoCtx);
        throw;
    }
}

Context::~Context()
{
    // Destroying a slot may destroy what other slots are bound to: no registration may
    // unregister itself from the maps while they go.
    for (auto &entry : mRegistrations) {
        DetachParent(entry.second.first);
    }
    for (auto &entry : mArgRegistrations) {
        DetachParent(entry.second.first);
    }
    if (mOwned) {
        Dudo_FreeCtx(mDudoCtx);
    } else if (mDispatch) {
        UnregisterSweep();
        Dudo_SetCtxParam(mDudoCtx, DUDO_P_CALLBACK_FN,
                         reinterpret_cast<uintptr_t>(mSavedCallbackFn));
        Dudo_SetCtxParam(mDudoCtx, DUDO_P_CALLBACK_CTX,
                         reinterpret_cast<uintptr_t>(mSavedCallbackCtx));
    }
}

Glib::RefPtr<Context> Context::Create(DudoCtxH handle, bool clone, int flags)
{
    DudoCtxH raw = handle;
    if (clone) {
        Check(Dudo_CloneCtx(handle, flags, &raw));
    }
    return Glib::RefPtr<Context>(new Context(raw, clone, true));
}

Glib::RefPtr<Context> Context::Wrap(DudoCtxH handle)
{
    return Glib::RefPtr<Context>(new Context(handle, false, false));
}

Glib::RefPtr<Context> Context::Clone(int flags)
{
    return Create(mDudoCtx, true, flags);
}

void Context::InstallDispatcher()
{
    Check(Dudo_SetCtxParam(mDudoCtx, DUDO_P_CALLBACK_FN, reinterpret_cast<uintptr_t>(&Callback)));
    Check(Dudo_SetCtxParam(mDudoCtx, DUDO_P_CALLBACK_CTX, reinterpret_cast<uintptr_t>(this)));
}

int Context::BeginTransaction()
{
    return Check(Dudo_BeginTransaction(mDudoCtx));
}

void Context::EndTransaction(bool commit, const sigc::slot<void, const Error &> &onError,
                             const sigc::slot<void> &onDone)
{
    int ret = Dudo_EndTransaction(mDudoCtx, commit);
    if (ret < 0) {
        onError(Error(ret));
    } else {
        onDone();
    }
}

bool Context::InTransaction()
{
    return Dudo_NotInTransaction(mDudoCtx) != 1;
}

int Context::ReadTree(const utf::string &path)
{
    return Check(Dudo_ReadTree(mDudoCtx, path.c_str()));
}

void Context::SetCurrentPath(const utf::string &path)
{
    Check(Dudo_SetCurrentPath(mDudoCtx, path.c_str()));
}

utf::string Context::GetCurrentPath()
{
    char buf[DUDO_PATH_BUF_SIZE] = "";
    Check(Dudo_GetCurrentPath(mDudoCtx, buf));
    return utf::string(buf);
}

utf::string Context::GetAbsPath(const utf::string &path)
{
    char buf[DUDO_PATH_BUF_SIZE] = "";
    Check(Dudo_GetAbsPath(mDudoCtx, path.c_str(), buf));
    return utf::string(buf);
}

utf::string Context::GetRelPath(const utf::string &path)
{
    char buf[DUDO_PATH_BUF_SIZE] = "";
    Check(Dudo_GetRelPath(mDudoCtx, path.c_str(), buf));
    return utf::string(buf);
}

utf::string Context::GetParentPath(const utf::string &path)
{
    char buf[DUDO_PATH_BUF_SIZE] = "";
    Check(Dudo_GetRelParentPath(mDudoCtx, path.c_str(), buf));
    return utf::string(buf);
}

utf::string Context::GetFirstChild(const utf::string &path)
{
    char buf[DUDO_PATH_BUF_SIZE] = "";
    return Check(Dudo_GetFirstChild(mDudoCtx, path.c_str(), buf)) == 0 ? utf::string(buf)
                                                                       : utf::string();
}

utf::string Context::GetNextSibling(const utf::string &path)
{
    char buf[DUDO_PATH_BUF_SIZE] = "";
    return Check(Dudo_GetNextSibling(mDudoCtx, path.c_str(), buf)) == 0 ? utf::string(buf)
                                                                        : utf::string();
}

utf::string Context::NewArrayIndex(const utf::string &arrayPath)
{
    char buf[DUDO_PATH_BUF_SIZE] = "";
    Check(Dudo_NewArrayIndex(mDudoCtx, arrayPath.c_str(), buf));
    return utf::string(buf);
}

bool Context::IsDeclared(const utf::string &path)
{
    return Check(Dudo_CheckSchemaPath(mDudoCtx, path.c_str())) == 0;
}

Value Context::Get(const utf::string &path)
{
    char *text = nullptr;
    Check(Dudo_AllocGet(mDudoCtx, nullptr, path.c_str(), &text));
    if (text == nullptr) {
        return Value("");
    }
    utf::string result = RepairedText(text);
    free(text);
    return Value(result);
}

void Context::Set(const utf::string &path, const Value &v)
{
    Check(Dudo_Set(mDudoCtx, path.c_str(), v.c_str()));
}

int Context::Unset(const utf::string &path)
{
    return Check(Dudo_Unset(mDudoCtx, path.c_str()));
}

int Context::LocalArrayUnset(const utf::string &path, bool force)
{
    return Check(Dudo_LocalArrayUnset(mDudoCtx, path.c_str(), force));
}

bool Context::IsSet(const utf::string &path)
{
    return Check(Dudo_IsUnset(mDudoCtx, path.c_str())) == 0;
}

bool Context::TestEqual(const utf::string &path, const Value &v)
{
    return Check(Dudo_TestEqual(mDudoCtx, path.c_str(), v.c_str())) == 0;
}

int Context::SetBinary(const utf::string &path, const void *data, size_t size)
{
    return Check(Dudo_SetBinary(mDudoCtx, path.c_str(), data, size));
}

std::vector<uint8> Context::GetBinary(const utf::string &path)
{
    size_t size = 0;
    int ret = Dudo_GetBinary(mDudoCtx, path.c_str(), nullptr, &size);
    if (ret >= 0) {
        return {};
    }
    if (ret != DUDO_E_BUFFER_TOO_SMALL || size == 0) {
        Fail(ret);
    }
    std::vector<uint8> bytes(size, 0);
    Check(Dudo_GetBinary(mDudoCtx, path.c_str(), bytes.data(), &size));
    bytes.resize(size);
    return bytes;
}

template <class Map>
Context::CallData *Context::AddRegistration(Map &map, const utf::string &path,
                                            typename Map::mapped_type::first_type slot,
                                            uint32 flags)
{
    auto entry =
        map.emplace(GetAbsPath(path), std::make_pair(std::move(slot), Glib::RefPtr<CallData>()));
    const utf::string &abs = entry->first;
    CallData *data = new CallData;
    if constexpr (std::is_same_v<Map, Registrations>) {
        data->mType = 0;
        data->mNode = entry;
    } else {
        data->mType = 1;
        data->mArgNode = entry;
    }
    data->mUnregisterSlot = sigc::bind(sigc::mem_fun(*this, &Context::UnregisterDead), data);
    entry->second.second = Glib::RefPtr<CallData>(data);
    entry->second.first.set_parent(&data->mUnregisterSlot, &CallUnregisterSlot);
    int ret = Dudo_RegisterCallback(mDudoCtx, abs.c_str(), flags, data);
    if (ret < 0) {
        DetachParent(entry->second.first);
        map.erase(entry);
        Fail(ret);
    }
    return data;
}

Context::CallData *Context::Register(const utf::string &path, sigc::slot<void> slot, bool subtree)
{
    return AddRegistration(mRegistrations, path, std::move(slot), subtree ? DUDO_CB_SUBTREE : 0);
}

Context::CallData *Context::RegisterWithArgs(const utf::string &path, UpdateSlot slot, bool subtree)
{
    return AddRegistration(mArgRegistrations, path, std::move(slot),
                           DUDO_CB_LIST | (subtree ? DUDO_CB_SUBTREE : 0));
}

void Context::Unregister(const utf::string &path, CallData *registration)
{
    // A registration carries its own key: the path is resolved only to name it.
    if (registration == nullptr) {
        UnregisterAll(GetAbsPath(path));
        return;
    }
    if (registration->mType != 0 && registration->mType != 1) {
        ThrowError(Error("cannot unregister " + GetAbsPath(path) + ": unknown type"));
    }
    // DUDO lets go first and under the key it knows, so it never keeps a handle whose
    // registration is gone.
    const utf::string &key =
        registration->mType == 0 ? registration->mNode->first : registration->mArgNode->first;
    Check(Dudo_UnregisterCallback(mDudoCtx, key.c_str(), registration));
    if (registration->mType == 0) {
        DetachParent(registration->mNode->second.first);
        mRegistrations.erase(registration->mNode);
    } else {
        DetachParent(registration->mArgNode->second.first);
        mArgRegistrations.erase(registration->mArgNode);
    }
}

template <class Map>
void Context::UnregisterAllIn(Map &map, const utf::string &abs)
{
    for (auto it = map.lower_bound(abs); it != map.end() && it->first == abs;) {
        auto current = it++;
        Check(Dudo_UnregisterCallback(mDudoCtx, abs.c_str(), current->second.second.operator->()));
        DetachParent(current->second.first);
        map.erase(current);
    }
}

void Context::UnregisterAll(const utf::string &abs)
{
    UnregisterAllIn(mRegistrations, abs);
    UnregisterAllIn(mArgRegistrations, abs);
}

void Context::UnregisterDead(CallData *registration)
{
    try {
        const utf::string &key =
            registration->mType == 0 ? registration->mNode->first : registration->mArgNode->first;
        Unregister(key, registration);
    } catch (const std::exception &e) {
        Warning("%s: Error: Unhandled exception %s.\n", "Context::Unregister", e.what());
    }
}

void Context::UnregisterSweep()
{
    std::set<utf::string> keys;
    for (const auto &entry : mRegistrations) {
        keys.insert(entry.first);
    }
    for (const auto &entry : mArgRegistrations) {
        keys.insert(entry.first);
    }
    for (const utf::string &key : keys) {
        try {
            UnregisterAll(key);
        } catch (...) {
        }
    }
}

void Context::Dispatch(CallData *data, DudoUpdateInfo *updates)
{
    // The slot may unregister itself, drop the last reference to this context or delete
    // the object it is bound to: it runs as a copy while both stay referenced.
    Glib::RefPtr<CallData> holdData = RefFromThis(data);
    if (data->mType == 0) {
        sigc::slot<void> slot = data->mNode->second.first;
        if (!slot.empty() && !slot.blocked()) {
            slot();
        }
    } else if (data->mType == 1) {
        UpdateSlot slot = data->mArgNode->second.first;
        if (!slot.empty() && !slot.blocked()) {
            slot(updates);
        }
    } else {
        std::ostringstream text;
        text << "Context::Callback(" << static_cast<const void *>(this) << ", "
             << static_cast<const void *>(data) << "): unknown data->type = " << data->mType;
        ThrowError(Error(utf::string(text.str().c_str())));
    }
}

void Context::Callback(void *cbCtx, void *data, DudoUpdateInfo *updates)
{
    try {
        Glib::RefPtr<Context> hold = RefFromThis(static_cast<Context *>(cbCtx));
        hold->Dispatch(static_cast<CallData *>(data), updates);
    } catch (const std::exception &e) {
        Warning("%s: Error: Unhandled exception %s.\n", "Context::Callback", e.what());
    } catch (...) {
        Warning("%s: Error: unhandled exception\n", "Context::Callback");
    }
}

}  // namespace dudo
