// Texts of result codes, message and encoding names, encoding classes and the conversions
// between the protocol's pixel format and the client's display mode.
#include <stdio.h>
#include <string.h>

#include "vncDecode.h"

namespace {

// Ties an encoding number to its display name. The position of an entry in kEncodings is also the
// index that VNCDecode_EncodingIndex returns, so inserting or reordering entries changes the
// numbers callers receive.
struct EncodingName {
    int32 encoding;
    const char *name;
};

// In index order; any other encoding has index ARRAYSIZE(kEncodings).
const EncodingName kEncodings[] = {
    {0, "RawRect"},
    {1, "CopyRect"},
    {2, "RRERect"},
    {4, "CoRRERect"},
    {5, "HextileRect"},
    {6, "ZlibRect"},
    {7, "TightRect"},
    {8, "ZlibHexRect"},
    {15, "TRLERect"},
    {16, "ZRLERect"},
    {17, "ZYWRLERect"},
    {-239, "Cursor"},
    {-223, "DesktopSize"},
    {-257, "PointerTypeChange"},
    {VNCDECODE_VENDOR(0x00), "ROPFillRect"},
    {VNCDECODE_VENDOR(0x01), "SharedFBRect"},
    {VNCDECODE_VENDOR(0x10), "SeekableZRLERect"},
    {VNCDECODE_VENDOR(0x11), "ZYUVOverlayRect"},
    {VNCDECODE_VENDOR(0x12), "YUVOverlayRect"},
    {VNCDECODE_VENDOR(0x64), "DefineCursor"},
    {VNCDECODE_VENDOR(0x65), "CursorState"},
    {VNCDECODE_VENDOR(0x66), "CursorPosition"},
    {VNCDECODE_VENDOR(0x67), "TypematicInfo"},
    {VNCDECODE_VENDOR(0x68), "LEDState"},
    {VNCDECODE_VENDOR(0x69), "ModeChange"},
    {VNCDECODE_VENDOR(0x6A), "VMState"},
    {VNCDECODE_VENDOR(0x6B), "SharedFBInfo"},
    {VNCDECODE_VENDOR(0x6C), "SeamworkWindowRect"},
    {VNCDECODE_VENDOR(0x6D), "SeamworkWindowRegion"},
    {VNCDECODE_VENDOR(0x6E), "SeamworkWindowTitle"},
    {VNCDECODE_VENDOR(0x6F), "SeamworkZOrder"},
    {VNCDECODE_VENDOR(0x70), "ModeChange2"},
    {VNCDECODE_VENDOR(0x71), "SeamworkWindowState"},
    {VNCDECODE_VENDOR(0x72), "ServerPush"},
    {VNCDECODE_VENDOR(0x73), "SeamworkWindowAttr"},
    {VNCDECODE_VENDOR(0x74), "SeamworkWindowType"},
    {VNCDECODE_VENDOR(0x75), "SeamworkWindowIcon"},
    {VNCDECODE_VENDOR(0x76), "SeamworkWindowDesktop"},
    {VNCDECODE_VENDOR(0x77), "SeamworkActiveDesktop"},
    {VNCDECODE_VENDOR(0x78), "SeamworkMetadataOnly"},
    {VNCDECODE_VENDOR(0x79), "SeamworkWindowAdd"},
};

// Indexed by code minus VNCDECODE_SUCCESS, so the order must follow the result codes without a
// gap. The NULL holds the place of 187, which has no code; without it every later text would move
// up by one.
const char *const kErrorTexts[] = {
    "Success",
    NULL,
    "The specified VNC pixel format is invalid.",
    "The specified display mode is invalid.",
    "The server received a deprecated message from the client.",
    "The server received an unsupported message from the client.",
    "Received too many VNC encodings.",
    "Received too much VNC cut text.",
    "Unsupported mode change.",
    "Out of memory.",
    "Invalid VNC colormap.",
    "Rectangle has invalid bounds.",
    "The supplied buffer is not large enough for this operation.",
    "The requested operation is already in progress.",
    "The vnc object is not properly configured.",
    "The requested copy rectangle operation is not supported.",
    "The requested fill rectangle operation is not supported.",
    "The server connection failed and the client was not able to automatically reconnect.",
    "The client does not support Ombrix Seamwork extensions.",
    "The requested video stream is not available.",
    "The requested video format is not supported.",
};

}  // namespace

// Turns a result code into text by its distance from VNCDECODE_SUCCESS. Code 189 gives index 3,
// the invalid display mode text. Codes below 186, above 206 or equal to 187 get a formatted text
// instead.
const char *VNCDecode_ErrorToString(VNCDecodeError code)
{
    int index = code - VNCDECODE_SUCCESS;
    if (index >= 0 && index < (int)ARRAYSIZE(kErrorTexts) && kErrorTexts[index] != NULL) {
        return kErrorTexts[index];
    }
    // The buffer is shared by all calls, so the text for one unknown code lasts only until the
    // next unknown code is formatted. Callers that keep it must copy it.
    static char unknown[128];
    snprintf(unknown, sizeof unknown, "Unknown Error: %d", code);
    return unknown;
}

// The message type is itself the table index. Type 127 lies far outside the table and is therefore
// tested separately.
const char *VNCDecode_ClientMsgName(int type)
{
    static const char *const names[] = {"SetPixelFormat", "FixColorMapEntries", "SetEncodings",
                                        "UpdateRequest",  "KeyEvent",           "PointerEvent",
                                        "ClientCutText"};
    if (type >= 0 && type < (int)ARRAYSIZE(names)) {
        return names[type];
    }
    return type == 127 ? "OBXCliMessage" : "[UNKNOWN]";
}

