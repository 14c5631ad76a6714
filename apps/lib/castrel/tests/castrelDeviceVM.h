// A VM handle at /vm/#1 of the library's database with the VM tree's own schema, whose device
// tree the test writes as the host services and the VM process would.
#pragma once

#include <stdio.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "castrelDevice.h"
#include "castrelTestEngine.h"
#include "dudoSchema.h"
#include "dudoSchemaDecl.h"

namespace castrel_test {

// DUDO nodes and their values, in the order they are written.
typedef std::vector<std::pair<std::string, std::string>> Nodes;

inline const std::string kVM = "/vm/#1";
inline const std::string kDev = kVM + "/rux/cfgState/val/dev/";

// A VM handle at /vm/#1 of the library's database, whose tree the test writes as the host
// services would.
struct DeviceVM : TestVM {
    explicit DeviceVM(DudoDbH db)
    {
        DudoSchemaDeclState state;
        DudoSchemaStep_Init(&state, db);
        DudoSchema_DeclareVM(&state);
        CHILD_CHECK(state.ret >= 0);
        CHILD_CHECK(Dudo_AllocCtx(db, &record->dudoContext) >= 0);
        CHILD_CHECK(Dudo_AllocCtx(db, &peer) >= 0);
        record->dudoPath = strdup(kVM.c_str());
    }
    bool Set(const std::string &path, const std::string &value)
    {
        CHILD_CHECK(Dudo_SetCurrentPath(peer, "/") >= 0);
        return Dudo_Set(peer, path.c_str(), value.c_str()) >= 0;
    }
    std::string Get(const std::string &path)
    {
        char value[256] = "";
        CHILD_CHECK(Dudo_SetCurrentPath(peer, "/") >= 0);
        return Dudo_Get(peer, path.c_str(), value, sizeof value) >= 0 ? value : "(unreadable)";
    }
    // Writes element n's nodes (relative to "dev/#n/") in order.
    void Element(int n, const Nodes &nodes)
    {
        std::string e = kDev + "#" + std::to_string(n) + "/";
        CHILD_CHECK(Set(e + "present", "1"));
        for (const auto &node : nodes) {
            if (!Set(e + node.first, node.second)) {
                fprintf(stderr, "cannot set %s%s\n", e.c_str(), node.first.c_str());
                _exit(1);
            }
        }
    }
    QuibError Open(int n, QuibHandle *device)
    {
        return RUXIDeviceOpen(record, (kDev + "#" + std::to_string(n)).c_str(), device);
    }
    QuibHandle OpenOK(int n)
    {
        QuibHandle device = 0;
        QuibError err = Open(n, &device);
        if (err != QUIB_OK || device == 0) {
            fprintf(stderr, "element %d: error %d\n", n, (int)err);
            _exit(1);
        }
        return device;
    }
    void PowerOn(bool on)
    {
        CHILD_CHECK(Set(kVM + "/rux/execState/val", on ? "poweredOn" : "poweredOff"));
    }
    DudoCtxH peer = NULL;
};

// A VM working copy of vm whose change context holds an open setCfgState command, as the
// working-copy code prepares it; Copy makes device working copies under it.
struct CommandCopy {
    CommandCopy(DudoDbH db, DeviceVM &vm)
    {
        CHILD_CHECK(Dudo_AllocCtx(db, &change) >= 0);
        CHILD_CHECK(Dudo_BeginTransaction(change) >= 0);
        char element[DUDO_PATH_BUF_SIZE];
        CHILD_CHECK(Dudo_NewArrayIndex(change, (kVM + "/cmd/##").c_str(), element) >= 0);
        command = element[0] == '/' ? element : "/" + std::string(element);
        if (command.back() != '/') {
            command += "/";
        }
        CHILD_CHECK(Dudo_SetCurrentPath(change, command.c_str()) >= 0);
        CHILD_CHECK(Dudo_Set(change, "op", "setCfgState") >= 0);
        command += "op/setCfgState";
        copyVM.record->isWorkingCopy = 1;
        copyVM.record->dudoContext = vm.record->dudoContext;
        copyVM.record->writeContext = change;
        copyVM.record->writePath = strdup(command.c_str());
    }
    ~CommandCopy()
    {
        Dudo_EndTransaction(change, FALSE);
        copyVM.record->writeContext = NULL;
        copyVM.record->dudoContext = NULL;
        Dudo_FreeCtx(change);
    }
    // The working copy of device under this VM copy.
    QuibHandle Copy(QuibHandle device)
    {
        CastrelHandleState *source = NULL;
        CHILD_CHECK(CastrelDeviceOfHandle(device, &source) != NULL);
        QuibHandle copy = 0;
        CastrelHandleState *state =
            CastrelAllocateHandle(CASTREL_HANDLE_TYPE_VM_DEVICE, NULL, copyVM.record, &copy);
        CHILD_CHECK(state != NULL);
        state->isWorkingCopy = 1;
        // The working-copy code's order: the copy's lock, then the original's.
        CastrelLockHandleState(state);
        CastrelLockHandleState(source);
        QuibError err = QuibDevice_InitWorkingCopy(source, state, 0);
        CastrelUnlockHandleState(source);
        CastrelUnlockHandleState(state);
        CHILD_CHECK(err == QUIB_OK);
        return copy;
    }
    // The value written at path (relative to the command), or "(unset)".
    std::string Written(const std::string &path)
    {
        char value[256] = "";
        CHILD_CHECK(Dudo_SetCurrentPath(change, command.c_str()) >= 0);
        if (Dudo_IsUnset(change, path.c_str()) != 0) {
            return "(unset)";
        }
        return Dudo_Get(change, path.c_str(), value, sizeof value) >= 0 ? std::string(value)
                                                                        : "(unset)";
    }
    DudoCtxH change = NULL;
    std::string command;
    TestVM copyVM;
};

}  // namespace castrel_test
