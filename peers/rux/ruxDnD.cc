// The guest's copy/paste and drag-and-drop agent of version 2: the command queues
// rux/dnd/hg/cmd/##/ and rux/dnd/gh/cmd/##/. Every command is logged with its inputs so that
// tests see what the host sent; file transfers copy between the host and a guest folder.
//
//   ombrix.test.dndGuestFolder=PATH       the guest's files (default "dnd-guest" beside the
//                                         configuration file)
//   ombrix.test.copyPasteItemN=F:S:BASE64 element N of the "getCopyPasteData" answer: format
//                                         F, dataSize S, data (Base64; empty for no data)
//   ombrix.test.fileTransferring=1        a transfer is running: rux/dnd/fileTransferring is 1
//
// Version 3 speaks messages over the packet channel rux/copypaste ("send" and "recv"
// commands), logging each packet and message the host sent:
//   ombrix.test.cpGuestClipboard=BASE64   the serialised clipboard answering a request
//                                         (default: the text "guest text")
//   ombrix.test.cpRequestFiles=ROOT       a host clipboard is answered by a request for its
//                                         files into ROOT
//   ombrix.test.cpFailRecv=N              the first N receive commands fail
//   ombrix.test.cpVersionOnRequest=V      a clipboard request is not answered: the guest's
//                                         copy/paste version becomes V
//   ombrix.test.cpEcho=1                  every message is sent back as it came
//   ombrix.test.cpGuestPacketN=BASE64     raw packets handed out first, one per receive
// A host clipboard message logs each of its items as "cp host clipboard format=F length=N",
// with " bytes=HEX" for items of up to 256 bytes.
//
// Drag and drop of version 2 uses the same queues: "dragStart", "drop", "cancelDnD",
// "finish" and "cancel" are logged and done; "acceptDrag" is logged and, for a query (x not
// -1), answered by the switches, else left outstanding:
//   ombrix.test.dndGuestDragN=BASE64      "formatData" element N of the answer: its names
//   ombrix.test.dndFailAcceptDrag=1       every "acceptDrag" fails (each one is logged)
//   ombrix.test.dndVersionOnQuery=V       a query makes the guest's drag-and-drop version V
//   ombrix.test.dndFeedback=W1,W2,...     "dragStart" N sets rux/dnd/hg/feedback to WN
//                                         ("-": unset)
// The mouse nodes rux/dnd/hg/mousePos/ and rux/dnd/hg/mousePosV3/ are logged on each change.
//
// Version 3 drag and drop speaks messages on rux/dnd, logging each as "dnd msg", and the
// clipboard of a host drag's enter and drop as "dnd host clipboard" items (as below):
//   ombrix.test.dndGuestCaps=W            the host's capabilities are answered with W
//   ombrix.test.dndTakeDrag=X,Y           a host drag is taken at (X, Y) and its start
//                                         confirmed
//   ombrix.test.dndRequestFiles=ROOT      a drop is answered by a request for its files
//   ombrix.test.dndGuestClipboard=BASE64  a query is answered with this serialised clipboard
//   ombrix.test.dndBusyAfterQuery=1       answering it, a transfer starts running
//                                         (rux/dnd/fileTransferring becomes 1)
//   ombrix.test.dndGuestCancels=1         a query is answered with a cancel
//
// "setCopyPasteData" is logged twice: with its sizes, then as "dnd copyPasteData format=F
// length=N bytes=HEX" with the bytes received.
//
// "sendFiles" copies each host path to the guest folder under its name; "getData" copies the
// guest files its cross-platform names give (or, without names, those of the guest's file
// list) into the host staging folder. Names with "..", "/" or NUL, "." and empty ones are
// refused with a command error.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base64.h"
#include "cpClipboard.h"
#include "dndMsg.h"
#include "dndTransport.h"
#include "rux.h"

