/*
 * Shows further VM options as an outline, with an explanation of the selected row below it.
 * editorForDocument registers the view's builder, wraps the document's VM in an editable proxy and
 * returns the editor. awakeFromNib turns the proxy's current values into nested dictionaries and
 * hands them to a VMSettingsOutlineDictionary, which becomes the outline's data source. The editor
 * itself is the outline's delegate and passes selection changes and cell requests on to that
 * object. closeView detaches both from the outline before the data is let go.
 */
#include "kxVMSettingsEditorOther.h"

#include <mutex>

#include "appKitNib.h"
#include "appKitOutlineView.h"
#include "appKitTextView.h"
#include "duiDocument.h"
#include "duiLocalized.h"
#include "duiVMEditableProxy.h"
#include "foundationText.h"
#include "vmSettingsOutlineDictionary.h"

// Used both to register the builder and to initialise the editor, so the two names cannot differ.
const char KXVMSettingsEditorOther::kNibName[] = "kxVMOtherEditor";

namespace {

using O = KXVMSettingsEditorOther;

void RegisterNib()
{
    // The registration is process-wide, so later editors reuse the first one's.
    static std::once_flag once;
    std::call_once(once, [] {
        NSNibRegisterBuilder(O::kNibName, [](id owner) {
            auto *editor = static_cast<O *>(owner);
            auto *view = (new NSView)->initWithFrame(NSMakeRect(0, 0, 460, 300));
            // The holder gives up its reference when the builder returns. From then on the parent
            // view, which retains its subviews, keeps the outline alive; the same goes for the
            // detail view.
            auto outline = NSAdopt(static_cast<NSOutlineView *>(
                (new NSOutlineView)->initWithFrame(NSMakeRect(20, 110, 420, 170))));
            // The same names as the "description" and "value" entries that Option puts in each
            // row.
            for (const char *identifier : {"description", "value"}) {
                auto column = NSAdopt((new NSTableColumn)->initWithIdentifier(identifier));
                outline->addTableColumn(column.get());
            }
            auto detail = NSAdopt(static_cast<NSTextView *>(
                (new NSTextView)->initWithFrame(NSMakeRect(20, 20, 420, 80))));
            view->addSubview(outline.get());
            view->addSubview(detail.get());
            editor->setEditorView(view);
            editor->setOutlineView(outline.get());
            editor->setDetailView(detail.get());
            return std::vector<id>{view};
        });
    });
}

NSString *Localized(const char *text)
{
    NSString *localized = DUILocalizedString(text);
    // The result goes straight into dictionaries, which cannot hold null, so a missing text
    // becomes an empty one.
    return localized != nullptr ? localized : NSString::stringWithUTF8String("");
}

// One option row: its text, key and type; its value and other keys are added by the caller.
NSMutableDictionary *Option(const char *description, const char *kvcName, const char *type,
                            id value, const char *detail = nullptr)
{
    auto *row = NSMutableDictionary::dictionary();
    row->setObject(Localized(description), "description");
    row->setObject(NSString::stringWithUTF8String(kvcName), "kvcName");
    row->setObject(NSString::stringWithUTF8String(type), "type");
    row->setAnyObject(value, "value");
    // Without a detail the key is left out entirely, as for the battery row, and the selection
    // handler then finds null for it.
    if (detail != nullptr) {
        row->setObject(Localized(detail), "detail");
    }
    return row;
}

}  // namespace

const NSClassInfo &KXVMSettingsEditorOther::Class()
{
    // The outline calls its delegate by these selector names, so they must stay exactly as
    // written.
    static const NSClassInfo info(
        "KXVMSettingsEditorOther", &KXVMSettingsEditorBaseAdvanced::Class(),
        {
            {"outlineViewSelectionDidChange:", "v@:@",
             [](id self, NSInvocation &inv) {
                 static_cast<O *>(self)->outlineViewSelectionDidChange(
                     inv.arguments().empty() ? nullptr : inv.arguments()[0].object);
                 return NSArgument();
             }},
            {"outlineView:dataCellForTableColumn:item:", "@@:@@@",
             [](id self, NSInvocation &inv) {
                 // Argument 0 is the calling outline, which is skipped because the editor uses its
                 // own outlineView_. The column and the item are therefore arguments 1 and 2.
                 return NSArgument::Object(static_cast<O *>(self)->dataCellForTableColumn(
                     dynamic_cast<NSTableColumn *>(inv.arguments()[1].object),
                     inv.arguments()[2].object));
             }},
        });
    return info;
}

