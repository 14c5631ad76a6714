// Copy/paste with guests of copy/paste version 3: whole clipboards and the guest's requests
// for host files travel as messages on the VM's "rux/copypaste" packet channel.
#pragma once

#include <sigc++/sigc++.h>

#include <memory>

#include "cuiCopyPasteRpc.h"
#include "cuiDnDTransport.h"
#include "dndMsg.h"
#include "utfString.h"

namespace cui::dnd {

class CopyPasteRpcV3 : public CopyPasteRpc, public sigc::trackable {
public:
    explicit CopyPasteRpcV3(const utf::string &vmPath);
    // For tests and for other channels: the protocol over a transport of the caller's.
    explicit CopyPasteRpcV3(std::unique_ptr<DnDTransport> transport);
    ~CopyPasteRpcV3() override;

    void GetRemoteClipboard() override;
    void SetRemoteClipboard(const CPClipboard *clip) override;
    void SendFilesDone(bool success) override;
    void ClipboardIgnored() override {}

    // One whole message from the guest: a clipboard (command 2) or a request for the host
    // files (command 5); anything else is dropped.
    void OnRecvMsg(const uint8 *msg, size_t length);

private:
    // Sends cmd with at most one argument; silent when it cannot be built or sent.
    void Send(uint32 cmd, const void *arg, size_t argSize, bool hasArg);

    std::unique_ptr<DnDTransport> mTransport;
};

}  // namespace cui::dnd
