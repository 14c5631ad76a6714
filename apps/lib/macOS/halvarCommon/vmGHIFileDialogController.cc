#include "vmGHIFileDialogController.h"

#include <mutex>

#include "appKitControls.h"
#include "appKitImage.h"
#include "appKitTableView.h"
#include "appKitWindow.h"
#include "appKitWorkspace.h"
#include "duiAction.h"
#include "duiDlgMgr.h"
#include "duiDocument.h"
#include "duiLocalized.h"
#include "duiVM.h"
#include "duiVMSharedFolderProxy.h"
#include "duiVMSharedFolders.h"
#include "foundationText.h"
#include "log.h"

namespace {

const char kNibName[] = "vmGHIFileDialog";
const char kSharingCategory[] = "SHARING";

using ns::Sel;

std::string HomeFolder()
{
    return DUIExpandTildeInPath("~");
}

// The buttons of a sheet, right to left.
struct SheetButton {
    const char *title;
    const char *action;
};

const SheetButton kHomeButtons[] = {
    {"@&!*@*@(button.halvar.ghiFileDialog.shareHome)Share Home Folder", "shareHomeFolder:"},
    {"@&!*@*@(button.halvar.ghiFileDialog.skip)Skip", "skip:"},
    {"@&!*@*@(button.halvar.ghiFileDialog.cancel)Cancel", "cancel:"},
};
const SheetButton kNoHomeButtons[] = {
    {"@&!*@*@(button.halvar.ghiFileDialog.skip)Skip", "skip:"},
    {"@&!*@*@(button.halvar.ghiFileDialog.cancel)Cancel", "cancel:"},
    {"@&!*@*@(button.halvar.ghiFileDialog.openSharing)Open Shared Folders...",
     "openSharedFolders:"},
};

std::string Localized(const char *messageId)
{
    NSString *text = DUILocalizedString(messageId);
    return text != nullptr ? text->UTF8String() : std::string();
}

// One sheet: a message, the file list (icon, name, folder) and the buttons, all sending to
// the owner. The window is returned with its one reference; the table is its subview.
template <size_t N>
NSWindow *MakeSheet(id owner, const char *message, const SheetButton (&buttons)[N],
                    NSTableView **table)
{
    auto *sheet = (new NSWindow)
                      ->initWithContentRect(NSMakeRect(0, 0, 480, 300), NSWindowStyleMaskTitled,
                                            NSBackingStoreBuffered, true);
    NSView *content = sheet->contentView();
    const auto label = NSAdopt(
        static_cast<NSTextField *>((new NSTextField)->initWithFrame(NSMakeRect(20, 240, 440, 40))));
    label->setStringValue(Localized(message));
    content->addSubview(label.get());
    const auto list = NSAdopt(
        static_cast<NSTableView *>((new NSTableView)->initWithFrame(NSMakeRect(20, 60, 440, 170))));
    for (const char *identifier : {"icon", "basename", "directory"}) {
        const auto column = NSAdopt((new NSTableColumn)->initWithIdentifier(identifier));
        list->addTableColumn(column.get());
    }
    list->setDataSource(owner);
    content->addSubview(list.get());
    CGFloat right = 460;
    for (const SheetButton &entry : buttons) {
        const auto button = NSAdopt(static_cast<NSButton *>(
            (new NSButton)->initWithFrame(NSMakeRect(right - 140, 16, 140, 28))));
        button->setTitle(Localized(entry.title));
        button->setTarget(owner);
        button->setAction(Sel(entry.action));
        content->addSubview(button.get());
        right -= 150;
    }
    *table = list.get();
    return sheet;
}

void RegisterInterfaceFile()
{
    static std::once_flag once;
    std::call_once(once, [] {
        NSNibRegisterBuilder(kNibName, [](id owner) {
            auto *controller = static_cast<VMGHIFileDialogController *>(owner);
            NSTableView *homeTable = nullptr;
            NSTableView *noHomeTable = nullptr;
            NSWindow *home = MakeSheet(
                owner,
                "@&!*@*@(msg.halvar.ghiFileDialog.home)The guest cannot reach these files. "
                "Share your home folder to open them in the guest?",
                kHomeButtons, &homeTable);
            NSWindow *noHome = MakeSheet(
                owner,
                "@&!*@*@(msg.halvar.ghiFileDialog.noHome)The guest cannot reach these files: "
                "they lie outside every shared folder.",
                kNoHomeButtons, &noHomeTable);
            controller->setSheets(home, homeTable, noHome, noHomeTable);
            return std::vector<id>{home, noHome};
        });
    });
}

using ns::String;

}  // namespace

