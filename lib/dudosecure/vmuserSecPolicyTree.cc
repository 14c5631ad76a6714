// The per-session policy in the tree: the publisher serves the session commands, a mirror
// rebuilds its state from "/access/vmuser/", and any instance may ask for a session.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "log.h"
#include "policyTreeRead.h"
#include "vm_assert.h"
#include "vmuserSecPolicyInt.h"

namespace {

const char kCmdOpPath[] = "/access/vmuser/cmd/##/op/";
const char kCmdArray[] = "/access/vmuser/cmd/##";
const uint32 kRequestBudgetMs = 300000;

std::string Element(const char *root, int32 index)
{
    return root + std::string("#") + std::to_string(index) + "/";
}

// The number of the element that follows root in path ("/r/#3/x/" gives 3).
bool KeyAfter(const char *path, const char *root, int32 *key)
{
    size_t length = strlen(root);
    if (path == NULL || strncmp(path, root, length) != 0 || path[length] != '#') {
        return false;
    }
    std::string text(path + length + 1, strcspn(path + length + 1, "/"));
    return VmuParseSession(text.c_str(), key);
}

DudoRet ReadInt(DudoCtxH ctx, const std::string &path, int32 *value)
{
    return Dudo_GetInt(ctx, path.c_str(), value);
}

const char *OrNull(const std::string &text)
{
    return text.empty() ? NULL : text.c_str();
}

// A VM element as the publisher wrote it: its record at index pos and its object entries.
DudoRet LoadVm(VmuserSecPolicy *p, const std::string &element)
{
    std::string cfg, privateUser, vmPath, regIndex, listIndex;
    int32 pos = -1;
    DudoRet ret = PolicyTree_Read(p->ctx, element + "cfg", &cfg);
    for (auto [name, value] : {std::pair{"privateUser", &privateUser},
                               {"vmPath", &vmPath},
                               {"regIndex", &regIndex},
                               {"listIndex", &listIndex}}) {
        if (ret >= 0) {
            ret = PolicyTree_Read(p->ctx, element + name, value);
        }
    }
    if (ret >= 0) {
        ret = ReadInt(p->ctx, element + "pos", &pos);
    }
    if (ret >= 0) {
        ret = VmuAddVmAt(p, pos, cfg.c_str(), vmPath.c_str(), OrNull(regIndex), OrNull(listIndex));
    }
    if (ret < 0) {
        Warning("SP: Failed to load VM: %s\n", Dudo_GetErrorText(ret));
        return ret;
    }
    p->vms[pos].privateUser = privateUser;
    return DUDO_S_OK;
}

DudoRet LoadVmEntry(VmuserSecPolicy *p, VmuUserRecord *user, const std::string &entry)
{
    int32 pos = -1;
    int32 rights = 0;
    Bool getsAdmin = FALSE;
    DudoRet ret = ReadInt(p->ctx, entry + "pos", &pos);
    if (ret >= 0) {
        ret = ReadInt(p->ctx, entry + "vmRights", &rights);
    }
    if (ret >= 0) {
        ret = Dudo_GetBool(p->ctx, (entry + "getsAdmin").c_str(), &getsAdmin);
    }
    if (ret >= 0 && pos < 0) {
        ret = DUDO_E_INVALID_ARG;
    }
    if (ret >= 0) {
        user->vmList[pos] = {rights, getsAdmin != FALSE};
    }
    return ret;
}

// A user element: the session at index userId with its rights on every VM.
DudoRet LoadUser(VmuserSecPolicy *p, const std::string &element)
{
    VmuUserRecord user;
    int32 session = -1;
    Bool isLocalUser = TRUE;
    DudoRet ret = PolicyTree_Read(p->ctx, element + "username", &user.userName);
    if (ret >= 0) {
        ret = ReadInt(p->ctx, element + "hostRights", &user.hostRights);
    }
    if (ret >= 0) {
        ret = ReadInt(p->ctx, element + "userId", &session);
    }
    if (ret >= 0) {
        ret = Dudo_GetBool(p->ctx, (element + "isLocalUser").c_str(), &isLocalUser);
    }
    if (ret >= 0 && session < 0) {
        ret = DUDO_E_INVALID_ARG;
    }
    if (ret >= 0) {
        user.isLocalUser = isLocalUser != FALSE;
        Warning("SP: New user session for user: %s, pos: %d\n", user.userName.c_str(), session);
        ret = PolicyTree_ForEachElement(
            p->ctx, Element(kVmuUserRoot, session) + "vmList/#/",
            [&](const std::string &entry) { return LoadVmEntry(p, &user, entry); });
    }
    if (ret < 0) {
        Warning("SP: Failed to create session from dudo: %s\n", Dudo_GetErrorText(ret));
        return ret;
    }
    p->users[session] = std::move(user);
    return DUDO_S_OK;
}

std::string ParentElement(const char *path)
{
    char parent[DUDO_PATH_BUF_SIZE];
    return Dudo_JoinPath(path, "..", parent) == DUDO_S_OK ? parent : "";
}

void OnHostId(VmuserSecPolicy *, DudoUpdateInfo *updates)
{
    for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        if (u->action == DUDO_ACTION_SET) {
            Log("SP: Publisher sec policy set host id to : %s\n", u->value == NULL ? "" : u->value);
        }
    }
}

