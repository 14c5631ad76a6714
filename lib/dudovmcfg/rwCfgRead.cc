// The VM configuration's reader: the main reader with its general keys and CPUID masks, the
// device element model with the readers of the devices, and the readers of the grouped
// settings and lists, called in their fixed order.
#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base64.h"
#include "des.h"
#include "dudovmcfgInt.h"
#include "hwversion.h"
#include "log.h"
#include "offRBTree.h"
#include "panic.h"
#include "productState.h"
#include "rwCfgTables.h"

using namespace dudovmcfg_rw;

// The list is built on the first call and kept until the program ends, so the reference stays
// good. Five leaves, four registers and two variants give 40 masks, the plain one before its _amd
// twin. Leaf 80000001 with edx and the AMD variant, for example, gives the node
// "cpuid/cpuid_81_edx_amd" and the key "cpuid.80000001.edx.amd": the node takes the short leaf
// name, the key the full one.
const std::vector<CpuidMask> &dudovmcfg_rw::CpuidMasks()
{
    static const std::vector<CpuidMask> kMasks = [] {
        static const struct {
            const char *leaf;
            const char *shortName;
        } kLeaves[] = {
            {"0", "0"}, {"1", "1"}, {"80000000", "80"}, {"80000001", "81"}, {"80000008", "88"}};
        std::vector<CpuidMask> masks;
        for (const auto &leaf : kLeaves) {
            for (const char *reg : {"eax", "ebx", "ecx", "edx"}) {
                for (const char *amd : {"", "_amd"}) {
                    masks.push_back(
                        {Joined({"cpuid/cpuid_", leaf.shortName, "_", reg, amd}).c_str(),
                         Joined({"cpuid.", leaf.leaf, ".", reg, *amd ? ".amd" : ""}).c_str()});
                }
            }
        }
        return masks;
    }();
    return kMasks;
}

namespace {

DudoRet Failed(const char *reader, DudoRet ret)
{
    // Only negative results count as failures here. The value goes back unchanged either way, so a
    // reader can end with this call, and a status such as DUDO_S_FALSE passes through without a
    // log line.
    if (ret < 0) {
        Log("%s failed ret = %s\n", reader, Dudo_GetErrorText(ret));
    }
    return ret;
}

// The absolute paths of the nodes below one node, whose own path is made once: each node's
// name is written after it, so that every set takes an absolute path and the context's current
// path stays where the reader found it. A path given out holds until the next one.
class Below {
public:
    // The node at the context's current path.
    explicit Below(DudoCtxH ctx)
    {
        // Names are later written straight after this path with no separator added, so the
        // context's current path has to end in one for the results to name nodes below it.
        Dudo_GetCurrentPath(ctx, path_);
        len_ = strlen(path_);
    }
    // The node at rel ("name/" or "name/name/") below another.
    Below(const Below &above, std::string_view rel) : len_(above.len_)
    {
        // Only the bytes of the path are copied, without the terminator, which Append then writes.
        // len_ must already hold the length of the upper path, since Append starts writing at that
        // offset. The new object has its own buffer, so later names asked of the upper one do not
        // disturb it.
        memcpy(path_, above.path_, len_);
        len_ = Append(rel);
    }
    Below(const Below &) = delete;
    Below &operator=(const Below &) = delete;

    // The path of the node name below this one.
    const char *operator()(std::string_view name)
    {
        // The length that Append returns is dropped here, so len_ still marks the end of the
        // node's own path and the next name overwrites this one. Two calls on the same object
        // within one argument list would therefore both point at a single text.
        Append(name);
        return path_;
    }

private:
    // Writes text after the node's path and gives the length it ends at. A path too long for
    // the store is cut where it is still too long, so that the store refuses it as it refuses
    // the join of a relative path past its length.
    size_t Append(std::string_view text)
    {
        // One byte is kept for the terminator. The subtraction cannot wrap, because len_ comes
        // from strlen of this buffer or from an earlier Append and so is at most sizeof path_ - 1;
        // at that limit n is 0 and the path stays as it is.
        size_t n = std::min(text.size(), sizeof path_ - 1 - len_);
        memcpy(path_ + len_, text.data(), n);
        path_[len_ + n] = '\0';
        return len_ + n;
    }

    // With twice the store's path size, a path cut to fit this buffer is still longer than the
    // store's own buffer could hold.
    char path_[2 * DUDO_PATH_BUF_SIZE];
    size_t len_;
};

// One device element: the common nodes of the element model.
struct Element {
    std::string path;  // "dev/#_<name>/"
    const char *cls;
    // The stem of the device's keys in the source, for example "scsi0" or "ide0:1". Readers append
    // the setting to it, as in "serial0.startConnected".
    std::string key;
    std::string name;
    // Each kind of device counts from its own base, for example 20001 for disks, 30001 for CD-ROMs
    // and 40001 for floppies. The bases lie at least 10000 apart and the readers here handle far
    // fewer units than that, so the ranges do not meet. A new kind of device needs a base of its
    // own.
    int32 ix;
    // Besides the "media" node, this decides whether BeginElement reads the two connection
    // settings of the element.
    bool removable = false;
};

// Adds the element (below the val node at) to the visited set, when there is one, and sets
// its common nodes.
DudoRet BeginElement(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited, Below &at,
                     const Element &e)
{
    // visited is NULL when the tree held no device elements before the reading, as there is then
    // nothing to prune. The key is the relative path with its closing "/", the form in which
    // PruneDevices looks it up. An element missing from this set is removed at the end of the
    // reading if it was there before.
    if (visited != NULL && OffRBTree_Find(visited, e.path.c_str()) == NULL) {
        OffRBTree_Insert(visited, e.path.c_str(), 0);
    }
    // The pattern used throughout the readers: once ret is negative the later steps are skipped
    // and the first error is what comes out. The arguments of a skipped step are not evaluated
    // either, so no further keys are fetched.
    DudoRet ret = DudoVmCfgSetIntIfChanged(ctx, at("ix"), e.ix);
    ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, at("name"), e.name.c_str());
    ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, at("key"), e.key.c_str());
    ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, at("class"), e.cls);
    ret = ret < 0 ? ret
                  : DudoVmCfgSetIfChanged(ctx, at("media"), e.removable ? "removable" : "fixed");
    // Only removable devices have connection nodes. Both settings default to TRUE, so a device
    // whose file entry says nothing of them starts connected and may be controlled from the guest.
    if (ret >= 0 && e.removable) {
        ret = DudoVmCfgReadBool(ctx, at("media/removable/startConnected"), ops,
                                Joined({e.key, ".startConnected"}).c_str(), TRUE);
        ret = ret < 0 ? ret
                      : DudoVmCfgReadBool(
                            ctx, at("media/removable/allowGuestConnectionControl"), ops,
                            Joined({e.key, ".allowGuestConnectionControl"}).c_str(), TRUE);
    }
    return ret;
}

// The rows below the node at, in their order, or in that of the indexes in order where given.
DudoRet ReadClassNodes(DudoCtxH ctx, DudoVmCfgDictOps *ops, Below &at, const ClassNode *nodes,
                       size_t n, std::string_view prefix = {}, const uint16_t *order = NULL)
{
    DudoRet ret = DUDO_S_OK;
    // The prefix and a row's key are joined with nothing between them, so the dot must be in one
    // of the two: "floppy0" goes with ".autodetect", while other callers pass a prefix that ends
    // in a dot. With the empty default the row's key is already the whole key.
    HeadAndTails keys(prefix);
    for (size_t i = 0; ret >= 0 && i < n; i++) {
        // When order is given it must hold n indexes, each below n. It changes only the sequence
        // in which the rows are read, not which rows are read.
        const ClassNode &c = nodes[order != NULL ? order[i] : i];
        const char *key = keys.With(c.key);
        // The default is kept as text for each type and is converted here: atoi for integers, and
        // a first character of '1' for TRUE. Integer and boolean rows therefore need a default
        // that is not NULL, while string rows may have NULL, as the disk's "baseUrl" row does.
        switch (c.type) {
            case NODE_STRING:
                ret = DudoVmCfgReadString(ctx, at(c.node), ops, key, c.def);
                break;
            case NODE_INT:
                ret = DudoVmCfgReadInt(ctx, at(c.node), ops, key, atoi(c.def));
                break;
            case NODE_BOOL:
                ret = DudoVmCfgReadBool(ctx, at(c.node), ops, key, c.def[0] == '1');
                break;
            case NODE_ENUM:
                ret = DudoVmCfgReadEnum(ctx, at(c.node), ops, key, c.def, c.pairs);
                break;
        }
    }
    return ret;
}

// N is deduced from the array itself, so a row added to a table is read with no count to update.
// Tables held as a pointer or a vector go to ReadClassNodes with their size instead.
template <size_t N>
DudoRet ReadRows(DudoCtxH ctx, DudoVmCfgDictOps *ops, Below &at, const ClassNode (&nodes)[N],
                 std::string_view prefix = {})
{
    return ReadClassNodes(ctx, ops, at, nodes, N, prefix);
}

// Whether node a's path sorts before b's as the store keeps them, each ended by "/".
bool NodeBefore(const char *a, const char *b)
{
    // This skips the common start; what follows decides. Counting the end of a path as "/" differs
    // from strcmp: for "foo" and "foo-bar" the comparison is '/' (0x2f) against '-' (0x2d), so
    // "foo-bar" comes first, where strcmp would put "foo" first.
    while (*a != '\0' && *a == *b) {
        a++;
        b++;
    }
    // The casts make bytes from 0x80 up sort after ASCII whether or not char is signed on the
    // platform.
    unsigned char x = *a != '\0' ? (unsigned char)*a : '/';
    unsigned char y = *b != '\0' ? (unsigned char)*b : '/';
    // The second part settles "foo" against "foo/bar", where both sides yield '/': the path that
    // has ended, the parent, goes first. Two equal paths give false in both directions, which the
    // sort needs for a valid ordering.
    return x < y || (x == y && *a == '\0' && *b != '\0');
}

// The indexes of a table's rows in the order of their nodes, for a reader whose rows may be
// read in any order: each new entry of the transaction then goes beside the one made before
// it, where the table's order sent the search for its place across the tree.
template <const auto &kRows>
const auto &InNodeOrder()
{
    constexpr size_t n = std::size(kRows);
    // Each table gets its own instance of this template, so its order is sorted once, on first
    // use, and shared by later readings. The indexes are 16 bits wide, which limits a table to
    // 65536 rows.
    static const std::array<uint16_t, n> order = [] {
        std::array<uint16_t, n> o;
        for (size_t i = 0; i < n; i++) {
            o[i] = (uint16_t)i;
        }
        // The sort is stable, so rows that name the same node keep the order of the table and the
        // later one is still read last.
        std::stable_sort(o.begin(), o.end(), [](uint16_t a, uint16_t b) {
            return NodeBefore(kRows[a].node, kRows[b].node);
        });
        return o;
    }();
    return order;
}

