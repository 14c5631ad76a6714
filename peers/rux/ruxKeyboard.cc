// The console's keyboard tables as the host writes them, each logged whole after every change:
//
//   keyboard eatKeys lControl=0 rControl=0 lAlt=0 rAlt=0 lShift=0 rShift=0 lGui=0 rGui=0
//   keyboard oneToOne 7:227>7:226 7:231>7:230          (from page:code > to page:code)
//   keyboard bindings BINDING; BINDING; ...
//   mks delayGUIKeyUp 100
//   mks mouseShortcuts 1,2,2;1,8,3
//
// A BINDING is the host side, "->", the guest side: the modifier pairs that are not "bothUp"
// as name=state, "hotkey" (useHotkeyMods), "delay" (allowDelayMods) and key=page:code; then
// "send" with the guest modifiers set and page:code, "notifyUI N" or "setQuote", e.g.
//
//   gui=oneDownOtherDontCare delay key=7:29 -> send lControl 7:29
//
// The keys "kblrSendKey" sends are held as the guest's keyboard sees them. With
// ombrix.test.notifyUIOnKey=1 a key going down with the modifiers a "notifyUI" binding asks for
// reports that binding's number in mks/keyboard/notifyUIEvent/ (logged "keyboard notifyUI N").
// The hot key of mks/hotkey/ completed while grabbed releases the grab.
#include <stdlib.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "rux.h"

