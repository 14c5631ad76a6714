// The guest agent's requests: every length and field is bounded by the request's size and the
// field's width, since the bytes come from the guest.
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <string>
#include <vector>

#include "codeset.h"
#include "config.h"
#include "cryptoRandom.h"
#include "hostinfo.h"
#include "log.h"
#include "msg.h"
#include "policyAction.h"
#include "policyImcSnapshot.h"
#include "policyImgCust.h"
#include "policyInt.h"
#include "str.h"
#include "utilMem.h"

namespace {

// Internal results of the handlers.
enum { HANDLED = 0, FAILED = 8, FINISHED = 10 };
// Reasons recorded with a failed step.
enum { REASON_NO_VALUE = 1, REASON_MISSING_ARG = 3, REASON_PROCESSING = 5, REASON_DUDO = 7,
       REASON_MALFORMED = 9 };

// A request must carry exactly this number at offset 4; see PreCheck.
const uint32 kMajorVersion = 4;
// The header has the request type at offset 0 and the major version at offset 4, and a handler's
// own fields begin at 12. Requests without fields must be exactly this long.
const size_t kHeaderSize = 12;
// 12 for the header, 32 for the step name, 4 for the status and 224 for the description make 272.
const size_t kStepReportSize = 272;
const size_t kResolveMinSize = 18;
// The owner's name starts at 112 and is the last field, so a request must be longer than 112 plus
// one UTF-16 unit.
const size_t kResolvedInfoMinSize = 114;
// The record without its organisational unit: the text fields end at 1360, and one more byte holds
// the NUL after the unit's text.
const size_t kDomainJoinFixedSize = 1361;
const size_t kFinalizationReplySize = 1025;
// Random placeholders longer than this are refused before anything is allocated.
const long kMaxRandomLength = 1024;

const char kWrongSize[] = "Invalid guest request - wrong size.";
const char kDudoFailed[] = "Dudo operation failed.";
const char kMsgMinisetup[] =
    "@&!*@*@(msg.policy.iCustProgress.minisetup)Running Mini-Setup... (This may take several "
    "minutes.)";
const char kMsgFinalization[] =
    "@&!*@*@(msg.policy.iCustProgress.finalization)Finalizing instance customization... (This "
    "may take several minutes.)";
const char kMsgDone[] =
    "@&!*@*@(msg.policy.iCustProgress.done)Instance customization completed successfully.";
const char kMsgDoneReboot[] =
    "@&!*@*@(msg.policy.iCustProgress.doneReboot)Instance customization done. The system will "
    "reboot shortly.";
const char kMsgDoneWithErr[] =
    "@&!*@*@(msg.policy.iCustProgress.doneWithErr)Instance customization completed "
    "unsuccessfuly.";
const char kMsgTranslateError[] =
    "@&!*@*@(msg.policyImgCust.TranslateError)Instance customization failed. Please contact "
    "your administrator or retry instance customization by powering on the KORU.";

// The next-step number of the process (the VM process handles one guest).
int nextStep = 0;

// A view of the guest's bytes that owns nothing. Both readers check offsets against the real size,
// so a handler may read a field before it has checked the request's length.
struct Request {
    const uint8 *bytes;
    size_t size;
    uint32 U32(size_t offset) const
    {
        // A number that would run past the end reads as 0, so a caller that must tell 0 from
        // "absent" has to check the size first.
        if (offset + 4 > size) {
            return 0;
        }
        // The numbers are little-endian: the bytes 10 01 00 00 in hexadecimal give 0x110, which is
        // 272. The cast keeps the top byte from being shifted into the sign bit of an int.
        return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
               (uint32)bytes[offset + 3] << 24;
    }
    // A NUL-terminated text of a fixed-width field, cut at the field's end and the request's.
    std::string Text(size_t offset, size_t width) const
    {
        if (offset >= size) {
            return "";
        }
        // A field that fills its whole width has no NUL, so the search stops at the limit and the
        // text then has that full length.
        size_t limit = size - offset < width ? size - offset : width;
        const uint8 *start = bytes + offset;
        const void *nul = memchr(start, '\0', limit);
        return std::string((const char *)start,
                           nul != NULL ? (const uint8 *)nul - start : limit);
    }
};

// Hands a heap copy to the caller of Policy_ImcHandleGuestRequest. Set doesn't free an earlier
// reply, so a handler may call it just once.
struct Reply {
    void **data;
    size_t *size;
    // length bytes are copied but counted is what the caller is told. Text replies copy their NUL
    // and leave it out of the count: "a|b|" copies 5 bytes and reports 4.
    void Set(const void *bytes, size_t length, size_t counted)
    {
        uint8 *copy = (uint8 *)Util_SafeMalloc(length);
        memcpy(copy, bytes, length);
        *data = copy;
        *size = counted;
    }
};

struct Context {
    PolicyState *state;
    Request request;
    Reply reply;
    const char *configPath;
    const PolicyImcKeys *keys;
};

// The common end of each failure: it logs the reason, records it as the step's status, tells the
// management server if there is one, and sets the progress to 100 with the failure message. The
// return value is always FAILED, so handlers can return it directly; the user gets a general
// message, while the details stay in the log and the recorded step.
int HandleFailure(PolicyState *state, int reason, const char *step, const char *description)
{
    Warning("%s: Instance Customization failed. Reason: %d, state: %s, description: %s\n",
            "PolicyImcHandleFailure", reason, step, description);
    PolicyImcSetState(state, step, reason, description);
    if (state->isServerManaged) {
        PolicyGuestInfo info = {};
        info.configStatus = POLICY_GUESTCONFIG_FAILURE;
        // The message is borrowed and the const is cast away to fit the record, so this record
        // must not go to Policy_ImcFreeGuestInfo.
        info.configMsg = (char *)description;
        PolicyImcPostGuestInfo(state, &info);
    }
    PolicyImcSetProgress(state, kMsgDoneWithErr, 100);
    return FAILED;
}

int Fail(Context &c, int reason, const char *step, const char *description)
{
    return HandleFailure(c.state, reason, step, description);
}

/*
 * Placeholders.
 */

typedef int (*Resolver)(PolicyState *state, const char *arg, char **value, size_t *length);

const char kAlphaDigit[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
const char kAlpha[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char kDigit[] = "0123456789";

// n characters of the alphabet from the crypto random generator, without bias.
char *RandomString(const char *alphabet, size_t n)
{
    size_t m = strlen(alphabet);
    // The largest multiple of m that fits in 256. For 36 characters it is 252, so the bytes 0 to
    // 251 hit each character 7 times; 252 to 255 would favour the first four and are drawn again.
    // For 26 it is 234, for 10 it is 250.
    unsigned limit = 256 - 256 % m;
    char *out = (char *)Util_SafeMalloc(n + 1);
    // i moves on only when a byte is accepted, so the loop may draw more than n bytes.
    for (size_t i = 0; i < n;) {
        uint8 byte;
        if (CryptoRandom_GetBytes(&byte, 1) != CRYPTO_ERROR_SUCCESS) {
            free(out);
            return NULL;
        }
        if (byte < limit) {
            out[i++] = alphabet[byte % m];
        }
    }
    out[n] = '\0';
    return out;
}

// The argument as a length: 0 when missing, not a number or out of bounds.
long LengthArgument(const char *arg)
{
    if (arg == NULL) {
        return 0;
    }
    char *end;
    long n = strtol(arg, &end, 10);
    // The whole argument must be a number: "12" gives 12, while "12x", "-3", "1025" and an empty
    // text all give 0.
    return *end == '\0' && n > 0 && n <= kMaxRandomLength ? n : 0;
}

int Random(const char *alphabet, const char *arg, char **value, size_t *length)
{
    long n = LengthArgument(arg);
    // A random placeholder has no default length, so a bad length is reported the same way as a
    // missing one.
    if (n == 0) {
        return REASON_MISSING_ARG;
    }
    *value = RandomString(alphabet, (size_t)n);
    if (*value == NULL) {
        return REASON_PROCESSING;
    }
    *length = (size_t)n;
    return 0;
}

int ResolveRandomAlphaDigit(PolicyState *, const char *arg, char **value, size_t *length)
{
    return Random(kAlphaDigit, arg, value, length);
}

int ResolveRandomAlpha(PolicyState *, const char *arg, char **value, size_t *length)
{
    return Random(kAlpha, arg, value, length);
}

int ResolveRandomDigit(PolicyState *, const char *arg, char **value, size_t *length)
{
    return Random(kDigit, arg, value, length);
}

// Without an argument this is the first adapter; otherwise the argument must be a single digit
// naming one. For anything else, such as "10" or "x", *value stays NULL and the answer is "no
// value". The guest's text thus contributes at most one digit to the configuration key.
int ResolveMacAddress(PolicyState *, const char *arg, char **value, size_t *length)
{
    if (arg == NULL) {
        *value = Config_GetString(NULL, "ethernet0.generatedAddress");
    } else if (arg[0] >= '0' && arg[0] <= '9' && arg[1] == '\0') {
        *value = Config_GetString(NULL, "ethernet%s.generatedAddress", arg);
    }
    if (*value == NULL) {
        return REASON_NO_VALUE;
    }
    *length = strlen(*value);
    return 0;
}

// Cuts to the argument's length, then encodes for the guest; 1 when encoding fails.
int TruncateAndEncode(PolicyState *state, const char *name, const char *arg, char **value,
                      size_t *length)
{
    // A length that is missing, not positive or above the limit just means that nothing is cut,
    // unlike the random placeholders, where it is an error.
    long n = arg != NULL ? strtol(arg, NULL, 10) : 0;
    if (n > 0 && n <= kMaxRandomLength) {
        // The cut comes before the encoding because PolicyImcTruncate expects UTF-8, and the
        // encoded text may no longer be that.
        PolicyImcTruncate(value, (int)n);
    }
    if (!PolicyImcLocalEncode(state, value, length)) {
        Warning("%s -- Cannot convert string %s to local encoding.\n", name, *value);
        free(*value);
        *value = NULL;
        return REASON_NO_VALUE;
    }
    return 0;
}

int ResolveLogonUser(PolicyState *state, const char *arg, char **value, size_t *length)
{
    char *user = PolicyImcHostUserQuery();
    if (user == NULL) {
        return REASON_NO_VALUE;
    }
    static const char kAdministrator[] = "administrator";
    // The comparison runs over the user's length, so any beginning of "administrator" counts, in
    // any case: "Admin" is replaced by ten random characters, and so is an empty name.
    // "administrator2" is longer than the word and is kept.
    if (strlen(user) <= strlen(kAdministrator) &&
        strncasecmp(user, kAdministrator, strlen(user)) == 0) {
        free(user);
        user = RandomString(kAlphaDigit, 10);
        if (user == NULL) {
            return REASON_PROCESSING;
        }
    }
    *value = user;
    return TruncateAndEncode(state, "PolicyImcResolveLogonUser", arg, value, length);
}

int ResolveHostName(PolicyState *state, const char *arg, char **value, size_t *length)
{
    const char *host = Hostinfo_NameGet();
    if (host == NULL) {
        return REASON_NO_VALUE;
    }
    std::string name = host;
    // Keeps the part before the first dot: "pc7.example" gives "pc7". Without a dot find answers
    // npos and substr keeps the whole name; a name that starts with a dot leaves nothing and has
    // no value.
    name = name.substr(0, name.find('.'));
    if (name.empty()) {
        return REASON_NO_VALUE;
    }
    *value = Util_SafeStrdup(name.c_str());
    return TruncateAndEncode(state, "PolicyImcResolveHostName", arg, value, length);
}

int HostSecondsWest()
{
    time_t now = time(NULL);
    struct tm local;
    localtime_r(&now, &local);
    // tm_gmtoff counts seconds east of UTC while the time-zone table counts west, hence the minus
    // sign.
    return (int)-local.tm_gmtoff;
}

int ResolveHostTimeZone(PolicyState *, const char *, char **value, size_t *length)
{
    int index;
    if (!Policy_ImcGetWindowsTimeZoneIndex(HostSecondsWest(), &index)) {
        return REASON_PROCESSING;
    }
    *value = Str_Asprintf(length, "%d", index);
    return 0;
}

// Gives the zone's name where ResolveHostTimeZone gives its number; both look up the same table
// entry for the same offset.
int ResolveVistaTimeZone(PolicyState *, const char *, char **value, size_t *length)
{
    const char *name = PolicyImcGetWindowsTimeZoneName(HostSecondsWest());
    if (name == NULL) {
        return REASON_PROCESSING;
    }
    *value = Util_SafeStrdup(name);
    *length = strlen(name);
    return 0;
}

// A stored text: 7 on a DUDO failure, no value when unset.
int ResolveStored(PolicyState *state, const char *path, char **value, size_t *length)
{
    DudoRet ret = Dudo_IsUnset(state->ctx, path);
    if (ret < 0) {
        return REASON_DUDO;
    }
    // Unset is not an error here: the answer is 0 and *value stays NULL. ResolvePlaceholders turns
    // that into "no value", while HandleDomainJoin treats some of its fields as optional.
    if (ret != 0) {
        return 0;
    }
    if (Dudo_AllocGet(state->ctx, NULL, path, value) < 0) {
        return REASON_DUDO;
    }
    *length = *value != NULL ? strlen(*value) : 0;
    return 0;
}

int ResolveAdminPassword(PolicyState *state, const char *, char **value, size_t *length)
{
    return ResolveStored(state, "metadata/imgCustData/adminPassword", value, length);
}

int ResolveDjUser(PolicyState *state, const char *, char **value, size_t *length)
{
    return ResolveStored(state, "metadata/imgCustData/domainJoinData/DJCredential/username",
                         value, length);
}

int ResolveDjPassword(PolicyState *state, const char *, char **value, size_t *length)
{
    return ResolveStored(state, "metadata/imgCustData/domainJoinData/DJCredential/password",
                         value, length);
}

int ResolveRemoteJoin(PolicyState *state, const char *, char **value, size_t *length)
{
    return ResolveStored(state, "metadata/imgCustData/domainJoinData/remoteDJCmdLine", value,
                         length);
}

// The argument names an element that Policy_ImcSetCustomizationItem has stored, without regard to
// case. An unknown name gets the same reason as a failed read.
int ResolveDynamicValue(PolicyState *state, const char *arg, char **value, size_t *length)
{
    if (arg == NULL) {
        return REASON_MISSING_ARG;
    }
    std::vector<std::string> elements;
    if (PolicyListEntries(state->ctx, "metadata/imgCustData/dynamicValues/#/", &elements) < 0) {
        return REASON_DUDO;
    }
    for (const std::string &element : elements) {
        char *name = PolicyDudoGetString(state, NULL, (element + "name").c_str());
        bool same = name != NULL && strcasecmp(name, arg) == 0;
        free(name);
        if (same) {
            return ResolveStored(state, (element + "value").c_str(), value, length);
        }
    }
    return REASON_DUDO;
}

struct Placeholder {
    const char *name;
    Resolver resolve;
};

// The order matters: MatchAt settles on the first name that is a prefix of the text.
// "random_alpha_digit" has to stand before "random_alpha", or the shorter name would match, find
// "_" where "(" or "%" must follow, and reject the placeholder.
const Placeholder kPlaceholders[] = {
    {"mac_address", ResolveMacAddress},
    {"logon_user", ResolveLogonUser},
    {"host_name", ResolveHostName},
    {"host_timezone", ResolveHostTimeZone},
    {"random_alpha_digit", ResolveRandomAlphaDigit},
    {"random_alpha", ResolveRandomAlpha},
    {"random_digit", ResolveRandomDigit},
    {"admin_password", ResolveAdminPassword},
    {"dj_username", ResolveDjUser},
    {"dj_password", ResolveDjPassword},
    {"rdj_vpnclientcmd", ResolveRemoteJoin},
    {"dynValue", ResolveDynamicValue},
    {"vista_timezone", ResolveVistaTimeZone},
};

struct Found {
    size_t start, end;  // from the opening "%" to after the closing one
    const Placeholder *placeholder;
    std::string arg;
    bool hasArg;
};

// The placeholder whose name starts at text[at] (just after a "%"), or false.
bool MatchAt(const std::string &text, size_t at, Found *found)
{
    for (const Placeholder &p : kPlaceholders) {
        size_t len = strlen(p.name);
        // at is at most text.size(), because it follows a "%" inside the text, so the subtraction
        // can't wrap.
        if (text.size() - at < len || strncasecmp(text.data() + at, p.name, len) != 0) {
            continue;
        }
        size_t next = at + len;
        found->hasArg = false;
        // In "CN=%host_name(8)%" the name starts at 4 and ends before 13, where the "(" stands.
        // The ")" is at 15 and the closing "%" at 16, so arg is "8", start is 3 and end is 17.
        if (next < text.size() && text[next] == '(') {
            size_t close = text.find(')', next + 1);
            if (close == std::string::npos) {
                return false;
            }
            found->arg = text.substr(next + 1, close - next - 1);
            // Empty parentheses count as no argument, so the resolver receives NULL for
            // "%mac_address()%" as well as for "%mac_address%".
            found->hasArg = !found->arg.empty();
            next = close + 1;
        }
        if (next >= text.size() || text[next] != '%') {
            return false;
        }
        found->start = at - 1;
        found->end = next + 1;
        found->placeholder = &p;
        return true;
    }
    return false;
}

// Scans the whole text, then runs the resolvers in order.
int ResolvePlaceholders(PolicyState *state, const std::string &text, std::string *out)
{
    std::vector<Found> all;
    for (size_t i = 0; i < text.size();) {
        Found found;
        if (text[i] == '%' && MatchAt(text, i + 1, &found)) {
            all.push_back(found);
            i = found.end;
        } else {
            i++;
        }
    }
    std::vector<std::string> values;
    for (const Found &f : all) {
        char *value = NULL;
        size_t length = 0;
        int reason = f.placeholder->resolve(state, f.hasArg ? f.arg.c_str() : NULL, &value,
                                            &length);
        // An unset value is acceptable to ResolveStored but not in a text that asks for it.
        if (reason == 0 && value == NULL) {
            reason = REASON_NO_VALUE;
        }
        if (reason == 0) {
            // Built with the explicit length, since a value may have been converted to the guest's
            // encoding; values[i] belongs to all[i], which the assembly below depends on.
            values.emplace_back(value, length);
        }
        PolicyZeroFree(value);
        if (reason != 0) {
            return reason;
        }
    }
    size_t from = 0;
    for (size_t i = 0; i < all.size(); i++) {
        *out += text.substr(from, all[i].start - from) + values[i];
        from = all[i].end;
    }
    *out += text.substr(from);
    return 0;
}

/*
 * The handlers.
 */

int HandleStepReport(Context &c)
{
    std::string step = c.request.Text(12, 32);
    if (c.request.size != kStepReportSize) {
        return Fail(c, REASON_MALFORMED, step.c_str(), kWrongSize);
    }
    int32 status = (int32)c.request.U32(44);
    std::string description = c.request.Text(48, 224);
    if (!PolicyImcSetState(c.state, step.c_str(), status, description.c_str())) {
        return Fail(c, REASON_DUDO, step.c_str(), "Dudo operation failed. Failed to set state.");
    }
    // These two statuses let customisation continue. Any other becomes the reason of the failure,
    // with the guest's own description.
    if (status == 0 || status == 4) {
        return HANDLED;
    }
    return Fail(c, status, step.c_str(), description.c_str());
}

// Sends the stored names joined with "|", with a bar after the last one too, the form that
// PolicyImcSetFileList splits. Without any files there is no reply, though the request still
// counts as handled.
int HandleFileList(Context &c)
{
    static const char kStep[] = "resolving_placeholders";
    if (c.request.size != kHeaderSize) {
        return Fail(c, REASON_MALFORMED, kStep, kWrongSize);
    }
    std::vector<std::string> elements;
    if (PolicyListEntries(c.state->ctx, "metadata/imgCustData/imgCustFiles/#/", &elements) < 0) {
        return Fail(c, REASON_DUDO, kStep, "Dudo operation failed. failed to get files' list.");
    }
    std::string list;
    for (const std::string &element : elements) {
        char *name = PolicyDudoGetString(c.state, "", (element + "fileName").c_str());
        list += std::string(name) + "|";
        free(name);
    }
    if (!list.empty()) {
        c.reply.Set(list.c_str(), list.size() + 1, list.size());
    }
    return HANDLED;
}

// The request holds a length at 12 and the text from 16 on; the reply is the same text with its
// placeholders filled in.
int HandleResolve(Context &c)
{
    static const char kStep[] = "resolving_placeholders";
    if (c.request.size < kResolveMinSize) {
        return Fail(c, REASON_MALFORMED, kStep, kWrongSize);
    }
    uint32 length = c.request.U32(12);
    if (length == 0) {
        return Fail(c, REASON_MISSING_ARG, kStep, "Invalid guest request - missing param.");
    }
    // The minimum size was checked above, so the subtraction can't wrap. A request of 40 bytes can
    // hold at most 24 bytes of text, whatever length the guest claims.
    if (length > c.request.size - 16) {
        return Fail(c, REASON_MALFORMED, kStep, kWrongSize);
    }
    std::string text((const char *)c.request.bytes + 16, length);
    std::string resolved;
    int reason = ResolvePlaceholders(c.state, text, &resolved);
    if (reason != 0) {
        return Fail(c, reason, kStep, "Failed to resolve placeholders.");
    }
    c.reply.Set(resolved.c_str(), resolved.size() + 1, resolved.size());
    // The text may contain passwords. The reply already has its own copy, and explicit_bzero,
    // unlike a plain memset, isn't optimised away before the string is destroyed.
    explicit_bzero(resolved.data(), resolved.size());
    return HANDLED;
}

// A UTF-16 text of the request, cut at its first NUL unit, the field and the request end.
bool Utf16Field(const Request &r, size_t offset, size_t units, std::string *out)
{
    size_t bytes = r.size - offset < 2 * units ? r.size - offset : 2 * units;
    // Rounding down to an even count keeps the read of the second byte of each unit inside the
    // field.
    bytes &= ~(size_t)1;
    size_t len = 0;
    while (len < bytes && (r.bytes[offset + len] != 0 || r.bytes[offset + len + 1] != 0)) {
        len += 2;
    }
    char *text = NULL;
    size_t size = 0;
    if (!CodeSet_Utf16leToUtf8((const char *)r.bytes + offset, len, &text, &size)) {
        return false;
    }
    out->assign(text, size);
    free(text);
    return true;
}

// The computer's name takes 32 units from 12 to 76, the MAC address 18 units from 76 to 112, and
// the owner's name the rest. PolicyImcGetResolvedInfo reads the first two back when the guest
// reports its final status.
int HandleResolvedInfo(Context &c)
{
    static const char kStep[] = "finalization";
    if (c.request.size <= kResolvedInfoMinSize) {
        return Fail(c, REASON_MALFORMED, kStep, kWrongSize);
    }
    std::string computer, mac, owner;
    if (!Utf16Field(c.request, 12, 32, &computer) || !Utf16Field(c.request, 76, 18, &mac) ||
        !Utf16Field(c.request, 112, (c.request.size - 112) / 2, &owner)) {
        return Fail(c, REASON_MALFORMED, kStep, "Invalid guest request - bad text.");
    }
    const struct {
        const std::string &text;
        const char *path;
    } fields[] = {
        {computer, "metadata/imgCustData/resolvedComputerName"},
        {owner, "metadata/imgCustData/resolvedOwnerName"},
        {mac, "metadata/imgCustData/resolvedMACAddress"},
    };
    for (const auto &field : fields) {
        // An empty field is skipped, so a value stored earlier isn't overwritten with nothing.
        if (!field.text.empty() &&
            PolicyDudoSetString(c.state, field.text.c_str(), field.path) != 0) {
            return Fail(c, REASON_DUDO, kStep,
                        "Dudo operation failed. Could not set resolved info.");
        }
    }
    return HANDLED;
}

// Step 3 without customisation pending: 1 when the guest must reboot into a new snapshot.
int RebootAnswer(Context &c, uint32 *answer)
{
    PolicyMVMAction *action = Policy_GetMVMAction(c.state);
    if (action == NULL) {
        return Fail(c, REASON_PROCESSING, "unknown", "Failed to get policy action.");
    }
    Bool reimage = action->needsReimageSnap;
    free(action);
    Bool portable = FALSE;
    if (Dudo_GetBool(c.state->ctx, "header/support/pocketKORU", &portable) < 0) {
        return Fail(c, REASON_PROCESSING, "unknown", "Could not get pocket KORU property");
    }
    *answer = reimage || portable ? 1 : 0;
    return HANDLED;
}

// Tells the guest what to do next and moves the machine on. An older guest that needs
// customisation gets 2, then 3, then 0 or 1. A newer one gets 6, 2, 0 and 4, then 0 or 1. The
// state and the answer can differ: a newer guest in state 2 is told 0 while the machine waits in
// 5.
int NextStep(Context &c, Bool required, Bool newer, uint32 *answer)
{
    switch (nextStep) {
    case 0:
    case 1:
        // Without customisation pending the guest has nothing to do. After a reboot answer of 1
        // this is also how the machine returns to its start.
        if (!required) {
            *answer = 0;
            nextStep = 0;
            return HANDLED;
        }
        if (nextStep == 1) {
            break;
        }
        // The random placeholders use the crypto generator: nothing to seed.
        PolicyImcSetProgress(c.state, kMsgMinisetup, 20);
        *answer = newer ? 6 : 2;
        nextStep = (int)*answer;
        return HANDLED;
    case 2:
        *answer = newer ? 0 : 3;
        nextStep = newer ? 5 : 3;
        return HANDLED;
    case 3: {
        // By now HandleFinalStatus must have cleared the flag. If it is still set, the guest came
        // back without reporting a successful end.
        if (required) {
            return Fail(c, REASON_PROCESSING, "finalization",
                        "Failed to finalize instance customization. imgCustPrep failed.");
        }
        int result = RebootAnswer(c, answer);
        // The state stays at 3 when the answer could not be worked out.
        if (result == HANDLED) {
            nextStep = (int)*answer;
        }
        return result;
    }
    case 5:
        if (!newer) {
            return Fail(c, REASON_PROCESSING, "finalization",
                        "Failed to finalize instance customization.");
        }
        *answer = 4;
        nextStep = 3;
        return HANDLED;
    case 6:
        if (!newer) {
            return Fail(c, REASON_PROCESSING, "unknown",
                        "Failed to prepare instance customization.");
        }
        *answer = 2;
        nextStep = 2;
        return HANDLED;
    }
    // Step 1 with customisation pending, or a step the machine never produces.
    nextStep = 0;
    return Fail(c, REASON_PROCESSING, "unknown", "Unexpected instance customization step.");
}

int HandleNextStep(Context &c)
{
    if (c.request.size != kHeaderSize) {
        return Fail(c, REASON_MALFORMED, "resolving_placeholders", kWrongSize);
    }
    Bool required = FALSE, newer = FALSE;
    if (!PolicyImcGetRequiredFlag(c.state, &required) || !PolicyImcIsVistaGuest(c.state, &newer)) {
        return Fail(c, REASON_DUDO, "unknown", kDudoFailed);
    }
    uint32 answer = 0;
    int result = NextStep(c, required, newer, &answer);
    if (result == HANDLED) {
        // Written byte by byte, lowest first, so the reply has the same order as the numbers U32
        // reads, whatever the host's own order is.
        uint8 bytes[4] = {(uint8)answer, (uint8)(answer >> 8), (uint8)(answer >> 16),
                          (uint8)(answer >> 24)};
        c.reply.Set(bytes, sizeof bytes, sizeof bytes);
    }
    return result;
}

// Picks the closing message. NULL means that the failure has already been reported and *result
// holds the value to return; otherwise *result is HANDLED.
const char *ProgressAtDone(Context &c, Bool portable, Bool newer, int *result)
{
    *result = HANDLED;
    if (portable) {
        return kMsgDoneReboot;
    }
    if (!newer) {
        return kMsgDone;
    }
    PolicyMVMAction *action = Policy_GetMVMAction(c.state);
    if (action == NULL) {
        *result = Fail(c, REASON_PROCESSING, "finalization", "Failed to get policy action.");
        return NULL;
    }
    Bool reboot = action->needsReimageSnap;
    free(action);
    return reboot ? kMsgDoneReboot : kMsgDone;
}

// Closes customisation in an order that keeps a retry possible: the server is told first, then the
// flag is cleared, then the snapshot removed, then its uid reset. Up to the clearing of the flag a
// failure leaves flag and snapshot as they were; after it the remaining uid makes
// PolicyImcManageSnapshot revert and start again.
int HandleFinalStatus(Context &c)
{
    static const char kStep[] = "finalization";
    if (c.request.size != kStepReportSize) {
        return Fail(c, REASON_MALFORMED, kStep, kWrongSize);
    }
    std::string step = c.request.Text(12, 32);
    int32 status = (int32)c.request.U32(44);
    std::string description = c.request.Text(48, 224);
    // Only 0 is success here; a status of 4, which HandleStepReport lets pass, ends in failure at
    // this point.
    if (status != 0) {
        Warning("Instance customization is done with errors. Failed in state: %s. Status "
                "returned: %d. Description of failure: %s\n",
                step.c_str(), status, description.c_str());
        return Fail(c, status, step.c_str(), description.c_str());
    }
    Bool newer = FALSE;
    if (!PolicyImcIsVistaGuest(c.state, &newer)) {
        return Fail(c, REASON_DUDO, "unknown", kDudoFailed);
    }
    PolicyGuestInfo info;
    if (!PolicyImcGetResolvedInfo(c.state, &info)) {
        return Fail(c, REASON_DUDO, kStep, "Dudo operation failed. Could not get resolved info.");
    }
    PolicyError posted = PolicyImcPostGuestInfo(c.state, &info);
    Policy_ImcFreeGuestInfo(&info);
    if (posted != POLICY_ERROR_NONE) {
        return Fail(c, REASON_PROCESSING, kStep, "Could not post guest info.");
    }
    Bool portable = FALSE;
    int32 uid = -1;
    if (Dudo_GetBool(c.state->ctx, "header/support/pocketKORU", &portable) < 0) {
        return Fail(c, REASON_DUDO, kStep, "Could not get pocket KORU property");
    }
    // A portable VM skips the lookup, so uid stays -1 and the removal below is skipped as well.
    if (!portable && !PolicyImcGetSnapshotUID(c.state, c.configPath, c.keys, &uid)) {
        return Fail(c, REASON_DUDO, kStep, "Could not get snapshot id");
    }
    if (!PolicyImcSetRequiredFlag(c.state, FALSE)) {
        return Fail(c, REASON_DUDO, kStep, "Dudo operation failed. Could not set required flag.");
    }
    if (uid != -1) {
        int err = PolicyImcSnapshots->remove(c.configPath,
                                             c.keys != NULL ? c.keys->klState : NULL, uid);
        if (err != 0) {
            return Fail(c, REASON_PROCESSING, kStep, PolicyImcSnapshots->errorText(err));
        }
        // Reset only once the snapshot is gone, since a leftover uid would make the next set-up
        // try to revert to it.
        if (!PolicyImcSetSnapshotUID(c.state, -1)) {
            return Fail(c, REASON_DUDO, kStep, "Could not set snapshot id");
        }
    }
    Log("Instance customization is done successfully\n");
    int result;
    const char *progress = ProgressAtDone(c, portable, newer, &result);
    if (progress == NULL) {
        return result;
    }
    PolicyImcSetProgress(c.state, progress, 100);
    // Tells Policy_ImcHandleGuestRequest that customisation is over, not merely that this request
    // was handled; there is no reply.
    return FINISHED;
}

// Copies text into a field of width bytes, always leaving its NUL.
void PutField(uint8 *record, size_t offset, size_t width, const char *text)
{
    size_t len = strlen(text);
    // Copies at most width - 1 bytes and writes no NUL itself, so the record must be zeroed
    // beforehand. In a field of 33 bytes a name of 40 keeps its first 32.
    memcpy(record + offset, text, len < width ? len : width - 1);
}

// Replies with one record: the kind at 12, the domain at 16, the user at 237, the password at 270,
// the remote command at 335 and the organisational unit from 1360 to the end. Kind 0 means no
// domain to join, 1 a domain without credentials, and 2 a domain with them. Even kind 0 sends the
// whole record.
int HandleDomainJoin(Context &c)
{
    static const char kStep[] = "domain_join";
    static const char kBase[] = "metadata/imgCustData/domainJoinData/";
    if (c.request.size != kHeaderSize) {
        return Fail(c, REASON_MALFORMED, kStep, kWrongSize);
    }
    std::string base = kBase;
    char *ou = NULL, *domain = NULL, *user = NULL, *password = NULL, *remote = NULL;
    size_t unused;
    bool ok = ResolveStored(c.state, (base + "DJCredential/ouFullPath").c_str(), &ou, &unused) == 0 &&
              ResolveStored(c.state, (base + "DJCredential/domainName").c_str(), &domain, &unused) == 0;
    const char *ouText = ou != NULL ? ou : "";
    // The organisational unit is the one part of variable length. The fixed size already counts
    // its NUL: a unit of 20 bytes gives 1381.
    size_t size = strlen(ouText) + kDomainJoinFixedSize;
    uint8 *record = (uint8 *)Util_SafeCalloc(1, size);
    uint32 kind = 0;
    int result = HANDLED;
    if (!ok) {
        result = Fail(c, REASON_DUDO, kStep, kDudoFailed);
    } else if (domain != NULL && domain[0] != '\0') {
        PutField(record, 16, 221, domain);
        memcpy(record + 1360, ouText, strlen(ouText));
        kind = 1;
        // Credentials are sent only when a server manages the instance. The user and the password
        // are then required, while the remote command may be missing and is sent empty.
        if (c.state->isServerManaged) {
            ok = ResolveStored(c.state, (base + "DJCredential/username").c_str(), &user, &unused) == 0 &&
                 ResolveStored(c.state, (base + "DJCredential/password").c_str(), &password, &unused) == 0 &&
                 ResolveStored(c.state, (base + "remoteDJCmdLine").c_str(), &remote, &unused) == 0;
            if (!ok) {
                result = Fail(c, REASON_DUDO, kStep, kDudoFailed);
            } else if (user == NULL || user[0] == '\0' || password == NULL ||
                       password[0] == '\0') {
                result = Fail(c, REASON_NO_VALUE, kStep, "Missing some data for domain join.");
            } else {
                PutField(record, 237, 33, user);
                PutField(record, 270, 65, password);
                PutField(record, 335, 1025, remote != NULL ? remote : "");
                kind = 2;
            }
        }
    }
    if (result == HANDLED) {
        // The kind is a 32-bit little-endian number below 256, so its lowest byte is enough;
        // calloc left the other three at 0.
        record[12] = (uint8)kind;
        PolicyImcSetProgress(c.state, kMsgFinalization, 70);
        c.reply.Set(record, size, size);
    }
    // The reply has its own copy by now. This clean-up runs on success and on failure, and the
    // pointers that were not read are still NULL.
    PolicyZeroFreeBytes(record, size);
    free(ou);
    free(domain);
    free(user);
    PolicyZeroFree(password);
    PolicyZeroFree(remote);
    return result;
}

// Only a newer-family guest may ask for the program's name. The reply has a fixed 1025 bytes, so
// the guest gets at most 1024 characters, and the rest is zero.
int HandleFinalizationProgram(Context &c)
{
    if (c.request.size != kHeaderSize) {
        return Fail(c, REASON_MALFORMED, "domain_join", kWrongSize);
    }
    Bool newer = FALSE;
    if (!PolicyImcIsVistaGuest(c.state, &newer)) {
        return Fail(c, REASON_DUDO, "unknown", kDudoFailed);
    }
    if (!newer) {
        return Fail(c, REASON_PROCESSING, "unknown",
                    "Request for finalizatoin file arrived for a non-vista guest.");
    }
    char *program = NULL;
    size_t length = 0;
    if (ResolveStored(c.state, "metadata/imgCustData/finalizationExe", &program, &length) != 0) {
        return Fail(c, REASON_DUDO, "domain_join", kDudoFailed);
    }
    if (program == NULL || program[0] == '\0') {
        free(program);
        return Fail(c, REASON_PROCESSING, "resolving_placeholders",
                    "Retrieve empty finalization file name.");
    }
    uint8 reply[kFinalizationReplySize] = {};
    PutField(reply, 0, sizeof reply, program);
    free(program);
    c.reply.Set(reply, sizeof reply, sizeof reply);
    return HANDLED;
}

int Dispatch(Context &c, uint32 type)
{
    switch (type) {
    case 0: return HandleStepReport(c);
    case 1: return HandleFileList(c);
    case 2: return HandleResolve(c);
    case 3: return HandleResolvedInfo(c);
    case 4: return HandleNextStep(c);
    case 5: return HandleFinalStatus(c);
    case 6: return HandleDomainJoin(c);
    case 7: return HandleFinalizationProgram(c);
    }
    return Fail(c, REASON_MALFORMED, "unknown", "Wrong request type.");
}

// Checks what all requests share before Dispatch picks a handler. *type is set only once the
// header is known to be complete.
int PreCheck(Context &c, uint32 *type)
{
    if (c.request.size < kHeaderSize) {
        return Fail(c, REASON_MALFORMED, "unknown", kWrongSize);
    }
    *type = c.request.U32(0);
    if (c.request.U32(4) != kMajorVersion) {
        return Fail(c, REASON_MALFORMED, "unknown", "Protocol major version wrong.");
    }
    Bool required = FALSE;
    if (!PolicyImcGetRequiredFlag(c.state, &required)) {
        return Fail(c, REASON_DUDO, "unknown",
                    "Dudo operation failed. Could not get required flag.");
    }
    // Type 4 asks for the next step and is allowed without customisation pending:
    // HandleFinalStatus clears the flag while the guest still has to ask whether to reboot.
    if (!required && *type != 4) {
        return Fail(c, REASON_MALFORMED, "unknown",
                    "Request from guest received when no instance customization is needed.");
    }
    return HANDLED;
}

}  // namespace

void PolicyImcResetNextStep(void)
{
    nextStep = 0;
}

// Each request passes through PreCheck, then Dispatch, and the handler's internal result becomes a
// policy error here. The outputs are cleared first, so the caller can free reply and message on
// each path.
PolicyError Policy_ImcHandleGuestRequest(PolicyState *state, const void *request, size_t size,
                                         const char *configPath, const PolicyImcKeys *keys,
                                         void **reply, size_t *replySize, char **message)
{
    if (reply != NULL) {
        *reply = NULL;
    }
    if (replySize != NULL) {
        *replySize = 0;
    }
    if (message != NULL) {
        *message = NULL;
    }
    if (state == NULL || request == NULL || reply == NULL || replySize == NULL ||
        message == NULL) {
        if (message != NULL) {
            *message = Msg_GetString(kMsgTranslateError);
        }
        return POLICY_ERROR_SHUTDOWN_GUEST;
    }
    Context c = {state, {(const uint8 *)request, size}, {reply, replySize}, configPath, keys};
    uint32 type = 0;
    int result = PreCheck(c, &type);
    if (result == HANDLED) {
        result = Dispatch(c, type);
    }
    if (result == HANDLED) {
        return POLICY_ERROR_NONE;
    }
    if (result == FINISHED) {
        return POLICY_ERROR_SNAPSHOT_CONSOLIDATE;
    }
    if (result != FAILED) {
        Log("PolicyImcTranslateError - Got an unexpected error message 0x%08X from one of the "
            "request handlers.\n",
            (unsigned)result);
    }
    // A failure carries no reply, even if a handler had already set one. The guest's own
    // description stays out of *message, which always has the general text.
    free(*reply);
    *reply = NULL;
    *replySize = 0;
    *message = Msg_GetString(kMsgTranslateError);
    return POLICY_ERROR_SHUTDOWN_GUEST;
}