void OnZorvUser(VmuserSecPolicy *p, DudoUpdateInfo *updates)
{
    for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        if (u->action == DUDO_ACTION_SET) {
            VmuserSecPolicy_SetZorvUser(p, u->value);
        }
    }
}

void OnVmCfg(VmuserSecPolicy *p, DudoUpdateInfo *updates)
{
    std::lock_guard<std::recursive_mutex> guard(p->lock);
    for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        int32 index;
        if (u->action == DUDO_ACTION_SET) {
            LoadVm(p, ParentElement(u->path));
        } else if (KeyAfter(u->path, kVmuVmRoot, &index) && p->vms.count(index) != 0) {
            Warning("SP: Removing VM: %s\n", p->vms[index].cfg.c_str());
            VmuRemoveVmAt(p, index);
        } else {
            Warning("SP: VM removed that was never added: %s\n", u->path);
        }
    }
}

void OnVmPrivateUser(VmuserSecPolicy *p, DudoUpdateInfo *updates)
{
    std::lock_guard<std::recursive_mutex> guard(p->lock);
    for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        int32 index;
        std::string cfg;
        DudoRet ret = KeyAfter(u->path, kVmuVmRoot, &index)
                          ? PolicyTree_Read(p->ctx, ParentElement(u->path) + "cfg", &cfg)
                          : DUDO_E_INVALID_PATH;
        if (ret < 0) {
            Warning("SP: Failed to change VM private user: %s\n", Dudo_GetErrorText(ret));
            continue;
        }
        auto vm = p->vms.find(index);
        if (vm != p->vms.end()) {
            bool set = u->action == DUDO_ACTION_SET && u->value != NULL;
            vm->second.privateUser = set ? u->value : "";
        }
    }
}

void OnUserId(VmuserSecPolicy *p, DudoUpdateInfo *updates)
{
    for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        int32 session;
        if (u->action == DUDO_ACTION_SET) {
            std::lock_guard<std::recursive_mutex> guard(p->lock);
            LoadUser(p, ParentElement(u->path));
        } else if (KeyAfter(u->path, kVmuUserRoot, &session)) {
            VmuserSecPolicy_DestroySession(p, session);
        }
    }
}

void OnVmListPos(VmuserSecPolicy *p, DudoUpdateInfo *updates)
{
    std::lock_guard<std::recursive_mutex> guard(p->lock);
    for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        int32 session, pos;
        std::string entry = ParentElement(u->path);
        std::string vmListRoot = ParentElement(entry.c_str());
        if (!KeyAfter(u->path, kVmuUserRoot, &session) ||
            !KeyAfter(entry.c_str(), vmListRoot.c_str(), &pos)) {
            continue;
        }
        auto user = p->users.find(session);
        if (u->action == DUDO_ACTION_SET) {
            Log("SP: Received set for user-vm rights: %d, %d\n", session, pos);
            if (user != p->users.end() && LoadVmEntry(p, &user->second, entry) >= 0) {
                Warning("SP: Added user vm combo: %d, %d\n", session, pos);
            }
            continue;
        }
        Log("SP: Received unset for user-vm rights: %d, %d\n", session, pos);
        if (user != p->users.end()) {
            Warning("SP: Fetching user id: %d\n", session);
            user->second.vmList.erase(pos);
            Warning("SP: Deleted user vm combo: %d, %d\n", session, pos);
        }
    }
}

