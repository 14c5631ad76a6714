/*
 * Decides whether a session may read, write or unset a database path, and keeps the sessions and
 * VMs on which that rests. A check finds the object that owns the path, the host or one of a VM's
 * places, then the row of that object's table, and tests its mask against the session's rights.
 * Adding a session or VM computes rights from account and file access and, on a publisher, writes
 * them below /access/vmuser/ for mirrors. A recursive lock guards the records, and the path index
 * must be rebuilt whenever the object list changes.
 */
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "impersonate.h"
#include "log.h"
#include "utilMisc.h"
#include "vm_assert.h"
#include "vmuserSecPolicyInt.h"

namespace {

// CHECK_CFG_OP judges the name of an operation and CHECK_CFG_FILE the path of a configuration
// file. Both look at the value being written, and run only after the row's mask has been met.
enum Check { CHECK_NONE, CHECK_CFG_OP, CHECK_CFG_FILE };

// An operation is granted when the rights share at least one bit with its mask: rights 3 pass mask
// 6 (3 & 6 = 2) but not mask 4, and mask 0 refuses everyone. An empty checks initializer means
// CHECK_NONE three times, as that is the zero value.
struct RightsRow {
    const char *path;
    int32 masks[3];  // read, write, unset
    Check checks[3];
};

// VmuTable is the index, so the order of the tables must follow that enumeration. Row paths start
// where the object's own path ends, so "/" covers the whole object, and a longer row replaces a
// shorter one instead of adding to it. The tables are static because the row trees keep pointers
// into them.
const std::vector<RightsRow> &Rows(VmuTable table)
{
    static const std::vector<RightsRow> tables[VMU_TABLE_COUNT] = {
        {
            {"/", {5, 0, 0}, {}},
            {"/access/", {4, 4, 4}, {}},
            {"/appdata/", {0, 0, 0}, {}},
            {"/db/connection/", {0, 0, 0}, {}},
            {"/rmtDb/", {0, 0, 0}, {}},
            {"/user/", {0, 0, 0}, {}},
            {"/db/info/", {5, 5, 5}, {}},
            {"/stats/", {5, 0, 0}, {}},
            {"/stats/cmd/", {4, 4, 4}, {}},
            {"/zalcore/", {4, 4, 4}, {}},
            {"/host2/#/zirizState/", {5, 4, 4}, {}},
            {"/host2/#/setup/sslSettings/", {5, 4, 4}, {}},
            {"/host2/#/settingsState/", {5, 4, 4}, {}},
            {"/host2/#/cmd/", {5, 4, 4}, {}},
            {"/host2/#/util/", {5, 5, 5}, {}},
            {"/host2/#/vms/cmd/", {5, 5, 5}, {}},
            {"/host2/#/users/", {4, 4, 4}, {}},
            {"/host2/#/vms/runningvms/", {4, 0, 0}, {}},
            {"/host2/#/vms/list/", {4, 0, 0}, {}},
            {"/host2/#/vms/cmd/##/op/register/in/cfgPath/",
             {5, 5, 5},
             {CHECK_NONE, CHECK_CFG_FILE, CHECK_NONE}},
            {"/host2/#/vms/cmd/##/op/unregister/in/cfgPath/",
             {5, 5, 5},
             {CHECK_NONE, CHECK_CFG_FILE, CHECK_NONE}},
            {"/host2/#/util/vm/cmd/##/op/deleteVM/in/cfgPath/",
             {5, 5, 5},
             {CHECK_NONE, CHECK_CFG_FILE, CHECK_NONE}},
            {"/host2/#/util/vm/cmd/##/op/createVM/in/file/", {5, 6, 6}, {}},
            {"/host2/#/util/vm/cmd/##/op/createVMCfg/in/file/", {5, 6, 6}, {}},
            {"/host2/#/util/disk/cmd/##/op/createDisk/in/file/", {5, 6, 6}, {}},
        },
        {
            {"/", {7, 6, 6}, {}},
            {"/rux/rawCfgState/", {7, 4, 4}, {}},
            {"/rux/cfgState/req/#/val/", {7, 4, 4}, {}},
            // Only the VM process (a privileged connection) publishes its key: a session that
            // wrote it would be handed the key cache and passwords sealed for itself.
            {"/rux/security/publicKey/", {7, 0, 0}, {}},
            {"/cmd/##/op/", {7, 6, 6}, {CHECK_NONE, CHECK_CFG_OP, CHECK_NONE}},
        },
        {{"/", {7, 0, 0}, {}}},
        {{"/", {7, 0, 0}, {}}},
        {{"/", {7, 0, 0}, {}}},
    };
    return tables[table];
}

// Operations of a VM's command queue that change its configuration, its snapshots, the files
// it names or its encryption.
// clang-format off
const char *const kCfgOps[] = {
    "setRawCfgState",      "createSnapshot",        "revertToSnapshot",    "removeSnapshot",
    "setCfgState",         "changeVirtualHW",       "beginCreateSnapshot", "snapshotSetInfo",
    "snapshotConsolidate", "poweredOffConsolidate", "supplyMissingFile",   "encryptVM",
    "decryptVM",           "changePassword",        "convertToMVMT",       "enableKORU",
    "savePolicySet",       "changePwd",             "resetPwd",            "unlockMVM",
    "setupMVM",            "updateMVM",             "snapshotClone",       "snapshotFork",
    "snapshotSetMRU",      "cancelCreateSnapshot",  "publishPolicies",     "registerWithKORUServer",
    "createRecoveryKey",   "commitRoamingVMCache",  "discardRoamingVMCache",
    "combineRoamingVMPendingDisks", "savePkgSettings", "packageForPreview", "packageResources",
    "packageResourcesAndMVM", "registerPkg",
};
// clang-format on

}  // namespace

const char kVmuUserRoot[] = "/access/vmuser/user/";
const char kVmuVmRoot[] = "/access/vmuser/vm/";
const char kVmuCmdRoot[] = "/access/vmuser/cmd/";

