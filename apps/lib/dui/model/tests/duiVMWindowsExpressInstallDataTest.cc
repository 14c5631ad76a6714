// The Glide Start answers: the rules each guest brings, the validators with the messages they
// give, and the validity flag the assistant's button follows.
#include <gtest/gtest.h>

#include <string>

#include "cuiGuestOSTable.h"
#include "duiHost.h"
#include "duiVMWindowsExpressInstallData.h"
#include "foundationText.h"
#include "nsTextOrNil.h"

using ns::String;
using ombrix::test::TextOrNil;

namespace {

std::string Description(NSError *error)
{
    return error != nullptr ? error->localizedDescription() : "(none)";
}

// The recovery suggestion is looked up in the error's user info. A null error, a null dictionary,
// a missing entry and an entry that is no string all end as a null text, which TextOrNil turns
// into a printable value.
std::string Suggestion(NSError *error)
{
    auto *text = error != nullptr && error->userInfo() != nullptr
                     ? dynamic_cast<NSString *>(
                           error->userInfo()->objectForKey(NSLocalizedRecoverySuggestionErrorKey))
                     : nullptr;
    return TextOrNil(text);
}

// Holds the one record a test works on. Tests get it either from Make, which also applies a
// guest's rules, or by a bare init when the untouched defaults are wanted.
class ExpressInstallDataTest : public ::testing::Test {
protected:
    // Runs after a failed ASSERT too, so the tests never release the record themselves.
    void TearDown() override
    {
        // The pointer is still null when a test made no record, as in GuessRecordsOwnTheirTexts.
        NSRelease(data);
        pool.drain();
    }
    // The result is autoreleased: it belongs to the pool and must not be released by the caller.
    DUIGuestOSInfo *Guest(const char *key, const char *family)
    {
        cui::GuestOSInfo info;
        info.key = key;
        info.family = family;
        return static_cast<DUIGuestOSInfo *>(
            (new DUIGuestOSInfo)->initWithCUIGuestOSInfo(info)->autorelease());
    }
    // A fresh record with the rules of the guest and medium.
    void Make(const char *key, const char *family, DUIGuessGuestInfo guess = {})
    {
        // Tables call this once per row. Giving up the previous record here keeps one row's
        // answers from reaching the next; on the first call the pointer is null.
        NSRelease(data);
        data = (new DUIVMWindowsExpressInstallData)->init();
        // Names already given keep the account's own names out of the rules under test.
        data->setUserName(String("Someone"));
        // The login name also counts as an answer: the Linux half of the validity test starts with
        // it filled in and clears it last to see the flag fall.
        data->setShortUserName(String("someone"));
        data->setGuessInfoDependentValues(guess, Guest(key, family));
    }
    // A medium that passes both Linux conditions tested below: sub 2 is supported where sub 3 is
    // not, and version 9.04 brings the minimum password length of 8 where 8.10 has none.
    static DUIGuessGuestInfo Ubuntu9()
    {
        DUIGuessGuestInfo guess;
        guess.osKey = "ubuntu";
        guess.sub = 2;
        guess.versionString = "9.04";
        return guess;
    }

