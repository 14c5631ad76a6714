// The Glide Start answers of the new-VM assistant: the account (names, password), the
// product key, the integration level and the shared folders, checked against the rules of
// the chosen guest (lengths, reserved names, character sets) with messages for the user.
// Serves Windows and Linux guests alike. Main thread only.
#pragma once

#include <optional>
#include <vector>
#include <string>

#include "foundationError.h"
#include "guessGuest.h"

class DUIGuestOSInfo;
struct AutoInstallConfigIllegalName;

extern const char *const DUICreatorBadNameKey;
extern const char *const DUICreatorBadNameIsPrefixKey;

// What the recogniser found on an install medium, as a value that owns its texts, so copies
// between objects of different lifetimes never point into freed memory.
struct DUIGuessGuestInfo {
    std::optional<std::string> osKey;    // unset when nothing was recognised
    std::optional<std::string> osKey64;  // the 64-bit variant's key
    int sub = 0;                         // the medium's edition code
    bool isSecondaryDisc = false;
    std::string versionString;  // at most 31 bytes
    std::string extraInfo;      // the Windows medium's locale; at most 127 bytes

    static DUIGuessGuestInfo FromRecord(const GuessGuestInfo &record);
    // The library's record; its texts point into this value, so it is valid while the value
    // lives unchanged.
    GuessGuestInfo Record() const;
};

class DUIVMWindowsExpressInstallData : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    DUIVMWindowsExpressInstallData *init();

    bool useExpressInstall() const { return mUseExpressInstall; }
    NSString *userName() const { return mUserName.get(); }
    NSString *shortUserName() const { return mShortUserName.get(); }
    NSString *password() const { return mPassword.get(); }
    NSString *passwordMatch() const { return mPasswordMatch.get(); }
    bool allowBlankLicense() const { return mAllowBlankLicense; }
    NSString *productKey() const { return mProductKey.get(); }
    bool supportsUTF8() const { return mSupportsUTF8; }
    int integrationLevel() const { return mIntegrationLevel; }
    bool enableFileSharing() const { return mEnableFileSharing; }
    int sharedFolderPopupState() const { return mSharedFolderPopupState; }
    bool settingsAreValid() const { return mSettingsAreValid; }
    bool productKeyIsValid() const { return mProductKeyIsValid; }
    bool productKeyIsComplete() const { return mProductKeyIsComplete; }
    bool hasProductKey() const { return mHasProductKey; }
    bool installMediaIsRequired() const { return mInstallMediaIsRequired; }
    bool passwordRequired() const { return mPasswordRequired; }
    bool hidePasswordField() const { return mHidePasswordField; }
    int maxShortNameLength() const { return mMaxShortNameLength; }
    int maxNameLength() const { return mMaxNameLength; }
    int minPasswordLength() const { return mMinPasswordLength; }
    int maxPasswordLength() const { return mMaxPasswordLength; }
    NSMutableArray *illegalShortUserNames() const { return mIllegalShortUserNames.get(); }
    NSMutableArray *illegalUserNames() const { return mIllegalUserNames.get(); }
    NSString *glideStartTabViewLabel() const { return mGlideStartTabViewLabel.get(); }
    NSString *familyName() const { return mFamilyName.get(); }
    NSString *userNameLabel() const { return mUserNameLabel.get(); }
    NSString *shortUserNameLabel() const { return mShortUserNameLabel.get(); }
    bool shortUserNameEditable() const { return mShortUserNameEditable; }
    bool isSeamless() const { return mIntegrationLevel == 1; }
    bool isSecure() const { return mIntegrationLevel == 2; }
    bool isValidIntegrationLevel() const { return mIntegrationLevel != 0; }

    // Store, then validateSettings.
    void setUseExpressInstall(bool on);
    void setAllowBlankLicense(bool on);
    void setPasswordRequired(bool on);
    void setProductKeyIsValid(bool on);
    void setProductKeyIsComplete(bool on);
    void setUserName(NSString *name);
    void setShortUserName(NSString *name);
    void setPasswordMatch(NSString *password);
    void setProductKey(NSString *key);
    // An empty or nil password also clears the confirmation.
    void setPassword(NSString *password);
    // Also retitles the tab.
    void setFamilyName(NSString *name);
    // "<family> Glide Start"; nil stays nil.
    void setGlideStartTabViewLabel(NSString *family);
    void setHasProductKey(bool on);
    void setSettingsAreValid(bool on);
    void setHidePasswordField(bool on);
    void setShortUserNameEditable(bool on);
    void setUserNameLabel(NSString *label);
    void setShortUserNameLabel(NSString *label);
    void setIntegrationLevel(int level);
    void setEnableFileSharing(bool on);
    void setSharedFolderPopupState(int state);
    // An empty value bound to a scalar key leaves the key as it is.
    void setNilValueForKey(const std::string &) {}

    bool supportsGuess(const DUIGuessGuestInfo &guess, DUIGuestOSInfo *guest);
    void setGuessInfoDependentValues(DUIGuessGuestInfo guess, DUIGuestOSInfo *guest);
    static void setIllegalNames(NSMutableArray *array, const AutoInstallConfigIllegalName *list);

    // Key-value validation: each may replace *value (trimmed, or nil); a refusal with an
    // error pointer stores the reason for the user.
    bool validateUserName(NSString **value, NSError **error);
    bool validateShortUserName(NSString **value, NSError **error);
    bool validateProductKey(NSString **value, NSError **error);
    bool validatePassword(NSString **value, NSError **error);
    bool validatePasswordMatch(NSString **value, NSError **error);

    // The checks behind them.
    bool checkForValidEncoding(NSString *value, bool isPassword, NSError **error);
    bool checkPassword(NSString *value, int minLength, NSError **error);
    bool checkString(NSString *value, int maxLength, bool isPassword, NSError **error);
    bool checkStringForBadCharacters(NSString *value, const std::string &characters,
                                     NSError **error);
    bool checkStringForUsernameCharacters(NSString *value, NSError **error);
    bool checkStringForBadName(NSString *value, NSArray *names, NSError **error);

    void validateSettings();

    std::vector<std::string> keyPathsForValuesAffectingValueForKey(
        const std::string &key) const override;
    // Every setter announces its own change.
    bool automaticallyNotifiesObserversForKey(const std::string &) const override { return false; }