// The rows of a table below the node at, in the order of their nodes.
template <const auto &kRows>
DudoRet ReadRowsInNodeOrder(DudoCtxH ctx, DudoVmCfgDictOps *ops, Below &at)
{
    return ReadClassNodes(ctx, ops, at, kRows, std::size(kRows), {}, InNodeOrder<kRows>().data());
}

// A device element below the val node at, with the rows below it.
template <size_t N>
DudoRet ReadSingleDevice(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited,
                         const char *reader, const Element &e, const ClassNode (&nodes)[N])
{
    // The two paths are built from the context's current path, which has to be the val node. No
    // present key is asked here: a caller whose device may be absent must return before this call,
    // since the call marks the element as filled.
    Below val(ctx);
    Below at(val, e.path);
    DudoRet ret = BeginElement(ctx, ops, visited, at, e);
    ret = ret < 0 ? ret : ReadRows(ctx, ops, at, nodes);
    return Failed(reader, ret);
}

// The string value fetched from the source, set as it stands (no type-mismatch fallback).
DudoRet SetFetched(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *node,
                   std::initializer_list<std::string_view> key, const char *def)
{
    DudoVmCfgText value(ops, def, Joined(key).c_str());
    return DudoVmCfgSetIfChanged(ctx, node, value.text);
}

// The devices at indexes 0 to count - 1 whose present key is TRUE; fill(index, key, ordinal,
// val) fills one, val the node the reader was called at.
template <typename Fill>
DudoRet ReadIndexed(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *reader, int count,
                    const char *keyBase, Fill fill)
{
    Below val(ctx);
    // Counts the devices found, not the slots looked at. With scsi0 and scsi2 present the ordinals
    // are 0 and 1, so the elements get the indexes 150001 and 150002 while their paths and names
    // keep the slots 0 and 2.
    int ordinal = 0;
    DudoRet ret = DUDO_S_OK;
    std::string key = keyBase;  // the device's key: the base and the index
    const size_t baseLen = key.size();
    for (int i = 0; ret >= 0 && i < count; i++) {
        char digits[16];
        // Cuts the former index off again, so "scsi0" becomes "scsi" before the next index is
        // added. The one string is reused over the whole loop.
        key.resize(baseLen);
        // to_chars writes no terminator, so the length has to come from the pointer it returns.
        // Sixteen bytes are enough for any int in decimal.
        key.append(digits, std::to_chars(digits, digits + sizeof digits, i).ptr - digits);
        // A device whose present key is missing counts as absent. It is not put in the visited
        // set, so an element left from an earlier reading is pruned later.
        if (!ops->getBool(ops->data, FALSE, Joined({key, ".present"}).c_str())) {
            continue;
        }
        // key is passed by reference and changes with the next index, so fill must copy it if it
        // needs it for longer, as Element does with its own string. A negative result ends the
        // loop.
        ret = fill(i, key, ordinal++, val);
    }
    return Failed(reader, ret);
}

DudoRet ReadMiscRow(DudoCtxH ctx, DudoVmCfgDictOps *ops, Below &at, const MiscRow &row)
{
    // The pointer leads into the buffer of at, so nothing else may be asked of at before the node
    // has been set.
    const char *node = at(row.node);
    switch (row.type) {
        case MISC_STRING:
            return row.plain ? DudoVmCfgReadStringPlain(ctx, node, ops, row.key, row.def)
                             : DudoVmCfgReadString(ctx, node, ops, row.key, row.def);
        case MISC_INT:
            return DudoVmCfgReadInt(ctx, node, ops, row.key, atoi(row.def));
        case MISC_BOOL:
            return row.plain ? DudoVmCfgReadBoolPlain(ctx, node, ops, row.key, row.def[0] == '1')
                             : DudoVmCfgReadBool(ctx, node, ops, row.key, row.def[0] == '1');
        case MISC_ENUM:
            return DudoVmCfgReadEnum(ctx, node, ops, row.key, row.def, row.pairs);
    }
    // Reached only for a row whose type is none of the four above. The reading then fails with
    // this error instead of passing over the row.
    return DUDO_E_INVALID_ARG;
}

const MiscRow &MiscRowOf(MiscSpecial special)
{
    // Gives the first row marked with this special value. The callers name rows that must be in
    // kMiscRows, so a table without such a row ends the program at abort() rather than giving a
    // reading with a gap.
    for (const MiscRow &row : kMiscRows) {
        if (row.special == special) {
            return row;
        }
    }
    abort();
}

DudoRet ReadDisplayName(DudoCtxH ctx, DudoVmCfgDictOps *ops, Below &at, const char *fileName)
{
    // Without a file name there is no fallback for the display name, so the node is left as it is,
    // even if the file holds a display name.
    if (fileName == NULL) {
        return DUDO_S_OK;
    }
    // NULL as the default tells a missing name from a stated one, but both a missing and an empty
    // name fall back to fileName. The text belongs to this function and is freed only after the
    // set, because it may be the value being set.
    char *name = ops->getStringPlain(ops->data, NULL, "displayName");
    DudoRet ret =
        DudoVmCfgSetIfChanged(ctx, at("name"), name == NULL || name[0] == '\0' ? fileName : name);
    free(name);
    return ret;
}

// Old guest names move to their current form; the rest is kept in lower case. The text is
// mapped before it is set, so that reading an unchanged file sets nothing.
DudoRet ReadGuestOS(DudoCtxH ctx, DudoVmCfgDictOps *ops, Below &at, const MiscRow &row)
{
    static const struct {
        const char *from;
        const char *to;
    } kRenames[] = {{"nt4", "winnt"},
                    {"win2000", "win2000pro"},
                    {"winxp", "winxphome"},
                    {"whistler", "winxphome"}};
    char *value = ops->getString(ops->data, row.def, row.key);
    // The text is copied and cut to 256 bytes, and a NULL value becomes an empty text. After this
    // the fetched string is no longer needed and can be freed at once.
    std::string text = value == NULL ? "" : std::string(value).substr(0, 256);
    free(value);
    std::string mapped;
    for (const auto &r : kRenames) {
        // The whole text has to match, without regard to case: "WinXP" becomes "winxphome", but
        // "winXPPro" matches no row and is only turned to lower case, as "winxppro".
        if (strcasecmp(text.c_str(), r.from) == 0) {
            mapped = r.to;
        }
    }
    // No target in the table is empty, so an empty result means that no rename applied.
    if (mapped.empty()) {
        for (char c : text) {
            // tolower is defined only for values of unsigned char and EOF, so the cast is needed
            // for bytes from 0x80 up where char is signed.
            mapped += (char)tolower((unsigned char)c);
        }
    }
    return DudoVmCfgSetIfChanged(ctx, at(row.node), mapped.c_str());
}

DudoRet ReadManagedVM(DudoCtxH ctx, DudoVmCfgDictOps *ops, Below &at, const MiscRow &row)
{
    const char *choices[] = {"UNKNOWN", "TRUE", "FALSE", NULL};
    char *value = ops->getStringEnum(ops->data, row.def, choices, row.key);
    DudoRet ret = DudoVmCfgSetIfChanged(ctx, at(row.node), value);
    free(value);
    return ret;
}

DudoRet ReadSpecialRow(DudoCtxH ctx, DudoVmCfgDictOps *ops, Below &at, const char *fileName,
                       const MiscRow &row)
{
    DudoRet ret;
    switch (row.special) {
        // The ACPI row is read first, and the APM row follows only if the ACPI key is not TRUE.
        // When the loop over the table comes to the APM row itself, it falls to the default case
        // and does nothing, so this is the one place that reads it.
        case MISC_BATTERY_ACPI:
            ret = ReadMiscRow(ctx, ops, at, row);
            if (ret >= 0 && !ops->getBool(ops->data, FALSE, row.key)) {
                ret = ReadMiscRow(ctx, ops, at, MiscRowOf(MISC_BATTERY_APM));
            }
            return ret;
        case MISC_DISPLAY_NAME:
            return ReadDisplayName(ctx, ops, at, fileName);
        case MISC_GUEST_OS:
            return ReadGuestOS(ctx, ops, at, row);
        // The same arrangement as for the battery, except that the second row is read when the
        // first row's key is not set in the file, whatever value a stated key has.
        case MISC_EXTENDED_CONFIG:
            ret = ReadMiscRow(ctx, ops, at, row);
            if (ret >= 0 && ops->notSet(ops->data, row.key)) {
                ret = ReadMiscRow(ctx, ops, at, MiscRowOf(MISC_CASTREL_FILE));
            }
            return ret;
        case MISC_MANAGED_VM:
            return ReadManagedVM(ctx, ops, at, row);
        default:
            // Read with the row that names them.
            return DUDO_S_OK;
    }
}

// The dev/# elements there are before the readers run. The readers make only elements they
// add to the visited set and remove none, so these are all the elements a reader may leave
// unfilled; walked before the readers' sets join the transaction, in one pass.
std::vector<std::string> DeviceElements(DudoCtxH ctx)
{
    std::vector<std::string> elements;
    char element[DUDO_PATH_BUF_SIZE] = "dev/#";
    // The buffer is both the starting point and the result, so each call goes on from the element
    // found before. Any result other than DUDO_S_OK ends the walk.
    while (Dudo_GetNextSibling(ctx, element, element) == DUDO_S_OK) {
        elements.push_back(element);
    }
    return elements;
}

// Removes the elements found before the readers ran that no device reader filled.
DudoRet PruneDevices(DudoCtxH ctx, OffRBTree *visited, const std::vector<std::string> &before)
{
    for (const std::string &element : before) {
        std::string key = element;
        // BeginElement records paths that end in "/", so the look-up key gets one too. Without it
        // a filled element would not be found in the set and would be removed.
        if (key.back() != '/') {
            key += "/";
        }
        // visited must not be NULL if there are elements to check. DudoVmCfg_CfgRead keeps to this
        // by creating the set whenever the list from before is not empty.
        if (OffRBTree_Find(visited, key.c_str()) == NULL) {
            // Removes the element by the path the walk gave. The first failure stops the pruning
            // and goes back to the caller, which leaves the elements after it in place.
            DudoRet ret = Dudo_Unset(ctx, element.c_str());
            if (ret < 0) {
                return ret;
            }
        }
    }
    return DUDO_S_OK;
}

}  // namespace

