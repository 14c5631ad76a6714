// The managed-VM aspect of a VM of the local host services, read from its DUDO tree.
#pragma once

#include "cuiVMKoru.h"
#include "dudoProxy.h"
#include "utfString.h"

namespace cui {

class VM;

class VMKoruDUDO : public VMKoru {
public:
    VMKoruDUDO(VM *vm, const dudo::Ctx &vmCtx, const utf::string &vmPath);
    ~VMKoruDUDO() override;

    bool UsesManagementServer() override;
    // Refused: no management server is reachable from this model yet.
    void SyncNameWithServer(const AbortSlot &abort, const DoneSlot &done) override;
    bool UsesPolicyServer() override;
    // No registry of policy servers runs yet: null.
    KORUServer *GetPolicyServer() override { return nullptr; }

private:
    bool ReadFlag(const char *path);

    VM *mVM;
    dudo::Ctx mCtx;
    utf::string mVMPath;
};

}  // namespace cui
