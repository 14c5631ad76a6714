/*
 * Carries drags both ways between host pasteboards and the guest, with one clipboard, mClipboard,
 * as the meeting point. A host drag is packed into it on enter, offered to the model, and handed
 * over again on drop, so enter has to come before drop. A guest drag arrives by signal, is copied
 * into the same clipboard and starts a host drag in the first format found; later calls read the
 * file list back from there to name the files, copy them and decide whether the drop waits. The
 * guest's replies come back through callbacks that update the effect and the blocking flag.
 */
#include "duiDnD.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "appKitBitmapImageRep.h"
#include "appKitWorkspace.h"
#include "cpNameUtil.h"
#include "cuiDnDFileList.h"
#include "duiClipboardHelpers.h"
#include "duiDockerDnDProxy.h"
#include "duiMKS.h"
#include "foundationText.h"
#include "model/duiVM.h"
#include "model/duiVMSharedFolders.h"
#include "preference.h"

using ns::String;

namespace {

const char kShareScheme[] = "x-ombrix-share:";
const int64 kDefaultBlockingSize = 10;
// Glyph cells of the text drag image.
const unsigned kCellWidth = 8;
const unsigned kCellHeight = 16;
// The image holds 320 / 8 = 40 columns and 240 / 16 = 15 rows; textDragImageLines cuts to these
// same limits.
const size_t kColumns = DUI_DND_TEXT_IMAGE_WIDTH / kCellWidth;
const size_t kRows = DUI_DND_TEXT_IMAGE_HEIGHT / kCellHeight;
const char kEllipsis[] = "\xe2\x80\xa6";

// Precomposed UTF-8 of a name, its NUL dropped; none when it does not convert.
std::optional<std::string> FormC(const std::string &name)
{
    // The length passed in counts the terminating NUL, so the result may hold one too; strnlen
    // stops at it without reading past outLength. The buffer belongs to this function once the
    // conversion succeeds and is freed after the copy.
    char *out = nullptr;
    size_t outLength = 0;
    if (!CPNameUtil_ConvertToFormC(name.c_str(), name.size() + 1, &out, &outLength)) {
        return std::nullopt;
    }
    std::string converted = out != nullptr ? std::string(out, strnlen(out, outLength)) : "";
    free(out);
    return converted;
}

// Trailing slashes are dropped first, so a folder given as "/a/b/" yields "b" and not an empty
// name. The root "/" does yield an empty name.
std::string LastComponent(const std::string &path)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string WithoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// "/a/b/" gives "/a", "/a" gives "/", and a name without a slash gives an empty string. No result
// but the root ends in a slash, which lets it be compared with WithoutTrailingSlash.
std::string Parent(const std::string &path)
{
    const std::string p = WithoutTrailingSlash(path);
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) {
        return "";
    }
    return slash == 0 ? "/" : p.substr(0, slash);
}

// The code points of UTF-8 text, each as its bytes.
std::vector<std::string> CodePoints(const std::string &text)
{
    std::vector<std::string> points;
    // A byte of the form 10xxxxxx continues the point before it, so the two bytes c3 a9 stay
    // together as one entry. Nothing is validated: a stray continuation byte at the start opens a
    // point of its own. As n starts at 1, the loop moves on even over malformed text.
    for (size_t i = 0; i < text.size();) {
        size_t n = 1;
        while (i + n < text.size() && (uint8_t(text[i + n]) & 0xc0) == 0x80) {
            n++;
        }
        points.push_back(text.substr(i, n));
        i += n;
    }
    return points;
}

std::string Join(const std::vector<std::string> &points, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count && i < points.size(); i++) {
        out += points[i];
    }
    return out;
}

