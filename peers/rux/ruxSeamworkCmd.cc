// The guest's command queues: its window commands (rux/seamwork/cmd/##/, logged "seamwork"),
// its guest-host integration commands (rux/ghIntegration/cmd/##/, logged "ghi") and its
// device commands (guest/cmd/##/, logged "guest"). Every
// command is logged as the queue's name and "OP" followed by its inputs ("name=value", tree
// order, nested names joined with "/"), so that tests see what the host sent, and answered
// done unless a switch says otherwise. With Q "seamwork" or "ghi", and OP@VALUE matching only
// the commands OP with an input equal to VALUE (which holds no ":"):
//
//   ombrix.test.seamworkIconW=LENGTH[:ANNOUNCED]  the icon of window W: LENGTH bytes (byte i
//                                  is (7 i + 1) mod 256), each chunk what was asked for or
//                                  the rest, "pngFullLength" ANNOUNCED (default LENGTH); a
//                                  window without one has an empty icon
//   ombrix.test.QRefuseN=OP[@VALUE]:CODE   matching commands end with the DUDO error CODE
//   ombrix.test.QReplyN=OP[@VALUE]:NODE:TEXT  the output NODE of matching commands holds TEXT;
//                                  a TEXT "bytes:N" is N bytes of the icon pattern
//
// "moveResizeWindow" applies the geometry asked for with the size kept within 1600 x 1200;
// "getGuestWindowExecutable" answers "window-N" and "/guest/apps/app-N" for window N.
//
// The guest's launch menus and tray icons:
//
//   ombrix.test.ghiMenuN=KEY:ENTRY,ENTRY...  "getGuestLaunchMenu" of KEY answers the entries in
//                                  order: "+NAME" a folder whose key is KEY/NAME, any other
//                                  NAME the application "/menu/NAME"; a KEY ending in "*"
//                                  answers every key that begins with the rest; a key without
//                                  a switch answers no entries
//   ombrix.test.trayStepN=STEP:REL[=VALUE]  a "trayIconSendEvent" with the iconID STEP first
//                                  sets (or, without "=", unsets) REL below
//                                  rux/ghIntegration/trayIcons/, all of a step in one change
//   ombrix.test.guestStepN=ID:REL=VALUE  a "setFocusedWindow" with the windowId ID sets REL
//                                  below the VM root, REL below "rux/guestTools/",
//                                  "guest/caps/" or "mks/guestHints/": the guest tools start
//                                  or stop, a capability or a hint flips
//
// "getGuestFileInfo" of "/menu/NAME" answers the name NAME.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rux.h"

