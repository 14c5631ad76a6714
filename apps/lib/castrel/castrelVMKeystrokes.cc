// Keystrokes in the guest: the modifier and key tables, the scan-code dictionary and the
// request of op 7.
#include "castrelVMKeystrokes.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <mutex>

#include "castrelAsyncOps.h"
#include "castrelCallback.h"
#include "castrelLog.h"
#include "castrelVM.h"
#include "castrelVMOpStart.h"
#include "dictionary.h"
#include "locations.h"
#include "msg.h"
#include "preference.h"
#include "unicode.h"

namespace {

const uint32 kKeyDown = 0x80;
const uint32 kKeyUp = 0x100;
const uint32 kReplaying = 0x2;
const uint32 kShift = QUIB_KEY_SHIFT;
const char kLayoutName[] = "us101";
const size_t kKeymapPathSize = 1024;

struct KeyModifier {
    const char *tag;
    uint32 sets;
    uint32 clears;
};

const KeyModifier CastrelKeyModifierTable[] = {
    {"<control>", QUIB_KEY_CONTROL, 0},
    {"</control>", 0, QUIB_KEY_CONTROL},
    {"<shift>", QUIB_KEY_SHIFT, 0},
    {"</shift>", 0, QUIB_KEY_SHIFT},
    {"<alt>", QUIB_KEY_ALT, 0},
    {"</alt>", 0, QUIB_KEY_ALT},
    {"<keyup>", kKeyUp, 0},
    {"</keyup>", 0, kKeyUp},
    {"<keydown>", kKeyDown, 0},
    {"</keydown>", 0, kKeyDown},
};

struct KeyName {
    uint16 scanCode;
    const char *name;
    uint32 implied;
};

// First match wins; "<" comes last so that every named tag wins over the bare character.
const KeyName CastrelKeyNameTable[] = {
    {0x01, "<escape>", 0},
    {0x02, "1", 0},
    {0x02, "!", kShift},
    {0x03, "2", 0},
    {0x03, "@", kShift},
    {0x04, "3", 0},
    {0x04, "#", kShift},
    {0x05, "4", 0},
    {0x05, "$", kShift},
    {0x06, "5", 0},
    {0x06, "%", kShift},
    {0x07, "6", 0},
    {0x07, "^", kShift},
    {0x08, "7", 0},
    {0x08, "&", kShift},
    {0x09, "8", 0},
    {0x09, "*", kShift},
    {0x0a, "9", 0},
    {0x0a, "(", kShift},
    {0x0b, "0", 0},
    {0x0b, ")", kShift},
    {0x0c, "-", 0},
    {0x0c, "_", kShift},
    {0x0d, "=", 0},
    {0x0d, "+", kShift},
    {0x0e, "<Backspace>", 0},
    {0x0f, "<Tab>", 0},
    {0x0f, "<LeftTab>", 0},
    {0x10, "q", 0},
    {0x10, "Q", kShift},
    {0x11, "w", 0},
    {0x11, "W", kShift},
    {0x12, "e", 0},
    {0x12, "E", kShift},
    {0x13, "r", 0},
    {0x13, "R", kShift},
    {0x14, "t", 0},
    {0x14, "T", kShift},
    {0x15, "y", 0},
    {0x15, "Y", kShift},
    {0x16, "u", 0},
    {0x16, "U", kShift},
    {0x17, "i", 0},
    {0x17, "I", kShift},
    {0x18, "o", 0},
    {0x18, "O", kShift},
    {0x19, "p", 0},
    {0x19, "P", kShift},
    {0x1a, "[", 0},
    {0x1a, "{", kShift},
    {0x1b, "]", 0},
    {0x1b, "}", kShift},
    {0x1c, "<return>", 0},
    {0x1d, "<LeftControl>", 0},
    {0x1e, "a", 0},
    {0x1e, "A", kShift},
    {0x1f, "s", 0},
    {0x1f, "S", kShift},
    {0x20, "d", 0},
    {0x20, "D", kShift},
    {0x21, "f", 0},
    {0x21, "F", kShift},
    {0x22, "g", 0},
    {0x22, "G", kShift},
    {0x23, "h", 0},
    {0x23, "H", kShift},
    {0x24, "j", 0},
    {0x24, "J", kShift},
    {0x25, "k", 0},
    {0x25, "K", kShift},
    {0x26, "l", 0},
    {0x26, "L", kShift},
    {0x27, ";", 0},
    {0x27, ":", kShift},
    {0x28, "'", 0},
    {0x28, "\"", kShift},
    {0x29, "`", 0},
    {0x29, "~", kShift},
    {0x2a, "<LeftShift>", 0},
    {0x2b, "\\", 0},
    {0x2b, "|", kShift},
    {0x2c, "z", 0},
    {0x2c, "Z", kShift},
    {0x2d, "x", 0},
    {0x2d, "X", kShift},
    {0x2e, "c", 0},
    {0x2e, "C", kShift},
    {0x2f, "v", 0},
    {0x2f, "V", kShift},
    {0x30, "b", 0},
    {0x30, "B", kShift},
    {0x31, "n", 0},
    {0x31, "N", kShift},
    {0x32, "m", 0},
    {0x32, "M", kShift},
    {0x33, ",", 0},
    {0x34, ".", 0},
    {0x34, ">", kShift},
    {0x35, "/", 0},
    {0x35, "?", kShift},
    {0x36, "<RightShift>", 0},
    {0x37, "<keyPad*>", 0},
    {0x38, "<LeftAlt>", 0},
    {0x38, "<LeftMeta>", 0},
    {0x39, " ", 0},
    {0x3a, "<CapsLockKey>", 0},
    {0x3b, "<F1>", 0},
    {0x3c, "<F2>", 0},
    {0x3d, "<F3>", 0},
    {0x3e, "<F4>", 0},
    {0x3f, "<F5>", 0},
    {0x40, "<F6>", 0},
    {0x41, "<F7>", 0},
    {0x42, "<F8>", 0},
    {0x43, "<F9>", 0},
    {0x44, "<F10>", 0},
    {0x45, "<NumLock>", 0},
    {0x46, "<ScrollLock>", 0},
    {0x47, "<keyPad7>", 0},
    {0x47, "<keyPadHome>", 0},
    {0x48, "<keyPad8>", 0},
    {0x48, "<keyPadUp>", 0},
    {0x49, "<keyPad9>", 0},
    {0x49, "<keyPadPageUp>", 0},
    {0x4a, "<keyPad->", 0},
    {0x4b, "<keyPad4>", 0},
    {0x4b, "<keyPadLeft>", 0},
    {0x4c, "<keyPad5>", 0},
    {0x4c, "<keyPadBegin>", 0},
    {0x4d, "<keyPad6>", 0},
    {0x4d, "<keyPadRight>", 0},
    {0x4e, "<keyPad+>", 0},
    {0x4f, "<keyPad1>", 0},
    {0x4f, "<keyPadEnd>", 0},
    {0x50, "<keyPad2>", 0},
    {0x50, "<keyPadDown>", 0},
    {0x51, "<keyPad3>", 0},
    {0x51, "<keyPadPageDown>", 0},
    {0x52, "<keyPad0>", 0},
    {0x52, "<keyPadInsert>", 0},
    {0x53, "<keyPad.>", 0},
    {0x53, "<keyPadDelete>", 0},
    {0x54, "<sysReq>", 0},
    {0x57, "<F11>", 0},
    {0x58, "<F12>", 0},
    {0x1c, "<Enter>", 0},
    {0x11d, "<RightControl>", 0},
    {0x11d, "<Multi>", 0},
    {0x135, "<keyPad/>", 0},
    {0x137, "<Print>", 0},
    {0x138, "<RightAlt>", 0},
    {0x138, "<RightMeta>", 0},
    {0x146, "<Break>", 0},
    {0x100, "<Pause>", 0},
    {0x147, "<Home>", 0},
    {0x148, "<Up>", 0},
    {0x149, "<PageUp>", 0},
    {0x14b, "<Left>", 0},
    {0x14d, "<Right>", 0},
    {0x14f, "<End>", 0},
    {0x150, "<Down>", 0},
    {0x151, "<PageDown>", 0},
    {0x152, "<Insert>", 0},
    {0x153, "<Delete>", 0},
    {0x15b, "<F21>", 0},
    {0x15b, "<SuperL>", 0},
    {0x15c, "<F22>", 0},
    {0x15c, "<SuperR>", 0},
    {0x15d, "<Menu>", 0},
    {0x15d, "<RightHyper>", 0},
    {0x38, "<AltKey>", 0},
    {0x33, "<", kShift},
};
static_assert(sizeof CastrelKeyNameTable / sizeof CastrelKeyNameTable[0] == 172,
              "one row per key name");

// The process-wide dictionary and the layout it was loaded for. Loading has a lock of its own:
// calls for different VMs hold only their own VM's lock. Once loaded it is never replaced, and
// the dictionary locks itself for lookups.
std::mutex scanCodeLock;
Dictionary *scanCodeDict = NULL;
char *scanCodeLayout = NULL;

Dictionary *LoadedScanCodeDict(void)
{
    std::lock_guard<std::mutex> hold(scanCodeLock);
    return scanCodeDict;
}

// The library folder without its trailing separators; the caller frees it.
char *LibraryDirectory(void)
{
    char *dir = Preference_GetString(NULL, "libdir");
    if (dir == NULL) {
        dir = Location_HostPath(LOCATION_HOST_APP_SUPPORT);
    }
    if (dir == NULL) {
        return NULL;
    }
    size_t length = strlen(dir);
    while (length > 0 && (dir[length - 1] == '/' || dir[length - 1] == '\\')) {
        dir[--length] = '\0';
    }
    return dir;
}

Dictionary *LoadKeymap(void)
{
    char *dir = LibraryDirectory();
    char path[kKeymapPathSize];
    int written =
        dir != NULL ? snprintf(path, sizeof path, "%s/xkeymap/%s", dir, scanCodeLayout) : -1;
    free(dir);
    Dictionary *dict = Dictionary_Create();
    if (dict != NULL && written > 0 && (size_t)written < sizeof path &&
        Dictionary_Load(dict, path, 0)) {
        return dict;
    }
    Msg_Reset(FALSE);
    if (dict != NULL) {
        Dictionary_Free(dict);
    }
    QUIB_LOG_ERROR(QUIB_E_FAIL, "CastrelLoadScanCodeTable");
    return NULL;
}

// The dictionary's code for a letter or digit; 0 when it has none.
uint32 DictionaryScanCode(Dictionary *dict, char c)
{
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (dict == NULL || !alnum) {
        return 0;
    }
    return (uint32)Dict_GetLong(dict, 0, "%c", c) & 0xFFFF;
}

const KeyName *FindKey(const char *text)
{
    for (const KeyName &row : CastrelKeyNameTable) {
        size_t length = strlen(row.name);
        if (text[0] == row.name[0] && strncasecmp(text, row.name, length) == 0) {
            return &row;
        }
    }
    return NULL;
}

// Applies the modifier tags at *text; FALSE at the end of the text.
bool SkipModifiers(const char **text, uint32 *state)
{
    for (bool matched = true; matched && **text != '\0';) {
        matched = false;
        for (const KeyModifier &row : CastrelKeyModifierTable) {
            size_t length = strlen(row.tag);
            if (strncasecmp(*text, row.tag, length) == 0) {
                *state = (*state | row.sets) & ~row.clears;
                *text += length;
                matched = true;
                break;
            }
        }
    }
    return **text != '\0';
}

uint32 EventFlags(uint32 implied, uint32 state)
{
    uint32 direction = state & (kKeyDown | kKeyUp);
    uint32 pressRelease = direction == kKeyDown ? QUIB_KEY_PRESS
                          : direction == kKeyUp ? QUIB_KEY_RELEASE
                                                : QUIB_KEY_PRESS | QUIB_KEY_RELEASE;
    return ((implied | state) & ~(kKeyDown | kKeyUp)) | pressRelease;
}

QuibError BuildRequest(CastrelAsyncOp *op, uint32 options, const std::vector<QuibKeyEvent> &events)
{
    uint64 length =
        QUIB_KEYSTROKES_REQUEST_FIXED_LENGTH + (uint64)sizeof(QuibKeyEvent) * events.size();
    if (length > QUIBMSG_MAX_REQUEST_LENGTH) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    CastrelVMRuntimeState *runtime = op->vm->ruxConnection;
    char *request = QuibMsg_CreateRequest((uint32)length, op->asyncOpType, op->cookie,
                                          runtime->credentialType, runtime->credential);
    if (request == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    uint32 count = (uint32)events.size();
    int32 none = -1;
    uint32 one = 1;
    memcpy(request + 51, &one, 4);
    memcpy(request + 55, &options, 4);
    memcpy(request + 59, &none, 4);
    memcpy(request + 63, &none, 4);
    memcpy(request + 67, &count, 4);
    memcpy(request + 71, &one, 4);
    request[75] = 0;
    if (count > 0) {
        memcpy(request + QUIB_KEYSTROKES_REQUEST_FIXED_LENGTH, events.data(),
               sizeof(QuibKeyEvent) * count);
    }
    op->ruxMessage = request;
    return QUIB_OK;
}

// Steps 4 to 7 of the call, under the VM's lock: the op, once made, is in *outOp; it owns the
// job from then on, so a request that cannot be built ends the op.
QuibError PrepareKeystrokes(CastrelVM *vm, QuibHandle job, const char *text, uint32 options,
                            CastrelAsyncOp **outOp)
{
    CASTREL_ASSERT_LOCKED(vm->vmHandleState);
    CastrelVMRuntimeState *runtime = vm->ruxConnection;
    if (runtime == NULL || runtime->automationAsyncSocket == NULL) {
        QUIB_LOG("VM is not running, return QUIB_E_VM_NOT_RUNNING\n");
        return QUIB_E_VM_NOT_RUNNING;
    }
    if (runtime->recordReplayState & kReplaying) {
        return QUIB_E_NOT_ALLOWED_DURING_VM_REPLAY;
    }
    CastrelLoadScanCodeTable();
    std::vector<QuibKeyEvent> events;
    if (!CastrelParseKeystrokes(text, &events)) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "no key for a character of the text");
    }
    QuibError err = QUIB_OK;
    *outOp = CastrelVMNewOp(QUIB_COMMAND_KEYSTROKES, CastrelAsyncOp_SendMsgToRUX,
                            CastrelAsyncOp_GenericCompletion, vm, job, &err);
    if (*outOp != NULL) {
        err = BuildRequest(*outOp, options, events);
    }
    if (*outOp != NULL && err != QUIB_OK) {
        err = QUIB_LOG_ERROR(err, "%zu key events do not fit a request", events.size());
    }
    return err;
}

}  // namespace

