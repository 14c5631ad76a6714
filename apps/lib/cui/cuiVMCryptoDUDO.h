// The encryption of a VM of the local host services.
#pragma once

#include "cuiVMCrypto.h"
#include "utfString.h"

namespace cui {

class VM;

class VMCryptoDUDO : public VMCrypto {
public:
    VMCryptoDUDO(VM *vm, const utf::string &vmPath);
    ~VMCryptoDUDO() override;

private:
    VM *mVM;
    utf::string mVMPath;
};

}  // namespace cui