bool VMGHIPathIsInHomeFolder(const std::string &path, const std::string &home)
{
    if (path.empty() || path[0] != '/') {
        return false;
    }
    for (size_t start = 1; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string component = path.substr(start, end - start);
        if (component == "." || component == "..") {
            return false;
        }
        start = end + 1;
    }
    return DUIPathIsInsideFolder(path, home);
}

const NSClassInfo &VMGHIFileDialogController::Class()
{
    auto takesObject = [](void (VMGHIFileDialogController::*method)(id)) {
        return [method](id self, NSInvocation &inv) {
            (static_cast<VMGHIFileDialogController *>(self)->*method)(inv.arguments()[0].object);
            return NSArgument();
        };
    };
    static const NSClassInfo info(
        "VMGHIFileDialogController", &VMFileOwner::Class(),
        {{"skip:", "v@:@", takesObject(&VMGHIFileDialogController::skip)},
         {"cancel:", "v@:@", takesObject(&VMGHIFileDialogController::cancel)},
         {"openSharedFolders:", "v@:@", takesObject(&VMGHIFileDialogController::openSharedFolders)},
         {"shareHomeFolder:", "v@:@", takesObject(&VMGHIFileDialogController::shareHomeFolder)},
         {"shareHomeFolderDone:", "v@:@",
          takesObject(&VMGHIFileDialogController::shareHomeFolderDone)},
         {"shareHomeFolderAbort:", "v@:@",
          takesObject(&VMGHIFileDialogController::shareHomeFolderAbort)},
         {"numberOfRowsInTableView:", "q@:@",
          [](id self, NSInvocation &inv) {
              return NSArgument::Integer(
                  static_cast<VMGHIFileDialogController *>(self)->numberOfRowsInTableView(
                      static_cast<NSTableView *>(inv.arguments()[0].object)));
          }},
         {"tableView:objectValueForTableColumn:row:", "@@:@@q",
          [](id self, NSInvocation &inv) {
              return NSArgument::Object(
                  static_cast<VMGHIFileDialogController *>(self)->tableViewObjectValue(
                      static_cast<NSTableView *>(inv.arguments()[0].object),
                      static_cast<NSTableColumn *>(inv.arguments()[1].object),
                      (long)inv.arguments()[2].integer));
          }},
         {"dialogDidEnd:returnCode:contextInfo:", "v@:@iq", [](id self, NSInvocation &inv) {
              static_cast<VMGHIFileDialogController *>(self)->dialogDidEnd(
                  static_cast<NSWindow *>(inv.arguments()[0].object),
                  (int)inv.arguments()[1].integer, (void *)(intptr_t)inv.arguments()[2].integer);
              return NSArgument();
          }}});
    return info;
}
NS_REGISTER_CLASS(VMGHIFileDialogController);

VMGHIFileDialogController *VMGHIFileDialogController::initWithDocument(DUIDocument *document)
{
    RegisterInterfaceFile();
    loadNibNamed(kNibName);
    document_.reset(document);
    return this;
}

VMGHIFileDialogController::~VMGHIFileDialogController()
{
    invalidateTrackableProxy();
    closeNib();
}