const char kPasswordPath[] = "op/createSession/in/passwd";

// The answer to a command: its output (when given) and "done" are committed together, and a
// password is unset, in every database the command reached; then the element leaves this
// database.
void AnswerCommand(VmuserSecPolicy *p, const std::string &element, const char *outPath, int32 out)
{
    std::lock_guard<std::recursive_mutex> guard(p->lock);
    Dudo_BeginTransaction(p->ctx);
    DudoRet ret = Dudo_Unset(p->ctx, (element + kPasswordPath).c_str());
    if (ret >= 0 && outPath != NULL) {
        ret = Dudo_SetInt(p->ctx, (element + outPath).c_str(), out);
    }
    if (ret >= 0) {
        ret = Dudo_Set(p->ctx, (element + "status").c_str(), "done");
    }
    if (ret >= 0) {
        ret = Dudo_EndTransaction(p->ctx, TRUE);
    } else {
        Dudo_EndTransaction(p->ctx, FALSE);
    }
    if (ret < 0) {
        Warning("SP: SetStatus failed. DUDO error = %s.\n", Dudo_GetErrorText(ret));
    }
    Dudo_LocalArrayUnset(p->ctx, element.c_str(), FALSE);
}

// Reads a secret into a string that the caller wipes.
std::string ReadSecret(DudoCtxH ctx, const std::string &path)
{
    char *text = NULL;
    std::string secret;
    if (Dudo_AllocGet(ctx, NULL, path.c_str(), &text) >= 0 && text != NULL) {
        secret = text;
        explicit_bzero(text, strlen(text));
    }
    free(text);
    return secret;
}

// The policy's context serves the owner's calls too: it is used under the policy lock, which
// the account check (it may be slow) does not hold.
void CreateSessionCommand(VmuserSecPolicy *p, const std::string &element)
{
    std::string userName, password;
    VmuserPasswordFn verify;
    void *data;
    {
        std::lock_guard<std::recursive_mutex> guard(p->lock);
        PolicyTree_Read(p->ctx, element + "op/createSession/in/username", &userName);
        password = ReadSecret(p->ctx, element + kPasswordPath);
        verify = p->verifyPassword;
        data = p->verifyPasswordData;
    }
    bool verified =
        !userName.empty() && verify != NULL && verify(userName.c_str(), password.c_str(), data);
    explicit_bzero(password.data(), password.size());
    if (!verified) {
        Warning("SP: No session for '%s': unknown account or wrong password\n", userName.c_str());
        AnswerCommand(p, element, NULL, -1);
        return;
    }
    int32 session = VmuSPCreateRights(p, userName.c_str(), FALSE);
    AnswerCommand(p, element, "op/createSession/out/id", session);
}

void DestroySessionCommand(VmuserSecPolicy *p, const std::string &element)
{
    int32 session = -1;
    DudoRet ret;
    {
        std::lock_guard<std::recursive_mutex> guard(p->lock);
        ret = ReadInt(p->ctx, element + "op/destroySession/in/id", &session);
    }
    if (ret >= 0 && session >= 0) {
        VmuserSecPolicy_DestroySession(p, session);
    }
    AnswerCommand(p, element, NULL, -1);
}

void OnCommand(VmuserSecPolicy *p, DudoUpdateInfo *updates)
{
    for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        // Only a written operation is a request; removals of commands are not.
        if (u->action != DUDO_ACTION_SET || u->isLocalArrayUnset || u->value == NULL) {
            continue;
        }
        std::string element = ParentElement(u->path);
        if (strcmp(u->value, "createSession") == 0) {
            CreateSessionCommand(p, element);
        } else if (strcmp(u->value, "destroySession") == 0) {
            DestroySessionCommand(p, element);
        } else {
            Warning("SP: Unknown session command: %s\n", u->value);
            AnswerCommand(p, element, NULL, -1);
        }
    }
}