DudoRet DudoVmCfgReadVcpu(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited)
{
    static const ClassNode kNodes[] = {
        {"class/vcpu/num", "numvcpus", NODE_INT, "1"},
        {"class/vcpu/coresPerSocket", "cpuid.coresPerSocket", NODE_INT, "1"},
        {"class/vcpu/hotAdd", "vcpu.hotadd", NODE_BOOL, "0"},
        {"class/vcpu/hotRemove", "vcpu.hotremove", NODE_BOOL, "0"},
        {"class/vcpu/max", "maxvcpus", NODE_INT, "8"},
    };
    // The values are path, class, key, name and index in that order. removable keeps its default
    // of false, so the element has fixed media and gets no connection nodes. There is no present
    // key for the processors, so this element is made on each reading.
    return ReadSingleDevice(ctx, ops, visited, "DudoVmCfgReadVcpu",
                            {"dev/#_vcpu/", "vcpu", "vcpu", "Processors", 140001}, kNodes);
}

DudoRet DudoVmCfgReadVmi(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited)
{
    // Returning early leaves the element out of the visited set, and that is what makes
    // PruneDevices drop one made by an earlier reading. The VMI ROM has no settings of its own, so
    // when present it gets the common nodes alone.
    if (!ops->getBool(ops->data, FALSE, "vmi.present")) {
        return DUDO_S_OK;
    }
    Element e = {"dev/#_vmi/", "vmi", "vmi", "VMI ROM", 170001};
    Below val(ctx);
    Below at(val, e.path);
    return Failed("DudoVmCfgReadVmi", BeginElement(ctx, ops, visited, at, e));
}

DudoRet DudoVmCfgReadScsiCtlr(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited)
{
    // DudoVmCfgReadScsi goes through the same four controllers when it reads their units, so a
    // change of the limit has to be made in both places.
    return ReadIndexed(
        ctx, ops, "DudoVmCfgReadScsiCtlr", 4, "scsi",
        [&](int i, const std::string &key, int ordinal, Below &val) {
            Element e = {Printf("dev/#_scsiCtlr%d/", i), "scsiCtlr", key,
                         Printf("SCSI Controller %d", i), 150001 + ordinal};
            Below at(val, e.path);
            DudoRet ret = BeginElement(ctx, ops, visited, at, e);
            ret = ret < 0 ? ret
                          : SetFetched(ctx, ops, at("class/scsiCtlr/virtualDev"),
                                       {key, ".virtualDev"}, "buslogic");
            ret = ret < 0 ? ret
                          : SetFetched(ctx, ops, at("class/scsiCtlr/sharedBus"),
                                       {key, ".sharedBus"}, NULL);
            // This index is the controller's number from the file, unlike the element's own "ix",
            // which counts the controllers found. The unit reader writes the same number as
            // "ctlrIx", so the two can be matched.
            return ret < 0 ? ret : DudoVmCfgSetIntIfChanged(ctx, at("class/scsiCtlr/ix"), i);
        });
}

DudoRet DudoVmCfgReadMemory(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited)
{
    static const ClassNode kNodes[] = {
        {"class/memory/sizeMb", "memsize", NODE_INT, "32"},
        {"class/memory/hotAdd", "mem.hotadd", NODE_BOOL, "0"},
        {"class/memory/maxSizeMb", "memory.maxsize", NODE_INT, "0"},
        {"class/memory/maxGrow", "memory.maxgrow", NODE_INT, "16"},
    };
    return ReadSingleDevice(ctx, ops, visited, "DudoVmCfgReadMemory",
                            {"dev/#_memory/", "memory", "memory", "Memory", 10001}, kNodes);
}

DudoRet DudoVmCfgReadUsbCtlr(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited,
                             uint32 hwVersion)
{
    static const ClassNode kNodes[] = {
        {"class/usbCtlr/autoconnectDevices", "usb.generic.autoconnect", NODE_BOOL, "1"},
        {"class/usbCtlr/uhci", "usb.uhci.present", NODE_BOOL, "1"},
        {"class/usbCtlr/allowHID", "usb.generic.allowHID", NODE_BOOL, "0"},
        {"class/usbCtlr/ehci", "ehci.present", NODE_BOOL, "0"},
    };
    // A stated "usb.present" decides by itself. If it is not set, the hardware version decides:
    // the controller is present when that version has USB and does not yet have the
    // "usb.notAlwaysPresent" feature.
    bool present = ops->notSet(ops->data, "usb.present")
                       ? HWVersion_IsSupported(hwVersion, "usb.available") &&
                             !HWVersion_IsSupported(hwVersion, "usb.notAlwaysPresent")
                       : ops->getBool(ops->data, FALSE, "usb.present");
    if (!present) {
        return DUDO_S_OK;
    }
    return ReadSingleDevice(ctx, ops, visited, "DudoVmCfgReadUsbCtlr",
                            {"dev/#_usbCtlr/", "usbCtlr", "usb", "USB Controller", 60001}, kNodes);
}

namespace {

// The sound card's emulation branch, below the class node at.
DudoRet ReadAudioEmulation(DudoCtxH ctx, DudoVmCfgDictOps *ops, Below &at, const char *kind)
{
    bool hdaudio = strcasecmp(kind, "hdaudio") == 0;
    // A kind other than hdaudio and es1371, the empty text included, is read as sb16. That branch
    // takes its device from "sound.device", while the other two take theirs from "sound.fileName".
    if (!hdaudio && strcasecmp(kind, "es1371") != 0) {
        DudoRet ret = DudoVmCfgSetIfChanged(ctx, at("emulation"), "sb16");
        ret = ret < 0 ? ret
                      : DudoVmCfgReadBool(ctx, at("emulation/sb16/autodetect"), ops,
                                          "sound.autodetect", FALSE);
        return ret < 0 ? ret
                       : DudoVmCfgReadString(ctx, at("emulation/sb16/hostdev"), ops, "sound.device",
                                             "/dev/dsp");
    }
    Below branch(at, hdaudio ? "emulation/hdaudio/" : "emulation/es1371/");
    char *hostdev = ops->getString(ops->data, "/dev/dsp", "sound.fileName");
    // A file name of "-1" stands for autodetection, and "sound.autodetect" is then not asked. The
    // text "-1" itself is still stored as the host device below.
    bool autodetect = (hostdev != NULL && strcmp(hostdev, "-1") == 0) ||
                      ops->getBool(ops->data, FALSE, "sound.autodetect");
    DudoRet ret = DudoVmCfgSetIfChanged(ctx, at("emulation"), hdaudio ? "hdaudio" : "es1371");
    ret = ret < 0 ? ret : DudoVmCfgSetBoolIfChanged(ctx, branch("autodetect"), autodetect);
    // hostdev may be NULL here and is freed only after this step, which still uses it.
    ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, branch("hostdev"), hostdev);
    free(hostdev);
    return ret;
}

}  // namespace

DudoRet DudoVmCfgReadAudio(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited,
                           uint32 hwVersion)
{
    if (!ops->getBool(ops->data, FALSE, "sound.present")) {
        return DUDO_S_OK;
    }
    // Both ways give a string on the heap, so the one free() below fits either. With
    // "sound.virtualDev" not set, the hardware version picks es1371 or sb16.
    char *kind =
        ops->notSet(ops->data, "sound.virtualDev")
            ? strdup(HWVersion_IsSupported(hwVersion, "sound.useES1371") ? "es1371" : "sb16")
            : ops->getString(ops->data, "es1371", "sound.virtualDev");
    Element e = {"dev/#_audio/", "audio", "sound", "Audio", 70001, true};
    Below val(ctx);
    Below at(val, e.path);
    Below cls(at, "class/audio/");
    DudoRet ret = BeginElement(ctx, ops, visited, at, e);
    // A NULL kind is passed as an empty text, because strcasecmp needs a real string; the
    // emulation reader then takes its sb16 branch.
    ret = ret < 0 ? ret : ReadAudioEmulation(ctx, ops, cls, kind == NULL ? "" : kind);
    free(kind);
    return Failed("DudoVmCfgReadAudio", ret);
}

DudoRet DudoVmCfgReadSVGA(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited)
{
    static const ClassNode kNodes[] = {
        {"class/svga/autodetect", "svga.autodetect", NODE_BOOL, "1"},
        {"class/svga/numDisplays", "svga.numDisplays", NODE_INT, "1"},
        {"class/svga/maxWidth", "svga.maxWidth", NODE_INT, "2560"},
        {"class/svga/maxHeight", "svga.maxHeight", NODE_INT, "1600"},
        {"class/svga/vramSize", "svga.vramSize", NODE_INT, "16777216"},
        {"class/svga/accel3D", "mks.enable3d", NODE_BOOL, "0"},
    };
    return ReadSingleDevice(ctx, ops, visited, "DudoVmCfgReadSVGA",
                            {"dev/#_svga/", "svga", "svga", "Display", 120001}, kNodes);
}

DudoRet DudoVmCfgReadMouse(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited)
{
    Element e = {"dev/#_mouse/", "mouse", "mouse", "Mouse", 110001};
    Below val(ctx);
    Below at(val, e.path);
    DudoRet ret = BeginElement(ctx, ops, visited, at, e);
    ret = ret < 0 ? ret
                  : DudoVmCfgReadEnum(ctx, at("class/mouse/hostType"), ops, "mouse.hostType",
                                      "autodetect", kMouseTypes);
    ret = ret < 0 ? ret
                  : DudoVmCfgReadString(ctx, at("class/mouse/hostdev"), ops, "mouse.fileName", "");
    return Failed("DudoVmCfgReadMouse", ret);
}

DudoRet DudoVmCfgPciBridge(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited)
{
    // Fifteen slots, 0 to 14.
    return ReadIndexed(
        ctx, ops, "DudoVmCfgPciBridge", 15, "pciBridge",
        [&](int i, const std::string &key, int ordinal, Below &val) {
            Element e = {Printf("dev/#_pciBridge%d/", i), "pciBridge", key,
                         Printf("PCI Bridge %d", i), 160001 + ordinal};
            Below at(val, e.path);
            DudoRet ret = BeginElement(ctx, ops, visited, at, e);
            ret = ret < 0 ? ret : DudoVmCfgSetIntIfChanged(ctx, at("class/pciBridge/ix"), i);
            ret = ret < 0 ? ret
                          : SetFetched(ctx, ops, at("class/pciBridge/virtualDev"),
                                       {key, ".virtualDev"}, "pciBridge");
            return ret < 0 ? ret
                           : DudoVmCfgReadInt(ctx, at("class/pciBridge/functions"), ops,
                                              Joined({key, ".functions"}).c_str(), 1);
        });
}