// Only the form the policy writes: "7" names session 7, "07" and "+7" name none.
bool VmuParseSession(const char *text, int32 *session)
{
    if (text == NULL || *text == '\0' || (text[0] == '0' && text[1] != '\0')) {
        return false;
    }
    int32 number = 0;
    int digits = 0;
    for (const char *c = text; *c != '\0'; c++, digits++) {
        // A tenth digit is refused, so the largest number is 999999999, which fits an int32
        // without overflow. *session is written only when the whole text has passed.
        if (*c < '0' || *c > '9' || digits == 9) {
            return false;
        }
        number = number * 10 + (*c - '0');
    }
    *session = number;
    return true;
}

namespace {

VmuserSecPolicy *Self(IDudoSecPolicy *policy)
{
    return (VmuserSecPolicy *)policy;
}

// An array key dropped: a "#" or "##" component keeps only its leading "#" characters.
std::string_view WithoutKey(std::string_view component)
{
    // "#h" becomes "#", "##7" becomes "##" and "cmd" stays whole, which is how the components of
    // the row paths are spelled.
    size_t hashes = 0;
    while (hashes < component.size() && component[hashes] == '#') {
        hashes++;
    }
    return hashes == 0 ? component : component.substr(0, hashes);
}

// Whether the object of the last check, when no other object lies below it, is also the
// object of path: checks in a row mostly read within one VM.
bool IsLastObject(const VmuserSecPolicy *p, std::string_view path)
{
    // A rebuild sets lastObject to SIZE_MAX, so the range test also covers the case that nothing
    // is remembered. When another object lies below this one, a longer match may exist and the
    // full search has to decide.
    if (p->lastObject >= p->objects.size() || p->objectHasNested[p->lastObject]) {
        return false;
    }
    const std::string &object = p->objects[p->lastObject].path;
    // The prefix must end at a component: with "/vm/#4" remembered, "/vm/#40/x/" starts with the
    // same text but is a different element.
    return path.starts_with(object) && (path.size() == object.size() || path[object.size()] == '/');
}

// The object of the longest leading run of whole components of path; object paths carry no
// trailing "/", and the host's empty path covers everything.
const VmuObjectEntry *FindObject(VmuserSecPolicy *p, std::string_view path)
{
    if (IsLastObject(p, path)) {
        return &p->objects[p->lastObject];
    }
    // With only "/vm/#4" and the host present, "/vm/#40/x/" is tried as "/vm/#40/x", "/vm/#40",
    // "/vm" and finally "", which is the host. The longest match is met first because the text
    // only gets shorter.
    for (std::string_view run = path;;) {  // cut back component by component
        auto found = p->objectIndex.find(run);
        if (found != p->objectIndex.end()) {
            p->lastObject = found->second;
            return &p->objects[found->second];
        }
        if (run.empty()) {
            return nullptr;
        }
        size_t slash = run.rfind('/', run.size() - 1);
        run = run.substr(0, slash == std::string_view::npos ? 0 : slash);
    }
}

// A table's rows as a tree of path components ("/host2/#/cmd/" is host2, #, cmd); a node
// that ends a row carries it.
struct RowNode {
    // Views the path literal of a row, so nodes can be copied and moved without owning any text.
    std::string_view component;
    const RightsRow *row = nullptr;
    std::vector<RowNode> children;