namespace rux {

namespace {

typedef bool (*CmdHandler)(const std::string &in, std::string *error);

std::string GuestFolder()
{
    std::string fallback = opts.cfgPath.substr(0, opts.cfgPath.rfind('/') + 1) + "dnd-guest";
    return Setting("ombrix.test.dndGuestFolder", fallback);
}

std::string Bytes(const std::string &path)
{
    char *text = NULL;
    std::string bytes;
    if (Dudo_AllocGet(rux.peer.ctx, NULL, path.c_str(), &text) >= 0 && text != NULL) {
        uint8 *decoded = NULL;
        size_t length = 0;
        if (Base64_EasyDecode(text, &decoded, &length)) {
            bytes.assign(reinterpret_cast<char *>(decoded), length);
        }
        free(decoded);
    }
    free(text);
    return bytes;
}

std::string Decoded(const std::string &base64)
{
    uint8 *data = NULL;
    size_t length = 0;
    std::string bytes;
    if (Base64_EasyDecode(base64.c_str(), &data, &length)) {
        bytes.assign(reinterpret_cast<char *>(data), length);
    }
    free(data);
    return bytes;
}

bool IsSet(const std::string &path)
{
    return Dudo_IsUnset(rux.peer.ctx, path.c_str()) == 0;
}

std::vector<std::string> SplitAtNul(const std::string &block)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t nul = block.find('\0'); nul != std::string::npos; nul = block.find('\0', start)) {
        pieces.push_back(block.substr(start, nul - start));
        start = nul + 1;
    }
    if (start < block.size()) {
        pieces.push_back(block.substr(start));
    }
    return pieces;
}

bool IsPlainName(const std::string &name)
{
    return !name.empty() && name != "." && name.find("..") == std::string::npos &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

bool CopyFile(const std::string &from, const std::string &to, std::string *error)
{
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        *error = "cannot copy " + from + ": " + ec.message();
        return false;
    }
    return true;
}

// The guest's names of the last "getCopyPasteData" answer's file list.
std::vector<std::string> GuestListNames()
{
    for (const std::string &item : Numbered("ombrix.test.copyPasteItem")) {
        std::vector<std::string> f = Fields(item, 3);
        if (f[0] == "2") {
            uint8 *decoded = NULL;
            size_t length = 0;
            std::string names;
            if (Base64_EasyDecode(f[2].c_str(), &decoded, &length)) {
                names.assign(reinterpret_cast<char *>(decoded), length);
            }
            free(decoded);
            return SplitAtNul(names);
        }
    }
    return {};
}

// Length-prefixed cross-platform names under "root"; each becomes its components.
bool CPNames(const std::string &block, std::vector<std::vector<std::string>> *names)
{
    size_t at = 0;
    while (at < block.size()) {
        if (block.size() - at < 4) {
            return false;
        }
        const uint8 *p = reinterpret_cast<const uint8 *>(block.data() + at);
        size_t n = p[0] | p[1] << 8 | p[2] << 16 | (size_t)p[3] << 24;
        if (n > block.size() - at - 4) {
            return false;
        }
        std::vector<std::string> parts = SplitAtNul(block.substr(at + 4, n));
        if (parts.empty() || parts[0] != "root") {
            return false;
        }
        parts.erase(parts.begin());
        names->push_back(parts);
        at += 4 + n;
    }
    return true;
}

bool SetCopyPasteFileList(const std::string &in, std::string *)
{
    LogLine("dnd setCopyPasteFileList local=%zu:%s remote=%zu:%s format=%s total=%s\n",
            Bytes(in + "localFileList").size(), Text(in + "localListLen").c_str(),
            Bytes(in + "remoteFileList").size(), Text(in + "remoteListLen").c_str(),
            Text(in + "format").c_str(), Text(in + "totalFileSizeStr").c_str());
    return true;
}

bool SetCopyPasteData(const std::string &in, std::string *)
{
    std::string data = Bytes(in + "data");
    LogLine("dnd setCopyPasteData format=%s data=%zu dataSize=%s\n", Text(in + "format").c_str(),
            data.size(), Text(in + "dataSize").c_str());
    LogLine("dnd copyPasteData format=%s length=%zu bytes=%s\n", Text(in + "format").c_str(),
            data.size(), HexOf(data).c_str());
    return true;
}

