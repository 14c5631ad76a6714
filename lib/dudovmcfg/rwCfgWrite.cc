// The VM configuration's typed writer: the device writers, which find each device's element
// once a pass, and the writers of the general keys, the grouped settings and the lists.
#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base64.h"
#include "des.h"
#include "dudoReadView.h"
#include "dudovmcfgInt.h"
#include "hwversion.h"
#include "log.h"
#include "offRBTree.h"
#include "panic.h"
#include "productState.h"
#include "rwCfgTables.h"

using namespace dudovmcfg_rw;

namespace {

// The subtree at the current path read once for the pass's many reads of its nodes; without
// memory for it they go to the store one by one.
class ReadView {
public:
    explicit ReadView(DudoCtxH ctx) : ctx_(ctx), outer_(current)
    {
        Dudo_OpenReadView(ctx, "", &view_);
        current = this;
    }
    ~ReadView()
    {
        current = outer_;
        Dudo_CloseReadView(view_);
    }
    ReadView(const ReadView &) = delete;
    ReadView &operator=(const ReadView &) = delete;

    // TRUE when the pass's view of ctx tells that no node at or below path is stored. Under a
    // security policy the store judges every read, so the view tells nothing.
    static bool HoldsNoneBelow(DudoCtxH ctx, const char *path)
    {
        return current != NULL && current->ctx_ == ctx &&
               Dudo_GetSecPolicy(Dudo_GetDb(ctx)) == NULL &&
               Dudo_ReadViewHoldsNoneBelow(current->view_, path);
    }

    // HoldsNoneBelow of a value's node, which has no children: the view looks up the node
    // alone. A debug build checks it against the search below.
    static bool HoldsNoValue(DudoCtxH ctx, const char *path)
    {
        bool none = current != NULL && current->ctx_ == ctx &&
                    Dudo_GetSecPolicy(Dudo_GetDb(ctx)) == NULL &&
                    Dudo_ReadViewHoldsNoneAt(current->view_, path);
        ASSERT(none == HoldsNoneBelow(ctx, path));
        return none;
    }

    // Dudo_GetNextSibling, through the pass's view of ctx where it tells the element.
    static DudoRet NextSibling(DudoCtxH ctx, const char *path, char *buf)
    {
        DudoRet ret;
        if (current != NULL && current->ctx_ == ctx &&
            Dudo_ReadViewNextElement(current->view_, path, buf, &ret)) {
            return ret;
        }
        return Dudo_GetNextSibling(ctx, path, buf);
    }

    // Dudo_ReadViewEachElement through the pass's view of ctx: each(node) for each stored node
    // of the array's elements but those below one for which it returned false; false, with
    // each not called, where the view does not tell them.
    template <typename Each>
    static bool EachElement(DudoCtxH ctx, const char *path, Each each)
    {
        auto call = [](void *data, const DudoReadViewElementNode *node) {
            return (*(Each *)data)(*node);
        };
        return current != NULL && current->ctx_ == ctx &&
               Dudo_ReadViewEachElement(current->view_, path, call, &each);
    }

private:
    static thread_local ReadView *current;
    DudoCtxH ctx_;
    ReadView *outer_;
    DudoReadViewH view_ = NULL;
};

thread_local ReadView *ReadView::current = NULL;

// A table's number, written in decimal as atoi reads it, without the library's parse.
int32 TableNumber(const char *text)
{
    int32 value = 0;
    size_t len = strlen(text);
    auto [end, error] = std::from_chars(text, text + len, value);
    return error == std::errc() && end == text + len ? value : atoi(text);
}

// The rows' nodes are read below group (a relative path ending in "/", or ""), their keys put
// after prefix.
DudoRet WriteClassNodes(DudoCtxH ctx, DudoVmCfgDictOps *ops, const ClassNode *nodes, size_t n,
                        Bool *changed, std::string_view prefix = "", std::string_view group = "")
{
    DudoRet ret = DUDO_S_OK;
    HeadAndTails keys(prefix), paths(group);
    for (size_t i = 0; ret >= 0 && i < n; i++) {
        const ClassNode &c = nodes[i];
        const char *key = keys.With(c.key);
        const char *node = paths.With(c.node);
        if (c.unstored != NULL && c.type != NODE_ENUM && ReadView::HoldsNoValue(ctx, node)) {
            // Read without the store: an unset text writes nothing.
            if (c.type == NODE_BOOL) {
                ret = DudoVmCfgPutBool(ops, key, c.def[0] == '1', c.unstored[0] == '1', changed);
            } else if (c.type == NODE_INT) {
                ret =
                    DudoVmCfgPutInt(ops, key, TableNumber(c.def), TableNumber(c.unstored), changed);
            }
            continue;
        }
        switch (c.type) {
            case NODE_STRING:
                ret = DudoVmCfgWriteString(ctx, node, ops, key, c.def, changed);
                break;
            case NODE_INT:
                ret = DudoVmCfgWriteInt(ctx, node, ops, key, TableNumber(c.def), changed);
                break;
            case NODE_BOOL:
                ret = DudoVmCfgWriteBool(ctx, node, ops, key, c.def[0] == '1', changed);
                break;
            case NODE_ENUM:
                ret = DudoVmCfgWriteEnum(ctx, node, ops, key, c.def, c.pairs, changed);
                break;
        }
    }
    return ret;
}

template <size_t N>
DudoRet WriteRows(DudoCtxH ctx, DudoVmCfgDictOps *ops, const ClassNode (&nodes)[N], Bool *changed,
                  std::string_view prefix = "", std::string_view group = "")
{
    return WriteClassNodes(ctx, ops, nodes, N, changed, prefix, group);
}

// A node's text, at most 256 characters; "" when it has none.
DudoRet GetText(DudoCtxH ctx, const char *path, std::string *text)
{
    DudoVmCfgNodeText node(ctx, path);
    const char *value = node.text == NULL ? "" : node.text;
    text->assign(value, strnlen(value, 256));
    return node.ret;
}

// GetText of a node below no one-of but those the pass has chosen (a device's class): one the
// pass's view tells is not stored reads as unstored, its schema's default, without the store's
// full read.
DudoRet GetTextOr(DudoCtxH ctx, const char *path, const char *unstored, std::string *text)
{
    if (ReadView::HoldsNoValue(ctx, path)) {
        text->assign(unstored);
        return DUDO_S_OK;
    }
    return GetText(ctx, path, text);
}

// GetTextOr of a text declared without a default: one not stored reads as "".
DudoRet GetPlainText(DudoCtxH ctx, const char *path, std::string *text)
{
    return GetTextOr(ctx, path, "", text);
}

// Dudo_GetInt so, of a number whose schema's default is unstored.
DudoRet GetIntOr(DudoCtxH ctx, const char *path, int32 unstored, int32 *value)
{
    if (ReadView::HoldsNoValue(ctx, path)) {
        *value = unstored;
        return DUDO_S_OK;
    }
    return Dudo_GetInt(ctx, path, value);
}

// A group's rows, read below the group's node rather than with it made current: the current
// path stays, and is not made and put back for each group.
template <size_t N>
DudoRet WriteGroup(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *group,
                   const ClassNode (&rows)[N], Bool *changed)
{
    return WriteRows(ctx, ops, rows, changed, "", group);
}

}  // namespace

DudoRet DudoVmCfgWritePriority(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    return WriteGroup(ctx, ops, "priority/", kPriorityRows, changed);
}

DudoRet DudoVmCfgWriteApplianceView(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    return WriteGroup(ctx, ops, "applianceView/", kApplianceViewRows, changed);
}

DudoRet DudoVmCfgWriteSeamwork(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    return WriteGroup(ctx, ops, "seamwork/", kSeamworkRows, changed);
}

DudoRet DudoVmCfgWriteToolScripts(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    return WriteGroup(ctx, ops, "toolScripts/", kToolScriptRows, changed);
}

DudoRet DudoVmCfgWriteToolPolicies(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    return WriteGroup(ctx, ops, "toolPolicies/", kToolPolicyRows, changed);
}

DudoRet DudoVmCfgWritePowerType(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    return WriteGroup(ctx, ops, "powerType/", kPowerTypeRows, changed);
}

DudoRet DudoVmCfgWriteNvramFileExists(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    return DudoVmCfgWriteBool(ctx, "nvramFileExists", ops, "nvramFileExists", FALSE, changed);
}

namespace {

DudoRet WriteGroupRows(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *group,
                       const std::vector<ClassNode> &rows, Bool *changed)
{
    return WriteClassNodes(ctx, ops, rows.data(), rows.size(), changed, "", group);
}

// Reads a list element's key after "<list>/#" as a hexadecimal number.
bool ElementNumber(const std::string &element, const char *list, unsigned *number)
{
    std::string marker = std::string(list) + "/#";
    size_t at = element.rfind(marker);
    if (at == std::string::npos) {
        return false;
    }
    const char *digits = element.c_str() + at + marker.size();
    if (!isxdigit((unsigned char)digits[0])) {
        return false;
    }
    errno = 0;
    char *end = NULL;
    unsigned long value = strtoul(digits, &end, 16);
    if (errno == ERANGE || value > (unsigned long)INT32_MAX) {
        return false;
    }
    *number = (unsigned)value;
    return true;
}

// Walks the elements of an array in order; visit(element, position) gets each element's path
// relative to the current path, ending in "/", and reads below it.
template <typename Visit>
DudoRet ForEachElement(DudoCtxH ctx, const char *array, int32 *count, Visit visit)
{
    char element[DUDO_PATH_BUF_SIZE];
    snprintf(element, sizeof element, "%s", array);
    *count = 0;
    DudoRet ret = DUDO_S_OK;
    while (ret >= 0 && ReadView::NextSibling(ctx, element, element) == DUDO_S_OK) {
        std::string path = element;
        if (path.back() != '/') {
            path += "/";
        }
        ret = visit(path, (*count)++);
    }
    return ret;
}

}  // namespace

