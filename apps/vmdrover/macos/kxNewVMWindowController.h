// The new-VM assistant: one window of pages (introduction with a detected installer disc,
// install medium, guest system, Glide Start, integration, tools, summary) that fills a
// DUIVMCreatorData, saves the new bundle where the user says and opens it. One controller at
// a time, in a class-wide slot that closing the window empties. Main thread only.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "appKitDocument.h"
#include "duiTrackableProxy.h"
#include "duiVMWindowsExpressInstallData.h"
#include "foundationValues.h"

typedef struct DASessionObj *DASessionRef;
class DUIClientHost;
class DUIDlgMgr;
class DUIGuestOSInfo;
class DUISimpleVMCreator;
class DUIVMCreatorData;
class KXVMDKOpenHelper;
class NSAlert;
class NSCell;
class NSImage;
class NSMatrix;
class NSMenuItem;
class NSPopUpButton;
class NSSavePanel;
class NSTabView;
class NSTabViewItem;
class NSTextField;
class NSTextView;
class SerialFormatter;
class VMButtonGroup;
class VMDetailView;
class VMOpenPanelPopUpButton;

extern const char KXNewVMCreatedNotification[];
extern const char KXNewVMCreatedPath[];
// User defaults of the assistant.
extern const char KXNewVMDefaultGuestKey[];

class KXNewVMWindowController : public NSWindowController, public DUITrackable {
public:
    KXNewVMWindowController();  // out of line, where the held types are complete
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The one controller, made on first use.
    static KXNewVMWindowController *sharedNewVMWindowController();
    // The controller in the slot, or nil.
    static KXNewVMWindowController *existingController();
    // A second instance refuses: it logs, releases itself and answers the existing one.
    KXNewVMWindowController *init();

    void windowDidLoad() override;
    void windowWillClose(NSNotification *notification);

    // The pages: one item each, shown without tabs, whose identifier is the condition (a
    // selector name of the controller or of the creator data; empty: always, "no": never)
    // under which the page applies. The controller is its delegate.
    NSTabView *settingsTabs() const { return settingsTabs_.get(); }
    bool tabViewShouldSelectTabViewItem(NSTabView *tabView, NSTabViewItem *item);
    void tabViewDidSelectTabViewItem(NSTabView *tabView, NSTabViewItem *item);

    // Page actions.
    void validateStepForwardIntroduction(id sender);
    void continueWithoutDisk(id sender);
    void validateStepForwardInstallMedia(id sender);
    void validateStepForwardGuestOS(id sender);
    void validateStepForwardIntegration(id sender);
    void validateStepForward(id sender);
    void validateStepBack(id sender);
    void saveAndCreate(id sender);

    // Glide Start, integration and tools.
    void validateStepForwardGlideStart(id sender);
    void validateStepForwardGlideStartAlertDidEnd(NSAlert *alert, int returnCode);
    void validateStepForwardToolsDownload(id sender);
    void validateStepForwardToolsDownloadAlertDidEnd(NSAlert *alert, int returnCode);
    void downloadTools(id sender);
    void downloadToolsDone(NSMutableDictionary *info);
    void downloadToolsAbort(NSMutableDictionary *info);
    bool isDownloadingTools() const { return isDownloadingTools_; }
    void setIsDownloadingTools(bool on);
    // The product-key formatter's reports.
    void serialInputBlank();
    void serialInputInProgress();
    void serialInputComplete();
    void setProductKeyIsValid(bool on);
    void setProductKeyIsComplete(bool on);
    NSTextField *productKeyField() const { return productKeyField_.get(); }
    // The product-key field gets a field editor of its own without undo, so that the
    // formatter's rewriting stays out of the undo history; nil (the window's) for others.
    NSTextView *windowWillReturnFieldEditor(NSWindow *sender, id object);
    SerialFormatter *productKeyFormatter() const { return productKeyFormatter_.get(); }

    // Page conditions.
    bool needsInstallationMedia() const;
    bool needsGuestOS() const;
    bool showToolsDownload();

    void stepForward();
    bool updateFirstResponder(id sender);
    void updateTableOfContents();
    void updateTableOfContentsSelection();
    NSMatrix *tocMatrix() const { return tocMatrix_.get(); }
    unsigned curPageIndex() const { return curPageIndex_; }
    unsigned maxPageIndex() const { return maxPageIndex_; }

    // The summary.
    size_t rowCount() const { return infoLabels_.size(); }
    std::string labelForRow(size_t row) const;
    NSCell *valueCellForRow(size_t row) const;
    std::string valueForRow(size_t row) const;
    void updateConfigData();
    VMDetailView *detailView() const { return detailView_.get(); }