namespace rux {

namespace {

const char *const kPairs[] = {"control", "alt", "shift", "gui"};
const char *const kGuestMods[] = {"lControl", "rControl", "lAlt", "rAlt",
                                  "lShift",   "rShift",   "lGui", "rGui"};
// Keyboard-page usages of the left and right key of each pair, in kPairs order.
const unsigned kPairUsages[][2] = {{0xe0, 0xe4}, {0xe2, 0xe6}, {0xe1, 0xe5}, {0xe3, 0xe7}};
const unsigned kKeyboardPage = 7;

std::set<unsigned> held;  // page << 16 | code

std::string Path(const char *rel)
{
    char path[DUDO_PATH_BUF_SIZE];
    return At(rel, path) < 0 ? std::string() : std::string(path);
}

// The elements of an array node ("#KEY/", KEY in hex) in the order they were added.
std::vector<std::string> Children(const std::string &parent)
{
    std::vector<std::pair<unsigned long long, std::string>> elements;
    char child[DUDO_PATH_BUF_SIZE];
    for (DudoRet r = Dudo_GetFirstChild(rux.peer.ctx, parent.c_str(), child); r == DUDO_S_OK;
         r = Dudo_GetNextSibling(rux.peer.ctx, child, child)) {
        std::string name = child;
        if (!name.empty() && name.back() == '/') {
            name.pop_back();
        }
        size_t hash = name.rfind('#');
        if (hash == std::string::npos || hash + 1 >= name.size() ||
            name.find_first_not_of("0123456789abcdefABCDEF", hash + 1) != std::string::npos ||
            name.find('/', hash) != std::string::npos) {
            continue;
        }
        elements.emplace_back(strtoull(name.c_str() + hash + 1, NULL, 16), name + "/");
    }
    std::sort(elements.begin(), elements.end());
    std::vector<std::string> children;
    for (const auto &element : elements) {
        children.push_back(element.second);
    }
    return children;
}

std::string Usage(const std::string &base, const char *page, const char *code)
{
    return Text(base + page) + ":" + Text(base + code);
}

bool Flag(const std::string &path)
{
    return Text(path) == "1";
}

std::string BindingText(const std::string &e)
{
    std::string text;
    for (const char *pair : kPairs) {
        std::string state = Text(e + "keyBinding/" + pair + "/");
        if (!state.empty() && state != "bothUp") {
            text += std::string(pair) + "=" + state + " ";
        }
    }
    if (Flag(e + "keyBinding/useHotkeyMods/")) {
        text += "hotkey ";
    }
    if (Flag(e + "keyBinding/allowDelayMods/")) {
        text += "delay ";
    }
    text += "key=" + Usage(e + "keyBinding/", "usagePage/", "usageCode/") + " -> ";
    std::string action = Text(e + "action/");
    if (action == "sendGuestKeys") {
        text += "send ";
        for (const char *mod : kGuestMods) {
            if (Flag(e + "action/sendGuestKeys/" + mod + "/")) {
                text += std::string(mod) + " ";
            }
        }
        text += Usage(e + "action/sendGuestKeys/", "usagePage/", "usageCode/");
    } else if (action == "notifyUI") {
        text += "notifyUI " + Text(e + "action/notifyUI/");
    } else {
        text += action;
    }
    return text;
}

void LogBindings()
{
    std::string line;
    for (const std::string &e : Children(Path("mks/keyboard/keyBindings/"))) {
        if (Text(e + "action/").empty()) {
            continue;  // not an element
        }
        line += (line.empty() ? " " : "; ") + BindingText(e);
    }
    LogLine("keyboard bindings%s\n", line.c_str());
}

void LogOneToOne()
{
    std::string line;
    for (const std::string &e : Children(Path("mks/keyboard/oneToOneKeyBindings/"))) {
        if (Text(e + "fromUsagePage/").empty()) {
            continue;
        }
        line += " " + Usage(e, "fromUsagePage/", "fromUsageCode/") + ">" +
                Usage(e, "toUsagePage/", "toUsageCode/");
    }
    LogLine("keyboard oneToOne%s\n", line.c_str());
}

void LogEatKeys()
{
    std::string line;
    for (const char *mod : kGuestMods) {
        line += std::string(" ") + mod + "=" + Text(Path("mks/keyboard/eatKeys/") + mod + "/");
    }
    LogLine("keyboard eatKeys%s\n", line.c_str());
}

void OnKeyboard(DudoUpdateInfo *updates)
{
    bool bindings = false, oneToOne = false, eatKeys = false;
    for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        std::string path = u->path != NULL ? u->path : "";
        bindings = bindings || path.find("/keyboard/keyBindings") != std::string::npos;
        oneToOne = oneToOne || path.find("/keyboard/oneToOneKeyBindings") != std::string::npos;
        eatKeys = eatKeys || path.find("/keyboard/eatKeys") != std::string::npos;
    }
    if (eatKeys) {
        LogEatKeys();
    }
    if (oneToOne) {
        LogOneToOne();
    }
    if (bindings) {
        LogBindings();
    }
}

void OnDelayGUIKeyUp(DudoUpdateInfo *)
{
    LogLine("mks delayGUIKeyUp %s\n", Text(Path("mks/prefs/delayGUIKeyUp/")).c_str());
}

void OnMouseShortcuts(DudoUpdateInfo *)
{
    LogLine("mks mouseShortcuts %s\n", Text(Path("mks/mouseShortcut/shortcutList")).c_str());
}

bool Held(unsigned code)
{
    return held.count(kKeyboardPage << 16 | code) != 0;
}

// Whether the left/right keys satisfy a pair state of a binding.
bool PairMatches(const std::string &state, bool left, bool right)
{
    if (state.empty() || state == "bothUp") {
        return !left && !right;
    }
    if (state == "oneDownOtherDontCare") {
        return left || right;
    }
    if (state == "leftDownRightUp") {
        return left && !right;
    }
    if (state == "rightDownLeftUp") {
        return right && !left;
    }
    if (state == "leftDownRightDontCare") {
        return left;
    }
    if (state == "rightDownLeftDontCare") {
        return right;
    }
    if (state == "bothDown") {
        return left && right;
    }
    if (state == "oneDownOtherUp") {
        return left != right;
    }
    if (state == "oneDontCareOtherUp") {
        return !left || !right;
    }
    if (state == "leftDontCareRightUp") {
        return !right;
    }
    if (state == "rightDontCareLeftUp") {
        return !left;
    }
    return true;  // bothDontCare
}

void ReportNotifyUI(unsigned page, unsigned code)
{
    for (const std::string &e : Children(Path("mks/keyboard/keyBindings/"))) {
        if (Text(e + "action/") != "notifyUI" ||
            Text(e + "keyBinding/usagePage/") != std::to_string(page) ||
            Text(e + "keyBinding/usageCode/") != std::to_string(code)) {
            continue;
        }
        bool matches = true;
        for (size_t i = 0; i < 4 && matches; i++) {
            matches = PairMatches(Text(e + "keyBinding/" + kPairs[i] + "/"),
                                  Held(kPairUsages[i][0]), Held(kPairUsages[i][1]));
        }
        if (matches) {
            std::string number = Text(e + "action/notifyUI/");
            // Reset first so that the same shortcut twice is two changes.
            SetAt("mks/keyboard/notifyUIEvent", "0");
            SetAt("mks/keyboard/notifyUIEvent", number.c_str());
            LogLine("keyboard notifyUI %s\n", number.c_str());
            return;
        }
    }
}

// The hot key the interface set (mks/hotkey/: per pair 1 down, 0 up, -1 either) releases a
// grab as the console does, when a key going down completes it: the grab state becomes
// "ungrabbedHard" (logged "mks hotkey released the grab").
void ReleaseGrabOnHotKey()
{
    const std::string state = Text(Path("mks/grabState/val"));
    if (state != "grabbed" && state != "grabbedMotion") {
        return;
    }
    bool any = false;
    for (size_t i = 0; i < 4; i++) {
        const std::string pair = std::string("mks/hotkey/") + kPairs[i] + "/";
        const std::string wanted = Text(Path(pair.c_str()));
        const bool held = Held(kPairUsages[i][0]) || Held(kPairUsages[i][1]);
        if (wanted == "1") {
            if (!held) {
                return;
            }
            any = true;
        } else if (wanted == "0" && held) {
            return;
        }
    }
    if (any) {
        SetAt("mks/grabState/val", "ungrabbedHard");
        LogLine("mks hotkey released the grab\n");
    }
}

}  // namespace

void Keyboard_OnCommand(const std::string &element, const std::string &op)
{
    if (op != "kblrSendKey") {
        return;
    }
    const std::string in = element + "op/" + op + "/in/";
    unsigned page = (unsigned)atoi(Text(in + "usagePage/").c_str());
    unsigned code = (unsigned)atoi(Text(in + "usageCode/").c_str());
    const bool down = Text(in + "down") == "1";
    if (down) {
        held.insert(page << 16 | code);
    } else {
        held.erase(page << 16 | code);
    }
    if (down && Setting("ombrix.test.notifyUIOnKey") == "1") {
        ReportNotifyUI(page, code);
    }
    if (down) {
        ReleaseGrabOnHotKey();
    }
}

DudoRet Keyboard_Start()
{
    std::string keyboard = Path("mks/keyboard");
    DudoRet ret = Dudo_RegisterCallback(rux.peer.ctx, keyboard.c_str(),
                                        DUDO_CB_SUBTREE | DUDO_CB_LIST, (void *)OnKeyboard);
    ret = ret < 0 ? ret : Watch("mks/prefs/delayGUIKeyUp", OnDelayGUIKeyUp);
    return ret < 0 ? ret : Watch("mks/mouseShortcut/shortcutList", OnMouseShortcuts);
}

}  // namespace rux
