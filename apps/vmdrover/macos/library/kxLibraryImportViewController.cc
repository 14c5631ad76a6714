/*
 * Drives the import of a foreign VM into a new bundle, from the save panel to the finished or
 * removed result. promptForImport attaches the delegate to the entry's converter, which may first
 * have to read the configuration before the save panel can state the space needed; savePanelDidEnd
 * then starts the conversion. The converter's messages arrive in updateOperationWithProgressInfo,
 * and steps that need an answer open a sheet whose end handler writes the answer and signals the
 * converter's semaphore. An import ends in endConversion, which keeps the bundle, or in doCleanup,
 * which deletes it; destFilename_ is what tells them that there is a bundle.
 */
#include "kxLibraryImportViewController.h"

#include <dirent.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <mutex>

#include "appKitApplication.h"
#include "appKitControls.h"
#include "appKitMenu.h"
#include "appKitNib.h"
#include "appKitOpenPanel.h"
#include "appKitView.h"
#include "appKitWindow.h"
#include "duiController.h"
#include "duiDocumentController.h"
#include "duiHost.h"
#include "duiLocalized.h"
#include "fileLock.h"
#include "foundationError.h"
#include "foundationFileManager.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "foundationValues.h"
#include "kxController.h"
#include "kxImportController.h"
#include "kxLibraryImportPanelDelegates.h"
#include "locations.h"
#include "log.h"
#include "vmProgressPanel.h"
#include "vmSharedPermissions.h"

using ns::String;

// setIsImporting posts these with the controller as the object, and only when the state really
// changes, so observers see them in pairs.
const char KXImportConversionBegan[] = "KXImportConversionBegan";
const char KXImportConversionDone[] = "KXImportConversionDone";