protected:
    ~DUIVMWindowsExpressInstallData() override;

private:
    void storeObject(NSHolder<NSString> &field, NSString *value, const char *key);
    void storeFlag(bool &field, bool value, const char *key);

    bool mUseExpressInstall = true;
    NSHolder<NSString> mUserName;
    NSHolder<NSString> mShortUserName;
    NSHolder<NSString> mPassword;
    NSHolder<NSString> mPasswordMatch;
    bool mAllowBlankLicense = false;
    NSHolder<NSString> mProductKey;
    bool mSupportsUTF8 = false;
    int mIntegrationLevel = 0;
    bool mEnableFileSharing = true;
    int mSharedFolderPopupState = 1;
    bool mSettingsAreValid = false;
    bool mProductKeyIsValid = true;
    bool mProductKeyIsComplete = false;
    bool mHasProductKey = true;
    bool mInstallMediaIsRequired = false;
    bool mPasswordRequired = false;
    bool mHidePasswordField = false;
    int mMaxShortNameLength = 0;
    int mMaxNameLength = 0;
    int mMinPasswordLength = 0;
    int mMaxPasswordLength = 0;
    NSHolder<NSMutableArray> mIllegalShortUserNames;
    NSHolder<NSMutableArray> mIllegalUserNames;
    NSHolder<NSString> mGlideStartTabViewLabel;
    NSHolder<NSString> mFamilyName;
    NSHolder<NSString> mUserNameLabel;
    NSHolder<NSString> mShortUserNameLabel;
    bool mShortUserNameEditable = false;
};

// The Mac account's full name and login name ("" when unknown).
std::string DUIFullUserName();
std::string DUIUserName();
