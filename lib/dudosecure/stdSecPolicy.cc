/*
 * Answers access questions from tables built out of the rules in the database. BuildTables turns a
 * root's patterns and rules into a group-by-group matrix; Rebuild makes new tables when a callback
 * reports a change and swaps them in. A question goes through MapPath to a slot and a rewritten
 * path, then through FindGroupIndex for path and user, and ends at one matrix cell. Callers may
 * keep the groups found in two small caches, whose handles go stale when a generation counter
 * moves on. A sub-policy has to be added before its mappings, and the policy's lock guards slots,
 * prefixes and tables.
 */
#include "stdSecPolicy.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "log.h"
#include "policyTreeRead.h"

namespace {

enum Rights { RIGHTS_NONE = 0, RIGHTS_READ = 1, RIGHTS_ALL = 2 };

// A pattern starting with '/' is a path prefix for objects; any other pattern, the empty one
// included, is compared with the whole user name.
struct Rule {
    std::string pattern;
    std::string group;
};

// The tables one build of a sub-policy makes from the rules in the database.
struct SubPolicyTables {
    std::vector<Rule> subjectRules;  // database order
    std::vector<Rule> objectRules;   // sorted, see ObjectRuleFirst
    std::map<std::string, int32> groups;
    int32 groupCount = 1;          // the groups plus the default group at the end
    std::vector<int32> matrix;     // [subject][object]
    std::vector<bool> explicitW;   // a rule gave "W" to the pair

    int32 At(int32 subject, int32 object) const { return matrix[subject * groupCount + object]; }
};

struct SubPolicy {
    std::string root;
    uint32 groupGeneration = 1;  // so that an all-zero cache never matches
    SubPolicyTables tables;
};

struct Mapping {
    std::string replacement;
    uint32 slot;
};

}  // namespace

// iface has to stay the first member, since Std turns the interface pointer back into this struct
// by a plain cast.
struct DudoStdSecPolicy {
    IDudoSecPolicy iface;
    std::atomic<int32> refCount{0};
    DudoDbH db = NULL;
    DudoCtxH ctx = NULL;
    std::recursive_mutex lock;
    uint32 generation = 0;
    // An entry may be null after a removal. Entries are not shifted, because mappings and cached
    // handles name a sub-policy by its index.
    std::vector<std::unique_ptr<SubPolicy>> slots;
    std::multimap<std::string, Mapping> prefixes;
};