DudoRet DudoVmCfgWriteUndopoint(DudoCtxH ctx, DudoVmCfgDictOps *ops, uint32 cfgVersion,
                                Bool *changed)
{
    return WriteGroupRows(ctx, ops, "undopoint/", UndopointRows(cfgVersion), changed);
}

DudoRet DudoVmCfgWriteOpt(DudoCtxH ctx, DudoVmCfgDictOps *ops, uint32 cfgVersion, Bool *changed)
{
    return WriteGroupRows(ctx, ops, "opt/", OptRows(cfgVersion, false), changed);
}

DudoRet DudoVmCfgWriteVNC(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    DudoRet ret = WriteRows(ctx, ops, kVncRows, changed, "", "vnc/");
    ret = ret < 0 ? ret : DudoVmCfgWriteString(ctx, "vnc/key", ops, kVncKeyKey, NULL, changed);
    if (ret < 0) {
        return ret;
    }
    // The file keeps the key in place of the password once the key is written.
    DudoRet unset = Dudo_IsUnset(ctx, "vnc/key");
    if (unset == 0 && !ops->notSet(ops->data, kVncKeyKey) &&
        !ops->notSet(ops->data, kVncPasswordKey)) {
        ops->unset(ops->data, kVncPasswordKey);
        *changed = TRUE;
    }
    return unset < 0 ? unset : DUDO_S_OK;
}

DudoRet DudoVmCfgWriteNotificationArea(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    static const ClassNode kArea[] = {
        {"enabled", "notificationArea.enabled", NODE_BOOL, "1"},
        {"numItems", "notificationArea.numItems", NODE_INT, "0"},
    };
    DudoRet ret = WriteRows(ctx, ops, kArea, changed, "", "notificationArea/");
    int32 count = 0;
    ret =
        (ret < 0 ? ret
                 : ForEachElement(ctx, "notificationArea/item/#", &count,
                                  [&](const std::string &path, int32 k) {
                                      return WriteRows(ctx, ops, kNotificationItemRows, changed,
                                                       Printf("notificationArea.item%u", k), path);
                                  }));
    return ret < 0 ? ret : DUDO_S_FALSE;
}

DudoRet DudoVmCfgWriteRollingTiers(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    int32 tiers = 0;
    DudoRet ret = Dudo_GetInt(ctx, "snapshot/numRollingTiers/", &tiers);
    int32 count = 0;
    ret =
        (ret < 0 ? ret
                 : ForEachElement(
                       ctx, "snapshot/rollingTier/#", &count, [&](const std::string &path, int32) {
                           int32 index = 0;
                           DudoRet r = Dudo_GetInt(ctx, Joined({path, "index"}).c_str(), &index);
                           if (r < 0 || (uint32)index >= (uint32)tiers) {
                               return r;
                           }
                           return WriteRows(ctx, ops, kRollingTierRows, changed,
                                            Printf("rollingTier%d.", index), path);
                       }));
    ret = ret < 0 ? ret : DudoVmCfgPutInt(ops, "snapshot.numRollingTiers", 0, tiers, changed);
    if (ret < 0) {
        Log("%s failed ret = %s\n", "DudoVmCfgWriteRollingTiers", Dudo_GetErrorText(ret));
    }
    return ret;
}

namespace {

// Lists whose element keys are the file's indexes in hexadecimal; elements without a number
// are not written. The count covers the highest index written. Gives the indexes written.
template <size_t N>
DudoRet WriteIndexedList(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *list, const char *title,
                         const char *keyForm, const char *countKey, const ClassNode (&rows)[N],
                         Bool *changed, std::set<unsigned> *written = nullptr)
{
    std::string array = std::string(list) + "/#";
    int32 count = 0;
    int32 end = 0;
    DudoRet ret =
        ForEachElement(ctx, array.c_str(), &count, [&](const std::string &path, int32) -> DudoRet {
            unsigned n = 0;
            if (!ElementNumber(path, list, &n)) {
                return DUDO_S_OK;
            }
            DudoRet r = DudoVmCfgCheckListIndex(title, n);
            if (r < 0) {
                return r;
            }
            end = std::max(end, (int32)n + 1);
            if (written != nullptr) {
                written->insert(n);
            }
            return WriteRows(ctx, ops, rows, changed, Printf(keyForm, (int)n), path);
        });
    return ret < 0 ? ret : DudoVmCfgPutInt(ops, countKey, 0, end, changed);
}

}  // namespace

DudoRet DudoVmCfgWriteSharedFolders(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    const char *countKey = "sharedFolder.maxNum";
    // The shares the reader made elements of; one the tree no longer has was removed.
    int32 before = DudoVmCfgBoundedCount("DudoVmCfgWriteSharedFolders", countKey,
                                         ops->getLong(ops->data, 0, countKey));
    std::set<unsigned> written;
    DudoRet ret = WriteIndexedList(ctx, ops, "sharedFolder", "shared folders", "sharedFolder%d.",
                                   countKey, kSharedFolderRows, changed, &written);
    for (int32 i = 0; ret >= 0 && i < before; i++) {
        std::string prefix = Printf("sharedFolder%d.", i);
        if (written.count((unsigned)i) == 0 &&
            ops->getBool(ops->data, FALSE, Joined({prefix, "present"}).c_str())) {
            ops->unsetWithPrefix(ops->data, prefix.c_str());
            *changed = TRUE;
        }
    }
    return ret;
}

DudoRet DudoVmCfgWriteHgfsUsability(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    static const ClassNode kRoots[] = {
        {"mapRootShare", "hgfs.mapRootShare", NODE_BOOL, "0"},
        {"linkRootShare", "hgfs.linkRootShare", NODE_BOOL, "0"},
    };
    DudoRet ret = WriteRows(ctx, ops, kRoots, changed, "", "hgfsUsability/");
    return (ret < 0 ? ret
                    : WriteIndexedList(ctx, ops, "hgfsUsability/redirectShellFolder",
                                       "redirected folders", "hgfs.redirectShellFolder%u",
                                       "hgfs.redirectShellFolder.maxNum", kRedirectedFolderRows,
                                       changed));
}

DudoRet DudoVmCfgWriteManagedUpdate(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    static const ClassNode kCustom[] = {
        {"value", "managedUpdate.custom.value", NODE_STRING, ""},
    };
    DudoRet ret = WriteRows(ctx, ops, kManagedVersionRows, changed, "", "managedUpdate/version/");
    int32 count = 0;
    ret = (ret < 0 ? ret
                   : ForEachElement(ctx, "managedUpdate/version/history/#", &count,
                                    [&](const std::string &path, int32 k) {
                                        return WriteRows(
                                            ctx, ops, kHistoryRows, changed,
                                            Printf("managedUpdate.version.history%d.", k), path);
                                    }));
    ret = ret < 0 ? ret
                  : DudoVmCfgPutInt(ops, "managedUpdate.version.history.maxNum", 0, count, changed);
    return ret < 0 ? ret : WriteRows(ctx, ops, kCustom, changed, "", "managedUpdate/custom/");
}

namespace {

// The typed writer and the device writers.

// A node read once: its result code and value.
template <typename T>
struct ReadOnce {
    bool done = false;
    DudoRet ret = DUDO_S_OK;
    T value{};
};

// One device element, with the nodes a lookup reads of it, each read from the store once.
class DeviceElement {
public:
    DeviceElement(DudoCtxH ctx, const char *element) : ctx_(ctx), path_(element)
    {
        if (path_.back() != '/') {
            path_ += "/";
        }
    }
    const std::string &path() const { return path_; }

    // What the pass's view told of the element's nodes: its class's text, when the node is
    // stored and read plainly, and whether a node at or below its present node is stored.
    void Told(std::string_view node, const DudoReadViewElementNode &told)
    {
        if (node == "class/" && told.plain) {
            const char *value = told.value == NULL ? "" : told.value;
            class_ = {true, DUDO_S_OK, std::string(value, strnlen(value, 256))};
        } else if (node.substr(0, strlen("present/")) == "present/") {
            presentStored_ = true;
        }
    }
    // Once the view told all of the element's nodes.
    void ToldAll()
    {
        if (!presentStored_) {
            present_ = {true, DUDO_S_OK, TRUE};  // declared true by default
        }
    }

    DudoRet Class(const std::string **cls)
    {
        if (!class_.done) {
            class_.ret = GetText(ctx_, Joined({path_, "class"}).c_str(), &class_.value);
            class_.done = true;
        }
        *cls = &class_.value;
        return class_.ret;
    }

    // A lookup asks each element of a class for these again and again: what was read is
    // handed out in place, and only a first read calls out.
    DudoRet Present(Bool *present)
    {
        if (!present_.done) {
            ReadPresent();
        }
        *present = present_.value;
        return present_.ret;
    }