DudoRet DudoVmCfgPciPassthru(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited)
{
    return ReadIndexed(ctx, ops, "DudoVmCfgPciPassthru", 2, "pciPassthru",
                       [&](int i, const std::string &key, int ordinal, Below &val) {
                           Element e = {Printf("dev/#_pciPassthru%d/", i), "pciPassthru", key,
                                        Printf("PCI Passthrough Device %d", i), 190001 + ordinal};
                           Below at(val, e.path);
                           Below cls(at, "class/pciPassthru/");
                           DudoRet ret = BeginElement(ctx, ops, visited, at, e);
                           ret = ret < 0 ? ret : DudoVmCfgSetIntIfChanged(ctx, cls("ix"), i);
                           // Each of these names serves as both the node and the end of the key,
                           // so "pciPassthru0.vendorId" goes to "class/pciPassthru/vendorId" in
                           // the device's element.
                           for (const char *field : {"deviceId", "vendorId", "systemId", "id"}) {
                               ret = ret < 0 ? ret
                                             : DudoVmCfgReadString(
                                                   ctx, cls(field), ops,
                                                   Joined({key, ".", field}).c_str(), NULL);
                           }
                           return ret;
                       });
}

DudoRet DudoVmCfgReadVMCI(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited)
{
    // Only the device numbered 0 is read, so the path, the key and the class index are fixed
    // rather than built from a loop index.
    if (!ops->getBool(ops->data, FALSE, "vmci0.present")) {
        return DUDO_S_OK;
    }
    Element e = {"dev/#_vmci0/", "vmci", "vmci0", "VMCI", 180001};
    Below val(ctx);
    Below at(val, e.path);
    DudoRet ret = BeginElement(ctx, ops, visited, at, e);
    ret = ret < 0 ? ret : DudoVmCfgSetIntIfChanged(ctx, at("class/vmci/ix"), 0);
    ret = ret < 0 ? ret
                  : DudoVmCfgReadBool(ctx, at("class/vmci/unrestricted"), ops, "vmci0.unrestricted",
                                      FALSE);
    return Failed("DudoVmCfgReadVMCI", ret);
}

DudoRet DudoVmCfgReadMisc(DudoCtxH ctx, const char *fileName, DudoVmCfgDictOps *ops)
{
    Below at(ctx);
    DudoRet ret = DUDO_S_OK;
    // The rows' order has no effect on what they read.
    for (uint16_t i : InNodeOrder<kMiscRows>()) {
        const MiscRow &row = kMiscRows[i];
        // Plain rows go straight from key to node by their type. The special ones need a fallback,
        // a second row or a change of the text, and fileName is used for the display name alone.
        ret = row.special == MISC_PLAIN_ROW ? ReadMiscRow(ctx, ops, at, row)
                                            : ReadSpecialRow(ctx, ops, at, fileName, row);
        if (ret < 0) {
            break;
        }
    }
    return Failed("DudoVmCfgReadMisc", ret);
}

DudoRet DudoVmCfgReadCpuid(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    Below at(ctx);
    DudoRet ret = ForEachCpuidMask([&](const char *node, const char *key) {
        return DudoVmCfgReadString(ctx, at(node), ops, key, NULL);
    });
    return Failed("DudoVmCfgReadCpuid", ret);
}

namespace {

// The grouped settings, in their fixed order.
DudoRet ReadGroups(DudoCtxH ctx, DudoVmCfgDictOps *ops, uint32 cfgVersion)
{
    // The tiers' reader ends a good run with DUDO_S_FALSE. The chain tests for a negative value
    // and not for a difference from DUDO_S_OK, so the next groups are still read.
    DudoRet ret = DudoVmCfgReadRollingTiers(ctx, ops);
    ret = ret < 0 ? ret : DudoVmCfgReadUndopoint(ctx, ops, cfgVersion);
    ret = ret < 0 ? ret : DudoVmCfgReadOpt(ctx, ops, cfgVersion);
    typedef DudoRet (*GroupReader)(DudoCtxH, DudoVmCfgDictOps *);
    const GroupReader kMiddle[] = {DudoVmCfgReadPriority,      DudoVmCfgReadVNC,
                                   DudoVmCfgReadApplianceView, DudoVmCfgReadHgfsUsability,
                                   DudoVmCfgReadSeamwork,      DudoVmCfgReadNotificationArea,
                                   DudoVmCfgReadReadme,        DudoVmCfgReadManagedUpdate};
    const GroupReader kLast[] = {DudoVmCfgReadToolScripts,           DudoVmCfgReadToolPolicies,
                                 DudoVmCfgReadToolsPendingDeployPkg, DudoVmCfgReadPowerType,
                                 DudoVmCfgReadGuestIsolation,        DudoVmCfgReadSharedFolders};
    for (GroupReader read : kMiddle) {
        ret = ret < 0 ? ret : read(ctx, ops);
    }
    // This node is given relative to the context's current path, so the readers before it must
    // leave that path as they found it. The tiers' reader does move it, and holds a
    // DudoVmCfgKeepPath for that reason.
    ret = ret < 0 ? ret : DudoVmCfgReadBool(ctx, "nvramFileExists", ops, "nvramFileExists", FALSE);
    for (GroupReader read : kLast) {
        ret = ret < 0 ? ret : read(ctx, ops);
    }
    return ret;
}

}  // namespace

DudoRet DudoVmCfg_CfgRead(DudoCtxH ctx, const char *fileName, DudoVmCfgDictOps *ops,
                          uint32 cfgVersion, uint32 hwVersion)
{
    typedef DudoRet (*DeviceReader)(DudoCtxH, DudoVmCfgDictOps *, OffRBTree *);
    const DeviceReader kBefore[] = {DudoVmCfgReadVcpu, DudoVmCfgReadVmi, DudoVmCfgReadScsiCtlr,
                                    DudoVmCfgReadMemory};
    const DeviceReader kAfterUnits[] = {DudoVmCfgReadFloppy, DudoVmCfgReadNic};
    const DeviceReader kAfter[] = {DudoVmCfgReadSVGA,  DudoVmCfgReadSerial, DudoVmCfgReadParallel,
                                   DudoVmCfgReadMouse, DudoVmCfgPciBridge,  DudoVmCfgPciPassthru,
                                   DudoVmCfgReadVMCI};
    // This has to come before the first reader. Taken later, the list would also hold the elements
    // made by this reading.
    const std::vector<std::string> elements = DeviceElements(ctx);
    // The elements filled are kept only where there are elements to prune.
    OffRBTree *visited = NULL;
    // A tree that had no device elements needs no record of the filled ones, so visited stays NULL
    // and the readers skip it. Running out of memory here is not returned as an error but ends in
    // Panic.
    if (!elements.empty() && (visited = OffRBTree_Create()) == NULL) {
        Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
    }
    DudoRet ret = DUDO_S_OK;
    for (DeviceReader read : kBefore) {
        ret = ret < 0 ? ret : read(ctx, ops, visited);
    }
    // IDE first: its disks and CD-ROMs take the low numbers.
    int disks = 0;
    int cdroms = 0;
    ret = ret < 0 ? ret : DudoVmCfgReadIde(ctx, ops, &disks, &cdroms, visited);
    // The counters go on from where IDE left them. With one IDE disk and two SCSI disks, the SCSI
    // disks become "Hard Disk 2" and "Hard Disk 3" with the indexes 20002 and 20003. Swapping the
    // two calls would renumber the disks of a machine that has both buses.
    ret = ret < 0 ? ret : DudoVmCfgReadScsi(ctx, ops, &disks, &cdroms, visited);
    for (DeviceReader read : kAfterUnits) {
        ret = ret < 0 ? ret : read(ctx, ops, visited);
    }
    // The USB and audio readers also need the hardware version for their defaults, so they do not
    // fit the DeviceReader type and are called on their own between the two lists.
    ret = ret < 0 ? ret : DudoVmCfgReadUsbCtlr(ctx, ops, visited, hwVersion);
    ret = ret < 0 ? ret : DudoVmCfgReadAudio(ctx, ops, visited, hwVersion);
    for (DeviceReader read : kAfter) {
        ret = ret < 0 ? ret : read(ctx, ops, visited);
    }
    ret = ret < 0 ? ret : DudoVmCfgReadMisc(ctx, fileName, ops);
    ret = ret < 0 ? ret : ReadGroups(ctx, ops, cfgVersion);
    ret = ret < 0 ? ret : DudoVmCfgReadCpuid(ctx, ops);
    // Pruning runs only after all readers have succeeded. After a failure the visited set lacks
    // the devices that were not reached, and elements still wanted would be removed.
    ret = ret < 0 ? ret : PruneDevices(ctx, visited, elements);
    if (ret < 0) {
        Log("DudoVmCfg_CfgRead failed ret = %s\n", Dudo_GetErrorText(ret));
    }
    // Reached after success and failure alike, since no step above returns early.
    if (visited != NULL) {
        OffRBTree_Destroy(visited);
    }
    return ret;
}

namespace {

std::string ListElement(const char *list, int32 index)
{
    char hex[16];
    // The index is written in hexadecimal, while the keys in the file use decimal. Entry 10 of
    // "item" is thus the node "item/#a/", read from the keys that begin with
    // "notificationArea.item10". As to_chars sets no terminator, the end pointer bounds the text.
    char *end = std::to_chars(hex, hex + sizeof hex, (unsigned)index, 16).ptr;
    return std::string(list).append("/#").append(hex, end).append("/");
}

enum UnitKind { UNIT_DISK, UNIT_CDROM, UNIT_PASSTHRU };

// The numbering shared by the IDE and SCSI readers of one reading.
struct UnitCounters {
    // The two pointers lead to the counters of the caller, so the disk and CD-ROM numbers carry
    // over from one bus to the next.
    int *disks;
    int *cdroms;
    // Starts at 0 in each reader. It needs no sharing, because only SCSI units can be of the
    // passthrough kind.
    int passthru = 0;
};

bool IsOneOf(const char *text, std::initializer_list<const char *> choices)
{
    for (const char *choice : choices) {
        // A NULL text matches none of the choices. The comparison ignores case, so "RAWDISK"
        // matches "rawDisk".
        if (text != NULL && strcasecmp(text, choice) == 0) {
            return true;
        }
    }
    return false;
}

// The table's own spelling of a type matched without regard to case.
const char *RawDiskType(const char *type)
{
    for (const char *t : {"rawDisk", "scsi-passthru-rdm", "scsi-nonpassthru-rdm"}) {
        if (strcasecmp(type, t) == 0) {
            return t;
        }
    }
    return NULL;
}

// The disk's nodes below its subclass node at.
DudoRet ReadDisk(DudoCtxH ctx, DudoVmCfgDictOps *ops, Below &at, const std::string &key, bool scsi,
                 const Fetched &type, const Fetched &file)
{
    static const ClassNode kCaches[] = {
        {"baseUrl", ".baseUrl", NODE_STRING, NULL},
        {"writethru", ".writeThrough", NODE_BOOL, "0"},
        {"rcFileName", ".rcFileName", NODE_STRING, NULL},
        {"wcFileName", ".wcFileName", NODE_STRING, NULL},
        {"bcFileName", ".bcFileName", NODE_STRING, NULL},
        {"bcUrl", ".bcUrl", NODE_STRING, NULL},
    };
    DudoRet ret = DudoVmCfgSetIfChanged(ctx, at("file"), file.c_str());
    ret = ret < 0 ? ret : ReadRows(ctx, ops, at, kCaches, key);
    const char *raw = RawDiskType(type.c_str());
    // A raw disk is backed by a host device, others by a file. On SCSI "scsi-passthru-rdm" gives
    // hostif "device" with that text as hostif/device/type; on IDE "rawDisk" gives hostif "device"
    // and no type node; "plainDisk" on either bus gives hostif "file" with flat set to TRUE.
    if (raw != NULL && (scsi || strcmp(raw, "rawDisk") == 0)) {
        ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, at("hostif"), "device");
        if (scsi) {
            ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, at("hostif/device/type"), raw);
        }
    } else {
        ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, at("hostif"), "file");
        ret = ret < 0
                  ? ret
                  : DudoVmCfgSetBoolIfChanged(ctx, at("hostif/file/flat"), type.is("plainDisk"));
    }
    ret = (ret < 0 ? ret
                   : DudoVmCfgReadEnum(ctx, at("mode"), ops, Joined({key, ".mode"}).c_str(),
                                       "persistent", kDiskModes));
    return (ret < 0 ? ret
                    : DudoVmCfgReadBool(ctx, at("ctkEnabled"), ops,
                                        Joined({key, ".ctkEnabled"}).c_str(), FALSE));
}