KXVMSettingsEditorOther *KXVMSettingsEditorOther::editorForDocument(DUIDocument *document)
{
    RegisterNib();
    DUIVM *vm = document != nullptr ? document->vm() : nullptr;
    // Without a document or a VM the proxy is null. The editor is still created, and
    // outlineDictionary then returns a root without children.
    NSHolder<DUIVMEditableProxy> proxy = NSHolder<DUIVMEditableProxy>::Adopt(
        vm != nullptr ? (new DUIVMEditableProxy)->initWithEditableFactory(vm) : nullptr);
    auto *editor = new KXVMSettingsEditorOther;
    editor->initWithEditedItem(proxy.get(), document, kNibName, "other");
    // The caller gets an autoreleased editor and must retain it to keep it beyond the current
    // pool.
    return static_cast<KXVMSettingsEditorOther *>(editor->autorelease());
}

KXVMSettingsEditorOther::~KXVMSettingsEditorOther() {}

std::string KXVMSettingsEditorOther::name() const
{
    return ns::Text(Localized("@&!*@*@(msg.halvar.setting.other)Other"));
}

void KXVMSettingsEditorOther::setOutlineData(VMSettingsOutlineDictionary *data)
{
    // The pair tells observers of "outlineData" about the change, also when closeView sets it to
    // null.
    willChangeValueForKey("outlineData");
    outlineData_.reset(data);
    didChangeValueForKey("outlineData");
}

// Reads the proxy's values once, at the time of the call. Each row also carries the name of its
// property under "kvcName", so a renamed property of the proxy needs its string changed here too.
NSMutableDictionary *KXVMSettingsEditorOther::outlineDictionary()
{
    auto *root = NSMutableDictionary::dictionary();
    auto *item = dynamic_cast<DUIVMEditableProxy *>(editedItem());
    // An item that is not an editable proxy gives an empty outline rather than a failure.
    if (item == nullptr) {
        return root;
    }
    auto *children = NSMutableArray::array();
    children->addObject(Option(
        "@&!*@*@(msg.halvar.setting.virtualBattery.description)Pass power status to VM",
        "virtualBatteryEnabled", "bool", NSNumber::numberWithBool(item->virtualBatteryEnabled())));

    NSMutableDictionary *engine = Option(
        "@&!*@*@(msg.halvar.setting.virtualizationEngine.description)Preferred virtualization "
        "engine",
        "executionMode", "enum", NSNumber::numberWithInt(item->executionMode()),
        "@&!*@*@(msg.halvar.setting.virtualizationEngine.detail)Ombrix Halvar automatically "
        "chooses the best virtualization engine based on your virtual machine's operating system "
        "and on your Mac's processor. Use this option to override the Automatic setting and "
        "choose a specific virtualization engine.");
    engine->setAnyObject(item->executionModeStrings(), "values");
    // Unsupported engines go under a key of their own instead of being taken out of "values" here.
    engine->setAnyObject(item->executionModeUnsupportedValues(), "enumDisabledValues");
    children->addObject(engine);

    NSMutableDictionary *buffer = Option(
        "@&!*@*@(msg.halvar.setting.hardDiskBuffer.description)Hard disk buffering",
        "hardDiskHostBufferState", "enum", NSNumber::numberWithInt(item->hardDiskHostBufferState()),
        "@&!*@*@(msg.halvar.setting.hardDiskBuffer.detail)Hard disk buffering can increase "
        "performance of your virtual machine, but also consumes much more memory on your Mac. If "
        "this option is set to \"Automatic\", Ombrix Halvar enables or disables hard disk "
        "buffering based on your virtual machine's operating system.");
    buffer->setAnyObject(item->hardDiskHostBufferStateStrings(), "values");
    children->addObject(buffer);

    // This row has children: the password and the port are nested under it, while the other
    // options sit directly under the root.
    NSMutableDictionary *vnc = Option(
        "@&!*@*@(msg.halvar.setting.vncEnabled.description)Remote display over VNC", "vncEnabled",
        "bool", NSNumber::numberWithBool(item->vncEnabled()),
        "@&!*@*@(msg.halvar.setting.vncEnabled.detail)Enabling this option will allow any VNC "
        "client to access the virtual machine remotely by connecting to this Mac's hostname or IP "
        "address. If you also have Remote Management enabled in Mac OS X, click the Help button "
        "below for proper setup instructions.");
    auto *vncChildren = NSMutableArray::array();
    // The password is never read back; whether there is one is.
    NSMutableDictionary *password =
        Option("@&!*@*@(msg.halvar.setting.vncPassword.description)Password (Optional)",
               "vncPassword", "secureString", NSString::stringWithUTF8String(""),
               "@&!*@*@(msg.halvar.setting.vncPassword.detail)Data sent over VNC is unencrypted. "
               "Do not use your regular password since it might become compromised.");
    // This stores the name of a property, not its answer: hasVncKey is not read in this method.
    password->setObject(NSString::stringWithUTF8String("hasVncKey"), "kvcHasValue");
    vncChildren->addObject(password);
    vncChildren->addObject(Option(
        "@&!*@*@(msg.halvar.setting.vncPort.description)Port", "vncPort", "int",
        NSNumber::numberWithInt(item->vncPort()),
        "@&!*@*@(msg.halvar.setting.vncPort.detail)If you have Remote Management enabled in Mac "
        "OS X, click the Help button below for proper setup instructions."));
    vnc->setAnyObject(vncChildren, "children");
    children->addObject(vnc);

    root->setAnyObject(children, "children");
    return root;
}

