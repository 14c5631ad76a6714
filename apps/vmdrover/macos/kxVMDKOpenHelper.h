// The companion of every open panel in which the user picks an existing virtual disk: the
// filter that offers only usable disks, the accessory's choice of what to do with the file
// (use it where it is, copy it, move it) with a live check of whether a copy fits, and the
// alert that offers to convert a disk of another hardware version. Main thread only.
#pragma once

#include <set>
#include <string>

#include "appKitView.h"
#include "duiTrackableProxy.h"
#include "foundationValues.h"

class NSAlert;
class NSButton;
class NSSavePanel;
class VMButtonGroup;

// The file operations: the radio group's tags.
enum KXVMDKFileOperation : int {
    KXVMDKUseInPlace = 0,
    KXVMDKCopy = 1,
    KXVMDKMove = 2,
};

// The accessory's view: it brings a help button into whatever container the panel puts it in.
class KXVMOpenHelperAccessoryView : public NSView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    void viewWillMoveToSuperview(NSView *superview) override;
    NSButton *helpButton() const { return helpButton_.get(); }

protected:
    ~KXVMOpenHelperAccessoryView() override;

private:
    NSHolder<NSButton> helpButton_;
};

class KXVMDKOpenHelper : public NSObject, public DUITrackable {
public:
    KXVMDKOpenHelper();  // out of line, where the held types are complete
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    KXVMDKOpenHelper *init();
    KXVMOpenHelperAccessoryView *accessoryView() const { return openPanelAccessory_.get(); }
    VMButtonGroup *operationButtonGroup() const { return operationButtonGroup_.get(); }

    // Runs an open panel modally in the folder, hiding the excluded disks and refusing to move
    // a disk out of the restricted folder (either may be empty); the chosen path, or nil.
    NSString *runModalForDirectory(const std::string &directory,
                                   const std::set<std::string> &excluded,
                                   const std::string &restrictedPath);
    // A new alert (autoreleased): Don't Convert answers 1, Cancel 0, Convert -1.
    static NSAlert *diskConversionAlert();

    int fileOperation() const { return fileOperation_; }
    void setFileOperation(int operation);
    bool sufficientSpaceForCopy() const { return sufficientSpaceForCopy_; }
    void setSufficientSpaceForCopy(bool on);
    // Free bytes on the target volume; 0: unknown, and every copy counts as fitting.
    int64 spaceAvailable() const { return spaceAvailable_; }
    void setSpaceAvailable(int64 bytes) { spaceAvailable_ = bytes; }
    int64 selectedDiskSize() const { return selectedDiskSize_; }
    void setSelectedDiskSize(int64 bytes);
    const std::string &currentPath() const { return currentPath_; }
    void setCurrentPath(const std::string &path) { currentPath_ = path; }
    // What a modal run keeps.
    void setExcludedDisks(const std::set<std::string> &disks) { setOfVMDKs_ = disks; }
    void setRestrictedPath(const std::string &path) { restrictedPath_ = path; }

    // Panel delegate.
    bool panelShouldShowFilename(NSSavePanel *panel, const std::string &filename);
    void panelSelectionDidChange(NSSavePanel *panel);
    // The host's answer to the space query of a selection.
    void getDiskSpaceDidEnd(NSMutableDictionary *context);
    void observeValueForKeyPath(const std::string &keyPath, id object) override;

    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy() override;

protected:
    ~KXVMDKOpenHelper() override;

private:
    void setOperationEnabled(int tag, bool enabled);

    NSHolder<KXVMOpenHelperAccessoryView> openPanelAccessory_;
    NSHolder<VMButtonGroup> operationButtonGroup_;
    int fileOperation_ = KXVMDKCopy;
    std::set<std::string> setOfVMDKs_;
    std::string restrictedPath_;
    std::string currentPath_;
    bool sufficientSpaceForCopy_ = true;
    int64 spaceAvailable_ = 0;
    int64 selectedDiskSize_ = 0;
    DUITrackableProxySlot trackableProxyImpl;
};
