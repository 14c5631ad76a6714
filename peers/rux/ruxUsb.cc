// USB devices: the test switches publish the devices the VM offers, and the commands written
// into rux/usbCmd/## connect and disconnect them by their physical path or emulate a smart
// card event on one.
//
//   ombrix.test.usbN=NAME:PHYSPATH:FAMILY:FLAGS:STATE:PORT:DESCRIPTION
//       rux/usbDev/#N/ with id N; STATE is connected, disconnected, absent ("present" false)
//       or none (no connection state); PORT and the port name "portPORT" when connected
#include <stdlib.h>

#include "rux.h"

namespace rux {

namespace {

std::string Device(size_t n)
{
    return "rux/usbDev/#" + std::to_string(n) + "/";
}

DudoRet Connect(const std::string &dev, int port)
{
    DudoRet ret = SetAt((dev + "connectState/val").c_str(), "connected");
    ret = ret < 0 ? ret
                  : SetAt((dev + "connectState/val/connected/port").c_str(),
                          std::to_string(port).c_str());
    return ret < 0 ? ret
                   : SetAt((dev + "connectState/val/connected/portName").c_str(),
                           ("port" + std::to_string(port)).c_str());
}

DudoRet PublishOne(size_t n, const std::string &spec)
{
    std::vector<std::string> f = Fields(spec, 7);
    std::string dev = Device(n);
    DudoRet ret = SetAt((dev + "id").c_str(), std::to_string(n).c_str());
    ret = ret < 0 ? ret : SetAt((dev + "name").c_str(), f[0].c_str());
    ret = ret < 0 ? ret : SetAt((dev + "physPath").c_str(), f[1].c_str());
    ret = ret < 0 ? ret : SetAt((dev + "family").c_str(), f[2].empty() ? "0" : f[2].c_str());
    ret = ret < 0 ? ret : SetAt((dev + "flags").c_str(), f[3].empty() ? "0" : f[3].c_str());
    ret = ret < 0 ? ret : SetAt((dev + "description").c_str(), f[6].c_str());
    ret = ret < 0 ? ret : SetAt((dev + "present").c_str(), f[4] == "absent" ? "0" : "1");
    if (ret >= 0 && f[4] == "connected") {
        ret = Connect(dev, atoi(f[5].c_str()));
    } else if (ret >= 0 && f[4] == "disconnected") {
        ret = SetAt((dev + "connectState/val").c_str(), "disconnected");
    }
    return ret;
}

// The element of the published device whose physical path is pattern, or empty.
std::string FindByPattern(const std::string &pattern)
{
    std::vector<std::string> specs = Numbered("ombrix.test.usb");
    for (size_t i = 0; i < specs.size(); i++) {
        char path[DUDO_PATH_BUF_SIZE];
        if (At((Device(i + 1) + "physPath").c_str(), path) >= 0 && Text(path) == pattern) {
            return Device(i + 1);
        }
    }
    return std::string();
}

DudoRet Finish(const std::string &element, const char *error)
{
    DudoCtxH ctx = rux.peer.ctx;
    DudoRet ret = Dudo_BeginTransaction(ctx);
    if (ret < 0) {
        return ret;
    }
    if (error != NULL) {
        ret = Dudo_Set(ctx, (element + "status").c_str(), "error");
        ret = ret < 0
                  ? ret
                  : Dudo_SetInt(ctx, (element + "status/error/errCode").c_str(), DUDO_E_MESSAGE);
        ret = ret < 0 ? ret : Dudo_Set(ctx, (element + "status/error/errMsg").c_str(), error);
    } else {
        ret = Dudo_Set(ctx, (element + "status").c_str(), "done");
    }
    DudoRet end = Dudo_EndTransaction(ctx, ret >= 0);
    return ret < 0 ? ret : end;
}

// Connects or disconnects the device; the error text when none has the pattern.
const char *ByPattern(const std::string &element, const std::string &op)
{
    std::string pattern = Text(element + "op/" + op + "/in/pattern");
    std::string dev = FindByPattern(pattern);
    if (dev.empty()) {
        LogLine("usb %s %s: no such device\n", op.c_str(), pattern.c_str());
        return "No USB device matches the pattern";
    }
    char base[DUDO_PATH_BUF_SIZE];
    At(dev.c_str(), base);
    long id = strtol(Text(std::string(base) + "id").c_str(), NULL, 10);
    DudoRet ret = op == "connectByPattern"
                      ? Connect(dev, int(id))
                      : SetAt((dev + "connectState/val").c_str(), "disconnected");
    LogLine("usb %s %s: %s\n", op.c_str(), pattern.c_str(), ret < 0 ? "failed" : "OK");
    return ret < 0 ? "The device could not be changed" : NULL;
}

const char *SmartCard(const std::string &element)
{
    std::string in = element + "op/smartCardEmulation/in/";
    std::string insert = Text(in + "insert");
    LogLine("usb smartCardEmulation id=%s family=%s physPath=%s name=%s flags=%s insert=%s\n",
            Text(in + "id").c_str(), Text(in + "family").c_str(), Text(in + "physPath").c_str(),
            Text(in + "name").c_str(), Text(in + "flags").c_str(), insert.c_str());
    return NULL;
}

void OnUsbCmd(DudoUpdateInfo *updates)
{
    for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        char element[DUDO_PATH_BUF_SIZE];
        if (u->action != DUDO_ACTION_SET || u->value == NULL || u->value[0] == '\0' ||
            Dudo_JoinPath(u->path, "..", element) < 0) {
            continue;
        }
        std::string cmd = element;
        if (cmd.back() != '/') {
            cmd += '/';
        }
        std::string op = u->value;
        const char *error = op == "smartCardEmulation" ? SmartCard(cmd) : ByPattern(cmd, op);
        Finish(cmd, error);
    }
}

}  // namespace

DudoRet Usb_Start()
{
    std::vector<std::string> specs = Numbered("ombrix.test.usb");
    DudoRet ret = DUDO_S_OK;
    if (!specs.empty()) {
        ret = Dudo_BeginTransaction(rux.peer.ctx);
        for (size_t i = 0; ret >= 0 && i < specs.size(); i++) {
            ret = PublishOne(i + 1, specs[i]);
        }
        DudoRet end = Dudo_EndTransaction(rux.peer.ctx, ret >= 0);
        ret = ret < 0 ? ret : end;
    }
    return ret < 0 ? ret : Watch("rux/usbCmd/##/op", OnUsbCmd);
}

}  // namespace rux
