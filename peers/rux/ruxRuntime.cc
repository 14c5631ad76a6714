// Runtime state: what the running VM reports about its devices. The memory element
// rux/runtimeState/dev/#_memory/ holds the configured size and the hot-add limits:
//
//   ombrix.test.memHotAddMaxMb=N    largest size hot add reaches (default 4096)
//   ombrix.test.memHotAddStepMb=N   hot-add granularity (default 128; 0 for a VM without one)
//   ombrix.test.memRuntimeClass=nic the element holds another class instead
#include <string>

#include "rux.h"

namespace rux {

DudoRet Runtime_Publish()
{
    const std::string memory = "rux/runtimeState/dev/#_memory/class/memory/";
    std::string size =
        Text(std::string(kRoot) + "rux/cfgState/val/dev/#_memory/class/memory/sizeMb");
    DudoRet ret = Dudo_BeginTransaction(rux.peer.ctx);
    if (ret < 0) {
        return ret;
    }
    std::string cls = Setting("ombrix.test.memRuntimeClass", "memory");
    ret = SetAt("rux/runtimeState/dev/#_memory/class", cls.c_str());
    if (cls == "memory") {
        ret = ret < 0 ? ret : SetAt((memory + "sizeMb").c_str(), size.empty() ? "0" : size.c_str());
        ret = ret < 0 ? ret
                      : SetAt((memory + "hotadd/maxSizeMb").c_str(),
                              Setting("ombrix.test.memHotAddMaxMb", "4096").c_str());
        ret = ret < 0 ? ret
                      : SetAt((memory + "hotadd/growStepMb").c_str(),
                              Setting("ombrix.test.memHotAddStepMb", "128").c_str());
    }
    DudoRet end = Dudo_EndTransaction(rux.peer.ctx, ret >= 0);
    return ret < 0 ? ret : end;
}

}  // namespace rux
