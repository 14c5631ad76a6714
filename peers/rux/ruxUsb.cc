// USB devices: the test switches publish the devices the VM offers, and the commands written
// into rux/usbCmd/## connect and disconnect them by their physical path or emulate a smart
// card event on one.
//
//   ombrix.test.usbN=NAME:PHYSPATH:FAMILY:FLAGS:STATE:PORT:DESCRIPTION
//       rux/usbDev/#N/ with id N; STATE is connected, disconnected, absent ("present" false)
//       or none (no connection state); PORT and the port name "portPORT" when connected.
//       PHYSPATH "1-2" is the device string's "path:1/2"; a command's pattern names a device by
//       its PHYSPATH or by that path.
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

// "1-2" as the device string's path "1/2".
std::string DevicePath(std::string physPath)
{
    for (char &c : physPath) {
        c = c == '-' ? '/' : c;
    }
    return physPath;
}

// The value of the pattern's "path:" pair, or empty.
std::string PathOfPattern(const std::string &pattern)
{
    size_t at = pattern.rfind("path:", 0) == 0 ? 0 : pattern.find(" path:");
    if (at == std::string::npos) {
        return std::string();
    }
    at = pattern.find(':', at) + 1;
    return pattern.substr(at, pattern.find(' ', at) - at);
}

// The element of the published device whose physical path is pattern, or whose path the
// pattern names; empty when none.
std::string FindByPattern(const std::string &pattern)
{
    std::vector<std::string> specs = Numbered("ombrix.test.usb");
    std::string path = PathOfPattern(pattern);
    for (size_t i = 0; i < specs.size(); i++) {
        char node[DUDO_PATH_BUF_SIZE];
        if (At((Device(i + 1) + "physPath").c_str(), node) < 0) {
            continue;
        }
        std::string physPath = Text(node);
        if (physPath == pattern || (!path.empty() && DevicePath(physPath) == path)) {
            return Device(i + 1);
        }
    }
    return std::string();
}

// A connect's out values: the device's id, family, name and description.
DudoRet ConnectResults(const std::string &element, const std::string &dev)
{
    std::string out = element + "op/connectByPattern/out/";
    char base[DUDO_PATH_BUF_SIZE];
    DudoRet ret = At(dev.c_str(), base);
    for (const char *key : {"id", "family", "name", "description"}) {
        std::string value = ret < 0 ? "" : Text(std::string(base) + key);
        ret = ret < 0 ? ret : Dudo_Set(rux.peer.ctx, (out + key).c_str(), value.c_str());
    }
    return ret;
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
    if (ret >= 0 && op == "connectByPattern") {
        ret = ConnectResults(element, dev);
    }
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

void Usb_ListTexts(std::string *patterns, std::string *devices)
{
    std::vector<std::string> specs = Numbered("ombrix.test.usb");
    for (const std::string &spec : specs) {
        std::vector<std::string> f = Fields(spec, 7);
        std::string text = "name:" + f[0] + " path:" + DevicePath(f[1]);
        if (f[4] == "connected") {
            *devices += "<USBDevice>" + text + "</USBDevice>";
        } else if (f[4] == "disconnected") {
            *patterns += text + "\n";
        }
    }
}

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