// Each cell of a glyph that is no space gets a dark block.
NSImage *DrawLines(const std::vector<std::string> &lines)
{
    const unsigned width = DUI_DND_TEXT_IMAGE_WIDTH;
    // Four bytes a pixel, all zero, so whatever is not drawn stays fully transparent.
    std::vector<unsigned char> pixels(size_t(width) * DUI_DND_TEXT_IMAGE_HEIGHT * 4, 0);
    for (size_t row = 0; row < lines.size() && row < kRows; row++) {
        const std::vector<std::string> points = CodePoints(lines[row]);
        for (size_t column = 0; column < points.size() && column < kColumns; column++) {
            if (points[column] == " " || points[column] == "\t") {
                continue;
            }
            // The block is inset by 3 rows and 1 column on each side, 6 by 10 pixels in an 8 by 16
            // cell, which keeps neighbouring glyphs and lines apart. For row 1, column 2 it covers
            // x 17 to 22 and y 19 to 28.
            for (unsigned y = 3; y < kCellHeight - 3; y++) {
                for (unsigned x = 1; x < kCellWidth - 1; x++) {
                    const size_t px = column * kCellWidth + x;
                    const size_t py = row * kCellHeight + y;
                    unsigned char *p = &pixels[(py * width + px) * 4];
                    p[0] = p[1] = p[2] = 0x20;
                    p[3] = 0xff;
                }
            }
        }
    }
    NSBitmapImageRep *rep =
        NSBitmapImageRep::imageRepWithPixels(width, DUI_DND_TEXT_IMAGE_HEIGHT, std::move(pixels));
    return rep != nullptr ? rep->image() : nullptr;
}

}  // namespace

const NSClassInfo &DUIDnD::Class()
{
    // The selector has to be listed here under the same name that initWithDnD gives to the
    // tracker, since the tracker is told only the selector and not a C++ method.
    static const NSClassInfo info("DUIDnD", &NSObject::Class(),
                                  {{"invalidateAdaptation", "v@:", [](id self, NSInvocation &) {
                                        static_cast<DUIDnD *>(self)->invalidateAdaptation();
                                        return NSArgument();
                                    }}});
    return info;
}

NS_REGISTER_CLASS(DUIDnD);

DUIDnD *DUIDnD::initWithDnD(cui::dnd::DnD *dnd, NSString *vmUUID, DUIVMSharedFolders *sharedFolders)
{
    // Done before the null check because the destructor destroys the clipboard even for an object
    // that was left inert.
    CPClipboard_Init(&mClipboard);
    mDnD = dnd;
    if (mDnD == nullptr) {
        return this;
    }
    mTracker = new Tracker(mDnD, this, sel_registerName("invalidateAdaptation"));
    // The lambdas hold a bare this. Tying them to the trackable lets sigc drop them when it goes
    // away, so that a late signal does not call into a destroyed object.
    const sigc::trackable &bound = DUITrackableOf(this);
    mDnD->ghDragEnter.connect(
        sigc::track_obj([this](const CPClipboard *clip) { remoteDragEnterCB(clip); }, bound));
    mDnD->hgFeedback.connect(
        sigc::track_obj([this](DND_DROPEFFECT effect) { updateFeedbackCB(effect); }, bound));
    mSharedFolders.reset(sharedFolders);
    mVMUUID.reset(vmUUID);
    mPrivateType = vmUUID != nullptr ? vmUUID->UTF8String() : "";
    // The order matters to whoever walks the list: file names come first, then text and RTF, then
    // the private type if there is one, and image types last.
    mTypes = {NSFilenamesPboardType, NSStringPboardType, NSRTFPboardType};
    if (!mPrivateType.empty()) {
        mTypes.push_back(mPrivateType);
    }
    for (const std::string &type : NSImagePasteboardTypes()) {
        mTypes.push_back(type);
    }
    mDockerDnDProxy =
        NSHolder<DUIDockerDnDProxy>::Adopt((new DUIDockerDnDProxy)->initWithDnD(this, vmUUID));
    return this;
}

DUIDnD::~DUIDnD()
{
    // Invalidation must run while the clipboard is still usable, because it clears an item in it;
    // only then is the clipboard destroyed.
    invalidateTrackableProxy();
    invalidateAdaptation();
    CPClipboard_Destroy(&mClipboard);
    delete mTracker;
}

