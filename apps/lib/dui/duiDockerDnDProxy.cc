/*
 * Relays drag and drop between one VM's drag-and-drop object and its Dockers, in both directions,
 * as VMIPC messages. Messages in the table arrive at onMessage, which picks the call on mDnD by
 * name. Outgoing calls store their value first and post it afterwards, so the getters hold the
 * latest value even when nothing is sent. Feedback is addressed by the VM identifier, drag starts
 * by the guest application path that "dnd.setView" last recorded. Listening begins once the
 * identifier is stored and ends before the rest of the state is torn down.
 */
#include "duiDockerDnDProxy.h"

#include <cstring>

#include "appKitPasteboard.h"
#include "duiDnD.h"
#include "duiDockerListening.h"
#include "duiDockerMessage.h"
#include "duiSeamworkMgr.h"
#include "duiVM.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "vmipc.h"

namespace {

using dui::docker::Info;

// The Docker's drag messages (object: the VM identifier), in the order registered.
const dui::docker::Listened<DUIDockerDnDProxy> kMessages[] = {
    {"dnd.targetDragEnterExternal", "onTargetDragEnterExternal:"},
    {"dnd.targetDragEnterInternal", "onTargetDragEnterInternal:"},
    {"dnd.targetDragLeave", "onTargetDragLeave:"},
    {"dnd.targetMouseUpdate", "onTargetMouseUpdate:"},
    {"dnd.targetDrop", "onTargetDrop:"},
    {"dnd.hideDnDDetectionWindow", "onHideDnDDetectionWindow:"},
    {"dnd.sourceCancel", "onSourceCancel:"},
    {"dnd.sourceDrop", "onSourceDrop:"},
    {"dnd.sourceSetDropDestination", "onSourceSetDropDestination:"},
    {"dnd.setView", "onSetView:"},
};

// An empty vector gives an empty array rather than null, so an empty list still travels as a list.
NSMutableArray *Strings(const std::vector<std::string> &texts)
{
    NSMutableArray *array = NSMutableArray::array();
    for (const std::string &text : texts) {
        array->addObject(ns::String(text));
    }
    return array;
}

// The strings of an array value; nothing for another type, other items left out.
std::optional<std::vector<std::string>> StringsForKey(NSDictionary *info, const char *key)
{
    auto *array = NSDictionary::objectOfClassForKey<NSArray>(info, key);
    if (array == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> texts;
    for (CFIndex i = 0; i < array->count(); i++) {
        // The cast drops items that are not strings: an array of "a", a number and "b" gives {"a",
        // "b"}. An array without strings gives an empty list, which differs from the nullopt of a
        // missing array.
        if (auto *s = dynamic_cast<NSString *>(static_cast<NSObject *>(array->objectAtIndex(i)))) {
            texts.push_back(s->UTF8String());
        }
    }
    return texts;
}

}  // namespace

const NSClassInfo &DUIDockerDnDProxy::Class()
{
    // Built once, on the first call. The method rows come from kMessages, so a new message needs a
    // row there as well as a branch in onMessage.
    static const NSClassInfo info("DUIDockerDnDProxy", &NSObject::Class(),
                                  dui::docker::ListenedMethods(kMessages));
    return info;
}

NS_REGISTER_CLASS(DUIDockerDnDProxy);

DUIDockerDnDProxy *DUIDockerDnDProxy::initWithDnD(DUIDnD *dnd, NSString *vmUUID)
{
    mDnD = dnd;
    mVMUUID.reset(vmUUID);
    // Must follow the storing of the identifier, because listen() reads mVMUUID as the object the
    // messages are about.
    listen(true);
    return this;
}

DUIDockerDnDProxy::~DUIDockerDnDProxy()
{
    // Comes first, while mVMUUID still holds the identifier used at registration and the members
    // that messages touch are intact.
    listen(false);
    mDnD = nullptr;
    clearPendingDrag();
}

void DUIDockerDnDProxy::listen(bool on)
{
    const std::string vm = ns::Text(mVMUUID.get());
    dui::docker::SetListening(this, kMessages, vm, on, &mListening);
}

void DUIDockerDnDProxy::setHasView(bool hasView, const std::string &guestAppPath)
{
    mHasView = hasView;
    // A path passed along with a false flag is not kept, so no stale Docker can be addressed after
    // the view is given up.
    mGuestAppPathWithView = hasView ? guestAppPath : std::string();
}

void DUIDockerDnDProxy::postToView(const char *name, NSDictionary *info)
{
    // Both tests count: a Docker can claim the view in a message without a path, which reads as
    // empty and leaves no object to address. The drag stays pending in the members either way.
    if (mHasView && !mGuestAppPathWithView.empty()) {
        VMIPC_PostMessage(name, mGuestAppPathWithView.c_str(), info);
    }
}

void DUIDockerDnDProxy::updateDragOperationEffect(NSDragOperation effect)
{
    mEffect = effect;
    NSMutableDictionary *d = NSMutableDictionary::dictionary();
    d->setObject(NSNumber::numberWithLongLong(int64(effect)), "dragOperation");
    VMIPC_PostMessage("dnd.updateDragOperationEffect", ns::Text(mVMUUID.get()).c_str(), d);
}

void DUIDockerDnDProxy::updateBlockingTarget(bool blocking)
{
    mBlockingTarget = blocking;
    if (mHasView) {
        NSMutableDictionary *d = NSMutableDictionary::dictionary();
        d->setObject(NSNumber::numberWithBool(blocking), "blockingTarget");
        VMIPC_PostMessage("dnd.updateBlockingTarget", ns::Text(mVMUUID.get()).c_str(), d);
    }
}

void DUIDockerDnDProxy::updateSourceFileList(const std::optional<std::vector<std::string>> &names)
{
    mSourceFileList = names;
    if (mHasView) {
        NSMutableDictionary *d = NSMutableDictionary::dictionary();
        // A list that is present but empty still adds "fileList", as an empty array, so the
        // receiver can tell it from no list.
        if (names) {
            d->setObject(Strings(*names), "fileList");
        }
        VMIPC_PostMessage("dnd.updateSourceFileList", ns::Text(mVMUUID.get()).c_str(), d);
    }
}

NSPoint DUIDockerDnDProxy::hostToGuestPoint(NSPoint host) const
{
    // Any link of this chain may be null; the result is then (0, 0), not the unconverted host
    // point.
    DUIVM *vm = mDnD != nullptr ? mDnD->vm() : nullptr;
    DUISeamworkMgr *mgr = vm != nullptr ? vm->seamworkMgr() : nullptr;
    return mgr != nullptr ? mgr->hostToGuestPoint(host) : NSPoint{0, 0};
}

void DUIDockerDnDProxy::onMessage(const char *name, NSNotification *message)
{
    // The message is null when the invocation's argument was not a notification, since the method
    // row casts it dynamically.
    if (message == nullptr || mDnD == nullptr) {
        return;
    }
    NSDictionary *userInfo = message->userInfo();
    const Info info(userInfo);
    // Read for every message, though only targetMouseUpdate and targetDrop use it; missing
    // coordinates read as 0.
    const NSPoint host = {info.Float32("hostX"), info.Float32("hostY")};
    if (strcmp(name, "dnd.targetDragEnterExternal") == 0) {
        const auto files = StringsForKey(userInfo, NSFilenamesPboardType);
        // The file list is passed as a pointer into a local of this branch, so it is valid only
        // during the call. Null means the message had no file array.
        mDnD->targetDragEnterWithFiles(
            files ? &*files : nullptr,
            NSDictionary::objectOfClassForKey<NSData>(userInfo, NSTIFFPboardType),
            info.String(NSRTFPboardType), info.String(NSStringPboardType),
            NSDictionary::objectOfClassForKey<NSData>(userInfo, NSRTFDPboardType));
    } else if (strcmp(name, "dnd.targetDragEnterInternal") == 0) {
        mDnD->targetDragEnterInternal();
    } else if (strcmp(name, "dnd.targetDragLeave") == 0) {
        mDnD->targetDragLeave();
    } else if (strcmp(name, "dnd.targetMouseUpdate") == 0) {
        mDnD->targetMouseUpdate(hostToGuestPoint(host), info.Bool("down"));
    } else if (strcmp(name, "dnd.targetDrop") == 0) {
        mDnD->targetDrop(hostToGuestPoint(host));
    } else if (strcmp(name, "dnd.hideDnDDetectionWindow") == 0) {
        mDnD->sourceUpdateSeamworkDetWnd(false, 0);
    } else if (strcmp(name, "dnd.sourceCancel") == 0) {
        mDnD->sourceCancel();
    } else if (strcmp(name, "dnd.sourceDrop") == 0) {
        mDnD->sourceDrop(NSDragOperation(info.Integer("dragOperation")));
    } else if (strcmp(name, "dnd.sourceSetDropDestination") == 0) {
        mDnD->sourceSetDropDestination(info.Text("path"));
    } else if (strcmp(name, "dnd.setView") == 0) {
        const bool hasView = info.Bool("hasView");
        // Recorded before mDnD is told, so code that runs inside setView already finds hasView()
        // true and the path in place. Giving up the view changes only this proxy's state.
        setHasView(hasView, info.Text("guestAppPath"));
        if (hasView) {
            mDnD->setView(nullptr);
        }
    }
}

void DUIDockerDnDProxy::clearPendingDrag()
{
    // Each start calls this first, so nothing of an earlier kind is left over: when an image drag
    // replaces a file drag, pendingFiles() is empty.
    mDrag = Drag::None;
    mFiles.clear();
    mExtensions.clear();
    mImage.reset();
    mRTFText.reset();
    mPlainText.reset();
}

void DUIDockerDnDProxy::startDragWithPromisedFiles(const std::vector<std::string> &names,
                                                   const std::vector<std::string> &extensions)
{
    clearPendingDrag();
    mDrag = Drag::PromisedFiles;
    mFiles = names;
    mExtensions = extensions;
    NSMutableDictionary *d = NSMutableDictionary::dictionary();
    d->setObject(Strings(names), "fileNames");
    d->setObject(Strings(extensions), "fileExtensions");
    postToView("dnd.dragPromisedFiles", d);
}

void DUIDockerDnDProxy::startDragWithFileContents(const std::vector<std::string> &paths)
{
    clearPendingDrag();
    mDrag = Drag::FileContents;
    mFiles = paths;
    NSMutableDictionary *d = NSMutableDictionary::dictionary();
    d->setObject(Strings(paths), "fileList");
    postToView("dnd.dragFileContents", d);
}

void DUIDockerDnDProxy::startDragWithImage(NSData *png)
{
    clearPendingDrag();
    mDrag = Drag::Image;
    mImage.reset(png);
    NSMutableDictionary *d = NSMutableDictionary::dictionary();
    // Without image data the key is left out, but the drag still counts as Image and the message
    // is still posted.
    if (png != nullptr) {
        d->setObject(png, "image");
    }
    postToView("dnd.dragImage", d);
}

void DUIDockerDnDProxy::startDragWithRTFText(NSString *rtfText, NSString *plainText)
{
    clearPendingDrag();
    mDrag = Drag::Text;
    mRTFText.reset(rtfText);
    mPlainText.reset(plainText);
    NSMutableDictionary *d = NSMutableDictionary::dictionary();
    // Either text may be missing; its key is then left out, and the other one still goes.
    if (rtfText != nullptr) {
        d->setObject(rtfText, "rtfText");
    }
    if (plainText != nullptr) {
        d->setObject(plainText, "plainText");
    }
    postToView("dnd.dragText", d);
}