    // Of the class's own nodes: "ix" or "ctlrIx"; the class has been read.
    DudoRet Index(bool ctlr, int32 *ix)
    {
        ReadOnce<int32> *once = ctlr ? &ctlrIx_ : &ix_;
        if (!once->done) {
            ReadIndex(ctlr, once);
        }
        *ix = once->value;
        return once->ret;
    }

private:
    __attribute__((noinline)) void ReadPresent()
    {
        Joined node({path_, "present"});
        // Declared true by default: one the pass's view tells is not stored is true.
        if (ReadView::HoldsNoValue(ctx_, node.c_str())) {
            present_ = {true, DUDO_S_OK, TRUE};
        } else {
            present_.ret = Dudo_GetBool(ctx_, node.c_str(), &present_.value);
            present_.done = true;
        }
    }
    __attribute__((noinline)) void ReadIndex(bool ctlr, ReadOnce<int32> *once)
    {
        once->ret = Dudo_GetInt(
            ctx_, Joined({path_, "class/", class_.value, ctlr ? "/ctlrIx" : "/ix"}).c_str(),
            &once->value);
        once->done = true;
    }

    DudoCtxH ctx_;
    std::string path_;
    ReadOnce<std::string> class_;
    ReadOnce<Bool> present_;
    ReadOnce<int32> ix_;
    ReadOnce<int32> ctlrIx_;
    bool presentStored_ = false;
};

// An element with its class, and the elements of one class, which lie in a row.
struct Classed {
    std::string_view cls;
    DeviceElement *element;
};
struct ClassElements {
    const Classed *first = NULL;
    size_t count = 0;
};

// The device elements under one val node, listed as far as a lookup needs them.
class DeviceList {
public:
    explicit DeviceList(DudoCtxH ctx) : ctx_(ctx) {}

    // The i-th element, or NULL past the last one.
    DeviceElement *At(size_t i)
    {
        if (!listed_) {
            listed_ = true;
            ListThroughView();
        }
        while (i >= elements_.size() && !ended_) {
            ended_ = ReadView::NextSibling(ctx_, next_, next_) != DUDO_S_OK;
            if (!ended_) {
                elements_.emplace_back(ctx_, next_);
            }
        }
        return i < elements_.size() ? &elements_[i] : NULL;
    }

    // The elements of the class, in order: every element is listed and its class read
    // once, then a lookup looks at its class's elements alone.
    DudoRet OfClass(const char *className, ClassElements *found)
    {
        if (!indexed_) {
            for (size_t i = 0; DeviceElement *e = At(i); i++) {
                const std::string *cls = NULL;
                DudoRet ret = e->Class(&cls);
                if (ret < 0) {
                    return ret;
                }
                byClass_.push_back({*cls, e});
            }
            // By class, each class's elements in their order: one block for every class.
            std::stable_sort(byClass_.begin(), byClass_.end(),
                             [](const Classed &a, const Classed &b) { return a.cls < b.cls; });
            indexed_ = true;
        }
        // A writer looks up one class for many slots in a row, by the same literal.
        if (className != lastClass_) {
            std::string_view cls(className);
            auto first = std::lower_bound(
                byClass_.begin(), byClass_.end(), cls,
                [](const Classed &c, std::string_view name) { return c.cls < name; });
            auto end = first;
            while (end != byClass_.end() && end->cls == cls) {
                ++end;
            }
            lastClass_ = className;
            lastOfClass_ = {byClass_.data() + (first - byClass_.begin()), (size_t)(end - first)};
        }
        *found = lastOfClass_;
        return DUDO_S_OK;
    }

private:
    // Every element at once through the pass's view where it tells them, with the nodes of
    // each that a lookup reads first; else they are listed one by one as lookups need them.
    // What a lookup reads is told by an element's nodes right below it (its class's text, a
    // present node): the walk passes over the nodes below those, most of each element's.
    void ListThroughView()
    {
        bool listed = ReadView::EachElement(ctx_, next_, [&](const DudoReadViewElementNode &n) {
            if (n.first) {
                elements_.emplace_back(ctx_, n.element);
            }
            elements_.back().Told(std::string_view(n.node, n.nodeLen), n);
            return n.nodeLen == 0;
        });
        if (listed) {
            for (DeviceElement &e : elements_) {
                e.ToldAll();
            }
            ended_ = true;
        }
    }

    DudoCtxH ctx_;
    std::deque<DeviceElement> elements_;  // elements stay put as more are listed
    bool listed_ = false;
    char next_[DUDO_PATH_BUF_SIZE] = "dev/#";
    bool ended_ = false;
    bool indexed_ = false;
    // The elements by their class texts, which stay put with them.
    std::vector<Classed> byClass_;
    const char *lastClass_ = NULL;  // the class looked up last, and its elements
    ClassElements lastOfClass_;
};

// The device list of one write pass. The pass changes no device's class, presence or indexes,
// so each is read once however many slots are looked up; lookups outside a pass list the
// elements anew. The pass's writers read below the nodes they write and keep the current path
// (the val node): every lookup of the pass is made from it.
class DevicePass {
public:
    explicit DevicePass(DudoCtxH ctx) : ctx_(ctx), outer_(current), list_(ctx)
    {
        Dudo_GetCurrentPath(ctx, path_);
        current = this;
    }
    ~DevicePass() { current = outer_; }
    DevicePass(const DevicePass &) = delete;
    DevicePass &operator=(const DevicePass &) = delete;

    // The list under the current path when a pass over ctx runs, else NULL.
    static DeviceList *ListOf(DudoCtxH ctx)
    {
        if (current == NULL || current->ctx_ != ctx) {
            return NULL;
        }
        ASSERT(current->FromItsPath());
        return &current->list_;
    }

private:
    bool FromItsPath() const
    {
        char path[DUDO_PATH_BUF_SIZE];
        return Dudo_GetCurrentPath(ctx_, path) >= 0 && strcmp(path, path_) == 0;
    }

    static thread_local DevicePass *current;
    DudoCtxH ctx_;
    DevicePass *outer_;
    DeviceList list_;
    char path_[DUDO_PATH_BUF_SIZE];
};

thread_local DevicePass *DevicePass::current = NULL;

// The element DudoVmCfgFindDevice finds among the class's elements, with its present node.
DudoRet FindDeviceAmong(ClassElements ofClass, int32 ctlrIx, int32 unitIx, std::string *path,
                        Bool *present)
{
    const std::string *notPresent = NULL;
    for (size_t i = 0; i < ofClass.count; i++) {
        DeviceElement *e = ofClass.first[i].element;
        DudoRet ret = e->Present(present);
        if (ret < 0) {
            return ret;
        }
        int32 ix = 0;
        if (unitIx >= 0) {
            ret = e->Index(false, &ix);
            if (ret < 0) {
                return ret;
            }
            if (ix != unitIx) {
                continue;
            }
            if (ctlrIx >= 0) {
                ret = e->Index(true, &ix);
                if (ret < 0) {
                    return ret;
                }
                if (ix != ctlrIx) {
                    continue;
                }
            }
        }
        if (*present) {
            *path = e->path();
            return DUDO_S_OK;
        }
        notPresent = &e->path();  // a later one replaces an earlier one
    }
    if (notPresent == NULL) {
        return DUDOVMCFG_NO_DEVICE;
    }
    *path = *notPresent;
    *present = FALSE;
    return DUDO_S_OK;
}

DudoRet FindDeviceIn(DeviceList *list, const char *className, int32 ctlrIx, int32 unitIx,
                     std::string *path, Bool *present)
{
    ClassElements ofClass;
    DudoRet ret = list->OfClass(className, &ofClass);
    return ret < 0 ? ret : FindDeviceAmong(ofClass, ctlrIx, unitIx, path, present);
}

// A lookup outside a pass, from a list of its own: a list is made (its deque allocates, and
// it clears its buffers) only there, not for each lookup of a pass.
__attribute__((noinline)) DudoRet FindDeviceAlone(DudoCtxH ctx, const char *className, int32 ctlrIx,
                                                  int32 unitIx, std::string *path, Bool *present)
{
    DeviceList fresh(ctx);
    return FindDeviceIn(&fresh, className, ctlrIx, unitIx, path, present);
}

DudoRet FindDevice(DudoCtxH ctx, const char *className, int32 ctlrIx, int32 unitIx,
                   std::string *path, Bool *present)
{
    DeviceList *list = DevicePass::ListOf(ctx);
    return list != NULL ? FindDeviceIn(list, className, ctlrIx, unitIx, path, present)
                        : FindDeviceAlone(ctx, className, ctlrIx, unitIx, path, present);
}

}  // namespace

DudoRet DudoVmCfgFindDevice(DudoCtxH ctx, const char *className, int32 ctlrIx, int32 unitIx,
                            char path[DUDOVMCFG_DEVICE_PATH_SIZE])
{
    std::string element;
    Bool present = FALSE;
    DudoRet ret = FindDevice(ctx, className, ctlrIx, unitIx, &element, &present);
    if (ret == DUDO_S_OK) {
        snprintf(path, DUDOVMCFG_DEVICE_PATH_SIZE, "%s", element.c_str());
    }
    return ret;
}

