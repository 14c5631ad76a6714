// The VM manager's remote opens as a test sees them: a manager whose VM objects carry the
// remote status only, and what one requester heard.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "cuiCnx.h"
#include "cuiProgressMgr.h"
#include "cuiVMMgr.h"
#include "cuiVMStatusQOR.h"

namespace remotevm {

// A VM object over the managed object with the remote status only, ending with its connection
// as every VM does.
class StatusOnlyVM : public cui::VM {
public:
    explicit StatusOnlyVM(const cui::VMConstructParams &params)
        : VM(params.dudoPath), status(std::make_unique<cui::VMStatusQOR>(params.remoteVM, this))
    {
        if (params.cnx != nullptr) {
            params.cnx->closed.connect(sigc::mem_fun(*this, &StatusOnlyVM::End));
        }
    }
    ~StatusOnlyVM() override { status.reset(); }
    void End() { delete this; }
    cui::VMStatus *GetStatus() override { return status.get(); }
    utf::string GetCfgPath() const override { return status->GetCfgPath(); }

    std::unique_ptr<cui::VMStatus> status;
};

class RemoteVMMgr : public cui::VMMgr {
public:
    RemoteVMMgr() : VMMgr(nullptr) {}
    ~RemoteVMMgr() override
    {
        for (cui::VM *vm : std::set<cui::VM *>(built)) {
            delete vm;
        }
        delete mProgressMgr;
    }
    cui::VM *CreateVM(const cui::VMConstructParams &params) override
    {
        made.push_back(params);
        if (!refusal.empty()) {
            throw cui::Error(refusal.c_str());
        }
        cui::VM *vm = fullVMs ? new cui::VM(params) : new StatusOnlyVM(params);
        built.insert(vm);
        vm->destroyed.connect([this, vm] { built.erase(vm); });
        return vm;
    }
    std::vector<std::string> Keys() const
    {
        std::vector<std::string> keys;
        for (const auto &[key, item] : mItems) {
            keys.push_back(key.c_str());
        }
        return keys;
    }

    std::string refusal;
    // The VM objects the library builds, not the test's.
    bool fullVMs = false;
    std::set<cui::VM *> built;
    std::vector<cui::VMConstructParams> made;
};

// What one requester heard.
struct Heard {
    int done = 0, aborted = 0;
    cui::VM *vm = nullptr;
    bool created = false, cancelled = false, openError = false;
    std::string text;

    int count() const { return done + aborted; }
    cui::VMMgr::OpenDoneSlot Done()
    {
        return [this](cui::VM *v, bool isNew) {
            done++;
            vm = v;
            created = isNew;
        };
    }
    cui::AbortSlot Abort()
    {
        return [this](bool c, const cui::Error &e) {
            aborted++;
            cancelled = c;
            text = e.what();
            openError = dynamic_cast<const cui::OpenVMError *>(&e) != nullptr;
        };
    }
};

}  // namespace remotevm