// A drop still waiting for the guest's files is released with none.
void DUIDnD::invalidateAdaptation()
{
    // Cleared first, so that anything reached from the steps below already finds the adaptation
    // invalid. The proxy is released last because setBlockingTraget may still have to tell it that
    // the wait is over.
    mDnD = nullptr;
    invalidateTrackableProxy();
    CPClipboard_ClearItem(&mClipboard, CPFORMAT_FILELIST);
    setBlockingTraget(false);
    mDockerDnDProxy.reset();
}

DUITrackableProxy *DUIDnD::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl);
}

void DUIDnD::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl);
}

bool DUIDnD::isDnDAllowed()
{
    return adaptationIsValid() && mView != nullptr && mDnD->IsDnDAllowed();
}

DUIVM *DUIDnD::vm() const
{
    // The model's VM may be of another class than dui::VM; the cast then gives null and so does
    // this method.
    auto *model = mDnD != nullptr ? dynamic_cast<dui::VM *>(&mDnD->GetVM()) : nullptr;
    return model != nullptr ? model->GetDUIVM() : nullptr;
}

void DUIDnD::setView(NSView *view)
{
    mView.reset(view);
    // Setting a null view leaves the proxy's claim as it is; only a real view takes the drags back
    // from it.
    if (mView != nullptr && mDockerDnDProxy != nullptr) {
        mDockerDnDProxy->unsetHasView();
    }
}

// The empty type would match every pasteboard: it is no type.
bool DUIDnD::isTypeSupported(NSDraggingInfo *info, const std::string &type)
{
    NSPasteboard *pasteboard = info != nullptr ? info->draggingPasteboard() : nullptr;
    return pasteboard != nullptr && !type.empty() &&
           pasteboard->availableTypeFromArray({type}) == type;
}

bool DUIDnD::ProxyHasView() const
{
    return mDockerDnDProxy != nullptr && mDockerDnDProxy->hasView();
}

// Host to guest.

void DUIDnD::targetDragEnterExternal(NSPasteboard *pasteboard)
{
    if (!adaptationIsValid() || pasteboard == nullptr) {
        return;
    }
    NSData *png = nullptr;
    if (NSImage *image = NSImageFromPasteboard(pasteboard)) {
        png = NSImagePNGRepresentation(image);
    }
    NSData *rtfd = pasteboard->dataForType(NSRTFDPboardType);
    NSString *plain = pasteboard->stringForType(NSStringPboardType);
    NSString *rtf = pasteboard->stringForType(NSRTFPboardType);
    id plist = pasteboard->propertyListForType(NSFilenamesPboardType);
    const std::vector<std::string> files = NSStringsFromPropertyList(plist);
    // A missing property list is passed as null, which makes targetDragEnterWithFiles fall through
    // to text and images. The image is converted up front even when files or text end up winning.
    targetDragEnterWithFiles(plist != nullptr ? &files : nullptr, png, rtf, plain, rtfd);
}

