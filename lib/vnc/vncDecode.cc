// The decoder object, its reading machinery, the server-init header and the server messages.
#include "vncDecode.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <vector>

#include "log.h"
#include "vncDecodeInt.h"

namespace {

// Atomic, so decoders created on different threads still get different default ids.
std::atomic<int32> nextDecoderId{0};
const size_t kInitialReadBuf = 4096;

// Releases the decoder and what it owns. Call it when no continuation is on the stack, since those
// keep using dec after a callback returns.
void FreeDecoder(VNCDecoder *dec)
{
    DynBuf_Destroy(&dec->readBuf);
    SVGAFreeCursorData(dec->cursor);
    VNCDecodeFreeStreams(dec);
    free(dec);
}

// Runs continuations while answers are waiting. A client that answers from inside its read
// callback only marks the read ready here, so the stack does not grow with the stream.
void RunLoop(VNCDecoder *dec)
{
    // A nested call comes from a client answering inside a callback. It returns at once, and the
    // outer loop sees pending.ready on its next turn.
    if (dec->running) {
        return;
    }
    dec->running = TRUE;
    // Stops when the last read is still unanswered, the decoder failed, or a callback asked for
    // its destruction.
    while (dec->pending.ready && !dec->failed && !dec->destroyRequested) {
        // The pending slot is emptied before the call because the continuation normally fills it
        // with the next read. Clearing it afterwards would lose that read.
        dec->pending.ready = FALSE;
        VNCDecodeCont cont = dec->pending.cont;
        dec->pending.cont = NULL;
        cont(dec, dec->pending.dst, dec->pending.size);
    }
    dec->running = FALSE;
    // The deferred half of VNCDecode_Destroy. dec may be gone when RunLoop returns, so callers
    // must not touch it afterwards.
    if (dec->destroyRequested) {
        FreeDecoder(dec);
    }
}

}  // namespace

void VNCDecodeLogPrefix(const VNCDecoder *dec)
{
    Log("VNCDECODE %d ", dec->id);
}

// Registers the continuation for the next size bytes and asks the client for them. There is one
// pending slot, so a handler may start one read and should then return. dst must stay valid until
// the client answers.
void VNCDecodeRead(VNCDecoder *dec, VNCDecodeCont cont, uint8 *dst, size_t size)
{
    // Handlers can carry on after a failing or destroying callback without checking for it: the
    // read they end with is dropped here and RunLoop stops.
    if (dec->failed || dec->destroyRequested) {
        return;
    }
    dec->pending.cont = cont;
    dec->pending.dst = dst;
    dec->pending.size = size;
    // A zero-byte read needs no client. The continuation is marked ready and runs from RunLoop,
    // like one whose data has arrived.
    if (size == 0) {
        dec->pending.ready = TRUE;
        return;
    }
    // Set before the callback, because the client may call VNCDecode_DataReady from inside it and
    // an answer with no outstanding read is ignored.
    dec->pending.outstanding = TRUE;
    dec->callbacks.read(dec->userData, dst, size);
}

// Extends the buffered message to end bytes in total; end is an offset from the start of readBuf,
// not a byte count. With 24 bytes buffered and end 30 it reads 6 more, and with end 24 the
// continuation runs without a read. end must not be below the current size.
void VNCDecodeReadTo(VNCDecoder *dec, size_t end, VNCDecodeCont cont)
{
    DynBuf *b = &dec->readBuf;
    // One spare byte lets text payloads be NUL-terminated in place.
    if (end + 1 > b->allocated && !DynBuf_Enlarge(b, end + 1)) {
        VNCDecodeFail(dec, VNCDECODE_OUT_OF_MEMORY);
        return;
    }
    // The buffer may have moved while growing, so handlers fetch their pointers from readBuf again
    // after a read instead of carrying them over.
    size_t start = b->size;
    b->size = end;
    // Written before the data arrives; the read fills the bytes up to end and leaves this one in
    // place.
    b->data[end] = '\0';
    VNCDecodeRead(dec, cont, (uint8 *)b->data + start, end - start);
}

// Drops the buffered bytes but keeps the allocation for the next message.
void VNCDecodeResetBuf(VNCDecoder *dec)
{
    dec->readBuf.size = 0;
}

void VNCDecodeFail(VNCDecoder *dec, VNCDecodeError code)
{
    // The first error wins: later ones are dropped, so the client's error callback runs at most
    // once per decoder.
    if (dec->failed) {
        return;
    }
    dec->failed = TRUE;
    // The state is closed before the callback runs, so an answer given from inside it, or one
    // arriving late, finds nothing outstanding.
    dec->pending.ready = FALSE;
    dec->pending.outstanding = FALSE;
    dec->callbacks.error(dec->userData, code);
}

