// The SnapWarden category and editor on a VM the host services manage: status and choices
// after the stored tiers, a quick run of stepper clicks saved once with the last maximum, a
// maximum changed just before the view closes still saved, and typed maxima the field refuses.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "../../../../lib/dui/model/tests/duiSettingsFixture.h"
#include "appKitPopUpButton.h"
#include "appKitStepper.h"
#include "appKitWindow.h"
#include "cfRunLoop.h"
#include "duiDocument.h"
#include "duiVMAutosaveSnapshots.h"
#include "kxVMSettingsCategory.h"
#include "kxVMSettingsCategoryAutosave.h"
#include "kxVMSettingsEditorAutosave.h"
#include "scriptedUser.h"

namespace {

using ombrix::test::kSettingsDevices;

// Three tiers, every half hour, hour and day, two snapshots each.
const char kHalfHourly[] =
    "snapshot.numRollingTiers = \"3\"\n"
    "rollingTier0.uid = \"1\"\n"
    "rollingTier0.interval = \"1800\"\n"
    "rollingTier0.maximum = \"2\"\n"
    "rollingTier0.live = \"TRUE\"\n"
    "rollingTier0.clientFlags = \"8\"\n"
    "rollingTier0.displayName = \"SnapWarden Snapshot\"\n"
    "rollingTier1.uid = \"2\"\n"
    "rollingTier1.interval = \"3600\"\n"
    "rollingTier1.maximum = \"2\"\n"
    "rollingTier1.live = \"TRUE\"\n"
    "rollingTier1.clientFlags = \"8\"\n"
    "rollingTier1.displayName = \"SnapWarden Snapshot\"\n"
    "rollingTier1.baseTier = \"1\"\n"
    "rollingTier1.baseTierInterval = \"2\"\n"
    "rollingTier2.uid = \"3\"\n"
    "rollingTier2.interval = \"86400\"\n"
    "rollingTier2.maximum = \"2\"\n"
    "rollingTier2.live = \"TRUE\"\n"
    "rollingTier2.clientFlags = \"8\"\n"
    "rollingTier2.displayName = \"SnapWarden Snapshot\"\n"
    "rollingTier2.baseTier = \"1\"\n"
    "rollingTier2.baseTierInterval = \"48\"\n";

class KXVMSettingsCategoryAutosaveTest : public ombrix::test::SettingsTest {
protected:
    void Show(const std::string &more = "")
    {
        Open(kSettingsDevices + std::string(kHalfHourly) + more);
        document = new DUIDocument;
        document->setVm(vm);
        category = static_cast<KXVMSettingsCategoryAutosave *>(
            KXVMSettingsCategoryCreate("AUTOSAVE", document, nullptr));
        ASSERT_NE(nullptr, category);
        window = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(0, 0, 460, 240), NSWindowStyleMaskTitled,
                                           NSBackingStoreBuffered, false);
        window->contentView()->addSubview(category->view());
        window->makeKeyAndOrderFront(nullptr);
        editor = static_cast<KXVMSettingsEditorAutosave *>(category->settingsEditor());
        ASSERT_NE(nullptr, editor);
    }
    void Close()
    {
        if (category != nullptr) {
            category->closeView();
            category->release();
            category = nullptr;
            window->close();
            window->release();
            document->setVm(nullptr);
            document->release();
        }
    }
    void TearDown() override
    {
        Close();
        SettingsTest::TearDown();
    }
    // The snapshots the three stored tiers keep.
    int StoredMaximum()
    {
        RuxEntries rux = Rux();
        int sum = 0;
        for (const char *key :
             {"rollingTier0.maximum", "rollingTier1.maximum", "rollingTier2.maximum"}) {
            sum += atoi(rux[key].c_str());
        }
        return sum;
    }
    void ClickStepperUp()
    {
        NSStepper *stepper = editor->maxStepper();
        const NSRect b = stepper->bounds();
        user.click(window, stepper->convertPointToBase(
                               NSMakePoint(b.size.width / 2, b.size.height * 0.75)));
    }
    using RuxEntries = ombrix::test::RuxEntries;

    ScriptedUser user;
    DUIDocument *document = nullptr;
    KXVMSettingsCategoryAutosave *category = nullptr;
    KXVMSettingsEditorAutosave *editor = nullptr;
    NSWindow *window = nullptr;
};