void DUIDnD::targetDragEnterWithFiles(const std::vector<std::string> *files, NSData *image,
                                      NSString *rtfText, NSString *plainText, NSData *rtfdData)
{
    if (!adaptationIsValid()) {
        return;
    }
    // Both are reset before anything can fail, so an early return leaves neither the data of the
    // previous drag nor the guest's answer to it.
    CPClipboard_Clear(&mClipboard);
    mEffect = NSDragOperationNone;
    if (files != nullptr && !files->empty()) {
        DnDFileList list;
        uint64 total = 0;
        for (const std::string &path : *files) {
            // Entries that are not absolute paths are skipped and the rest of the drag goes on,
            // whereas a name that does not convert abandons the whole offer.
            if (path.empty() || path[0] != '/') {
                continue;
            }
            std::optional<std::string> full = FormC(path);
            std::optional<std::string> name = FormC(LastComponent(path));
            if (!full || !name) {
                return;
            }
            list.AddFile(*full, *name);
            struct stat st;
            // The path is looked up as the pasteboard gave it, not in its converted form. lstat
            // counts a link as itself and a folder by its own entry, not its contents, so the
            // total is an estimate. A file that cannot be examined adds nothing but stays in the
            // list.
            if (lstat(path.c_str(), &st) == 0) {
                total += uint64(st.st_size);
            }
        }
        list.SetFileSize(total);
        DynBuf item;
        DynBuf_Init(&item);
        // The size is checked before the item is put into the clipboard. The buffer is destroyed
        // before the result is tested, so success and failure both release it.
        const bool stored =
            list.ToCPClipboard(&item, true) && item.size <= DUI_CLIPBOARD_MAX_ITEM_SIZE &&
            CPClipboard_SetItem(&mClipboard, CPFORMAT_FILELIST, item.data, item.size);
        DynBuf_Destroy(&item);
        if (!stored) {
            return;
        }
    } else {
        // Each further format is tried only while the clipboard is still empty, so text of either
        // kind keeps the image out. An image that cannot be stored ends the attempt without a look
        // at the RTFD data.
        DUIClipboardSetTextWithRTF(&mClipboard, plainText, rtfText);
        if (CPClipboard_IsEmpty(&mClipboard) && image != nullptr &&
            !DUIClipboardSetPNG(&mClipboard, image)) {
            return;
        }
        if (CPClipboard_IsEmpty(&mClipboard) && rtfdData != nullptr) {
            DUIClipboardSetRTFDImage(&mClipboard, rtfdData);
        }
    }
    // With nothing to offer the guest is not told of the drag, and the effect stays at none.
    if (!CPClipboard_IsEmpty(&mClipboard)) {
        mDnD->TargetDragEnter(&mClipboard);
    }
}

void DUIDnD::targetDragEnterInternal()
{
    if (adaptationIsValid()) {
        // No clipboard goes along here, and mClipboard is left as it was, unlike on an external
        // enter.
        mDnD->TargetDragEnter(nullptr);
    }
}

void DUIDnD::targetMouseUpdate(NSPoint point, bool buttonDown)
{
    if (adaptationIsValid()) {
        // The point travels as a rectangle of no size so that the common rectangle conversion
        // supplies the model's coordinates; targetDrop does the same, which keeps moves and drops
        // in one coordinate system.
        const Rect at = DUIRectFromNSRect(NSMakeRect(point.x, point.y, 0, 0));
        mDnD->TargetMouseUpdate(at.left, at.top, buttonDown);
    }
}

void DUIDnD::targetDragLeave()
{
    if (adaptationIsValid()) {
        mDnD->DragLeave(0, 0);
    }
}

void DUIDnD::targetDrop(NSPoint point)
{
    if (adaptationIsValid()) {
        const Rect at = DUIRectFromNSRect(NSMakeRect(point.x, point.y, 0, 0));
        mDnD->TargetDrop(&mClipboard, at.left, at.top);
    }
}

// A move is never offered to the host: the guest keeps its data.
void DUIDnD::updateFeedbackCB(DND_DROPEFFECT effect)
{
    mEffect = NSDragOperationNone;
    if ((effect & (DROP_EFFECT_COPY | DROP_EFFECT_MOVE)) != 0) {
        mEffect |= NSDragOperationCopy;
    }
    // The bits are tested separately, so copy and link together offer both operations, while an
    // effect with none of the three bits refuses the drag.
    if ((effect & DROP_EFFECT_LINK) != 0) {
        mEffect |= NSDragOperationLink;
    }
    if (mDockerDnDProxy != nullptr) {
        mDockerDnDProxy->updateDragOperationEffect(mEffect);
    }
}

// Guest to host.

void DUIDnD::sourceSetMouseInfo(NSEvent *event, NSRect rect)
{
    // Kept for later: the host drag starts only when the guest's signal arrives, and it then needs
    // the mouse event and the place it began. This must therefore be called before
    // remoteDragEnterCB runs.
    mEvent.reset(event);
    mRectPos = rect;
}