    const RowNode *Child(std::string_view name) const
    {
        for (const RowNode &child : children) {
            if (child.component == name) {
                return &child;
            }
        }
        return nullptr;
    }
};

// Appending may move the children already held by this node, so a returned reference is good only
// until the next child is added to the same parent.
RowNode &ChildAdded(RowNode &node, std::string_view name)
{
    for (RowNode &child : node.children) {
        if (child.component == name) {
            return child;
        }
    }
    return node.children.emplace_back(RowNode{name, nullptr, {}});
}

// Of several rows with one path, the first keeps it.
RowNode BuildRowTree(VmuTable table)
{
    RowNode root;
    for (const RightsRow &row : Rows(table)) {
        RowNode *node = &root;
        std::string_view path = row.path;
        // Each piece between two slashes becomes one level, and "/" has none, so its row lands on
        // the root. A row path has to end in "/" or its last component would be dropped. Adding
        // children below node does not move node itself.
        for (size_t start = 1, slash; (slash = path.find('/', start)) != path.npos;
             start = slash + 1) {
            node = &ChildAdded(*node, path.substr(start, slash - start));
        }
        if (node->row == nullptr) {
            node->row = &row;
        }
    }
    return root;
}

const RowNode &RowTree(VmuTable table)
{
    // Built once on first use and shared by all policies. The table number is the index, so the
    // order here has to match VmuTable as well.
    static const RowNode trees[VMU_TABLE_COUNT] = {
        BuildRowTree(VMU_TABLE_HOST),         BuildRowTree(VMU_TABLE_VM),
        BuildRowTree(VMU_TABLE_REGISTRATION), BuildRowTree(VMU_TABLE_LIST),
        BuildRowTree(VMU_TABLE_STATS),
    };
    return trees[table];
}

// The row with the longest path that begins rest once its array keys are dropped; atRow
// tells whether rest ends where that path does.
const RightsRow *FindRow(VmuTable table, std::string_view rest, bool *atRow)
{
    if (!rest.starts_with('/')) {
        return nullptr;
    }
    const RowNode *node = &RowTree(table);
    const RightsRow *best = node->row;
    // The root's row covers the first "/", so one character counts as matched from the start.
    size_t bestEnd = 1;
    // "/cmd/##3/op/" walks cmd, ##, op and ends on that row with bestEnd 12, its full length, so
    // atRow becomes true. With "in/" appended the row stays the same but atRow is false. A
    // component counts only once its closing "/" is found, and the walk stops at the first one
    // without a node.
    for (size_t start = 1, slash; node != nullptr && (slash = rest.find('/', start)) != rest.npos;
         start = slash + 1) {
        node = node->Child(WithoutKey(rest.substr(start, slash - start)));
        if (node != nullptr && node->row != nullptr) {
            best = node->row;
            bestEnd = slash + 1;
        }
    }
    *atRow = bestEnd == rest.size();
    return best;
}

// Tests as the account itself by taking on its identity for the call. AT_EACCESS is needed because
// faccessat otherwise goes by the real user and not the effective one. When the identity cannot be
// taken on, *statOk is left unwritten.
bool AccessibleAs(const char *userName, const char *file, int mode, bool *statOk)
{
    if (!Impersonate_Do(userName, NULL)) {
        return false;
    }
    bool ok = faccessat(AT_FDCWD, file, mode, AT_EACCESS) == 0;
    if (statOk != NULL) {
        struct stat st;
        *statOk = ok && stat(file, &st) == 0;
    }
    // A failed return to the former identity must stop the program, since all later work would
    // otherwise run as the account.
    VERIFY(Impersonate_Undo());
    return ok;
}

// The texts are compared first and the paths resolved only when they differ, so another spelling
// of the same file still finds its VM. *index is written only on a match.
const VmuVmRecord *FindVmByCfg(const VmuserSecPolicy *p, const char *cfg, int32 *index)
{
    for (const auto &[i, vm] : p->vms) {
        if (vm.cfg == cfg || Util_CanonicalPathsIdentical(vm.cfg.c_str(), cfg)) {
            *index = i;
            return &vm;
        }
    }
    return nullptr;
}

// The account's rights on the VM of a configuration file, tested without opening it: the
// path may come from a command value.
int32 VMRightsOfUser(VmuserSecPolicy *p, const char *userName, const char *cfg, bool *getsAdmin)
{
    *getsAdmin = VmuserSecPolicy_HostRightsOfUser(p, userName) == VMUSER_RIGHTS_ADMIN ||
                 VmuserSecPolicy_IsHostAdminAccount(userName, -1);
    // An administrator starts with all bits and keeps them whatever follows; anyone else starts
    // with none. If the VM is private to another account, this starting value is the result and
    // the file's mode does not count.
    int32 rights = VmuserSecPolicy_HostRightsOfUser(p, userName) == VMUSER_RIGHTS_ADMIN ? 7 : 0;
    int32 index;
    const VmuVmRecord *vm = FindVmByCfg(p, cfg, &index);
    if (vm != nullptr && !vm->privateUser.empty() && vm->privateUser != userName) {
        return rights;
    }
    if (!Impersonate_Do(userName, NULL)) {
        Warning("SP: Failed to impersonate as : %s\n", userName);
        return rights;
    }
    struct stat st;
    // The bits build on each other: stat is tried only after read succeeds, and administrator
    // needs both plus write access. A file with mode 0644 therefore gives an ordinary account that
    // neither owns it nor is root read and stat only.
    if (faccessat(AT_FDCWD, cfg, R_OK, AT_EACCESS) == 0) {
        rights |= VMUSER_RIGHTS_READ;
        if (stat(cfg, &st) == 0) {
            rights |= VMUSER_RIGHTS_STAT;
            if (faccessat(AT_FDCWD, cfg, W_OK, AT_EACCESS) == 0) {
                rights |= VMUSER_RIGHTS_ADMIN;
            }
        }
    }
    VERIFY(Impersonate_Undo());
    return rights;
}

// atRow: the checked node is the row's own, not one below it (an operation's name is the
// value of the op node itself).
bool CheckPasses(VmuserSecPolicy *p, Check check, const VmuUserRecord &user, int32 vmRights,
                 bool atRow, const char *value)
{
    if (check == CHECK_CFG_OP) {
        // Below the op node, or without a value, there is no operation name to judge. A name that
        // is not in the list passes too, because the row's mask has already been met.
        if (!atRow || value == NULL) {
            return true;
        }
        for (const char *op : kCfgOps) {
            if (strcmp(value, op) == 0) {
                return (vmRights & VMUSER_RIGHTS_ADMIN) != 0;
            }
        }
        return true;
    }
    if (check == CHECK_CFG_FILE) {
        // Host rights count here because these rows belong to the host's table: the file in the
        // value may be that of any VM, or of none.
        if (user.hostRights & VMUSER_RIGHTS_ADMIN) {
            return true;
        }
        if (value == NULL) {
            return false;
        }
        int32 index;
        // A known VM is judged by the rights stored for this session, and a session without an
        // entry fails. A file that belongs to no known VM is tested now, as the session's account.
        if (FindVmByCfg(p, value, &index) != nullptr) {
            auto entry = user.vmList.find(index);
            return entry != user.vmList.end() &&
                   (entry->second.vmRights & VMUSER_RIGHTS_ADMIN) != 0;
        }
        bool getsAdmin;
        return (VMRightsOfUser(p, user.userName.c_str(), value, &getsAdmin) &
                VMUSER_RIGHTS_ADMIN) != 0;
    }
    return true;
}

// Goes from path to object, row, session and rights, and refuses at the first step that fails.
// Until a host id is set, every request that reaches this function is refused.
DudoRet GetSecAccess(IDudoSecPolicy *policy, const char *principal, const char *path,
                     DudoAction operation, const char *value, uint32 *, uint32 *)
{
    VmuserSecPolicy *p = Self(policy);
    std::lock_guard<std::recursive_mutex> guard(p->lock);
    int32 session;
    // Privileged contexts never get here; anyone else needs a live session.
    if (p->hostId.empty() || path == NULL || !VmuParseSession(principal, &session)) {
        return DUDO_E_ACCESS_DENIED;
    }
    const VmuObjectEntry *object = FindObject(p, path);
    if (object == nullptr) {
        Warning("SP: Not found in path table: %s\n", path);
        return DUDO_E_ACCESS_DENIED;
    }
    bool atRow;
    // Cuts off the object's own path: "/vm/#4/x/" leaves "/x/" for the VM's table, while the
    // host's empty path leaves the whole text for its table.
    const RightsRow *row =
        FindRow(object->table, std::string_view(path).substr(object->path.size()), &atRow);
    if (row == nullptr) {
        return DUDO_E_ACCESS_DENIED;
    }
    auto user = p->users.find(session);
    if (user == p->users.end()) {
        Warning("SP: Couldnt find user in GetSecAccess: %d Path: %s, Action: %d\n", session, path,
                operation);
        return DUDO_E_ACCESS_DENIED;
    }
    int32 rights = user->second.hostRights;
    // Rights on the VM replace the host rights and are not added to them. A session without an
    // entry is refused even if it administers the host, which is why an entry is stored for each
    // session and VM, zero rights included.
    if (object->kind == VMU_OBJECT_VM) {
        auto entry = user->second.vmList.find(object->vmIndex);
        if (entry == user->second.vmList.end()) {
            Warning(
                "SP: Couldnt find vm in GetSecAccess: user: %d Path: %s, Action: %d: VM pos: "
                "%d\n",
                session, path, operation, object->vmIndex);
            return DUDO_E_ACCESS_DENIED;
        }
        rights = entry->second.vmRights;
    }
    // The operation is the index into masks and checks, so a value outside their three places must
    // not get past this point.
    if (operation < 0 || operation > DUDO_ACTION_UNSET) {
        Panic("Unknown DUDO operation: %d\n", operation);
    }
    if ((rights & row->masks[operation]) == 0) {
        return DUDO_E_ACCESS_DENIED;
    }
    // The value checks may take on an account and look at files, which is left to the publisher; a
    // mirror decides by the masks alone.
    if (p->publisher &&
        !CheckPasses(p, row->checks[operation], user->second, rights, atRow, value)) {
        return DUDO_E_ACCESS_DENIED;
    }
    return DUDO_S_OK;
}

std::string Trimmed(const char *path)
{
    std::string s = path == NULL ? "" : path;
    while (!s.empty() && s.back() == '/') {
        s.pop_back();
    }
    return s;
}

// The command element ("...##key") of the first record that lies in a command queue.
std::string CommandElement(DudoUpdateInfo *updates)
{
    for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        std::string path = u->path == NULL ? "" : u->path;
        // "/vm/#1/cmd/##7/op/" gives "/vm/#1/cmd/##7". If no slash follows the key, find returns
        // npos and substr takes the rest of the path.
        size_t at = path.find("/##");
        if (at != std::string::npos) {
            size_t end = path.find('/', at + 1);
            return path.substr(0, end);
        }
    }
    return "";
}

