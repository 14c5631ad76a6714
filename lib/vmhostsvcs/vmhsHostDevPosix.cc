// The host's virtual network adapters and the physical interfaces listed in /proc/net/dev.
#include <stdio.h>

#include <fstream>
#include <string>

#include "log.h"
#include "vmhsHostDev.h"

namespace {

const int kAdapters = 10;
const int kHostOnlyAdapter = 1;
const int kNatAdapter = 8;

DudoRet AddAdapter(DudoCtxH ctx, const char *hostRoot, int n)
{
    char name[32];
    snprintf(name, sizeof name, "/dev/ziriz%d", n);
    DudoRet ret = VmhsHostDevNewElement(ctx, hostRoot, "zirizState/val/ziriz/#");
    if (ret >= 0) {
        ret = Dudo_SetBool(ctx, "present", TRUE);
    }
    if (ret >= 0) {
        ret = Dudo_SetInt(ctx, "vnet", n);
    }
    if (ret >= 0) {
        ret = Dudo_Set(ctx, "name", name);
    }
    if (ret >= 0 && n == kHostOnlyAdapter) {
        ret = Dudo_SetBool(ctx, "adapter/present", TRUE);
    }
    if (ret >= 0 && n == kNatAdapter) {
        ret = Dudo_SetBool(ctx, "nat/present", TRUE);
    }
    return ret;
}

DudoRet AddPhysicalNic(DudoCtxH ctx, const char *hostRoot, const std::string &name)
{
    DudoRet ret = VmhsHostDevNewElement(ctx, hostRoot, "zirizState/val/nic/#");
    if (ret >= 0) {
        ret = Dudo_Set(ctx, "name", name.c_str());
    }
    if (ret >= 0) {
        ret = Dudo_Set(ctx, "type", "physical");
    }
    return ret;
}

}  // namespace

bool VmhsHostDevNicName(const std::string &line, std::string *name)
{
    size_t colon = line.find(':');
    if (colon == std::string::npos) {
        return false;  // a header line, or one cut short
    }
    size_t begin = line.find_first_not_of(" \t");
    if (begin == std::string::npos || begin >= colon) {
        return false;
    }
    size_t end = line.find_last_not_of(" \t", colon - 1) + 1;
    std::string text = line.substr(begin, end - begin);
    if (text.compare(0, 3, "eth") != 0) {
        return false;
    }
    *name = text;
    return true;
}

DudoRet VmhsHostDevPopulateZirizStateNicFrom(DudoCtxH ctx, const char *hostRoot,
                                             const char *netDevFile)
{
    DudoRet ret = DUDO_S_OK;
    for (int n = 0; n < kAdapters && ret >= 0; n++) {
        ret = AddAdapter(ctx, hostRoot, n);
    }
    if (ret >= 0) {
        ret = Dudo_SetCurrentPath(ctx, hostRoot);
    }
    if (ret >= 0) {
        ret = Dudo_Set(ctx, "zirizState/val/services/nat", "start");
    }
    if (ret < 0) {
        Log("VmhsHostDevPopulateZirizStateZiriz: %s\n", Dudo_GetErrorText(ret));
        return ret;
    }
    std::ifstream in(netDevFile);
    if (!in) {
        Log("Warning: Could not open %s\n", netDevFile);
        return DUDO_S_OK;
    }
    std::string line;
    while (ret >= 0 && std::getline(in, line)) {
        std::string name;
        if (VmhsHostDevNicName(line, &name)) {
            ret = AddPhysicalNic(ctx, hostRoot, name);
        }
    }
    Dudo_SetCurrentPath(ctx, hostRoot);
    if (ret < 0) {
        Log("VmhsHostDevPopulateZirizStateNic: Failed %s\n", Dudo_GetErrorText(ret));
    }
    return ret;
}

DudoRet VmhsHostDevPopulateZirizStateNic(DudoCtxH ctx, const char *hostRoot)
{
    return VmhsHostDevPopulateZirizStateNicFrom(ctx, hostRoot, "/proc/net/dev");
}