bool SendFiles(const std::string &in, std::string *error)
{
    std::vector<std::string> local = SplitAtNul(Bytes(in + "localFiles"));
    std::vector<std::string> remote = SplitAtNul(Bytes(in + "remoteFiles"));
    bool withRoot = IsSet(in + "guestFileRoot") || IsSet(in + "guestFileRootSize");
    LogLine("dnd sendFiles files=%zu localSize=%s remoteSize=%s guestFileRoot=%s\n", remote.size(),
            Text(in + "localSize").c_str(), Text(in + "remoteSize").c_str(),
            withRoot ? Bytes(in + "guestFileRoot").c_str() : "(unset)");
    if (local.size() != remote.size()) {
        *error = "the file lists differ in length";
        return false;
    }
    std::string folder = GuestFolder();
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    for (size_t i = 0; i < remote.size(); i++) {
        if (!IsPlainName(remote[i])) {
            *error = "refused name " + remote[i];
            return false;
        }
        if (!CopyFile(local[i], folder + "/" + remote[i], error)) {
            return false;
        }
    }
    return true;
}

bool GetData(const std::string &in, std::string *error)
{
    std::string staging = Text(in + "hostStagingDir");
    std::vector<std::vector<std::string>> names;
    if (!CPNames(Bytes(in + "remoteFiles"), &names)) {
        *error = "malformed file names";
        return false;
    }
    if (names.empty()) {
        for (const std::string &name : GuestListNames()) {
            names.push_back({name});
        }
    }
    LogLine("dnd getData files=%zu isDnD=%s stagingDir=%s\n", names.size(),
            Text(in + "isDnD").c_str(), staging.c_str());
    for (const std::vector<std::string> &parts : names) {
        std::string from = GuestFolder();
        for (const std::string &part : parts) {
            if (!IsPlainName(part)) {
                *error = "refused name " + part;
                return false;
            }
            from += "/" + part;
        }
        if (parts.empty() || !CopyFile(from, staging + parts.back(), error)) {
            return false;
        }
    }
    return true;
}

bool GetCopyPasteData(const std::string &element, std::string *)
{
    const std::string out = element + "op/getCopyPasteData/out/formatData/";
    int n = 0;
    for (const std::string &item : Numbered("ombrix.test.copyPasteItem")) {
        std::vector<std::string> f = Fields(item, 3);
        uint8 *data = NULL;
        size_t length = 0;
        Base64_EasyDecode(f[2].c_str(), &data, &length);
        std::string at = out + "#" + std::to_string(++n) + "/";
        Dudo_Set(rux.peer.ctx, (at + "format").c_str(), f[0].c_str());
        Dudo_Set(rux.peer.ctx, (at + "dataSize").c_str(), f[1].c_str());
        if (length > 0) {
            Dudo_SetBinary(rux.peer.ctx, (at + "data").c_str(), data, length);
        }
        free(data);
    }
    LogLine("dnd getCopyPasteData items=%d\n", n);
    return true;
}

bool Block(const std::string &in, std::string *)
{
    LogLine("dnd block %s\n", Text(in + "hostStagingDir").c_str());
    return true;
}

// Each "dragStart" writes the next word of the feedback switch ("-" unsets the node).
bool DragStart(const std::string &in, std::string *)
{
    static size_t started = 0;
    LogLine("dnd dragStart data=%s dataSize=%s format=%s\n",
            HexOf(Bytes(in + "formatData/#1/data")).c_str(),
            Text(in + "formatData/#1/dataSize").c_str(), Text(in + "formatData/#1/format").c_str());
    std::vector<std::string> words = Split(Setting("ombrix.test.dndFeedback"), ',');
    if (started < words.size()) {
        char path[DUDO_PATH_BUF_SIZE];
        if (At("rux/dnd/hg/feedback", path) >= 0) {
            words[started] == "-" ? Dudo_Unset(rux.peer.ctx, path)
                                  : Dudo_Set(rux.peer.ctx, path, words[started].c_str());
        }
    }
    started++;
    return true;
}

bool Drop(const std::string &in, std::string *)
{
    LogLine("dnd drop data=%s dataSize=%s format=%s x=%s y=%s\n",
            HexOf(Bytes(in + "formatData/#1/data")).c_str(),
            Text(in + "formatData/#1/dataSize").c_str(), Text(in + "formatData/#1/format").c_str(),
            Text(in + "dropPos/x").c_str(), Text(in + "dropPos/y").c_str());
    return true;
}

