// The display: the guest's monitors under "mks/screen/", the rendering flag "mks/present/"
// and the console windows, whose transactions are answered with their fence. Each window
// transaction the host sends is logged as one line:
//
//   window transaction fence F: #N=set #M=unset ...
//
// with every window element the transaction touched, in path order.
//
//   ombrix.test.screenN=X:Y:W:H[:noRoot][:primary]  mks/screen/#N/ published with the tree
//   ombrix.test.noDisplay=1     mks/present/ stays false
//   ombrix.test.screenBatch=REL=VALUE;-REL;...  one transaction of changes below mks/ (a
//                               value, or an unset for "-REL"), made at the first counted
//                               window transaction before its fence is answered
//   ombrix.test.windowFault=K:ACTION[,K:ACTION]  at the Kth window transaction (from 1, not
//                               counting those of fence 0):
//       noFence      it is not answered
//       noDisplay    mks/present/ is cleared instead of an answer
//       stale        the previous fence is answered first, then this one
//       twice        the fence is answered, then answered again
//       late         the fence is answered only when the next console command arrives
//
// Before a fence is answered, every window the transaction touched whose destination names a
// surface (dest/hostWindow/surfaceId) is painted: the test pattern of its source rectangle of
// guest screen source/screenId, scaled into the destination rectangle, inside the clip region
// when one is set. Destination y counts up from the surface's bottom edge (top = -height is
// the first row). Each painted window is logged:
//
//   window #N painted W x H of screen S into surface I
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>

#include "openGLSurface.h"
#include "rux.h"
#include "ruxPattern.h"