// Checks a transaction as a whole: one refused record refuses it all. A host administrator may act
// for another session by writing that session's number to the command's "user" node, and then each
// record is checked with that session's rights instead of its own.
DudoRet CheckCommit(IDudoSecPolicy *policy, const char *principal, uint32 *subjectCache,
                    DudoUpdateInfo *updates)
{
    VmuserSecPolicy *p = Self(policy);
    std::lock_guard<std::recursive_mutex> guard(p->lock);
    int32 session;
    if (!VmuParseSession(principal, &session) || p->users.count(session) == 0) {
        return DUDO_E_ACCESS_DENIED;
    }
    if (updates == NULL) {
        return DUDO_S_OK;
    }
    std::string acting = principal;
    std::string userPath;
    // The count above has shown that the session exists, so the [] cannot add an empty record.
    if (p->users[session].hostRights & VMUSER_RIGHTS_ADMIN) {
        std::string element = CommandElement(updates);
        for (DudoUpdateInfo *u = updates; !element.empty() && u != NULL; u = u->next) {
            if (Trimmed(u->path) == element + "/user" && u->value != NULL && *u->value != '\0') {
                userPath = element + "/user";
                acting = u->value;
            }
        }
    }
    for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        // GetSecAccess takes the lock again, which works because the mutex is recursive. It also
        // refuses an acting value that names no live session.
        DudoRet ret =
            GetSecAccess(policy, acting.c_str(), u->path, u->action, u->value, subjectCache, NULL);
        if (ret < 0) {
            Log("SP: Rejecting command base on path: %s: %s\n", userPath.c_str(), acting.c_str());
            return ret;
        }
    }
    return DUDO_S_OK;
}

IDudoSecPolicy *AddRef(IDudoSecPolicy *policy)
{
    int32 count = Self(policy)->refCount.fetch_add(1) + 1;
    Log("SP: Ref count incremented to :%d\n", count);
    return policy;
}

int32 Release(IDudoSecPolicy *policy)
{
    VmuserSecPolicy *p = Self(policy);
    int32 count = p->refCount.fetch_sub(1) - 1;
    Log("SP: Ref count decremented to :%d\n", count);
    if (count == 0) {
        // Detach has to come before the delete, because it unregisters the policy from its poll
        // loop and frees the context whose callbacks carry p.
        VmuserSecPolicy_Detach(p);
        delete p;
        Warning("SP: Security policy freed\n");
    }
    return count;
}

// Lets a caller hold the policy's state still across several calls. Each locking call needs one
// unlocking call from the same thread, since the recursive mutex counts them.
void Lock(IDudoSecPolicy *policy, Bool on)
{
    if (on) {
        Self(policy)->lock.lock();
    } else {
        Self(policy)->lock.unlock();
    }
}

// Expects the record held in p->users, not a copy, and the index of an existing VM, as the []
// would otherwise create an empty one. The tree entry lies below the session's node, so unsetting
// that node removes it too.
void StoreVmRights(VmuserSecPolicy *p, int32 session, VmuUserRecord &user, int32 vmIndex)
{
    bool getsAdmin;
    int32 rights =
        VMRightsOfUser(p, user.userName.c_str(), p->vms[vmIndex].cfg.c_str(), &getsAdmin);
    user.vmList[vmIndex] = {rights, getsAdmin};
    std::string base = kVmuUserRoot + std::string("#") + std::to_string(session) + "/vmList/#" +
                       std::to_string(vmIndex) + "/";
    VmuWriteTree(p, {{base + "pos", std::to_string(vmIndex)},
                     {base + "vmRights", std::to_string(rights)},
                     {base + "getsAdmin", getsAdmin ? "1" : "0"}});
}

// Gives the lowest unused number, so numbers are reused: with 0 and 2 live, the next session is 1.
int32 FirstFree(const std::map<int32, VmuUserRecord> &users)
{
    int32 i = 0;
    while (users.count(i) != 0) {
        i++;
    }
    return i;
}

// The policy context's trampoline: every registration carries its handler.
void DeliverToPolicy(void *cbCtx, void *fn, DudoUpdateInfo *updates)
{
    ((VmuCallbackFn)fn)((VmuserSecPolicy *)cbCtx, updates);
}

// One second per call, taken off the milliseconds left.
void WaitOneSecond(uintptr_t *msLeft)
{
    // The time left is unsigned, so it is cut off at 0 instead of wrapping round: 1500 becomes
    // 500, then 0.
    sleep(1);
    *msLeft = *msLeft > 1000 ? *msLeft - 1000 : 0;
}