// Takes the first format present, in the order file list, file contents, PNG, text. There is no
// second try: if the chosen format cannot start a drag, the guest's drag is cancelled even when
// other formats are there.
void DUIDnD::remoteDragEnterCB(const CPClipboard *clipboard)
{
    if ((mView == nullptr && !ProxyHasView()) || clipboard == nullptr ||
        CPClipboard_IsEmpty(clipboard)) {
        sourceCancel();
        return;
    }
    // The data is copied before use because the drag outlasts the signal: sourceGetFileList and
    // sourceSetDropDestination read it from mClipboard later.
    CPClipboard_Clear(&mClipboard);
    CPClipboard_Copy(&mClipboard, clipboard);
    void *data = nullptr;
    size_t size = 0;
    bool started = false;
    if (CPClipboard_GetItem(&mClipboard, CPFORMAT_FILELIST, &data, &size)) {
        started = startFilePromisedDrag(data, size);
    } else if (CPClipboard_GetItem(&mClipboard, CPFORMAT_FILECONTENTS, &data, &size)) {
        started = startFileContentsDrag(data, size);
    } else if (CPClipboard_GetItem(&mClipboard, CPFORMAT_IMG_PNG, &data, &size)) {
        started = startImageDrag(data, size);
    } else if (CPClipboard_ItemExists(&mClipboard, CPFORMAT_RTF) ||
               CPClipboard_ItemExists(&mClipboard, CPFORMAT_TEXT)) {
        started = startTextDrag(&mClipboard);
    }
    if (!started) {
        sourceCancel();
    }
}

bool DUIDnD::startFilePromisedDrag(const void *data, size_t size)
{
    std::optional<std::vector<std::string>> types = fileExtensionsFromClipboardData(data, size);
    if (!types) {
        return false;
    }
    // The proxy can be used unchecked in the start methods: remoteDragEnterCB gets this far
    // without a view only when ProxyHasView() holds, which implies a proxy.
    if (mView == nullptr) {
        mDockerDnDProxy->startDragWithPromisedFiles(
            fileListFromClipboardData(data, size).value_or(std::vector<std::string>()), *types);
        return true;
    }
    // Promised files need a view that can later answer for them. A view that is no such source
    // fails the start, and the caller cancels the drag.
    auto *source = dynamic_cast<NSPromisedFilesDraggingSource *>(mView.get());
    return source != nullptr &&
           NSDragPromisedFiles(mView.get(), source, *types, mRectPos, mEvent.get(), true);
}

bool DUIDnD::startFileContentsDrag(const void *data, size_t size)
{
    // Contents that unpack to no file give no drag.
    NSArray *paths = DUIFilesFromFileContents(data, size);
    if (paths == nullptr || paths->count() == 0) {
        return false;
    }
    const std::vector<std::string> list = NSStringsFromPropertyList(paths);
    if (mView == nullptr) {
        mDockerDnDProxy->startDragWithFileContents(list);
        return true;
    }
    NSPasteboard *pasteboard = NSPasteboard::pasteboardWithName(NSDragPboard);
    pasteboard->declareTypes({NSFilenamesPboardType}, nullptr);
    // A list the pasteboard cannot give back (names its property-list text cannot carry)
    // gives no drag.
    if (!pasteboard->setPropertyList(paths, NSFilenamesPboardType) ||
        pasteboard->propertyListForType(NSFilenamesPboardType) == nullptr) {
        return false;
    }
    NSImage *icon = NSWorkspace::sharedWorkspace()->iconForFiles(list);
    mView->dragImage(icon, mRectPos.origin, NSSize{0, 0}, mEvent.get(), pasteboard, mView.get(),
                     true);
    return true;
}