namespace {

// One device of the family: its element (when present) and its present key.
struct DeviceAt {
    std::string element;  // empty when the device is not present
    bool found = false;
};

DudoRet FindPresent(DudoCtxH ctx, const char *cls, int32 ctlr, int32 unit, DeviceAt *device)
{
    std::string path;
    Bool present = FALSE;
    DudoRet ret = FindDevice(ctx, cls, ctlr, unit, &path, &present);
    if (ret < 0) {
        return ret;
    }
    device->found = ret == DUDO_S_OK;
    device->element = device->found && present ? std::move(path) : std::string();
    return DUDO_S_OK;
}

// Finds the device and puts its present key.
DudoRet PutPresentKey(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *cls, int32 ctlr, int32 unit,
                      const char *presentKey, Bool def, Bool *changed, DeviceAt *device)
{
    DudoRet ret = FindPresent(ctx, cls, ctlr, unit, device);
    return ret < 0 ? ret
                   : DudoVmCfgPutBool(ops, presentKey, def, !device->element.empty(), changed);
}

// A device's key prefix, base and its numbers in decimal, each after the one before it with
// a ':', and a '.' last ("ethernet1.", "scsi0:3."), formatted in place with the device's
// present key after it: a slot without a device needs no more.
class DeviceKeys {
public:
    DeviceKeys(const char *base, std::initializer_list<int> numbers)
    {
        size_t baseLen = strlen(base);
        VERIFY(baseLen <= kBaseRoom && numbers.size() <= 2);  // a class's few letters
        memcpy(text_, base, baseLen);
        char *end = text_ + baseLen;
        for (int n : numbers) {
            if (end != text_ + baseLen) {
                *end++ = ':';
            }
            end = std::to_chars(end, end + 11, n).ptr;
        }
        *end++ = '.';
        prefixLen_ = end - text_;
        memcpy(end, "present", sizeof "present");
    }
    DeviceKeys(const DeviceKeys &) = delete;
    DeviceKeys &operator=(const DeviceKeys &) = delete;

    std::string Prefix() const { return std::string(text_, prefixLen_); }
    const char *Present() const { return text_; }

private:
    static constexpr size_t kBaseRoom = 32;
    char text_[kBaseRoom + 2 * 11 + 2 + sizeof "present"];
    size_t prefixLen_;
};

// The device writers read below a device's element, at (its path relative to the current path,
// ending in "/"), rather than with it made current: the current path stays, and is not made
// and put back for each device and each of its subtrees.

// A present device's media below its element, and for removable media the two connection keys.
DudoRet PutMedia(DudoCtxH ctx, DudoVmCfgDictOps *ops, std::string_view at,
                 const std::string &prefix, bool removable, Bool *changed)
{
    Joined media({at, "media"});
    const char *value = removable ? "removable" : "fixed";
    // A node the pass's view reads as the value holds it: the store would leave it.
    const char *held = NULL;
    DudoRet ret = DudoReadViewGet(ctx, media.c_str(), &held) && DudoVmCfgStrEqual(held, value)
                      ? DUDO_S_OK
                      : DudoVmCfgSetIfChanged(ctx, media.c_str(), value);
    if (removable) {
        static const ClassNode kRemovable[] = {
            {"media/removable/startConnected", "startConnected", NODE_BOOL, "1"},
            {"media/removable/allowGuestConnectionControl", "allowGuestConnectionControl",
             NODE_BOOL, "1"},
        };
        ret = ret < 0 ? ret : WriteRows(ctx, ops, kRemovable, changed, prefix, at);
    }
    return ret;
}

// The numbered devices of a class: each one's present key, then fill(n, prefix, at) for each
// present one. Floppy drive 0 is there unless its key says otherwise.
template <typename Fill>
DudoRet WriteNumbered(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *cls, const char *keyBase,
                      int count, Bool *changed, Fill fill)
{
    DudoRet ret = DUDO_S_OK;
    for (int n = 0; ret >= 0 && n < count; n++) {
        DeviceKeys keys(keyBase, {n});
        Bool present = strcmp(cls, "floppy") == 0 && n == 0;
        DeviceAt device;
        ret = PutPresentKey(ctx, ops, cls, -1, n, keys.Present(), present, changed, &device);
        if (ret >= 0 && !device.element.empty()) {
            ret = fill(n, keys.Prefix(), device.element);
        }
    }
    return ret;
}

// A single device without a present key: 2 when the tree has none.
template <size_t N>
DudoRet WriteSingleDevice(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *cls,
                          const ClassNode (&rows)[N], Bool *changed)
{
    DeviceAt device;
    DudoRet ret = FindPresent(ctx, cls, -1, -1, &device);
    if (ret < 0 || device.element.empty()) {
        return ret < 0 ? ret : DUDOVMCFG_NO_DEVICE;
    }
    return WriteRows(ctx, ops, rows, changed, "",
                     Joined({device.element, "class/", cls, "/"}).c_str());
}

}  // namespace

DudoRet DudoVmCfgWriteVcpu(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    static const ClassNode kRows[] = {
        {"num", "numvcpus", NODE_INT, "1"},
        {"coresPerSocket", "cpuid.coresPerSocket", NODE_INT, "1"},
        {"hotAdd", "vcpu.hotadd", NODE_BOOL, "0"},
        {"hotRemove", "vcpu.hotremove", NODE_BOOL, "0"},
        {"max", "maxvcpus", NODE_INT, "8"},
    };
    return WriteSingleDevice(ctx, ops, "vcpu", kRows, changed);
}

DudoRet DudoVmCfgWriteMemory(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    static const ClassNode kRows[] = {
        {"sizeMb", "memsize", NODE_INT, "32"},
        {"hotAdd", "mem.hotadd", NODE_BOOL, "0"},
        {"maxSizeMb", "memory.maxsize", NODE_INT, "0"},
        {"maxGrow", "memory.maxgrow", NODE_INT, "16"},
    };
    return WriteSingleDevice(ctx, ops, "memory", kRows, changed);
}

DudoRet DudoVmCfgWriteSVGA(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    static const ClassNode kSize[] = {
        {"numDisplays", "svga.numDisplays", NODE_INT, "1"},
        {"maxWidth", "svga.maxWidth", NODE_INT, "2560"},
        {"maxHeight", "svga.maxHeight", NODE_INT, "1600"},
        {"vramSize", "svga.vramSize", NODE_INT, "16777216"},
    };
    static const ClassNode kAccel[] = {
        {"accel3D", "mks.enable3d", NODE_BOOL, "0"},
    };
    DeviceAt device;
    DudoRet ret = FindPresent(ctx, "svga", -1, -1, &device);
    if (ret < 0 || device.element.empty()) {
        return ret < 0 ? ret : DUDOVMCFG_NO_DEVICE;
    }
    // Autodetection is written as a row is, and its value read once for the size keys.
    Joined at({device.element, "class/svga/"});
    Bool autodetect = TRUE;
    ret = Dudo_GetBool(ctx, Joined({at.c_str(), "autodetect"}).c_str(), &autodetect);
    ret = ret < 0 ? ret : DudoVmCfgPutBool(ops, "svga.autodetect", TRUE, autodetect, changed);
    if (ret >= 0 && !autodetect) {
        ret = WriteRows(ctx, ops, kSize, changed, "", at.c_str());
    }
    return ret < 0 ? ret : WriteRows(ctx, ops, kAccel, changed, "", at.c_str());
}

DudoRet DudoVmCfgWriteMouse(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    static const ClassNode kRows[] = {
        {"hostType", "mouse.hostType", NODE_ENUM, "autodetect", kMouseTypes},
        {"hostdev", "mouse.fileName", NODE_STRING, ""},
    };
    return WriteSingleDevice(ctx, ops, "mouse", kRows, changed);
}

DudoRet DudoVmCfgWriteVmi(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    DeviceAt device;
    return PutPresentKey(ctx, ops, "vmi", -1, -1, "vmi.present", FALSE, changed, &device);
}

DudoRet DudoVmCfgWriteVMCI(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    DeviceAt device;
    DudoRet ret = PutPresentKey(ctx, ops, "vmci", -1, 0, "vmci0.present", FALSE, changed, &device);
    if (ret < 0 || device.element.empty()) {
        return ret;
    }
    return DudoVmCfgWriteBool(ctx, Joined({device.element, "class/vmci/unrestricted"}).c_str(), ops,
                              "vmci0.unrestricted", FALSE, changed);
}

DudoRet DudoVmCfgWriteUsbCtlr(DudoCtxH ctx, DudoVmCfgDictOps *ops, uint32 hwVersion, Bool *changed)
{
    static const ClassNode kRows[] = {
        {"autoconnectDevices", "usb.generic.autoconnect", NODE_BOOL, "1"},
        {"allowHID", "usb.generic.allowHID", NODE_BOOL, "0"},
        {"ehci", "ehci.present", NODE_BOOL, "0"},
    };
    DeviceAt device;
    DudoRet ret = FindPresent(ctx, "usbCtlr", -1, -1, &device);
    if (ret < 0) {
        return ret;
    }
    Bool present = !device.element.empty();
    bool alwaysPresent = HWVersion_IsSupported(hwVersion, "usb.available") &&
                         !HWVersion_IsSupported(hwVersion, "usb.notAlwaysPresent");
    if (alwaysPresent && ops->notSet(ops->data, "usb.present")) {
        // Without the key this version reads a controller: the key says what the tree has.
        ops->setBool(ops->data, present, "usb.present");
        *changed = TRUE;
    } else {
        ret = DudoVmCfgPutBool(ops, "usb.present", FALSE, present, changed);
    }
    if (ret < 0 || !present) {
        return ret;
    }
    return WriteRows(ctx, ops, kRows, changed, "",
                     Joined({device.element, "class/usbCtlr/"}).c_str());
}