bool CancelDnD(const std::string &, std::string *)
{
    LogLine("dnd cancelDnD\n");
    return true;
}

bool Finish(const std::string &in, std::string *)
{
    LogLine("dnd finish effect=%s\n", Text(in + "effect").c_str());
    return true;
}

bool Cancel(const std::string &, std::string *)
{
    LogLine("dnd cancel\n");
    return true;
}

// A guest drag query leaves the answer to the switches; (-1, -1) stays outstanding.
bool AcceptDrag(const std::string &element, std::string *error, bool *answer)
{
    const std::string in = element + "op/acceptDrag/in/";
    std::string x = Text(in + "x");
    std::string y = Text(in + "y");
    LogLine("dnd acceptDrag x=%s y=%s\n", x.c_str(), y.c_str());
    if (Setting("ombrix.test.dndFailAcceptDrag") == "1") {
        *error = "the guest has no drag";
        return false;
    }
    std::vector<std::string> drag = Numbered("ombrix.test.dndGuestDrag");
    bool query = x != "-1" || y != "-1";
    std::string version = Setting("ombrix.test.dndVersionOnQuery");
    if (query && !version.empty()) {
        SetAt("rux/dnd/cap/dndGuestVersion", version.c_str());
    }
    *answer = query && !drag.empty();
    const std::string out = element + "op/acceptDrag/out/formatData/";
    for (size_t i = 0; *answer && i < drag.size(); i++) {
        std::string names = Decoded(drag[i]);
        std::string at = out + "#" + std::to_string(i + 1) + "/";
        Dudo_Set(rux.peer.ctx, (at + "format").c_str(), "CF_HDROP");
        Dudo_SetBinary(rux.peer.ctx, (at + "data").c_str(), names.data(), names.size());
    }
    return true;
}

// The handler takes the element (getCopyPasteData) or its inputs (the others).
const struct {
    const char *op;
    CmdHandler handler;
    bool takesElement;
} kCommands[] = {
    {"setCopyPasteFileList", SetCopyPasteFileList, false},
    {"setCopyPasteData", SetCopyPasteData, false},
    {"sendFiles", SendFiles, false},
    {"getCopyPasteData", GetCopyPasteData, true},
    {"getData", GetData, false},
    {"addBlock", Block, false},
    {"removeBlock", Block, false},
    {"dragStart", DragStart, false},
    {"drop", Drop, false},
    {"cancelDnD", CancelDnD, false},
    {"finish", Finish, false},
    {"cancel", Cancel, false},
};

void Answer(const std::string &element, bool ok, const std::string &error)
{
    DudoCtxH ctx = rux.peer.ctx;
    if (ok) {
        Dudo_Set(ctx, (element + "status").c_str(), "done");
        return;
    }
    LogLine("dnd refused: %s\n", error.c_str());
    Dudo_BeginTransaction(ctx);
    Dudo_Set(ctx, (element + "status").c_str(), "error");
    Dudo_SetInt(ctx, (element + "status/error/errCode").c_str(), DUDO_E_MESSAGE);
    Dudo_Set(ctx, (element + "status/error/errMsg").c_str(), error.c_str());
    Dudo_EndTransaction(ctx, TRUE);
}

struct PacketChannel;
extern PacketChannel *dndChannel;
void OnPacketCommand(PacketChannel *ch, DudoUpdateInfo *updates);

// The drag-and-drop queues also carry the packets of the version 3 channel rux/dnd.
void OnCommand(DudoUpdateInfo *updates)
{
    for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        char element[DUDO_PATH_BUF_SIZE];
        if (u->action != DUDO_ACTION_SET || u->value == NULL ||
            Dudo_JoinPath(u->path, "../", element) < 0) {
            continue;
        }
        if (strcmp(u->value, "acceptDrag") == 0) {
            std::string error;
            bool answer = false;
            bool ok = AcceptDrag(element, &error, &answer);
            if (!ok || answer) {
                Answer(element, ok, error);
            }
            continue;
        }
        for (const auto &c : kCommands) {
            if (strcmp(u->value, c.op) == 0) {
                std::string at = element;
                std::string error;
                bool ok = c.handler(c.takesElement ? at : at + "op/" + c.op + "/in/", &error);
                Answer(at, ok, error);
            }
        }
    }
    OnPacketCommand(dndChannel, updates);
}

