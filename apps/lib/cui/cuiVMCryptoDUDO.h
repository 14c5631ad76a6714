// The encryption of a VM of the local host services.
#pragma once

#include "cuiVMCrypto.h"
#include "utfString.h"

namespace cui {

class VMCryptoDUDO : public VMCrypto {
public:
    VMCryptoDUDO(VM *vm, const utf::string &vmPath);
    ~VMCryptoDUDO() override;

private:
    utf::string mVMPath;
};

}  // namespace cui