VNCDecodeError VNCDecode_Create(VNCDecoder **decoder)
{
    // Zeroing gives the starting state: no callbacks, no framebuffer, and the running, failed and
    // started flags all false.
    VNCDecoder *dec = (VNCDecoder *)calloc(1, sizeof *dec);
    if (dec == NULL) {
        return VNCDECODE_OUT_OF_MEMORY;
    }
    DynBuf_Init(&dec->readBuf);
    if (!DynBuf_Enlarge(&dec->readBuf, kInitialReadBuf)) {
        free(dec);
        return VNCDECODE_OUT_OF_MEMORY;
    }
    dec->id = nextDecoderId++;
    *decoder = dec;
    return VNCDECODE_SUCCESS;
}

void VNCDecode_Destroy(VNCDecoder *decoder)
{
    if (decoder == NULL) {
        return;
    }
    // The call came from a callback, with decoder code still on the stack. The object stays alive
    // until RunLoop unwinds and frees it.
    if (decoder->running) {
        decoder->destroyRequested = TRUE;
        return;
    }
    FreeDecoder(decoder);
}

VNCDecodeError VNCDecode_SetCallbacks(VNCDecoder *decoder, const VNCDecodeCallbacks *callbacks)
{
    // read is the one callback required here; VNCDecode_Start also insists on error. Callbacks
    // invoked in this source file other than these two are tested for NULL first.
    if (callbacks == NULL || callbacks->read == NULL) {
        return VNCDECODE_NOT_CONFIGURED;
    }
    // The table is copied, so the caller's struct may go out of scope.
    decoder->callbacks = *callbacks;
    return VNCDECODE_SUCCESS;
}

// Stores the mode without checks. Rectangle bounds and the framebuffer size check are taken from
// it, so set it before the framebuffer.
VNCDecodeError VNCDecode_SetMode(VNCDecoder *decoder, const VNCDecodeMode *mode)
{
    decoder->mode = *mode;
    return VNCDECODE_SUCCESS;
}

VNCDecodeError VNCDecode_SetFramebuffer(VNCDecoder *decoder, uint8 *fb, size_t size)
{
    // The 64-bit product cannot wrap, so a huge mode is not mistaken for a small one. The buffer
    // stays the caller's; just its address and size are kept.
    if (size < (uint64)decoder->mode.bytesPerLine * decoder->mode.height) {
        return VNCDECODE_BUFFER_TOO_SMALL;
    }
    decoder->fb = fb;
    decoder->fbSize = size;
    return VNCDECODE_SUCCESS;
}

void VNCDecode_SetId(VNCDecoder *decoder, int32 id)
{
    decoder->id = id;
}

int32 VNCDecode_GetId(const VNCDecoder *decoder)
{
    return decoder->id;
}

VNCDecodeError VNCDecode_GetEncodings(const VNCDecoder *, int32 *encodings, uint32 *count)
{
    // count is both input and output: the room in the array going in, the required number coming
    // out. A caller can pass 0, read the number and call again, since nothing is written when the
    // room is too small.
    uint32 room = *count;
    *count = VNCDECODE_NUM_ENCODINGS;
    if (room < VNCDECODE_NUM_ENCODINGS) {
        return VNCDECODE_BUFFER_TOO_SMALL;
    }
    static const int32 leading[] = {0x00, 0x01, 0x10, 0x11, 0x12};
    static const int32 trailing[] = {-223, 16, 5, 1, 0};
    uint32 n = 0;
    for (int32 code : leading) {
        encodings[n++] = VNCDECODE_VENDOR(code);
    }
    // Covers 22 consecutive codes, both ends included. With five leading and five trailing entries
    // that makes 32, which VNCDECODE_NUM_ENCODINGS must match when a list changes.
    for (int32 code = 0x64; code <= 0x79; code++) {
        encodings[n++] = VNCDECODE_VENDOR(code);
    }
    for (int32 encoding : trailing) {
        encodings[n++] = encoding;
    }
    return VNCDECODE_SUCCESS;
}

// ---- server-init header and server messages ----

static void ReadMessage(VNCDecoder *dec);

// Reads the 16-byte RFB pixel format: four single bytes, three big-endian maxima and three shifts.
// The last three bytes are padding, so pad is zeroed instead of copied.
static void ParsePixelFormat(const uint8 *p, VNCDecodePixelFormat *pf)
{
    pf->bitsPerPixel = p[0];
    pf->depth = p[1];
    pf->bigEndian = p[2];
    pf->trueColour = p[3];
    pf->redMax = VNCBe16(p + 4);
    pf->greenMax = VNCBe16(p + 6);
    pf->blueMax = VNCBe16(p + 8);
    pf->redShift = p[10];
    pf->greenShift = p[11];
    pf->blueShift = p[12];
    memset(pf->pad, 0, sizeof pf->pad);
}