void KXVMSettingsEditorOther::awakeFromNib()
{
    KXVMSettingsEditorBaseAdvanced::awakeFromNib();
    // Needs the edited item, so initWithEditedItem must have run before the view wakes up.
    auto data = NSAdopt(
        (new VMSettingsOutlineDictionary)->initWithDictionary(outlineDictionary(), editedItem()));
    // Must come before the outline is given its data source. Outline views do not retain theirs,
    // so the editor's member has to keep the object alive.
    setOutlineData(data.get());
    if (outlineView_ != nullptr) {
        outlineView_->setDataSource(outlineData_.get());
        outlineView_->setDelegate(this);
        // Every option, nested ones too, is shown.
        outlineView_->reloadData();
    }
}

void KXVMSettingsEditorOther::outlineViewSelectionDidChange(id notification)
{
    if (outlineView_ == nullptr) {
        return;
    }
    // With nothing selected the row number is -1 and there is no item. The detail view is still
    // set below, so the previous row's explanation does not linger.
    auto *row = dynamic_cast<NSDictionary *>(outlineView_->itemAtRow(outlineView_->selectedRow()));
    auto *detail = row != nullptr ? dynamic_cast<NSString *>(row->objectForKey("detail")) : nullptr;
    if (detailView_ != nullptr) {
        detailView_->setString(ns::Text(detail));
    }
    (void)notification;
    // The outline reports only to its delegate, which is this editor, so the data object has to be
    // told of the selection from here.
    if (outlineData_ != nullptr) {
        outlineData_->outlineViewSelectionDidChange(outlineView_);
    }
}

NSCell *KXVMSettingsEditorOther::dataCellForTableColumn(NSTableColumn *column, id item)
{
    // The data object is not the delegate, so it is handed the outline along with the request. The
    // result is null once closeView has dropped the data.
    return outlineData_ != nullptr
               ? outlineData_->dataCellForTableColumn(column, item, outlineView_)
               : nullptr;
}

void KXVMSettingsEditorOther::closeView()
{
    // Both links are cut before the data is released below; otherwise the outline could still call
    // an object that is gone.
    if (outlineView_ != nullptr) {
        outlineView_->setDelegate(nullptr);
        outlineView_->setDataSource(nullptr);
    }
    setOutlineData(nullptr);
    KXVMSettingsEditorBaseAdvanced::closeView();
    outlineView_ = nullptr;
    detailView_ = nullptr;
}