// The CD-ROM's nodes below its subclass node at.
DudoRet ReadCdrom(DudoCtxH ctx, DudoVmCfgDictOps *ops, Below &at, const std::string &key, bool scsi,
                  const Fetched &type, const Fetched &file)
{
    // An image needs just its kind and its path, so the function ends here and the settings of a
    // host drive are not read.
    if (type.is("cdrom-image")) {
        DudoRet ret = DudoVmCfgSetIfChanged(ctx, at("hostif"), "image");
        return ret < 0 ? ret
                       : DudoVmCfgSetIfChanged(ctx, at("hostif/image/filePath"), file.c_str());
    }
    Bool client = ops->getBool(ops->data, FALSE, Joined({key, ".clientDevice"}).c_str());
    Bool autodetect = ops->getBool(ops->data, FALSE, Joined({key, ".autodetect"}).c_str());
    // This overrides what the file says of autodetection, for IDE alone. For example ide1:0 of
    // type "cdrom-raw" without a file name gets autodetect TRUE and raw TRUE, while a SCSI drive
    // without a name keeps its own autodetect value. A client device is left out, as its drive is
    // not the host's.
    if (!scsi && !client && (file.text == NULL || file.is("auto detect"))) {
        // An IDE drive without a host device follows the host's drive.
        autodetect = TRUE;
    }
    Below device(at, "hostif/device/");
    DudoRet ret = DudoVmCfgSetIfChanged(ctx, at("hostif"), "device");
    ret = ret < 0 ? ret : DudoVmCfgSetBoolIfChanged(ctx, device("clientDevice"), client);
    ret = ret < 0 ? ret : DudoVmCfgSetBoolIfChanged(ctx, device("autodetect"), autodetect);
    ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, device("hostdev"), file.c_str());
    ret = ret < 0 ? ret : DudoVmCfgSetBoolIfChanged(ctx, device("raw"), type.is("cdrom-raw"));
    return (ret < 0 ? ret
                    : DudoVmCfgReadBool(ctx, device("exclusive"), ops,
                                        Joined({key, ".exclusive"}).c_str(), FALSE));
}

UnitKind KindOfUnit(const Fetched &type, bool scsi)
{
    // The first three types are disks on either bus; "ata-hardDisk" counts only on IDE and the
    // three SCSI types only on SCSI. What matches nothing becomes a CD-ROM, so a type that belongs
    // to the other bus, such as "ata-hardDisk" on a SCSI unit, ends up there as well.
    if (IsOneOf(type.c_str(), {"disk", "rawDisk", "plainDisk"}) ||
        (!scsi && type.is("ata-hardDisk")) ||
        (scsi &&
         IsOneOf(type.c_str(), {"scsi-hardDisk", "scsi-passthru-rdm", "scsi-nonpassthru-rdm"}))) {
        return UNIT_DISK;
    }
    return scsi && type.is("scsi-passthru") ? UNIT_PASSTHRU : UNIT_CDROM;
}

// One IDE or SCSI unit that is present, below the val node val.
DudoRet ReadUnit(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited, Below &val, bool scsi,
                 int ctlr, int unit, UnitCounters *counters)
{
    const char *cls = scsi ? "scsiDev" : "ideDev";
    char key[DUDO_PATH_BUF_SIZE];
    FormatNumbers(key, scsi ? "scsi%d:%d" : "ide%d:%d", {ctlr, unit});
    // A unit that is present but states no type is a disk.
    Fetched type(ops, {key, ".deviceType"}, "disk");
    Fetched file(ops, {key, ".fileName"}, NULL);
    UnitKind kind = KindOfUnit(type, scsi);
    // The path, the name and the index are filled in below, once the kind is known. Disks are
    // fixed media; CD-ROMs and passthrough units are removable.
    Element e = {"", cls, key, "", 0, kind != UNIT_DISK};
    // The offset skips the bus name at the start of the key, 4 characters for "scsi" and 3 for
    // "ide". The key "scsi1:3" leaves "1:3" and gives "dev/#_scsiDev1:3/".
    e.path = Joined({"dev/#_", cls, key + (scsi ? 4 : 3), "/"}).c_str();
    const char *subclass = "cdrom";
    if (kind == UNIT_DISK) {
        // The counter is raised after its value is taken, so the first disk has ordinal 0, the
        // name "Hard Disk 1" and the index 20001.
        int ordinal = (*counters->disks)++;
        e.name = Printf("Hard Disk %d", ordinal + 1);
        e.ix = 20001 + ordinal;
        subclass = "disk";
    } else if (kind == UNIT_CDROM) {
        int ordinal = (*counters->cdroms)++;
        e.name = Printf("CD-ROM %d", ordinal + 1);
        e.ix = 30001 + ordinal;
    } else {
        e.name = "Generic SCSI";
        e.ix = 100001 + counters->passthru++;
        subclass = "passthru";
    }
    // Three nested nodes with a buffer each: the element, its class branch and its subclass
    // branch. For a disk on IDE the last one ends in "class/ideDev/subclass/disk/".
    Below at(val, e.path);
    Below base(at, Joined({"class/", cls, "/"}).c_str());
    Below sub(base, Joined({"subclass/", subclass, "/"}).c_str());
    DudoRet ret = BeginElement(ctx, ops, visited, at, e);
    ret = ret < 0 ? ret : DudoVmCfgSetIntIfChanged(ctx, base("ctlrIx"), ctlr);
    ret = ret < 0 ? ret : DudoVmCfgSetIntIfChanged(ctx, base("ix"), unit);
    ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, base("subclass"), subclass);
    if (ret < 0) {
        return ret;
    }
    switch (kind) {
        case UNIT_DISK:
            return ReadDisk(ctx, ops, sub, key, scsi, type, file);
        case UNIT_CDROM:
            return ReadCdrom(ctx, ops, sub, key, scsi, type, file);
        case UNIT_PASSTHRU:
            return DudoVmCfgSetIfChanged(ctx, sub("hostdev"), file.c_str());
    }
    return DUDO_E_INVALID_ARG;
}

}  // namespace

DudoRet DudoVmCfgReadIde(DudoCtxH ctx, DudoVmCfgDictOps *ops, int *diskCount, int *cdromCount,
                         OffRBTree *visited)
{
    UnitCounters counters = {diskCount, cdromCount};
    Below val(ctx);
    DudoRet ret = DUDO_S_OK;
    // Two channels with two units each. Unlike SCSI, no present key is asked for the channel
    // itself.
    for (int c = 0; ret >= 0 && c < 2; c++) {
        for (int u = 0; ret >= 0 && u < 2; u++) {
            char present[DUDO_PATH_BUF_SIZE];
            FormatNumbers(present, "ide%d:%d.present", {c, u});
            if (ops->getBool(ops->data, FALSE, present)) {
                ret = ReadUnit(ctx, ops, visited, val, false, c, u, &counters);
            }
        }
    }
    return Failed("DudoVmCfgReadIde", ret);
}

DudoRet DudoVmCfgReadScsi(DudoCtxH ctx, DudoVmCfgDictOps *ops, int *diskCount, int *cdromCount,
                          OffRBTree *visited)
{
    UnitCounters counters = {diskCount, cdromCount};
    Below val(ctx);
    DudoRet ret = DUDO_S_OK;
    for (int c = 0; ret >= 0 && c < 4; c++) {
        char present[DUDO_PATH_BUF_SIZE];
        FormatNumbers(present, "scsi%d.present", {c});
        // The units of a controller that is absent are not looked at, so "scsi1:0.present" has no
        // effect unless "scsi1.present" is TRUE. Elements such units had before are pruned.
        if (!ops->getBool(ops->data, FALSE, present)) {
            continue;
        }
        for (int u = 0; ret >= 0 && u < 16; u++) {
            FormatNumbers(present, "scsi%d:%d.present", {c, u});
            if (ops->getBool(ops->data, FALSE, present)) {
                ret = ReadUnit(ctx, ops, visited, val, true, c, u, &counters);
            }
        }
    }
    return Failed("DudoVmCfgReadScsi", ret);
}

