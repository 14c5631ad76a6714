// Client half of the VNC (RFB) protocol as the VM process speaks it on a console connection.
// The decoder does no input or output of its own: it asks its client for exactly the next n
// bytes of the server's stream (the read callback, answered by VNCDecode_DataReady), parses
// them, calls the client's callbacks and draws pixel rectangles into the client's framebuffer.
// Single-threaded: every call and callback runs on the client's thread.
#pragma once

#include "dynbuf.h"
#include "region.h"
#include "vm_basic_types.h"

// Result codes of the interface and of the error callback.
typedef int VNCDecodeError;
enum {
    VNCDECODE_SUCCESS = 186,
    VNCDECODE_BAD_PIXEL_FORMAT = 188,
    VNCDECODE_BAD_MODE = 189,
    VNCDECODE_DEPRECATED_MESSAGE = 190,
    VNCDECODE_UNSUPPORTED_MESSAGE = 191,
    VNCDECODE_TOO_MANY_ENCODINGS = 192,
    VNCDECODE_TOO_MUCH_CUT_TEXT = 193,
    VNCDECODE_UNSUPPORTED_MODE_CHANGE = 194,
    VNCDECODE_OUT_OF_MEMORY = 195,
    VNCDECODE_BAD_COLORMAP = 196,
    VNCDECODE_BAD_RECT = 197,
    VNCDECODE_BUFFER_TOO_SMALL = 198,
    VNCDECODE_IN_PROGRESS = 199,
    VNCDECODE_NOT_CONFIGURED = 200,
    VNCDECODE_COPY_UNSUPPORTED = 201,
    VNCDECODE_FILL_UNSUPPORTED = 202,
    VNCDECODE_RECONNECT_FAILED = 203,
    VNCDECODE_NO_SEAMWORK = 204,
    VNCDECODE_NO_VIDEO_STREAM = 205,
    VNCDECODE_BAD_VIDEO_FORMAT = 206,
};

// The vendor encoding base: "XBO" in network byte order followed by a code byte.
#define VNCDECODE_VENDOR_BASE 0x58424F00
#define VNCDECODE_VENDOR(code) ((int32)(VNCDECODE_VENDOR_BASE + (code)))
#define VNCDECODE_NUM_ENCODINGS 32

// Limits on lengths taken from the stream; a longer one ends decoding with
// VNCDECODE_TOO_MUCH_CUT_TEXT (cut text) or VNCDECODE_OUT_OF_MEMORY (everything else).
#define VNCDECODE_MAX_CUT_TEXT (16u << 20)
#define VNCDECODE_MAX_NAME (1u << 16)
#define VNCDECODE_MAX_PAYLOAD (64u << 20)  // shared-framebuffer info, ZRLE, video, cursors
#define VNCDECODE_MAX_ZORDER (1u << 16)

struct VNCDecodeMode {
    uint32 width;
    uint32 height;
    uint32 depth;
    uint32 bpp;
    uint32 bytesPerLine;
    uint32 visual;  // 1 colour-mapped, 2 true colour
    uint32 redMask;
    uint32 greenMask;
    uint32 blueMask;
    uint32 fbOffset;  // byte offset of pixel (0,0) in the framebuffer
    uint32 reserved[3];
};

#pragma pack(push, 1)
struct VNCDecodePixelFormat {
    uint8 bitsPerPixel;
    uint8 depth;
    uint8 bigEndian;
    uint8 trueColour;
    uint16 redMax;  // host order in the decoder's callbacks
    uint16 greenMax;
    uint16 blueMax;
    uint8 redShift;
    uint8 greenShift;
    uint8 blueShift;
    uint8 pad[3];
};
#pragma pack(pop)

// One colour-map entry; each slot holds the component's high byte.
struct VNCDecodeColor {
    uint16 red;
    uint16 green;
    uint16 blue;
};

enum { SVGA_CURSOR_MASK = 0, SVGA_CURSOR_ALPHA = 1 };

