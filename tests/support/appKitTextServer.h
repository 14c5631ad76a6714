// The window server in use with another text call: a window server that draws text gives the
// views a graphics context over the window's pixels; none (NULL) leaves text to the fixed
// metric. A width call, where given, measures a line as that server draws it. The table it
// replaced comes back when it goes.
#pragma once

#include "appKitBackend.h"

namespace ombrix::test {

class ScopedTextServer {
public:
    explicit ScopedTextServer(decltype(AppKitBackendOps::DrawText) drawText,
                              decltype(AppKitBackendOps::TextWidth) textWidth = nullptr)
        : ops_(*AppKit_Backend())
    {
        ops_.name = drawText != nullptr ? "text recorder" : "no text";
        ops_.DrawText = drawText;
        if (textWidth != nullptr) {
            ops_.TextWidth = textWidth;
        }
        before_ = AppKit_InstallBackend(&ops_);
    }
    ~ScopedTextServer() { AppKit_InstallBackend(before_); }
    ScopedTextServer(const ScopedTextServer &) = delete;
    ScopedTextServer &operator=(const ScopedTextServer &) = delete;

private:
    AppKitBackendOps ops_;
    const AppKitBackendOps *before_ = nullptr;
};

}  // namespace ombrix::test