    // Guest system (the guest-OS page and what the media showed).
    NSString *gosKeyFromInfo(const DUIGuessGuestInfo *info);
    NSString *gosDescriptionFromInfo(const DUIGuessGuestInfo *info);
    void setIntroPageInfo(const DUIGuessGuestInfo *info);
    void setSelectedMediaGuessInfo(const DUIGuessGuestInfo *info, int result);
    const DUIGuessGuestInfo &introPageGuessInfo() const { return introPageGuessInfo_; }
    const DUIGuessGuestInfo &selectedMediaGuessInfo() const { return selectedMediaGuessInfo_; }
    const std::string &guessedGuestName() const { return guessedGuestName_; }
    const std::string &selectedMediaGuestName() const { return selectedMediaGuestName_; }
    const std::string &selectedMediaGuestErrorString() const { return selectedMediaGuestError_; }
    void setSelectedMediaGuestErrorString(const std::string &text);
    std::string familyName() const;
    void setGuestOSByKey(NSString *key);
    void setGuestOSByInfo(const DUIGuessGuestInfo &info);
    void setOSFamily(id sender);
    void setOSFamilyByIndex(long index, NSString *guestKey);
    void setOSVersion(id sender);
    void setOSVersionByIndex(long index);
    bool hasGuest() const;
    NSPopUpButton *osFamilyButton() const { return osFamilyButton_.get(); }
    NSPopUpButton *osVersionButton() const { return osVersionButton_.get(); }
    NSPopUpButton *opticalMediaButton() const { return opticalMediaButton_.get(); }

    // The offered disc of the introduction page.
    bool useDefaultInstallMedia() const { return useDefaultInstallMedia_; }
    void setUseDefaultInstallMedia(bool on);
    NSMutableDictionary *introPageDevice() const { return introPageDevice_.get(); }

    // The install medium: 1 a host drive's disc, 2 an image, 3 an existing disk, 4 later.
    int installMediaType() const { return installMediaType_; }
    void setInstallMediaType(int type);
    int lastInstallMediaType() const { return lastInstallMediaType_; }
    bool willInstall() const { return willInstall_; }
    bool hasOpticalDrive() const { return hasOpticalDrive_; }
    void updateCreatorDataForSelectedDisk();
    void selectOpticalMedia(id sender);

    // Host discs, watched while the window is open. A disc's description holds the
    // disk-arbitration keys under their own names (removable, vendor, model, BSD unit, volume).
    void installDiscNotifications();
    void removeDiscNotifications();
    void addDiskDescription(NSDictionary *description);
    void removeDiskDescription(NSDictionary *description);
    // The drive item whose dictionary has the device path, or nil.
    NSMenuItem *itemForDevicePath(NSString *devicePath);
    // Retitles the drive's item (selecting it when asked); nil when there is none.
    NSMenuItem *updateOpticalMediaButton(NSString *devicePath, NSString *displayName, bool select);
    // A drive's "/dev/disk%d" name is known.
    void onFoundHostPath(NSNotification *notification);
    NSString *bsdNameFromDiskDescription(NSDictionary *description);
    bool isCheckingDisk() const { return isCheckingDisk_; }
    void setIsCheckingDisk(bool on);
    bool discSessionActive() const { return daSession_ != nullptr; }
    // The existing disk: the chosen path is examined (its information, its hardware
    // version, perhaps a conversion) before it is used.
    // A disc image is chosen: the chooser's file, recognised in image mode.
    void selectISO(id sender);
    void selectISOAtPath(NSString *path);
    void selectVirtualDisk(id sender);
    void selectVirtualDiskAtPath(NSString *path);
    void getDiskInfoDidEnd(NSMutableDictionary *context);
    void convertDiskAlertDidEnd(NSAlert *alert, int returnCode, NSMutableDictionary *context);
    void convertDiskDidEnd(NSMutableDictionary *context);
    void updateVirtualDisk(NSDictionary *diskInfo, NSString *path);
    // A chooser's panel was cancelled: "virtualDiskPath" for the disk chooser (type 3),
    // "cdromBacking" for the image chooser (type 2).
    void onSelectFileCanceled(const char *key, int type);
    // The panel of either chooser was cancelled; other senders are ignored.
    void onSelectFileCanceled(id sender);
    VMButtonGroup *installButtonGroup() const { return installButtonGroup_.get(); }
    VMOpenPanelPopUpButton *isoFileButton() const { return isoFileButton_.get(); }
    VMOpenPanelPopUpButton *virtualDiskButton() const { return virtualDiskButton_.get(); }
    void updateCreatorDataForDefaultDisk();

    bool canStepForward() const { return canStepForward_; }
    void setCanStepForward(bool on);
    bool isCreatingVM() const { return isCreatingVM_; }
    bool makeDefaultVM() const { return makeDefaultVM_; }
    bool shouldPowerOnAfterCreating() const { return shouldPowerOnAfterCreating_; }
    void setShouldPowerOnAfterCreating(bool on);
    bool defaultVMPathNeedsCleanup() const { return defaultVMPathNeedsCleanup_; }
    DUIVMCreatorData *creatorData() const { return creatorData_.get(); }
    KXVMDKOpenHelper *hardDiskOpenAccessory() const { return hardDiskOpenAccessory_.get(); }

