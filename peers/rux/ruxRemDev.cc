// Remote devices: one rux/remDev/#/ element (key, connection state) per removable device of
// the configuration, made when the configuration loads and kept across reloads, connected
// when the device starts connected; a configuration request's param/remDev/#/ elements (key,
// connected) then connect or disconnect the devices they name.
#include <string>

#include "rux.h"

namespace rux {

namespace {

const char *StateText(bool connected)
{
    return connected ? "connected" : "disconnected";
}

// Calls fn with each element path of the array at path (ending in "/"), in tree order; the
// array's template ("#/", "##/") is no element.
template <typename F>
void ForEach(const std::string &path, F fn)
{
    char child[DUDO_PATH_BUF_SIZE];
    for (DudoRet r = Dudo_GetFirstChild(rux.peer.ctx, path.c_str(), child); r == DUDO_S_OK;
         r = Dudo_GetNextSibling(rux.peer.ctx, child, child)) {
        std::string element = child;
        element = element.back() == '/' ? element : element + "/";
        std::string leaf = element.substr(0, element.size() - 1);
        leaf = leaf.substr(leaf.rfind('/') + 1);
        if (leaf != "#" && leaf != "##") {
            fn(element);
        }
    }
}

// The VM's element for key; empty when there is none.
std::string Find(const std::string &key)
{
    std::string found;
    ForEach(std::string(kRoot) + "rux/remDev/", [&](const std::string &element) {
        if (found.empty() && Text(element + "key") == key) {
            found = element;
        }
    });
    return found;
}

DudoRet SetState(const std::string &element, bool connected)
{
    return Dudo_Set(rux.peer.ctx, (element + "connectState/val").c_str(), StateText(connected));
}

}  // namespace

DudoRet RemDev_Publish()
{
    DudoRet ret = DUDO_S_OK;
    ForEach(std::string(kRoot) + "rux/cfgState/val/dev/", [&](const std::string &dev) {
        std::string key = Text(dev + "key");
        if (ret < 0 || key.empty() || Text(dev + "present") != "1" ||
            Text(dev + "media") != "removable" || !Find(key).empty()) {
            return;
        }
        // Named after the device's own element, so that no counter of the database is used.
        std::string name = dev.substr(0, dev.size() - 1);
        name = name.substr(name.rfind('/') + 1);
        std::string element = std::string(kRoot) + "rux/remDev/" + name + "/";
        ret = Dudo_Set(rux.peer.ctx, (element + "key").c_str(), key.c_str());
        bool start = Text(dev + "media/removable/startConnected") == "1";
        ret = ret < 0 ? ret : SetState(element, start);
    });
    return ret;
}

void RemDev_Apply(const std::string &request)
{
    ForEach(request + "param/remDev/", [&](const std::string &asked) {
        std::string key = Text(asked + "key");
        std::string element = Find(key);
        bool connected = Text(asked + "connected") == "1";
        DudoRet ret = element.empty() ? DUDO_E_INVALID_PATH : SetState(element, connected);
        LogLine("remote device %s %s: %s\n", key.c_str(), StateText(connected),
                Dudo_GetErrorText(ret));
    });
}

}  // namespace rux