// The last cursor defined, owned by the decoder.
struct SVGACursorData {
    uint32 type;
    uint32 hotX;
    uint32 hotY;
    uint32 width;
    uint32 height;
    uint32 depth;    // mask cursors: the mode's depth at definition time
    uint32 bpp;      // mask cursors: the mode's bits per pixel at definition time
    uint8 *andMask;  // mask cursors: rows padded to 32 bits
    uint8 *xorMask;
    uint8 *pixels;   // alpha cursors: width x height x 4 bytes
};

struct VNCDecoder;

// Strings handed to windowAdd and windowTitle: data points into the decoder's read buffer
// (NUL-terminated, valid during the call), size counts the text without its NUL.
typedef void (*VNCDecodeReadFn)(void *userData, void *buf, size_t size);
typedef void (*VNCDecodeErrorFn)(void *userData, VNCDecodeError code);
typedef void (*VNCDecodeModeChangeFn)(void *userData, uint16 width, uint16 height,
                                      const VNCDecodePixelFormat *pf, uint32 bytesPerLine);
typedef void (*VNCDecodeDesktopSizeFn)(void *userData, uint16 width, uint16 height);
typedef void (*VNCDecodeServerInitFn)(void *userData, uint16 width, uint16 height,
                                      const VNCDecodePixelFormat *pf, const char *name,
                                      uint32 nameLength);
typedef void (*VNCDecodeColormapFn)(void *userData, const VNCDecodeColor *entries, uint32 first,
                                    uint32 end);
typedef void (*VNCDecodeCursorPositionFn)(void *userData, uint16 x, uint16 y);
typedef void (*VNCDecodeDefineCursorFn)(void *userData, const SVGACursorData *cursor);
typedef void (*VNCDecodeU16Fn)(void *userData, uint16 value);
typedef void (*VNCDecodeU32Fn)(void *userData, uint32 value);
typedef void (*VNCDecodeTypematicFn)(void *userData, uint16 value, uint32 at6, uint32 at2);
typedef void (*VNCDecodeCutTextFn)(void *userData, const char *text, uint32 length);
typedef void (*VNCDecodeRectFn)(void *userData, uint16 x, uint16 y, uint16 w, uint16 h);
typedef void (*VNCDecodeSharedFBInfoFn)(void *userData, uint32 a, uint32 b, uint32 length,
                                        const uint8 *data);
typedef void (*VNCDecodeCopyRectFn)(void *userData, uint16 srcX, uint16 srcY, uint16 x, uint16 y,
                                    uint16 w, uint16 h);
typedef void (*VNCDecodeRopFillFn)(void *userData, uint32 color, uint32 rop, uint16 x, uint16 y,
                                   uint16 w, uint16 h);
typedef void (*VNCDecodeWindowAddFn)(void *userData, uint32 windowId, const DynBuf *path,
                                     const DynBuf *execPath);
typedef void (*VNCDecodeWindowRectFn)(void *userData, uint32 windowId, int16 x, int16 y,
                                      uint16 w, uint16 h);
// The region becomes the callee's (Region_Destroy).
typedef void (*VNCDecodeWindowRegionFn)(void *userData, uint32 windowId, _Region *region);
typedef void (*VNCDecodeWindowU32Fn)(void *userData, uint32 windowId, uint32 value);
typedef void (*VNCDecodeWindowTitleFn)(void *userData, uint32 windowId, const DynBuf *title);
typedef void (*VNCDecodeZOrderFn)(void *userData, const uint32 *windowIds, uint32 count);
typedef void (*VNCDecodeUpdateEndFn)(VNCDecoder *decoder, void *userData);
typedef void (*VNCDecodeWindowAttrFn)(void *userData, uint32 windowId, uint32 attribute,
                                      uint32 value);
typedef void (*VNCDecodeVideoFn)(void *userData, uint32 streamId, uint32 value2,
                                 const uint8 *data, uint32 length, uint8 value8,
                                 uint16 videoWidth, uint16 videoHeight, uint16 x, uint16 y,
                                 uint16 w, uint16 h);