namespace {

using ns::Text;

const char kAccessoryNib[] = "kxLibraryImportViewAccessory";
const char kProgressNib[] = "kxLibraryProgressPanel";
// The recovery options of an error: the alert's buttons, in order.
const char kRecoveryOptions[] = "NSLocalizedRecoveryOptions";

SEL Sel(const char *name)
{
    return sel_registerName(name);
}

std::string Localized(const char *messageId)
{
    return Text(DUILocalizedString(messageId));
}

// "/a/b.vmdk" gives "/a", "/b" gives "/", and a bare "b" gives an empty string, which
// requestMissingFile takes to mean that no original location is known.
std::string Folder(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : slash == 0 ? "/" : path.substr(0, slash);
}

std::string LastComponent(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A leading dot marks a hidden name, not an extension: ".ombrixvm" gives an empty string,
// "vm.ombrixvm" gives "ombrixvm".
std::string Extension(const std::string &path)
{
    const std::string name = LastComponent(path);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}

// lstat looks at the entry itself, so a link whose target is gone still exists here and still gets
// cleaned up.
bool Exists(const std::string &path)
{
    struct stat st;
    return !path.empty() && lstat(path.c_str(), &st) == 0;
}

// The holder drops its reference on return, so the result is a borrowed pointer that lives as long
// as the parent keeps its subview.
template <typename T>
T *Make(NSView *parent, NSRect frame)
{
    auto view = NSAdopt(new T);
    view->initWithFrame(frame);
    parent->addSubview(view.get());
    return view.get();
}

void RegisterInterfaceFiles()
{
    // The builders are registered once per process, however many controllers are created; they get
    // their owner as an argument and capture nothing.
    static std::once_flag once;
    std::call_once(once, [] {
        // The accessory view: the free and the needed space.
        NSNibRegisterBuilder(kAccessoryNib, [](id owner) {
            auto *view = (new NSView)->initWithFrame(NSMakeRect(0, 0, 360, 48));
            Make<NSTextField>(view, NSMakeRect(8, 26, 344, 16));
            Make<NSTextField>(view, NSMakeRect(8, 6, 344, 16));
            static_cast<NSViewController *>(owner)->setView(view);
            return std::vector<id>{view};
        });
        NSNibRegisterBuilder(kProgressNib, [](id owner) {
            auto *panel = static_cast<VMProgressPanel *>(owner);
            auto *view = (new NSView)->initWithFrame(NSMakeRect(0, 0, 300, 44));
            panel->setProgressBar(Make<NSProgressIndicator>(view, NSMakeRect(8, 24, 220, 14)));
            panel->setStatusField(Make<NSTextField>(view, NSMakeRect(8, 4, 220, 16)));
            auto *button = Make<NSButton>(view, NSMakeRect(232, 12, 60, 22));
            button->setTitle(Localized("@&!*@*@(button.cancel)Cancel"));
            // The Cancel button talks to the panel, not to this controller, which hears of the
            // cancel through the didEndProgress: selector given to the panel in startProgress.
            button->setTarget(panel);
            button->setAction(Sel("cancelProgress:"));
            panel->setActionButton(button);
            panel->setView(view);
            return std::vector<id>{view};
        });
    });
}

// remove deletes files as well as empty folders, which is why the walk has to go depth first. A
// nonzero result stops nftw, so the first failure leaves the rest of the tree in place.
int RemoveOne(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

// The alert of an error: its description, its suggestion and its recovery options as the
// buttons, else OK.
NSAlert *AlertForError(NSError *error)
{
    auto *alert = static_cast<NSAlert *>((new NSAlert)->autorelease());
    alert->setMessageText(error->localizedDescription());
    NSDictionary *info = error->userInfo();
    if (auto *suggestion = NSDictionary::objectOfClassForKey<NSString>(
            info, NSLocalizedRecoverySuggestionErrorKey)) {
        alert->setInformativeText(Text(suggestion));
    }
    auto *options = NSDictionary::objectOfClassForKey<NSArray>(info, kRecoveryOptions);
    // Buttons are added in the order of the options, and the alert's return code follows that
    // order: 1000 for the first, 1001 for the second. The handlers rely on this.
    for (CFIndex i = 0; options != nullptr && i < options->count(); i++) {
        alert->addButtonWithTitle(Text(dynamic_cast<NSString *>(options->objectAtIndex(i))));
    }
    if (alert->buttonTitles().empty()) {
        alert->addButtonWithTitle(Localized("@&!*@*@(button.ok)OK"));
    }
    return alert;
}

}  // namespace

KXLibraryImportViewController::KXLibraryImportViewController() = default;

KXLibraryImportViewController *KXLibraryImportViewController::initWithLibraryEntry(
    NSObject *entry, NSObject *delegate)
{
    // The builders have to be known before either interface file is loaded below.
    RegisterInterfaceFiles();
    // The view keeps the file's one top-level object.
    std::vector<id> objects;
    if (NSNibLoadNamed(kAccessoryNib, this, &objects)) {
        for (id object : objects) {
            NSRelease(object);  // the loader handed its top-level objects over
        }
    }
    libraryEntry_.reset(entry);
    // The delegate is held as a plain pointer, without a reference, whereas the entry is retained
    // by its holder.
    delegate_ = delegate;
    progressPanel_ =
        NSHolder<VMProgressPanel>::Adopt((new VMProgressPanel)->initWithNibName(kProgressNib));
    // The panel can be missing if its interface file doesn't load; the import then runs without a
    // progress display, and each use of the panel checks for that.
    if (progressPanel_ != nullptr) {
        progressPanel_->setDisplayText(
            Localized("@&!*@*@(msg.halvar.import.progress.startImport)Starting import..."));
    }
    return this;
}

KXLibraryImportViewController::~KXLibraryImportViewController() {}

KXLibraryImportableEntry *KXLibraryImportViewController::entry() const
{
    // Null if the entry is not of an importable kind. promptForImport turns such an entry away,
    // and the later steps that use the result unchecked depend on that.
    return dynamic_cast<KXLibraryImportableEntry *>(libraryEntry_.get());
}

KXLibraryImportViewControllerDelegate *KXLibraryImportViewController::delegate() const
{
    return dynamic_cast<KXLibraryImportViewControllerDelegate *>(delegate_);
}

NSWindow *KXLibraryImportViewController::window() const
{
    KXLibraryImportViewControllerDelegate *d = delegate();
    return d != nullptr && d->view() != nullptr ? d->view()->window() : nullptr;
}

// ---- Bound values ----

void KXLibraryImportViewController::setSpaceRequiredGB(float gb)
{
    // The assignment has to stand between the two calls, so that observers of the key get both the
    // old and the new value. The two setters below work the same way.
    willChangeValueForKey("spaceRequiredGB");
    spaceRequiredGB_ = gb;
    didChangeValueForKey("spaceRequiredGB");
}

void KXLibraryImportViewController::setSpaceAvailableGB(float gb)
{
    willChangeValueForKey("spaceAvailableGB");
    spaceAvailableGB_ = gb;
    didChangeValueForKey("spaceAvailableGB");
}

void KXLibraryImportViewController::setSufficientSpaceForCopy(bool on)
{
    willChangeValueForKey("sufficientSpaceForCopy");
    sufficientSpaceForCopy_ = on;
    didChangeValueForKey("sufficientSpaceForCopy");
}

// Works in units of 1024^3 bytes, like the required space: 5242880 free blocks of 4096 bytes make
// 20.0. A path that can't be queried counts as 0 free. The required space must be set beforehand,
// as the comparison uses it.
void KXLibraryImportViewController::updateSpaceAvailableForDirectory(const std::string &path)
{
    struct statvfs fs;
    const double bytes =
        statvfs(path.c_str(), &fs) == 0 ? (double)fs.f_bavail * (double)fs.f_frsize : 0.0;
    setSpaceAvailableGB((float)(bytes / (1024.0 * 1024.0 * 1024.0)));
    // Exactly as much as needed is not enough: with 20.0 required, 20.0 free gives false.
    setSufficientSpaceForCopy(spaceAvailableGB_ > spaceRequiredGB_);
}

// ---- Starting ----

void KXLibraryImportViewController::promptForImport()
{
    KXLibraryImportableEntry *e = entry();
    KXImportController *converter = e != nullptr ? e->converter() : nullptr;
    // A converter that already has a delegate is busy with an import, so a second prompt does
    // nothing. This is why each way out of an import has to set the converter's delegate back to
    // null.
    if (converter == nullptr || converter->delegate() != nullptr) {
        return;
    }
    converter->setDelegate(delegate_);
    // A size of 0 means that the configuration has not been read yet. It is fetched first, and the
    // save panel opens later, from the phase 2 message that ends the check.
    if (e->requiredDiskSpaceMB() != 0) {
        showSaveFileDialog();
        return;
    }
    // Set before the call because the handling of the converter's messages depends on it: the
    // parsed configuration is stored and the run is stopped there.
    isCheckingConfigData_ = true;
    converter->getFileInfo(String(e->configFilePath()));
}

void KXLibraryImportViewController::showSaveFileDialog()
{
    KXLibraryImportableEntry *e = entry();
    // A cancel left over from an earlier import would otherwise stop the new one at its first
    // step.
    doCancel_ = false;
    DUIClientHost *host = DUIGetLocalClientHost();
    const std::string folder = host != nullptr ? Text(host->defaultVMPath()) : std::string();
    // Megabytes to gigabytes, so 20480 shows as 20.0. This comes before the free space is
    // measured, since that call also decides whether the space is sufficient.
    setSpaceRequiredGB((float)e->requiredDiskSpaceMB() / 1024.0f);
    updateSpaceAvailableForDirectory(folder);
    NSSavePanel *panel = NSSavePanel::savePanel();
    panel->setAllowedFileTypes({"ombrixvm"});
    panel->setPanelDelegate(this);
    panel->setAccessoryView(view());
    // The entry counts as importing while the user is still choosing a place; savePanelDidEnd
    // takes this back if the panel is cancelled.
    setIsImporting(true);
    panel->beginSheetForDirectory(folder, Text(e->name()), window(), this,
                                  Sel("savePanelDidEnd:returnCode:contextInfo:"), nullptr);
}

// Returning null refuses the name and keeps the panel open. While the name is not yet confirmed it
// passes through untouched, without a check or an alert.
NSString *KXLibraryImportViewController::panelUserEnteredFilename(NSSavePanel *panel,
                                                                  NSString *filename,
                                                                  bool confirmed)
{
    if (!confirmed) {
        return filename;
    }
    const std::string folder = panel != nullptr ? panel->directory() : std::string();
    std::string name = LastComponent(Text(filename));
    // The suffix is added only to look for an existing bundle: "Foo" is checked as "Foo.ombrixvm"
    // but returned as "Foo", and savePanelDidEnd adds the suffix to the final path itself.
    if (Extension(name) != "ombrixvm") {
        name += ".ombrixvm";
    }
    if (DUIDocumentController::alertIfBundleExistsAtPath(String(folder), String(name))) {
        return nullptr;
    }
    updateSpaceAvailableForDirectory(folder);
    // The number selects the texts of the alert, "Error2" for too little space or "Error4" for a
    // folder that can't be written. If both apply, the space is reported.
    const int refusal = !sufficientSpaceForCopy_ ? 2 : access(folder.c_str(), W_OK) != 0 ? 4 : 0;
    if (refusal != 0) {
        AlertForError(buildErrorWithDomain("ConvertError", refusal))->runModal();
        return nullptr;
    }
    return filename;
}

void KXLibraryImportViewController::panelDirectoryDidChange(NSSavePanel *, const std::string &path)
{
    updateSpaceAvailableForDirectory(path);
}

void KXLibraryImportViewController::savePanelDidEnd(NSSavePanel *panel, int returnCode)
{
    // The name is read before the panel is ordered out and loses its delegate.
    std::string chosen = panel != nullptr ? panel->filename() : std::string();
    if (panel != nullptr) {
        panel->orderOut(nullptr);
        panel->setPanelDelegate(nullptr);
    }
    if (returnCode != 1 || chosen.empty()) {
        setIsImporting(false);
        // Detaches the converter as well, so that the user can start the import again.
        doCleanup();
        return;
    }
    if (Extension(chosen) != "ombrixvm") {
        chosen += ".ombrixvm";
    }
    // From here on there is a bundle to account for: doCleanup deletes what this path names, and
    // endConversion clears it once the bundle is to be kept.
    destFilename_ = chosen;
    mkdir(destFilename_.c_str(), 0755);
    setIsImporting(true);
    KXLibraryImportableEntry *e = entry();
    // The last argument is false on this first run and true when forceConversionAlertDidEnd
    // repeats the conversion after the user chose to import anyway.
    e->converter()->convertFile(String(e->configFilePath()), String(destFilename_), e->importType(),
                                false);
}

// ---- Being importing ----

void KXLibraryImportViewController::setIsImporting(bool on)
{
    // Makes repeated calls harmless: savePanelDidEnd and doCleanup may both switch the state off,
    // yet the delegate and the observers hear of it once.
    if (on == isImporting_) {
        return;
    }
    // The new state is stored before anyone is told, so a callback that asks for the same state
    // again returns at once.
    isImporting_ = on;
    if (KXLibraryImportableEntry *e = entry()) {
        e->setIsImporting(on);
        e->setStatusString(std::string());
    }
    if (KXController *app = KXController::sharedController()) {
        app->setIsHelperVMActive(on);
    }
    if (on) {
        startProgress();
    } else {
        endProgress();
    }
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    if (on) {
        center->postNotificationName(KXImportConversionBegan, this);
    } else {
        // The delegate learns of the end before the observers of the notification do.
        if (KXLibraryImportViewControllerDelegate *d = delegate()) {
            d->importDidEnd();
        }
        center->postNotificationName(KXImportConversionDone, this);
    }
}

void KXLibraryImportViewController::startProgress()
{
    KXLibraryImportViewControllerDelegate *d = delegate();
    NSView *host = d != nullptr ? d->progressView() : nullptr;
    // The host view's hidden state serves as the record of whether the panel is up: a visible host
    // means it has already begun, and endProgress tests the opposite.
    if (host == nullptr || !host->isHidden() || progressPanel_ == nullptr) {
        return;
    }
    host->setHidden(false);
    progressPanel_->view()->setFrameSize(host->frame().size);
    progressPanel_->beginPanelForView(host, this, Sel("didEndProgress:"));
    progressPanel_->setProgressBarIntValue(0);
}

void KXLibraryImportViewController::endProgress()
{
    KXLibraryImportViewControllerDelegate *d = delegate();
    NSView *host = d != nullptr ? d->progressView() : nullptr;
    if (host == nullptr || host->isHidden() || progressPanel_ == nullptr) {
        return;
    }
    host->setHidden(true);
    progressPanel_->endPanel();
}

// Only code 0 is a cancel; another code, or no number, changes nothing. The cancel merely sets a
// flag, which the converter gets to know at its next step, so the import goes on until then.
void KXLibraryImportViewController::didEndProgress(NSNumber *code)
{
    if (code != nullptr && code->intValue() == 0) {
        doCancel_ = true;
        setDiskNameForStep(nullptr, 5);
    }
}

void KXLibraryImportViewController::setDiskNameForStep(NSString *name, int step)
{
    std::string text;
    // A cancel outranks whatever the step would say, so late messages from the converter can't
    // bring back the text of a running import. After that come step 6, then the disk's name, then
    // the general text. Step 5 with "a.vmdk" reads: Importing disk "a.vmdk".
    if (doCancel_) {
        text =
            Localized("@&!*@*@(msg.halvar.import.progress.cancelInProgress)Cancelling import...");
    } else if (step == 6) {
        text = Localized("@&!*@*@(msg.halvar.import.progress.finish)Finishing import...");
    } else if (name != nullptr) {
        text = Text(DUILocalizedFormat(
            "@&!*@*@(msg.halvar.import.progress.importing_disk)Importing disk \"%s\"",
            Text(name).c_str()));
    } else {
        text = Localized("@&!*@*@(msg.halvar.import.progress.importing)Importing...");
    }
    if (progressPanel_ != nullptr) {
        progressPanel_->setDisplayText(text);
    }
    // The entry gets the same text as the panel, so both places agree.
    if (KXLibraryImportableEntry *e = entry()) {
        e->setStatusString(text);
    }
}

// ---- The driver's messages ----

void KXLibraryImportViewController::updateOperationWithProgressInfo(HCProgressInfo *info)
{
    if (info == nullptr) {
        return;
    }
    // Phase 0 is a step of a running conversion, phase 1 its end, with or without an error, and
    // phase 2 a run that was stopped early. Other phases are ignored.
    switch (info->phase()) {
        case 1:
            endConversion(info->convertStatus());
            break;
        case 0:
            doConvertStepWithProgressInfo(info);
            break;
        case 2:
            if (isCheckingConfigData_) {
                // The check stopped the converter on purpose, so this is not a failure. The flag
                // must be off before the save panel opens, or the real conversion would also be
                // stopped once its configuration is parsed.
                isCheckingConfigData_ = false;
                showSaveFileDialog();
            } else {
                doCleanup();
            }
            break;
        default:
            break;
    }
}

// Writes the answer to "go on?" into the message at each step; this is the only way a cancel
// reaches the converter.
void KXLibraryImportViewController::doConvertStepWithProgressInfo(HCProgressInfo *info)
{
    const int step = info->currentStep();
    info->setShouldContinue(!doCancel_);
    if (doCancel_) {
        // At these three steps the converter waits for an answer. With no sheet opened after a
        // cancel, nobody else would signal the semaphore, and the converter would never see that
        // it should stop.
        if (step == IMPORT_STEP_ASK_MORE_FILES || step == IMPORT_STEP_UNREACHABLE_DISK ||
            step == IMPORT_STEP_UNDO_DISK) {
            info->signalSemaphore();
        }
        return;
    }
    KXLibraryImportableEntry *e = entry();
    NSString *disk = info->diskName();
    switch (step) {
        case IMPORT_STEP_PARSED_CONFIG:
            // The data is stored even if the run stops right below, because showSaveFileDialog
            // takes the required space from the entry.
            e->updateConfigData(info->configData());
            if (!e->isImporting() || isCheckingConfigData_) {
                info->setShouldContinue(false);
            }
            break;
        case IMPORT_STEP_FIRST_DISK:
            setDiskNameForStep(disk != nullptr ? String(LastComponent(Text(disk))) : nullptr, 4);
            break;
        case IMPORT_STEP_CONVERTING:
            if (progressPanel_ != nullptr) {
                // Limited to 100 before the conversion to int, so a report of 104 shows a full
                // bar.
                progressPanel_->setProgressBarIntValue(
                    (int)std::min<uint32>(info->percentCompleted(), 100));
            }
            setDiskNameForStep(disk != nullptr ? String(LastComponent(Text(disk))) : nullptr, 5);
            break;
        case IMPORT_STEP_HELPER_SETUP:
            if (progressPanel_ != nullptr) {
                // No percentage is used in this step, so the bar only shows that work is going on.
                progressPanel_->setIndeterminate(true);
            }
            setDiskNameForStep(nullptr, 6);
            break;
        case IMPORT_STEP_ASK_MORE_FILES:
            // The answer to this step and the next two comes later, from the end handler of a
            // sheet; this method returns before it is given.
            requestFile(info);
            break;
        case IMPORT_STEP_UNREACHABLE_DISK:
            requestMissingFile(info);
            break;
        case IMPORT_STEP_UNDO_DISK:
            shouldIgnoreUndoDisk(info);
            break;
        default:
            break;
    }
}

void KXLibraryImportViewController::requestMissingFile(HCProgressInfo *info)
{
    const std::string original = Text(info->pathOriginalDisk());
    auto known = correctedDiskPaths_.find(original);
    // A disk that was located once is answered from the map without a panel. The end of an import
    // doesn't empty the map, so a forced second run doesn't ask for the same file again.
    if (known != correctedDiskPaths_.end()) {
        info->setCorrectedPath(String(known->second));
        info->signalSemaphore();
        return;
    }
    NSOpenPanel *panel = NSOpenPanel::openPanel();
    // A disk file may lie inside a VM bundle, which the panel would otherwise present as a single
    // item that can't be opened.
    panel->setTreatsFilePackagesAsDirectories(true);
    panel->setCanChooseDirectories(true);
    panel->setPrompt(Localized("@&!*@*@(button.dui.file.choose)Choose"));
    // This reference is not held by anything here; the end handler of the panel releases it, and
    // has to do so exactly once.
    auto *filter = new KXLibraryForeignVMMissingFilesDelegate;
    filter->setAllowedFilename(String(LastComponent(original)));
    panel->setPanelDelegate(filter);
    const std::string folder = Folder(original);
    panel->setMessage(
        folder.empty()
            ? Text(DUILocalizedFormat("@&!*@*@(msg.halvar.import.missing_file_no_path.message)"
                                      "Could not find %s.\nChoose the current location of the "
                                      "file or Cancel to end import.",
                                      LastComponent(original).c_str()))
            : Text(DUILocalizedFormat("@&!*@*@(msg.halvar.import.missing_file.message)Could not "
                                      "find %s, originally located at:\n%s.\nChoose the current "
                                      "location of the file or Cancel to end import.",
                                      LastComponent(original).c_str(), folder.c_str())));
    // The extension narrows the choice: "disk.vmdk" allows only "vmdk" files. A name without one
    // passes an empty list, and the delegate's comparison of names alone decides.
    const std::string extension = Extension(original);
    panel->beginSheetForDirectory(
        std::string(), std::string(),
        extension.empty() ? std::vector<std::string>() : std::vector<std::string>{extension},
        window(), this, Sel("requestMissingFilePanelDidEnd:returnCode:contextInfo:"), info);
}

void KXLibraryImportViewController::requestMissingFilePanelDidEnd(NSOpenPanel *panel,
                                                                  int returnCode,
                                                                  HCProgressInfo *info)
{
    const std::string chosen = panel->filename();
    panel->orderOut(nullptr);
    NSRelease(panel->panelDelegate());  // the new delegate handed over with the panel
    panel->setPanelDelegate(nullptr);
    if (returnCode == 1 && !chosen.empty()) {
        // Stored under the original path, which is the key requestMissingFile looks up when the
        // converter asks again.
        correctedDiskPaths_[Text(info->pathOriginalDisk())] = chosen;
        info->setCorrectedPath(String(chosen));
    } else {
        info->setShouldContinue(false);
        // The cleanup runs here at once, while the converter is still waiting;
        // requestFilePanelDidEnd only writes the refusal and leaves the cleanup to the phase 2
        // message.
        doCleanup();
    }
    // Has to come last and on both paths: the converter reads the answer as soon as it wakes, and
    // without the signal it would wait forever.
    info->signalSemaphore();
}

void KXLibraryImportViewController::requestFile(HCProgressInfo *info)
{
    std::string start;
    // The returned string belongs to the caller, so it is copied and then freed; without one, the
    // plain path is used.
    char *volumesPath = Location_HostPath("/Volumes");
    const std::string volumes = volumesPath != nullptr ? volumesPath : "/Volumes";
    free(volumesPath);
    if (DIR *dir = opendir(volumes.c_str())) {
        while (struct dirent *entry = readdir(dir)) {
            const std::string path = volumes + "/" + entry->d_name;
            // Names with a leading dot are skipped, which also covers "." and "..". The first
            // volume with drivers becomes the panel's start folder; if there is none, the start
            // stays empty.
            if (entry->d_name[0] != '.' && KXLibraryForeignVMISODelegate::hasDrivers(path)) {
                start = path;
                break;
            }
        }
        closedir(dir);
    }
    NSOpenPanel *panel = NSOpenPanel::openPanel();
    panel->setCanChooseDirectories(true);
    panel->setPrompt(Localized("@&!*@*@(button.dui.file.choose)Choose"));
    // Handed over without another owner, as in requestMissingFile; requestFilePanelDidEnd releases
    // it.
    panel->setPanelDelegate(new KXLibraryForeignVMISODelegate);
    panel->setMessage(
        Localized("@&!*@*@(msg.halvar.import.missing_drivers.message)Import needs "
                  "to install drivers from your Windows CD.\nChoose a Windows "
                  "Installation CD or ISO volume."));
    // No file types are given because a folder is a valid answer as well as an image; the delegate
    // does the filtering.
    panel->beginSheetForDirectory(start, std::string(), {}, window(), this,
                                  Sel("requestFilePanelDidEnd:returnCode:contextInfo:"), info);
}

void KXLibraryImportViewController::requestFilePanelDidEnd(NSOpenPanel *panel, int returnCode,
                                                           HCProgressInfo *info)
{
    const std::string chosen = panel->filename();
    panel->orderOut(nullptr);
    NSRelease(panel->panelDelegate());  // the new delegate handed over with the panel
    panel->setPanelDelegate(nullptr);
    if (returnCode == 1 && !chosen.empty()) {
        // The path may name a disc image or a folder with drivers, as both pass the panel's
        // delegate.
        info->setMoreFilesPath(String(chosen));
    } else {
        info->setShouldContinue(false);
    }
    info->signalSemaphore();
}

void KXLibraryImportViewController::shouldIgnoreUndoDisk(HCProgressInfo *info)
{
    // ConvertError 5 is one of the two errors that buildErrorWithDomain gives the buttons Cancel
    // and Import Anyway.
    beginAlert(buildErrorWithDomain("ConvertError", 5),
               "ignoreUndoDiskAlertDidEnd:returnCode:contextInfo:", info);
}

void KXLibraryImportViewController::ignoreUndoDiskAlertDidEnd(NSAlert *alert, int returnCode,
                                                              HCProgressInfo *info)
{
    alert->window()->orderOut(nullptr);
    // 1000 is the first button, Cancel, and stops the conversion; 1001, Import Anyway, lets it go
    // on without the undo disk's question being raised as an error.
    info->setShouldContinue(returnCode != 1000);
    info->signalSemaphore();
}

void KXLibraryImportViewController::beginAlert(NSError *error, const char *didEnd, id context)
{
    // The sheet keeps the alert, and the context, until it ends.
    NSAlert *alert = AlertForError(error);
    // Without a selector the sheet ends in alertDidEnd:, which does no more than close it, so the
    // caller must not depend on the user's answer.
    alert->beginSheetModalForWindow(
        window(), this, Sel(didEnd != nullptr ? didEnd : "alertDidEnd:returnCode:contextInfo:"),
        context);
}

// ---- Errors ----

NSError *KXLibraryImportViewController::buildErrorWithDomain(const std::string &domain, int code)
{
    NSBundle *bundle = NSBundle::mainBundle();
    // The domain doubles as the name of the string table: ConvertError with code 4 looks up
    // "Error4" and "Suggestion4" there. A suggestion that isn't found falls back to the general
    // text.
    const std::string key = "Error" + std::to_string(code);
    const std::string description = bundle->localizedStringForKey(key, "", domain);
    const std::string suggestion = bundle->localizedStringForKey(
        "Suggestion" + std::to_string(code),
        Localized("@&!*@*@(msg.halvar.import.error.unrecoverable)The virtual machine cannot be "
                  "imported."),
        domain);
    NSMutableDictionary *info = NSMutableDictionary::dictionary();
    info->setObject(String(description), NSLocalizedDescriptionKey);
    info->setObject(String(suggestion), NSLocalizedRecoverySuggestionErrorKey);
    // These two errors leave the decision to the user. Cancel has to be added first, since both
    // forceConversionAlertDidEnd and ignoreUndoDiskAlertDidEnd take 1000, the first button, as a
    // cancel.
    if ((domain == "ImportError" && code == 15) || (domain == "ConvertError" && code == 5)) {
        NSMutableArray *options = NSMutableArray::array();
        options->addObject(String(Localized("@&!*@*@(button.cancel)Cancel")));
        options->addObject(
            String(Localized("@&!*@*@(button.halvar.import.error.import_anyway)Import Anyway")));
        info->setObject(options, kRecoveryOptions);
    }
    return NSError::errorWithDomain(domain.c_str(), code, info);
}

// ---- The end ----

void KXLibraryImportViewController::endConversion(NSError *error)
{
    // A configuration check ended by an error is over as well.
    isCheckingConfigData_ = false;
    if (error != nullptr) {
        const bool importError = error->domain() == "ImportError";
        // With these errors nothing is finished yet: the state and destFilename_ stay as they are
        // until the alert is answered. Code 15 may be forced into a second run, while code 7, for
        // example, leads to the cleanup.
        if (importError && error->code() != 1 && error->code() != 10) {
            beginAlert(error,
                       error->code() == 15 ? "forceConversionAlertDidEnd:returnCode:contextInfo:"
                                           : "conversionFailedAlertDidEnd:returnCode:contextInfo:",
                       nullptr);
            return;
        }
        // ImportError 1 and 10 and errors of other domains only add an alert; the steps below run
        // as they do without an error, and don't wait for it to be closed.
        beginAlert(error, nullptr, nullptr);
    }
    setIsImporting(false);
    if (KXLibraryImportableEntry *e = entry()) {
        // Frees the converter for the next promptForImport, which refuses one that has a delegate.
        e->converter()->setDelegate(nullptr);
    }
    // Empty after a configuration check that ended in an error, as no bundle had been chosen by
    // then.
    if (!destFilename_.empty()) {
        const std::string dest = destFilename_;
        // Cleared before the delegate is called, so that a later doCleanup finds no path and can't
        // delete the finished bundle.
        destFilename_.clear();
        // The permissions are settled before the delegate gets to use the new bundle.
        setSharedPermissions(String(dest), String(Folder(dest)), true);
        if (KXLibraryImportViewControllerDelegate *d = delegate()) {
            d->conversionDidEndForFile(dest);
        }
    }
}

void KXLibraryImportViewController::forceConversionAlertDidEnd(NSAlert *alert, int returnCode)
{
    alert->window()->orderOut(nullptr);
    if (returnCode == 1000) {
        doCleanup();
        return;
    }
    // Set directly and not through setIsImporting, so the second run starts no new progress panel
    // and posts no second notification; it continues the import that the error interrupted.
    isImporting_ = true;
    KXLibraryImportableEntry *e = entry();
    // Converts into the same destination again, this time with the forcing argument on.
    e->converter()->convertFile(String(e->configFilePath()), String(destFilename_), e->importType(),
                                true);
}

// The button doesn't matter here: whatever the user presses, the partial bundle is removed.
void KXLibraryImportViewController::conversionFailedAlertDidEnd(NSAlert *alert, int)
{
    alert->window()->orderOut(nullptr);
    doCleanup();
}

// The common end of an import that gives no VM. It can be called at any stage, also before a
// destination is chosen, and a second call finds nothing left to remove.
void KXLibraryImportViewController::doCleanup()
{
    if (!destFilename_.empty() && Exists(destFilename_)) {
        removeVMAtPath(destFilename_);
    }
    // Forgotten even if the removal failed, so the path is not tried again by a later cleanup.
    destFilename_.clear();
    setIsImporting(false);
    if (KXLibraryImportableEntry *e = entry()) {
        e->converter()->setDelegate(nullptr);
    }
    // A quit that had to wait for the cancelled import is taken up again here. The flag is cleared
    // first, so that a cleanup during the termination doesn't ask for it a second time.
    if (appIsQuitting_) {
        appIsQuitting_ = false;
        NSApp->terminate(nullptr);
    }
}

// Gives 0 when the bundle is gone, 1 when the deletion failed, possibly with part of the tree
// removed, and 3 when the lock couldn't be taken and nothing was touched.
int KXLibraryImportViewController::removeVMAtPath(const std::string &path)
{
    NSString *config = DUIDocumentController::configFileForBundlePath(String(path), nullptr);
    void *lock = nullptr;
    const std::string configPath = config != nullptr ? Text(config) : std::string();
    // A bundle without a configuration file, such as one whose conversion had barely begun, has
    // nothing to lock and is deleted straight away.
    if (!configPath.empty()) {
        int err = 0;
        lock = FileLock_Lock(configPath.c_str(), TRUE, 2500, &err);
        if (lock == nullptr) {
            Log("KXLibraryImportViewController: %s is in use; not removed\n", path.c_str());
            return 3;
        }
    }
    // Depth first and physical: a link inside goes itself, what it leads to stays.
    if (nftw(path.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS) != 0) {
        // The lock must be given back on this path too, or what remains of the bundle would stay
        // marked as in use.
        if (lock != nullptr) {
            FileLock_Unlock(configPath.c_str(), lock);
        }
        return 1;
    }
    if (lock != nullptr) {
        FileLock_Unlock(configPath.c_str(), lock);
    }
    return 0;
}

// Only asks for the end of the import: the converter stops at its next step, and doCleanup then
// resumes the termination. With the cancel flag set, the status text is the cancelling one,
// whatever step is passed.
void KXLibraryImportViewController::applicationWillTerminate()
{
    doCancel_ = true;
    appIsQuitting_ = true;
    setDiskNameForStep(nullptr, 5);
}

// ---- Class ----

const NSClassInfo &KXLibraryImportViewController::Class()
{
    auto self = [](id o) { return static_cast<KXLibraryImportViewController *>(o); };
    // Both factories turn a member function into a table handler. The handlers capture by value
    // because they stay in the static table long after the locals of this call are gone.
    auto alertEnd = [self](void (KXLibraryImportViewController::*method)(NSAlert *, int)) {
        return [self, method](id o, NSInvocation &inv) {
            (self(o)->*method)(dynamic_cast<NSAlert *>(inv.arguments()[0].object),
                               (int)inv.arguments()[1].integer);
            return NSArgument();
        };
    };
    auto panelEnd = [self](void (KXLibraryImportViewController::*method)(NSOpenPanel *, int,
                                                                         HCProgressInfo *)) {
        // The third argument is the context given when the sheet was opened, here the progress
        // message that is waiting for its answer.
        return [self, method](id o, NSInvocation &inv) {
            (self(o)->*method)(dynamic_cast<NSOpenPanel *>(inv.arguments()[0].object),
                               (int)inv.arguments()[1].integer,
                               dynamic_cast<HCProgressInfo *>(inv.arguments()[2].object));
            return NSArgument();
        };
    };
    // Built at the first call and shared from then on. The selectors must match the names passed
    // to Sel in the methods above, letter for letter, since sheets and panels find their handlers
    // by these strings.
    static const NSClassInfo info(
        "KXLibraryImportViewController", &NSViewController::Class(),
        {{"savePanelDidEnd:returnCode:contextInfo:", "v@:@iq",
          [self](id o, NSInvocation &inv) {
              self(o)->savePanelDidEnd(dynamic_cast<NSSavePanel *>(inv.arguments()[0].object),
                                       (int)inv.arguments()[1].integer);
              return NSArgument();
          }},
         {"didEndProgress:", "v@:@",
          [self](id o, NSInvocation &inv) {
              self(o)->didEndProgress(inv.arguments().empty()
                                          ? nullptr
                                          : dynamic_cast<NSNumber *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         {"updateOperationWithProgressInfo:", "v@:@",
          [self](id o, NSInvocation &inv) {
              self(o)->updateOperationWithProgressInfo(
                  dynamic_cast<HCProgressInfo *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         {"buildErrorWithDomain:code:", "@@:@q",
          [](id, NSInvocation &inv) {
              // The method is static, so the receiver is not used, and callers that know only the
              // selector can build the same errors.
              return NSArgument::Object(
                  buildErrorWithDomain(Text(dynamic_cast<NSString *>(inv.arguments()[0].object)),
                                       (int)inv.arguments()[1].integer));
          }},
         {"ignoreUndoDiskAlertDidEnd:returnCode:contextInfo:", "v@:@iq",
          [self](id o, NSInvocation &inv) {
              // Written out because this handler takes an alert together with a context, a
              // combination neither factory covers.
              self(o)->ignoreUndoDiskAlertDidEnd(
                  dynamic_cast<NSAlert *>(inv.arguments()[0].object),
                  (int)inv.arguments()[1].integer,
                  dynamic_cast<HCProgressInfo *>(inv.arguments()[2].object));
              return NSArgument();
          }},
         {"requestMissingFilePanelDidEnd:returnCode:contextInfo:", "v@:@iq",
          panelEnd(&KXLibraryImportViewController::requestMissingFilePanelDidEnd)},
         {"requestFilePanelDidEnd:returnCode:contextInfo:", "v@:@iq",
          panelEnd(&KXLibraryImportViewController::requestFilePanelDidEnd)},
         {"conversionFailedAlertDidEnd:returnCode:contextInfo:", "v@:@iq",
          alertEnd(&KXLibraryImportViewController::conversionFailedAlertDidEnd)},
         {"forceConversionAlertDidEnd:returnCode:contextInfo:", "v@:@iq",
          alertEnd(&KXLibraryImportViewController::forceConversionAlertDidEnd)},
         {"alertDidEnd:returnCode:contextInfo:", "v@:@iq",
          [](id, NSInvocation &inv) {
              if (auto *alert = dynamic_cast<NSAlert *>(inv.arguments()[0].object)) {
                  alert->window()->orderOut(nullptr);
              }
              return NSArgument();
          }},
         {"panel:userEnteredFilename:confirmed:", "@@:@@c",
          [self](id o, NSInvocation &inv) {
              // An invocation without the third argument counts as not confirmed, so the name
              // passes unchecked.
              return NSArgument::Object(self(o)->panelUserEnteredFilename(
                  dynamic_cast<NSSavePanel *>(inv.arguments()[0].object),
                  dynamic_cast<NSString *>(inv.arguments()[1].object),
                  inv.arguments().size() > 2 && inv.arguments()[2].integer != 0));
          }},
         {"panel:directoryDidChange:", "v@:@@", [self](id o, NSInvocation &inv) {
              self(o)->panelDirectoryDidChange(
                  dynamic_cast<NSSavePanel *>(inv.arguments()[0].object),
                  Text(dynamic_cast<NSString *>(inv.arguments()[1].object)));
              return NSArgument();
          }}});
    return info;
}