bool DUIDnD::startImageDrag(const void *data, size_t size)
{
    NSImage *image = (new NSImage)->initWithData(data, size);
    if (image == nullptr) {
        return false;
    }
    // Balances the new above for all the returns that follow.
    image->autorelease();
    if (mView == nullptr) {
        mDockerDnDProxy->startDragWithImage(NSDataWithBytes(data, size));
        return true;
    }
    NSBitmapImageRep *rep = NSBitmapImageRep::imageRepWithImage(image);
    // Made from the image before it is faded, so the receiver gets full strength and only the
    // picture under the pointer is dimmed.
    NSData *tiff = NSBitmapTIFFRepresentation(rep);
    if (rep == nullptr || tiff == nullptr) {
        return false;
    }
    // Dissolved at half strength.
    std::vector<unsigned char> pixels = rep->bitmapData();
    // Starts at byte 3 and steps by 4 to touch alpha alone: 255 becomes 127, and the colours stay
    // as they are.
    for (size_t i = 3; i < pixels.size(); i += 4) {
        pixels[i] = static_cast<unsigned char>(pixels[i] / 2);
    }
    NSBitmapImageRep *faded = NSBitmapImageRep::imageRepWithPixels(
        rep->pixelsWide(), rep->pixelsHigh(), std::move(pixels));
    NSImage *dragImage = faded != nullptr ? faded->image() : nullptr;
    if (dragImage == nullptr) {
        return false;
    }
    NSPasteboard *pasteboard = NSPasteboard::pasteboardWithName(NSDragPboard);
    pasteboard->declareTypes({NSTIFFPboardType}, nullptr);
    pasteboard->setData(tiff, NSTIFFPboardType);
    mView->dragImage(dragImage, mRectPos.origin, NSSize{0, 0}, mEvent.get(), pasteboard,
                     mView.get(), true);
    return true;
}

bool DUIDnD::startTextDrag(const CPClipboard *clipboard)
{
    NSString *rtf = DUIClipboardTextItem(clipboard, CPFORMAT_RTF);
    NSString *plain = DUIClipboardTextItem(clipboard, CPFORMAT_TEXT);
    if (mView == nullptr) {
        mDockerDnDProxy->startDragWithRTFText(rtf, plain);
        return true;
    }
    NSImage *image = dragImageForRTFText(rtf, plain);
    if (image == nullptr) {
        return false;
    }
    NSPoint at = mRectPos.origin;
    // Moves the image down by its full height of 240, which is a plus in a flipped view and a
    // minus otherwise: from y = 300 it goes to 540 or to 60.
    at.y += mView->isFlipped() ? DUI_DND_TEXT_IMAGE_HEIGHT : -DUI_DND_TEXT_IMAGE_HEIGHT;
    NSPasteboard *pasteboard = pasteboardWithRTFText(rtf, plain);
    mView->dragImage(image, at, NSSize{0, 0}, mEvent.get(), pasteboard, mView.get(), true);
    return true;
}

NSPasteboard *DUIDnD::pasteboardWithRTFText(NSString *rtfText, NSString *plainText)
{
    NSPasteboard *pasteboard = NSPasteboard::pasteboardWithName(NSDragPboard);
    // Must come first, as declaring types discards what the pasteboard held, while addTypes only
    // appends. The private type is declared without data, since its presence alone marks the drag.
    // With no private type the empty list still clears the old contents.
    pasteboard->declareTypes(
        mPrivateType.empty() ? std::vector<std::string>() : std::vector{mPrivateType}, mView.get());
    if (rtfText != nullptr) {
        pasteboard->addTypes({NSRTFPboardType}, mView.get());
        pasteboard->setString(rtfText, NSRTFPboardType);
    }
    if (plainText != nullptr) {
        pasteboard->addTypes({NSStringPboardType}, mView.get());
        pasteboard->setString(plainText, NSStringPboardType);
    }
    return pasteboard;
}

// The plain text is laid out; rich text without it shows no text.
NSImage *DUIDnD::dragImageForRTFText(NSString *, NSString *plainText)
{
    // Without plain text there are no lines, and the drag gets a fully transparent image rather
    // than none, so RTF alone can still be dragged.
    return DrawLines(plainText != nullptr ? textDragImageLines(plainText->UTF8String())
                                          : std::vector<std::string>());
}

