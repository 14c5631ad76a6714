// Key mappings: the two sides of a mapping (modifiers, scan codes, a letter, a mouse button or
// an application command) with their text form, the mapping string; mappings stored in a
// keyboard-and-mouse profile of the user's preferences, read-only cached mappings, and the
// mapping tables of keyboard layouts, which ship as CSV files. Main thread only.
#pragma once

#include "foundationValues.h"
#include "keyboardLayouts.h"

class DUIKeyboardAndMouseMappingInfo;

// Modifier mask bits; the layout files add ALT-GR.
#define DUI_MODIFIER_ALT 0x1
#define DUI_MODIFIER_CONTROL 0x2
#define DUI_MODIFIER_SHIFT 0x4
#define DUI_MODIFIER_GUI 0x8
#define DUI_MODIFIER_ALT_GR 0x10

// Mapping types.
enum DUIMappingType {
    DUIMappingTypeKey = 0,
    DUIMappingTypeMouseShortcut = 1,
    DUIMappingTypeApplicationShortcut = 2,
};

namespace duiProtocol {

class DUIKeyboardAndMouseMappingInfo {
public:
    virtual NSString *applicationCommandID() const = 0;
    virtual void setApplicationCommandID(NSString *commandID) = 0;
    virtual int mouseButton() const = 0;
    virtual void setMouseButton(int button) = 0;
    virtual int modifierMask() const = 0;
    virtual void setModifierMask(int mask) = 0;
    virtual UniChar character() const = 0;
    virtual void setCharacter(UniChar character) = 0;
    // Numbers: virtual scan codes in order.
    virtual NSMutableArray *scancodes() const = 0;
    virtual void setScancodes(NSArray *scancodes) = 0;
    virtual bool isHostMapping() const = 0;

protected:
    ~DUIKeyboardAndMouseMappingInfo() = default;
};

class DUIKeyboardAndMouseMapping {
public:
    virtual bool enabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    // Autoreleased; nil when the side cannot be read.
    virtual ::DUIKeyboardAndMouseMappingInfo *hostMappingInfo() const = 0;
    virtual void setHostMappingInfo(::DUIKeyboardAndMouseMappingInfo *info) = 0;
    virtual ::DUIKeyboardAndMouseMappingInfo *guestMappingInfo() const = 0;
    virtual void setGuestMappingInfo(::DUIKeyboardAndMouseMappingInfo *info) = 0;
    virtual int mappingType() const = 0;
    virtual bool isEditable() const = 0;

protected:
    ~DUIKeyboardAndMouseMapping() = default;
};

}  // namespace duiProtocol

// The mapping protocol of a mapping object, or null.
duiProtocol::DUIKeyboardAndMouseMapping *DUIMappingOf(id object);

class DUIKeyboardAndMouseMappingInfo : public NSObject,
                                       public duiProtocol::DUIKeyboardAndMouseMappingInfo {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Nil (the object released) for an invalid string; a nil string gives an empty info.
    DUIKeyboardAndMouseMappingInfo *initWithMappingString(NSString *mappingString,
                                                          bool isHostMapping);
    // Autoreleased; see initWithMappingString.
    static DUIKeyboardAndMouseMappingInfo *infoWithMappingString(NSString *mappingString,
                                                                 bool isHostMapping);
    // Command, "Mouse%d", ALT CONTROL SHIFT GUI, "0x%x" per scan code, the letter.
    NSString *mappingString() const;

    NSString *applicationCommandID() const override { return applicationCommandID_.get(); }
    void setApplicationCommandID(NSString *commandID) override;
    int mouseButton() const override { return mouseButton_; }
    void setMouseButton(int button) override { mouseButton_ = button; }
    int modifierMask() const override { return modifierMask_; }
    void setModifierMask(int mask) override { modifierMask_ = mask; }
    UniChar character() const override { return character_; }
    void setCharacter(UniChar character) override { character_ = character; }
    NSMutableArray *scancodes() const override { return scancodesArray_.get(); }
    void setScancodes(NSArray *scancodes) override;
    bool isHostMapping() const override { return isHostMapping_; }

    id copyWithZone(void *zone) override;
    bool isEqual(id other) const override;
    std::string description() const override;

protected:
    ~DUIKeyboardAndMouseMappingInfo() override;

private:
    bool parseToken(const std::string &token);

    NSHolder<NSString> applicationCommandID_;
    int mouseButton_ = 0;
    int modifierMask_ = 0;
    UniChar character_ = 0;
    NSHolder<NSMutableArray> scancodesArray_;
    bool isHostMapping_ = false;
};

