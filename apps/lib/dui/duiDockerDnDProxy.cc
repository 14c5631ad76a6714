#include "duiDockerDnDProxy.h"

const NSClassInfo &DUIDockerDnDProxy::Class()
{
    static const NSClassInfo info("DUIDockerDnDProxy", &NSObject::Class());
    return info;
}

DUIDockerDnDProxy *DUIDockerDnDProxy::initWithDnD(DUIDnD *dnd, NSString *vmUUID)
{
    mDnD = dnd;
    mVMUUID = static_cast<NSString *>(NSRetain(vmUUID));
    return this;
}

DUIDockerDnDProxy::~DUIDockerDnDProxy()
{
    clearPendingDrag();
    NSRelease(mVMUUID);
}

void DUIDockerDnDProxy::clearPendingDrag()
{
    mDrag = Drag::None;
    mFiles.clear();
    mExtensions.clear();
    NSRelease(mImage);
    NSRelease(mRTFText);
    NSRelease(mPlainText);
    mImage = nullptr;
    mRTFText = nullptr;
    mPlainText = nullptr;
}

void DUIDockerDnDProxy::startDragWithPromisedFiles(const std::vector<std::string> &names,
                                                   const std::vector<std::string> &extensions)
{
    clearPendingDrag();
    mDrag = Drag::PromisedFiles;
    mFiles = names;
    mExtensions = extensions;
}

void DUIDockerDnDProxy::startDragWithFileContents(const std::vector<std::string> &paths)
{
    clearPendingDrag();
    mDrag = Drag::FileContents;
    mFiles = paths;
}

void DUIDockerDnDProxy::startDragWithImage(NSData *png)
{
    clearPendingDrag();
    mDrag = Drag::Image;
    mImage = static_cast<NSData *>(NSRetain(png));
}

void DUIDockerDnDProxy::startDragWithRTFText(NSString *rtfText, NSString *plainText)
{
    clearPendingDrag();
    mDrag = Drag::Text;
    mRTFText = static_cast<NSString *>(NSRetain(rtfText));
    mPlainText = static_cast<NSString *>(NSRetain(plainText));
}
