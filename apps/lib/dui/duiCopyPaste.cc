#include "duiCopyPaste.h"

#include <algorithm>
#include <string>
#include <vector>

#include "appKitPasteboard.h"
#include "cuiCopyPaste.h"
#include "duiClipboardHelpers.h"
#include "foundationTimer.h"
#include "preference.h"

namespace {

// The default delay, in milliseconds, of the retry of a host copy.
const int32 kDefaultCopyDelayMs = 300;
bool Contains(const std::vector<std::string> &types, const char *type)
{
    return std::find(types.begin(), types.end(), type) != types.end();
}

// Text (and its RTF) first; else an image, then the first image of rich text with
// attachments.
void FillFromPasteboard(CPClipboard *clip, NSPasteboard *pasteboard)
{
    std::vector<std::string> types = pasteboard->types();
    if (Contains(types, NSStringPboardType)) {
        DUIClipboardSetTextWithRTF(clip, pasteboard->stringForType(NSStringPboardType),
                                   Contains(types, NSRTFPboardType)
                                       ? pasteboard->stringForType(NSRTFPboardType)
                                       : nullptr);
    }
    if (CPClipboard_IsEmpty(clip)) {
        DUIClipboardSetPNG(clip, NSImagePNGRepresentation(NSImageFromPasteboard(pasteboard)));
    }
    if (CPClipboard_IsEmpty(clip) && Contains(types, NSRTFDPboardType)) {
        NSData *rtfd = pasteboard->dataForType(NSRTFDPboardType);
        if (rtfd != nullptr) {
            DUIClipboardSetRTFDImage(clip, rtfd);
        }
    }
}

}  // namespace

int DUIWriteGuestClipboard(NSPasteboard *pasteboard, const CPClipboard *clip, id owner)
{
    if (pasteboard == nullptr || clip == nullptr) {
        return 0;
    }
    const bool image = CPClipboard_ItemExists(clip, CPFORMAT_IMG_PNG);
    const bool rtf = CPClipboard_ItemExists(clip, CPFORMAT_RTF);
    const bool text = CPClipboard_ItemExists(clip, CPFORMAT_TEXT);
    const bool files = CPClipboard_ItemExists(clip, CPFORMAT_FILECONTENTS);
    std::vector<std::string> types;
    if (image) {
        types.push_back(NSTIFFPboardType);
    }
    if (files) {
        types.push_back(NSFilenamesPboardType);
    }
    if (rtf) {
        types.push_back(NSRTFPboardType);
    }
    if (text) {
        types.push_back(NSStringPboardType);
    }
    if (types.empty()) {
        return 0;
    }
    pasteboard->declareTypes(types, owner);
    void *buf = nullptr;
    size_t size = 0;
    if (image && CPClipboard_GetItem(clip, CPFORMAT_IMG_PNG, &buf, &size)) {
        const auto picture = NSAdopt((new NSImage)->initWithData(buf, size));
        if (picture != nullptr) {
            pasteboard->setData(NSImageTIFFRepresentation(picture.get()), NSTIFFPboardType);
        }
    }
    if (files && CPClipboard_GetItem(clip, CPFORMAT_FILECONTENTS, &buf, &size)) {
        NSArray *paths = DUIFilesFromFileContents(buf, size);
        if (paths != nullptr) {
            pasteboard->setPropertyList(paths, NSFilenamesPboardType);
        }
    }
    if (rtf) {
        pasteboard->setString(DUIClipboardTextItem(clip, CPFORMAT_RTF), NSRTFPboardType);
    }
    if (text) {
        pasteboard->setString(DUIClipboardTextItem(clip, CPFORMAT_TEXT), NSStringPboardType);
    }
    return pasteboard->changeCount();
}