DudoRet DudoVmCfgWriteAudio(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    DeviceAt device;
    DudoRet ret =
        PutPresentKey(ctx, ops, "audio", -1, -1, "sound.present", FALSE, changed, &device);
    if (ret < 0 || device.element.empty()) {
        return ret;
    }
    const std::string &at = device.element;
    ret = PutMedia(ctx, ops, at, "sound.", true, changed);
    std::string emulation;
    ret = ret < 0 ? ret : GetText(ctx, Joined({at, "class/audio/emulation"}).c_str(), &emulation);
    if (ret < 0) {
        return ret;
    }
    if (emulation != "es1371" && emulation != "hdaudio" && emulation != "sb16") {
        return DUDO_E_INVALID_ARG;
    }
    std::string branch = at + "class/audio/emulation/" + emulation + "/";
    Bool autodetect = FALSE;
    ret = Dudo_GetBool(ctx, (branch + "autodetect").c_str(), &autodetect);
    ret = (ret < 0
               ? ret
               : DudoVmCfgPutString(ops, "sound.virtualDev", "es1371", emulation.c_str(), changed));
    std::string hostdev = branch + "hostdev";
    if (emulation == "sb16") {
        if (autodetect) {
            ret = ret < 0 ? ret : DudoVmCfgPutInt(ops, "sound.deviceNr", -1, -1, changed);
            ret = (ret < 0
                       ? ret
                       : DudoVmCfgPutString(ops, "sound.device", "/dev/dsp", "/dev/dsp", changed));
        } else {
            ret = (ret < 0 ? ret
                           : DudoVmCfgWriteString(ctx, hostdev.c_str(), ops, "sound.device",
                                                  "/dev/dsp", changed));
        }
    } else if (!autodetect) {
        ret = (ret < 0 ? ret
                       : DudoVmCfgWriteString(ctx, hostdev.c_str(), ops, "sound.fileName",
                                              "/dev/dsp", changed));
    } else if (emulation == "es1371") {
        ret = ret < 0 ? ret : DudoVmCfgPutString(ops, "sound.fileName", "/dev/dsp", "-1", changed);
    }
    return ret < 0 ? ret : DudoVmCfgPutBool(ops, "sound.autodetect", FALSE, autodetect, changed);
}

DudoRet DudoVmCfgWriteScsiCtlr(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    return WriteNumbered(
        ctx, ops, "scsiCtlr", "scsi", 4, changed,
        [&](int, const std::string &prefix, const std::string &at) {
            std::string sharedBus;
            std::string virtualDev;
            DudoRet ret = PutMedia(ctx, ops, at, prefix, false, changed);
            ret = ret < 0
                      ? ret
                      : GetText(ctx, Joined({at, "class/scsiCtlr/sharedBus"}).c_str(), &sharedBus);
            ret = ret < 0 ? ret
                          : GetText(ctx, Joined({at, "class/scsiCtlr/virtualDev"}).c_str(),
                                    &virtualDev);
            if (ret >= 0 &&
                (sharedBus == "physical" || sharedBus == "virtual" || sharedBus == "none")) {
                ret = DudoVmCfgPutString(ops, Joined({prefix, "sharedBus"}).c_str(), NULL,
                                         sharedBus.c_str(), changed);
            }
            if (ret >= 0 && !virtualDev.empty()) {
                ret = DudoVmCfgPutString(ops, Joined({prefix, "virtualDev"}).c_str(), "buslogic",
                                         virtualDev.c_str(), changed);
            }
            return ret;
        });
}

namespace {

// The keys of one SCSI or IDE unit, named by the bus.
struct UnitKeys {
    bool scsi;
    std::string prefix;  // "scsi0:1." or "ide0:1."
    Joined key(const char *name) const { return Joined({prefix, name}); }
};

// The disk's nodes below at, its subclass's subtree.
DudoRet WriteDiskUnit(DudoCtxH ctx, DudoVmCfgDictOps *ops, const UnitKeys &unit,
                      std::string_view at, uint32 cfgVersion, Bool *changed)
{
    static const ClassNode kMode[] = {
        {"mode", "mode", NODE_ENUM, "persistent", kDiskModes},
    };
    static const ClassNode kCtk[] = {
        {"ctkEnabled", "ctkEnabled", NODE_BOOL, "0"},
    };
    DudoRet ret = WriteRows(ctx, ops, kDiskFileRows, changed, unit.prefix, at);
    std::string hostif;
    ret = ret < 0 ? ret : GetText(ctx, Joined({at, "hostif"}).c_str(), &hostif);
    std::string type;
    if (ret >= 0 && hostif == "file") {
        Bool flat = FALSE;
        ret = Dudo_GetBool(ctx, Joined({at, "hostif/file/flat"}).c_str(), &flat);
        type = !LegacyKeys(cfgVersion) ? "disk"
               : flat                  ? "plainDisk"
               : unit.scsi             ? "scsi-hardDisk"
                                       : "ata-hardDisk";
    } else if (ret >= 0 && hostif == "device") {
        type = "rawDisk";
        if (unit.scsi) {
            ret = GetText(ctx, Joined({at, "hostif/device/type"}).c_str(), &type);
        }
    } else if (ret >= 0) {
        return DUDO_E_INVALID_ARG;
    }
    if (ret >= 0 && unit.scsi && type == "scsi-passthru-rdm") {
        ret =
            DudoVmCfgPutString(ops, unit.key("mode").c_str(), "persistent", "persistent", changed);
    } else {
        ret = ret < 0 ? ret : WriteRows(ctx, ops, kMode, changed, unit.prefix, at);
    }
    Joined deviceTypeKey = unit.key("deviceType");
    if (unit.scsi) {
        ret = ret < 0 ? ret : WriteRows(ctx, ops, kCtk, changed, unit.prefix, at);
        ret = (ret < 0
                   ? ret
                   : DudoVmCfgPutString(ops, deviceTypeKey.c_str(), "disk", type.c_str(), changed));
    } else {
        ret = (ret < 0
                   ? ret
                   : DudoVmCfgPutString(ops, deviceTypeKey.c_str(), "disk", type.c_str(), changed));
        ret = ret < 0 ? ret : WriteRows(ctx, ops, kCtk, changed, unit.prefix, at);
    }
    return ret;
}

// A CD-ROM on an image or a host drive, its nodes below at, its subclass's subtree; gives its
// device type.
DudoRet WriteCdromUnit(DudoCtxH ctx, DudoVmCfgDictOps *ops, const UnitKeys &unit,
                       std::string_view at, std::string *type, Bool *changed)
{
    std::string hostif;
    DudoRet ret = GetText(ctx, Joined({at, "hostif"}).c_str(), &hostif);
    if (ret < 0) {
        return ret;
    }
    Joined backing({at, "hostif/"});
    auto node = [&](const char *name) { return Joined({backing.c_str(), name}); };
    Joined fileName = unit.key("fileName");
    if (hostif == "image") {
        *type = "cdrom-image";
        ret = DudoVmCfgWriteString(ctx, node("image/filePath").c_str(), ops, fileName.c_str(), NULL,
                                   changed);
        return (ret < 0 ? ret
                        : DudoVmCfgPutBool(ops, unit.key("clientDevice").c_str(), FALSE, FALSE,
                                           changed));
    }
    static const ClassNode kDrive[] = {
        {"device/exclusive", "exclusive", NODE_BOOL, "0"},
        {"device/clientDevice", "clientDevice", NODE_BOOL, "0"},
    };
    static const ClassNode kAutodetect[] = {
        {"device/autodetect", "autodetect", NODE_BOOL, "0"},
    };
    Bool raw = FALSE;
    Bool autodetect = FALSE;
    ret = Dudo_GetBool(ctx, node("device/raw").c_str(), &raw);
    ret = ret < 0 ? ret : Dudo_GetBool(ctx, node("device/autodetect").c_str(), &autodetect);
    *type = raw ? "cdrom-raw" : unit.scsi ? "scsi-cdrom" : "atapi-cdrom";
    ret = ret < 0 ? ret : WriteRows(ctx, ops, kDrive, changed, unit.prefix, backing.c_str());
    if (ret >= 0 && autodetect && !ops->notSet(ops->data, fileName.c_str())) {
        // The drive follows the host: the file names none.
        ops->setString(ops->data, "auto detect", fileName.c_str());
    } else if (ret >= 0 && !autodetect) {
        ret = DudoVmCfgWriteString(ctx, node("device/hostdev").c_str(), ops, fileName.c_str(), NULL,
                                   changed);
    }
    return ret < 0 ? ret : WriteRows(ctx, ops, kAutodetect, changed, unit.prefix, backing.c_str());
}

// The unit's nodes below at, its element.
DudoRet WriteUnit(DudoCtxH ctx, DudoVmCfgDictOps *ops, const UnitKeys &unit, std::string_view at,
                  const char *cls, uint32 cfgVersion, Bool *changed)
{
    Joined base({at, "class/", cls, "/subclass"});
    std::string subclass;
    DudoRet ret = GetText(ctx, base.c_str(), &subclass);
    if (ret < 0) {
        return ret;
    }
    Joined deviceType = unit.key("deviceType");
    if (subclass == "disk") {
        ret = WriteDiskUnit(ctx, ops, unit, Joined({base.c_str(), "/disk/"}).c_str(), cfgVersion,
                            changed);
        return ret < 0 ? ret : PutMedia(ctx, ops, at, unit.prefix, false, changed);
    }
    if (subclass == "cdrom") {
        std::string type;
        ret = WriteCdromUnit(ctx, ops, unit, Joined({base.c_str(), "/cdrom/"}).c_str(), &type,
                             changed);
        ret = ret < 0 ? ret
                      : DudoVmCfgPutString(ops, deviceType.c_str(), "disk", type.c_str(), changed);
    } else if (subclass == "passthru" && unit.scsi) {
        ret = DudoVmCfgPutString(ops, deviceType.c_str(), "disk", "scsi-passthru", changed);
        ret = (ret < 0
                   ? ret
                   : DudoVmCfgWriteString(ctx, Joined({base.c_str(), "/passthru/hostdev"}).c_str(),
                                          ops, unit.key("fileName").c_str(), NULL, changed));
    }
    return ret < 0 ? ret : PutMedia(ctx, ops, at, unit.prefix, true, changed);
}

// SCSI units that are present make their controller present, with the bus of controller 0.
DudoRet PutNeededController(DudoVmCfgDictOps *ops, int ctlr, bool needed, Bool *changed)
{
    Bool putChanged = FALSE;
    DudoRet ret =
        DudoVmCfgPutBool(ops, Printf("scsi%d.present", ctlr).c_str(), FALSE, needed, &putChanged);
    if (ret < 0 || !putChanged) {
        return ret;
    }
    *changed = TRUE;
    if (needed) {
        Fetched bus(ops, "scsi0.virtualDev", "buslogic");
        ret = DudoVmCfgPutString(ops, Printf("scsi%d.virtualDev", ctlr).c_str(), "buslogic",
                                 bus.c_str(), changed);
    }
    return ret;
}

DudoRet WriteUnits(DudoCtxH ctx, DudoVmCfgDictOps *ops, bool scsi, uint32 cfgVersion, Bool *changed)
{
    const char *cls = scsi ? "scsiDev" : "ideDev";
    int controllers = scsi ? 4 : 2;
    int units = scsi ? 16 : 2;
    DudoRet ret = DUDO_S_OK;
    for (int c = 0; ret >= 0 && c < controllers; c++) {
        bool needed = false;
        if (scsi) {
            DeviceAt controller;
            ret = FindPresent(ctx, "scsiCtlr", -1, c, &controller);
            needed = !controller.element.empty();
        }
        for (int u = 0; ret >= 0 && u < units; u++) {
            DeviceKeys keys(scsi ? "scsi" : "ide", {c, u});
            DeviceAt device;
            ret = PutPresentKey(ctx, ops, cls, c, u, keys.Present(), FALSE, changed, &device);
            if (ret < 0 || device.element.empty()) {
                continue;
            }
            needed = true;
            UnitKeys unit = {scsi, keys.Prefix()};
            ret = WriteUnit(ctx, ops, unit, device.element, cls, cfgVersion, changed);
        }
        if (ret >= 0 && scsi) {
            ret = PutNeededController(ops, c, needed, changed);
        }
    }
    return ret;
}

}  // namespace

