// Drag and drop between the host and the guest of one VM, on the host's side. A host drag
// over a guest view is packed into a clipboard of up to six formats and offered to the guest;
// a guest drag that leaves the guest view becomes a host drag from that view, its files
// promised and copied from the guest into the drop folder when they are dropped. Without a
// guest view (Seamwork mode) every drag goes through the Seamwork drag proxy instead. The
// model (cui::dnd::DnD) speaks to the guest; once it is gone nothing reaches it. Main thread
// only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "appKitDrag.h"
#include "appKitPasteboard.h"
#include "appKitResponder.h"
#include "cpClipboard.h"
#include "cuiDnD.h"
#include "duiAdaptationTracker.h"
#include "duiDockerDnDProxy.h"
#include "duiGlue.h"
#include "duiTrackableProxy.h"
#include "duiVMSharedFolders.h"
#include "foundationValues.h"

class DUIVM;

// The text drag image, and how far from the pointer it is placed.
#define DUI_DND_TEXT_IMAGE_WIDTH 320
#define DUI_DND_TEXT_IMAGE_HEIGHT 240
// Units of "dnd.max.blockingSize": a guest file copy of at most that many bytes (10 by
// default) is finished before the drop returns.
#define DUI_DND_BLOCKING_UNIT 1000000

class DUIDnD : public NSObject, public DUIAdaptor, public DUITrackable {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // A null model leaves the object inert.
    DUIDnD *initWithDnD(cui::dnd::DnD *dnd, NSString *vmUUID, DUIVMSharedFolders *sharedFolders);

    bool isDnDAllowed();
    // The pasteboard types taken from host drags, in order of preference.
    const std::vector<std::string> &supportedTypes() const { return mTypes; }
    // The type that marks a drag started from a guest view: the VM's UUID; empty (marking
    // nothing) when the UUID was not known.
    const std::string &privateType() const { return mPrivateType; }
    NSView *view() const { return mView.get(); }
    // The face of the model's VM; nil after invalidation or for a VM the faces do not hold.
    DUIVM *vm() const;
    // A view also ends the Seamwork proxy's claim.
    void setView(NSView *view);
    DUIDockerDnDProxy *dockerDnDProxy() const { return mDockerDnDProxy.get(); }
    bool isTypeSupported(NSDraggingInfo *info, const std::string &type);

    bool adaptationIsValid() const override { return mDnD != nullptr; }
    void invalidateAdaptation() override;
    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy() override;

    // Host to guest.
    void targetDragEnterExternal(NSPasteboard *pasteboard);
    // Null or empty files mean none; precedence: files, text with its RTF, image, the first
    // image of the RTFD data. Data that cannot be converted or is too large is not offered.
    void targetDragEnterWithFiles(const std::vector<std::string> *files, NSData *image,
                                  NSString *rtfText, NSString *plainText, NSData *rtfdData);
    void targetDragEnterInternal();
    void targetMouseUpdate(NSPoint point, bool buttonDown);
    NSDragOperation targetGetFeedback() const { return mEffect; }
    void targetDragLeave();
    void targetDrop(NSPoint point);

    // Guest to host.
    void sourceSetMouseInfo(NSEvent *event, NSRect rect);
    // The folder the guest's promised files are dropped into.
    void sourceSetDropDestination(const std::string &folder);
    // The drop must wait for the file copy while this holds.
    bool sourceBlockingTarget() const { return mBlockingTarget; }
    // The names of the dragged files; none without a file list.
    std::optional<std::vector<std::string>> sourceGetFileList() const;
    void sourceDrop(NSDragOperation operation);
    void sourceCancel();
    void sourceUpdateSeamworkDetWnd(bool show, unsigned frontWindow);

    // A guest clipboard's file list item (slot 2): its total size (0 when it cannot be read),
    // the distinct promised types (the text after the last "." of each name, "" for none or
    // for "rtf"; none for a list that cannot be read or is empty) and its names in order.
    static uint64 fileSizeFromClipboardData(const void *data, size_t size);
    static std::optional<std::vector<std::string>> fileExtensionsFromClipboardData(const void *data,
                                                                                   size_t size);
    static std::optional<std::vector<std::string>> fileListFromClipboardData(const void *data,
                                                                             size_t size);
    // The lines the text drag image shows: cut to its width and height, the last shown line
    // ending in "…" when text is left out.
    static std::vector<std::string> textDragImageLines(const std::string &text);

protected:
    ~DUIDnD() override;

private:
    void remoteDragEnterCB(const CPClipboard *clipboard);
    void updateFeedbackCB(DND_DROPEFFECT effect);
    void sourceFileCopyDoneCB(bool success);
    bool startFilePromisedDrag(const void *data, size_t size);
    bool startFileContentsDrag(const void *data, size_t size);
    bool startImageDrag(const void *data, size_t size);
    bool startTextDrag(const CPClipboard *clipboard);
    NSImage *dragImageForRTFText(NSString *rtfText, NSString *plainText);
    NSPasteboard *pasteboardWithRTFText(NSString *rtfText, NSString *plainText);
    bool isOverwritingSameFile(const std::vector<std::string> &uris);
    void setBlockingTraget(bool blocking);
    bool ProxyHasView() const;

    Tracker *mTracker = nullptr;
    cui::dnd::DnD *mDnD = nullptr;  // not owned
    CPClipboard mClipboard;
    NSHolder<DUIVMSharedFolders> mSharedFolders;
    NSHolder<NSView> mView;
    std::vector<std::string> mTypes;
    NSRect mRectPos;
    NSHolder<NSEvent> mEvent;
    NSDragOperation mEffect = NSDragOperationNone;
    std::string mStagingDir;
    std::string mPrivateType;
    NSHolder<NSString> mVMUUID;
    NSHolder<DUIDockerDnDProxy> mDockerDnDProxy;
    bool mBlockingTarget = false;
    DUITrackableProxySlot trackableProxyImpl;
};