// Decides which formats the decoder accepts. Above 8 bits per pixel the format must be true colour
// and the pixel size must suit the depth: depth 24 may come in 24 or 32 bits, depth 16 in 16.
static Bool PixelFormatValid(const VNCDecodePixelFormat *pf)
{
    if (pf->bitsPerPixel == 8 && pf->depth <= 8) {
        // With a colour map the shifts have no meaning and are not checked.
        if (!pf->trueColour) {
            return TRUE;
        }
        uint8 r = pf->redShift, g = pf->greenShift, b = pf->blueShift;
        // Two 8-bit layouts pass: red lowest with shifts 0, 3, 6, or blue lowest with shifts 4, 2,
        // 0.
        return (r == 0 && g == 3 && b == 6) || (r == 4 && g == 2 && b == 0);
    }
    Bool sized;
    switch (pf->depth) {
    case 15:
    case 16: sized = pf->bitsPerPixel == 16; break;
    case 24: sized = pf->bitsPerPixel == 24 || pf->bitsPerPixel == 32; break;
    case 32: sized = pf->bitsPerPixel == 32; break;
    default: return FALSE;
    }
    return sized && pf->trueColour;
}

static void GotServerName(VNCDecoder *dec, uint8 *, size_t)
{
    const uint8 *p = (const uint8 *)dec->readBuf.data;
    VNCDecodePixelFormat pf;
    // Parsed again from the buffer, which still holds the 24 header bytes, because a continuation
    // receives no state from the one before it.
    ParsePixelFormat(p + 4, &pf);
    if (dec->callbacks.serverInit != NULL) {
        // The name follows the fixed header at offset 24. It points into readBuf, so the client
        // must copy it to keep it.
        dec->callbacks.serverInit(dec->userData, VNCBe16(p), VNCBe16(p + 2), &pf,
                                  (const char *)p + 24, VNCBe32(p + 20));
    }
    ReadMessage(dec);
}

// Checks the fixed 24 bytes: width, height, pixel format and name length. The length is limited
// before it is used to grow the buffer.
static void GotServerHeader(VNCDecoder *dec, uint8 *, size_t)
{
    const uint8 *p = (const uint8 *)dec->readBuf.data;
    VNCDecodePixelFormat pf;
    ParsePixelFormat(p + 4, &pf);
    if (!PixelFormatValid(&pf)) {
        Warning("VNCDECODE %d ", dec->id);
        Warning("VNCDecodeReadServerHeader received unsupported/invalid mode!\n");
        VNCDecodeFail(dec, VNCDECODE_BAD_PIXEL_FORMAT);
        return;
    }
    uint32 nameLength = VNCBe32(p + 20);
    if (nameLength > VNCDECODE_MAX_NAME) {
        VNCDecodeFail(dec, VNCDECODE_OUT_OF_MEMORY);
        return;
    }
    VNCDecodeReadTo(dec, 24 + (size_t)nameLength, GotServerName);
}

static void BeginStream(VNCDecoder *dec, uint8 *, size_t)
{
    VNCDecodeResetBuf(dec);
    VNCDecodeReadTo(dec, 24, GotServerHeader);
}

static void BeginMessages(VNCDecoder *dec, uint8 *, size_t)
{
    ReadMessage(dec);
}

// Starts decoding once per decoder. With flags 0 the stream begins with the server-init header,
// with 1 directly with server messages. Success means that decoding began; stream errors go to the
// error callback, possibly before this returns.
VNCDecodeError VNCDecode_Start(VNCDecoder *decoder, void *userData, uint32 flags)
{
    if (decoder->callbacks.read == NULL || decoder->callbacks.error == NULL || flags > 1) {
        return VNCDECODE_NOT_CONFIGURED;
    }
    if (decoder->started) {
        return VNCDECODE_IN_PROGRESS;
    }
    decoder->started = TRUE;
    decoder->userData = userData;
    decoder->rectsLeft = 0;
    // An empty read queues the first step, so that it runs from RunLoop and callbacks find
    // `running` set.
    VNCDecodeRead(decoder, (flags & 1) ? BeginMessages : BeginStream, NULL, 0);
    RunLoop(decoder);
    return VNCDECODE_SUCCESS;
}

// Tells the decoder that the outstanding read has been filled completely. It may be called inside
// the read callback or later; in the later case, decoding continues within this call.
VNCDecodeError VNCDecode_DataReady(VNCDecoder *decoder)
{
    // An answer without an outstanding read has nothing to continue.
    if (!decoder->pending.outstanding) {
        return VNCDECODE_SUCCESS;
    }
    decoder->pending.outstanding = FALSE;
    decoder->pending.ready = TRUE;
    RunLoop(decoder);
    return VNCDECODE_SUCCESS;
}

static void GotUpdateHeader(VNCDecoder *dec, uint8 *, size_t)
{
    // Bytes 2 and 3 hold the rectangle count: 00 00 00 02 announces two. With a count of 0,
    // VNCDecodeNextRect ends the update at once.
    dec->rectsLeft = VNCBe16((const uint8 *)dec->readBuf.data + 2);
    VNCDecodeNextRect(dec);
}