DudoRet DudoVmCfgWriteScsi(DudoCtxH ctx, DudoVmCfgDictOps *ops, uint32 cfgVersion, Bool *changed)
{
    return WriteUnits(ctx, ops, true, cfgVersion, changed);
}

DudoRet DudoVmCfgWriteIde(DudoCtxH ctx, DudoVmCfgDictOps *ops, uint32 cfgVersion, Bool *changed)
{
    return WriteUnits(ctx, ops, false, cfgVersion, changed);
}

namespace {

// A port's class subtree below its element at: its path, and its backing's text and subtree.
struct PortBacking {
    std::string cls;      // "<at>class/<class>/"
    std::string hostif;   // the backing's text
    std::string backing;  // "<cls>hostif/"
};

DudoRet ReadBacking(DudoCtxH ctx, std::string_view at, const char *cls, PortBacking *port)
{
    port->cls = Joined({at, "class/", cls, "/"}).c_str();
    port->backing = port->cls + "hostif/";
    return GetText(ctx, Joined({port->cls, "hostif"}).c_str(), &port->hostif);
}

// Puts the device's "<prefix>fileType" and, when a node below the backing is named,
// "<prefix>fileName" from it.
DudoRet PutPortFile(DudoCtxH ctx, DudoVmCfgDictOps *ops, const std::string &prefix,
                    const PortBacking &port, const char *fileType, const char *fileNode,
                    Bool *changed)
{
    DudoRet ret =
        DudoVmCfgPutString(ops, Joined({prefix, "fileType"}).c_str(), "device", fileType, changed);
    if (fileNode != NULL) {
        ret = (ret < 0 ? ret
                       : DudoVmCfgWriteString(ctx, Joined({port.backing, fileNode}).c_str(), ops,
                                              Joined({prefix, "fileName"}).c_str(), NULL, changed));
    }
    return ret;
}

}  // namespace

DudoRet DudoVmCfgWriteFloppy(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    return WriteNumbered(
        ctx, ops, "floppy", "floppy", 2, changed,
        [&](int n, const std::string &prefix, const std::string &at) {
            PortBacking port;
            DudoRet ret = PutMedia(ctx, ops, at, prefix, true, changed);
            ret = ret < 0 ? ret : ReadBacking(ctx, at, "floppy", &port);
            if (ret < 0) {
                return ret;
            }
            if (port.hostif == "image") {
                static const ClassNode kImage[] = {
                    {"image/readonly", "readonly", NODE_BOOL, "0"},
                };
                ret = PutPortFile(ctx, ops, prefix, port, "file", "image/filePath", changed);
                // An image is never the client's drive.
                ret = (ret < 0 ? ret
                               : DudoVmCfgPutBool(ops, Joined({prefix, "clientDevice"}).c_str(),
                                                  FALSE, FALSE, changed));
                ret = ret < 0 ? ret : WriteRows(ctx, ops, kImage, changed, prefix, port.backing);
            } else {
                static const ClassNode kDevice[] = {
                    {"device/autodetect", "autodetect", NODE_BOOL, "0"},
                    {"device/clientDevice", "clientDevice", NODE_BOOL, "0"},
                };
                ret = PutPortFile(ctx, ops, prefix, port, "device", NULL, changed);
                ret = (ret < 0 ? ret
                               : DudoVmCfgWriteString(
                                     ctx, Joined({port.backing, "device/hostdev"}).c_str(), ops,
                                     Joined({prefix, "fileName"}).c_str(),
                                     DudoVmCfgFloppyHostDeviceName(n).c_str(), changed));
                ret = ret < 0 ? ret : WriteRows(ctx, ops, kDevice, changed, prefix, port.backing);
            }
            return ret;
        });
}

DudoRet DudoVmCfgWriteSerial(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    static const ClassNode kPipe[] = {
        {"pipe/endPoint", "pipe.endPoint", NODE_ENUM, "server", kEndPoints},
        {"pipe/tryNoRxLoss", "tryNoRxLoss", NODE_BOOL, "0"},
    };
    static const ClassNode kNetwork[] = {
        {"network/endPoint", "network.endPoint", NODE_ENUM, "server", kNetworkEndPoints},
        {"network/tryNoRxLoss", "tryNoRxLoss", NODE_BOOL, "0"},
        {"network/vspcPath", "vspc", NODE_STRING, NULL},
    };
    static const ClassNode kDevice[] = {
        {"device/autodetect", "autodetect", NODE_BOOL, "0"},
    };
    static const ClassNode kYield[] = {
        {"yieldCpuOnPoll", "yieldOnMsrRead", NODE_BOOL, "0"},
    };
    return WriteNumbered(
        ctx, ops, "serial", "serial", 4, changed,
        [&](int, const std::string &prefix, const std::string &at) {
            PortBacking port;
            DudoRet ret = PutMedia(ctx, ops, at, prefix, true, changed);
            ret = ret < 0 ? ret : ReadBacking(ctx, at, "serial", &port);
            ret = ret < 0 ? ret : WriteRows(ctx, ops, kYield, changed, prefix, port.cls);
            if (ret < 0) {
                return ret;
            }
            const std::string &hostif = port.hostif;
            if (hostif == "file") {
                ret = PutPortFile(ctx, ops, prefix, port, "file", "file/filePath", changed);
            } else if (hostif == "thinprint") {
                ret = PutPortFile(ctx, ops, prefix, port, "thinprint", NULL, changed);
            } else if (hostif == "pipe") {
                ret = PutPortFile(ctx, ops, prefix, port, "pipe", "pipe/filePath", changed);
                ret = ret < 0 ? ret : WriteRows(ctx, ops, kPipe, changed, prefix, port.backing);
            } else if (hostif == "network") {
                ret = PutPortFile(ctx, ops, prefix, port, "network", "network/url", changed);
                ret = ret < 0 ? ret : WriteRows(ctx, ops, kNetwork, changed, prefix, port.backing);
            } else if (hostif == "device") {
                ret = PutPortFile(ctx, ops, prefix, port, "device", "device/hostdev", changed);
                ret = ret < 0 ? ret : WriteRows(ctx, ops, kDevice, changed, prefix, port.backing);
            }
            return ret;
        });
}