// The registration and list entries of the VMs lie below the host tree: they move with the
// host id, which a mirror may learn after it has loaded its VMs.
void PlaceHostEntries(VmuserSecPolicy *p)
{
    // The host id has to end in "/": "/host2/#h/" and the key "2" give "/host2/#h/vms/list/#2".
    // Objects of the other tables keep their paths, but the index is rebuilt for all of them
    // because it is looked up by path.
    for (VmuObjectEntry &o : p->objects) {
        if (o.table == VMU_TABLE_REGISTRATION) {
            o.path = p->hostId + "vms/registeredvms/#" + o.hostKey;
        } else if (o.table == VMU_TABLE_LIST) {
            o.path = p->hostId + "vms/list/#" + o.hostKey;
        }
    }
    VmuIndexObjects(p);
}

}  // namespace

// Of several objects with one path, the first added keeps it.
void VmuIndexObjects(VmuserSecPolicy *p)
{
    // Has to run after every change to p->objects. The index and lastObject hold positions in that
    // list, and erasing an entry shifts those behind it, so old positions would lead to the wrong
    // object's rights.
    p->objectIndex.clear();
    for (size_t i = 0; i < p->objects.size(); i++) {
        p->objectIndex.emplace(p->objects[i].path, i);
    }
    std::vector<std::string> paths;
    for (const VmuObjectEntry &o : p->objects) {
        paths.push_back(o.path);
    }
    std::sort(paths.begin(), paths.end());
    p->objectHasNested.assign(p->objects.size(), false);
    // Whatever lies below an object starts with its path plus "/", so the first sorted path not
    // less than that text settles the question. For "/vm/#4" the text is "/vm/#4/", which
    // "/vm/#40" does not start with. For the host it is "/", so any VM's path counts as nested.
    for (size_t i = 0; i < p->objects.size(); i++) {
        std::string below = p->objects[i].path + "/";
        auto next = std::lower_bound(paths.begin(), paths.end(), below);
        p->objectHasNested[i] = next != paths.end() && next->compare(0, below.size(), below) == 0;
    }
    p->lastObject = SIZE_MAX;
}

// The publisher mirrors its state below /access/vmuser/ for the other instances.
void VmuWriteTree(VmuserSecPolicy *p, const VmuValues &sets, const char *unset)
{
    // After Detach there is no context, and changes then stay in memory only.
    if (!p->publisher || p->ctx == NULL) {
        return;
    }
    // The unset comes first and shares one transaction with the writes. After the first failure
    // the remaining writes are skipped and the transaction is ended without commit, so other
    // instances do not see half a record.
    Dudo_BeginTransaction(p->ctx);
    DudoRet ret = unset != NULL ? Dudo_Unset(p->ctx, unset) : DUDO_S_OK;
    for (const auto &[path, value] : sets) {
        if (ret >= 0) {
            ret = Dudo_Set(p->ctx, path.c_str(), value.c_str());
        }
    }
    if (ret < 0) {
        Warning("SP: cannot write the policy state: %s\n", Dudo_GetErrorText(ret));
        Dudo_EndTransaction(p->ctx, FALSE);
        return;
    }
    Dudo_EndTransaction(p->ctx, TRUE);
}

VmuserSecPolicy *VmuserSecPolicy_Create(DudoDbH db)
{
    if (db == NULL) {
        return NULL;
    }
    Warning("SP: Adding from MemPool\n");
    VmuserSecPolicy *p = new VmuserSecPolicy;
    p->iface = {AddRef, Release, Lock, GetSecAccess, CheckCommit};
    p->db = db;
    if (Dudo_AllocCtx(db, &p->ctx) < 0) {
        delete p;
        return NULL;
    }
    // The database holds the policy: the policy's context must not keep it alive.
    Dudo_ReleaseDb(db);
    // Privileged contexts are not put to the policy, so its own writes do not depend on a
    // session's rights.
    Dudo_SetCtxParam(p->ctx, DUDO_P_PRIV, 1);
    Dudo_SetCtxParam(p->ctx, DUDO_P_CALLBACK_FN, (uintptr_t)DeliverToPolicy);
    Dudo_SetCtxParam(p->ctx, DUDO_P_CALLBACK_CTX, (uintptr_t)p);
    Dudo_SetCtxParam(p->ctx, DUDO_P_WAIT_CB_FN, (uintptr_t)WaitOneSecond);
    // The host's entry has the empty path that FindObject reaches last, so a path no VM covers
    // still finds a table. Its kind is not that of a VM, so removing VMs leaves it in place.
    p->objects.push_back({"", -1, VMU_OBJECT_HOST, VMU_TABLE_HOST, ""});
    VmuIndexObjects(p);
    Warning("SP: Allocated a new security policy\n");
    return p;
}

IDudoSecPolicy *VmuserSecPolicy_Interface(VmuserSecPolicy *policy)
{
    return policy == NULL ? NULL : &policy->iface;
}

VmuserSecPolicy *VmuserSecPolicy_FromInterface(IDudoSecPolicy *iface)
{
    // The address of the access function marks an interface as made here; one from another
    // implementation gives NULL and is not cast.
    if (iface == NULL || iface->GetSecAccess != GetSecAccess) {
        return NULL;
    }
    // The interface is the record's first member.
    return reinterpret_cast<VmuserSecPolicy *>(iface);
}

void VmuserSecPolicy_SetInstanceLocation(VmuserSecPolicy *p, Bool publisher)
{
    std::lock_guard<std::recursive_mutex> guard(p->lock);
    // Only the flag changes: sessions and VMs added earlier are not written to the tree
    // afterwards, so a publisher is marked before it gets any.
    p->publisher = publisher;
    Warning("SP: Instance location: %d\n", publisher);
}

void VmuserSecPolicy_EnableZorvUser(VmuserSecPolicy *p, Bool enabled)
{
    std::lock_guard<std::recursive_mutex> guard(p->lock);
    // Applies to this instance alone, as the switch is not written to the tree.
    p->zorvUserEnabled = enabled;
}

void VmuserSecPolicy_SetZorvUser(VmuserSecPolicy *p, const char *name)
{
    std::lock_guard<std::recursive_mutex> guard(p->lock);
    // Counts for rights computed from now on; sessions that exist keep the rights stored when they
    // were created.
    p->zorvUser = name == NULL ? "" : name;
    VmuWriteTree(p, {{"/access/vmuser/zorvuser", p->zorvUser}});
    Warning("SP: ZORV user set to : %s\n", p->zorvUser.c_str());
}

