#include "cuiVMCryptoDUDO.h"

namespace cui {

VMCryptoDUDO::VMCryptoDUDO(VM *vm, const utf::string &vmPath) : VMCrypto(vm), mVMPath(vmPath) {}

VMCryptoDUDO::~VMCryptoDUDO() = default;

}  // namespace cui