TEST_F(KXVMSettingsCategoryAutosaveTest, TheStoredTiersAreShown)
{
    Show();
    EXPECT_EQ("AUTOSAVE", category->categoryType());
    EXPECT_EQ("SnapWarden", category->name());
    EXPECT_EQ("Enabled", category->status());
    EXPECT_EQ(nullptr, category->warnings());
    EXPECT_EQ(6, editor->maximum());
    EXPECT_EQ(6, editor->maxStepper()->intValue());
    EXPECT_EQ("6", editor->maxTextField()->stringValue());
    EXPECT_EQ(1, editor->enabledButton()->state());
    // Three choices without "Custom", the stored one selected.
    NSPopUpButton *frequency = editor->frequencyButton();
    ASSERT_EQ(3, frequency->numberOfItems());
    EXPECT_EQ("30 minutes", frequency->itemAtIndex(0)->title());
    EXPECT_EQ("1 hour", frequency->itemAtIndex(1)->title());
    EXPECT_EQ("1 day", frequency->itemAtIndex(2)->title());
    EXPECT_EQ(0, frequency->indexOfSelectedItem());
    const std::string text = editor->tierSetDescription();
    EXPECT_EQ(0u, text.find("SnapWarden will keep a range of snapshots")) << text;
    EXPECT_NE(std::string::npos, text.find("SnapWarden will consume a minimum of ")) << text;
}

// Turning it off saves the tiers as not live; the status and the text follow.
TEST_F(KXVMSettingsCategoryAutosaveTest, TurningItOffIsSavedAndShown)
{
    Show();
    const int generation = Generation();
    editor->enabledButton()->performClick();
    ASSERT_TRUE(Turn([&] { return Generation() > generation && !editor->isApplying(); }));
    EXPECT_EQ("FALSE", Rux()["rollingTier0.live"]);
    EXPECT_EQ("Disabled", category->status());
    EXPECT_EQ("SnapWarden is disabled.", editor->tierSetDescription());
}

// Five clicks within half a second save the maximum once, with the last value.
TEST_F(KXVMSettingsCategoryAutosaveTest, FiveQuickStepperClicksSaveOnce)
{
    Show();
    const int generation = Generation();
    for (int i = 0; i < 5; i++) {
        ClickStepperUp();
    }
    EXPECT_EQ(11, editor->maximum());
    EXPECT_EQ("11", editor->maxTextField()->stringValue());
    EXPECT_TRUE(editor->applyScheduled());
    EXPECT_EQ(generation, Generation()) << "saved before the delay";
    ASSERT_TRUE(Turn([&] { return Generation() > generation; }));
    EXPECT_EQ(11, StoredMaximum());
    Wait(0.8);
    EXPECT_EQ(generation + 1, Generation());
}

// Closed within the delay, the view still saves the maximum.
TEST_F(KXVMSettingsCategoryAutosaveTest, ClosingWithinTheDelayStillSaves)
{
    Show();
    const int generation = Generation();
    ClickStepperUp();
    ASSERT_TRUE(editor->applyScheduled());
    Close();
    ASSERT_TRUE(Turn([&] { return Generation() > generation; }));
    EXPECT_EQ(7, StoredMaximum());
    Wait(0.5);  // the item's end of the save
}

// The field gives up the focus only for a whole number from 1 to 100; a refused text keeps the
// formatter's message and changes nothing.
TEST_F(KXVMSettingsCategoryAutosaveTest, TypedMaximaOutsideOneToAHundredAreRefused)
{
    Show();
    const std::string refusal =
        "Ombrix Halvar can only keep up to 100 SnapWarden snapshots. "
        "Please enter a number between 1 and 100.";
    struct Case {
        const char *typed;
        bool taken;
    } cases[] = {{"0", false},   {"101", false}, {"", false},
                 {"abc", false}, {"2.5", false}, {"99999999999999999999", false},
                 {"100", true},  {"1", true}};
    KXVMAutosaveMaximumField *field = editor->maxTextField();
    for (const Case &c : cases) {
        field->selectText(nullptr);
        ASSERT_NE(nullptr, field->currentEditor()) << c.typed;
        field->clearText();
        field->insertText(c.typed);
        EXPECT_EQ(c.taken, window->makeFirstResponder(nullptr)) << c.typed;
        if (c.taken) {
            EXPECT_EQ("", field->lastRefusal()) << c.typed;
            EXPECT_EQ(atoi(c.typed), editor->maximum()) << c.typed;
        } else {
            EXPECT_EQ(refusal, field->lastRefusal()) << c.typed;
            EXPECT_NE(nullptr, field->currentEditor()) << c.typed;
            EXPECT_EQ(6, editor->maximum()) << c.typed;
            // Corrected, the text is taken.
            field->clearText();
            field->insertText("6");
            EXPECT_TRUE(window->makeFirstResponder(nullptr)) << c.typed;
        }
        field->endEditing();
    }
    // The last maximum taken is saved.
    const int generation = Generation();
    ASSERT_TRUE(Turn([&] { return Generation() > generation && !editor->isApplying(); }));
    EXPECT_EQ(1, StoredMaximum());
}

}  // namespace
