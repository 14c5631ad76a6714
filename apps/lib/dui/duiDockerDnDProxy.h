// The Seamwork side of one VM's drag and drop. In Seamwork mode there is no guest view: the
// drag view is a window of one of the VM's Dockers, which claims it with "dnd.setView". The
// drag-and-drop object hands its requests here; they go to that Docker (the drag starts) or
// to every Docker of the VM (the feedback). The Dockers' drag events come back here and go
// on to the drag-and-drop object, host points converted to guest points.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "appKitView.h"
#include "foundationValues.h"

class DUIDnD;
class NSNotification;

class DUIDockerDnDProxy : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The drag-and-drop object owns the proxy and is not retained. Starts listening.
    DUIDockerDnDProxy *initWithDnD(DUIDnD *dnd, NSString *vmUUID);
    DUIDnD *dnd() const { return mDnD; }
    NSString *vmUUID() const { return mVMUUID.get(); }

    // Whether a Docker's window currently acts as the drag view, and that Docker's guest
    // application.
    bool hasView() const { return mHasView; }
    const std::string &guestAppPathWithView() const { return mGuestAppPathWithView; }
    void setHasView(bool hasView = true, const std::string &guestAppPath = std::string());
    void unsetHasView() { setHasView(false); }

    // What the drag view shows for the host drag over it: the effect goes to every Docker of
    // the VM, the blocking flag and the file list only while a Docker holds the view.
    void updateDragOperationEffect(NSDragOperation effect);
    NSDragOperation dragOperationEffect() const { return mEffect; }
    void updateBlockingTarget(bool blocking);
    bool blockingTarget() const { return mBlockingTarget; }
    // No list: the message carries no "fileList".
    void updateSourceFileList(const std::optional<std::vector<std::string>> &names);
    const std::optional<std::vector<std::string>> &sourceFileList() const
    {
        return mSourceFileList;
    }

    // The guest drag the drag view starts; each start replaces the one before and goes to the
    // Docker that holds the view.
    enum class Drag { None, PromisedFiles, FileContents, Image, Text };
    void startDragWithPromisedFiles(const std::vector<std::string> &names,
                                    const std::vector<std::string> &extensions);
    void startDragWithFileContents(const std::vector<std::string> &paths);
    void startDragWithImage(NSData *png);
    void startDragWithRTFText(NSString *rtfText, NSString *plainText);
    Drag pendingDrag() const { return mDrag; }
    // The names (promised files) or paths (file contents) of the pending drag.
    const std::vector<std::string> &pendingFiles() const { return mFiles; }
    const std::vector<std::string> &pendingExtensions() const { return mExtensions; }
    NSData *pendingImage() const { return mImage.get(); }
    NSString *pendingRTFText() const { return mRTFText.get(); }
    NSString *pendingPlainText() const { return mPlainText.get(); }
    // The drag view took the pending drag or gave it up.
    void clearPendingDrag();

    void onMessage(const char *name, NSNotification *message);

protected:
    ~DUIDockerDnDProxy() override;

private:
    void listen(bool on);
    // To the Docker that holds the view; nothing while none does.
    void postToView(const char *name, NSDictionary *info);
    NSPoint hostToGuestPoint(NSPoint host) const;

    DUIDnD *mDnD = nullptr;
    NSHolder<NSString> mVMUUID;
    bool mHasView = false;
    std::string mGuestAppPathWithView;
    bool mListening = false;
    NSDragOperation mEffect = NSDragOperationNone;
    bool mBlockingTarget = false;
    std::optional<std::vector<std::string>> mSourceFileList;
    Drag mDrag = Drag::None;
    std::vector<std::string> mFiles;
    std::vector<std::string> mExtensions;
    NSHolder<NSData> mImage;
    NSHolder<NSString> mRTFText;
    NSHolder<NSString> mPlainText;
};
