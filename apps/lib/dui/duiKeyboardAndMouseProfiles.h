// Keyboard-and-mouse profiles: named sets of key mappings, mouse shortcuts and application
// shortcuts with three switches and a layout language, kept in the user's preferences. The
// preferences object owns one profile object per stored profile and knows the default and each
// VM's profile. Every question reads the preferences model; every change is written at once.
// Main thread only.
#pragma once

#include <map>
#include <string>

#include "duiKeyMappings.h"
#include "duiTrackableProxy.h"

class DUIVM;
class DUIKeyboardAndMouseProfile;

extern const char *const DUIKeyboardAndMouseProfileChangedNotificaiton;
extern const char *const DUIKeyboardAndMouseMappingChangedNotificaiton;
extern const char *const DUIDefaultKeyboardAndMouseProfileChangedNotificaiton;

// The key of the Mac profile the system creates; further Mac profiles start with it.
extern const char *const DUIMacProfileKey;

namespace duiProtocol {

class DUIKeyboardAndMouseProfile {
public:
    virtual NSString *profileKey() const = 0;
    virtual NSString *profileName() const = 0;
    virtual void setProfileName(NSString *name) = 0;
    virtual bool osShortcutsEnabled() const = 0;
    virtual void setOSShortcutsEnabled(bool enabled) = 0;
    virtual bool keyMappingsEnabled() const = 0;
    virtual void setKeyMappingsEnabled(bool enabled) = 0;
    virtual bool languageSpecificKeyMappingsEnabled() const = 0;
    virtual void setLanguageSpecificKeyMappingsEnabled(bool enabled) = 0;
    virtual NSString *languageSpecificKeyMappingsSelectedLanguage() const = 0;
    virtual void setLanguageSpecificKeyMappingsSelectedLanguage(NSString *language) = 0;
    virtual NSArray *languageSpecificKeyMappings() = 0;
    virtual NSArray *keyMappings() const = 0;
    virtual NSArray *mouseShortcuts() const = 0;
    virtual NSArray *applicationShortcuts() const = 0;
    virtual ::DUIKeyboardAndMouseMapping *mappingByAddingNewKeyMapping(
        ::DUIKeyboardAndMouseMappingInfo *host, ::DUIKeyboardAndMouseMappingInfo *guest,
        bool enabled) = 0;
    virtual void removeKeyMapping(::DUIKeyboardAndMouseMapping *mapping) = 0;
    virtual void keyMappingsRestoreDefaults() = 0;
    virtual void mouseShortcutsRestoreDefaults() = 0;
    virtual void applicationShortcutsRestoreDefaults() = 0;
    virtual bool isMacProfile() const = 0;

protected:
    ~DUIKeyboardAndMouseProfile() = default;
};

class DUIKeyboardAndMousePreferences {
public:
    virtual NSArray *profiles() const = 0;
    virtual ::DUIKeyboardAndMouseProfile *profileForKey(NSString *key) const = 0;
    virtual ::DUIKeyboardAndMouseProfile *profileByAddingNewProfile() = 0;
    virtual void removeProfile(::DUIKeyboardAndMouseProfile *profile) = 0;
    virtual ::DUIKeyboardAndMouseProfile *duplicateProfile(
        ::DUIKeyboardAndMouseProfile *profile) = 0;
    virtual ::DUIKeyboardAndMouseProfile *defaultProfile() const = 0;
    virtual void setDefaultProfile(::DUIKeyboardAndMouseProfile *profile) = 0;
    virtual ::DUIKeyboardAndMouseProfile *profileForVM(DUIVM *vm) const = 0;
    virtual void setProfile(::DUIKeyboardAndMouseProfile *profile, DUIVM *vm) = 0;

protected:
    ~DUIKeyboardAndMousePreferences() = default;
};

}  // namespace duiProtocol

// One default row: {enabled, host mapping string, guest mapping string}.
struct DUIDefaultMapping {
    bool enabled;
    const char *fromHost;
    const char *toGuest;
};

