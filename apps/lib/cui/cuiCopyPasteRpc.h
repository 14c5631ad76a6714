// The protocol through which the copy/paste model talks to the guest. The model owns one
// protocol object at a time and connects to both signals when it makes it.
#pragma once

#include <sigc++/sigc++.h>

#include <vector>

#include "cpClipboard.h"
#include "vm_basic_types.h"

namespace cui::dnd {

class CopyPasteRpc {
public:
    virtual ~CopyPasteRpc() = default;

    // A clipboard came from the guest; the pointer is valid during the emission only.
    sigc::signal<void, const CPClipboard *> clipboardReceived;
    // The guest asks for the host files of the clipboard last sent; the bytes are its file
    // root as it sent them.
    sigc::signal<void, std::vector<uint8>> filesRequested;

    virtual void GetRemoteClipboard() = 0;
    virtual void SetRemoteClipboard(const CPClipboard *clip) = 0;
    // Answers filesRequested: whether the host files were sent.
    virtual void SendFilesDone(bool success) = 0;
    // The model dropped a clipboard received from the guest.
    virtual void ClipboardIgnored() = 0;
};

}  // namespace cui::dnd