// A mapping stored in a profile of the preferences model: every question reads the store,
// every change writes the whole mapping in one request.
class DUIKeyboardAndMouseMapping : public NSObject, public duiProtocol::DUIKeyboardAndMouseMapping {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Nil (released) when the stored guest string is missing or invalid.
    DUIKeyboardAndMouseMapping *initWithExistingMappingKey(NSNumber *mappingKey,
                                                           NSString *profileKey);
    DUIKeyboardAndMouseMapping *initAsNewMapping(NSString *profileKey,
                                                 DUIKeyboardAndMouseMappingInfo *hostMappingInfo,
                                                 DUIKeyboardAndMouseMappingInfo *guestMappingInfo,
                                                 bool enabled);
    // The key is one above the profile's largest stored key (0 for the first).
    DUIKeyboardAndMouseMapping *initAsNewMapping(NSString *profileKey, NSString *fromHost,
                                                 NSString *toGuest, bool enabled);

    NSNumber *mappingKey() const { return mappingKey_.get(); }
    NSString *profileKey() const { return profileKey_.get(); }

    bool enabled() const override;
    void setEnabled(bool enabled) override;
    DUIKeyboardAndMouseMappingInfo *hostMappingInfo() const override;
    void setHostMappingInfo(DUIKeyboardAndMouseMappingInfo *info) override;
    DUIKeyboardAndMouseMappingInfo *guestMappingInfo() const override;
    void setGuestMappingInfo(DUIKeyboardAndMouseMappingInfo *info) override;
    int mappingType() const override;
    // NO for the shortcuts of "Grab" and "Ungrab".
    bool isEditable() const override;

    bool isEqual(id other) const override;
    std::string description() const override;

protected:
    ~DUIKeyboardAndMouseMapping() override;

private:
    void store(bool enabled, const std::string &fromHost, const std::string &toGuest);
    std::string storedString(bool host) const;

    NSHolder<NSNumber> mappingKey_;
    NSHolder<NSString> profileKey_;
};

// A read-only mapping: always enabled, never editable.
class DUICachedMapping : public NSObject, public duiProtocol::DUIKeyboardAndMouseMapping {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    DUICachedMapping *initWithHostMappingInfo(DUIKeyboardAndMouseMappingInfo *host,
                                              DUIKeyboardAndMouseMappingInfo *guest);
    bool enabled() const override { return true; }
    void setEnabled(bool) override {}
    DUIKeyboardAndMouseMappingInfo *hostMappingInfo() const override;
    void setHostMappingInfo(DUIKeyboardAndMouseMappingInfo *info) override;
    DUIKeyboardAndMouseMappingInfo *guestMappingInfo() const override;
    void setGuestMappingInfo(DUIKeyboardAndMouseMappingInfo *info) override;
    int mappingType() const override;
    bool isEditable() const override { return false; }

protected:
    ~DUICachedMapping() override;

private:
    NSHolder<DUIKeyboardAndMouseMappingInfo> host_;
    NSHolder<DUIKeyboardAndMouseMappingInfo> guest_;
};

// The mapping tables of one keyboard layout, read from its CSV file.
class DUIKeyboardAndMouseLocalizedMappings : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The layout ids that have a file; built on the first call and kept (nil when the folder
    // cannot be listed).
    static NSArray *allMappingLanguages();
    // The current layout's id when it has a file, else nil.
    static NSString *languageForCurrentKeyboardLayout();
    static NSString *displayNameForLanguage(NSString *language);
    // The tables of a listed layout; nil for any other id or an unreadable file.
    static DUIKeyboardAndMouseLocalizedMappings *mappingsForLanguage(NSString *language);

    // Nil (released) when the file cannot be read.
    DUIKeyboardAndMouseLocalizedMappings *initWithContentsOfFile(NSString *path);
    // Dictionaries of numbers: "fromModifierMask", "fromKey", "toModifierMask", "toKey".
    NSArray *mappingInfoList() const { return mappingInfoList_.get(); }
    void setMappingInfoList(NSArray *list);
    // DUICachedMapping objects, autoreleased.
    NSArray *convertToDUIMappings() const;
    // ALT-GR becomes right Alt (scan code 312) before the key; the key is a HID usage of the
    // keyboard page.
    static DUIKeyboardAndMouseMappingInfo *keyMappingInfoForModifierMask(int mask, uint32 key,
                                                                         bool isHostMapping);

    // The parser's steps.
    static NSArray *parseFileContents(const std::string &contents);
    static std::vector<std::string> splitLine(const std::string &line);
    static std::string normalizeValue(const std::string &value);
    static bool isValidLineValues(const std::vector<std::string> &values);
    static bool parseValueAsModifierMask(const std::string &value, int *mask);
    static bool parseValueAsKey(const std::string &value, uint32 *key);

protected:
    ~DUIKeyboardAndMouseLocalizedMappings() override;

private:
    NSHolder<NSArray> mappingInfoList_;
};

// The scan-code tables, built once before the first conversion.
void DUIKeyMappingsInitScancodeTables();
