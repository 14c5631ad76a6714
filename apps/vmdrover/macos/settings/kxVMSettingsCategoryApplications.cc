#include "kxVMSettingsCategoryApplications.h"

#include "duiLocalized.h"
#include "duiVMItem.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "kxController.h"
#include "kxVMSettingsEditorApplications.h"
#include "vmStartMenuManager.h"

const char KXVMSettingsCategoryApplications::kType[] = "APPLICATIONS";

const NSClassInfo &KXVMSettingsCategoryApplications::Class()
{
    static const NSClassInfo info(
        "KXVMSettingsCategoryApplications", &KXVMSettingsCategoryBaseSingle::Class(),
        {{"onShowStartMenuChanged:", "v@:@", [](id self, NSInvocation &) {
              static_cast<KXVMSettingsCategoryApplications *>(self)->onShowStartMenuChanged(
                  nullptr);
              return NSArgument();
          }}});
    return info;
}

KXVMSettingsCategory *KXVMSettingsCategoryApplications::create(DUIDocument *document,
                                                               id settingsController)
{
    return (new KXVMSettingsCategoryApplications)->initWithDocument(document, settingsController);
}

KXVMSettingsCategoryApplications *KXVMSettingsCategoryApplications::initWithDocument(
    DUIDocument *document, id settingsController)
{
    KXVMSettingsCategoryBaseSingle::initWithDocument(document, settingsController);
    KXController *controller = KXController::sharedController();
    startMenuManager_ = controller != nullptr ? controller->startMenuManager() : nullptr;
    NSNotificationCenter::defaultCenter()->addObserver(
        this, sel_registerName("onShowStartMenuChanged:"),
        VM_START_MENU_MANAGER_SHOW_START_MENU_CHANGED_NOTIFICATION, nullptr);
    observing_ = true;
    return this;
}

KXVMSettingsCategoryApplications::~KXVMSettingsCategoryApplications()
{
    closeCategory();
}

void KXVMSettingsCategoryApplications::closeCategory()
{
    if (observing_) {
        NSNotificationCenter::defaultCenter()->removeObserver(
            this, VM_START_MENU_MANAGER_SHOW_START_MENU_CHANGED_NOTIFICATION);
        observing_ = false;
    }
    KXVMSettingsCategoryBaseSingle::closeCategory();
}

std::string KXVMSettingsCategoryApplications::name()
{
    return ns::Text(
        DUILocalizedString("@&!*@*@(msg.halvar.setting.applicationsCategory)Applications"));
}

std::string KXVMSettingsCategoryApplications::status()
{
    const bool shown =
        startMenuManager_ != nullptr && startMenuManager_->shouldShowStartMenu() != 0;
    return ns::Text(
        shown ? DUILocalizedString("@&!*@*@(msg.halvar.setting.startMenuStatusEnabled)Menu enabled")
              : DUILocalizedString(
                    "@&!*@*@(msg.halvar.setting.startMenuStatusDisabled)Menu disabled"));
}

void KXVMSettingsCategoryApplications::onShowStartMenuChanged(NSNotification *)
{
    willChangeValueForKey("status");
    didChangeValueForKey("status");
}

KXVMSettingsEditor *KXVMSettingsCategoryApplications::editorForVMItem(DUIVMItem *item)
{
    auto *editor = newEditor<KXVMSettingsEditorApplications>(item, editorNibName());
    editor->setStartMenuManager(startMenuManager_);
    return editor;
}

id KXVMSettingsCategoryApplications::fieldEditorForObject(id object)
{
    auto *editor = dynamic_cast<KXVMSettingsEditorApplications *>(settingsEditor());
    return editor != nullptr ? editor->fieldEditorForObject(object) : nullptr;
}

void KXVMSettingsCategoryApplications::canCloseViewWithDelegate(id delegate,
                                                                SEL shouldCloseSelector,
                                                                void *contextInfo)
{
    auto *editor = dynamic_cast<KXVMSettingsEditorApplications *>(settingsEditor());
    const bool canClose = editor == nullptr || !editor->commitPending();
    if (delegate != nullptr && shouldCloseSelector != nullptr) {
        NSInvocation(shouldCloseSelector, {NSArgument::Integer(canClose ? 1 : 0),
                                           NSArgument::Integer((int64)(intptr_t)contextInfo)})
            .invokeWithTarget(delegate);
    }
}