DudoRet DudoVmCfgReadFloppy(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited)
{
    Below val(ctx);
    int ordinal = 0;
    DudoRet ret = DUDO_S_OK;
    for (int i = 0; ret >= 0 && i < 2; i++) {
        std::string key = Printf("floppy%d", i);
        // The first drive is present unless the file says otherwise, the second only if the file
        // says so. This default by drive is what ReadIndexed does not offer, as it takes FALSE for
        // each index.
        if (!ops->getBool(ops->data, i == 0, Joined({key, ".present"}).c_str())) {
            continue;
        }
        Fetched type(ops, {key, ".fileType"}, "device");
        Fetched file(ops, {key, ".fileName"}, DudoVmCfgFloppyHostDeviceName(i).c_str());
        // The name follows the drive's number and the index follows the count of drives found.
        // With only floppy1 present the element is "Floppy 2" with the index 40001.
        Element e = {Printf("dev/#_floppy%d/", i), "floppy",          key,
                     Printf("Floppy %d", i + 1),   40001 + ordinal++, true};
        Below at(val, e.path);
        Below cls(at, "class/floppy/");
        ret = BeginElement(ctx, ops, visited, at, e);
        ret = ret < 0 ? ret : DudoVmCfgSetIntIfChanged(ctx, cls("ix"), i);
        // The file's type "device" stays "device" in the tree and "file" becomes "image". With
        // another type the element keeps its common nodes and its class index, and no backing is
        // set.
        if (ret >= 0 && type.is("device")) {
            static const ClassNode kDevice[] = {
                {"hostif/device/autodetect", ".autodetect", NODE_BOOL, "0"},
                {"hostif/device/clientDevice", ".clientDevice", NODE_BOOL, "0"},
            };
            ret = DudoVmCfgSetIfChanged(ctx, cls("hostif"), "device");
            ret = ret < 0 ? ret
                          : DudoVmCfgSetIfChanged(ctx, cls("hostif/device/hostdev"), file.c_str());
            ret = ret < 0 ? ret : ReadRows(ctx, ops, cls, kDevice, key);
        } else if (ret >= 0 && type.is("file")) {
            ret = DudoVmCfgSetIfChanged(ctx, cls("hostif"), "image");
            ret = ret < 0 ? ret
                          : DudoVmCfgSetIfChanged(ctx, cls("hostif/image/filePath"), file.c_str());
            ret = (ret < 0 ? ret
                           : DudoVmCfgReadBool(ctx, cls("hostif/image/readonly"), ops,
                                               Joined({key, ".readonly"}).c_str(), FALSE));
        }
    }
    return Failed("DudoVmCfgReadFloppy", ret);
}

namespace {

// A port's file type through the source's enumeration getter.
char *PortType(DudoVmCfgDictOps *ops, const std::string &key, const char **choices)
{
    // "device" is the default for a port that states no type. The result is the caller's to free,
    // and it may be NULL, which both port readers treat as "device".
    return ops->getStringEnum(ops->data, "device", choices, Joined({key, ".fileType"}).c_str());
}

// The port's backing below its class node at.
DudoRet ReadSerialBacking(DudoCtxH ctx, DudoVmCfgDictOps *ops, Below &at, const std::string &key,
                          const char *type, const Fetched &file)
{
    DudoRet ret = DudoVmCfgSetIfChanged(ctx, at("hostif"), type);
    // The type is both the value of hostif and the name of the branch below it, for example
    // "hostif/pipe/". The string joined here lives only for this statement, which is enough
    // because Below copies it into its buffer.
    Below node(at, std::string("hostif/") + type + "/");
    if (strcmp(type, "device") == 0) {
        ret = (ret < 0 ? ret
                       : DudoVmCfgReadBool(ctx, node("autodetect"), ops,
                                           Joined({key, ".autodetect"}).c_str(), FALSE));
        return ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, node("hostdev"), file.c_str());
    }
    if (strcmp(type, "file") == 0) {
        return ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, node("filePath"), file.c_str());
    }
    // Pipes and network ports share this last part and differ in names. For serial0 a pipe puts
    // its file name in "hostif/pipe/filePath" and reads "serial0.pipe.endPoint"; a network port
    // puts it in "hostif/network/url" and reads "serial0.network.endPoint". Only the network port
    // also has a vspcPath.
    bool pipe = strcmp(type, "pipe") == 0;
    if (!pipe && strcmp(type, "network") != 0) {
        return ret;  // thinprint has no further nodes
    }
    ret =
        (ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, node(pipe ? "filePath" : "url"), file.c_str()));
    Joined endPoint({key, pipe ? ".pipe.endPoint" : ".network.endPoint"});
    ret = (ret < 0 ? ret
                   : DudoVmCfgReadEnum(ctx, node("endPoint"), ops, endPoint.c_str(), "server",
                                       pipe ? kEndPoints : kNetworkEndPoints));
    ret = (ret < 0 ? ret
                   : DudoVmCfgReadBool(ctx, node("tryNoRxLoss"), ops,
                                       Joined({key, ".tryNoRxLoss"}).c_str(), FALSE));
    if (!pipe) {
        ret = (ret < 0 ? ret
                       : DudoVmCfgReadString(ctx, node("vspcPath"), ops,
                                             Joined({key, ".vspc"}).c_str(), NULL));
    }
    return ret;
}

}  // namespace

DudoRet DudoVmCfgReadSerial(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited)
{
    return ReadIndexed(
        ctx, ops, "DudoVmCfgReadSerial", 4, "serial",
        [&](int i, const std::string &key, int ordinal, Below &val) {
            static const char *kTypes[] = {"device", "file", "thinprint", "pipe", "network", NULL};
            // The string is used until the backing has been read, so it is freed at the end. The
            // steps between do not return early, which is why the one free() is enough.
            char *type = PortType(ops, key, kTypes);
            Fetched file(ops, {key, ".fileName"}, NULL);
            Element e = {Printf("dev/#_serial%d/", i), "serial",        key,
                         Printf("Serial %d", i + 1),   90001 + ordinal, true};
            Below at(val, e.path);
            Below cls(at, "class/serial/");
            DudoRet ret = BeginElement(ctx, ops, visited, at, e);
            ret = ret < 0 ? ret : DudoVmCfgSetIntIfChanged(ctx, cls("ix"), i);
            ret = (ret < 0 ? ret
                           : DudoVmCfgReadBool(ctx, cls("yieldCpuOnPoll"), ops,
                                               Joined({key, ".yieldOnMsrRead"}).c_str(), FALSE));
            ret = ret < 0
                      ? ret
                      : ReadSerialBacking(ctx, ops, cls, key, type == NULL ? "device" : type, file);
            free(type);
            return ret;
        });
}

DudoRet DudoVmCfgReadParallel(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited)
{
    return ReadIndexed(
        ctx, ops, "DudoVmCfgReadParallel", 3, "parallel",
        [&](int i, const std::string &key, int ordinal, Below &val) {
            static const char *kTypes[] = {"device", "file", NULL};
            char *type = PortType(ops, key, kTypes);
            // The type is reduced to a flag, so the string can be freed before the early return of
            // the file branch. Whatever is not "file", NULL included, counts as a device.
            bool device = type == NULL || strcmp(type, "file") != 0;
            free(type);
            Fetched file(ops, {key, ".fileName"}, NULL);
            Element e = {Printf("dev/#_parallel%d/", i), "parallel",      key,
                         Printf("Parallel %d", i + 1),   80001 + ordinal, true};
            Below at(val, e.path);
            Below cls(at, "class/parallel/");
            DudoRet ret = BeginElement(ctx, ops, visited, at, e);
            ret = ret < 0 ? ret : DudoVmCfgSetIntIfChanged(ctx, cls("ix"), i);
            if (!device) {
                ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, cls("hostif"), "file");
                return ret < 0
                           ? ret
                           : DudoVmCfgSetIfChanged(ctx, cls("hostif/file/filePath"), file.c_str());
            }
            static const ClassNode kDevice[] = {
                {"hostif/device/autodetect", ".autodetect", NODE_BOOL, "0"},
                {"hostif/device/bidirectional", ".bidirectional", NODE_BOOL, "1"},
            };
            ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, cls("hostif"), "device");
            ret = ret < 0 ? ret
                          : DudoVmCfgSetIfChanged(ctx, cls("hostif/device/hostdev"), file.c_str());
            return ret < 0 ? ret : ReadRows(ctx, ops, cls, kDevice, key);
        });
}

namespace {

DudoRet SetIfFetched(DudoCtxH ctx, const char *node, const Fetched &value)
{
    // A key the file lacks leaves the node alone, where a plain set would store a value for it.
    // The adapter's network name and its switch and port identifiers are handled this way.
    return value.text == NULL ? DUDO_S_OK : DudoVmCfgSetIfChanged(ctx, node, value.c_str());
}

DudoRet ReadNicBacking(DudoCtxH ctx, DudoVmCfgDictOps *ops, Below &at, const std::string &key,
                       const Fetched &switchId, const Fetched &networkName,
                       const std::string &devName)
{
    Fetched connection(ops, {key, ".connectionType"}, "bridged");
    // The first test that holds decides the backing, so the order matters: a switch identifier
    // beats a network name, and both beat the stated connection type. An adapter with a network
    // name and the type "nat" is thus stored as "networkName".
    if (!switchId.empty()) {
        return DudoVmCfgSetIfChanged(ctx, at("hostif"), "dvs");
    }
    if (!networkName.empty()) {
        return DudoVmCfgSetIfChanged(ctx, at("hostif"), "networkName");
    }
    // Both the type and an accepted device name are needed. With the type "monitor_dev" but no
    // such name, none of the later tests holds either, and the adapter ends up as "bridged" on
    // /dev/ziriz0.
    if (!devName.empty() && connection.is("monitor_dev")) {
        return DudoVmCfgSetIfChanged(ctx, at("hostif"), "monitor_dev");
    }
    if (connection.is("custom")) {
        Fetched vnet(ops, {key, ".vnet"}, NULL);
        DudoRet ret = DudoVmCfgSetIfChanged(ctx, at("hostif"), "custom");
        // The same network is stored twice, as the common backingName and in the branch of the
        // custom kind. The pvn case below does the same with its identifier.
        ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, at("backingName"), vnet.c_str());
        ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, at("hostif/custom/ziriz"), vnet.c_str());
        ret = ret < 0 ? ret
                      : DudoVmCfgReadString(ctx, at("bsdName"), ops,
                                            Joined({key, ".bsdName"}).c_str(), NULL);
        return (ret < 0 ? ret
                        : DudoVmCfgReadString(ctx, at("displayName"), ops,
                                              Joined({key, ".displayName"}).c_str(), NULL));
    }
    if (connection.is("pvn")) {
        Fetched pvn(ops, {key, ".pvnID"}, NULL);
        DudoRet ret = DudoVmCfgSetIfChanged(ctx, at("hostif"), "pvn");
        ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, at("backingName"), pvn.c_str());
        return ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, at("hostif/pvn/pvnID"), pvn.c_str());
    }
    // The values for a type that none of the tests knows. The tree's spelling may differ from the
    // file's: "hostonly" is stored as "hostOnly", with /dev/ziriz1 behind it.
    const char *hostif = "bridged";
    const char *backing = "/dev/ziriz0";
    if (connection.is("hostonly")) {
        hostif = "hostOnly";
        backing = "/dev/ziriz1";
    } else if (connection.is("nat")) {
        hostif = "nat";
        backing = "/dev/ziriz8";
    }
    DudoRet ret = DudoVmCfgSetIfChanged(ctx, at("hostif"), hostif);
    return ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, at("backingName"), backing);
}

