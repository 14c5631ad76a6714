#include "kxVMSettingsCategoryAdvanced.h"

#include <mutex>

#include "appKitNib.h"
#include "appKitTabView.h"
#include "appKitView.h"
#include "duiDocument.h"
#include "duiLocalized.h"
#include "duiVMBootOrder.h"
#include "duiVMEditableProxy.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "kxVMSettingsEditorOther.h"

using ns::Text;

const char KXVMSettingsSelectedVMItemChanged[] = "KXVMSettingsSelectedVMItemChanged";
const char KXVMSettingsEditorAdvanced::kNibName[] = "kxVMAdvancedSettingsAccessory";
const char KXVMSettingsCategoryAdvanced::kType[] = "ADVANCED";

namespace {

using E = KXVMSettingsEditorAdvanced;

// The tabs in their order.
const E::TabEditorMaker kTabs[] = {
    [](DUIDocument *document) -> KXVMSettingsEditorBaseAdvanced * {
        return KXVMSettingsEditorStartupDevice::editorForDocument(document);
    },
    [](DUIDocument *document) -> KXVMSettingsEditorBaseAdvanced * {
        return KXVMSettingsEditorOther::editorForDocument(document);
    },
};

void RegisterNib()
{
    static std::once_flag once;
    std::call_once(once, [] {
        NSNibRegisterBuilder(E::kNibName, [](id owner) {
            auto *editor = static_cast<E *>(owner);
            // The tabs' strip above the tallest editor's view (the options tree's, 300).
            const NSRect page = NSMakeRect(0, 0, 480, 300 + NSTabView::kTabHeight);
            auto *view = (new NSView)->initWithFrame(page);
            auto tabs = NSAdopt(static_cast<NSTabView *>((new NSTabView)->initWithFrame(page)));
            view->addSubview(tabs.get());
            tabs->setDelegate(editor);
            editor->setEditorView(view);
            editor->setAdvancedTabView(tabs.get());
            return std::vector<id>{view};
        });
    });
}

}  // namespace

// KXVMSettingsEditorAdvanced

const NSClassInfo &KXVMSettingsEditorAdvanced::Class()
{
    static const NSClassInfo info(
        "KXVMSettingsEditorAdvanced", &KXVMSettingsEditor::Class(),
        {
            {"tabView:didSelectTabViewItem:", "v@:@@",
             [](id self, NSInvocation &inv) {
                 static_cast<E *>(self)->tabViewDidSelectTabViewItem(
                     dynamic_cast<NSTabView *>(inv.arguments()[0].object),
                     dynamic_cast<NSTabViewItem *>(inv.arguments()[1].object));
                 return NSArgument();
             }},
        });
    return info;
}

KXVMSettingsEditorAdvanced *KXVMSettingsEditorAdvanced::initWithDocument(DUIDocument *document)
{
    RegisterNib();
    initWithEditedItem(nullptr, document, kNibName);
    return this;
}

KXVMSettingsEditorAdvanced::~KXVMSettingsEditorAdvanced() {}

void KXVMSettingsEditorAdvanced::awakeFromNib()
{
    KXVMSettingsEditor::awakeFromNib();
    for (TabEditorMaker make : kTabs) {
        addEditorForClass(make, document());
    }
}

void KXVMSettingsEditorAdvanced::addEditorForClass(TabEditorMaker make, DUIDocument *document)
{
    KXVMSettingsEditorBaseAdvanced *editor = make(document);
    DUIVMItem *item = editor != nullptr ? editor->editedItem() : nullptr;
    if (item == nullptr || advancedTabView_ == nullptr) {
        if (editor != nullptr) {
            editor->closeView();
        }
        return;
    }
    const std::string &identifier = editor->editorIdentifier();
    if (settingsEditors_.count(identifier) != 0) {
        editor->closeView();
        return;
    }
    settingsEditors_[identifier].reset(editor);
    editedItems_[identifier].reset(item);
    advancedTabView_->addTabViewItem(editor->tabViewItem());
}