struct VNCDecodeCallbacks {
    VNCDecodeReadFn read;  // required
    VNCDecodeErrorFn error;
    VNCDecodeModeChangeFn modeChange;
    VNCDecodeDesktopSizeFn desktopSize;
    VNCDecodeServerInitFn serverInit;
    VNCDecodeColormapFn colormap;
    VNCDecodeCursorPositionFn cursorPosition;
    VNCDecodeDefineCursorFn defineCursor;
    VNCDecodeU16Fn cursorState;
    VNCDecodeTypematicFn typematicInfo;
    VNCDecodeCutTextFn cutText;
    VNCDecodeU32Fn ledState;
    VNCDecodeU16Fn vmState;
    VNCDecodeRectFn updateRect;
    VNCDecodeRectFn sharedFBRect;
    VNCDecodeSharedFBInfoFn sharedFBInfo;
    VNCDecodeCopyRectFn copyRect;  // NULL: the decoder copies itself
    VNCDecodeRopFillFn ropFill;    // NULL: the decoder fills itself
    VNCDecodeWindowAddFn windowAdd;
    VNCDecodeWindowRectFn windowRect;
    VNCDecodeWindowRegionFn windowRegion;
    VNCDecodeWindowU32Fn windowState;
    VNCDecodeWindowTitleFn windowTitle;
    VNCDecodeZOrderFn zOrder;
    VNCDecodeUpdateEndFn updateEnd;
    VNCDecodeWindowAttrFn windowAttr;
    VNCDecodeWindowU32Fn windowType;
    VNCDecodeWindowU32Fn windowIcon;
    VNCDecodeWindowU32Fn windowDesktop;
    VNCDecodeU32Fn activeDesktop;
    VNCDecodeVideoFn video;
};

VNCDecodeError VNCDecode_Create(VNCDecoder **decoder);
// May be called from inside a callback; the decoder is then freed once that callback returns.
void VNCDecode_Destroy(VNCDecoder *decoder);
VNCDecodeError VNCDecode_SetCallbacks(VNCDecoder *decoder, const VNCDecodeCallbacks *callbacks);
VNCDecodeError VNCDecode_SetMode(VNCDecoder *decoder, const VNCDecodeMode *mode);
VNCDecodeError VNCDecode_SetFramebuffer(VNCDecoder *decoder, uint8 *fb, size_t size);
void VNCDecode_SetId(VNCDecoder *decoder, int32 id);
int32 VNCDecode_GetId(const VNCDecoder *decoder);
VNCDecodeError VNCDecode_GetEncodings(const VNCDecoder *decoder, int32 *encodings, uint32 *count);
// flags bit 0: the stream starts with server messages rather than the server-init header.
VNCDecodeError VNCDecode_Start(VNCDecoder *decoder, void *userData, uint32 flags);
VNCDecodeError VNCDecode_DataReady(VNCDecoder *decoder);

const char *VNCDecode_ErrorToString(VNCDecodeError code);
const char *VNCDecode_ClientMsgName(int type);
const char *VNCDecode_ServerMsgName(int type);
const char *VNCDecode_RectEncodingName(int32 encoding);
int VNCDecode_EncodingIndex(int32 encoding);
Bool VNCDecode_IsPixelDataEncoding(int32 encoding);
Bool VNCDecode_IsVendorEncoding(int32 encoding);
Bool VNCDecode_IsCursorEncoding(int32 encoding);
Bool VNCDecode_ModeToPixelFormat(const VNCDecodeMode *mode, VNCDecodePixelFormat *pf);
Bool VNCDecode_PixelFormatToMode(const VNCDecodePixelFormat *pf, VNCDecodeMode *mode);
Bool VNCDecode_CursorHasNoInversion(const SVGACursorData *cursor);
void SVGAFreeCursorData(SVGACursorData *cursor);
