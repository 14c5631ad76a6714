// Activity lights, published once the tree is built: by default one virtual CPU and the
// disk's light. Test switches:
//   ombrix.test.ledCpus=N        N CPU lights, "led/cpu/#N/" with id N and mhz 800 + 100 * N
//   ombrix.test.ledDevN=KEY:STATE  a device light "led/dev/#devN/" for the device key KEY
//   ombrix.test.ledChurn=N       each reset is followed by N turns of the loop that each, in
//                                one commit, change the first CPU light's id (which makes the
//                                host rebuild its lights), drop the CPU lights after the first
//                                and republish every device light under a new name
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
        // Device keys hold ':' themselves ("ide0:0"): the state follows the last one.
        const size_t colon = dev.rfind(':');
        const std::string key = dev.substr(0, colon);
        const std::string state = colon == std::string::npos ? "off" : dev.substr(colon + 1);
        const std::string element = "led/dev/#dev" + std::to_string(n++) + suffix + "/";
        ret = ret < 0 ? ret : SetAt((element + "key").c_str(), key.c_str());
        ret = ret < 0 ? ret : SetAt((element + "state").c_str(), state.c_str());
    }
    return ret;
}

// Unsets the elements of the array at rel ("led/dev/") but the one named keep ("#0").
DudoRet UnsetChildren(const char *rel, const std::string &keep)
{
    char path[DUDO_PATH_BUF_SIZE];
    DudoRet ret = At(rel, path);
    char child[DUDO_PATH_BUF_SIZE];
    std::vector<std::string> children;
    for (DudoRet r = ret < 0 ? ret : Dudo_GetFirstChild(rux.peer.ctx, path, child); r == DUDO_S_OK;
         r = Dudo_GetNextSibling(rux.peer.ctx, child, child)) {
        std::string element = child;
        if (element.back() != '/') {
            element += "/";
        }
        if (keep.empty() ||
            element.compare(element.size() - keep.size() - 1, keep.size(), keep) != 0) {
            children.push_back(element);
        }
    }
    for (size_t i = 0; ret >= 0 && i < children.size(); i++) {
        ret = Dudo_Unset(rux.peer.ctx, children[i].c_str());
    }
    return ret;
}

int pendingChurns = 0;

DudoRet Churn()
{
    churns++;
    DudoRet ret = Dudo_BeginTransaction(rux.peer.ctx);
    ret = ret < 0 ? ret : SetAt("led/cpu/#0/id", std::to_string(100 + churns).c_str());
    ret = ret < 0 ? ret : UnsetChildren("led/cpu/", "#0");
    ret = ret < 0 ? ret : UnsetChildren("led/dev/", "");
    ret = ret < 0 ? ret : PublishDevices("r" + std::to_string(churns));
    DudoRet end = Dudo_EndTransaction(rux.peer.ctx, ret >= 0);
    return ret < 0 ? ret : end;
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
    return ret < 0 ? ret : end;
}

void Led_Reset()
{
    pendingChurns = std::stoi(Setting("ombrix.test.ledChurn", "0"));
}

bool Led_Pending()
{
    return pendingChurns > 0;
}

void Led_RunPending()
{
    if (pendingChurns > 0) {
        pendingChurns--;
        DudoRet ret = Churn();
        LogLine("led churn %d: %s\n", churns, Dudo_GetErrorText(ret));
    }
}

}  // namespace rux