const NSClassInfo &DUICopyPaste::Class()
{
    static const NSClassInfo info(
        "DUICopyPaste", &NSObject::Class(),
        {
            {"updateRemoteClipboard", "v@:",
             [](id self, NSInvocation &) {
                 static_cast<DUICopyPaste *>(self)->updateRemoteClipboard();
                 return NSArgument();
             }},
            {"updateLocalClipboard", "v@:",
             [](id self, NSInvocation &) {
                 static_cast<DUICopyPaste *>(self)->updateLocalClipboard();
                 return NSArgument();
             }},
            {"invalidateAdaptation", "v@:",
             [](id self, NSInvocation &) {
                 static_cast<DUICopyPaste *>(self)->invalidateAdaptation();
                 return NSArgument();
             }},
            {"adaptationIsValid", "c@:",
             [](id self, NSInvocation &) {
                 return NSArgument::Integer(static_cast<DUICopyPaste *>(self)->adaptationIsValid());
             }},
            {"onPendingCopyTimeout:", "v@:@",
             [](id self, NSInvocation &inv) {
                 static_cast<DUICopyPaste *>(self)->onPendingCopyTimeout(
                     static_cast<NSTimer *>(inv.arguments()[0].object));
                 return NSArgument();
             }},
        });
    return info;
}

NS_REGISTER_CLASS(DUICopyPaste);

DUICopyPaste *DUICopyPaste::initWithCP(cui::dnd::CopyPaste *cp)
{
    mCP = cp;
    mSeqNum = 0;
    if (cp != nullptr) {
        const sigc::trackable &bound = DUITrackableOf(this);
        cp->remoteClipboardChanged.connect(sigc::track_obj(
            [this](const CPClipboard *clip) { getRemoteClipboardCB(clip); }, bound));
        cp->destroyed.connect(sigc::track_obj([this] { invalidateAdaptation(); }, bound));
    }
    return this;
}

DUICopyPaste::~DUICopyPaste()
{
    invalidateTrackableProxy();
    mCP = nullptr;
    setPendingCopyTimer(nullptr);
}

void DUICopyPaste::updateRemoteClipboard()
{
    internalUpdateRemoteClipboard(false);
}

void DUICopyPaste::updateLocalClipboard()
{
    if (adaptationIsValid() && mCP->IsCopyPasteAllowed()) {
        mCP->GetRemoteClipboard();
    }
}

void DUICopyPaste::invalidateAdaptation()
{
    mCP = nullptr;
    setPendingCopyTimer(nullptr);
}

DUITrackableProxy *DUICopyPaste::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl);
}

void DUICopyPaste::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl);
}

void DUICopyPaste::internalUpdateRemoteClipboard(bool retry)
{
    if (!adaptationIsValid() || !mCP->IsCopyPasteAllowed()) {
        return;
    }
    NSPasteboard *pasteboard = NSPasteboard::generalPasteboard();
    const int changeCount = pasteboard->changeCount();
    if (changeCount <= mSeqNum) {
        // A copy made on the host just after the grab still goes, once.
        if (!retry) {
            int32 delayMs =
                std::max(0, Preference_GetLong(kDefaultCopyDelayMs, "copyPaste.delay.copy"));
            setPendingCopyTimer(NSTimer::scheduledTimerWithTimeInterval(
                delayMs / 1000.0, this, sel_registerName("onPendingCopyTimeout:"), nullptr, false));
        }
        return;
    }
    mSeqNum = changeCount;
    CPClipboard clip;
    CPClipboard_Init(&clip);
    FillFromPasteboard(&clip, pasteboard);
    if (!CPClipboard_IsEmpty(&clip)) {
        mCP->SetRemoteClipboard(&clip);
    }
    CPClipboard_Destroy(&clip);
}

void DUICopyPaste::getRemoteClipboardCB(const CPClipboard *clip)
{
    if (!adaptationIsValid()) {
        return;
    }
    int changeCount = DUIWriteGuestClipboard(NSPasteboard::generalPasteboard(), clip, this);
    if (changeCount != 0) {
        mSeqNum = changeCount;
    }
}

void DUICopyPaste::onPendingCopyTimeout(NSTimer *)
{
    internalUpdateRemoteClipboard(true);
    setPendingCopyTimer(nullptr);
}

void DUICopyPaste::setPendingCopyTimer(NSTimer *timer)
{
    if (mPendingCopyTimer != nullptr) {
        mPendingCopyTimer->invalidate();
    }
    mPendingCopyTimer.reset(timer);
}
