// Activity lights, published once the tree is built: by default one virtual CPU and the
// disk's light. Test switches:
//   ombrix.test.ledCpus=N        N CPU lights, "led/cpu/#N/" with id N and mhz 800 + 100 * N
//   ombrix.test.ledDevN=KEY:STATE  a device light "led/dev/#devN/" for the device key KEY
//   ombrix.test.ledChurn=1       each change of a CPU light's id (which makes the host rebuild
//                                its lights) republishes every device light under a new name
//                                and drops the CPU lights after the first, in one commit
#include <string>

#include "rux.h"

namespace rux {

namespace {

int churns = 0;

DudoRet PublishDevices(const std::string &suffix)
{
    DudoRet ret = DUDO_S_OK;
    int n = 1;
    for (const std::string &dev : Numbered("ombrix.test.ledDev")) {
        std::vector<std::string> f = Fields(dev, 2);
        const std::string element = "led/dev/#dev" + std::to_string(n++) + suffix + "/";
        ret = ret < 0 ? ret : SetAt((element + "key").c_str(), f[0].c_str());
        ret = ret < 0 ? ret : SetAt((element + "state").c_str(), f[1].c_str());
    }
    return ret;
}

// Unsets the elements of the array at rel ("led/dev/") after the first keep.
DudoRet UnsetChildren(const char *rel, size_t keep)
{
    char path[DUDO_PATH_BUF_SIZE];
    DudoRet ret = At(rel, path);
    char child[DUDO_PATH_BUF_SIZE];
    std::vector<std::string> children;
    for (DudoRet r = ret < 0 ? ret : Dudo_GetFirstChild(rux.peer.ctx, path, child); r == DUDO_S_OK;
         r = Dudo_GetNextSibling(rux.peer.ctx, child, child)) {
        children.push_back(child);
    }
    for (size_t i = keep; ret >= 0 && i < children.size(); i++) {
        ret = Dudo_Unset(rux.peer.ctx, children[i].c_str());
    }
    return ret;
}

void OnCpuIdChanged(DudoUpdateInfo *)
{
    DudoRet ret = Dudo_BeginTransaction(rux.peer.ctx);
    ret = ret < 0 ? ret : UnsetChildren("led/dev/", 0);
    ret = ret < 0 ? ret : UnsetChildren("led/cpu/", 1);
    ret = ret < 0 ? ret : PublishDevices("r" + std::to_string(++churns));
    DudoRet end = Dudo_EndTransaction(rux.peer.ctx, ret >= 0);
    LogLine("led churn %d: %s\n", churns, Dudo_GetErrorText(ret < 0 ? ret : end));
}

}  // namespace

DudoRet Led_Start()
{
    const int cpus = std::stoi(Setting("ombrix.test.ledCpus", "0"));
    DudoRet ret = Dudo_BeginTransaction(rux.peer.ctx);
    if (ret < 0) {
        return ret;
    }
    if (cpus == 0) {
        ret = SetAt("led/cpu/#0/id", "0");
        ret = ret < 0 ? ret : SetAt("led/cpu/#0/mhz", "2000");
    }
    for (int i = 0; ret >= 0 && i < cpus; i++) {
        const std::string element = "led/cpu/#" + std::to_string(i) + "/";
        ret = SetAt((element + "id").c_str(), std::to_string(i).c_str());
        ret =
            ret < 0 ? ret : SetAt((element + "mhz").c_str(), std::to_string(800 + 100 * i).c_str());
    }
    ret = ret < 0 ? ret : SetAt("led/dev/#disk0/key", "disk0");
    ret = ret < 0 ? ret : SetAt("led/dev/#disk0/type", "disk");
    ret = ret < 0 ? ret : SetAt("led/dev/#disk0/state", "off");
    ret = ret < 0 ? ret : PublishDevices("");
    DudoRet end = Dudo_EndTransaction(rux.peer.ctx, ret >= 0);
    ret = ret < 0 ? ret : end;
    if (ret >= 0 && Setting("ombrix.test.ledChurn") == "1") {
        ret = Watch("led/cpu/#/id", OnCpuIdChanged);
    }
    return ret;
}

}  // namespace rux