// A version 3 packet channel of the guest agent: "cp" (rux/copypaste) or "dnd" (rux/dnd).
struct PacketChannel {
    const char *name;
    void (*onMsg)(PacketChannel *ch, DnDMsg *msg, uint32 cmd);
    std::deque<std::string> recvs;     // receive commands waiting for a packet
    std::deque<std::string> outgoing;  // packets for the host
    DnDTransportBuffer fromHost;
    DnDTransportBuffer toHost;
    uint32 seqNum = 1;
    int failRecvs = 0;
};

PacketChannel *cpChannel = nullptr;
PacketChannel *dndChannel = nullptr;

void Flush(PacketChannel *ch)
{
    while (!ch->recvs.empty() && !ch->outgoing.empty()) {
        std::string element = ch->recvs.front();
        std::string packet = ch->outgoing.front();
        ch->recvs.pop_front();
        ch->outgoing.pop_front();
        Dudo_BeginTransaction(rux.peer.ctx);
        Dudo_SetBinary(rux.peer.ctx, (element + "op/recv/out/data").c_str(), packet.data(),
                       packet.size());
        Dudo_Set(rux.peer.ctx, (element + "status").c_str(), "done");
        Dudo_EndTransaction(rux.peer.ctx, TRUE);
    }
}

void QueuePacket(PacketChannel *ch, DnDTransportPacketHeader *packet, size_t size)
{
    if (size > 0) {
        ch->outgoing.emplace_back(reinterpret_cast<char *>(packet), size);
    }
    free(packet);
}

void QueueMsg(PacketChannel *ch, const std::string &msg)
{
    DnDTransportPacketHeader *packet = NULL;
    size_t size;
    if (msg.size() <= DND_MAX_TRANSPORT_PACKET_PAYLOAD_SIZE) {
        size = DnDTransport_MakeSinglePacket(msg.data(), msg.size(), ch->seqNum, &packet);
    } else {
        DnDTransportBuffer_Set(&ch->toHost, msg.data(), msg.size(), ch->seqNum);
        size = DnDTransportBuffer_GetNextPacket(&ch->toHost, &packet);
    }
    ch->seqNum++;
    QueuePacket(ch, packet, size);
}

void QueueCmd(PacketChannel *ch, uint32 cmd, const std::vector<std::string> &args)
{
    DnDMsg msg;
    DynBuf out;
    DnDMsg_Init(&msg);
    DynBuf_Init(&out);
    DnDMsg_SetCmd(&msg, cmd);
    bool built = true;
    for (const std::string &arg : args) {
        built = built && DnDMsg_AppendArg(&msg, arg.data(), arg.size());
    }
    if (built && DnDMsg_Serialize(&msg, &out)) {
        QueueMsg(ch, std::string(out.data, out.size));
    }
    DynBuf_Destroy(&out);
    DnDMsg_Destroy(&msg);
}

std::string Word(uint32 value)
{
    return std::string(reinterpret_cast<const char *>(&value), sizeof value);
}

std::string GuestClipboard()
{
    std::string given = Setting("ombrix.test.cpGuestClipboard");
    if (!given.empty()) {
        return Decoded(given);
    }
    CPClipboard clip;
    DynBuf out;
    CPClipboard_Init(&clip);
    DynBuf_Init(&out);
    CPClipboard_SetItem(&clip, CPFORMAT_TEXT, "guest text", 11);
    CPClipboard_Serialize(&clip, &out);
    std::string bytes(out.data, out.size);
    DynBuf_Destroy(&out);
    CPClipboard_Destroy(&clip);
    return bytes;
}

// Logs each item as "<channel> host clipboard format=F length=N", with the bytes when short.
void LogHostClipboard(const char *channel, const DynBuf *arg)
{
    CPClipboard clip;
    CPClipboard_Init(&clip);
    if (CPClipboard_Unserialize(&clip, arg->data, arg->size)) {
        for (int format = CPFORMAT_TEXT; format < CPFORMAT_MAX; format++) {
            void *buf = NULL;
            size_t size = 0;
            if (CPClipboard_GetItem(&clip, format, &buf, &size)) {
                std::string bytes(static_cast<const char *>(buf), size);
                LogLine("%s host clipboard format=%d length=%zu%s%s\n", channel, format, size,
                        size <= 256 ? " bytes=" : "", size <= 256 ? HexOf(bytes).c_str() : "");
            }
        }
    }
    CPClipboard_Destroy(&clip);
}