void VmuserSecPolicy_SetHostId(VmuserSecPolicy *p, const char *hostId)
{
    std::lock_guard<std::recursive_mutex> guard(p->lock);
    // Assigned before the entries are placed, because their paths are built from it. An empty id
    // makes GetSecAccess refuse all requests.
    p->hostId = hostId == NULL ? "" : hostId;
    PlaceHostEntries(p);
    VmuWriteTree(p, {{"/access/vmuser/hostId", p->hostId}});
    Warning("SP: Host ID set to : %s\n", p->hostId.c_str());
}

void VmuserSecPolicy_SetRightsFile(VmuserSecPolicy *p, const char *path)
{
    std::lock_guard<std::recursive_mutex> guard(p->lock);
    // Consulted only when a session is created, so a change does not reach sessions that already
    // exist.
    p->rightsFile = path == NULL ? "" : path;
}

void VmuserSecPolicy_SetSessionCallbacks(VmuserSecPolicy *p, VmuserSessionFn created,
                                         void *createdData, VmuserSessionFn destroyed,
                                         void *destroyedData)
{
    std::lock_guard<std::recursive_mutex> guard(p->lock);
    p->sessionCreated = created;
    p->sessionCreatedData = createdData;
    p->sessionDestroyed = destroyed;
    p->sessionDestroyedData = destroyedData;
}

// The result is a single right, administrator or read, and callers compare it with ==. Host rights
// stored in a session may also carry the stat bit, so those are tested with & instead.
int32 VmuserSecPolicy_HostRightsOfUser(VmuserSecPolicy *p, const char *userName)
{
    std::lock_guard<std::recursive_mutex> guard(p->lock);
    if (userName == NULL) {
        return VMUSER_RIGHTS_READ;
    }
    // The name alone decides here, so this account need not exist in the password database.
    if (p->zorvUserEnabled && p->zorvUser == userName) {
        return VMUSER_RIGHTS_ADMIN;
    }
    struct passwd entry, *found = NULL;
    char buf[4096];
    int err = getpwnam_r(userName, &entry, buf, sizeof buf, &found);
    // getpwnam_r reports a missing account by returning 0 with a null result, so ENOENT supplies
    // the reason for the log. Such an account gets read rights, not an error.
    if (found == NULL) {
        Warning("Failed to get password entry for : %s. Reason: %s\n", userName,
                strerror(err != 0 ? err : ENOENT));
        return VMUSER_RIGHTS_READ;
    }
    return found->pw_uid == 0 ? VMUSER_RIGHTS_ADMIN : VMUSER_RIGHTS_READ;
}

Bool VmuserSecPolicy_IsAdministrator(VmuserSecPolicy *p, const char *userName)
{
    return VmuserSecPolicy_HostRightsOfUser(p, userName) == VMUSER_RIGHTS_ADMIN;
}

// Wider than IsAdministrator, because members of the sudo group count as well. In this code it
// feeds the getsAdmin mark and not the rights bits. A uid other than 0, such as -1, leaves the
// decision to the account's name.
Bool VmuserSecPolicy_IsHostAdminAccount(const char *userName, int32 uid)
{
    if (uid == 0) {
        return TRUE;
    }
    struct passwd entry, *pw = NULL;
    char buf[4096];
    if (userName == NULL || getpwnam_r(userName, &entry, buf, sizeof buf, &pw) != 0 || pw == NULL) {
        return FALSE;
    }
    if (pw->pw_uid == 0) {
        return TRUE;
    }
    struct group groupEntry, *admins = NULL;
    char groupBuf[16384];
    if (getgrnam_r("sudo", &groupEntry, groupBuf, sizeof groupBuf, &admins) != 0 ||
        admins == NULL) {
        return FALSE;
    }
    // The member list need not include accounts that have sudo as their primary group, so the
    // group id is compared separately.
    if (pw->pw_gid == admins->gr_gid) {
        return TRUE;
    }
    for (char **member = admins->gr_mem; *member != NULL; member++) {
        if (strcmp(*member, userName) == 0) {
            return TRUE;
        }
    }
    return FALSE;
}

int32 VmuSPCreateRights(VmuserSecPolicy *p, const char *userName, Bool isLocalUser)
{
    int32 session;
    {
        // The inner block releases the lock before the callback runs, so a callback that waits for
        // another thread using the policy does not block it.
        std::lock_guard<std::recursive_mutex> guard(p->lock);
        VmuUserRecord user;
        user.userName = userName == NULL ? "" : userName;
        user.isLocalUser = isLocalUser;
        user.hostRights = VmuserSecPolicy_HostRightsOfUser(p, userName);
        // A rights file that is configured but missing grants nothing.
        if (p->rightsFile.empty() ||
            AccessibleAs(user.userName.c_str(), p->rightsFile.c_str(), W_OK, NULL)) {
            user.hostRights |= VMUSER_RIGHTS_STAT;
        }
        session = FirstFree(p->users);
        Warning("SP: New user session for user: %s, pos: %d\n", user.userName.c_str(), session);
        // The record goes into the map before its VM rights are computed, since StoreVmRights
        // fills the vmList of the record it is given. Entries added to the local copy after this
        // line would be lost.
        VmuUserRecord &stored = p->users[session] = user;
        std::string base = kVmuUserRoot + std::string("#") + std::to_string(session) + "/";
        VmuWriteTree(p, {{base + "username", stored.userName},
                         {base + "hostRights", std::to_string(stored.hostRights)},
                         {base + "userId", std::to_string(session)},
                         {base + "isLocalUser", isLocalUser ? "1" : "0"}});
        for (const auto &vm : p->vms) {
            StoreVmRights(p, session, stored, vm.first);
        }
    }
    if (p->sessionCreated != NULL) {
        p->sessionCreated(session, p->sessionCreatedData);
    }
    return session;
}

int32 VmuserSecPolicy_CreateLocalSession(VmuserSecPolicy *p, const char *userName)
{
    return VmuSPCreateRights(p, userName, TRUE);
}