DudoRet DudoVmCfgWriteParallel(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    static const ClassNode kDevice[] = {
        {"device/autodetect", "autodetect", NODE_BOOL, "0"},
        {"device/bidirectional", "bidirectional", NODE_BOOL, "1"},
    };
    return WriteNumbered(
        ctx, ops, "parallel", "parallel", 3, changed,
        [&](int, const std::string &prefix, const std::string &at) {
            PortBacking port;
            DudoRet ret = PutMedia(ctx, ops, at, prefix, true, changed);
            ret = ret < 0 ? ret : ReadBacking(ctx, at, "parallel", &port);
            if (ret >= 0 && port.hostif == "file") {
                ret = PutPortFile(ctx, ops, prefix, port, "file", "file/filePath", changed);
            } else if (ret >= 0 && port.hostif == "device") {
                ret = PutPortFile(ctx, ops, prefix, port, "device", "device/hostdev", changed);
                ret = ret < 0 ? ret : WriteRows(ctx, ops, kDevice, changed, prefix, port.backing);
            }
            return ret;
        });
}

DudoRet DudoVmCfgWritePciBridge(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    static const ClassNode kFunctions[] = {
        {"class/pciBridge/functions", "functions", NODE_INT, "1"},
    };
    return WriteNumbered(
        ctx, ops, "pciBridge", "pciBridge", 15, changed,
        [&](int, const std::string &prefix, const std::string &at) {
            std::string virtualDev;
            DudoRet ret =
                GetText(ctx, Joined({at, "class/pciBridge/virtualDev"}).c_str(), &virtualDev);
            ret = (ret < 0 ? ret
                           : DudoVmCfgPutString(
                                 ops, Joined({prefix, "virtualDev"}).c_str(), "pciBridge",
                                 virtualDev.empty() ? "pciBridge" : virtualDev.c_str(), changed));
            ret = ret < 0 ? ret : WriteRows(ctx, ops, kFunctions, changed, prefix, at);
            return ret;
        });
}

DudoRet DudoVmCfgWritePciPassthru(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    static const ClassNode kIds[] = {
        {"class/pciPassthru/deviceId", "deviceId", NODE_STRING, NULL},
        {"class/pciPassthru/vendorId", "vendorId", NODE_STRING, NULL},
        {"class/pciPassthru/systemId", "systemId", NODE_STRING, NULL},
        {"class/pciPassthru/id", "id", NODE_STRING, NULL},
    };
    return WriteNumbered(ctx, ops, "pciPassthru", "pciPassthru", 2, changed,
                         [&](int, const std::string &prefix, const std::string &at) {
                             return WriteRows(ctx, ops, kIds, changed, prefix, at);
                         });
}

namespace {

// What a network adapter's backing needs, read from its class subtree.
struct NicBacking {
    std::string hostif;
    std::string devName;
    std::string networkName;
    std::string switchId;
    std::string portId;
    std::string portgroupId;
    int32 cnxId = 0;
};

// A backing type whose identifying value is empty gives way to the first that has one.
void CheckNicBacking(int n, NicBacking *b)
{
    bool missing = (b->hostif == "dvs" && b->switchId.empty()) ||
                   (b->hostif == "networkName" && b->networkName.empty()) ||
                   (b->hostif == "monitor_dev" && b->devName.empty());
    if (!missing) {
        return;
    }
    Warning(
        "WriteNIC: NIC backing for ethernet%d incorrectly reconfigured: requested type=%s, "
        "dvs=%s, name=%s, dev=%s\n",
        n, b->hostif.c_str(), b->switchId.c_str(), b->networkName.c_str(), b->devName.c_str());
    b->hostif = !b->switchId.empty()      ? "dvs"
                : !b->networkName.empty() ? "networkName"
                : !b->devName.empty()     ? "monitor_dev"
                                          : "bridged";
    Warning("WriteNIC: Selected type=%s instead.\n", b->hostif.c_str());
}

// Clears what the backing does not use and gives the connection type.
const char *SettleNicBacking(NicBacking *b)
{
    bool dvs = b->hostif == "dvs";
    if (!dvs) {
        b->switchId.clear();
        b->portId.clear();
        b->portgroupId.clear();
        b->cnxId = 0;
    }
    if (b->hostif != "networkName") {
        b->networkName.clear();
    }
    if (b->hostif != "monitor_dev") {
        b->devName.clear();
    }
    for (const char *type : {"monitor_dev", "nat", "custom", "pvn"}) {
        if (b->hostif == type) {
            return type;
        }
    }
    return b->hostif == "hostOnly" ? "hostonly" : "bridged";
}

// The adapter's class subtree is at.
DudoRet ReadNicBackingNodes(DudoCtxH ctx, std::string_view at, NicBacking *b)
{
    auto node = [&](const char *name) { return Joined({at, name}); };
    DudoRet ret = GetPlainText(ctx, node("devName").c_str(), &b->devName);
    ret = ret < 0 ? ret : GetPlainText(ctx, node("networkName").c_str(), &b->networkName);
    ret = ret < 0 ? ret : GetPlainText(ctx, node("switchId").c_str(), &b->switchId);
    ret = ret < 0 ? ret : GetPlainText(ctx, node("portId").c_str(), &b->portId);
    ret = ret < 0 ? ret : GetPlainText(ctx, node("portgroupId").c_str(), &b->portgroupId);
    ret = ret < 0 ? ret : Dudo_GetInt(ctx, node("cnxId").c_str(), &b->cnxId);
    ret = ret < 0 ? ret : GetText(ctx, node("hostif").c_str(), &b->hostif);
    if (!IsHostNicName(b->devName)) {
        b->devName.clear();
    }
    return ret;
}

// Removes a key the file holds.
void RemoveKey(DudoVmCfgDictOps *ops, const char *key, Bool *changed)
{
    if (!ops->notSet(ops->data, key)) {
        ops->unset(ops->data, key);
        *changed = TRUE;
    }
}

// Address keys follow the address type; keys of the other kind are removed.
DudoRet PutNicAddress(DudoCtxH ctx, DudoVmCfgDictOps *ops, std::string_view at,
                      const std::string &prefix, Bool *changed)
{
    std::string type;
    std::string address;
    DudoRet ret = GetTextOr(ctx, Joined({at, "addressType"}).c_str(), "none", &type);
    ret = ret < 0 ? ret : GetPlainText(ctx, Joined({at, "address"}).c_str(), &address);
    if (ret < 0) {
        return ret;
    }
    if (type != "none") {
        ret = DudoVmCfgPutString(ops, Joined({prefix, "addressType"}).c_str(), NULL, type.c_str(),
                                 changed);
    }
    bool generated = type == "generated" || type == "zorv";
    struct {
        const char *key;
        bool used;
    } keys[] = {{"address", type == "static"}, {"generatedAddress", generated}};
    for (const auto &k : keys) {
        Joined key({prefix, k.key});
        if (k.used) {
            ret = ret < 0 ? ret
                          : DudoVmCfgPutString(ops, key.c_str(), NULL, address.c_str(), changed);
        } else if (!type.empty()) {
            RemoveKey(ops, key.c_str(), changed);
        }
    }
    return ret;
}

// The adapter's class subtree is at.
DudoRet PutNicClass(DudoCtxH ctx, DudoVmCfgDictOps *ops, int n, std::string_view at,
                    const std::string &prefix, Bool *changed)
{
    NicBacking b;
    std::string emulation;
    int32 features = 0;
    Bool wakeOnLan = TRUE;
    DudoRet ret = ReadNicBackingNodes(ctx, at, &b);
    ret = ret < 0 ? ret : GetText(ctx, Joined({at, "emulation"}).c_str(), &emulation);
    ret = ret < 0 ? ret : GetIntOr(ctx, Joined({at, "features"}).c_str(), 0, &features);
    ret = ret < 0 ? ret : Dudo_GetBool(ctx, Joined({at, "wakeOnLanEnabled"}).c_str(), &wakeOnLan);
    if (ret < 0) {
        return ret;
    }
    CheckNicBacking(n, &b);
    const char *connection = SettleNicBacking(&b);
    auto key = [&](const char *name) { return Joined({prefix, name}); };
    static const ClassNode kCustom[] = {
        {"hostif/custom/ziriz", "vnet", NODE_STRING, NULL},
        {"bsdName", "bsdName", NODE_STRING, NULL},
        {"displayName", "displayName", NODE_STRING, NULL},
    };
    if (b.hostif == "custom") {
        ret = WriteRows(ctx, ops, kCustom, changed, prefix, at);
    } else {
        // A bridge to a chosen interface names it only while the connection is custom.
        for (const ClassNode &row : kCustom) {
            RemoveKey(ops, Joined({prefix, row.key}).c_str(), changed);
        }
    }
    if (b.hostif == "pvn") {
        static const ClassNode kPvn[] = {
            {"hostif/pvn/pvnID", "pvnID", NODE_STRING, NULL},
        };
        ret = WriteRows(ctx, ops, kPvn, changed, prefix, at);
    }
    static const ClassNode kNoUPT[] = {
        {"noUPT", "noUPT", NODE_BOOL, "0"},
    };
    ret = (ret < 0 ? ret
                   : DudoVmCfgPutString(ops, key("connectionType").c_str(), "bridged", connection,
                                        changed));
    if (!emulation.empty()) {
        ret = (ret < 0 ? ret
                       : DudoVmCfgPutString(ops, key("virtualDev").c_str(), "vlance",
                                            emulation.c_str(), changed));
    }
    ret = ret < 0 ? ret : DudoVmCfgPutInt(ops, key("features").c_str(), 0, features, changed);
    ret = ret < 0 ? ret
                  : DudoVmCfgPutBool(ops, key("wakeOnPcktRcv").c_str(), TRUE, wakeOnLan, changed);
    ret = ret < 0 ? ret : WriteRows(ctx, ops, kNoUPT, changed, prefix, at);
    const std::pair<const char *, const std::string *> texts[] = {
        {"devName", &b.devName},
        {"networkName", &b.networkName},
        {"dvs.switchId", &b.switchId},
        {"dvs.portId", &b.portId},
        {"dvs.portgroupId", &b.portgroupId},
    };
    for (const auto &t : texts) {
        ret = (ret < 0 ? ret
                       : DudoVmCfgPutString(ops, key(t.first).c_str(), NULL, t.second->c_str(),
                                            changed));
    }
    ret =
        ret < 0 ? ret : DudoVmCfgPutInt(ops, key("dvs.connectionId").c_str(), 0, b.cnxId, changed);
    ret = ret < 0 ? ret : PutNicAddress(ctx, ops, at, prefix, changed);
    static const ClassNode kLink[] = {
        {"linkStatePropagation/enable", "linkStatePropagation.enable", NODE_BOOL, "0"},
        {"wifi/enabled", "wifi.enabled", NODE_BOOL, "0"},
    };
    return ret < 0 ? ret : WriteRows(ctx, ops, kLink, changed, prefix, at);
}

}  // namespace

