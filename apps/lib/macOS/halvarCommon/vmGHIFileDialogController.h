// The sheet a VM document shows when host files are to be opened by a guest application but
// some of them lie outside every shared folder: it lists those files and lets the user share
// the home folder (which maps them), skip them, cancel the whole open, or go to the sharing
// settings. The caller hears the outcome and the final list of mapped files. One controller
// per document, kept by the document's delegate; main thread only.
#pragma once

#include <string>
#include <vector>

#include "duiDocument.h"
#include "duiTrackableProxy.h"
#include "foundationValues.h"
#include "vmFileOwner.h"

class NSTableColumn;
class NSTableView;
class NSWindow;

// Codes the callback receives.
enum VMGHIFileDialogResult {
    VMGHIFileDialogAllMapped = 1,  // the home folder was shared and every file maps
    VMGHIFileDialogSkipped = 2,    // go on with the files mapped
    VMGHIFileDialogCancelled = 3,  // nothing is opened; the list is empty
};

// Whether the guest could reach the host path once the home folder is shared: an absolute
// path without "." or ".." components, inside home by whole components.
bool VMGHIPathIsInHomeFolder(const std::string &path, const std::string &home);

class VMGHIFileDialogController : public VMFileOwner, public DUITrackable {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Loads the interface file "vmGHIFileDialog" and retains the document.
    VMGHIFileDialogController *initWithDocument(DUIDocument *document);
    DUIDocument *document() const { return document_.get(); }
    // A sheet is shown.
    bool inProgress() const { return dlgWindow_ != nullptr; }
    // Keeps copies: the mapped files (share URLs) and the host paths the guest cannot reach
    // (entries that are no strings are dropped). Ignored while a dialog runs.
    void setMappedFiles(NSArray *mappedFiles, NSArray *unmappedFiles);
    // Shows the sheet; when it ends the target receives the selector with the result code
    // (integer), the mapped files (array) and contextInfo (as an integer). While a sheet is
    // up the answer is at once: cancelled, with an empty array.
    void runDialogWithCallbackTarget(id target, SEL selector, void *contextInfo);

    // The sheets' buttons.
    void skip(id sender);
    void cancel(id sender);
    // Cancels, then opens the VM's settings on the sharing category.
    void openSharedFolders(id sender);
    // Shares and enables the home folder; the sheet ends when the VM's configuration answers.
    void shareHomeFolder(id sender);

    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy() override;

    // The sharing request's outcomes: the result holds the new folder under "target".
    void shareHomeFolderDone(id result);
    void shareHomeFolderAbort(id error);
    // The tables' data source.
    long numberOfRowsInTableView(NSTableView *table) const;
    id tableViewObjectValue(NSTableView *table, NSTableColumn *column, long row) const;
    void dialogDidEnd(NSWindow *sheet, int returnCode, void *contextInfo);

    // The interface file's outlets.
    NSWindow *multiMultiHome() const { return multiMultiHome_; }
    NSWindow *multiMultiNoHome() const { return multiMultiNoHome_; }
    NSTableView *homeTableView() const { return homeTableView_; }
    NSTableView *noHomeTableView() const { return noHomeTableView_; }
    void setSheets(NSWindow *home, NSTableView *homeTable, NSWindow *noHome,
                   NSTableView *noHomeTable);
    // The sheet shown, or nil.
    NSWindow *dlgWindow() const { return dlgWindow_; }
    NSArray *mappedFiles() const;
    const std::vector<std::string> &unmappedFiles() const { return unmappedFiles_; }

protected:
    ~VMGHIFileDialogController() override;

private:
    void endSheet(int returnCode);
    void call(id target, SEL selector, int code, NSArray *files, void *contextInfo);

    NSWindow *multiMultiHome_ = nullptr;  // outlets: top-level objects of the file
    NSWindow *multiMultiNoHome_ = nullptr;
    NSTableView *homeTableView_ = nullptr;
    NSTableView *noHomeTableView_ = nullptr;
    NSHolder<NSObject> callbackTarget_;  // while a dialog runs
    SEL callbackSelector_ = nullptr;
    NSHolder<DUIDocument> document_;
    NSHolder<NSMutableArray> mappedFiles_;
    std::vector<std::string> unmappedFiles_;
    NSWindow *dlgWindow_ = nullptr;
    void *sheetHandle_ = nullptr;  // the dialog manager's, while the sheet is up
    DUITrackableProxySlot trackableProxyImpl;
};