struct Registration {
    const char *path;
    VmuCallbackFn fn;
};

const Registration kPublisherCallbacks[] = {{kCmdOpPath, OnCommand}};
const Registration kMirrorCallbacks[] = {
    {"/access/vmuser/hostId", OnHostId},
    {"/access/vmuser/zorvuser", OnZorvUser},
    {"/access/vmuser/vm/#/cfg", OnVmCfg},
    {"/access/vmuser/vm/#/privateUser", OnVmPrivateUser},
    {"/access/vmuser/user/#/userId", OnUserId},
    {"/access/vmuser/user/#/vmList/#/pos", OnVmListPos},
};

// Writes a new command element with op and its inputs; its path in element.
DudoRet SubmitCommand(DudoCtxH ctx, const char *op, const VmuValues &inputs, std::string *element)
{
    char relative[DUDO_PATH_BUF_SIZE];
    char abs[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_BeginTransaction(ctx);
    if (ret < 0) {
        return ret;
    }
    ret = Dudo_NewArrayIndex(ctx, kCmdArray, relative);
    if (ret >= 0) {
        ret = Dudo_GetAbsPath(ctx, relative, abs);
    }
    if (ret >= 0) {
        *element = abs;
        ret = Dudo_Set(ctx, (*element + "op").c_str(), op);
    }
    for (const auto &[path, value] : inputs) {
        if (ret >= 0) {
            ret = Dudo_Set(ctx, (*element + path).c_str(), value.c_str());
        }
    }
    if (ret < 0) {
        Dudo_EndTransaction(ctx, FALSE);
        return ret;
    }
    return Dudo_EndTransaction(ctx, TRUE);
}

uint64 NowMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64)now.tv_sec * 1000 + (uint64)now.tv_nsec / 1000000;
}

// Waits for the answer to a createSession command: the session in *session.
DudoRet WaitForSession(DudoCtxH ctx, const std::string &element, int32 *session)
{
    uint64 start = NowMs();
    for (;;) {
        char status[32] = "";
        DudoRet ret = Dudo_Get(ctx, (element + "status").c_str(), status, sizeof status);
        if (ret < 0) {
            return ret;
        }
        if (strcmp(status, "done") == 0) {
            ret = ReadInt(ctx, element + "op/createSession/out/id", session);
            if (ret >= 0) {
                Warning("SP: Created new remote session: %d\n", *session);
            }
            return ret;
        }
        if (strcmp(status, "error") == 0) {
            Warning("SP: Cmd failed\n");
            return DUDO_E_FAIL;
        }
        uint64 spent = NowMs() - start;
        if (spent >= kRequestBudgetMs ||
            Dudo_WaitForValue(ctx, (element + "status").c_str(), status, FALSE,
                              (uintptr_t)(kRequestBudgetMs - spent)) == DUDO_S_FALSE) {
            Warning("SP: Cmd timed out: %u\n", kRequestBudgetMs * 1000);
            return DUDO_E_TIMEOUT;
        }
    }
}

// A clone of the policy's context for one request, or NULL.
DudoCtxH RequestContext(VmuserSecPolicy *p)
{
    DudoCtxH ctx = NULL;
    if (p->ctx == NULL || Dudo_CloneCtx(p->ctx, DUDO_CLONE_CALLBACKS, &ctx) < 0) {
        return NULL;
    }
    return ctx;
}

}  // namespace

