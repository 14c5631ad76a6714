// The conversion interface of one importable library entry (a foreign VM, a Boot Camp
// partition): it has the source configuration read when its space need is unknown, asks
// for the new bundle in a save sheet whose accessory view shows the free space, runs the
// entry's import driver with a progress panel over the delegate's progress view, answers the
// driver's questions with panels and alerts, and removes a failed or cancelled import's
// bundle. The finished bundle goes to the delegate. Main thread only, but for the errors
// the driver's worker has built.
#pragma once

#include <map>
#include <string>

#include "appKitViewController.h"
#include "importProgress.h"
#include "kxLibraryImportableEntry.h"

class HCProgressInfo;
class KXImportController;
class NSAlert;
class NSError;
class NSNumber;
class NSOpenPanel;
class NSSavePanel;
class NSView;
class NSWindow;
class NSString;
class VMProgressPanel;

// What the import view needs of its delegate, the entry's view controller; as the driver's
// delegate during an import it passes updateOperationWithProgressInfo: and
// buildErrorWithDomain:code: on to the import view.
class KXLibraryImportViewControllerDelegate {
public:
    virtual NSView *view() const = 0;
    // Hidden while no import runs; the progress panel lies over it.
    virtual NSView *progressView() const = 0;
    virtual void importDidEnd() = 0;
    virtual void conversionDidEndForFile(const std::string &path) = 0;

protected:
    ~KXLibraryImportViewControllerDelegate() = default;
};

extern const char KXImportConversionBegan[];
extern const char KXImportConversionDone[];

class KXLibraryImportViewController : public NSViewController {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    KXLibraryImportViewController();  // out of line, where the held types are complete

    // The entry is an NSObject that is a KXLibraryImportableEntry (retained); the delegate an
    // NSObject that is a KXLibraryImportViewControllerDelegate (not retained).
    KXLibraryImportViewController *initWithLibraryEntry(NSObject *entry, NSObject *delegate);

    void promptForImport();
    // Cancels the import; the application quits once it is cleaned up.
    void applicationWillTerminate();
    void updateOperationWithProgressInfo(HCProgressInfo *info);
    // The domain's strings table gives "Error<code>" and "Suggestion<code>"; ImportError 15
    // and ConvertError 5 also offer Cancel and Import Anyway. Any thread.
    static NSError *buildErrorWithDomain(const std::string &domain, int code);

    float spaceRequiredGB() const { return spaceRequiredGB_; }
    void setSpaceRequiredGB(float gb);
    float spaceAvailableGB() const { return spaceAvailableGB_; }
    void setSpaceAvailableGB(float gb);
    bool sufficientSpaceForCopy() const { return sufficientSpaceForCopy_; }
    void setSufficientSpaceForCopy(bool on);

    bool isImporting() const { return isImporting_; }
    bool isCheckingConfigData() const { return isCheckingConfigData_; }
    const std::string &destFilename() const { return destFilename_; }
    VMProgressPanel *progressPanel() const { return progressPanel_.get(); }
    const std::map<std::string, std::string> &correctedDiskPaths() const
    {
        return correctedDiskPaths_;
    }

    // Conversion.
    void showSaveFileDialog();
    void doConvertStepWithProgressInfo(HCProgressInfo *info);
    void endConversion(NSError *error);
    void doCleanup();
    void setIsImporting(bool on);
    void savePanelDidEnd(NSSavePanel *panel, int returnCode);
    // 0 removed, 1 not removed, 3 the VM is in use. Links inside are removed, not followed.
    static int removeVMAtPath(const std::string &path);
    void startProgress();
    void endProgress();
    void didEndProgress(NSNumber *code);
    void setDiskNameForStep(NSString *name, int step);
    void shouldIgnoreUndoDisk(HCProgressInfo *info);
    void ignoreUndoDiskAlertDidEnd(NSAlert *alert, int returnCode, HCProgressInfo *info);
    void requestMissingFile(HCProgressInfo *info);
    void requestFile(HCProgressInfo *info);
    void requestMissingFilePanelDidEnd(NSOpenPanel *panel, int returnCode, HCProgressInfo *info);
    void requestFilePanelDidEnd(NSOpenPanel *panel, int returnCode, HCProgressInfo *info);
    void conversionFailedAlertDidEnd(NSAlert *alert, int returnCode);
    void forceConversionAlertDidEnd(NSAlert *alert, int returnCode);

    // The save panel's delegate: nil refuses a confirmed name.
    NSString *panelUserEnteredFilename(NSSavePanel *panel, NSString *filename, bool confirmed);
    void panelDirectoryDidChange(NSSavePanel *panel, const std::string &path);

    NSWindow *window() const;
    void updateSpaceAvailableForDirectory(const std::string &path);

protected:
    ~KXLibraryImportViewController() override;

private:
    KXLibraryImportableEntry *entry() const;
    KXLibraryImportViewControllerDelegate *delegate() const;
    void setEnabledCloseButton();
    void beginAlert(NSError *error, const char *didEnd, id context);

    NSObject *delegate_ = nullptr;
    NSHolder<VMProgressPanel> progressPanel_;
    NSHolder<NSObject> libraryEntry_;
    bool isImporting_ = false;
    bool doCancel_ = false;
    bool appIsQuitting_ = false;
    bool isCheckingConfigData_ = false;
    std::string destFilename_;
    std::map<std::string, std::string> correctedDiskPaths_;
    bool sufficientSpaceForCopy_ = false;
    float spaceAvailableGB_ = 0;
    float spaceRequiredGB_ = 0;
};
