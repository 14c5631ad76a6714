#include "cuiVMCryptoDUDO.h"

namespace cui {

VMCrypto::~VMCrypto() = default;

VMCryptoDUDO::VMCryptoDUDO(VM *vm, const utf::string &vmPath) : mVM(vm), mVMPath(vmPath) {}

VMCryptoDUDO::~VMCryptoDUDO() = default;

}  // namespace cui
