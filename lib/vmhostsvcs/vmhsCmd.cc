// Command registries, the dispatch of written ops and the status writers.
#include "vmhsCmd.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dudoCmdInfo.h"
#include "dudoCnx.h"
#include "impersonate.h"
#include "log.h"
#include "msg.h"
#include "str.h"
#include "vm_assert.h"
#include "vmhsInt.h"

namespace {

// The op's name is its key in the table: the caller's name where it outlives the registry (a
// table's), else ownName's bytes.
struct OpRegistration {
    VMHSCmdBinding binding;
    Bool onWorker;
    Bool impersonate;
    std::unique_ptr<char[]> ownName;
};

// The ops of one table by name. An op stays where it was put until the table goes (a command
// on a worker holds its binding), in blocks of the ops registered together; an index of open
// slots, never more than half of them used, finds each by the hash of its name.
class OpTable {
public:
    const OpRegistration *Find(std::string_view name) const
    {
        if (slots_.empty()) {
            return NULL;
        }
        const Op *op = slots_[SlotOf(name, Hash(name))];
        return op != NULL ? &op->reg : NULL;
    }

    // Room for count more ops put in one block, and index slots for them.
    void Reserve(size_t count)
    {
        if (count == 0) {
            return;
        }
        blocks_.push_back({std::unique_ptr<Op[]>(new Op[count]), 0, count});
        size_t slots = slots_.empty() ? 16 : slots_.size();
        while ((live_ + count) * 2 > slots) {
            slots *= 2;
        }
        if (slots != slots_.size()) {
            Rehash(slots);
        }
    }

    // The registration of the new op name (ownName holds its bytes when given), or NULL when
    // the table binds name already.
    OpRegistration *Add(std::string_view name, std::unique_ptr<char[]> ownName)
    {
        if ((live_ + 1) * 2 > slots_.size()) {
            Rehash(slots_.empty() ? 16 : slots_.size() * 2);
        }
        uint32 hash = Hash(name);
        Op *&slot = slots_[SlotOf(name, hash)];
        if (slot != NULL) {
            return NULL;
        }
        if (blocks_.empty() || blocks_.back().used == blocks_.back().count) {
            Reserve(1);
        }
        Block &block = blocks_.back();
        Op *op = &block.ops[block.used++];
        op->name = name;
        op->hash = hash;
        op->reg.ownName = std::move(ownName);
        slot = op;
        live_++;
        return &op->reg;
    }

    // Whether the table bound name; its op's room is kept until the table goes.
    bool Erase(std::string_view name)
    {
        Op *op = slots_.empty() ? NULL : slots_[SlotOf(name, Hash(name))];
        if (op == NULL) {
            return false;
        }
        op->erased = true;
        live_--;
        Rehash(slots_.size());
        return true;
    }

    bool Empty() const { return live_ == 0; }

private:
    struct Op {
        OpRegistration reg;
        std::string_view name;
        uint32 hash = 0;
        bool erased = false;
    };
    struct Block {
        std::unique_ptr<Op[]> ops;
        size_t used;
        size_t count;
    };

    // Eight bytes of the name at a time (the last eight end it, over bytes taken before),
    // each step's high bits folded into its low ones: a slot is the hash's low bits.
    static uint32 Hash(std::string_view name)
    {
        const uint64 kMix = 0x9E3779B97F4A7C15ull;
        const char *text = name.data();
        size_t size = name.size();
        uint64 hash = size;
        auto step = [&](uint64 word) {
            hash = (hash ^ word) * kMix;
            hash ^= hash >> 32;
        };
        if (size < sizeof(uint64)) {
            uint64 word = 0;
            for (size_t i = 0; i < size; i++) {
                word = word << 8 | (unsigned char)text[i];
            }
            step(word);
            return (uint32)hash;
        }
        uint64 word;
        for (size_t i = 0; i + sizeof word < size; i += sizeof word) {
            memcpy(&word, text + i, sizeof word);
            step(word);
        }
        memcpy(&word, text + size - sizeof word, sizeof word);
        step(word);
        return (uint32)hash;
    }

    // The slot of the op named name, or the free slot where it goes.
    size_t SlotOf(std::string_view name, uint32 hash) const
    {
        size_t mask = slots_.size() - 1;
        size_t i = hash & mask;
        for (; slots_[i] != NULL; i = (i + 1) & mask) {
            if (slots_[i]->hash == hash && slots_[i]->name == name) {
                break;
            }
        }
        return i;
    }