void VMGHIFileDialogController::setSheets(NSWindow *home, NSTableView *homeTable, NSWindow *noHome,
                                          NSTableView *noHomeTable)
{
    multiMultiHome_ = home;
    homeTableView_ = homeTable;
    multiMultiNoHome_ = noHome;
    noHomeTableView_ = noHomeTable;
}

NSArray *VMGHIFileDialogController::mappedFiles() const
{
    return mappedFiles_.get();
}

void VMGHIFileDialogController::setMappedFiles(NSArray *mappedFiles, NSArray *unmappedFiles)
{
    if (inProgress()) {
        return;
    }
    mappedFiles_.reset();
    unmappedFiles_.clear();
    if (mappedFiles != nullptr) {
        mappedFiles_.reset(NSMutableArray::array());
        for (CFIndex i = 0; i < mappedFiles->count(); i++) {
            mappedFiles_->addObject(mappedFiles->objectAtIndex(i));
        }
    }
    for (CFIndex i = 0; unmappedFiles != nullptr && i < unmappedFiles->count(); i++) {
        if (auto *path = dynamic_cast<NSString *>(unmappedFiles->objectAtIndex(i))) {
            unmappedFiles_.push_back(path->UTF8String());
        }
    }
}

void VMGHIFileDialogController::call(id target, SEL selector, int code, NSArray *files,
                                     void *contextInfo)
{
    if (target == nullptr || selector == nullptr) {
        return;
    }
    NSInvocation invocation(selector, {NSArgument::Integer(code), NSArgument::Object(files),
                                       NSArgument::Integer((int64)(intptr_t)contextInfo)});
    invocation.invokeWithTarget(target);
}

void VMGHIFileDialogController::runDialogWithCallbackTarget(id target, SEL selector,
                                                            void *contextInfo)
{
    if (inProgress()) {
        call(target, selector, VMGHIFileDialogCancelled, NSMutableArray::array(), contextInfo);
        return;
    }
    callbackTarget_.reset(target);
    callbackSelector_ = selector;
    const std::string home = HomeFolder();
    bool allInHome = true;
    for (const std::string &path : unmappedFiles_) {
        allInHome = allInHome && VMGHIPathIsInHomeFolder(path, home);
    }
    NSWindow *sheet = allInHome ? multiMultiHome_ : multiMultiNoHome_;
    NSTableView *table = allInHome ? homeTableView_ : noHomeTableView_;
    DUIDlgMgr *dlgMgr = document_ != nullptr ? document_->dlgMgr() : nullptr;
    void *handle = nullptr;
    if (sheet != nullptr && dlgMgr != nullptr) {
        table->reloadData();
        dlgWindow_ = sheet;
        handle = dlgMgr->beginSheet(sheet, this, Sel("dialogDidEnd:returnCode:contextInfo:"),
                                    contextInfo);
    }
    if (handle == nullptr) {
        Warning("%s: no sheet can be shown; the open is cancelled\n", __func__);
        mappedFiles_.reset();
        dialogDidEnd(nullptr, VMGHIFileDialogCancelled, contextInfo);
        return;
    }
    // A sheet answered at once has ended already, and its handle with it.
    sheetHandle_ = inProgress() ? handle : nullptr;
}

void VMGHIFileDialogController::endSheet(int returnCode)
{
    if (!inProgress()) {
        return;
    }
    document_->dlgMgr()->endSheet(sheetHandle_, returnCode);
}

void VMGHIFileDialogController::skip(id)
{
    endSheet(VMGHIFileDialogSkipped);
}

void VMGHIFileDialogController::cancel(id)
{
    if (mappedFiles_ != nullptr) {
        mappedFiles_->removeAllObjects();
    }
    endSheet(VMGHIFileDialogCancelled);
}

void VMGHIFileDialogController::openSharedFolders(id sender)
{
    cancel(sender);
    DUIActionMake(Sel("showSettingsCategory:"), String(kSharingCategory), 0)
        ->performOnTarget(document_.get());
}