void OnCopyPasteMsg(PacketChannel *ch, DnDMsg *msg, uint32 cmd)
{
    DynBuf *arg = DnDMsg_NumArgs(msg) > 0 ? DnDMsg_GetArg(msg, 0) : NULL;
    if (cmd == CP_CMD_REQUEST_CLIPBOARD) {
        std::string version = Setting("ombrix.test.cpVersionOnRequest");
        if (!version.empty()) {
            SetAt("rux/copypaste/cap/copyPasteGuestVersion", version.c_str());
        } else {
            QueueCmd(ch, CP_CMD_GUEST_CLIPBOARD, {GuestClipboard()});
        }
    } else if (cmd == CP_CMD_HOST_CLIPBOARD && arg != NULL) {
        LogHostClipboard("cp", arg);
        std::string root = Setting("ombrix.test.cpRequestFiles");
        if (!root.empty()) {
            QueueCmd(ch, CP_CMD_REQUEST_FILES, {root});
        }
    } else if (cmd == CP_CMD_FILES_SENT && arg != NULL && arg->size == 1) {
        LogLine("cp files sent %d\n", arg->data[0]);
    }
}

void OnDnDMsg(PacketChannel *ch, DnDMsg *msg, uint32 cmd)
{
    std::vector<std::string> take = Split(Setting("ombrix.test.dndTakeDrag"), ',');
    if ((cmd == DND_CMD_HG_DRAG_ENTER || cmd == DND_CMD_HG_DROP) && DnDMsg_NumArgs(msg) > 0) {
        LogHostClipboard("dnd", DnDMsg_GetArg(msg, 0));
    }
    if (cmd == DND_CMD_HOST_CAPS && !Setting("ombrix.test.dndGuestCaps").empty()) {
        uint32 caps = strtoul(Setting("ombrix.test.dndGuestCaps").c_str(), NULL, 0);
        QueueCmd(ch, DND_CMD_GUEST_CAPS, {Word(0), Word(caps)});
    } else if (cmd == DND_CMD_HG_DRAG_ENTER && take.size() == 2) {
        QueueCmd(ch, DND_CMD_HG_DRAG_ENTER_DONE,
                 {Word(atoi(take[0].c_str())), Word(atoi(take[1].c_str()))});
    } else if (cmd == DND_CMD_HG_DRAG_START && take.size() == 2) {
        QueueCmd(ch, DND_CMD_HG_DRAG_START_DONE, {});
    } else if (cmd == DND_CMD_HG_DROP && !Setting("ombrix.test.dndRequestFiles").empty()) {
        QueueCmd(ch, DND_CMD_HG_REQUEST_FILES, {Setting("ombrix.test.dndRequestFiles")});
    } else if (cmd == DND_CMD_HG_FILE_COPY_DONE && DnDMsg_NumArgs(msg) == 2 &&
               DnDMsg_GetArg(msg, 0)->size == 1) {
        DynBuf *root = DnDMsg_GetArg(msg, 1);
        LogLine("dnd files sent %d root=%s\n", DnDMsg_GetArg(msg, 0)->data[0],
                std::string(root->data, root->size).c_str());
    } else if (cmd == DND_CMD_GH_ACCEPT_DRAG) {
        std::string version = Setting("ombrix.test.dndVersionOnQuery");
        if (!version.empty()) {
            SetAt("rux/dnd/cap/dndGuestVersion", version.c_str());
        } else if (!Setting("ombrix.test.dndGuestClipboard").empty()) {
            if (Setting("ombrix.test.dndBusyAfterQuery") == "1") {
                SetAt("rux/dnd/fileTransferring", "1");
            }
            QueueCmd(ch, DND_CMD_GH_DRAG_ENTER,
                     {Decoded(Setting("ombrix.test.dndGuestClipboard"))});
        } else if (Setting("ombrix.test.dndGuestCancels") == "1") {
            QueueCmd(ch, DND_CMD_GH_CANCELLED, {});
        }
    }
}