    void Rehash(size_t count)
    {
        slots_.assign(count, NULL);
        for (const Block &block : blocks_) {
            for (size_t j = 0; j < block.used; j++) {
                Op *op = &block.ops[j];
                if (!op->erased) {
                    size_t mask = count - 1;
                    size_t i = op->hash & mask;
                    while (slots_[i] != NULL) {
                        i = (i + 1) & mask;
                    }
                    slots_[i] = op;
                }
            }
        }
    }

    std::vector<Block> blocks_;
    std::vector<Op *> slots_;
    size_t live_ = 0;
};

const char kTooManyConcurrent[] =
    "@&!*@*@(msg.vmhs.tooManyConcurrent)Too many concurrent operations in progress. Please try "
    "again later";

}  // namespace

struct VMHSCmdCtx {
    DudoCtxH ctx = NULL;
    std::map<std::string, OpTable, std::less<>> trees;  // "<tree>cmd/" -> ops
    VMHSState *owner = NULL;
    VMHSVM *vm = NULL;  // the VM the commands belong to; NULL for other trees
    // The table VMHSCmd_RegisterOps found or made last, by its name as given, and its ops; NULL
    // once the current path is set again or a table is dropped.
    std::string lastTable;
    OpTable *lastOps = NULL;
};

namespace {

typedef void (*DispatchFn)(VMHSCmdCtx *registry, DudoUpdateInfo *updates);

void Trampoline(void *cbCtx, void *fn, DudoUpdateInfo *updates)
{
    reinterpret_cast<DispatchFn>(fn)(static_cast<VMHSCmdCtx *>(cbCtx), updates);
}

// The three paths of a registered name: the op name, the table's op path and its key.
struct OpPaths {
    char opName[DUDO_PATH_BUF_SIZE];
    char opTable[DUDO_PATH_BUF_SIZE];  // "<tree>cmd/##/op/"
    char key[DUDO_PATH_BUF_SIZE];      // "<tree>cmd/"
};

DudoRet ResolveOpPaths(DudoCtxH ctx, const char *name, OpPaths *paths)
{
    char abs[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_GetAbsPath(ctx, name, abs);
    if (ret >= 0) {
        ret = Dudo_GetLeafName(abs, paths->opName);
    }
    if (ret >= 0) {
        ret = Dudo_GetParentPath(abs, paths->opTable);
    }
    if (ret >= 0) {
        ret = Dudo_JoinPath(abs, "../../..", paths->key);
    }
    return ret < 0 ? ret : DUDO_S_OK;
}

void FailCmd(DudoCtxH ctx, const char *opPath, DudoRet code, const char *message)
{
    Log("Cmd %s failed: %s\n", opPath, message);
    VMHSCmd_SetError(ctx, opPath, code, "%s", message);
}

// The user-visible text of a failed start: the catalogue text for a refused start.
void FailStart(DudoCtxH ctx, const char *opPath, DudoRet code)
{
    if (code == DUDO_E_BAD_STATE) {
        char *text = Msg_GetString(kTooManyConcurrent);
        FailCmd(ctx, opPath, code, text != NULL ? text : kTooManyConcurrent);
        free(text);
    } else {
        FailCmd(ctx, opPath, code, Dudo_GetErrorText(code));
    }
}

void RunInline(VMHSCmdCtx *registry, const OpRegistration &reg, const char *opPath,
               const char *user)
{
    if (user != NULL && !Impersonate_Do(user, NULL)) {
        FailCmd(registry->ctx, opPath, DUDO_E_ACCESS_DENIED, "Unable to impersonate the user");
        return;
    }
    DudoCtxH clone = NULL;
    DudoRet ret = Dudo_CloneCtx(registry->ctx, DUDO_CLONE_USER, &clone);
    if (ret < 0) {
        FailCmd(registry->ctx, opPath, ret, Dudo_GetErrorText(ret));
    } else {
        Dudo_SuspendCallbacks(registry->ctx, TRUE);
        Dudo_SetCurrentPath(clone, opPath);
        VMHSCmdInvoke(&reg.binding, clone, opPath);
        Dudo_SuspendCallbacks(registry->ctx, FALSE);
        Dudo_FreeCtx(clone);
    }
    if (user != NULL && !Impersonate_Undo()) {
        Panic("Unable to revert from impersonation\n");
    }
}

void DispatchOne(VMHSCmdCtx *registry, const DudoUpdateInfo *update)
{
    char mount[DUDO_PATH_BUF_SIZE];
    if (update->action != DUDO_ACTION_SET || update->value == NULL || update->value[0] == '\0' ||
        DudoCnx_GetMountConnection(registry->ctx->db, update->path, mount) == DUDO_S_OK) {
        return;
    }
    char opPath[DUDO_PATH_BUF_SIZE];
    char key[DUDO_PATH_BUF_SIZE];
    if (Dudo_JoinPath(update->path, update->value, opPath) < 0 ||
        Dudo_JoinPath(update->path, "../..", key) < 0) {
        return;
    }
    auto table = registry->trees.find(key);
    if (table == registry->trees.end()) {
        return;
    }
    const OpRegistration *op = table->second.Find(std::string_view(update->value));
    if (op == NULL) {
        return;
    }
    const OpRegistration &reg = *op;
    char *user = NULL;
    if (reg.impersonate) {
        int32 uid = 0;
        DudoRet ret = VMHSCmd_GetUser(registry->ctx, opPath, &user, &uid);
        if (ret < 0) {
            // Never run an impersonating command as the host services themselves.
            FailCmd(registry->ctx, opPath, ret, "The issuing user could not be determined");
            return;
        }
    }
    if (reg.onWorker) {
        DudoRet ret = VMHSWorkerStart(registry->owner, opPath, user, 0, &reg.binding, registry->vm);
        if (ret < 0) {
            FailStart(registry->ctx, opPath, ret);
        }
        return;
    }
    RunInline(registry, reg, opPath, user);
    free(user);
}

void VMHSCmdDispatch(VMHSCmdCtx *registry, DudoUpdateInfo *updates)
{
    for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        DispatchOne(registry, u);
    }
}

}  // namespace