// One line a paragraph, cut at the tail; the last line that fits takes the rest.
std::vector<std::string> DUIDnD::textDragImageLines(const std::string &text)
{
    std::vector<std::string> paragraphs;
    size_t start = 0;
    // The test is <= so that text ending in a newline yields a final empty paragraph: "a\n" gives
    // "a" and "". Empty text gives one empty paragraph.
    while (start <= text.size()) {
        const size_t end = text.find('\n', start);
        paragraphs.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    std::vector<std::string> lines;
    for (size_t i = 0; i < paragraphs.size() && lines.size() < kRows; i++) {
        const std::vector<std::string> points = CodePoints(paragraphs[i]);
        // True for the 15th line; only there can paragraphs be left over that the ellipsis has to
        // stand for.
        const bool last = lines.size() + 1 == kRows;
        const bool more = last && i + 1 < paragraphs.size();
        // The ellipsis takes a column of its own, so 41 points become 39 and the ellipsis. Exactly
        // 40 points fit as they are, unless this is the last line and more text follows; then they
        // are cut to 39 as well.
        if (points.size() > kColumns || (more && points.size() == kColumns)) {
            lines.push_back(Join(points, kColumns - 1) + kEllipsis);
        } else if (more) {
            lines.push_back(paragraphs[i] + kEllipsis);
        } else {
            lines.push_back(paragraphs[i]);
        }
    }
    return lines;
}

void DUIDnD::sourceSetDropDestination(const std::string &folder)
{
    if (!adaptationIsValid()) {
        return;
    }
    // Set before the checks below because isOverwritingSameFile compares against it.
    mStagingDir = folder;
    bool blocking = false;
    if (CPClipboard_ItemExists(&mClipboard, CPFORMAT_FILELIST) && !folder.empty()) {
        void *data = nullptr;
        size_t size = 0;
        DnDFileList uris;
        // Files that already lie in the drop folder, reached through a shared folder, would be
        // copied onto themselves, so the guest's drag is cancelled before any copy starts.
        if (CPClipboard_GetItem(&mClipboard, CPFORMAT_FILELIST_URI, &data, &size) &&
            uris.FromUriClipboard(data, size) && isOverwritingSameFile(uris.GetUris())) {
            mDnD->SourceCancel();
            return;
        }
        // Either slot may come at once; a copy that could not start releases the drop.
        auto ended = std::make_shared<bool>(false);
        // The flag is held by shared pointer because a slot may fire after this method has
        // returned, when a local variable would be gone.
        const sigc::trackable &bound = DUITrackableOf(this);
        const utf::string dir =
            mDnD->SourceSetDropDestination(sigc::track_obj(
                                               [this, ended] {
                                                   *ended = true;
                                                   sourceFileCopyDoneCB(true);
                                               },
                                               bound),
                                           sigc::track_obj(
                                               [this, ended](bool, const cui::Error &) {
                                                   *ended = true;
                                                   sourceFileCopyDoneCB(false);
                                               },
                                               bound),
                                           utf::string(folder.c_str()));
        // An empty folder with neither slot called means the copy did not start and no callback
        // will follow, so the failure path is run by hand.
        if (dir.empty() && !*ended) {
            sourceFileCopyDoneCB(false);
            return;
        }
        // The callback has already cleared the blocking flag. Going on could set it again with
        // nothing left to clear it, and the drop would wait for a copy that is over.
        if (*ended) {
            return;
        }
        // Fetched afresh, as data and size may still refer to the URI item read above.
        if (CPClipboard_GetItem(&mClipboard, CPFORMAT_FILELIST, &data, &size)) {
            const uint64 total = fileSizeFromClipboardData(data, size);
            const int64 units = Preference_GetInt64(kDefaultBlockingSize, "dnd.max.blockingSize");
            // With the default of 10 the limit is 10 * 1000000 = 10000000 bytes: a copy of exactly
            // that size blocks, one byte more does not. Zero or a negative setting turns blocking
            // off, and a setting too large to multiply is capped instead of wrapping round.
            const uint64 limit = units <= 0 ? 0
                                 : uint64(units) > UINT64_MAX / DUI_DND_BLOCKING_UNIT
                                     ? UINT64_MAX
                                     : uint64(units) * DUI_DND_BLOCKING_UNIT;
            // A total of 0 also stands for a list that could not be read, and such a drop does not
            // wait.
            blocking = total != 0 && total <= limit;
        }
    }
    setBlockingTraget(blocking);
}

bool DUIDnD::isOverwritingSameFile(const std::vector<std::string> &uris)
{
    if (mSharedFolders == nullptr) {
        return false;
    }
    const std::string drop = WithoutTrailingSlash(mStagingDir);
    for (const std::string &uri : uris) {
        if (uri.compare(0, strlen(kShareScheme), kShareScheme) != 0) {
            continue;
        }
        NSString *path = mSharedFolders->pathFromShareURL(String(uri));
        // One match is enough to refuse the whole drop. With a drop folder of "/a/b/", a shared
        // file at "/a/b/c.txt" has the parent "/a/b" and matches; one at "/a/b/d/c.txt" does not.
        if (path != nullptr && !path->UTF8String().empty() && Parent(path->UTF8String()) == drop) {
            return true;
        }
    }
    return false;
}

void DUIDnD::sourceFileCopyDoneCB(bool success)
{
    // After a failure the list is removed before the block is lifted, so whoever resumes the drop
    // finds no files in sourceGetFileList. The proxy, which is given its own list, is told the
    // same.
    if (!success) {
        CPClipboard_ClearItem(&mClipboard, CPFORMAT_FILELIST);
        if (mView == nullptr && ProxyHasView()) {
            mDockerDnDProxy->updateSourceFileList(std::nullopt);
        }
    }
    setBlockingTraget(false);
}

void DUIDnD::setBlockingTraget(bool blocking)
{
    mBlockingTarget = blocking;
    // The proxy is kept in step only while it stands in for the missing view; with a view, callers
    // read the flag through sourceBlockingTarget.
    if (mView == nullptr && ProxyHasView()) {
        mDockerDnDProxy->updateBlockingTarget(blocking);
    }
}

std::optional<std::vector<std::string>> DUIDnD::sourceGetFileList() const
{
    void *data = nullptr;
    size_t size = 0;
    if (!CPClipboard_GetItem(&mClipboard, CPFORMAT_FILELIST, &data, &size)) {
        return std::nullopt;
    }
    return fileListFromClipboardData(data, size);
}

void DUIDnD::sourceDrop(NSDragOperation)
{
    // The host's chosen operation is ignored and the guest is told of a copy. In the
    // kGHOverConsole state no source drop is sent.
    if (adaptationIsValid() && mDnD->GetState() != cui::dnd::DnD::kGHOverConsole) {
        mDnD->SourceDrop(DROP_EFFECT_COPY);
    }
}

void DUIDnD::sourceCancel()
{
    // The local state is reset even when the model is gone; only the message to the guest depends
    // on it. The clipboard keeps its contents.
    mStagingDir.clear();
    mBlockingTarget = false;
    if (adaptationIsValid()) {
        mDnD->SourceCancel();
    }
}

void DUIDnD::sourceUpdateSeamworkDetWnd(bool show, unsigned frontWindow)
{
    if (adaptationIsValid()) {
        mDnD->SourceUpdateDetWnd(show, frontWindow);
    }
}

// The file list of a guest clipboard.

uint64 DUIDnD::fileSizeFromClipboardData(const void *data, size_t size)
{
    DnDFileList list;
    return list.FromCPClipboard(data, size) ? list.GetFileSize() : 0;
}

std::optional<std::vector<std::string>> DUIDnD::fileListFromClipboardData(const void *data,
                                                                          size_t size)
{
    DnDFileList list;
    if (!list.FromCPClipboard(data, size)) {
        return std::nullopt;
    }
    // A readable list without files gives an empty vector, not none;
    // fileExtensionsFromClipboardData treats the two alike.
    return list.GetRelPaths();
}

std::optional<std::vector<std::string>> DUIDnD::fileExtensionsFromClipboardData(const void *data,
                                                                                size_t size)
{
    std::optional<std::vector<std::string>> names = fileListFromClipboardData(data, size);
    if (!names || names->empty()) {
        return std::nullopt;
    }
    // The set removes duplicates and sorts: "b.txt", "a.txt", "notes.rtf" and "README" give "" and
    // "txt", the empty type standing for the last two.
    std::set<std::string> types;
    for (const std::string &name : *names) {
        const size_t dot = name.rfind('.');
        std::string type = dot == std::string::npos ? "" : name.substr(dot + 1);
        types.insert(type == "rtf" ? "" : type);
    }
    return std::vector<std::string>(types.begin(), types.end());
}
