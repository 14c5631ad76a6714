// Keyboard and screen of the automation socket: keystroke requests are recorded, one log line
// per request,
//
//   keystrokes options 0xO: FLAGS:CODE FLAGS:CODE ...
//
// (hexadecimal), and a screen capture is answered with a PNG test pattern of colour bars.
// The MKS commands that change the guest's resolution and monitors are logged as
//
//   mks resolutionSet W x H
//   mks setDisplayTopology #I=X,Y,W,H ...
//
//   ombrix.test.captureSize=WxH    the pattern's size (default 64x48)
//   ombrix.test.virtualScreen=WxH  the guest's screen size, mks/virtualScreen/, published with
//                                  the tree; it then follows those two commands as the display
//                                  does: the new resolution, or the monitors' bounding box
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "dynbuf.h"
#include "imageUtil.h"
#include "rux.h"

namespace rux {

namespace {

const uint32 kKeystrokesOp = 7;
const uint32 kCaptureScreenOp = 58;
const size_t kKeyEventsOffset = 76;
const size_t kKeyEventSize = 20;

uint32 U32At(const std::string &message, size_t offset)
{
    uint32 value = 0;
    memcpy(&value, message.data() + offset, sizeof value);
    return value;
}

void ServeKeystrokes(int fd, const QuibCommandRequestHeader &header, const std::string &message)
{
    if (message.size() < kKeyEventsOffset) {
        Automation_Reply(fd, &header, QUIB_E_INVALID_MESSAGE_BODY, NULL, 0);
        return;
    }
    uint64 count = U32At(message, 67);
    if (kKeyEventsOffset + count * kKeyEventSize > message.size()) {
        Automation_Reply(fd, &header, QUIB_E_INVALID_MESSAGE_BODY, NULL, 0);
        return;
    }
    std::string line;
    for (uint64 i = 0; i < count; i++) {
        size_t at = kKeyEventsOffset + i * kKeyEventSize;
        char event[32];
        snprintf(event, sizeof event, " %x:%x", U32At(message, at), U32At(message, at + 4));
        line += event;
    }
    LogLine("keystrokes options 0x%x:%s\n", U32At(message, 55), line.c_str());
    Automation_Reply(fd, &header, QUIB_OK, NULL, 0);
}

// Vertical colour bars.
bool TestPattern(std::string *png)
{
    unsigned width = 64, height = 48;
    sscanf(Setting("ombrix.test.captureSize", "64x48").c_str(), "%ux%u", &width, &height);
    static const uint32 kBars[] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                   0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
    return Screen_EncodePng(
        width, height, [&](unsigned x, unsigned) { return kBars[x * 8 / width]; }, png);
}

// Body: a word, the image's offset from the message's start, the image.
void ServeCapture(int fd, const QuibCommandRequestHeader &header, const std::string &message)
{
    LogLine("screen capture type %u\n", message.size() >= 55 ? U32At(message, 51) : 0);
    std::string png;
    if (!TestPattern(&png)) {
        Automation_Reply(fd, &header, QUIB_E_FAIL, NULL, 0);
        return;
    }
    uint32 words[2] = {0, (uint32)sizeof(QuibCommandResponseHeader) + 8};
    std::string body((const char *)words, sizeof words);
    body += png;
    Automation_Reply(fd, &header, QUIB_OK, body.data(), (uint32)body.size());
}

// FALSE when the node does not exist.
bool IntAt(const std::string &element, const std::string &rel, long long *value)
{
    char text[64] = "";
    if (Dudo_Get(rux.peer.ctx, (element + rel).c_str(), text, sizeof text) < 0) {
        return false;
    }
    *value = atoll(text);
    return true;
}

bool followsGuestScreen = false;

DudoRet SetVirtualScreen(long long width, long long height)
{
    DudoRet ret = Dudo_BeginTransaction(rux.peer.ctx);
    ret = ret < 0 ? ret : SetAt("mks/virtualScreen/width", std::to_string(width).c_str());
    ret = ret < 0 ? ret : SetAt("mks/virtualScreen/height", std::to_string(height).c_str());
    DudoRet end = Dudo_EndTransaction(rux.peer.ctx, ret >= 0);
    return ret < 0 ? ret : end;
}

// Sizes outside the display's range leave the screen as it is.
void ResizeGuestScreen(long long width, long long height)
{
    if (!followsGuestScreen || width < 0 || height < 0 || width > INT32_MAX ||
        height > INT32_MAX) {
        return;
    }
    if (SetVirtualScreen(width, height) < 0) {
        LogLine("guest screen: not resized\n");
    }
}

}  // namespace

DudoRet Screen_Start()
{
    const std::string size = Setting("ombrix.test.virtualScreen");
    unsigned width = 0, height = 0;
    if (size.empty() || sscanf(size.c_str(), "%ux%u", &width, &height) != 2) {
        return DUDO_S_OK;
    }
    followsGuestScreen = true;
    return SetVirtualScreen(width, height);
}

bool Screen_EncodePng(unsigned width, unsigned height,
                      const std::function<uint32_t(unsigned x, unsigned y)> &pixel,
                      std::string *png)
{
    if (width == 0 || height == 0 || width > 4096 || height > 4096) {
        return false;
    }
    ImageInfo image = {};
    image.width = width;
    image.height = height;
    image.depth = 24;
    image.bpp = 24;
    image.bytesPerLine = (width * 3 + 3) & ~3u;
    image.data = (uint8 *)calloc(image.bytesPerLine, height);
    if (image.data == NULL) {
        return false;
    }
    for (unsigned y = 0; y < height; y++) {
        for (unsigned x = 0; x < width; x++) {
            const uint32 rgb = pixel(x, y);
            uint8 *at = image.data + y * image.bytesPerLine + x * 3;
            at[0] = rgb & 0xFF;
            at[1] = (rgb >> 8) & 0xFF;
            at[2] = (rgb >> 16) & 0xFF;
        }
    }
    DynBuf out;
    DynBuf_Init(&out);
    ImageUtilPngOptions options = {-1, TRUE};
    const bool ok = ImageUtil_ConstructPngBuffer(&image, &options, &out);
    free(image.data);
    if (ok) {
        png->assign((const char *)out.data, out.size);
    }
    DynBuf_Destroy(&out);
    return ok;
}

bool Screen_Serve(int fd, const QuibCommandRequestHeader &header, const std::string &message)
{
    if (header.opCode == kKeystrokesOp) {
        ServeKeystrokes(fd, header, message);
        return true;
    }
    if (header.opCode == kCaptureScreenOp) {
        ServeCapture(fd, header, message);
        return true;
    }
    return false;
}

void Screen_LogMksCommand(const std::string &element, const std::string &op)
{
    if (op == "resolutionSet") {
        long long width = 0, height = 0;
        IntAt(element, "op/resolutionSet/in/width", &width);
        IntAt(element, "op/resolutionSet/in/height", &height);
        LogLine("mks resolutionSet %lld x %lld\n", width, height);
        ResizeGuestScreen(width, height);
    } else if (op == "setDisplayTopology") {
        // The monitors the host wrote, in tree order, under their own keys.
        std::string line;
        long long right = 0, bottom = 0;  // of the box from the origin
        bool fits = true;
        std::string extents = element + "op/setDisplayTopology/in/extents/";
        char child[DUDO_PATH_BUF_SIZE];
        for (DudoRet r = Dudo_GetFirstChild(rux.peer.ctx, extents.c_str(), child); r == DUDO_S_OK;
             r = Dudo_GetNextSibling(rux.peer.ctx, child, child)) {
            std::string monitor = child;
            if (monitor.back() != '/') {
                monitor += "/";
            }
            std::string name = monitor.substr(0, monitor.size() - 1);
            name = name.substr(name.rfind('/') + 1);
            long long v[4];
            if (name == "#" || !IntAt(monitor, "x", &v[0]) || !IntAt(monitor, "y", &v[1]) ||
                !IntAt(monitor, "width", &v[2]) || !IntAt(monitor, "height", &v[3])) {
                continue;
            }
            char text[96];
            snprintf(text, sizeof text, " %s=%lld,%lld,%lld,%lld", name.c_str(), v[0], v[1], v[2],
                     v[3]);
            line += text;
            // Monitor values outside an int leave the screen as it is.
            fits = fits && std::all_of(v, v + 4, [](long long x) {
                       return x >= INT32_MIN && x <= INT32_MAX;
                   });
            right = fits ? std::max(right, v[0] + v[2]) : 0;
            bottom = fits ? std::max(bottom, v[1] + v[3]) : 0;
        }
        LogLine("mks setDisplayTopology%s\n", line.c_str());
        ResizeGuestScreen(right, bottom);
    }
}

}  // namespace rux