DudoRet VMHSCmd_Create(DudoCtxH ctx, VMHSState *state, VMHSCmdCtx **registry)
{
    *registry = NULL;
    VMHSCmdCtx *r = new (std::nothrow) VMHSCmdCtx;
    if (r == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    r->owner = state;
    DudoRet ret = Dudo_CloneCtx(ctx, 15, &r->ctx);
    if (ret >= 0) {
        ret = Dudo_SetCtxParam(r->ctx, DUDO_P_CALLBACK_FN, (uintptr_t)Trampoline);
    }
    if (ret >= 0) {
        ret = Dudo_SetCtxParam(r->ctx, DUDO_P_CALLBACK_CTX, (uintptr_t)r);
    }
    if (ret >= 0) {
        ret = Dudo_SetCtxParam(r->ctx, DUDO_P_NO_CB_FEEDBACK, 1);
    }
    if (ret < 0) {
        VMHSCmd_Destroy(r);
        return ret;
    }
    *registry = r;
    return DUDO_S_OK;
}

void VMHSCmd_Destroy(VMHSCmdCtx *registry)
{
    if (registry == NULL) {
        return;
    }
    if (registry->ctx != NULL) {
        Dudo_FreeCtx(registry->ctx);
    }
    delete registry;
}

void VMHSCmd_SetVM(VMHSCmdCtx *registry, VMHSVM *vm)
{
    registry->vm = vm;
}

DudoRet VMHSCmd_SetPath(VMHSCmdCtx *registry, const char *path)
{
    if (registry == NULL) {
        return DUDO_E_NULL;
    }
    registry->lastOps = NULL;
    return Dudo_SetCurrentPath(registry->ctx, path);
}

DudoCtxH VMHSCmd_GetCtx(VMHSCmdCtx *registry)
{
    return registry->ctx;
}

DudoRet VMHSCmd_RegisterHandler(VMHSCmdCtx *registry, const char *name, VMHSCmdHandler handler,
                                Bool impersonate, Bool onWorker)
{
    VMHSCmdBinding *binding = new VMHSCmdBinding{FALSE, handler, NULL, NULL};
    return VMHSCmd_Register(registry, name, binding, impersonate, onWorker);
}

DudoRet VMHSCmd_RegisterHandlerData(VMHSCmdCtx *registry, const char *name,
                                    VMHSCmdHandlerData handler, Bool impersonate, Bool onWorker,
                                    void *data)
{
    VMHSCmdBinding *binding = new VMHSCmdBinding{TRUE, NULL, handler, data};
    return VMHSCmd_Register(registry, name, binding, impersonate, onWorker);
}

namespace {

// The op map of the table of paths, made (and its callback registered) when there is none; a
// failed registration is logged and makes none.
DudoRet FindOrMakeTable(VMHSCmdCtx *registry, const OpPaths &paths, OpTable **table)
{
    auto found = registry->trees.find(std::string_view(paths.key));
    if (found != registry->trees.end()) {
        *table = &found->second;
        return DUDO_S_OK;
    }
    DudoRet ret = Dudo_RegisterCallback(registry->ctx, paths.opTable, 6, (void *)&VMHSCmdDispatch);
    if (ret < 0) {
        Log("VMHSCmd_Register: failed %s\n", Dudo_GetErrorText(ret));
        return ret;
    }
    *table = &registry->trees.try_emplace(paths.key).first->second;
    return DUDO_S_OK;
}

// Inserts one op into table under name, whose bytes outlive the op (ownName, when given, holds
// them); a name bound already is logged and leaves the table as it was.
DudoRet InsertOp(OpTable *table, std::string_view name, const VMHSCmdBinding &binding,
                 Bool impersonate, Bool onWorker, std::unique_ptr<char[]> ownName = nullptr)
{
    OpRegistration *op = table->Add(name, std::move(ownName));
    if (op == NULL) {
        Log("VMHSCmd_Register: failed %s\n", Dudo_GetErrorText(DUDO_E_EXISTS));
        return DUDO_E_EXISTS;
    }
    op->binding = binding;
    op->onWorker = onWorker;
    op->impersonate = impersonate;
    return DUDO_S_OK;
}

// ResolveOpPaths of a name to register, its failure logged.
DudoRet ResolveForRegister(VMHSCmdCtx *registry, const char *name, OpPaths *paths)
{
    DudoRet ret = ResolveOpPaths(registry->ctx, name, paths);
    if (ret < 0) {
        Log("VMHSCmd_Register: failed %s\n", Dudo_GetErrorText(ret));
    }
    return ret;
}

}  // namespace

DudoRet VMHSCmd_Register(VMHSCmdCtx *registry, const char *name, VMHSCmdBinding *binding,
                         Bool impersonate, Bool onWorker)
{
    std::unique_ptr<VMHSCmdBinding> owned(binding);
    OpPaths paths;
    OpTable *table = NULL;
    DudoRet ret = ResolveForRegister(registry, name, &paths);
    ret = ret < 0 ? ret : FindOrMakeTable(registry, paths, &table);
    if (ret < 0) {
        return ret;
    }
    size_t length = strlen(paths.opName);
    std::unique_ptr<char[]> ownName(new char[length + 1]);
    memcpy(ownName.get(), paths.opName, length + 1);
    std::string_view key(ownName.get(), length);
    return InsertOp(table, key, *binding, impersonate, onWorker, std::move(ownName));
}

DudoRet VMHSCmd_RegisterOps(VMHSCmdCtx *registry, const char *table, const VMHSCmdOp *ops,
                            size_t count)
{
    if (count == 0) {
        return DUDO_S_OK;
    }
    // A table registered at the same path as the last one is that one: a VM's parts register
    // their ops on its "cmd/##/op" one after the other.
    OpTable *map =
        registry->lastOps != NULL && registry->lastTable == table ? registry->lastOps : NULL;
    DudoRet ret = DUDO_S_OK;
    if (map == NULL) {
        // The table's paths are those of its first op's name; the others differ in the leaf.
        std::string first = std::string(table) + "/" + ops[0].name;
        OpPaths paths;
        ret = ResolveForRegister(registry, first.c_str(), &paths);
        ret = ret < 0 ? ret : FindOrMakeTable(registry, paths, &map);
        if (ret >= 0) {
            registry->lastTable = table;
            registry->lastOps = map;
        }
    }
    if (ret >= 0) {
        map->Reserve(count);
    }
    for (size_t i = 0; i < count && ret >= 0; i++) {
        ret = InsertOp(map, ops[i].name, ops[i].binding, ops[i].impersonate, ops[i].onWorker);
    }
    return ret;
}

DudoRet VMHSCmd_Unregister(VMHSCmdCtx *registry, const char *name)
{
    OpPaths paths;
    DudoRet ret = ResolveOpPaths(registry->ctx, name, &paths);
    if (ret < 0) {
        Log("VMHSCmd_Unregister: failed %s\n", Dudo_GetErrorText(ret));
        return ret;
    }
    auto table = registry->trees.find(std::string_view(paths.key));
    if (table == registry->trees.end() || !table->second.Erase(std::string_view(paths.opName))) {
        return DUDO_S_FALSE;
    }
    if (!table->second.Empty()) {
        return DUDO_S_OK;
    }
    registry->trees.erase(table);
    registry->lastOps = NULL;
    ret = Dudo_UnregisterCallback(registry->ctx, paths.opTable, (void *)&VMHSCmdDispatch);
    if (ret < 0) {
        Log("VMHSCmd_Unregister: failed %s\n", Dudo_GetErrorText(ret));
        return ret;
    }
    return DUDO_S_OK;
}

void VMHSCmdInvoke(const VMHSCmdBinding *binding, DudoCtxH ctx, const char *opPath)
{
    if (binding->withData) {
        binding->handlerWithData(ctx, opPath, binding->data);
    } else {
        binding->handler(ctx, opPath);
    }
}