static void GotColormap(VNCDecoder *dec, uint8 *, size_t)
{
    const uint8 *p = (const uint8 *)dec->readBuf.data;
    uint32 first = VNCBe16(p + 2);
    uint32 count = VNCBe16(p + 4);
    // Asks for at least one entry, since malloc(0) may return NULL and an empty colour map would
    // look like an allocation failure.
    VNCDecodeColor *entries = (VNCDecodeColor *)malloc(MAX(count, 1u) * sizeof *entries);
    if (entries == NULL) {
        VNCDecodeFail(dec, VNCDECODE_OUT_OF_MEMORY);
        return;
    }
    for (uint32 i = 0; i < count; i++) {
        const uint8 *e = p + 6 + 6 * i;
        // Components are 16-bit big-endian on the wire; the first byte of each pair is its high
        // byte, so FF 80 becomes FF.
        entries[i].red = e[0];
        entries[i].green = e[2];
        entries[i].blue = e[4];
    }
    if (dec->callbacks.colormap != NULL) {
        // The last argument is exclusive: first 16 with count 2 passes 16 and 18. The entries are
        // freed right after the call, so the client must copy what it keeps.
        dec->callbacks.colormap(dec->userData, entries, first, first + count);
    }
    free(entries);
    ReadMessage(dec);
}

static void GotColormapHeader(VNCDecoder *dec, uint8 *, size_t)
{
    uint32 count = VNCBe16((const uint8 *)dec->readBuf.data + 4);
    // Six header bytes plus three 16-bit components per colour. The 16-bit count bounds this at 6
    // + 6 * 65535 = 393216 bytes.
    VNCDecodeReadTo(dec, 6 + 6 * (size_t)count, GotColormap);
}

static void GotCutText(VNCDecoder *dec, uint8 *, size_t)
{
    const char *p = dec->readBuf.data;
    if (dec->callbacks.cutText != NULL) {
        // The length excludes the NUL that VNCDecodeReadTo placed behind the text. The pointer is
        // valid during the callback.
        dec->callbacks.cutText(dec->userData, p + 8, VNCBe32((const uint8 *)p + 4));
    }
    ReadMessage(dec);
}

static void GotCutTextHeader(VNCDecoder *dec, uint8 *, size_t)
{
    uint32 length = VNCBe32((const uint8 *)dec->readBuf.data + 4);
    // The length comes from the server as 32 bits, so it is limited before the buffer grows to
    // hold the text.
    if (length > VNCDECODE_MAX_CUT_TEXT) {
        VNCDecodeFail(dec, VNCDECODE_TOO_MUCH_CUT_TEXT);
        return;
    }
    VNCDecodeReadTo(dec, 8 + (size_t)length, GotCutText);
}

static void GotMessageType(VNCDecoder *dec, uint8 *, size_t)
{
    uint8 type = (uint8)dec->readBuf.data[0];
    switch (type) {
    case 0: VNCDecodeReadTo(dec, 4, GotUpdateHeader); break;
    case 1: VNCDecodeReadTo(dec, 6, GotColormapHeader); break;
    // The bell has no body, so the next message follows directly.
    case 2: ReadMessage(dec); break;
    case 3: VNCDecodeReadTo(dec, 8, GotCutTextHeader); break;
    // The length of an unknown message cannot be known, so the decoder cannot skip it and has to
    // stop.
    default:
        VNCDecodeLogPrefix(dec);
        Log("VNCDecode invalid message ID %d\n", type);
        VNCDecodeFail(dec, VNCDECODE_UNSUPPORTED_MESSAGE);
        break;
    }
}

// Starts the next message at offset 0 of readBuf. Offsets in the message handlers therefore count
// from the type byte.
static void ReadMessage(VNCDecoder *dec)
{
    VNCDecodeResetBuf(dec);
    VNCDecodeReadTo(dec, 1, GotMessageType);
}

// ---- rectangles ----