// The MAC address: a static one from ".address", a generated one from ".generatedAddress".
DudoRet ReadNicAddress(DudoCtxH ctx, DudoVmCfgDictOps *ops, Below &at, const std::string &key)
{
    Fetched type(ops, {key, ".addressType"}, NULL);
    const char *tag = NULL;
    const char *addressKey = NULL;
    if (type.text != NULL && strcmp(type.text, "static") == 0) {
        tag = "static";
        addressKey = ".address";
    } else if (type.is("generated") || type.is("zorv")) {
        // The tree takes the table's spelling.
        tag = type.is("zorv") ? "zorv" : "generated";
        addressKey = ".generatedAddress";
    }
    // Without a known address type both nodes are still set, to "none" and to an empty address, so
    // an address from an earlier reading does not stay in the tree.
    if (tag == NULL) {
        DudoRet ret = DudoVmCfgSetIfChanged(ctx, at("addressType"), "none");
        return ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, at("address"), "");
    }
    Fetched address(ops, {key, addressKey}, NULL);
    DudoRet ret = DudoVmCfgSetIfChanged(ctx, at("addressType"), tag);
    return ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, at("address"), address.c_str());
}

// An adapter type the tree does not know stays unset, so the writer leaves the file's text.
DudoRet ReadNicEmulation(DudoCtxH ctx, Below &at, const char *emulation)
{
    DudoRet ret = DudoVmCfgSetIfChanged(ctx, at("emulation"), emulation);
    // Only a refusal of the value itself is dealt with here; success and other errors go back as
    // they are. One unknown adapter type therefore does not fail the whole reading.
    if (ret != DUDO_E_TYPE_MISMATCH) {
        return ret;
    }
    Log("DudoVmCfgReadNic: adapter type \"%s\" kept as the file has it\n", emulation);
    return Dudo_Unset(ctx, at("emulation"));
}

DudoRet ReadNicClass(DudoCtxH ctx, DudoVmCfgDictOps *ops, Below &at, const std::string &key)
{
    Fetched emulation(ops, {key, ".virtualDev"}, "vlance");
    Fetched devNameRaw(ops, {key, ".devName"}, NULL);
    // A device name that IsHostNicName refuses is replaced by an empty text. The node is then set
    // to that, and ReadNicBacking cannot choose "monitor_dev" with it.
    std::string devName =
        devNameRaw.text != NULL && IsHostNicName(devNameRaw.text) ? devNameRaw.text : "";
    Fetched networkName(ops, {key, ".networkName"}, NULL);
    Fetched switchId(ops, {key, ".dvs.switchId"}, NULL);
    Fetched portId(ops, {key, ".dvs.portId"}, NULL);
    Fetched portgroupId(ops, {key, ".dvs.portgroupId"}, NULL);
    int32 features = ops->getLong(ops->data, 0, Joined({key, ".features"}).c_str());

    DudoRet ret = ReadNicEmulation(ctx, at, emulation.c_str());
    ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, at("devName"), devName.c_str());
    ret = ret < 0 ? ret : SetIfFetched(ctx, at("networkName"), networkName);
    ret = ret < 0 ? ret : SetIfFetched(ctx, at("switchId"), switchId);
    ret = ret < 0 ? ret : SetIfFetched(ctx, at("portId"), portId);
    ret = ret < 0 ? ret : SetIfFetched(ctx, at("portgroupId"), portgroupId);
    ret = ret < 0 ? ret
                  : DudoVmCfgReadInt(ctx, at("cnxId"), ops,
                                     Joined({key, ".dvs.connectionId"}).c_str(), 0);
    // A value of 0 and a missing key look the same here, and neither sets the node.
    if (features != 0) {
        ret = ret < 0 ? ret : DudoVmCfgSetIntIfChanged(ctx, at("features"), features);
    }
    static const ClassNode kFlags[] = {
        {"wakeOnLanEnabled", ".wakeOnPcktRcv", NODE_BOOL, "1"},
        {"noUPT", ".noUPT", NODE_BOOL, "0"},
    };
    ret = ret < 0 ? ret : ReadRows(ctx, ops, at, kFlags, key);
    ret = ret < 0 ? ret : ReadNicBacking(ctx, ops, at, key, switchId, networkName, devName);
    ret = ret < 0 ? ret : ReadNicAddress(ctx, ops, at, key);
    static const ClassNode kLink[] = {
        {"linkStatePropagation/enable", ".linkStatePropagation.enable", NODE_BOOL, "0"},
        {"wifi/enabled", ".wifi.enabled", NODE_BOOL, "0"},
    };
    return ret < 0 ? ret : ReadRows(ctx, ops, at, kLink, key);
}

}  // namespace

DudoRet DudoVmCfgReadNic(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited)
{
    return ReadIndexed(ctx, ops, "DudoVmCfgReadNic", 10, "ethernet",
                       [&](int i, const std::string &key, int ordinal, Below &val) {
                           // The tree and the file use different names and counts: ethernet0
                           // becomes the element "dev/#_nic0/" with the name "Ethernet 1".
                           // Adapters 0 to 9 are looked at.
                           Element e = {Printf("dev/#_nic%d/", i),    "nic",           key,
                                        Printf("Ethernet %d", i + 1), 50001 + ordinal, true};
                           Below at(val, e.path);
                           Below cls(at, "class/nic/");
                           DudoRet ret = BeginElement(ctx, ops, visited, at, e);
                           ret = ret < 0 ? ret : DudoVmCfgSetIntIfChanged(ctx, cls("ix"), i);
                           return ret < 0 ? ret : ReadNicClass(ctx, ops, cls, key);
                       });
}

namespace {

// Read only: written by no writer.
const ClassNode kIsolationReadOnlyRows[] = {
    {"statusMsgsDisable", "tools.statusMsgs.disable", NODE_BOOL, "0"},
    {"powerPoliciesDisable", "isolation.tools.powerPolicies.disable", NODE_BOOL, "0"},
};

// Reads the rows below the group's node.
template <size_t N>
DudoRet ReadGroup(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *group,
                  const ClassNode (&rows)[N])
{
    Below val(ctx);
    // The group's name must end in "/", as the names of the rows are written directly after it.
    Below at(val, group);
    return ReadRows(ctx, ops, at, rows);
}

}  // namespace

DudoRet DudoVmCfgReadPriority(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    return Failed("DudoVmCfgReadPriority", ReadGroup(ctx, ops, "priority/", kPriorityRows));
}

DudoRet DudoVmCfgReadApplianceView(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    return Failed("DudoVmCfgReadApplianceView",
                  ReadGroup(ctx, ops, "applianceView/", kApplianceViewRows));
}

DudoRet DudoVmCfgReadSeamwork(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    return Failed("DudoVmCfgReadSeamwork", ReadGroup(ctx, ops, "seamwork/", kSeamworkRows));
}

DudoRet DudoVmCfgReadToolScripts(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    return Failed("DudoVmCfgReadToolScripts", ReadGroup(ctx, ops, "toolScripts/", kToolScriptRows));
}

DudoRet DudoVmCfgReadToolPolicies(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    return Failed("DudoVmCfgReadToolPolicies",
                  ReadGroup(ctx, ops, "toolPolicies/", kToolPolicyRows));
}

DudoRet DudoVmCfgReadToolsPendingDeployPkg(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    return Failed("DudoVmCfgReadToolsPendingDeployPkg",
                  ReadGroup(ctx, ops, "toolsDeployPkg/", kDeployPkgRows));
}

DudoRet DudoVmCfgReadGuestIsolation(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    Below val(ctx);
    Below at(val, "guestIsolation/");
    // Both tables are read below the same node. Each is sorted on its own, so the order of nodes
    // holds within a table and not across the two.
    DudoRet ret = ReadRowsInNodeOrder<kIsolationRows>(ctx, ops, at);
    return ret < 0 ? ret : ReadRowsInNodeOrder<kIsolationReadOnlyRows>(ctx, ops, at);
}

DudoRet DudoVmCfgReadPowerType(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    Below val(ctx);
    Below at(val, "powerType/");
    return Failed("DudoVmCfgReadPowerType", ReadRows(ctx, ops, at, kPowerTypeRows));
}

DudoRet DudoVmCfgReadHgfsUsability(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    static const ClassNode kRoots[] = {
        {"mapRootShare", "hgfs.mapRootShare", NODE_BOOL, "0"},
        {"linkRootShare", "hgfs.linkRootShare", NODE_BOOL, "0"},
    };
    Below val(ctx);
    Below at(val, "hgfsUsability/");
    DudoRet ret = ReadRows(ctx, ops, at, kRoots);
    // The list is emptied before it is filled, so entries beyond the new count do not remain from
    // an earlier reading. The row tables only set nodes and would not remove them.
    ret = ret < 0 ? ret : Dudo_Unset(ctx, at("redirectShellFolder"));
    const char *countKey = "hgfs.redirectShellFolder.maxNum";
    // The loop runs to the bounded count and not to the raw number in the file, which may be of
    // any size.
    int32 count = DudoVmCfgBoundedCount("DudoVmCfgReadHgfsUsability", countKey,
                                        ops->getLong(ops->data, 0, countKey));
    for (int32 i = 0; ret >= 0 && i < count; i++) {
        Below element(at, ListElement("redirectShellFolder", i));
        ret = ReadRows(ctx, ops, element, kRedirectedFolderRows,
                       Printf("hgfs.redirectShellFolder%d", i));
    }
    return Failed("DudoVmCfgReadHgfsUsability", ret);
}

DudoRet DudoVmCfgReadNotificationArea(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    static const ClassNode kArea[] = {
        {"enabled", "notificationArea.enabled", NODE_BOOL, "1"},
        {"numItems", "notificationArea.numItems", NODE_INT, "0"},
    };
    Below val(ctx);
    Below at(val, "notificationArea/");
    DudoRet ret = ReadRows(ctx, ops, at, kArea);
    // The count has two uses: the row above stores it in the node "numItems", while the loop below
    // runs to its bounded form.
    const char *countKey = "notificationArea.numItems";
    int32 count = DudoVmCfgBoundedCount("DudoVmCfgReadNotificationArea", countKey,
                                        ops->getLong(ops->data, 0, countKey));
    for (int32 i = 0; ret >= 0 && i < count; i++) {
        Below element(at, ListElement("item", i));
        ret = ReadRows(ctx, ops, element, kNotificationItemRows,
                       Printf("notificationArea.item%d", i));
    }
    if (ret < 0) {
        Log("%s: failed ret = %s\n", "DudoVmCfgReadNotificationArea", Dudo_GetErrorText(ret));
    }
    return ret;
}