namespace {

DudoStdSecPolicy *Std(IDudoSecPolicy *policy)
{
    return (DudoStdSecPolicy *)policy;
}

// A pattern component "#" faces any element key of the name.
bool RuleMatches(const char *rule, const char *name, bool whole)
{
    const char *r = rule;
    const char *n = name;
    while (*r != '\0') {
        // The name's whole key is skipped while the pattern moves on to its '/', which is compared
        // in the next round. So "/vm/#/cfg/" matches "/vm/#6/cfg/v/" as a prefix. A concrete
        // "/vm/#5/" does not match "/vm/#55/", as '/' meets '5'.
        if (r[0] == '#' && r[1] == '/' && *n == '#') {
            while (*n != '\0' && *n != '/') {
                n++;
            }
            r++;
            continue;
        }
        if (*r != *n) {
            return false;
        }
        r++;
        n++;
    }
    return !whole || *n == '\0';
}

// Longer patterns first; a concrete element before the template "#" at the same place.
bool ObjectRuleFirst(const std::string &a, const std::string &b)
{
    if (a.empty() || b.empty() || a[0] != b[0]) {
        return a.size() > b.size();
    }
    size_t k = 0;
    while (k < a.size() && k < b.size() && a[k] == b[k]) {
        k++;
    }
    // The patterns part right after a shared '#', so the one going on with '/' is the template.
    // Between "/vm/#/cfg/" and "/vm/#5/" the concrete one goes first although it is shorter, 7
    // characters against 10.
    if (k > 0 && a[k - 1] == '#' && k < a.size() && k < b.size()) {
        if (a[k] == '/' && b[k] != '/') {
            return false;
        }
        if (b[k] == '/' && a[k] != '/') {
            return true;
        }
    }
    return a.size() > b.size();
}

// Insertion sort: the order is not a strict weak order for every pair, which std::sort needs.
void SortObjectRules(std::vector<Rule> &rules)
{
    for (size_t i = 1; i < rules.size(); i++) {
        // Equal patterns do not swap, so they keep database order and FindGroupIndex meets the
        // earlier one first.
        for (size_t j = i; j > 0 && ObjectRuleFirst(rules[j].pattern, rules[j - 1].pattern); j--) {
            std::swap(rules[j], rules[j - 1]);
        }
    }
}

DudoRet ReadGroups(DudoCtxH ctx, const std::string &root, SubPolicyTables *t)
{
    return PolicyTree_ForEachElement(
        ctx, root + "secgroups/#/", [&](const std::string &element) -> DudoRet {
            Rule rule;
            DudoRet ret = PolicyTree_Read(ctx, element + "rule", &rule.pattern);
            if (ret >= 0) {
                ret = PolicyTree_Read(ctx, element + "group", &rule.group);
            }
            if (ret < 0) {
                return ret;
            }
            t->groups.emplace(rule.group, 0);
            bool isObject = !rule.pattern.empty() && rule.pattern[0] == '/';
            (isObject ? t->objectRules : t->subjectRules).push_back(std::move(rule));
            return DUDO_S_OK;
        });
}

// Calls visit(subject group, object group, access) for every rule pair.
template <typename Visit>
DudoRet ForEachRule(DudoCtxH ctx, const std::string &root, Visit visit)
{
    return PolicyTree_ForEachElement(
        ctx, root + "rules/#/", [&](const std::string &subject) -> DudoRet {
            std::string subjectGroup;
            DudoRet ret = PolicyTree_Read(ctx, subject + "group", &subjectGroup);
            if (ret < 0) {
                return ret;
            }
            return PolicyTree_ForEachElement(
                ctx, subject + "#/", [&](const std::string &object) -> DudoRet {
                    std::string objectGroup, access;
                    DudoRet r = PolicyTree_Read(ctx, object + "group", &objectGroup);
                    if (r >= 0) {
                        r = PolicyTree_Read(ctx, object + "access", &access);
                    }
                    if (r < 0) {
                        return r;
                    }
                    visit(subjectGroup, objectGroup, access);
                    return DUDO_S_OK;
                });
        });
}

// The first matching rule decides, so the order of rules matters. A name that no rule matches
// falls into the default group. ReadGroups enters the group of each rule it reads, which keeps -1
// from coming up.
int32 FindGroupIndex(const SubPolicyTables &t, const std::vector<Rule> &rules, const char *name,
                     bool whole)
{
    for (const Rule &rule : rules) {
        if (RuleMatches(rule.pattern.c_str(), name, whole)) {
            auto it = t.groups.find(rule.group);
            return it == t.groups.end() ? -1 : it->second;
        }
    }
    return t.groupCount - 1;
}

// Walks the rules twice: the first walk collects group names, the second fills cells. The indexes
// are given out between the two, because a name added later would shift those after it in the
// sorted map.
DudoRet BuildTables(DudoCtxH ctx, const std::string &root, SubPolicyTables *t)
{
    DudoRet ret = ReadGroups(ctx, root, t);
    if (ret < 0) {
        return ret;
    }
    SortObjectRules(t->objectRules);
    ret = ForEachRule(ctx, root, [&](const std::string &s, const std::string &o, const std::string &) {
        t->groups.emplace(s, 0);
        t->groups.emplace(o, 0);
    });
    if (ret < 0) {
        return ret;
    }
    int32 index = 0;
    for (auto &group : t->groups) {
        group.second = index++;
    }
    // One more than the named groups, for the default group. With "admins" and "guests" n is 3,
    // and a user or path that matches nothing gets index 2.
    int32 n = (int32)t->groups.size() + 1;
    t->groupCount = n;
    t->matrix.assign((size_t)n * n, RIGHTS_READ);
    t->explicitW.assign((size_t)n * n, false);
    for (int32 i = 0; i < n; i++) {
        t->matrix[i * n + i] = RIGHTS_ALL;
    }
    ret = ForEachRule(ctx, root, [&](const std::string &s, const std::string &o, const std::string &a) {
        // Overwrites the default, the diagonal included, so "admins, admins, R" takes away the
        // group's write access to itself. In the example above, "admins, guests, N" sets cell 0 *
        // 3 + 1 = 1. Text other than "R" and "W" grants nothing.
        int32 cell = t->groups[s] * n + t->groups[o];
        t->matrix[cell] = a == "R" ? RIGHTS_READ : a == "W" ? RIGHTS_ALL : RIGHTS_NONE;
        t->explicitW[cell] = a == "W";
    });
    if (ret < 0) {
        return ret;
    }
    return DUDO_S_OK;
}

DudoRet BuildSubPolicy(DudoStdSecPolicy *p, const std::string &root, SubPolicyTables *t)
{
    char saved[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_GetCurrentPath(p->ctx, saved);
    if (ret < 0) {
        return ret;
    }
    ret = BuildTables(p->ctx, root, t);
    Dudo_SetCurrentPath(p->ctx, saved);
    return ret;
}

SubPolicy *FindSubPolicy(DudoStdSecPolicy *p, const char *root, uint32 *slot)
{
    for (uint32 i = 0; i < p->slots.size(); i++) {
        if (p->slots[i] != nullptr && p->slots[i]->root == root) {
            *slot = i;
            return p->slots[i].get();
        }
    }
    return nullptr;
}

// Moves the base past the handles given out so far. With one slot and generation 1 the handle is
// 1; after the step to 2, 1 - 2 wraps to a huge unsigned number that CacheIsCurrent rejects.
void StaleSubPolicyHandles(DudoStdSecPolicy *p)
{
    p->generation += (uint32)p->slots.size();
}

void Rebuild(void *cbCtx, void *fn, DudoUpdateInfo *)
{
    DudoStdSecPolicy *p = (DudoStdSecPolicy *)cbCtx;
    std::lock_guard<std::recursive_mutex> guard(p->lock);
    SubPolicy *sub = nullptr;
    for (auto &slot : p->slots) {
        // fn is compared but not dereferenced, so a callback for a sub-policy removed in the
        // meantime does nothing.
        if (slot.get() == fn) {
            sub = slot.get();
        }
    }
    if (sub == nullptr) {
        return;
    }
    SubPolicyTables tables;
    DudoRet ret = BuildSubPolicy(p, sub->root, &tables);
    if (ret < 0) {
        Warning("DudoSecPolicy: rebuilding %s failed (%d); the previous rules stay\n",
                sub->root.c_str(), ret);
        return;
    }
    // Has to come before the move, as it needs the old count. With generation 1 and 3 groups the
    // old handles are 1 to 3; the new base is 4, so they fall below it.
    sub->groupGeneration += (uint32)sub->tables.groupCount;
    sub->tables = std::move(tables);
}

IDudoSecPolicy *AddRef(IDudoSecPolicy *policy)
{
    Std(policy)->refCount.fetch_add(1);
    return policy;
}

void Destroy(DudoStdSecPolicy *p)
{
    for (auto &slot : p->slots) {
        if (slot != nullptr) {
            Dudo_UnregisterCallback(p->ctx, slot->root.c_str(), slot.get());
        }
    }
    p->slots.clear();
    // Balances the Dudo_ReleaseDb in DudoSecPolicy_Create, so it has to come before the context is
    // freed.
    Dudo_AddRefDb(p->db);
    Dudo_FreeCtx(p->ctx);
    delete p;
}

int32 Release(IDudoSecPolicy *policy)
{
    DudoStdSecPolicy *p = Std(policy);
    int32 count = p->refCount.fetch_sub(1) - 1;
    if (count == 0) {
        Destroy(p);
    }
    return count;
}

// The mutex is recursive, so the thread holding it here can still ask for access or add mappings.
// The same thread has to unlock it, once for each lock.
void Lock(IDudoSecPolicy *policy, Bool on)
{
    if (on) {
        Std(policy)->lock.lock();
    } else {
        Std(policy)->lock.unlock();
    }
}

void DenyLog(const char *user, const char *path, DudoAction operation)
{
    const char *what = operation == DUDO_ACTION_GET ? "read"
                       : operation == DUDO_ACTION_SET ? "write"
                                                      : "unset";
    char text[DUDO_PATH_BUF_SIZE * 2 + 128];
    snprintf(text, sizeof text, "DUDO: denied ( %s ) user=%s path=%s\n", what,
             user == NULL ? "" : user, path == NULL ? "" : path);
    Warning("DudoSPGetSecAccess: %s", text);
}

// The sub-policy slot for path and the path as that sub-policy sees it.
DudoRet MapPath(DudoStdSecPolicy *p, const char *path, uint32 *slot, std::string *mapped)
{
    // Prefixes of one path sort from short to long, so walking backwards meets the longest match
    // first: "/mnt/" before "/". Among equal prefixes the one added last wins.
    for (auto it = p->prefixes.rbegin(); it != p->prefixes.rend(); ++it) {
        const std::string &prefix = it->first;
        if (strncmp(path, prefix.c_str(), prefix.size()) == 0) {
            *mapped = it->second.replacement + (path + prefix.size());
            if (mapped->size() >= DUDO_PATH_BUF_SIZE) {
                return DUDO_E_INVALID_PATH;
            }
            *slot = it->second.slot;
            return p->slots[*slot] == nullptr ? DUDO_E_NO_SCHEMA : DUDO_S_OK;
        }
    }
    return DUDO_E_NO_SCHEMA;
}

// Handles are checked as unsigned differences from their base, so one comparison rejects values
// both below and above the range: with generation 4 and 2 slots, 4 and 5 pass while 3 and 6 do
// not. slot may already be set when the second check fails, so it counts on true alone.
bool CacheIsCurrent(const DudoStdSecPolicy *p, const uint32 *cache, uint32 *slot)
{
    if (cache == NULL || cache[1] - p->generation >= p->slots.size()) {
        return false;
    }
    *slot = cache[1] - p->generation;
    const SubPolicy *sub = p->slots[*slot].get();
    return sub != nullptr &&
           cache[0] - sub->groupGeneration < (uint32)sub->tables.groupCount;
}

void StoreCache(uint32 *cache, uint32 groupHandle, uint32 subHandle)
{
    if (cache != NULL) {
        cache[0] = groupHandle;
        cache[1] = subHandle;
    }
}

const char *const kDefaultStdSecPolicyName = "DudoStdSecPolicy";

}  // namespace

IDudoSecPolicy *DudoSecPolicy_Interface(DudoStdSecPolicy *policy)
{
    return policy == NULL ? NULL : &policy->iface;
}

DudoStdSecPolicy *DudoSecPolicy_Create(DudoDbH db, const char *user)
{
    if (db == NULL) {
        return NULL;
    }
    DudoStdSecPolicy *p = new DudoStdSecPolicy;
    p->iface = {AddRef, Release, Lock, DudoSPGetSecAccess, NULL};
    p->db = db;
    if (Dudo_AllocCtxAsUser(db, user, &p->ctx) < 0) {
        delete p;
        return NULL;
    }
    // The database holds the policy: the policy's context must not keep it alive.
    Dudo_ReleaseDb(db);
    // The policy reads its own rules; it must not be asked about them itself.
    Dudo_SetCtxParam(p->ctx, DUDO_P_PRIV, 1);
    Dudo_SetCtxParam(p->ctx, DUDO_P_CTX_NAME, (uintptr_t)kDefaultStdSecPolicyName);
    Dudo_SetCtxParam(p->ctx, DUDO_P_CALLBACK_FN, (uintptr_t)Rebuild);
    Dudo_SetCtxParam(p->ctx, DUDO_P_CALLBACK_CTX, (uintptr_t)p);
    return p;
}

DudoRet DudoSecPolicy_AddSubPolicy(DudoStdSecPolicy *policy, const char *root)
{
    if (policy == NULL || root == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    std::lock_guard<std::recursive_mutex> guard(policy->lock);
    uint32 slot;
    if (FindSubPolicy(policy, root, &slot) != nullptr) {
        return DUDO_S_OK;
    }
    slot = 0;
    while (slot < policy->slots.size() && policy->slots[slot] != nullptr) {
        slot++;
    }
    if (slot == policy->slots.size()) {
        policy->slots.emplace_back();
    }
    auto sub = std::make_unique<SubPolicy>();
    sub->root = root;
    // Registered before the rules are read, so a change made after the read is still reported. The
    // address stays the same when sub is moved into its slot.
    DudoRet ret = Dudo_RegisterCallback(policy->ctx, root, DUDO_CB_SUBTREE, sub.get());
    if (ret < 0) {
        return ret;
    }
    ret = BuildSubPolicy(policy, sub->root, &sub->tables);
    if (ret < 0) {
        Dudo_UnregisterCallback(policy->ctx, root, sub.get());
        return ret;
    }
    // Old handles can stay: no mapping leads to this slot until DudoSecPolicy_AddMapping, which
    // makes them stale itself.
    policy->slots[slot] = std::move(sub);
    return DUDO_S_OK;
}

DudoRet DudoSecPolicy_RemoveSubPolicy(DudoStdSecPolicy *policy, const char *root)
{
    if (policy == NULL || root == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    std::lock_guard<std::recursive_mutex> guard(policy->lock);
    uint32 slot;
    SubPolicy *sub = FindSubPolicy(policy, root, &slot);
    if (sub == nullptr) {
        return DUDO_E_NO_SCHEMA;
    }
    Dudo_UnregisterCallback(policy->ctx, root, sub);
    // Its mappings would otherwise route paths to whatever takes the slot next.
    for (auto it = policy->prefixes.begin(); it != policy->prefixes.end();) {
        it = it->second.slot == slot ? policy->prefixes.erase(it) : std::next(it);
    }
    policy->slots[slot].reset();
    // The next sub-policy in this slot starts again at groupGeneration 1, so an old group handle
    // could fit it by chance if the slot handle stayed valid.
    StaleSubPolicyHandles(policy);
    return DUDO_S_OK;
}

DudoRet DudoSecPolicy_AddMapping(DudoStdSecPolicy *policy, const char *root, const char *prefix,
                                 const char *replacement)
{
    if (policy == NULL || root == NULL || prefix == NULL || replacement == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    std::lock_guard<std::recursive_mutex> guard(policy->lock);
    uint32 slot;
    if (FindSubPolicy(policy, root, &slot) == nullptr) {
        return DUDO_E_NO_SCHEMA;
    }
    policy->prefixes.emplace(prefix, Mapping{replacement, slot});
    StaleSubPolicyHandles(policy);
    return DUDO_S_OK;
}

DudoRet DudoSecPolicy_RemoveMapping(DudoStdSecPolicy *policy, const char *root,
                                    const char *prefix)
{
    if (policy == NULL || root == NULL || prefix == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    std::lock_guard<std::recursive_mutex> guard(policy->lock);
    uint32 slot;
    if (FindSubPolicy(policy, root, &slot) == nullptr) {
        return DUDO_E_NO_SCHEMA;
    }
    // Other sub-policies may hold the same prefix, so the slot is checked too. One call removes
    // one mapping.
    auto range = policy->prefixes.equal_range(prefix);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second.slot == slot) {
            policy->prefixes.erase(it);
            StaleSubPolicyHandles(policy);
            return DUDO_S_OK;
        }
    }
    return DUDO_E_NO_SCHEMA;
}

DudoRet DudoSecPolicy_PollRegister(DudoStdSecPolicy *policy, IDudoPoll *poll)
{
    return policy == NULL ? DUDO_E_INVALID_ARG : Dudo_PollRegister(policy->ctx, poll);
}

DudoRet DudoSecPolicy_PollUnregister(DudoStdSecPolicy *policy)
{
    return policy == NULL ? DUDO_E_INVALID_ARG : Dudo_PollUnregister(policy->ctx);
}

DudoRet DudoSecPolicy_DeliverCallbacks(DudoStdSecPolicy *policy)
{
    return policy == NULL ? DUDO_E_INVALID_ARG : Dudo_DeliverCallbacks(policy->ctx);
}

// The object is looked up first because its path picks the sub-policy, and group numbers have a
// meaning just within one. A failed lookup is logged and returned as an error, so an unmapped path
// is not granted.
DudoRet DudoSPGetSecAccess(IDudoSecPolicy *policy, const char *user, const char *path,
                           DudoAction operation, const char *, uint32 *subjectCache,
                           uint32 *objectCache)
{
    DudoStdSecPolicy *p = Std(policy);
    if (path == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    std::lock_guard<std::recursive_mutex> guard(p->lock);
    uint32 slot = 0;
    std::string mapped;
    bool haveMapped = false;
    uint32 objectHandle;
    if (CacheIsCurrent(p, objectCache, &slot)) {
        objectHandle = objectCache[0];
    } else {
        DudoRet ret = MapPath(p, path, &slot, &mapped);
        if (ret < 0) {
            DenyLog(user, path, operation);
            return ret;
        }
        haveMapped = true;
        const SubPolicy *sub = p->slots[slot].get();
        int32 group = FindGroupIndex(sub->tables, sub->tables.objectRules, mapped.c_str(), false);
        if (group < 0) {
            DenyLog(user, path, operation);
            return DUDO_E_FAIL;
        }
        objectHandle = sub->groupGeneration + (uint32)group;
    }
    const SubPolicy *sub = p->slots[slot].get();
    const SubPolicyTables &t = sub->tables;
    uint32 subHandle = p->generation + slot;
    uint32 subjectHandle;
    uint32 cachedSlot;
    // A handle from another sub-policy may be current and still number other groups, hence the
    // test of the slot.
    if (CacheIsCurrent(p, subjectCache, &cachedSlot) && cachedSlot == slot) {
        subjectHandle = subjectCache[0];
    } else {
        int32 group = FindGroupIndex(t, t.subjectRules, user == NULL ? "" : user, true);
        if (group < 0) {
            DenyLog(user, path, operation);
            return DUDO_E_FAIL;
        }
        subjectHandle = sub->groupGeneration + (uint32)group;
    }
    int32 subject = (int32)(subjectHandle - sub->groupGeneration);
    int32 object = (int32)(objectHandle - sub->groupGeneration);
    int32 rights = t.At(subject, object);
    // The caches keep groups, not answers, so they are filled before the decision and serve later
    // questions with another action.
    StoreCache(subjectCache, subjectHandle, subHandle);
    StoreCache(objectCache, objectHandle, subHandle);

    bool allowed = operation == DUDO_ACTION_GET ? rights >= RIGHTS_READ : rights == RIGHTS_ALL;
    if (allowed && operation != DUDO_ACTION_GET) {
        // The rules themselves change only by an explicit "W".
        if (!haveMapped && MapPath(p, path, &slot, &mapped) < 0) {
            allowed = false;
        } else if (mapped.compare(0, sub->root.size(), sub->root) == 0 ||
                   mapped + "/" == sub->root) {
            // The test uses the rewritten path, and its second half catches the root named without
            // the last '/': "/access" for "/access/". With no rules, user and path share the
            // default group, whose cell is RIGHTS_ALL; explicitW is false there, so the rules stay
            // closed to writes.
            allowed = t.explicitW[subject * t.groupCount + object];
        }
    }
    if (!allowed) {
        DenyLog(user, path, operation);
        return DUDO_E_ACCESS_DENIED;
    }
    return DUDO_S_OK;
}