const char *VNCDecode_ServerMsgName(int type)
{
    static const char *const names[] = {"FramebufferUpdate", "SetColorMapEntries", "RingBell",
                                        "ServerCutText"};
    if (type >= 0 && type < (int)ARRAYSIZE(names)) {
        return names[type];
    }
    return type == 127 ? "OBXSrvMessage" : "[UNKNOWN]";
}

// A linear search that returns the table length for an unknown encoding, so a result must be
// compared with that length before it is used as an index.
int VNCDecode_EncodingIndex(int32 encoding)
{
    for (size_t i = 0; i < ARRAYSIZE(kEncodings); i++) {
        if (kEncodings[i].encoding == encoding) {
            return (int)i;
        }
    }
    return (int)ARRAYSIZE(kEncodings);
}

const char *VNCDecode_RectEncodingName(int32 encoding)
{
    int index = VNCDecode_EncodingIndex(encoding);
    return index < (int)ARRAYSIZE(kEncodings) ? kEncodings[index].name : "[UNKNOWN]";
}

// TRUE for encodings whose rectangles bring pixel contents. CopyRect, the ROP fill and the video
// overlays are left out, as are the cursor and window messages.
Bool VNCDecode_IsPixelDataEncoding(int32 encoding)
{
    switch (encoding) {
        case 0:
        case 2:
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
        case 15:
        case 16:
        case 17:
        case VNCDECODE_VENDOR(0x01):
        case VNCDECODE_VENDOR(0x10):
            return TRUE;
        default:
            return FALSE;
    }
}

// The vendor numbers form three separate ranges. A code in a gap, such as 0x13, is not a vendor
// encoding here although it shares the base.
Bool VNCDecode_IsVendorEncoding(int32 encoding)
{
    return (encoding >= VNCDECODE_VENDOR(0x00) && encoding <= VNCDECODE_VENDOR(0x01)) ||
           (encoding >= VNCDECODE_VENDOR(0x10) && encoding <= VNCDECODE_VENDOR(0x12)) ||
           (encoding >= VNCDECODE_VENDOR(0x64) && encoding <= VNCDECODE_VENDOR(0x79));
}

// Covers the vendor cursor shape, state and position codes 0x64 to 0x66; the standard Cursor
// encoding, -239, gives FALSE.
Bool VNCDecode_IsCursorEncoding(int32 encoding)
{
    return encoding >= VNCDECODE_VENDOR(0x64) && encoding <= VNCDECODE_VENDOR(0x66);
}

// Fills only the pixel layout of mode; size, pitch and framebuffer offset stay as the caller set
// them. On FALSE some fields may already have been overwritten, so a caller should convert into a
// copy if it needs the old mode.
Bool VNCDecode_PixelFormatToMode(const VNCDecodePixelFormat *pf, VNCDecodeMode *mode)
{
    if (pf->bigEndian) {
        return FALSE;
    }
    mode->bpp = pf->bitsPerPixel;
    mode->depth = pf->depth;
    if (pf->trueColour) {
        // A server's shift past the pixel's 32 bits names no mask.
        if (pf->redShift >= 32 || pf->greenShift >= 32 || pf->blueShift >= 32) {
            return FALSE;
        }
        mode->visual = 2;
        // Each mask is the channel's maximum moved to its place: a maximum of 31 with shift 11
        // gives 0xF800, and 63 with shift 5 gives 0x07E0.
        mode->redMask = (uint32)pf->redMax << pf->redShift;
        mode->greenMask = (uint32)pf->greenMax << pf->greenShift;
        mode->blueMask = (uint32)pf->blueMax << pf->blueShift;
        return TRUE;
    }
    // Without true colour a pixel is an index into a colour map, and only 8-bit indices are
    // accepted.
    if (pf->depth != 8) {
        return FALSE;
    }
    mode->visual = 1;
    mode->redMask = mode->greenMask = mode->blueMask = 255;
    return TRUE;
}

// The reverse conversion takes the channel layout from a fixed table chosen by depth and does not
// look at the masks in mode. FALSE means a true colour depth that the table lacks, 32 for example;
// pf is then partly filled.
Bool VNCDecode_ModeToPixelFormat(const VNCDecodeMode *mode, VNCDecodePixelFormat *pf)
{
    struct Channels {
        uint32 depth;
        uint16 max[3];
        uint8 shift[3];
    };
    static const Channels table[] = {
        {3, {1, 1, 1}, {2, 5, 7}},      {6, {3, 3, 3}, {1, 4, 6}},
        {8, {7, 7, 3}, {0, 3, 6}},      {15, {31, 31, 31}, {10, 5, 0}},
        {16, {31, 63, 31}, {11, 5, 0}}, {24, {255, 255, 255}, {16, 8, 0}},
    };
    memset(pf, 0, sizeof *pf);
    pf->bitsPerPixel = (uint8)mode->bpp;
    // Depths below 8 are announced as 8. The table lookup below still compares the mode's own
    // depth, so depth 3 keeps its one-bit channels at shifts 2, 5 and 7.
    pf->depth = (uint8)MAX(mode->depth, 8u);
    pf->trueColour = mode->visual == 2;
    if (!pf->trueColour) {
        // Colour-mapped modes need no maxima or shifts; the memset has left them 0.
        return TRUE;
    }
    for (const Channels &c : table) {
        if (c.depth == mode->depth) {
            pf->redMax = c.max[0];
            pf->greenMax = c.max[1];
            pf->blueMax = c.max[2];
            pf->redShift = c.shift[0];
            pf->greenShift = c.shift[1];
            pf->blueShift = c.shift[2];
            return TRUE;
        }
    }
    return FALSE;
}