DudoRet DudoVmCfgWriteNic(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    return WriteNumbered(ctx, ops, "nic", "ethernet", 10, changed,
                         [&](int n, const std::string &prefix, const std::string &at) {
                             DudoRet ret = PutMedia(ctx, ops, at, prefix, true, changed);
                             return ret < 0 ? ret
                                            : PutNicClass(ctx, ops, n,
                                                          Joined({at, "class/nic/"}).c_str(),
                                                          prefix, changed);
                         });
}

namespace {

DudoRet WriteMiscRow(DudoCtxH ctx, DudoVmCfgDictOps *ops, const MiscRow &row, Bool *changed)
{
    if (row.special == MISC_MANAGED_VM) {
        std::string value;
        DudoRet ret = GetText(ctx, row.node, &value);
        for (const char *word : {"UNKNOWN", "TRUE", "FALSE"}) {
            if (ret >= 0 && strcasecmp(value.c_str(), word) == 0) {
                return DudoVmCfgPutString(ops, row.key, row.def, word, changed);
            }
        }
        return ret;
    }
    switch (row.type) {
        case MISC_STRING:
            return row.plain
                       ? DudoVmCfgWriteStringPlain(ctx, row.node, ops, row.key, row.def, changed)
                       : DudoVmCfgWriteString(ctx, row.node, ops, row.key, row.def, changed);
        case MISC_INT:
            return DudoVmCfgWriteInt(ctx, row.node, ops, row.key, TableNumber(row.def), changed);
        case MISC_BOOL:
            return row.plain ? DudoVmCfgWriteBoolPlain(ctx, row.node, ops, row.key,
                                                       row.def[0] == '1', changed)
                             : DudoVmCfgWriteBool(ctx, row.node, ops, row.key, row.def[0] == '1',
                                                  changed);
        case MISC_ENUM:
            return DudoVmCfgWriteEnum(ctx, row.node, ops, row.key, row.def, row.pairs, changed);
    }
    return DUDO_E_INVALID_ARG;
}

}  // namespace

DudoRet DudoVmCfgWriteMisc(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    DudoRet ret = DUDO_S_OK;
    for (const MiscRow &row : kMiscRows) {
        if (!row.readOnly) {
            ret = ret < 0 ? ret : WriteMiscRow(ctx, ops, row, changed);
        }
    }
    return ret;
}

DudoRet DudoVmCfgWriteCpuid(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    // The masks are plain texts without a default: one not stored is unset and writes nothing,
    // and where none is stored below their group none is written.
    if (ReadView::HoldsNoneBelow(ctx, "cpuid")) {
        return DUDO_S_OK;
    }
    DudoRet ret = ForEachCpuidMask([&](const char *node, const char *key) {
        return ReadView::HoldsNoValue(ctx, node)
                   ? DUDO_S_OK
                   : DudoVmCfgWriteString(ctx, node, ops, key, NULL, changed);
    });
    if (ret < 0) {
        Log("DudoVmCfgWriteCpuid failed ret = %s\n", Dudo_GetErrorText(ret));
    }
    return ret;
}

DudoRet DudoVmCfgWriteGuestIsolation(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    return WriteGroup(ctx, ops, "guestIsolation/", kIsolationRows, changed);
}

DudoRet DudoVmCfgWriteToolsPendingDeployPkg(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    return WriteGroup(ctx, ops, "toolsDeployPkg/", kDeployPkgRows, changed);
}

DudoRet DudoVmCfgWriteCfgState(DudoCtxH ctx, DudoVmCfgDictOps *ops, uint32 cfgVersion,
                               uint32 hwVersion, Bool *changed)
{
    typedef DudoRet (*Step)(DudoCtxH, DudoVmCfgDictOps *, Bool *);
    auto withCfg = [&](DudoRet (*step)(DudoCtxH, DudoVmCfgDictOps *, uint32, Bool *)) {
        return step(ctx, ops, cfgVersion, changed);
    };
    const Step kDevicesFirst[] = {DudoVmCfgWriteVcpu, DudoVmCfgWriteVmi, DudoVmCfgWriteScsiCtlr,
                                  DudoVmCfgWriteMemory};
    const Step kDevicesLast[] = {DudoVmCfgWriteFloppy, DudoVmCfgWriteNic};
    const Step kDevicesAfterUsb[] = {
        DudoVmCfgWriteAudio,       DudoVmCfgWriteSVGA,        DudoVmCfgWriteSerial,
        DudoVmCfgWriteParallel,    DudoVmCfgWriteMouse,       DudoVmCfgWritePciBridge,
        DudoVmCfgWritePciPassthru, DudoVmCfgWriteVMCI,        DudoVmCfgWriteGuestIsolation,
        DudoVmCfgWriteMisc,        DudoVmCfgWriteRollingTiers};
    const Step kGroups[] = {DudoVmCfgWritePriority,
                            DudoVmCfgWriteSharedFolders,
                            DudoVmCfgWriteVNC,
                            DudoVmCfgWriteApplianceView,
                            DudoVmCfgWriteHgfsUsability,
                            DudoVmCfgWriteSeamwork,
                            DudoVmCfgWriteNotificationArea,
                            DudoVmCfgWriteManagedUpdate,
                            DudoVmCfgWriteNvramFileExists,
                            DudoVmCfgWriteToolScripts,
                            DudoVmCfgWriteToolPolicies,
                            DudoVmCfgWriteToolsPendingDeployPkg,
                            DudoVmCfgWritePowerType};
    // The pass's dictionary is held for the pass: its many calls take the lock once.
    DictionaryLock held((Dictionary *)ops->data);
    ReadView view(ctx);
    DevicePass devices(ctx);
    DudoRet ret = DUDO_S_OK;
    for (Step step : kDevicesFirst) {
        ret = ret < 0 ? ret : step(ctx, ops, changed);
    }
    ret = ret < 0 ? ret : withCfg(DudoVmCfgWriteScsi);
    ret = ret < 0 ? ret : withCfg(DudoVmCfgWriteIde);
    for (Step step : kDevicesLast) {
        ret = ret < 0 ? ret : step(ctx, ops, changed);
    }
    ret = ret < 0 ? ret : DudoVmCfgWriteUsbCtlr(ctx, ops, hwVersion, changed);
    for (Step step : kDevicesAfterUsb) {
        ret = ret < 0 ? ret : step(ctx, ops, changed);
    }
    ret = ret < 0 ? ret : withCfg(DudoVmCfgWriteUndopoint);
    ret = ret < 0 ? ret : withCfg(DudoVmCfgWriteOpt);
    for (Step step : kGroups) {
        ret = ret < 0 ? ret : step(ctx, ops, changed);
    }
    ret = ret < 0 ? ret : DudoVmCfgWriteCpuid(ctx, ops, changed);
    if (ret < 0) {
        Log("DudoVmCfg_CfgWrite failed ret = %s\n", Dudo_GetErrorText(ret));
        return ret;
    }
    return DUDO_S_OK;
}

DudoRet DudoVmCfg_CfgWrite(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    DudoVmCfgKeepPath keep(ctx);
    // The pass's dictionary is held for the pass: its many calls take the lock once.
    DictionaryLock held((Dictionary *)ops->data);
    ReadView view(ctx);
    char element[DUDO_PATH_BUF_SIZE] = "all/#";
    DudoRet ret = DUDO_S_OK;
    while (ret >= 0 && ReadView::NextSibling(ctx, element, element) == DUDO_S_OK) {
        std::string e = element;
        if (e.back() != '/') {
            e += "/";
        }
        char *key = NULL;
        char *value = NULL;
        ret = Dudo_AllocGet(ctx, NULL, (e + "key").c_str(), &key);
        if (ret >= 0 && key != NULL && key[0] != '\0') {
            ret = Dudo_AllocGet(ctx, NULL, (e + "value").c_str(), &value);
            // The source refuses names that would break the file's lines.
            ret = ret < 0 ? ret : ops->setAny(ops->data, value == NULL ? "" : value, key);
        }
        free(key);
        free(value);
    }
    *changed = TRUE;
    if (ret < 0) {
        Log("DudoVmCfg_CfgWrite failed ret = %s\n", Dudo_GetErrorText(ret));
    }
    return ret;
}