void OnGuestMsg(PacketChannel *ch, const std::string &bytes)
{
    DnDMsg msg;
    DnDMsg_Init(&msg);
    bool ok = DnDMsg_UnserializeHeader(&msg, bytes.data(), bytes.size()) == DNDMSG_SUCCESS &&
              DnDMsg_UnserializeArgs(&msg, bytes.data() + DNDMSG_HEADERSIZE_V3,
                                     bytes.size() - DNDMSG_HEADERSIZE_V3) == DNDMSG_SUCCESS;
    uint32 cmd = ok ? DnDMsg_GetCmd(&msg) : 0;
    LogLine("%s msg cmd=%u size=%zu%s%s\n", ch->name, cmd, bytes.size(),
            bytes.size() <= 64 ? " hex=" : "", bytes.size() <= 64 ? HexOf(bytes).c_str() : "");
    if (Setting("ombrix.test.cpEcho") == "1") {
        QueueMsg(ch, bytes);
    } else if (ok) {
        ch->onMsg(ch, &msg, cmd);
    }
    DnDMsg_Destroy(&msg);
}

void OnHostPacket(PacketChannel *ch, const std::string &packet)
{
    DnDTransportPacketHeader header;
    if (packet.size() < DND_TRANSPORT_PACKET_HEADER_SIZE) {
        return;
    }
    memcpy(&header, packet.data(), DND_TRANSPORT_PACKET_HEADER_SIZE);
    LogLine("%s send size=%zu type=%u seq=%u total=%u payload=%u offset=%u\n", ch->name,
            packet.size(), header.type, header.seqNum, header.totalSize, header.payloadSize,
            header.offset);
    DnDTransportPacketHeader *out = NULL;
    if (header.type == DND_TRANSPORT_PACKET_TYPE_SINGLE) {
        OnGuestMsg(ch, packet.substr(DND_TRANSPORT_PACKET_HEADER_SIZE));
    } else if (header.type == DND_TRANSPORT_PACKET_TYPE_REQUEST) {
        if (header.seqNum == ch->toHost.seqNum && header.offset == ch->toHost.offset) {
            QueuePacket(ch, out, DnDTransportBuffer_GetNextPacket(&ch->toHost, &out));
        }
    } else if (header.type == DND_TRANSPORT_PACKET_TYPE_PAYLOAD &&
               DnDTransportBuffer_AddPacket(&ch->fromHost, packet.data(), packet.size())) {
        if (ch->fromHost.offset == ch->fromHost.totalSize) {
            std::string msg(reinterpret_cast<char *>(ch->fromHost.buffer), ch->fromHost.totalSize);
            DnDTransportBuffer_Reset(&ch->fromHost);
            OnGuestMsg(ch, msg);
        } else {
            QueuePacket(ch, out, DnDTransportBuffer_MakeRequestPacket(&ch->fromHost, &out));
        }
    }
}

void OnPacketCommand(PacketChannel *ch, DudoUpdateInfo *updates)
{
    for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        char element[DUDO_PATH_BUF_SIZE];
        if (u->action != DUDO_ACTION_SET || u->value == NULL ||
            Dudo_JoinPath(u->path, "../", element) < 0) {
            continue;
        }
        if (strcmp(u->value, "send") == 0) {
            std::string packet = Bytes(std::string(element) + "op/send/in/data");
            Answer(element, true, "");
            OnHostPacket(ch, packet);
        } else if (strcmp(u->value, "recv") == 0 && ch->failRecvs > 0) {
            ch->failRecvs--;
            Answer(element, false, "the guest refused to receive");
        } else if (strcmp(u->value, "recv") == 0) {
            ch->recvs.push_back(element);
        }
    }
    Flush(ch);
}

void OnCopyPastePacketCommand(DudoUpdateInfo *updates)
{
    OnPacketCommand(cpChannel, updates);
}

PacketChannel *NewChannel(const char *name, void (*onMsg)(PacketChannel *, DnDMsg *, uint32))
{
    PacketChannel *ch = new PacketChannel;
    ch->name = name;
    ch->onMsg = onMsg;
    DnDTransportBuffer_Init(&ch->fromHost);
    DnDTransportBuffer_Init(&ch->toHost);
    return ch;
}