    // Creation and the save panel.
    void findAvailableDidEnd(NSNotification *notification);
    NSString *panelUserEnteredFilename(NSSavePanel *panel, NSString *filename, bool confirmed);
    void savePanelDidEnd(NSSavePanel *panel, int returnCode);
    void onVMCreated(NSMutableDictionary *args);
    void onVMCreationFailed(NSMutableDictionary *args);
    void creationFailedAlertDidEnd(NSAlert *alert, int returnCode);
    void onVMDidOpen(NSNotification *notification);
    // Validates the creator data's value at the key path; a failure shows its error.
    bool validateValueForKey(const std::string &keyPath);

    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy() override;

protected:
    ~KXNewVMWindowController() override;

private:
    static bool getGuessInfo(DUIGuessGuestInfo *info, NSDictionary *drive);
    friend struct KXNewVMWindowNib;
    // Selects the next page that applies after the selected one (1) or before it (-1).
    void selectPageAfter(int direction);
    void buildPages();
    // The last page's disk size as the creator data holds it.
    void showDiskSize();
    void diskSizeEntered(id sender);
    void addInfoLabel(const std::string &label, const std::string &value);
    void addInfoLabelMB(const std::string &label, int64 mb);
    // The summary's rows of the chosen guest.
    void addConfigRows(DUIGuestOSInfo *guest);
    void showErrorSheet(NSError *error);
    // Begins the alert as a sheet on the window; the did-end handler (by default one that
    // only closes it) releases it.
    void presentAlert(NSAlert *alert, const char *didEnd, id context = nullptr);
    void alertDidEnd(NSAlert *alert, int returnCode);
    // A sheet alert on the window with the buttons and the did-end selector.
    void beginAlert(const std::string &message, const std::string &information,
                    const std::vector<std::string> &buttons, const char *didEnd);
    // The drive item's dictionary (nil when there is none).
    NSMutableDictionary *selectedDriveDictionary() const;
    void fillDrives();
    void setUpFileChoosers();
    void setHasOpticalDrive(bool on);

    NSHolder<NSTabView> settingsTabs_;
    NSTextField *diskSizeField_ = nullptr;  // on the last page's view
    NSHolder<NSMatrix> tocMatrix_;
    NSHolder<NSPopUpButton> osVersionButton_;
    NSHolder<NSPopUpButton> osFamilyButton_;
    NSHolder<NSPopUpButton> opticalMediaButton_;
    NSHolder<NSTextField> productKeyField_;
    NSHolder<SerialFormatter> productKeyFormatter_;
    NSHolder<NSTextView> filteredFieldEditor_;
    bool isDownloadingTools_ = false;
    NSHolder<DUIVMCreatorData> creatorData_;
    NSHolder<KXVMDKOpenHelper> hardDiskOpenAccessory_;
    DUIClientHost *clientHost_ = nullptr;
    NSHolder<DUISimpleVMCreator> vmCreator_;
    std::vector<std::string> infoLabels_;
    std::vector<NSHolder<NSCell>> infoValues_;
    NSHolder<VMButtonGroup> installButtonGroup_;
    NSHolder<VMOpenPanelPopUpButton> isoFileButton_;
    NSHolder<VMOpenPanelPopUpButton> virtualDiskButton_;
    NSHolder<VMDetailView> detailView_;
    unsigned curPageIndex_ = 0;
    unsigned maxPageIndex_ = 0;
    NSHolder<NSImage> highlightedImage_;
    NSHolder<NSImage> normalImage_;
    NSHolder<NSArray> guestFamilies_;
    NSHolder<NSArray> guestVersions_;
    DUIGuessGuestInfo selectedMediaGuessInfo_;
    std::string selectedMediaGuestName_;
    std::string selectedMediaGuestError_;
    DUIGuessGuestInfo introPageGuessInfo_;
    std::string guessedGuestName_;
    NSHolder<NSMutableDictionary> introPageDevice_;
    DUIGuessGuestInfo isoGuessInfo_;
    int isoGuessResult_ = 1;
    bool shouldPowerOnAfterCreating_ = true;
    bool canStepForward_ = true;
    bool isCreatingVM_ = false;
    bool makeDefaultVM_ = false;
    bool willInstall_ = false;
    bool useDefaultInstallMedia_ = false;
    bool hasOpticalDrive_ = false;
    bool isCheckingDisk_ = false;
    DASessionRef daSession_ = nullptr;
    NSHolder<NSMutableDictionary> cuiBSDNames_;                   // device path -> disc name
    NSHolder<NSMutableDictionary> unidentifiedDiskDescriptions_;  // disc name -> description
    int installMediaType_ = 0;
    int lastInstallMediaType_ = 0;
    bool defaultVMPathNeedsCleanup_ = false;
    NSHolder<NSString> defaultVMPath_;
    NSHolder<DUIDlgMgr> dlgMgr_;
    NSDocument *openedDocument_ = nullptr;
    DUITrackableProxySlot trackableProxyImpl;
};