void VMGHIFileDialogController::shareHomeFolder(id)
{
    DUIVM *vm = document_ != nullptr ? document_->vm() : nullptr;
    DUIVMSharedFolders *folders = vm != nullptr ? vm->sharedFolders() : nullptr;
    if (folders == nullptr) {
        Warning("%s: the VM has no shared folders; the files are skipped\n", __func__);
        endSheet(VMGHIFileDialogSkipped);
        return;
    }
    folders->shareFolderAndEnableAtPath(String(HomeFolder()), this, Sel("shareHomeFolderDone:"),
                                        Sel("shareHomeFolderAbort:"), nullptr);
}

void VMGHIFileDialogController::shareHomeFolderDone(id result)
{
    auto *info = dynamic_cast<NSDictionary *>(result);
    auto *folder = info != nullptr
                       ? dynamic_cast<DUIVMSharedFolderProxy *>(info->objectForKey("target"))
                       : nullptr;
    // Answers to a sheet already gone change nothing.
    if (folder == nullptr || !inProgress()) {
        return;
    }
    if (mappedFiles_ == nullptr) {
        mappedFiles_.reset(NSMutableArray::array());
    }
    DUIVMSharedFolders *folders = document_->vm()->sharedFolders();
    const std::string home = HomeFolder();
    // A path the folder does not hold stays unmapped, never an empty entry.
    std::vector<std::string> unmapped;
    for (const std::string &path : unmappedFiles_) {
        NSString *url = VMGHIPathIsInHomeFolder(path, home)
                            ? folders->urlFromPath(String(path), folder)
                            : nullptr;
        if (url == nullptr) {
            unmapped.push_back(path);
            continue;
        }
        mappedFiles_->addObject(url);
    }
    if (!unmapped.empty()) {
        Log("%s: %zu of the files are not in the shared home folder\n", __func__, unmapped.size());
    }
    unmappedFiles_ = std::move(unmapped);
    endSheet(unmappedFiles_.empty() ? VMGHIFileDialogAllMapped : VMGHIFileDialogSkipped);
}

void VMGHIFileDialogController::shareHomeFolderAbort(id)
{
    endSheet(VMGHIFileDialogSkipped);
}

long VMGHIFileDialogController::numberOfRowsInTableView(NSTableView *) const
{
    return (long)unmappedFiles_.size();
}

id VMGHIFileDialogController::tableViewObjectValue(NSTableView *, NSTableColumn *column,
                                                   long row) const
{
    if (column == nullptr || row < 0 || row >= (long)unmappedFiles_.size()) {
        return nullptr;
    }
    const std::string &path = unmappedFiles_[(size_t)row];
    const size_t slash = path.rfind('/');
    const std::string &identifier = column->identifier();
    if (identifier == "icon") {
        return NSWorkspace::sharedWorkspace()->iconForFiles({path});
    }
    if (identifier == "basename") {
        return String(slash == std::string::npos ? path : path.substr(slash + 1));
    }
    if (identifier == "directory") {
        return String(slash == std::string::npos ? std::string() : path.substr(0, slash));
    }
    return nullptr;
}

void VMGHIFileDialogController::dialogDidEnd(NSWindow *sheet, int returnCode, void *contextInfo)
{
    if (sheet != nullptr) {
        sheet->orderOut(nullptr);
    }
    dlgWindow_ = nullptr;
    sheetHandle_ = nullptr;
    // The callback may run another dialog: it finds this one over.
    const NSHolder<NSObject> target = std::move(callbackTarget_);
    SEL selector = callbackSelector_;
    callbackSelector_ = nullptr;
    const NSHolder<NSMutableArray> files(mappedFiles_ != nullptr ? mappedFiles_.get()
                                                                 : NSMutableArray::array());
    setMappedFiles(nullptr, nullptr);
    call(target.get(), selector, returnCode, files.get(), contextInfo);
}

DUITrackableProxy *VMGHIFileDialogController::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl);
}

void VMGHIFileDialogController::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl);
}
