// Activity lights: one virtual CPU and the disk's light, published once the tree is built.
#include "rux.h"

namespace rux {

DudoRet Led_Start()
{
    DudoRet ret = Dudo_BeginTransaction(rux.peer.ctx);
    if (ret < 0) {
        return ret;
    }
    ret = SetAt("led/cpu/#0/id", "0");
    ret = ret < 0 ? ret : SetAt("led/cpu/#0/mhz", "2000");
    ret = ret < 0 ? ret : SetAt("led/dev/#disk0/key", "disk0");
    ret = ret < 0 ? ret : SetAt("led/dev/#disk0/type", "disk");
    ret = ret < 0 ? ret : SetAt("led/dev/#disk0/state", "off");
    DudoRet end = Dudo_EndTransaction(rux.peer.ctx, ret >= 0);
    return ret < 0 ? ret : end;
}

}  // namespace rux
