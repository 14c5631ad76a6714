// Text other clients put on the desktop's clipboard, as the back end takes in what GTK read and
// hands it to the pasteboard store: pieces of the input (up to the next zero byte) taken one
// after another, a piece "-" standing for a selection without text. After each, the store
// sees a change naming the text type exactly when there is text, and fetches it byte for byte.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "appKitGtkClipboard.h"
#include "appKitPasteboard.h"
#include "fuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    const PasteboardHostOps *ops = AppKitGtk_Clipboard();
    fuzz::Input in(data, size);
    static uint64 serial = 0;
    for (int n = 0; n < 16 && in.Left() > 0; n++) {
        const std::string piece = in.Piece();
        const bool none = piece == "-";
        AppKitGtk_ClipboardTakeText(none ? nullptr : piece.c_str());
        std::vector<std::string> types;
        if (!ops->Changed("general", &serial, &types) || types.size() != (none ? 0u : 1u)) {
            abort();
        }
        std::vector<uint8> bytes;
        const bool fetched = ops->Fetch("general", serial, NSStringPboardType, &bytes);
        if (fetched == none || (fetched && std::string(bytes.begin(), bytes.end()) != piece)) {
            abort();
        }
        if (ops->Fetch("general", serial, "NeXT TIFF v4.0 pasteboard type", &bytes)) {
            abort();
        }
    }
    return 0;
}