void CastrelLoadScanCodeTable(void)
{
    std::lock_guard<std::mutex> hold(scanCodeLock);
    if (scanCodeDict != NULL && scanCodeLayout != NULL &&
        strcasecmp(scanCodeLayout, kLayoutName) == 0) {
        return;
    }
    free(scanCodeLayout);
    scanCodeLayout = strdup(kLayoutName);
    if (scanCodeLayout != NULL) {
        scanCodeDict = LoadKeymap();
    }
}

Bool CastrelParseKeystrokes(const char *text, std::vector<QuibKeyEvent> *events)
{
    Dictionary *dict = LoadedScanCodeDict();
    uint32 state = 0;
    while (SkipModifiers(&text, &state)) {
        uint32 code = DictionaryScanCode(dict, *text);
        const KeyName *key = FindKey(text);
        if (key == NULL) {
            return FALSE;
        }
        if (code == 0) {
            code = key->scanCode;
        }
        events->push_back({EventFlags(key->implied, state), code, 0, 0, 1});
        text += strlen(key->name);
    }
    return TRUE;
}

QuibHandle QuibVM_TypeKeystrokesInGuest(QuibHandle vmHandle, const char *keystrokes, uint32 options,
                                        QuibEventProc callback, void *clientData)
{
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        QUIB_LOG_ERROR(QUIB_E_FAIL, NULL);
        return 0;
    }
    if (keystrokes == NULL) {
        QuibJob_FinishWithError(job, vmHandle, QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL));
        return job;
    }
    if (!Unicode_IsBufferValid(keystrokes, -1, STRING_ENCODING_UTF8)) {
        QuibJob_FinishWithError(job, vmHandle, QUIB_E_INVALID_UTF8_STRING);
        return job;
    }
    CastrelHandleState *record = NULL;
    CastrelVM *vm = CastrelVMOfHandle(vmHandle, &record);
    if (vm == NULL) {
        QuibJob_FinishWithError(job, vmHandle, QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL));
        return job;
    }
    CastrelLockHandleState(record);
    CastrelAsyncOp *op = NULL;
    QuibError err = PrepareKeystrokes(vm, job, keystrokes, options, &op);
    return CastrelVMStartUnlocked(record, op, err, job, vmHandle);
}