DudoRet VmuserSecPolicy_PollRegister(VmuserSecPolicy *p, IDudoPoll *poll)
{
    if (p->ctx == NULL || poll == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    VmuserSecPolicy_PollUnregister(p);  // registered once, whatever the caller did before
    DudoRet ret = Dudo_PollRegister(p->ctx, poll);
    bool publisher;
    {
        std::lock_guard<std::recursive_mutex> guard(p->lock);
        publisher = p->publisher;
    }
    const Registration *first = publisher ? kPublisherCallbacks : kMirrorCallbacks;
    size_t count = publisher ? ARRAYSIZE(kPublisherCallbacks) : ARRAYSIZE(kMirrorCallbacks);
    for (size_t i = 0; i < count && ret >= 0; i++) {
        ret = Dudo_RegisterCallback(p->ctx, first[i].path, DUDO_CB_LIST, (void *)first[i].fn);
        if (ret >= 0) {
            p->registered.push_back({first[i].path, first[i].fn});
        }
    }
    if (ret < 0) {
        Panic("SP: Failed to register with poll loop: %s\n", Dudo_GetErrorText(ret));
    }
    p->poll = poll;
    Warning("SP: Registered with poll loop\n");
    return DUDO_S_OK;
}

DudoRet VmuserSecPolicy_PollUnregister(VmuserSecPolicy *p)
{
    if (p->ctx == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    for (const auto &[path, fn] : p->registered) {
        Dudo_UnregisterCallback(p->ctx, path, (void *)fn);
    }
    bool wasRegistered = p->poll != NULL;
    p->registered.clear();
    p->poll = NULL;
    DudoRet ret = Dudo_PollUnregister(p->ctx);
    if (wasRegistered) {
        Warning("SP: Unregistered from the poll loop\n");
    }
    return ret;
}

DudoRet VmuserSecPolicy_LoadAccessRules(VmuserSecPolicy *p)
{
    if (p->ctx == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    std::lock_guard<std::recursive_mutex> guard(p->lock);
    std::string zorvUser;
    DudoRet ret = PolicyTree_Read(p->ctx, "/access/vmuser/zorvuser", &zorvUser);
    if (ret >= 0 && !zorvUser.empty()) {
        VmuserSecPolicy_SetZorvUser(p, zorvUser.c_str());
    }
    // A broken element is skipped; the walk goes on.
    if (ret >= 0) {
        ret = PolicyTree_ForEachElement(p->ctx, std::string(kVmuVmRoot) + "#/",
                                        [&](const std::string &vm) {
                                            LoadVm(p, vm);
                                            return DUDO_S_OK;
                                        });
    }
    if (ret >= 0) {
        ret = PolicyTree_ForEachElement(p->ctx, std::string(kVmuUserRoot) + "#/",
                                        [&](const std::string &user) {
                                            LoadUser(p, user);
                                            return DUDO_S_OK;
                                        });
    }
    if (ret < 0) {
        Warning("SP: Failed to load access rules: %s\n", Dudo_GetErrorText(ret));
        return ret;
    }
    Warning("SP: Access rules loaded\n");
    return DUDO_S_OK;
}

int32 VmuserSecPolicy_RequestCreateSession(VmuserSecPolicy *p, const char *userName,
                                           const char *password)
{
    DudoCtxH ctx = RequestContext(p);
    if (ctx == NULL) {
        return -1;
    }
    std::string element;
    int32 session = -1;
    VmuValues inputs = {{"op/createSession/in/username", userName == NULL ? "" : userName},
                        {kPasswordPath, password == NULL ? "" : password}};
    DudoRet ret = SubmitCommand(ctx, "createSession", inputs, &element);
    explicit_bzero(inputs[1].second.data(), inputs[1].second.size());
    if (ret >= 0) {
        ret = WaitForSession(ctx, element, &session);
        // Our copy of the request, password included, goes too.
        Dudo_LocalArrayUnset(ctx, element.c_str(), TRUE);
    }
    Dudo_FreeCtx(ctx);
    if (ret < 0) {
        Warning("SP: Create remote session failed\n");
        Warning("SP: Failed with error code: %s\n", Dudo_GetErrorText(ret));
        return -1;
    }
    return session;
}

Bool VmuserSecPolicy_RequestDestroySession(VmuserSecPolicy *p, int32 session)
{
    DudoCtxH ctx = RequestContext(p);
    if (ctx == NULL) {
        return FALSE;
    }
    std::string element;
    DudoRet ret = SubmitCommand(ctx, "destroySession",
                                {{"op/destroySession/in/id", std::to_string(session)}}, &element);
    Dudo_FreeCtx(ctx);
    return ret >= 0;
}
