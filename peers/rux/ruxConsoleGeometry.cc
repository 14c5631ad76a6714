// The console's geometry: with "ombrix.test.consoleGeometry" the window size, virtual screen,
// a two-display guest layout with its limits, the view clip and the last VNC error are
// published; "getScreenshot" is answered with one image per display and "setScale" logged.
#include <string.h>

#include "rux.h"

namespace rux {

namespace {

const char *const kGeometry[][2] = {
    {"mks/windowSize/width", "1024"},
    {"mks/windowSize/height", "768"},
    {"mks/virtualScreen/width", "1824"},
    {"mks/virtualScreen/height", "768"},
    {"mks/guestTopology/#1/displayID", "0"},
    {"mks/guestTopology/#1/isPrimary", "1"},
    {"mks/guestTopology/#1/positionX", "0"},
    {"mks/guestTopology/#1/positionY", "0"},
    {"mks/guestTopology/#1/width", "1024"},
    {"mks/guestTopology/#1/height", "768"},
    {"mks/guestTopology/#2/displayID", "1"},
    {"mks/guestTopology/#2/positionX", "1024"},
    {"mks/guestTopology/#2/positionY", "0"},
    {"mks/guestTopology/#2/width", "800"},
    {"mks/guestTopology/#2/height", "600"},
    {"mks/guestTopologyLimits/boundingWidth", "4096"},
    {"mks/guestTopologyLimits/boundingHeight", "2160"},
    {"mks/guestTopologyLimits/numDisplays", "2"},
    {"mks/view/clip/x", "0"},
    {"mks/view/clip/y", "0"},
    {"mks/view/clip/width", "1824"},
    {"mks/view/clip/height", "768"},
    {"mks/vnc/lastError", "0"},
};

// Display 0 at the origin is primary; display 1 lies to its right. Each image is a few bytes
// that name its display, or a PNG image on the switch of DuiModel_LiveScreenPng.
DudoRet AnswerScreenshot(const std::string &element)
{
    const std::string out = element + "op/getScreenshot/out/";
    const struct {
        const char *key, *displayID, *isPrimary, *positionX;
        uint8 image[3];
    } displays[] = {{"#1/", "0", "1", "0", {'S', 'H', '0'}},
                    {"#2/", "1", "0", "1024", {'S', 'H', '1'}}};
    DudoRet ret = DUDO_S_OK;
    int display = 0;
    for (const auto &d : displays) {
        const std::string shot = out + d.key;
        const uint8 *image = d.image;
        size_t size = sizeof d.image;
        DuiModel_LiveScreenPng(display++, &image, &size);
        ret = ret < 0 ? ret
                      : Dudo_SetBinary(rux.peer.ctx, (shot + "screenshotData").c_str(), image,
                                       size);
        ret = ret < 0 ? ret : Dudo_Set(rux.peer.ctx, (shot + "displayID").c_str(), d.displayID);
        ret = ret < 0 ? ret : Dudo_Set(rux.peer.ctx, (shot + "isPrimary").c_str(), d.isPrimary);
        ret = ret < 0 ? ret : Dudo_Set(rux.peer.ctx, (shot + "positionX").c_str(), d.positionX);
        ret = ret < 0 ? ret : Dudo_Set(rux.peer.ctx, (shot + "positionY").c_str(), "0");
    }
    return ret;
}

void LogScale(const std::string &element)
{
    char mode[64] = "";
    char value[64] = "";
    const std::string in = element + "op/setScale/in/mode/";
    if (Dudo_Get(rux.peer.ctx, in.c_str(), mode, sizeof mode) >= 0 && mode[0] != '\0' &&
        strchr(mode, '/') == NULL) {
        Dudo_Get(rux.peer.ctx, (in + mode + "/value").c_str(), value, sizeof value);
    }
    LogLine("mks setScale %s %s\n", mode, value);
}

}  // namespace

DudoRet ConsoleGeometry_Start()
{
    if (Setting("ombrix.test.consoleGeometry") != "1") {
        return DUDO_S_OK;
    }
    DudoRet ret = Dudo_BeginTransaction(rux.peer.ctx);
    for (const auto &node : kGeometry) {
        ret = ret < 0 ? ret : SetAt(node[0], node[1]);
    }
    DudoRet end = Dudo_EndTransaction(rux.peer.ctx, ret >= 0);
    return ret < 0 ? ret : end;
}

void ConsoleGeometry_AnswerCommand(const std::string &element, const std::string &op)
{
    if (op == "getScreenshot") {
        DudoRet ret = AnswerScreenshot(element);
        LogLine("mks getScreenshot: %s\n", ret < 0 ? "failed" : "two displays");
    } else if (op == "setScale") {
        LogScale(element);
    }
}

}  // namespace rux