KXVMSettingsEditorBaseAdvanced *KXVMSettingsEditorAdvanced::editorForIdentifier(
    const std::string &identifier) const
{
    auto found = settingsEditors_.find(identifier);
    return found != settingsEditors_.end() ? found->second.get() : nullptr;
}

DUIVMItem *KXVMSettingsEditorAdvanced::selectedVMItem() const
{
    NSTabViewItem *tab =
        advancedTabView_ != nullptr ? advancedTabView_->selectedTabViewItem() : nullptr;
    if (tab == nullptr) {
        return nullptr;
    }
    auto found = editedItems_.find(tab->identifier());
    return found != editedItems_.end() ? found->second.get() : nullptr;
}

void KXVMSettingsEditorAdvanced::tabViewDidSelectTabViewItem(NSTabView *, NSTabViewItem *)
{
    DUIVMItem *item = selectedVMItem();
    setEditedItem(item != nullptr ? item->transaction() : nullptr);
    NSNotificationCenter::defaultCenter()->postNotificationName(KXVMSettingsSelectedVMItemChanged,
                                                                this);
}

void KXVMSettingsEditorAdvanced::closeView()
{
    for (auto &[identifier, editor] : settingsEditors_) {
        editor->closeView();
    }
    settingsEditors_.clear();
    editedItems_.clear();
    if (advancedTabView_ != nullptr) {
        advancedTabView_->setDelegate(nullptr);
    }
    KXVMSettingsEditor::closeView();
}

// KXVMSettingsCategoryAdvanced

const NSClassInfo &KXVMSettingsCategoryAdvanced::Class()
{
    static const NSClassInfo info("KXVMSettingsCategoryAdvanced",
                                  &KXVMSettingsCategoryBaseSingle::Class());
    return info;
}

KXVMSettingsCategory *KXVMSettingsCategoryAdvanced::create(DUIDocument *document,
                                                           id settingsController)
{
    return (new KXVMSettingsCategoryAdvanced)->initWithDocument(document, settingsController);
}

KXVMSettingsCategoryAdvanced::~KXVMSettingsCategoryAdvanced()
{
    setVmItem(nullptr);
}

std::string KXVMSettingsCategoryAdvanced::name()
{
    return Text(DUILocalizedString("@&!*@*@(msg.halvar.setting.advancedCategory)Advanced"));
}

bool KXVMSettingsCategoryAdvanced::categoryMatchesItem(id item) const
{
    return dynamic_cast<DUIVMBootOrder *>(item) != nullptr ||
           dynamic_cast<DUIVMEditableProxy *>(item) != nullptr;
}

KXVMSettingsEditor *KXVMSettingsCategoryAdvanced::editorForVMItem(DUIVMItem *)
{
    auto *editor = new KXVMSettingsEditorAdvanced;
    editor->initWithDocument(document());
    return static_cast<KXVMSettingsEditor *>(editor->autorelease());
}

KXVMSettingsEditorAdvanced *KXVMSettingsCategoryAdvanced::advancedEditor() const
{
    return dynamic_cast<KXVMSettingsEditorAdvanced *>(settingsEditor());
}

NSView *KXVMSettingsCategoryAdvanced::view()
{
    const bool first = settingsEditor() == nullptr;
    NSView *view = KXVMSettingsCategoryBaseSingle::view();
    if (first && advancedEditor() != nullptr) {
        NSNotificationCenter::defaultCenter()->addObserver(
            this, sel_registerName("onVMItemUpdated:"), KXVMSettingsSelectedVMItemChanged,
            advancedEditor());
        updateVMItem();
    }
    return view;
}

void KXVMSettingsCategoryAdvanced::updateVMItem()
{
    KXVMSettingsEditorAdvanced *editor = advancedEditor();
    DUIVMItem *item = editor != nullptr ? editor->selectedVMItem() : nullptr;
    if (item == vmItem()) {
        return;
    }
    setVmItem(item);
    if (editor != nullptr) {
        editor->setEditedItem(item != nullptr ? item->transaction() : nullptr);
    }
}
