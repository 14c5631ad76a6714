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
    void Element(int n, const std::vector<std::pair<std::string, std::string>> &nodes)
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

typedef std::vector<std::pair<std::string, std::string>> Nodes;

}  // namespace castrel_test