namespace rux {

namespace {

// "name=value" of every leaf below path, nested names joined with "/"; the tree's "#"
// templates are no inputs.
void Leaves(const std::string &path, const std::string &prefix, std::string *out)
{
    char child[DUDO_PATH_BUF_SIZE];
    for (DudoRet r = Dudo_GetFirstChild(rux.peer.ctx, path.c_str(), child); r == DUDO_S_OK;
         r = Dudo_GetNextSibling(rux.peer.ctx, child, child)) {
        std::string node = child;
        if (node.back() == '/') {
            node.pop_back();
        }
        std::string name = node.substr(node.rfind('/') + 1);
        node += "/";
        if (name == "#") {
            continue;
        }
        char grandChild[DUDO_PATH_BUF_SIZE];
        if (Dudo_GetFirstChild(rux.peer.ctx, node.c_str(), grandChild) == DUDO_S_OK) {
            Leaves(node, prefix + name + "/", out);
        } else {
            *out += " " + prefix + name + "=" + Text(node);
        }
    }
}

void Set(const std::string &path, const std::string &value)
{
    Dudo_Set(rux.peer.ctx, path.c_str(), value.c_str());
}

struct Answer {
    const char *op;
    void (*answer)(const std::string &in, const std::string &out);
};

void AnswerIconChunk(const std::string &in, const std::string &out)
{
    std::string window = Text(in + "window");
    std::vector<std::string> icon = Fields(Setting("ombrix.test.seamworkIcon" + window, "0"), 2);
    size_t length = strtoul(icon[0].c_str(), NULL, 10);
    std::string announced = icon[1].empty() ? icon[0] : icon[1];
    size_t offset = strtoul(Text(in + "dataOffset").c_str(), NULL, 10);
    size_t asked = strtoul(Text(in + "dataLength").c_str(), NULL, 10);
    size_t end = offset >= length ? offset : std::min(length, offset + asked);
    std::string chunk;
    for (size_t i = offset; i < end; i++) {
        chunk.push_back(char((7 * i + 1) & 0xff));
    }
    Set(out + "pngFullLength", announced);
    if (!chunk.empty()) {
        Dudo_SetBinary(rux.peer.ctx, (out + "pngChunk").c_str(), chunk.data(), chunk.size());
    }
}

void AnswerMoveResize(const std::string &in, const std::string &out)
{
    Set(out + "newX", Text(in + "x"));
    Set(out + "newY", Text(in + "y"));
    Set(out + "newWidth", std::to_string(std::min(atol(Text(in + "width").c_str()), 1600L)));
    Set(out + "newHeight", std::to_string(std::min(atol(Text(in + "height").c_str()), 1200L)));
}

void AnswerWindowExecutable(const std::string &in, const std::string &out)
{
    std::string window = Text(in + "window");
    Set(out + "windowPath", "window-" + window);
    Set(out + "execPath", "/guest/apps/app-" + window);
}

void AnswerLaunchMenu(const std::string &in, const std::string &out)
{
    std::string key = Text(in + "key");
    for (const std::string &entry : Numbered("ombrix.test.ghiMenu")) {
        std::vector<std::string> f = Fields(entry, 2);
        bool prefix = !f[0].empty() && f[0].back() == '*';
        if (prefix ? key.compare(0, f[0].size() - 1, f[0], 0, f[0].size() - 1) != 0
                   : f[0] != key) {
            continue;
        }
        size_t n = 0;
        for (const std::string &name : Split(f[1], ',')) {
            std::string child = out + "children/#" + std::to_string(++n) + "/";
            bool folder = name.compare(0, 1, "+") == 0;
            std::string local = folder ? name.substr(1) : name;
            Set(child + "item", folder ? key + "/" + local : "/menu/" + local);
            Set(child + "path", folder ? "" : "/menu/" + local);
            Set(child + "itemLocalName", local);
            Set(child + "folder", folder ? "1" : "0");
        }
    }
}

void AnswerFileInfo(const std::string &in, const std::string &out)
{
    std::string path = Text(in + "path");
    if (path.compare(0, 6, "/menu/") == 0) {
        Set(out + "name", path.substr(6));
    }
}

// Runs inside the answer's transaction, so the guest's tray changes arrive as one.
void AnswerTrayEvent(const std::string &in, const std::string &)
{
    std::string step = Text(in + "iconID");
    for (const std::string &entry : Numbered("ombrix.test.trayStep")) {
        std::vector<std::string> f = Fields(entry, 2);
        if (f[0] != step || f[1].find("..") != std::string::npos) {
            continue;
        }
        size_t equals = f[1].find('=');
        std::string rel = "rux/ghIntegration/trayIcons/" + f[1].substr(0, equals);
        if (equals == std::string::npos) {
            char abs[DUDO_PATH_BUF_SIZE];
            if (At(rel.c_str(), abs) >= 0) {
                Dudo_Unset(rux.peer.ctx, abs);
            }
        } else {
            SetAt(rel.c_str(), f[1].substr(equals + 1).c_str());
        }
    }
}

// The guest's tools or capabilities change, as a test step asks.
void AnswerGuestStep(const std::string &in, const std::string &)
{
    std::string window = Text(in + "windowId");
    for (const std::string &entry : Numbered("ombrix.test.guestStep")) {
        std::vector<std::string> f = Fields(entry, 2);
        size_t equals = f[1].find('=');
        bool guestReport = f[1].compare(0, 15, "rux/guestTools/") == 0 ||
                           f[1].compare(0, 11, "guest/caps/") == 0 ||
                           f[1].compare(0, 15, "mks/guestHints/") == 0;
        if (f[0] != window || equals == std::string::npos || !guestReport ||
            f[1].find("..") != std::string::npos) {
            continue;
        }
        SetAt(f[1].substr(0, equals).c_str(), f[1].substr(equals + 1).c_str());
    }
}

// clang-format off
const Answer kSeamworkAnswers[] = {
    {"getGuestIconData", AnswerIconChunk},
    {"moveResizeWindow", AnswerMoveResize},
    {"getGuestWindowExecutable", AnswerWindowExecutable},
};
// clang-format on

// clang-format off
const Answer kGhiAnswers[] = {
    {"getGuestLaunchMenu", AnswerLaunchMenu},
    {"getGuestFileInfo", AnswerFileInfo},
    {"trayIconSendEvent", AnswerTrayEvent},
    // guest steps
    {"setFocusedWindow", AnswerGuestStep},
};
// clang-format on

struct Queue {
    const char *name;  // in the log and the switches
    const Answer *answers;
    size_t answerCount;
};

const Queue kSeamwork = {"seamwork", kSeamworkAnswers, std::size(kSeamworkAnswers)};
const Queue kGhi = {"ghi", kGhiAnswers, std::size(kGhiAnswers)};
const Queue kGuest = {"guest", nullptr, 0};

// Whether OP[@VALUE] names op with inputs (" name=value ...").
bool Matches(const std::string &pattern, const std::string &op, const std::string &inputs)
{
    size_t at = pattern.find('@');
    if (pattern.substr(0, at) != op) {
        return false;
    }
    return at == std::string::npos ||
           (inputs + " ").find("=" + pattern.substr(at + 1) + " ") != std::string::npos;
}

void SetReply(const std::string &node, const std::string &text)
{
    if (text.compare(0, 6, "bytes:") != 0) {
        Set(node, text);
        return;
    }
    std::string bytes;
    for (size_t i = 0, n = strtoul(text.c_str() + 6, NULL, 10); i < n; i++) {
        bytes.push_back(char((7 * i + 1) & 0xff));
    }
    Dudo_SetBinary(rux.peer.ctx, node.c_str(), bytes.data(), bytes.size());
}

void AnswerCommand(const Queue &queue, const std::string &element, const std::string &op,
                   const std::string &inputs)
{
    DudoCtxH ctx = rux.peer.ctx;
    std::string name = queue.name;
    std::string refusal;
    for (const std::string &entry : Numbered(("ombrix.test." + name + "Refuse").c_str())) {
        std::vector<std::string> f = Fields(entry, 2);
        if (Matches(f[0], op, inputs)) {
            refusal = f[1];
        }
    }
    Dudo_BeginTransaction(ctx);
    if (!refusal.empty()) {
        Set(element + "status", "error");
        Set(element + "status/error/errCode", refusal);
        Set(element + "status/error/errMsg", "refused by the test");
    } else {
        const std::string in = element + "op/" + op + "/in/";
        const std::string out = element + "op/" + op + "/out/";
        for (size_t i = 0; i < queue.answerCount; i++) {
            if (op == queue.answers[i].op) {
                queue.answers[i].answer(in, out);
            }
        }
        for (const std::string &entry : Numbered(("ombrix.test." + name + "Reply").c_str())) {
            std::vector<std::string> f = Fields(entry, 3);
            if (Matches(f[0], op, inputs)) {
                SetReply(out + f[1], f[2]);
            }
        }
        Set(element + "status", "done");
    }
    if (Dudo_EndTransaction(ctx, TRUE) < 0) {
        LogLine("%s answer of %s failed\n", queue.name, op.c_str());
    }
}

void Serve(const Queue &queue, DudoUpdateInfo *updates)
{
    for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        char element[DUDO_PATH_BUF_SIZE];
        if (u->action != DUDO_ACTION_SET || u->value == NULL ||
            Dudo_JoinPath(u->path, "../", element) < 0) {
            continue;
        }
        std::string op = u->value;
        std::string inputs;
        Leaves(std::string(element) + "op/" + op + "/in/", "", &inputs);
        LogLine("%s %s%s\n", queue.name, op.c_str(), inputs.c_str());
        AnswerCommand(queue, element, op, inputs);
    }
}

void OnSeamworkCommand(DudoUpdateInfo *updates)
{
    Serve(kSeamwork, updates);
}

void OnGhiCommand(DudoUpdateInfo *updates)
{
    Serve(kGhi, updates);
}

void OnGuestCommand(DudoUpdateInfo *updates)
{
    Serve(kGuest, updates);
}

}  // namespace

DudoRet SeamworkCmd_Start()
{
    DudoRet ret = Watch("rux/seamwork/cmd/##/op", OnSeamworkCommand);
    ret = ret < 0 ? ret : Watch("rux/ghIntegration/cmd/##/op", OnGhiCommand);
    return ret < 0 ? ret : Watch("guest/cmd/##/op", OnGuestCommand);
}

}  // namespace rux