namespace rux {

namespace {

const char kScreenPrefix[] = "ombrix.test.screen";
int windowTransactions = 0;
std::string lateFence;
// The guest screen last painted and its source rectangle; screen -1 before any.
long long shownScreen = -1;
long long shownRect[4];
// Each painted window's surface stays mapped until the window goes or names another one, or
// the process ends.
struct WindowSurfaces : std::map<std::string, OpenGLSurface *> {
    ~WindowSurfaces()
    {
        for (const auto &entry : *this) {
            OpenGLSurface_Close(entry.second);
        }
    }
} windowSurfaces;

DudoRet SetScreen(const std::string &id, const std::string &spec)
{
    std::vector<std::string> f = Split(spec, ':');
    if (f.size() < 4) {
        return DUDO_E_INVALID_ARG;
    }
    bool hasRoot = true;
    bool primary = false;
    for (size_t i = 4; i < f.size(); i++) {
        hasRoot = hasRoot && f[i] != "noRoot";
        primary = primary || f[i] == "primary";
    }
    const std::string base = "mks/screen/#" + id + "/";
    const std::pair<const char *, std::string> nodes[] = {
        {"root/x", f[0]},
        {"root/y", f[1]},
        {"size/width", f[2]},
        {"size/height", f[3]},
        {"flags/hasRoot", hasRoot ? "1" : "0"},
        {"flags/isPrimary", primary ? "1" : "0"},
    };
    DudoRet ret = DUDO_S_OK;
    for (const auto &[rel, value] : nodes) {
        ret = ret < 0 ? ret : SetAt((base + rel).c_str(), value.c_str());
    }
    return ret;
}

DudoRet PublishScreens()
{
    DudoRet ret = Dudo_BeginTransaction(rux.peer.ctx);
    for (const auto &[key, value] : opts.settings) {
        const std::string id = key.compare(0, strlen(kScreenPrefix), kScreenPrefix) == 0
                                   ? key.substr(strlen(kScreenPrefix))
                                   : "";
        if (ret >= 0 && !id.empty() && id.find_first_not_of("0123456789") == std::string::npos) {
            ret = SetScreen(id, value);
        }
    }
    DudoRet end = Dudo_EndTransaction(rux.peer.ctx, ret >= 0);
    return ret < 0 ? ret : end;
}

void ApplyScreenBatch()
{
    const std::string batch = Setting("ombrix.test.screenBatch");
    if (batch.empty()) {
        return;
    }
    DudoRet ret = Dudo_BeginTransaction(rux.peer.ctx);
    for (const std::string &change : Split(batch, ';')) {
        char path[DUDO_PATH_BUF_SIZE];
        if (ret < 0 || change.empty()) {
            continue;
        }
        if (change[0] == '-') {
            ret = At(("mks/" + change.substr(1)).c_str(), path);
            ret = ret < 0 ? ret : Dudo_Unset(rux.peer.ctx, path);
        } else {
            size_t eq = change.find('=');
            ret = SetAt(("mks/" + change.substr(0, eq)).c_str(),
                        eq == std::string::npos ? "" : change.c_str() + eq + 1);
        }
    }
    DudoRet end = Dudo_EndTransaction(rux.peer.ctx, ret >= 0);
    LogLine("screen batch: %d\n", ret < 0 ? ret : end);
}

// The fault the switch names for the nth window transaction, or "".
std::string FaultFor(int n)
{
    for (const std::string &entry : Split(Setting("ombrix.test.windowFault"), ',')) {
        size_t colon = entry.find(':');
        if (colon != std::string::npos && atoi(entry.substr(0, colon).c_str()) == n) {
            return entry.substr(colon + 1);
        }
    }
    return "";
}

// "#N" of a path below mks/window/, or "" for the fence nodes.
std::string WindowElement(const char *path, const std::string &windowBase)
{
    if (strncmp(path, windowBase.c_str(), windowBase.size()) != 0 ||
        path[windowBase.size()] != '#') {
        return "";
    }
    const char *start = path + windowBase.size();
    const char *slash = strchr(start, '/');
    return slash == NULL ? start : std::string(start, slash - start);
}

bool ReadLong(const std::string &element, const char *rel, long long *value)
{
    char text[64];
    char *end = NULL;
    if (Dudo_Get(rux.peer.ctx, (element + rel).c_str(), text, sizeof text) < 0) {
        return false;
    }
    *value = strtoll(text, &end, 10);
    return end != text && *end == '\0';
}

// "l t r b l t r b ..." of the clip region; whole groups only.
std::vector<long long> ReadClip(const std::string &element)
{
    char text[4096] = {0};
    std::vector<long long> values;
    if (Dudo_Get(rux.peer.ctx, (element + "dest/clipRegion").c_str(), text, sizeof text) < 0) {
        return values;
    }
    char *p = text;
    for (;;) {
        char *end = NULL;
        long long v = strtoll(p, &end, 10);
        if (end == p) {
            break;
        }
        values.push_back(v);
        p = end;
    }
    values.resize(values.size() / 4 * 4);
    return values;
}

void ForgetSurface(const std::string &element)
{
    auto it = windowSurfaces.find(element);
    if (it != windowSurfaces.end()) {
        OpenGLSurface_Close(it->second);
        windowSurfaces.erase(it);
    }
}

void PaintWindow(const std::string &windowBase, const std::string &element)
{
    const std::string w = windowBase + element + "/";
    long long sid = 0, screen = 0, s[4], d[4];
    const char *src[] = {"source/rect/left", "source/rect/top", "source/rect/right",
                         "source/rect/bottom"};
    const char *dst[] = {"dest/rect/left", "dest/rect/top", "dest/rect/right", "dest/rect/bottom"};
    bool ok = ReadLong(w, "dest/hostWindow/surfaceId", &sid) && sid > 0 &&
              ReadLong(w, "source/screenId", &screen);
    for (int i = 0; ok && i < 4; i++) {
        ok = ReadLong(w, src[i], &s[i]) && ReadLong(w, dst[i], &d[i]);
    }
    if (!ok) {
        ForgetSurface(element);
        return;
    }
    OpenGLSurface *&kept = windowSurfaces[element];
    kept = OpenGLSurface_Reopen(kept, CGSSurfaceID(sid));
    OpenGLSurface *surface = kept;
    if (surface == NULL) {
        windowSurfaces.erase(element);
        LogLine("window %s: no surface %lld\n", element.c_str(), sid);
        return;
    }
    const long long width = OpenGLSurface_GetWidth(surface);
    const long long height = OpenGLSurface_GetHeight(surface);
    const long long painted = PaintTestPattern(OpenGLSurface_GetPixels(surface), width, height,
                                               screen, s, d, ReadClip(w));
    shownScreen = screen;
    std::copy(s, s + 4, shownRect);
    LogLine("window %s painted %lld x %lld of screen %lld into surface %lld (%lld pixels)\n",
            element.c_str(), d[2] - d[0], d[3] - d[1], screen, sid, painted);
}

void AnswerFence(const std::string &fence)
{
    // Fence 0 is the host's rewrite of every window; it is answered and not counted.
    const int n = fence == "0" ? 0 : ++windowTransactions;
    const std::string fault = FaultFor(n);
    if (fault == "noFence") {
        LogLine("window transaction %d: fence %s left unanswered\n", n, fence.c_str());
        return;
    }
    if (fault == "late") {
        lateFence = fence;
        LogLine("window transaction %d: fence %s held back\n", n, fence.c_str());
        return;
    }
    if (fault == "noDisplay") {
        SetAt("mks/present", "0");
        LogLine("window transaction %d: display dropped\n", n);
        return;
    }
    if (n == 1) {
        ApplyScreenBatch();
    }
    if (fault == "stale") {
        SetAt("mks/window/fence/event", std::to_string(atoi(fence.c_str()) - 1).c_str());
        LogLine("window transaction %d: stale fence answered first\n", n);
    }
    SetAt("mks/window/fence/event", fence.c_str());
    if (fault == "twice") {
        SetAt("mks/window/fence/event", fence.c_str());
        LogLine("window transaction %d: fence %s answered twice\n", n, fence.c_str());
    }
}

void OnWindowChanges(DudoUpdateInfo *updates)
{
    char windowBase[DUDO_PATH_BUF_SIZE];
    char request[DUDO_PATH_BUF_SIZE];
    if (At("mks/window/", windowBase) < 0 || At("mks/window/fence/request", request) < 0) {
        return;
    }
    std::string fence;
    bool hasFence = false;
    std::map<std::string, std::string> windows;
    for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        if (strcmp(u->path, request) == 0 && u->action == DUDO_ACTION_SET) {
            hasFence = true;
            fence = u->value != NULL ? u->value : "";
            continue;
        }
        const std::string element = WindowElement(u->path, windowBase);
        if (!element.empty()) {
            // "unset" only while every change of the element in the batch is an unset.
            std::string &state = windows[element];
            const bool unset = u->action == DUDO_ACTION_UNSET && state != "set";
            state = unset ? "unset" : "set";
        }
    }
    if (!hasFence) {
        return;  // our own fence answer, or a client other than the console
    }
    std::string line = "window transaction fence " + fence + ":";
    for (const auto &[element, state] : windows) {
        line += " " + element + "=" + state;
    }
    LogLine("%s\n", line.c_str());
    for (const auto &[element, state] : windows) {
        if (state == "set") {
            PaintWindow(windowBase, element);
        } else {
            ForgetSurface(element);
        }
    }
    AnswerFence(fence);
}

}  // namespace

bool Display_ShownScreen(long long *screen, long long rect[4])
{
    if (shownScreen < 0) {
        return false;
    }
    *screen = shownScreen;
    std::copy(shownRect, shownRect + 4, rect);
    return true;
}

void Display_AnswerLateFence()
{
    if (!lateFence.empty()) {
        SetAt("mks/window/fence/event", lateFence.c_str());
        LogLine("late fence %s answered\n", lateFence.c_str());
        lateFence.clear();
    }
}

DudoRet Display_Start()
{
    DudoRet ret = PublishScreens();
    if (ret >= 0 && Setting("ombrix.test.noDisplay") != "1") {
        ret = SetAt("mks/present", "1");
    }
    char path[DUDO_PATH_BUF_SIZE];
    ret = ret < 0 ? ret : At("mks/window/", path);
    return ret < 0 ? ret
                   : Dudo_RegisterCallback(rux.peer.ctx, path, DUDO_CB_LIST | DUDO_CB_SUBTREE,
                                           (void *)&OnWindowChanges);
}

}  // namespace rux