void VmuserSecPolicy_DestroySession(VmuserSecPolicy *p, int32 session)
{
    // Runs before the session is removed, so the callback can still look it up. The number has not
    // been checked yet, so the callback may also be given one that names no session.
    if (p->publisher && p->sessionDestroyed != NULL) {
        p->sessionDestroyed(session, p->sessionDestroyedData);
    }
    std::lock_guard<std::recursive_mutex> guard(p->lock);
    auto user = p->users.find(session);
    if (user == p->users.end()) {
        return;
    }
    Warning("SP: Deleting user session: %d username: %s\n", session, user->second.userName.c_str());
    p->users.erase(user);
    std::string base = kVmuUserRoot + std::string("#") + std::to_string(session) + "/";
    // Unsetting the session's node takes its fields and its vmList entries with it.
    VmuWriteTree(p, {}, base.c_str());
}

char *VmuserSecPolicy_GetUserName(VmuserSecPolicy *p, const char *principal)
{
    std::lock_guard<std::recursive_mutex> guard(p->lock);
    int32 session;
    if (!VmuParseSession(principal, &session) || p->users.count(session) == 0) {
        return NULL;
    }
    Warning("SP: Retrieved username: %s\n", p->users[session].userName.c_str());
    // Returns a copy that the caller frees, because the record may disappear once the lock is
    // released.
    return strdup(p->users[session].userName.c_str());
}

// A VM's tree is an array element, and the keys of its registration and list entries are
// single components: anything else would make the VM's rows cover foreign paths.
static bool VmPlacesAreSound(const std::string &vmPath, const char *regIndex, const char *listIndex)
{
    // For "/vm/#3" the last slash is at 3 and the size is 6, just enough for "/#" and one
    // character of key. "/vm/#" has size 5 and fails.
    size_t last = vmPath.rfind('/');
    if (vmPath.empty() || vmPath[0] != '/' || last == std::string::npos ||
        vmPath.compare(last, 2, "/#") != 0 || vmPath.size() < last + 3) {
        return false;
    }
    // A NULL key is allowed and means that the VM has no such entry; an empty one is refused.
    for (const char *key : {regIndex, listIndex}) {
        if (key != NULL && (*key == '\0' || strchr(key, '/') != NULL)) {
            return false;
        }
    }
    return true;
}

// Tests all arguments before changing anything, so a refusal leaves a VM already at this index as
// it was. Takes no lock itself: AddVM calls it with the lock held.
DudoRet VmuAddVmAt(VmuserSecPolicy *p, int32 index, const char *cfg, const char *vmPath,
                   const char *regIndex, const char *listIndex)
{
    std::string path = Trimmed(vmPath);
    if (index < 0 || cfg == NULL || *cfg == '\0' || !VmPlacesAreSound(path, regIndex, listIndex)) {
        return DUDO_E_INVALID_ARG;
    }
    // A VM loaded again keeps the sessions' rights on it but takes its new places.
    std::erase_if(p->objects, [&](const VmuObjectEntry &o) {
        return o.kind == VMU_OBJECT_VM && o.vmIndex == index;
    });
    // This clears the private user as well, so a caller has to set it after this call and not
    // before.
    p->vms[index] = {cfg, ""};
    p->objects.push_back({path, index, VMU_OBJECT_VM, VMU_TABLE_VM, ""});
    // The path stays empty until PlaceHostEntries builds it from the key. Without a key no object
    // is added, and those paths fall under the host's rows.
    if (regIndex != NULL) {
        p->objects.push_back({"", index, VMU_OBJECT_VM, VMU_TABLE_REGISTRATION, regIndex});
    }
    if (listIndex != NULL) {
        p->objects.push_back({"", index, VMU_OBJECT_VM, VMU_TABLE_LIST, listIndex});
    }
    // Reuses the key of the VM's own path: "/vm/#2" gives "/stats/vm/#2".
    p->objects.push_back(
        {"/stats/vm/" + path.substr(path.rfind('#')), index, VMU_OBJECT_VM, VMU_TABLE_STATS, ""});
    PlaceHostEntries(p);
    return DUDO_S_OK;
}

// AddVM hands out the lowest free index, so this one will be used again. Each session's entry for
// it has to go now, in memory and in the tree, or the next VM would start with the rights stored
// for this one.
void VmuRemoveVmAt(VmuserSecPolicy *p, int32 index)
{
    p->vms.erase(index);
    for (auto &[session, user] : p->users) {
        if (user.vmList.erase(index) != 0) {
            std::string path = kVmuUserRoot + std::string("#") + std::to_string(session) +
                               "/vmList/#" + std::to_string(index) + "/";
            VmuWriteTree(p, {}, path.c_str());
        }
    }
    std::erase_if(p->objects, [&](const VmuObjectEntry &o) {
        return o.kind == VMU_OBJECT_VM && o.vmIndex == index;
    });
    VmuIndexObjects(p);
    VmuWriteTree(p, {}, (kVmuVmRoot + std::string("#") + std::to_string(index) + "/").c_str());
}