class DUIKeyboardAndMouseProfile : public NSObject,
                                   public duiProtocol::DUIKeyboardAndMouseProfile,
                                   public DUITrackable {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    DUIKeyboardAndMouseProfile *initWithExistingProfileKey(NSString *profileKey);
    // Stores a new profile with the default mappings of its kind (and, when importing, the
    // settings of the older preference keys).
    DUIKeyboardAndMouseProfile *initAsNewProfile(bool importOldPreferences, bool isMacProfile);
    DUIKeyboardAndMouseProfile *initByDuplicatingProfile(DUIKeyboardAndMouseProfile *profile);

    NSString *profileKey() const override { return profileKey_.get(); }
    // Nil when the stored profile is missing.
    NSString *profileName() const override;
    void setProfileName(NSString *name) override;
    // YES when the stored profile is missing.
    bool osShortcutsEnabled() const override;
    void setOSShortcutsEnabled(bool enabled) override;
    bool keyMappingsEnabled() const override;
    void setKeyMappingsEnabled(bool enabled) override;
    // Always NO for a Mac profile.
    bool languageSpecificKeyMappingsEnabled() const override;
    void setLanguageSpecificKeyMappingsEnabled(bool enabled) override;
    NSString *languageSpecificKeyMappingsSelectedLanguage() const override;
    void setLanguageSpecificKeyMappingsSelectedLanguage(NSString *language) override;
    // DUICachedMapping objects of the selected language, else of the current layout; nil
    // while the switch is off or the language has no file.
    NSArray *languageSpecificKeyMappings() override;
    NSArray *keyMappings() const override { return sortedCachedKeyMappings_.get(); }
    NSArray *mouseShortcuts() const override { return sortedCachedMouseShortcuts_.get(); }
    NSArray *applicationShortcuts() const override
    {
        return sortedCachedApplicationShortcuts_.get();
    }
    DUIKeyboardAndMouseMapping *mappingForKey(int mappingKey) const;
    DUIKeyboardAndMouseMapping *mappingByAddingNewKeyMapping(DUIKeyboardAndMouseMappingInfo *host,
                                                             DUIKeyboardAndMouseMappingInfo *guest,
                                                             bool enabled) override;
    void removeKeyMapping(DUIKeyboardAndMouseMapping *mapping) override;
    // Each replaces its list by the defaults of the profile's kind, with keys above every
    // earlier key; a restore asked for while one is being written is dropped.
    void keyMappingsRestoreDefaults() override;
    void mouseShortcutsRestoreDefaults() override;
    void applicationShortcutsRestoreDefaults() override;
    bool isMacProfile() const override;
    // -1 when the profile has no mapping.
    int maxMappingKey() const;

    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy() override;
    std::string description() const override;
    bool isEqual(id other) const override;

protected:
    ~DUIKeyboardAndMouseProfile() override;

private:
    void commonInitializer();
    void commonInitializerReadPreferences();
    void updateSortedLists();
    void removeMappings(const std::vector<DUIKeyboardAndMouseMapping *> &mappings);
    void replaceMappings(NSArray *oldList, const DUIDefaultMapping *rows, int count,
                         bool enableKeyMappings);
    void writeHeader(NSString *name, bool osShortcuts, bool keyMappings, bool languageSpecific,
                     NSString *language);
    void onInputSourceChanged();
    void onSetKeyboardAndMouseProfileDone(id context);
    void onSetKeyboardAndMouseProfileAbort(id context);

    NSHolder<NSString> profileKey_;
    std::map<int, NSHolder<DUIKeyboardAndMouseMapping>> cachedMappings_;
    NSHolder<NSMutableArray> sortedCachedKeyMappings_;
    NSHolder<NSMutableArray> sortedCachedMouseShortcuts_;
    NSHolder<NSMutableArray> sortedCachedApplicationShortcuts_;
    NSHolder<NSArray> cachedLanguageSpecificKeyMappings_;
    NSHolder<NSString> cachedLanguage_;
    bool isSetKeyboardAndMouseProfilePending_ = false;
    DUITrackableProxySlot trackableProxyImpl_;
    int inputSourceObserver_ = 0;
};

class DUIKeyboardAndMousePreferences : public NSObject,
                                       public duiProtocol::DUIKeyboardAndMousePreferences,
                                       public DUITrackable {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Made on first use and kept until the process ends; nil while its init runs.
    static DUIKeyboardAndMousePreferences *sharedKeyboardAndMousePreferences();
    // Loads the stored profiles; on a first start creates a PC profile with the older settings
    // and the Mac profile.
    DUIKeyboardAndMousePreferences *init();

    // By name, ignoring case.
    NSArray *profiles() const override { return sortedCachedProfiles_.get(); }
    DUIKeyboardAndMouseProfile *profileForKey(NSString *key) const override;
    DUIKeyboardAndMouseProfile *profileByAddingNewProfile() override;
    void removeProfile(DUIKeyboardAndMouseProfile *profile) override;
    DUIKeyboardAndMouseProfile *duplicateProfile(DUIKeyboardAndMouseProfile *profile) override;
    DUIKeyboardAndMouseProfile *defaultProfile() const override;
    void setDefaultProfile(DUIKeyboardAndMouseProfile *profile) override;
    // "macProfile", else the default.
    DUIKeyboardAndMouseProfile *defaultMacProfile() const;
    // The VM's own profile when it names a known one, else the default (nil when none).
    DUIKeyboardAndMouseProfile *profileForVM(DUIVM *vm) const override;
    void setProfile(DUIKeyboardAndMouseProfile *profile, DUIVM *vm) override;

    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy() override;

protected:
    ~DUIKeyboardAndMousePreferences() override;

private:
    void ensureDefaultProfile();
    void updateSortedLists();
    void addProfile(DUIKeyboardAndMouseProfile *profile);

    std::map<std::string, NSHolder<DUIKeyboardAndMouseProfile>> cachedProfiles_;
    NSHolder<NSMutableArray> sortedCachedProfiles_;
    DUITrackableProxySlot trackableProxyImpl_;
};