// One line per change of the host's mouse nodes.
// The mouse records as the host last committed them. Change callbacks keep only the latest
// value per node, so a press and release committed back to back could reach a watcher as one
// change; the commit check sees every commit whole, so the records are logged from there.
struct MouseRecord {
    std::string node;
    std::map<std::string, std::string> fields;
};

std::map<std::string, MouseRecord> mouseRecords;

void LogMouse(const MouseRecord &record)
{
    auto field = [&](const char *name) {
        auto it = record.fields.find(name);
        return it != record.fields.end() ? it->second : std::string();
    };
    if (record.node.find("mousePosV3/") != std::string::npos) {
        LogLine("dnd mouseV3 x=%s y=%s buttonMask=%s updateButtonState=%s\n",
                field("x").c_str(), field("y").c_str(), field("buttonMask").c_str(),
                field("updateButtonState").c_str());
    } else {
        LogLine("dnd mouse x=%s y=%s\n", field("x").c_str(), field("y").c_str());
    }
}

// Logs each mouse record one commit writes; every write is allowed.
DudoRet LogMouseCommit(IDudoSecPolicy *, const char *, uint32 *, DudoUpdateInfo *updates)
{
    std::vector<std::string> written;
    for (DudoUpdateInfo *update = updates; update != NULL; update = update->next) {
        std::string path = update->path != NULL ? update->path : "";
        size_t at = path.find("/dnd/hg/mousePos");
        size_t slash = at == std::string::npos ? at : path.find('/', at + 8);
        if (slash == std::string::npos || update->action != DUDO_ACTION_SET ||
            update->value == NULL || slash + 1 >= path.size()) {
            continue;
        }
        std::string node = path.substr(0, slash + 1);
        std::string name = path.substr(slash + 1);
        if (name.back() == '/') {
            name.pop_back();
        }
        mouseRecords[node].node = node;
        mouseRecords[node].fields[name] = update->value;
        if (std::find(written.begin(), written.end(), node) == written.end()) {
            written.push_back(node);
        }
    }
    for (const std::string &node : written) {
        LogMouse(mouseRecords[node]);
    }
    return DUDO_S_FALSE;
}

IDudoSecPolicy *MouseLoggingPolicy()
{
    static IDudoSecPolicy policy = {
        [](IDudoSecPolicy *p) { return p; },
        [](IDudoSecPolicy *) { return 1; },
        [](IDudoSecPolicy *, Bool) {},
        [](IDudoSecPolicy *, const char *, const char *, DudoAction, const char *, uint32 *,
           uint32 *) -> DudoRet { return DUDO_S_OK; },
        LogMouseCommit,
    };
    return &policy;
}

}  // namespace

DudoRet DnD_Start()
{
    DudoRet ret = Setting("ombrix.test.fileTransferring") == "1"
                      ? SetAt("rux/dnd/fileTransferring", "1")
                      : DUDO_S_OK;
    ret = ret < 0 ? ret : Watch("rux/dnd/hg/cmd/##/op", OnCommand);
    ret = ret < 0 ? ret : Watch("rux/dnd/gh/cmd/##/op", OnCommand);
    cpChannel = NewChannel("cp", OnCopyPasteMsg);
    cpChannel->failRecvs = atoi(Setting("ombrix.test.cpFailRecv", "0").c_str());
    for (const std::string &packet : Numbered("ombrix.test.cpGuestPacket")) {
        cpChannel->outgoing.push_back(Decoded(packet));
    }
    dndChannel = NewChannel("dnd", OnDnDMsg);
    ret = ret < 0 ? ret : Watch("rux/copypaste/hg/cmd/##/op", OnCopyPastePacketCommand);
    ret = ret < 0 ? ret : Watch("rux/copypaste/gh/cmd/##/op", OnCopyPastePacketCommand);
    // The database takes one policy for good; a test's own policy goes without mouse records.
    if (ret < 0 || Dudo_GetSecPolicy(rux.peer.db) != NULL) {
        return ret;
    }
    return Dudo_SetSecPolicy(rux.peer.db, MouseLoggingPolicy());
}

}  // namespace rux
