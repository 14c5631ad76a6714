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
//
// "sendFiles" copies each host path to the guest folder under its name; "getData" copies the
// guest files its cross-platform names give (or, without names, those of the guest's file
// list) into the host staging folder. Names with "..", "/" or NUL, "." and empty ones are
// refused with a command error.
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <filesystem>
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

void OnCommand(DudoUpdateInfo *updates)
{
    for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        char element[DUDO_PATH_BUF_SIZE];
        if (u->action != DUDO_ACTION_SET || u->value == NULL ||
            Dudo_JoinPath(u->path, "../", element) < 0) {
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
}

// The version 3 agent of the copy/paste channel.
struct PacketChannel {
    std::deque<std::string> recvs;     // receive commands waiting for a packet
    std::deque<std::string> outgoing;  // packets for the host
    DnDTransportBuffer fromHost;
    DnDTransportBuffer toHost;
    uint32 seqNum = 1;
    int failRecvs = 0;
};

PacketChannel *channel = nullptr;

std::string Hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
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

void Flush()
{
    while (!channel->recvs.empty() && !channel->outgoing.empty()) {
        std::string element = channel->recvs.front();
        std::string packet = channel->outgoing.front();
        channel->recvs.pop_front();
        channel->outgoing.pop_front();
        Dudo_BeginTransaction(rux.peer.ctx);
        Dudo_SetBinary(rux.peer.ctx, (element + "op/recv/out/data").c_str(), packet.data(),
                       packet.size());
        Dudo_Set(rux.peer.ctx, (element + "status").c_str(), "done");
        Dudo_EndTransaction(rux.peer.ctx, TRUE);
    }
}

void QueuePacket(DnDTransportPacketHeader *packet, size_t size)
{
    if (size > 0) {
        channel->outgoing.emplace_back(reinterpret_cast<char *>(packet), size);
    }
    free(packet);
}

void QueueMsg(const std::string &msg)
{
    DnDTransportPacketHeader *packet = NULL;
    size_t size;
    if (msg.size() <= DND_MAX_TRANSPORT_PACKET_PAYLOAD_SIZE) {
        size = DnDTransport_MakeSinglePacket(msg.data(), msg.size(), channel->seqNum, &packet);
    } else {
        DnDTransportBuffer_Set(&channel->toHost, msg.data(), msg.size(), channel->seqNum);
        size = DnDTransportBuffer_GetNextPacket(&channel->toHost, &packet);
    }
    channel->seqNum++;
    QueuePacket(packet, size);
}

void QueueCmd(uint32 cmd, const std::string &arg)
{
    DnDMsg msg;
    DynBuf out;
    DnDMsg_Init(&msg);
    DynBuf_Init(&out);
    DnDMsg_SetCmd(&msg, cmd);
    if (DnDMsg_AppendArg(&msg, arg.data(), arg.size()) && DnDMsg_Serialize(&msg, &out)) {
        QueueMsg(std::string(out.data, out.size));
    }
    DynBuf_Destroy(&out);
    DnDMsg_Destroy(&msg);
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

void OnGuestMsg(const std::string &bytes)
{
    DnDMsg msg;
    DnDMsg_Init(&msg);
    bool ok = DnDMsg_UnserializeHeader(&msg, bytes.data(), bytes.size()) == DNDMSG_SUCCESS &&
              DnDMsg_UnserializeArgs(&msg, bytes.data() + DNDMSG_HEADERSIZE_V3,
                                     bytes.size() - DNDMSG_HEADERSIZE_V3) == DNDMSG_SUCCESS;
    uint32 cmd = ok ? DnDMsg_GetCmd(&msg) : 0;
    DynBuf *arg = ok ? DnDMsg_GetArg(&msg, 0) : NULL;
    LogLine("cp msg cmd=%u size=%zu%s%s\n", cmd, bytes.size(), bytes.size() <= 64 ? " hex=" : "",
            bytes.size() <= 64 ? Hex(bytes).c_str() : "");
    if (Setting("ombrix.test.cpEcho") == "1") {
        QueueMsg(bytes);
    } else if (cmd == CP_CMD_REQUEST_CLIPBOARD) {
        std::string version = Setting("ombrix.test.cpVersionOnRequest");
        if (!version.empty()) {
            SetAt("rux/copypaste/cap/copyPasteGuestVersion", version.c_str());
        } else {
            QueueCmd(CP_CMD_GUEST_CLIPBOARD, GuestClipboard());
        }
    } else if (cmd == CP_CMD_HOST_CLIPBOARD && arg != NULL) {
        std::string root = Setting("ombrix.test.cpRequestFiles");
        if (!root.empty()) {
            QueueCmd(CP_CMD_REQUEST_FILES, root);
        }
    } else if (cmd == CP_CMD_FILES_SENT && arg != NULL && arg->size == 1) {
        LogLine("cp files sent %d\n", arg->data[0]);
    }
    DnDMsg_Destroy(&msg);
}

void OnHostPacket(const std::string &packet)
{
    DnDTransportPacketHeader header;
    if (packet.size() < DND_TRANSPORT_PACKET_HEADER_SIZE) {
        return;
    }
    memcpy(&header, packet.data(), DND_TRANSPORT_PACKET_HEADER_SIZE);
    LogLine("cp send size=%zu type=%u seq=%u total=%u payload=%u offset=%u\n", packet.size(),
            header.type, header.seqNum, header.totalSize, header.payloadSize, header.offset);
    DnDTransportPacketHeader *out = NULL;
    if (header.type == DND_TRANSPORT_PACKET_TYPE_SINGLE) {
        OnGuestMsg(packet.substr(DND_TRANSPORT_PACKET_HEADER_SIZE));
    } else if (header.type == DND_TRANSPORT_PACKET_TYPE_REQUEST) {
        if (header.seqNum == channel->toHost.seqNum && header.offset == channel->toHost.offset) {
            QueuePacket(out, DnDTransportBuffer_GetNextPacket(&channel->toHost, &out));
        }
    } else if (header.type == DND_TRANSPORT_PACKET_TYPE_PAYLOAD &&
               DnDTransportBuffer_AddPacket(&channel->fromHost, packet.data(), packet.size())) {
        if (channel->fromHost.offset == channel->fromHost.totalSize) {
            std::string msg(reinterpret_cast<char *>(channel->fromHost.buffer),
                            channel->fromHost.totalSize);
            DnDTransportBuffer_Reset(&channel->fromHost);
            OnGuestMsg(msg);
        } else {
            QueuePacket(out, DnDTransportBuffer_MakeRequestPacket(&channel->fromHost, &out));
        }
    }
}

void OnPacketCommand(DudoUpdateInfo *updates)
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
            OnHostPacket(packet);
        } else if (strcmp(u->value, "recv") == 0 && channel->failRecvs > 0) {
            channel->failRecvs--;
            Answer(element, false, "the guest refused to receive");
        } else if (strcmp(u->value, "recv") == 0) {
            channel->recvs.push_back(element);
        }
    }
    Flush();
}

}  // namespace

DudoRet DnD_Start()
{
    DudoRet ret = Setting("ombrix.test.fileTransferring") == "1"
                      ? SetAt("rux/dnd/fileTransferring", "1")
                      : DUDO_S_OK;
    ret = ret < 0 ? ret : Watch("rux/dnd/hg/cmd/##/op", OnCommand);
    ret = ret < 0 ? ret : Watch("rux/dnd/gh/cmd/##/op", OnCommand);
    channel = new PacketChannel;
    DnDTransportBuffer_Init(&channel->fromHost);
    DnDTransportBuffer_Init(&channel->toHost);
    channel->failRecvs = atoi(Setting("ombrix.test.cpFailRecv", "0").c_str());
    for (const std::string &packet : Numbered("ombrix.test.cpGuestPacket")) {
        channel->outgoing.push_back(Decoded(packet));
    }
    ret = ret < 0 ? ret : Watch("rux/copypaste/hg/cmd/##/op", OnPacketCommand);
    return ret < 0 ? ret : Watch("rux/copypaste/gh/cmd/##/op", OnPacketCommand);
}

}  // namespace rux
