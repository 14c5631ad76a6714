#include "cuiEnumText.h"

#include <stdlib.h>

#include <iterator>

#include "log.h"
#include "unicode.h"

namespace cui {

namespace {

struct EnumWord {
    int value;
    const char *word;
};

// Words are tried in row order; a value's word is that of its first row.
struct EnumTable {
    const char *toName;
    const char *fromName;
    const EnumWord *rows;
    size_t count;
};

template <size_t N>
constexpr EnumTable MakeTable(const char *toName, const char *fromName, const EnumWord (&rows)[N])
{
    return EnumTable{toName, fromName, rows, N};
}

int FromText(const EnumTable &table, const utf::string &word)
{
    for (size_t i = 0; i < table.count; i++) {
        if (word.ustr().raw() == table.rows[i].word) {
            return table.rows[i].value;
        }
    }
    char *escaped = Unicode_EscapeBuffer(word.c_str(), static_cast<ssize_t>(word.bytes()),
                                         STRING_ENCODING_UTF8);
    Warning("%s: unknown word \"%s\", taken as \"%s\"\n", table.fromName,
            escaped != NULL ? escaped : "", table.rows[0].word);
    free(escaped);
    return table.rows[0].value;
}

utf::string ToText(const EnumTable &table, int value)
{
    for (size_t i = 0; i < table.count; i++) {
        if (table.rows[i].value == value) {
            return table.rows[i].word;
        }
    }
    Warning("%s: unknown value %d, written as \"%s\"\n", table.toName, value, table.rows[0].word);
    return table.rows[0].word;
}

const EnumWord kBuildTypeWords[] = {
    {BUILD_TYPE_DEBUG, "debug"},
    {BUILD_TYPE_RELEASE, "release"},
    {BUILD_TYPE_RELEASE, "default"},
    {BUILD_TYPE_STATS, "stats"},
};
const EnumWord kViewModeWords[] = {
    {VIEW_MODE_WINDOWED, "windowed"},
    {VIEW_MODE_FULLSCREEN, "fullscreen"},
    {VIEW_MODE_SEAMWORK, "seamwork"},
    {VIEW_MODE_NONE, "none"},
};
const EnumWord kMouseModeWords[] = {
    {MOUSE_MODE_AUTOMATIC, "automatic"},
    {MOUSE_MODE_RELATIVE, "relativeMouse"},
    {MOUSE_MODE_ABSOLUTE, "absoluteMouse"},
};
const EnumWord kScreenCaptureFormatWords[] = {
    {SCREEN_CAPTURE_FORMAT_PNG, "png"},
    {SCREEN_CAPTURE_FORMAT_BMP, "bmp"},
};
const EnumWord kResourceSigningModeWords[] = {
    {RESOURCE_SIGNING_MODE_NONE, "none"},
    {RESOURCE_SIGNING_MODE_SCRIPTS, "scripts"},
    {RESOURCE_SIGNING_MODE_ALL_RESOURCES, "allResources"},
};
const EnumWord kSortOrderWords[] = {
    {SORT_ORDER_NONE, "none"},
    {SORT_ORDER_ASCENDING, "ascending"},
    {SORT_ORDER_DESCENDING, "descending"},
};
const EnumWord kHostBufferModeWords[] = {
    {HOST_BUFFER_MODE_AUTOMATIC, "automatic"},
    {HOST_BUFFER_MODE_ENABLED, "enabled"},
    {HOST_BUFFER_MODE_DISABLED, "disabled"},
};
const EnumWord kPageAlignmentWords[] = {
    {PAGE_ALIGNMENT_UNKNOWN, "unknown"},
    {PAGE_ALIGNMENT_ALIGNED, "aligned"},
    {PAGE_ALIGNMENT_UNALIGNED, "unaligned"},
};
const EnumWord kToolsUpgradePolicyWords[] = {
    {TOOLS_UPGRADE_POLICY_MANUAL, "manual"},
    {TOOLS_UPGRADE_POLICY_AT_POWER_CYCLE, "upgradeAtPowerCycle"},
    {TOOLS_UPGRADE_POLICY_USE_GLOBAL, "useGlobal"},
};
const EnumWord kExitBehaviorWords[] = {
    {EXIT_BEHAVIOR_USER, "user"},
    {EXIT_BEHAVIOR_SUSPEND, "suspend"},
    {EXIT_BEHAVIOR_POWER_OFF, "powerOff"},
};
const EnumWord kKeyboardFilterActionWords[] = {
    {KEYBOARD_FILTER_ACTION_LOG, "log"},
    {KEYBOARD_FILTER_ACTION_USER, "user"},
    {KEYBOARD_FILTER_ACTION_ABORT, "abort"},
};
const EnumWord kSessionOpWords[] = {
    {SESSION_OP_USER, "user"},
    {SESSION_OP_COMMIT, "commit"},
    {SESSION_OP_KEEP, "keep"},
    {SESSION_OP_DISCARD, "discard"},
};
const EnumWord kMediaTypeWords[] = {
    {MEDIA_TYPE_DEFAULT, "default"},
    {MEDIA_TYPE_WIRED, "wired"},
    {MEDIA_TYPE_WIRELESS, "wireless"},
    {MEDIA_TYPE_PREFER_WIRED, "preferWired"},
    {MEDIA_TYPE_PREFER_WIRELESS, "preferWireless"},
};
// The strictest level first: it is what an unknown word or value becomes.
const EnumWord kSignatureCheckingWords[] = {
    {RESOURCE_SIGNING_MODE_ALL_RESOURCES, "allResources"},
    {RESOURCE_SIGNING_MODE_NONE, "none"},
    {RESOURCE_SIGNING_MODE_SCRIPTS, "scripts"},
};

constexpr EnumTable kBuildType =
    MakeTable("cui::BuildTypeToString", "cui::StringToBuildType", kBuildTypeWords);
constexpr EnumTable kViewMode =
    MakeTable("cui::ViewModeToString", "cui::StringToViewMode", kViewModeWords);
constexpr EnumTable kMouseMode =
    MakeTable("cui::MouseModeToString", "cui::StringToMouseMode", kMouseModeWords);
constexpr EnumTable kScreenCaptureFormat =
    MakeTable("cui::ScreenCaptureFormatToString", "cui::StringToScreenCaptureFormat",
              kScreenCaptureFormatWords);
constexpr EnumTable kResourceSigningMode =
    MakeTable("cui::ResourceSigningModeToString", "cui::StringToResourceSigningMode",
              kResourceSigningModeWords);
constexpr EnumTable kSortOrder =
    MakeTable("cui::SortOrderToString", "cui::StringToSortOrder", kSortOrderWords);
constexpr EnumTable kHostBufferMode =
    MakeTable("cui::HostBufferModeToString", "cui::StringToHostBufferMode", kHostBufferModeWords);
constexpr EnumTable kPageAlignment =
    MakeTable("cui::PageAlignmentToString", "cui::StringToPageAlignment", kPageAlignmentWords);
constexpr EnumTable kToolsUpgradePolicy = MakeTable(
    "cui::ToolsUpgradePolicyToString", "cui::StringToToolsUpgradePolicy", kToolsUpgradePolicyWords);
constexpr EnumTable kExitBehavior =
    MakeTable("cui::ExitBehaviorToString", "cui::StringToExitBehavior", kExitBehaviorWords);
constexpr EnumTable kKeyboardFilterAction =
    MakeTable("cui::KeyboardFilterActionToString", "cui::StringToKeyboardFilterAction",
              kKeyboardFilterActionWords);
constexpr EnumTable kSessionOp =
    MakeTable("cui::SessionOpToString", "cui::StringToSessionOp", kSessionOpWords);
constexpr EnumTable kMediaType =
    MakeTable("cui::MediaTypeToString", "cui::StringToMediaType", kMediaTypeWords);
constexpr EnumTable kSignatureChecking = MakeTable(
    "cui::SignatureCheckingToString", "cui::SignatureCheckingFromString", kSignatureCheckingWords);

}  // namespace

utf::string BuildTypeToString(BuildType value)
{
    return ToText(kBuildType, value);
}

BuildType StringToBuildType(const utf::string &word)
{
    return static_cast<BuildType>(FromText(kBuildType, word));
}

utf::string ViewModeToString(ViewMode value)
{
    return ToText(kViewMode, value);
}

ViewMode StringToViewMode(const utf::string &word)
{
    return static_cast<ViewMode>(FromText(kViewMode, word));
}

utf::string MouseModeToString(MouseMode value)
{
    return ToText(kMouseMode, value);
}

MouseMode StringToMouseMode(const utf::string &word)
{
    return static_cast<MouseMode>(FromText(kMouseMode, word));
}

utf::string ScreenCaptureFormatToString(ScreenCaptureFormat value)
{
    return ToText(kScreenCaptureFormat, value);
}

ScreenCaptureFormat StringToScreenCaptureFormat(const utf::string &word)
{
    return static_cast<ScreenCaptureFormat>(FromText(kScreenCaptureFormat, word));
}

utf::string ResourceSigningModeToString(ResourceSigningMode value)
{
    return ToText(kResourceSigningMode, value);
}

ResourceSigningMode StringToResourceSigningMode(const utf::string &word)
{
    return static_cast<ResourceSigningMode>(FromText(kResourceSigningMode, word));
}

utf::string SortOrderToString(SortOrder value)
{
    return ToText(kSortOrder, value);
}

SortOrder StringToSortOrder(const utf::string &word)
{
    return static_cast<SortOrder>(FromText(kSortOrder, word));
}

utf::string HostBufferModeToString(HostBufferMode value)
{
    return ToText(kHostBufferMode, value);
}

HostBufferMode StringToHostBufferMode(const utf::string &word)
{
    return static_cast<HostBufferMode>(FromText(kHostBufferMode, word));
}

utf::string PageAlignmentToString(PageAlignment value)
{
    return ToText(kPageAlignment, value);
}

PageAlignment StringToPageAlignment(const utf::string &word)
{
    return static_cast<PageAlignment>(FromText(kPageAlignment, word));
}

utf::string ToolsUpgradePolicyToString(ToolsUpgradePolicy value)
{
    return ToText(kToolsUpgradePolicy, value);
}

ToolsUpgradePolicy StringToToolsUpgradePolicy(const utf::string &word)
{
    return static_cast<ToolsUpgradePolicy>(FromText(kToolsUpgradePolicy, word));
}

utf::string ExitBehaviorToString(ExitBehavior value)
{
    return ToText(kExitBehavior, value);
}

ExitBehavior StringToExitBehavior(const utf::string &word)
{
    return static_cast<ExitBehavior>(FromText(kExitBehavior, word));
}

utf::string KeyboardFilterActionToString(KeyboardFilterAction value)
{
    return ToText(kKeyboardFilterAction, value);
}

KeyboardFilterAction StringToKeyboardFilterAction(const utf::string &word)
{
    return static_cast<KeyboardFilterAction>(FromText(kKeyboardFilterAction, word));
}

utf::string SessionOpToString(SessionOp value)
{
    return ToText(kSessionOp, value);
}

SessionOp StringToSessionOp(const utf::string &word)
{
    return static_cast<SessionOp>(FromText(kSessionOp, word));
}

utf::string MediaTypeToString(MediaType value)
{
    return ToText(kMediaType, value);
}

MediaType StringToMediaType(const utf::string &word)
{
    return static_cast<MediaType>(FromText(kMediaType, word));
}

ResourceSigningMode SignatureCheckingFromString(const utf::string &word)
{
    return static_cast<ResourceSigningMode>(FromText(kSignatureChecking, word));
}

utf::string SignatureCheckingToString(ResourceSigningMode value)
{
    return ToText(kSignatureChecking, value);
}

}  // namespace cui