    NSAutoreleasePool pool;
    // Owned by the fixture; a test that assigns it directly must do so while it is still null, or
    // the earlier record leaks.
    DUIVMWindowsExpressInstallData *data = nullptr;
};

// No guest is applied here, so the label, the key question and the popup state are what init alone
// leaves.
TEST_F(ExpressInstallDataTest, ANewRecordWantsANameAndIsTitledForWindows)
{
    data = (new DUIVMWindowsExpressInstallData)->init();
    EXPECT_FALSE(data->settingsAreValid());
    EXPECT_EQ("Windows Glide Start", TextOrNil(data->glideStartTabViewLabel()));
    EXPECT_TRUE(data->hasProductKey());
    EXPECT_EQ(1, data->sharedFolderPopupState());
    // With express install off the missing name no longer matters, and the flag turns true with
    // nothing filled in.
    data->setUseExpressInstall(false);
    EXPECT_TRUE(data->settingsAreValid());
}

// Each validator over hostile and ordinary values: whether it passes, the value it leaves
// and the title of its refusal.
TEST_F(ExpressInstallDataTest, TheValidatorsAsATable)
{
    // Selects the validator a row is sent through.
    enum Field { Name, Login, Password, Key };
    struct Row {
        const char *what;
        const char *guest;
        Field field;
        std::string value;
        bool passes;
        // In a refused row nullptr means that the value is not compared at all; only in a passing
        // row does it stand for nil.
        const char *left;   // the value after validation; nullptr for nil
        std::string title;  // the refusal's description; empty: not checked
    };
    // The two sides of the winxppro limit: 50 characters pass and 51 do not. Rows keep only a
    // pointer in left, so these strings need names and must outlive the table; c_str() of a
    // temporary would dangle.
    const std::string xpName50(50, 'a');
    const std::string xpName51(51, 'a');
    // Five groups of five letters and four hyphens make 29 characters.
    const std::string key29 = "ABCDE-FGHIJ-KLMNO-PQRST-UVWXY";
    // Some rows fix the order of the checks. "Root" has a capital and is also a reserved word, and
    // the character message must win. " eight888 " is trimmed first, leaving exactly the 8
    // characters required. "Administrator2" falls to a prefix rule, while "GUEST" is matched as a
    // whole name, so "guests2" passes. The literal "a\x01" is split before "b" because a hex
    // escape would otherwise take the b as another digit.
    const Row rows[] = {
        {"trimmed", "winxppro", Name, "  Bob Smith\n", true, "Bob Smith", ""},
        {"reserved prefix any case", "winxppro", Name, "Administrator2", false, "Administrator2",
         "\"Administrator2\" is a reserved name."},
        {"reserved name", "winxppro", Name, "GUEST", false, "GUEST",
         "\"GUEST\" is a reserved name."},
        {"longer than a reserved name", "winxppro", Name, "guests2", true, "guests2", ""},
        {"only the older list", "winxppro", Name, "gast", false, "gast",
         "\"gast\" is a reserved name."},
        {"newer list", "winvista", Name, "gast", true, "gast", ""},
        {"forbidden character", "winxppro", Name, "a:b", false, "a:b",
         "\"a:b\" includes illegal characters."},
        {"non-ASCII refused", "winxppro", Name, "Jos\xc3\xa9", false, "Jos\xc3\xa9",
         "\"Jos\xc3\xa9\" includes non-English characters."},
        {"non-ASCII allowed", "winvista", Name, "Jos\xc3\xa9", true, "Jos\xc3\xa9", ""},
        {"control character", "winvista", Name,
         "a\x01"
         "b",
         false,
         "a\x01"
         "b",
         "\"a\x01"
         "b\" includes non-English characters."},
        {"longest", "winxppro", Name, xpName50, true, xpName50.c_str(), ""},
        {"too long", "winxppro", Name, xpName51, false, xpName51.c_str(),
         "\"" + xpName51 + "\" is too long."},
        {"too long for the newer", "winvista", Name, std::string(21, 'b'), false, nullptr, ""},
        {"capital before reserved", "ubuntu", Login, "Root", false, "Root",
         "\"Root\" includes illegal characters."},
        {"reserved login", "ubuntu", Login, "root", false, "root", "\"root\" is a reserved name."},
        {"digits", "ubuntu", Login, "r00t", true, "r00t", ""},
        {"login too long", "ubuntu", Login, std::string(33, 'x'), false, nullptr, ""},
        {"underscore", "ubuntu", Login, "a_b", false, "a_b",
         "\"a_b\" includes illegal characters."},
        {"short password", "ubuntu", Password, "seven77", false, "seven77",
         "This password is too short."},
        {"eight", "ubuntu", Password, " eight888 ", true, "eight888", ""},
        {"blank password", "ubuntu", Password, "   ", true, nullptr, ""},
        {"password too long", "ubuntu", Password, std::string(128, 'p'), false, nullptr,
         "This password is too long."},
        {"password non-ASCII", "ubuntu", Password, "p\xc3\xa4sswords", false, nullptr,
         "This password includes non-English characters."},
        {"key of 29", "winxppro", Key, key29, true, key29.c_str(), ""},
        {"short key offers to go on", "winxppro", Key, "ABCDE", false, "ABCDE",
         "Most versions of Windows require a product key in order to be activated and for "
         "Windows Glide Start to succeed."},
        {"no blank licence: any key", "winnetstandard", Key, "ABCDE", true, "ABCDE", ""},
        {"no key asked: dropped", "ubuntu", Key, key29, true, nullptr, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // The table's only Linux guest is ubuntu, so the key alone decides the family and the
        // medium.
        bool linux = std::string(row.guest) == "ubuntu";
        Make(row.guest, linux ? "linux" : "windows", linux ? Ubuntu9() : DUIGuessGuestInfo{});
        // Passed by address, because a validator may put a trimmed text or nil in its place.
        NSString *value = String(row.value);
        // Must be null again for each row, since a null error is read below as acceptance.
        NSError *error = nullptr;
        bool passed = false;
        switch (row.field) {
            case Name:
                passed = data->validateUserName(&value, &error);
                break;
            case Login:
                passed = data->validateShortUserName(&value, &error);
                break;
            case Password:
                passed = data->validatePassword(&value, &error);
                break;
            case Key:
                passed = data->validateProductKey(&value, &error);
                break;
        }
        EXPECT_EQ(row.passes, passed);
        // The answer and the error have to agree: an error is given exactly when the value is
        // refused.
        EXPECT_EQ(row.passes, error == nullptr);
        // A passing row is compared even when left is null: the blank password "   " must come
        // back as "(nil)".
        if (row.left != nullptr || row.passes) {
            EXPECT_EQ(row.left != nullptr ? row.left : "(nil)", TextOrNil(value));
        }
        if (!row.title.empty()) {
            EXPECT_EQ(row.title, Description(error));
        }
    }
}

TEST_F(ExpressInstallDataTest, RefusalsExplainThemselves)
{
    Make("winxppro", "windows");
    // The whole word is typed, but the advice quotes only the prefix that matched, in lower case.
    NSString *value = String("Administrator");
    NSError *error = nullptr;
    EXPECT_FALSE(data->validateUserName(&value, &error));
    EXPECT_EQ(
        "Windows does not allow names that start with \"administra\". Enter a different "
        "name.",
        Suggestion(error));
    value = String("a*b");
    EXPECT_FALSE(data->validateUserName(&value, &error));
    EXPECT_EQ(
        "This field does not allow the following characters:\n'/\\[]\":;|<>+=,?*'\nEnter "
        "a new value.",
        Suggestion(error));

    value = String("ABCDE");
    EXPECT_FALSE(data->validateProductKey(&value, &error));
    auto *options =
        dynamic_cast<NSArray *>(error->userInfo()->objectForKey("NSLocalizedRecoveryOptions"));
    // Stops the test here if the entry is missing or is no array, before options is dereferenced.
    ASSERT_NE(nullptr, options);
    ASSERT_EQ(2, options->count());
    // The position matters as well as the text: going on without a key is option 0 and entering
    // one is option 1.
    EXPECT_EQ("Continue Without Key",
              TextOrNil(dynamic_cast<NSString *>(options->objectAtIndex(0))));
    EXPECT_EQ("Enter Product Key", TextOrNil(dynamic_cast<NSString *>(options->objectAtIndex(1))));
    // Without an error pointer the answer is the same.
    value = String("ABCDE");
    EXPECT_FALSE(data->validateProductKey(&value, nullptr));

    // The 8 in the advice is this guest's minimum length; "abc" has 3 characters.
    Make("ubuntu", "linux", Ubuntu9());
    value = String("abc");
    EXPECT_FALSE(data->validatePassword(&value, &error));
    EXPECT_EQ("This field does not allow values shorter than 8 characters. Enter a longer value.",
              Suggestion(error));
}

TEST_F(ExpressInstallDataTest, TheRulesFollowTheGuest)
{
    struct Row {
        const char *key;
        const char *family;
        DUIGuessGuestInfo guess;
        bool hidePassword;
        bool loginEditable;
        bool hasKey;
        bool mediaRequired;
        int minPassword;
        const char *nameLabel;
        const char *loginLabel;
        const char *tab;
    };
    // Differs from Ubuntu9 in the version text only, so the last two rows show that the version
    // alone moves the minimum password length between 0 and 8.
    DUIGuessGuestInfo ubuntu8 = Ubuntu9();
    ubuntu8.versionString = "8.10";
    const Row rows[] = {
        {"winxphome",
         "windows",
         {},
         true,
         false,
         true,
         false,
         0,
         "Display Name:",
         "Account Type:",
         "Windows Glide Start"},
        {"winxppro",
         "windows",
         {},
         false,
         false,
         true,
         false,
         0,
         "Display Name:",
         "Account Type:",
         "Windows Glide Start"},
        {"winvista",
         "windows",
         {},
         false,
         false,
         true,
         false,
         0,
         "Account Name:",
         "Account Type:",
         "Windows Glide Start"},
        {"ubuntu", "linux", Ubuntu9(), false, true, false, true, 8,
         "Display Name:", "Account Name:", "Linux Glide Start"},
        {"ubuntu", "linux", ubuntu8, false, true, false, true, 0,
         "Display Name:", "Account Name:", "Linux Glide Start"},
    };
    for (const Row &row : rows) {
        // The version is part of the trace because two rows share the key ubuntu.
        SCOPED_TRACE(std::string(row.key) + " " + row.guess.versionString);
        Make(row.key, row.family, row.guess);
        EXPECT_EQ(row.hidePassword, data->hidePasswordField());
        EXPECT_EQ(row.loginEditable, data->shortUserNameEditable());
        EXPECT_EQ(row.hasKey, data->hasProductKey());
        EXPECT_EQ(row.mediaRequired, data->installMediaIsRequired());
        EXPECT_EQ(row.minPassword, data->minPasswordLength());
        EXPECT_EQ(row.nameLabel, TextOrNil(data->userNameLabel()));
        EXPECT_EQ(row.loginLabel, TextOrNil(data->shortUserNameLabel()));
        EXPECT_EQ(row.tab, TextOrNil(data->glideStartTabViewLabel()));
    }
    // A family without rules keeps the rules it had; only the names change.
    Make("ubuntu", "linux", Ubuntu9());
    // Applied to the existing record on purpose: Make would start a new one, and the 8 expected
    // below could not be left over from Ubuntu.
    data->setGuessInfoDependentValues({}, Guest("darwin10", "darwin"));
    EXPECT_EQ("Darwin Glide Start", TextOrNil(data->glideStartTabViewLabel()));
    EXPECT_EQ(8, data->minPasswordLength());
}

// The validity flag over the answers, the password rules included.
TEST_F(ExpressInstallDataTest, SettingsAreValidFollowsEveryAnswer)
{
    Make("winxppro", "windows");
    // A product key is asked and none is complete, but a blank licence is allowed.
    EXPECT_TRUE(data->allowBlankLicense());
    EXPECT_TRUE(data->settingsAreValid());
    // A key marked invalid blocks the settings even while a blank licence is allowed.
    data->setProductKeyIsValid(false);
    EXPECT_FALSE(data->settingsAreValid());
    data->setProductKeyIsValid(true);
    // The key counts as valid again, so what blocks now is that it is incomplete with no blank
    // licence to fall back on.
    data->setAllowBlankLicense(false);
    EXPECT_FALSE(data->settingsAreValid());
    data->setProductKeyIsComplete(true);
    EXPECT_TRUE(data->settingsAreValid());

    // The key question is settled from here on, and only the password pair and the name decide. On
    // Windows a password is optional, but once given it needs its confirmation.
    data->setPassword(String("secret"));
    EXPECT_FALSE(data->settingsAreValid()) << "no confirmation";
    data->setPasswordMatch(String("secret"));
    EXPECT_TRUE(data->settingsAreValid());
    data->setPassword(String(""));
    EXPECT_EQ("", TextOrNil(data->passwordMatch()))
        << "clearing the password clears the confirmation";
    EXPECT_TRUE(data->settingsAreValid());
    data->setUserName(String(""));
    EXPECT_FALSE(data->settingsAreValid());

    // Linux: a login name and a password are required.
    Make("ubuntu", "linux", Ubuntu9());
    // Make has filled in both names, so the missing password is what keeps the flag down.
    EXPECT_FALSE(data->settingsAreValid());
    // Exactly 8 characters, the shortest password this guest takes.
    data->setPassword(String("eight888"));
    data->setPasswordMatch(String("eight888"));
    EXPECT_TRUE(data->settingsAreValid());
    data->setShortUserName(nullptr);
    EXPECT_FALSE(data->settingsAreValid());
}

TEST_F(ExpressInstallDataTest, AConfirmationNeedsAPasswordAndMustMatchIt)
{
    Make("winxppro", "windows");
    NSString *value = String("typed");
    // Passing does not mean the text was kept: with no password to confirm, the validator accepts
    // it and sets the value to nil.
    EXPECT_TRUE(data->validatePasswordMatch(&value, nullptr));
    EXPECT_EQ(nullptr, value) << "dropped without a password";
    data->setPassword(String("secret"));
    NSError *error = nullptr;
    // Differs from the password only in the case of its last letter, so the comparison must be
    // case-sensitive.
    value = String("secreT");
    EXPECT_FALSE(data->validatePasswordMatch(&value, &error));
    EXPECT_EQ("Password confirmation failed.", Description(error));
    // The blanks are trimmed before the comparison, and the trimmed text is handed back.
    value = String(" secret ");
    EXPECT_TRUE(data->validatePasswordMatch(&value, nullptr));
    EXPECT_EQ("secret", TextOrNil(value));
    // An empty confirmation passes although a password is set. The validator refuses only a wrong
    // text; a missing one is caught by settingsAreValid.
    value = String("");
    EXPECT_TRUE(data->validatePasswordMatch(&value, nullptr));
}

// Which guest and medium Glide Start serves.
TEST_F(ExpressInstallDataTest, SupportsGuess)
{
    struct Row {
        const char *what;
        // nullptr stands for a medium that was not recognised; osKey is then left without a value.
        const char *recognised;
        int sub;
        const char *picked;
        const char *family;
        bool supported;
    };
    // A Windows guest is judged by the pick, with or without a medium. A Linux guest also needs a
    // recognised medium with the same key: ubuntu on the medium does not support a picked rhel5.
    // The first row differs in letter case between "winXPPro" and "winxppro" and must still be
    // supported.
    const Row rows[] = {
        {"recognised and picked", "winXPPro", 0, "winxppro", "windows", true},
        {"picked without a medium", nullptr, 0, "winvista", "windows", true},
        {"another Windows picked", "winXPPro", 9, "winvista", "windows", true},
        {"Windows not ready", nullptr, 0, "win98", "windows", false},
        {"Linux picked by hand", "ubuntu", 2, "rhel5", "linux", false},
        {"Linux recognised", "ubuntu", 2, "ubuntu", "linux", true},
        {"old Ubuntu desktop", "ubuntu", 3, "ubuntu", "linux", false},
        {"Linux without a medium", nullptr, 0, "ubuntu", "linux", false},
    };
    data = (new DUIVMWindowsExpressInstallData)->init();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        DUIGuessGuestInfo guess;
        if (row.recognised != nullptr) {
            guess.osKey = row.recognised;
        }
        guess.sub = row.sub;
        EXPECT_EQ(row.supported, data->supportsGuess(guess, Guest(row.picked, row.family)));
    }
    // With no guest picked the answer is no, not a crash.
    EXPECT_FALSE(data->supportsGuess({}, nullptr));
}

TEST_F(ExpressInstallDataTest, TheLevelKeysFollowTheLevel)
{
    // Counts notices without looking at the key path, so the test checks their total and not which
    // key each one was for.
    struct Observer : NSObject {
        int heard = 0;
        void observeValueForKeyPath(const std::string &, id) override { heard++; }
    };
    data = (new DUIVMWindowsExpressInstallData)->init();
    Observer *observer = new Observer;
    // These keys are derived from the level. The observer is not registered for integrationLevel
    // itself, so the 3 notices expected below come from one change reaching all three dependents.
    for (const char *key : {"isSeamless", "isSecure", "isValidIntegrationLevel"}) {
        data->addObserver(observer, key);
    }
    // Set by key with a boxed number, the path on which a null value can also arrive, as it does
    // further down.
    data->setValueForKey(NSNumber::numberWithInt(1), "integrationLevel");
    EXPECT_EQ(3, observer->heard);
    EXPECT_TRUE(data->isSeamless());
    EXPECT_TRUE(data->isValidIntegrationLevel());
    // An empty value for a scalar key changes nothing.
    data->setValueForKey(nullptr, "integrationLevel");
    EXPECT_EQ(1, data->integrationLevel());
    // The record lives until TearDown, so the observer is taken off every key before its own
    // reference is given up.
    for (const char *key : {"isSeamless", "isSecure", "isValidIntegrationLevel"}) {
        data->removeObserver(observer, key);
    }
    observer->release();
}

// The record copies what the recogniser found and keeps it after the source is gone.
TEST_F(ExpressInstallDataTest, GuessRecordsOwnTheirTexts)
{
    // Declared outside the block so that it outlives both the record and the string the record
    // points into.
    DUIGuessGuestInfo copy;
    {
        std::string key = "winVista";
        // Zeroed, so guestKey64 stays null and the copy must show it as an absent value, not as an
        // empty text.
        GuessGuestInfo record{};
        record.guestKey = key.c_str();
        record.variant = 9;
        snprintf(record.version, sizeof record.version, "6.0");
        snprintf(record.language, sizeof record.language, "de-DE");
        copy = DUIGuessGuestInfo::FromRecord(record);
        // Changes the text behind record.guestKey. A copy that had kept only the pointer could no
        // longer give "winVista".
        key.assign("overwritten");
    }
    EXPECT_EQ("winVista", copy.osKey.value_or(""));
    EXPECT_FALSE(copy.osKey64.has_value());
    // The way back: an absent key becomes a null pointer again, and the number and both fixed-size
    // texts return unchanged.
    GuessGuestInfo back = copy.Record();
    EXPECT_STREQ("winVista", back.guestKey);
    EXPECT_EQ(nullptr, back.guestKey64);
    EXPECT_EQ(9, back.variant);
    EXPECT_STREQ("6.0", back.version);
    EXPECT_STREQ("de-DE", back.language);
}

}  // namespace