DudoRet DudoVmCfgReadManagedUpdate(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    static const ClassNode kCustom[] = {
        {"value", "managedUpdate.custom.value", NODE_STRING, ""},
    };
    Below val(ctx);
    Below version(val, "managedUpdate/version/");
    DudoRet ret = ReadRows(ctx, ops, version, kManagedVersionRows);
    const char *countKey = "managedUpdate.version.history.maxNum";
    int32 count = DudoVmCfgBoundedCount("DudoVmCfgReadManagedUpdate", countKey,
                                        ops->getLong(ops->data, 0, countKey));
    for (int32 i = 0; ret >= 0 && i < count; i++) {
        // The list lies below the version node, so entry 0 is "managedUpdate/version/history/#0/",
        // and its rows take their keys from the prefix "managedUpdate.version.history0.".
        Below element(version, ListElement("history", i));
        ret = ReadRows(ctx, ops, element, kHistoryRows,
                       Printf("managedUpdate.version.history%d.", i));
    }
    Below custom(val, "managedUpdate/custom/");
    ret = ret < 0 ? ret : ReadRows(ctx, ops, custom, kCustom);
    return Failed("DudoVmCfgReadManagedUpdate", ret);
}

DudoRet DudoVmCfgReadSharedFolders(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    Below val(ctx);
    // The whole list is dropped and built again from the file, so folders no longer present
    // vanish. If the removal fails, the loop does not start and the error is returned.
    DudoRet ret = Dudo_Unset(ctx, val("sharedFolder"));
    const char *countKey = "sharedFolder.maxNum";
    int32 count = DudoVmCfgBoundedCount("DudoVmCfgReadSharedFolders", countKey,
                                        ops->getLong(ops->data, 0, countKey));
    for (int32 i = 0; ret >= 0 && i < count; i++) {
        std::string prefix = Printf("sharedFolder%d.", i);
        if (!ops->getBool(ops->data, FALSE, (prefix + "present").c_str())) {
            continue;  // the list keeps the file's indexes, gaps included
        }
        Below element(val, ListElement("sharedFolder", i));
        // The first row of the table is passed over here. The offset of the pointer and the
        // reduced size belong together: changing one alone would read past the end of the table or
        // leave out its last row.
        ret = ReadClassNodes(ctx, ops, element, kSharedFolderRows + 1,
                             std::size(kSharedFolderRows) - 1, prefix);
    }
    return Failed("DudoVmCfgReadSharedFolders", ret);
}

DudoRet DudoVmCfgReadRollingTiers(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    // This reader moves the context's current path further down, and the readers after it start
    // from the val node, so the path has to be kept and put back on each way out.
    DudoVmCfgKeepPath keep(ctx);
    const char *countKey = "snapshot.numRollingTiers";
    int32 stated = ops->getLong(ops->data, 0, countKey);
    int32 count = DudoVmCfgBoundedCount("DudoVmCfgReadRollingTiers", countKey, stated);
    // The tree gets the number as the file states it, while the loop uses the bounded one. The
    // node is relative to the val node, so this step must come before the current path is changed.
    DudoRet ret = DudoVmCfgSetIntIfChanged(ctx, "snapshot/numRollingTiers/", stated);
    ret = ret < 0 ? ret : Dudo_SetCurrentPath(ctx, "snapshot/rollingTier/");
    std::set<std::string> kept;
    // This takes its path from the context's current one and so must be made after the change to
    // "snapshot/rollingTier/". If that change failed, ret is negative and no tier is read through
    // it.
    Below tiers(ctx);
    for (int32 i = 0; ret >= 0 && i < count; i++) {
        char name[DUDO_PATH_BUF_SIZE];
        char path[DUDO_PATH_BUF_SIZE];
        FormatNumbers(name, "#%x/", {i});
        strcpy(path, name);  // what a failed look-up leaves
        // The absolute path is what the clean-up below compares, since the names found by the walk
        // may be written differently from the ones formatted here.
        ret = Dudo_GetAbsPath(ctx, name, path);
        kept.insert(path);
        Below at(tiers, name);
        ret = ret < 0 ? ret : DudoVmCfgSetIntIfChanged(ctx, at("index/"), i);
        ret = ret < 0 ? ret : ReadRows(ctx, ops, at, kRollingTierRows, Printf("rollingTier%d.", i));
    }
    // Tiers beyond the new count go.
    std::vector<std::string> stale;
    char element[DUDO_PATH_BUF_SIZE] = "#";
    // The walk only collects; the removal waits for its own loop, so the walk is not continued
    // from an element that has just been removed. With tiers #0 to #3 in the tree and a new count
    // of 2, kept holds the first two and the other two become stale.
    while (ret >= 0 && Dudo_GetNextSibling(ctx, element, element) == DUDO_S_OK) {
        char abs[DUDO_PATH_BUF_SIZE];
        std::string key = element;
        if (key.back() != '/') {
            key += "/";
        }
        if (Dudo_GetAbsPath(ctx, key.c_str(), abs) >= 0 && kept.count(abs) == 0) {
            stale.push_back(key);
        }
    }
    for (const std::string &path : stale) {
        ret = ret < 0 ? ret : Dudo_Unset(ctx, path.c_str());
    }
    // Success is reported as DUDO_S_FALSE and not as DUDO_S_OK, so callers have to test for a
    // negative value.
    return ret < 0 ? Failed("DudoVmCfgReadRollingTiers", ret) : DUDO_S_FALSE;
}

namespace {

DudoRet ReadGroupRows(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *group,
                      const std::vector<ClassNode> &rows)
{
    Below val(ctx);
    Below at(val, group);
    return ReadClassNodes(ctx, ops, at, rows.data(), rows.size());
}

// Overwrites a secret before its memory goes back.
void Wipe(void *data, size_t size)
{
    // Writing through a volatile pointer keeps the compiler from dropping the writes as useless,
    // which it could otherwise do for memory that is not read again before it is freed.
    volatile unsigned char *bytes = (volatile unsigned char *)data;
    for (size_t i = 0; i < size; i++) {
        bytes[i] = 0;
    }
}

void FreeSecret(char *text)
{
    if (text != NULL) {
        // The length is taken from the terminator, so the wipe covers the text itself and not
        // spare bytes behind it. It has to come before free(), after which the memory may no
        // longer be touched.
        Wipe(text, strlen(text));
        free(text);
    }
}

// The remote-display key of a password: the Base64 text of the encryption key schedule of its
// first 8 bytes, as the display protocol's authentication uses it. NULL when out of memory.
char *VncKeyOfPassword(char *password)
{
    // The block starts as zeros, so a password shorter than 8 bytes is filled up with them. Of a
    // longer one only the first 8 bytes count: from a password of 10 characters the last two have
    // no effect.
    uint8 block[8] = {0};
    if (password != NULL) {
        memcpy(block, password, std::min<size_t>(strlen(password), sizeof block));
    }
    // The function takes over the password and wipes and frees it as soon as its bytes are in the
    // block, so the caller must not use it afterwards.
    FreeSecret(password);
    uint32 schedule[DES_SCHEDULE_WORDS];
    Des_SetKey(block, DES_ENCRYPT_MODE, schedule);
    Wipe(block, sizeof block);
    char *text = NULL;
    // After a failure the pointer is set to NULL, whatever the encoder left in it, and the caller
    // takes NULL as out of memory. After success the text is the caller's to free.
    if (!Base64_EasyEncode((const uint8 *)schedule, sizeof schedule, &text)) {
        text = NULL;
    }
    Wipe(schedule, sizeof schedule);
    return text;
}

// A readme is read only when it is a plain name in the VM's folder with a document ending.
bool IsSafeReadmeName(const char *name)
{
    // Both kinds of slash are refused on each platform, along with the two directory names, so the
    // name cannot lead into another folder.
    if (name == NULL || name[0] == '\0' || strchr(name, '/') != NULL ||
        strchr(name, '\\') != NULL || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
        return false;
    }
    size_t len = strlen(name);
    for (const char *ending : {".txt", ".doc", ".docx", ".htm", ".html", ".rtf"}) {
        size_t n = strlen(ending);
        // The name must be longer than its ending, so ".txt" alone is refused. For "notes.TXT" the
        // length is 9 and the ending 4, so the text from offset 5 is compared, without regard to
        // case, and matches.
        if (len > n && strcasecmp(name + len - n, ending) == 0 &&
            ((unsigned char)name[len - n] & 0xc0) != 0x80) {
            return true;
        }
    }
    return false;
}

}  // namespace

DudoRet DudoVmCfgReadUndopoint(DudoCtxH ctx, DudoVmCfgDictOps *ops, uint32 cfgVersion)
{
    return Failed("DudoVmCfgReadUndopoint",
                  ReadGroupRows(ctx, ops, "undopoint/", UndopointRows(cfgVersion)));
}

DudoRet DudoVmCfgReadOpt(DudoCtxH ctx, DudoVmCfgDictOps *ops, uint32 cfgVersion)
{
    return Failed("DudoVmCfgReadOpt", ReadGroupRows(ctx, ops, "opt/", OptRows(cfgVersion, true)));
}

DudoRet DudoVmCfgReadVNC(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    Below val(ctx);
    Below at(val, "vnc/");
    DudoRet ret = ReadRows(ctx, ops, at, kVncRows);
    char *key = NULL;
    // A password in the file takes precedence over a key already stored there. The key made from
    // it is written back to the source as well as to the tree; without a password the stored key
    // is read as it stands.
    if (ret >= 0 && !ops->notSet(ops->data, kVncPasswordKey)) {
        key = VncKeyOfPassword(ops->getString(ops->data, NULL, kVncPasswordKey));
        if (key == NULL) {
            ret = DUDO_E_NO_MEMORY;
        } else {
            ops->setString(ops->data, key, kVncKeyKey);
        }
    } else if (ret >= 0) {
        key = ops->getString(ops->data, NULL, kVncKeyKey);
    }
    // key may be NULL here if the file has neither a password nor a key. It is freed after this
    // step on success and on failure.
    ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, at("key"), key);
    free(key);
    return Failed("DudoVmCfgReadVNC", ret);
}

DudoRet DudoVmCfgReadReadme(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    const char *countKey = "readme.numFiles";
    int32 count = DudoVmCfgBoundedCount("DudoVmCfgReadReadme", countKey,
                                        ops->getLong(ops->data, 0, countKey));
    Below val(ctx);
    DudoRet ret = DUDO_S_OK;
    for (int32 i = 0; ret >= 0 && i < count; i++) {
        std::string key = Printf("readme%d.fileName", i);
        Below element(val, ListElement("readme", i));
        Fetched name(ops, {key}, "");
        // The name is fetched once for this check and read again by the call that sets the node. A
        // refused item is logged and passed over without failing the reading, and the items after
        // it keep their own indexes.
        if (IsSafeReadmeName(name.c_str())) {
            ret = DudoVmCfgReadString(ctx, element("fileName"), ops, key.c_str(), NULL);
        } else {
            Log("%s: skipping potentially unsafe readme item %s\n", "DudoVmCfgReadReadme",
                name.c_str());
        }
    }
    return Failed("DudoVmCfgReadReadme", ret);
}