namespace {

// The bytes after the 12-byte rectangle header, which stays in readBuf in front of them.
const uint8 *Payload(const VNCDecoder *dec)
{
    return (const uint8 *)dec->readBuf.data + 12;
}

void Next(VNCDecoder *dec)
{
    VNCDecodeNextRect(dec);
}

// The new size travels in the header's width and height. This handler leaves dec->mode alone, so
// later bounds checks follow the new size once the client calls VNCDecode_SetMode.
void OnDesktopSize(VNCDecoder *dec, uint8 *, size_t)
{
    if (dec->callbacks.desktopSize != NULL) {
        dec->callbacks.desktopSize(dec->userData, dec->w, dec->h);
    }
    Next(dec);
}

void OnSharedFBRect(VNCDecoder *dec, uint8 *, size_t)
{
    if (dec->callbacks.sharedFBRect != NULL) {
        dec->callbacks.sharedFBRect(dec->userData, dec->x, dec->y, dec->w, dec->h);
    }
    Next(dec);
}

void OnCursorState(VNCDecoder *dec, uint8 *, size_t)
{
    if (dec->callbacks.cursorState != NULL) {
        dec->callbacks.cursorState(dec->userData, VNCBe16(Payload(dec)));
    }
    Next(dec);
}

void OnCursorPosition(VNCDecoder *dec, uint8 *, size_t)
{
    if (dec->callbacks.cursorPosition != NULL) {
        dec->callbacks.cursorPosition(dec->userData, dec->x, dec->y);
    }
    Next(dec);
}

void OnTypematic(VNCDecoder *dec, uint8 *, size_t)
{
    const uint8 *p = Payload(dec);
    if (dec->callbacks.typematicInfo != NULL) {
        // The two 32-bit values are passed in the reverse of their wire order: offset 6 first,
        // then offset 2.
        dec->callbacks.typematicInfo(dec->userData, VNCBe16(p), VNCBe32(p + 6), VNCBe32(p + 2));
    }
    Next(dec);
}

void OnLedState(VNCDecoder *dec, uint8 *, size_t)
{
    if (dec->callbacks.ledState != NULL) {
        dec->callbacks.ledState(dec->userData, VNCBe32(Payload(dec)));
    }
    Next(dec);
}

void OnModeChange(VNCDecoder *dec, uint8 *, size_t)
{
    VNCDecodePixelFormat pf;
    ParsePixelFormat(Payload(dec), &pf);
    if (!PixelFormatValid(&pf)) {
        Warning("VNCDECODE %d ", dec->id);
        Warning("VNCDecodeReadModeChange received unsupported/invalid mode!\n");
        VNCDecodeFail(dec, VNCDECODE_BAD_PIXEL_FORMAT);
        return;
    }
    // Encoding 0x70 carries the line size in the header's x and y, read as one 32-bit number: x 0
    // and y 4096 mean 4096 bytes. For the other encoding it is computed, for example 97 pixels at
    // 16 bits give 194.
    uint32 bytesPerLine = dec->encoding == VNCDECODE_VENDOR(0x70)
                              ? VNCBe32((const uint8 *)dec->readBuf.data)
                              : (uint32)dec->w * pf.bitsPerPixel / 8;
    if (dec->callbacks.modeChange != NULL) {
        dec->callbacks.modeChange(dec->userData, dec->w, dec->h, &pf, bytesPerLine);
    }
    Next(dec);
}

void OnVMState(VNCDecoder *dec, uint8 *, size_t)
{
    if (dec->callbacks.vmState != NULL) {
        dec->callbacks.vmState(dec->userData, VNCBe16(Payload(dec)));
    }
    Next(dec);
}

void OnSharedFBInfoData(VNCDecoder *dec, uint8 *, size_t)
{
    const uint8 *p = Payload(dec);
    if (dec->callbacks.sharedFBInfo != NULL) {
        dec->callbacks.sharedFBInfo(dec->userData, VNCBe32(p), VNCBe32(p + 4), VNCBe32(p + 8),
                                    p + 12);
    }
    Next(dec);
}

void OnSharedFBInfo(VNCDecoder *dec, uint8 *, size_t)
{
    uint32 length = VNCBe32(Payload(dec) + 8);
    // Limited before the read, as this 32-bit length decides how far the buffer grows.
    if (length > VNCDECODE_MAX_PAYLOAD) {
        VNCDecodeFail(dec, VNCDECODE_OUT_OF_MEMORY);
        return;
    }
    // 24 is the rectangle header plus the 12 fixed bytes already read.
    VNCDecodeReadTo(dec, 24 + (size_t)length, OnSharedFBInfoData);
}

void OnWindowRect(VNCDecoder *dec, uint8 *, size_t)
{
    if (dec->callbacks.windowRect != NULL) {
        // Windows may start left of or above the screen, so x and y are reinterpreted as signed:
        // FFF6 becomes -10.
        dec->callbacks.windowRect(dec->userData, VNCBe32(Payload(dec)), (int16)dec->x,
                                  (int16)dec->y, dec->w, dec->h);
    }
    Next(dec);
}

void OnWindowRegionData(VNCDecoder *dec, uint8 *, size_t)
{
    const uint8 *p = Payload(dec);
    uint32 id = VNCBe32(p);
    uint32 count = VNCBe16(p + 4);
    // Without a taker no region is built, as nobody would free it. The data has been read, so the
    // stream stays in step.
    if (dec->callbacks.windowRegion == NULL) {
        Next(dec);
        return;
    }
    if (count == 0) {
        dec->callbacks.windowRegion(dec->userData, id, NULL);
        Next(dec);
        return;
    }
    // Sorted into bands at once: a union per rectangle grows with the square of the count.
    std::vector<RegionRect> rects(count);
    for (uint32 i = 0; i < count; i++) {
        const uint8 *e = p + 8 + 8 * i;
        // The position is signed and the size unsigned, as in OnWindowRect.
        rects[i].x = (int16)VNCBe16(e);
        rects[i].y = (int16)VNCBe16(e + 2);
        rects[i].width = VNCBe16(e + 4);
        rects[i].height = VNCBe16(e + 6);
    }
    _Region *region =
        Region_RectsToRegionClipped((int)count, rects.data(), 0, INT32_MIN, INT32_MAX);
    // A broken region is what the region code returns when it ran out of memory; it is destroyed
    // here and not handed on.
    if (Region_IsBroken(region)) {
        Region_Destroy(region);
        VNCDecodeFail(dec, VNCDECODE_OUT_OF_MEMORY);
        return;
    }
    // Ownership passes to the client, which must destroy the region.
    dec->callbacks.windowRegion(dec->userData, id, region);
    Next(dec);
}

void OnWindowRegion(VNCDecoder *dec, uint8 *, size_t)
{
    uint32 count = VNCBe16(Payload(dec) + 4);
    // 12 header bytes, 8 fixed bytes and 8 per rectangle: a count of 3 reads up to offset 44.
    VNCDecodeReadTo(dec, 20 + 8 * (size_t)count, OnWindowRegionData);
}

// A string of length bytes whose only NUL is its last byte; length 0 is the empty string.
Bool TerminatedString(const char *s, size_t length)
{
    // "abcd" with its NUL has length 5 and strnlen gives 4, which fits. A NUL in the middle gives
    // less than 4 and a missing one gives 5, so both are refused.
    return length == 0 || strnlen(s, length) == length - 1;
}

// Wraps a checked string without copying it. The size leaves out the NUL, and the view must not be
// grown or freed, because the bytes belong to readBuf or to a literal.
DynBuf StringView(const char *s, size_t length)
{
    DynBuf view = {const_cast<char *>(s), length == 0 ? 0 : length - 1, 0};
    return view;
}

void OnWindowTitleData(VNCDecoder *dec, uint8 *, size_t)
{
    const uint8 *p = Payload(dec);
    uint32 length = VNCBe16(p + 4);
    const char *title = (const char *)p + 8;
    // A malformed title is logged and skipped. Its bytes have been consumed, so decoding goes on
    // with the next rectangle.
    if (!TerminatedString(title, length)) {
        VNCDecodeLogPrefix(dec);
        Log("ignoring window title (reported size doesn't match)\n");
    } else if (dec->callbacks.windowTitle != NULL) {
        DynBuf view = StringView(title, length);
        dec->callbacks.windowTitle(dec->userData, VNCBe32(p), &view);
    }
    Next(dec);
}

void OnWindowTitle(VNCDecoder *dec, uint8 *, size_t)
{
    uint32 length = VNCBe16(Payload(dec) + 4);
    // TerminatedString accepts length 0, so an empty payload is sorted out here before it could be
    // reported as an empty title. A title of just a NUL has length 1 and is reported.
    if (length == 0) {
        VNCDecodeLogPrefix(dec);
        Log("ignoring zero-sized window title\n");
        Next(dec);
        return;
    }
    VNCDecodeReadTo(dec, 20 + (size_t)length, OnWindowTitleData);
}

void OnZOrderData(VNCDecoder *dec, uint8 *, size_t)
{
    uint8 *p = (uint8 *)dec->readBuf.data + 12;
    uint32 count = VNCBe32(p);
    // The ids are turned to host order in place; their bytes follow the 4-byte count.
    uint32 *ids = count == 0 ? NULL : (uint32 *)(p + 4);
    // Reading through VNCBe32 into a local before writing back makes the overlap of source and
    // target harmless.
    for (uint32 i = 0; i < count; i++) {
        uint32 id = VNCBe32(p + 4 + 4 * i);
        memcpy(p + 4 + 4 * i, &id, 4);
    }
    if (dec->callbacks.zOrder != NULL) {
        // ids points into readBuf and is NULL for a count of 0; the client must copy the list to
        // keep it.
        dec->callbacks.zOrder(dec->userData, ids, count);
    }
    Next(dec);
}

void OnZOrder(VNCDecoder *dec, uint8 *, size_t)
{
    uint32 count = VNCBe32(Payload(dec));
    // This count has 32 bits, unlike the region count, so it needs an explicit limit before it
    // sizes the read.
    if (count > VNCDECODE_MAX_ZORDER) {
        VNCDecodeFail(dec, VNCDECODE_OUT_OF_MEMORY);
        return;
    }
    VNCDecodeReadTo(dec, 16 + 4 * (size_t)count, OnZOrderData);
}

// Shared by the window messages whose payload is an id and one 32-bit value; the wrappers below
// pick the callback.
void OnWindowU32(VNCDecoder *dec, VNCDecodeWindowU32Fn fn)
{
    const uint8 *p = Payload(dec);
    if (fn != NULL) {
        fn(dec->userData, VNCBe32(p), VNCBe32(p + 4));
    }
    Next(dec);
}

void OnWindowState(VNCDecoder *dec, uint8 *, size_t)
{
    OnWindowU32(dec, dec->callbacks.windowState);
}

void OnWindowType(VNCDecoder *dec, uint8 *, size_t)
{
    OnWindowU32(dec, dec->callbacks.windowType);
}

void OnWindowIcon(VNCDecoder *dec, uint8 *, size_t)
{
    OnWindowU32(dec, dec->callbacks.windowIcon);
}

void OnWindowDesktop(VNCDecoder *dec, uint8 *, size_t)
{
    OnWindowU32(dec, dec->callbacks.windowDesktop);
}

void OnWindowAttr(VNCDecoder *dec, uint8 *, size_t)
{
    const uint8 *p = Payload(dec);
    if (dec->callbacks.windowAttr != NULL) {
        dec->callbacks.windowAttr(dec->userData, VNCBe32(p), VNCBe32(p + 4), VNCBe32(p + 8));
    }
    Next(dec);
}

void OnActiveDesktop(VNCDecoder *dec, uint8 *, size_t)
{
    if (dec->callbacks.activeDesktop != NULL) {
        dec->callbacks.activeDesktop(dec->userData, VNCBe32(Payload(dec)));
    }
    Next(dec);
}

// Returns an empty view for a malformed string instead of failing, so the window is still
// announced with the part that was well formed.
DynBuf CheckedString(VNCDecoder *dec, const char *s, size_t length, const char *what)
{
    if (TerminatedString(s, length)) {
        return StringView(s, length);
    }
    VNCDecodeLogPrefix(dec);
    Log("ignoring %s (reported size doesn't match)\n", what);
    return StringView("", 0);
}

void OnWindowAddData(VNCDecoder *dec, uint8 *, size_t)
{
    const uint8 *p = Payload(dec);
    uint32 pathLength = VNCBe16(p + 4), execLength = VNCBe16(p + 6);
    const char *path = (const char *)p + 8;
    DynBuf pathView = CheckedString(dec, path, pathLength, "window path");
    // The two strings lie back to back without padding, so the second starts where the reported
    // length of the first ends, even if the first was refused.
    DynBuf execView = CheckedString(dec, path + pathLength, execLength, "executable path");
    if (dec->callbacks.windowAdd != NULL) {
        dec->callbacks.windowAdd(dec->userData, VNCBe32(p), &pathView, &execView);
    }
    Next(dec);
}

void OnWindowAdd(VNCDecoder *dec, uint8 *, size_t)
{
    const uint8 *p = Payload(dec);
    // Added as size_t, so two 16-bit lengths of up to 65535 cannot wrap.
    size_t more = (size_t)VNCBe16(p + 4) + VNCBe16(p + 6);
    VNCDecodeReadTo(dec, 20 + more, OnWindowAddData);
}

// This and the next wrappers give the pixel decoders the signature of a continuation. The decoders
// find the rectangle in dec and any fixed payload in readBuf.
void OnRaw(VNCDecoder *dec, uint8 *, size_t)
{
    VNCDecodeRaw(dec);
}

void OnCopyRect(VNCDecoder *dec, uint8 *, size_t)
{
    VNCDecodeCopyRect(dec);
}

void OnRopFill(VNCDecoder *dec, uint8 *, size_t)
{
    VNCDecodeRopFill(dec);
}

void OnHextile(VNCDecoder *dec, uint8 *, size_t)
{
    VNCDecodeHextile(dec);
}

void OnZRLE(VNCDecoder *dec, uint8 *, size_t)
{
    VNCDecodeZRLE(dec, FALSE);
}

void OnSeekableZRLE(VNCDecoder *dec, uint8 *, size_t)
{
    VNCDecodeZRLE(dec, TRUE);
}

void OnVideo(VNCDecoder *dec, uint8 *, size_t)
{
    VNCDecodeVideo(dec);
}

void OnDefineCursor(VNCDecoder *dec, uint8 *, size_t)
{
    VNCDecodeDefineCursor(dec);
}

// Ties an encoding to its fixed payload size and handler. A handler runs once that payload is
// buffered, and reads any variable part itself.
struct RectHandler {
    int32 encoding;
    uint32 payload;       // fixed payload after the header
    // False where the header fields carry something else, such as a new size, or where a window
    // may lie outside the screen.
    Bool inMode;          // the rectangle must lie inside the mode
    VNCDecodeCont handler;
};

// GotRectHeader takes the first entry with a matching code. A payload smaller than what the
// handler reads would leave it looking at stale bytes, so change both together.
const RectHandler kRectHandlers[] = {
    {0, 0, TRUE, OnRaw},
    {1, 4, TRUE, OnCopyRect},
    {5, 0, TRUE, OnHextile},
    {16, 4, TRUE, OnZRLE},
    {-223, 0, FALSE, OnDesktopSize},
    {VNCDECODE_VENDOR(0x00), 8, TRUE, OnRopFill},
    {VNCDECODE_VENDOR(0x01), 0, TRUE, OnSharedFBRect},
    {VNCDECODE_VENDOR(0x10), 4, TRUE, OnSeekableZRLE},
    {VNCDECODE_VENDOR(0x11), 18, TRUE, OnVideo},
    {VNCDECODE_VENDOR(0x12), 18, TRUE, OnVideo},
    {VNCDECODE_VENDOR(0x64), 2, FALSE, OnDefineCursor},
    {VNCDECODE_VENDOR(0x65), 2, FALSE, OnCursorState},
    {VNCDECODE_VENDOR(0x66), 0, FALSE, OnCursorPosition},
    {VNCDECODE_VENDOR(0x67), 10, FALSE, OnTypematic},
    {VNCDECODE_VENDOR(0x68), 4, FALSE, OnLedState},
    {VNCDECODE_VENDOR(0x69), 16, FALSE, OnModeChange},
    {VNCDECODE_VENDOR(0x6A), 2, FALSE, OnVMState},
    {VNCDECODE_VENDOR(0x6B), 12, FALSE, OnSharedFBInfo},
    {VNCDECODE_VENDOR(0x6C), 4, FALSE, OnWindowRect},
    {VNCDECODE_VENDOR(0x6D), 8, FALSE, OnWindowRegion},
    {VNCDECODE_VENDOR(0x6E), 8, FALSE, OnWindowTitle},
    {VNCDECODE_VENDOR(0x6F), 4, FALSE, OnZOrder},
    {VNCDECODE_VENDOR(0x70), 16, FALSE, OnModeChange},
    {VNCDECODE_VENDOR(0x71), 8, FALSE, OnWindowState},
    {VNCDECODE_VENDOR(0x73), 12, FALSE, OnWindowAttr},
    {VNCDECODE_VENDOR(0x74), 8, FALSE, OnWindowType},
    {VNCDECODE_VENDOR(0x75), 8, FALSE, OnWindowIcon},
    {VNCDECODE_VENDOR(0x76), 8, FALSE, OnWindowDesktop},
    {VNCDECODE_VENDOR(0x77), 4, FALSE, OnActiveDesktop},
    {VNCDECODE_VENDOR(0x79), 8, FALSE, OnWindowAdd},
};

Bool RectInMode(VNCDecoder *dec)
{
    // The sums are made in 32 bits, since 16-bit ones could wrap past the check. Touching the edge
    // is allowed: in a mode 97 wide, x 90 with width 7 passes and width 8 fails.
    if ((uint32)dec->x + dec->w <= dec->mode.width && (uint32)dec->y + dec->h <= dec->mode.height) {
        return TRUE;
    }
    VNCDecodeLogPrefix(dec);
    Log("VNCDecode invalid boundsrect (%d,%d x %d,%d) mode (%d,%d)\n", dec->x, dec->y,
        dec->x + dec->w, dec->y + dec->h, (int)dec->mode.width, (int)dec->mode.height);
    VNCDecodeFail(dec, VNCDECODE_BAD_RECT);
    return FALSE;
}

// Splits the 12-byte header into dec, where the handlers pick it up after later reads, and
// dispatches on the encoding.
void GotRectHeader(VNCDecoder *dec, uint8 *, size_t)
{
    const uint8 *p = (const uint8 *)dec->readBuf.data;
    dec->x = VNCBe16(p);
    dec->y = VNCBe16(p + 2);
    dec->w = VNCBe16(p + 4);
    dec->h = VNCBe16(p + 6);
    dec->encoding = (int32)VNCBe32(p + 8);
    for (const RectHandler &r : kRectHandlers) {
        if (r.encoding != dec->encoding) {
            continue;
        }
        // Checked before the payload is read, so the drawing handlers start with a rectangle
        // inside the mode.
        if (r.inMode && !RectInMode(dec)) {
            return;
        }
        VNCDecodeReadTo(dec, 12 + r.payload, r.handler);
        return;
    }
    // The payload size of an unknown encoding cannot be told, so the rest of the stream could not
    // be located.
    VNCDecodeLogPrefix(dec);
    Log("VNCDecode invalid rectangle encoding ID %d\n", dec->encoding);
    VNCDecodeFail(dec, VNCDECODE_UNSUPPORTED_MESSAGE);
}

}  // namespace

// Every rectangle handler that finishes must end up here exactly once. Skipping the call stalls
// the stream, and calling twice would lose count of the rectangles.
void VNCDecodeNextRect(VNCDecoder *dec)
{
    // The whole update has been handled; this also covers an update announced with no rectangles.
    if (dec->rectsLeft == 0) {
        if (dec->callbacks.updateEnd != NULL) {
            dec->callbacks.updateEnd(dec, dec->userData);
        }
        ReadMessage(dec);
        return;
    }
    dec->rectsLeft--;
    // Discards the previous rectangle, so the new header starts at offset 0 and pointers given to
    // earlier callbacks are no longer valid.
    VNCDecodeResetBuf(dec);
    VNCDecodeReadTo(dec, 12, GotRectHeader);
}
