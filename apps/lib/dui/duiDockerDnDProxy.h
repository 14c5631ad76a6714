// The Seamwork side of one VM's drag and drop. In Seamwork mode there is no guest view: a
// guest drag starts from the Seamwork window under the pointer, and a host drag over such a
// window needs the guest's answer and whether its drop must wait. The drag-and-drop object
// hands all of that here; the Seamwork window that acts as the drag view takes it from here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "appKitView.h"
#include "foundationValues.h"

class DUIDnD;

class DUIDockerDnDProxy : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The drag-and-drop object owns the proxy and is not retained.
    DUIDockerDnDProxy *initWithDnD(DUIDnD *dnd, NSString *vmUUID);
    DUIDnD *dnd() const { return mDnD; }
    NSString *vmUUID() const { return mVMUUID; }

    // Whether a Seamwork window currently acts as the drag view; such a window claims it.
    bool hasView() const { return mHasView; }
    void setHasView() { mHasView = true; }
    void unsetHasView() { mHasView = false; }

    // What the drag view shows for the host drag over it.
    void updateDragOperationEffect(NSDragOperation effect) { mEffect = effect; }
    NSDragOperation dragOperationEffect() const { return mEffect; }
    void updateBlockingTarget(bool blocking) { mBlockingTarget = blocking; }
    bool blockingTarget() const { return mBlockingTarget; }
    void updateSourceFileList(const std::optional<std::vector<std::string>> &names)
    {
        mSourceFileList = names;
    }
    const std::optional<std::vector<std::string>> &sourceFileList() const
    {
        return mSourceFileList;
    }

    // The guest drag the drag view starts; each start replaces the one before.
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
    NSData *pendingImage() const { return mImage; }
    NSString *pendingRTFText() const { return mRTFText; }
    NSString *pendingPlainText() const { return mPlainText; }
    // The drag view took the pending drag or gave it up.
    void clearPendingDrag();

protected:
    ~DUIDockerDnDProxy() override;

private:
    DUIDnD *mDnD = nullptr;
    NSString *mVMUUID = nullptr;  // retained
    bool mHasView = false;
    NSDragOperation mEffect = NSDragOperationNone;
    bool mBlockingTarget = false;
    std::optional<std::vector<std::string>> mSourceFileList;
    Drag mDrag = Drag::None;
    std::vector<std::string> mFiles;
    std::vector<std::string> mExtensions;
    NSData *mImage = nullptr;        // retained
    NSString *mRTFText = nullptr;    // retained
    NSString *mPlainText = nullptr;  // retained
};
