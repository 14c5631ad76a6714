// The guest's answers to the host's fit requests on the console command queue,
// "setDisplayTopology" and "resolutionSet". Each is answered done and the guest's monitor
// layout (mks/guestTopology/) becomes the monitors asked for, or one monitor of the
// resolution, in the same change; monitor values outside an int or negative sizes leave the
// layout as it is. Each answer is logged "fit request N OP: ANSWER".
//
//   ombrix.test.fitAnswerN=ANSWER  the Nth fit request (both kinds counted together, from 1)
//                                  is answered ANSWER instead: "silent" (held back, then
//                                  answered done without a layout change when the next fit
//                                  request arrives) or "refuse" (the DUDO error -43)
#include <stdlib.h>

#include <string>
#include <vector>

#include "rux.h"

namespace rux {

namespace {

struct Monitor {
    long long x, y, width, height;
};

int fitRequests = 0;
std::string heldBack;  // the element of a silent request, answered late

bool Int(const std::string &path, long long *value)
{
    char text[64] = "";
    if (Dudo_Get(rux.peer.ctx, path.c_str(), text, sizeof text) < 0) {
        return false;
    }
    char *end = NULL;
    *value = strtoll(text, &end, 10);
    return end != text;
}

bool Fits(const Monitor &m)
{
    auto inInt = [](long long v) { return v >= INT32_MIN && v <= INT32_MAX; };
    return inInt(m.x) && inInt(m.y) && m.width >= 0 && m.height >= 0 && m.width <= INT32_MAX &&
           m.height <= INT32_MAX;
}

// The monitors the request asks for, in tree order; FALSE when one is unreadable or out of
// range.
bool RequestedMonitors(const std::string &element, const std::string &op,
                       std::vector<Monitor> *monitors)
{
    const std::string in = element + "op/" + op + "/in/";
    if (op == "resolutionSet") {
        Monitor m = {0, 0, 0, 0};
        monitors->push_back(m);
        return Int(in + "width", &monitors->back().width) &&
               Int(in + "height", &monitors->back().height) && Fits(monitors->back());
    }
    char child[DUDO_PATH_BUF_SIZE];
    const std::string extents = in + "extents/";
    for (DudoRet r = Dudo_GetFirstChild(rux.peer.ctx, extents.c_str(), child); r == DUDO_S_OK;
         r = Dudo_GetNextSibling(rux.peer.ctx, child, child)) {
        std::string monitor = child;
        if (monitor.back() != '/') {
            monitor += "/";
        }
        if (monitor.compare(monitor.size() - 3, 3, "/#/") == 0) {
            continue;  // the template
        }
        Monitor m;
        if (!Int(monitor + "x", &m.x) || !Int(monitor + "y", &m.y) ||
            !Int(monitor + "width", &m.width) || !Int(monitor + "height", &m.height) || !Fits(m)) {
            return false;
        }
        monitors->push_back(m);
    }
    return true;
}

DudoRet SetLayout(const std::vector<Monitor> &monitors)
{
    char layout[DUDO_PATH_BUF_SIZE];
    DudoRet ret = At("mks/guestTopology/", layout);
    std::vector<std::string> old;
    char child[DUDO_PATH_BUF_SIZE];
    for (DudoRet r = ret < 0 ? ret : Dudo_GetFirstChild(rux.peer.ctx, layout, child);
         r == DUDO_S_OK; r = Dudo_GetNextSibling(rux.peer.ctx, child, child)) {
        std::string name = child;
        if (name.back() != '/') {
            name += "/";
        }
        if (name.compare(name.size() - 3, 3, "/#/") != 0) {
            old.push_back(name);
        }
    }
    for (const std::string &monitor : old) {
        ret = ret < 0 ? ret : Dudo_Unset(rux.peer.ctx, monitor.c_str());
    }
    for (size_t i = 0; i < monitors.size() && ret >= 0; i++) {
        const std::string at = "mks/guestTopology/#" + std::to_string(i + 1) + "/";
        const Monitor &m = monitors[i];
        const std::pair<const char *, long long> values[] = {
            {"displayID", (long long)i}, {"isPrimary", i == 0 ? 1 : 0},
            {"positionX", m.x},          {"positionY", m.y},
            {"width", m.width},          {"height", m.height}};
        for (const auto &v : values) {
            ret = ret < 0 ? ret : SetAt((at + v.first).c_str(), std::to_string(v.second).c_str());
        }
    }
    return ret;
}

void Finish(const std::string &element, const char *op, int number, const char *answer,
            const std::vector<Monitor> *layout)
{
    DudoCtxH ctx = rux.peer.ctx;
    DudoRet ret = Dudo_BeginTransaction(ctx);
    if (layout != NULL) {
        ret = ret < 0 ? ret : SetLayout(*layout);
    }
    if (std::string(answer) == "refused") {
        ret = ret < 0 ? ret : Dudo_Set(ctx, (element + "status").c_str(), "error");
        ret = ret < 0 ? ret : Dudo_Set(ctx, (element + "status/error/errCode").c_str(), "-43");
        ret = ret < 0 ? ret
                      : Dudo_Set(ctx, (element + "status/error/errMsg").c_str(),
                                 "The guest refuses this layout");
    } else {
        ret = ret < 0 ? ret : Dudo_Set(ctx, (element + "status").c_str(), "done");
    }
    DudoRet end = Dudo_EndTransaction(ctx, ret >= 0);
    LogLine("fit request %d %s: %s%s\n", number, op, answer,
            ret < 0 || end < 0 ? " (not written)" : "");
}

}  // namespace

bool GuestTopology_Answer(const std::string &element, const std::string &op)
{
    if (op != "resolutionSet" && op != "setDisplayTopology") {
        return false;
    }
    const int number = ++fitRequests;
    if (rux.fault == "noAnswer") {
        return true;
    }
    if (!heldBack.empty()) {
        Finish(heldBack, "held back", number - 1, "late done", NULL);
        heldBack.clear();
    }
    const std::string answer = Setting("ombrix.test.fitAnswer" + std::to_string(number), "done");
    if (answer == "silent") {
        heldBack = element;
        LogLine("fit request %d %s: silent\n", number, op.c_str());
        return true;
    }
    if (answer == "refuse") {
        Finish(element, op.c_str(), number, "refused", NULL);
        return true;
    }
    std::vector<Monitor> monitors;
    const bool applies = RequestedMonitors(element, op, &monitors);
    Finish(element, op.c_str(), number, applies ? "done" : "done, layout kept",
           applies ? &monitors : NULL);
    return true;
}

}  // namespace rux