DudoRet VmuserSecPolicy_AddVM(VmuserSecPolicy *p, const char *cfg, const char *vmPath,
                              const char *regIndex, const char *listIndex)
{
    if (cfg == NULL || vmPath == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    std::lock_guard<std::recursive_mutex> guard(p->lock);
    int32 i = 0;
    while (p->vms.count(i) != 0) {
        i++;
    }
    DudoRet ret = VmuAddVmAt(p, i, cfg, vmPath, regIndex, listIndex);
    if (ret < 0) {
        return ret;
    }
    Warning("SP: Adding VM: %s, %s, %s, %s\n", cfg, vmPath, regIndex == NULL ? "" : regIndex,
            listIndex == NULL ? "" : listIndex);
    // Must come before StoreVmRights, which reads privateUser to decide whether file modes count.
    // Names stay in the pending list after use, and if several match, the last one wins.
    for (const auto &[pendingCfg, user] : p->pendingPrivateUsers) {
        if (pendingCfg == cfg || Util_CanonicalPathsIdentical(pendingCfg.c_str(), cfg)) {
            p->vms[i].privateUser = user;
        }
    }
    if (!p->vms[i].privateUser.empty()) {
        Log("SP: Setting private user: %s, %s\n", cfg, p->vms[i].privateUser.c_str());
    }
    for (auto &[session, user] : p->users) {
        StoreVmRights(p, session, user, i);
    }
    std::string base = kVmuVmRoot + std::string("#") + std::to_string(i) + "/";
    VmuValues sets = {
        {base + "cfg", cfg}, {base + "vmPath", vmPath}, {base + "pos", std::to_string(i)}};
    if (!p->vms[i].privateUser.empty()) {
        sets.push_back({base + "privateUser", p->vms[i].privateUser});
    }
    if (regIndex != NULL) {
        sets.push_back({base + "regIndex", regIndex});
    }
    if (listIndex != NULL) {
        sets.push_back({base + "listIndex", listIndex});
    }
    VmuWriteTree(p, sets);
    return DUDO_S_OK;
}

void VmuserSecPolicy_RemoveVM(VmuserSecPolicy *p, const char *cfg)
{
    std::lock_guard<std::recursive_mutex> guard(p->lock);
    Warning("SP: Removing VM: %s\n", cfg == NULL ? "" : cfg);
    int32 index;
    if (cfg == NULL || FindVmByCfg(p, cfg, &index) == nullptr) {
        if (!p->publisher) {
            Warning("SP: VM removed that was never added: %s\n", cfg == NULL ? "" : cfg);
        }
        return;
    }
    VmuRemoveVmAt(p, index);
}

// An unknown file is not an error: the name is kept for a later AddVM, and both paths return 1.
// Rights already stored for sessions are not recomputed here, so the name takes full effect when
// it is set before the VM is added.
DudoRet VmuserSecPolicy_SetPrivateUser(VmuserSecPolicy *p, const char *cfg, const char *userName)
{
    std::lock_guard<std::recursive_mutex> guard(p->lock);
    std::string user = userName == NULL ? "" : userName;
    int32 index;
    if (cfg != NULL && FindVmByCfg(p, cfg, &index) != nullptr) {
        p->vms[index].privateUser = user;
        Log("SP: Set private user for: %s to %s\n", cfg, user.c_str());
        VmuWriteTree(
            p, {{kVmuVmRoot + std::string("#") + std::to_string(index) + "/privateUser", user}});
        return 1;
    }
    p->pendingPrivateUsers.push_back({cfg == NULL ? "" : cfg, user});
    Log("SP: Set private user config not found, Saving: %s, %d\n", cfg == NULL ? "" : cfg,
        (int32)p->pendingPrivateUsers.size() - 1);
    return 1;
}

// Returns the VM's private user and not the VM itself. NULL stands both for an unknown VM and for
// one without a private user; a returned name is freed by the caller.
char *VmuserSecPolicy_FindVM(VmuserSecPolicy *p, const char *cfg)
{
    std::lock_guard<std::recursive_mutex> guard(p->lock);
    int32 index;
    const VmuVmRecord *vm = cfg == NULL ? nullptr : FindVmByCfg(p, cfg, &index);
    if (vm == nullptr) {
        Warning("SP: Cannot find VM info for %s\n", cfg == NULL ? "" : cfg);
        return NULL;
    }
    return vm->privateUser.empty() ? NULL : strdup(vm->privateUser.c_str());
}

void VmuserSecPolicy_Detach(VmuserSecPolicy *p)
{
    // A NULL context marks a detached policy, so the second call does nothing, for instance the
    // one from the last Release.
    if (p->ctx == NULL) {
        return;
    }
    Warning("SP: Releasing from MemPool\n");
    VmuserSecPolicy_PollUnregister(p);
    // The context's release gives back the database reference it took.
    Dudo_AddRefDb(p->db);
    Dudo_FreeCtx(p->ctx);
    // From here on VmuWriteTree returns at once, while GetSecAccess goes on deciding from the
    // records in memory.
    p->ctx = NULL;
}

int32 *VmuserSecPolicy_GetVMUsers(VmuserSecPolicy *p, const char *cfg, int32 *count)
{
    std::lock_guard<std::recursive_mutex> guard(p->lock);
    int32 index;
    *count = 0;
    if (cfg == NULL || FindVmByCfg(p, cfg, &index) == nullptr) {
        return NULL;
    }
    std::vector<int32> ordinary, admins;
    for (const auto &[session, user] : p->users) {
        auto entry = user.vmList.find(index);
        if (entry == user.vmList.end() || !(entry->second.vmRights & VMUSER_RIGHTS_READ)) {
            continue;
        }
        bool admin = (user.hostRights & VMUSER_RIGHTS_ADMIN) != 0;
        (admin ? admins : ordinary).push_back(session);
    }
    // Ordinary sessions come first and administrators last, each group in ascending order of
    // session number, because the map is walked in key order.
    ordinary.insert(ordinary.end(), admins.begin(), admins.end());
    // The extra element keeps the size above zero, so a VM that nobody may read still gives a list
    // with count 0. NULL is left to mean that the VM is unknown.
    int32 *list = (int32 *)malloc(sizeof(int32) * (ordinary.size() + 1));
    VERIFY(list != NULL);
    std::copy(ordinary.begin(), ordinary.end(), list);
    *count = (int32)ordinary.size();
    return list;
}

char **VmuserSecPolicy_GetUserVMs(VmuserSecPolicy *p, int32 session)
{
    std::lock_guard<std::recursive_mutex> guard(p->lock);
    // These point into p->vms and hold only while the lock is held; the strings are copied before
    // it is released.
    std::vector<const std::string *> cfgs;
    auto user = p->users.find(session);
    if (user != p->users.end()) {
        for (const auto &[index, vm] : p->vms) {
            auto entry = user->second.vmList.find(index);
            if (entry != user->second.vmList.end() &&
                (entry->second.vmRights & VMUSER_RIGHTS_READ)) {
                cfgs.push_back(&vm.cfg);
            }
        }
    }
    // The extra zeroed slot ends the list with NULL. An unknown session gets a list with nothing
    // but that end mark. The caller frees each string and then the array.
    char **list = (char **)calloc(cfgs.size() + 1, sizeof(char *));
    VERIFY(list != NULL);
    for (size_t i = 0; i < cfgs.size(); i++) {
        list[i] = strdup(cfgs[i]->c_str());
        VERIFY(list[i] != NULL);
    }
    return list;
}

void VmuserSecPolicy_SetPasswordVerifier(VmuserSecPolicy *p, VmuserPasswordFn verify, void *data)
{
    std::lock_guard<std::recursive_mutex> guard(p->lock);
    // The function and its data are replaced under one lock, so that they stay a matching pair.
    p->verifyPassword = verify;
    p->verifyPasswordData = data;
}
