// The VM process's answers to the protocol 2 commands of copy/paste and drag and drop, written
// into the database as it would write them, and the feedback node it sets. The first byte
// picks what is answered (low two bits: 0 "getCopyPasteData", 1 the standing "acceptDrag",
// 2 the feedback node) and, with bit 2, a failure instead of done. Then come records, each a
// tag byte, an element number (1 to 8), a 16-bit little-endian length and that many bytes;
// the tag's low two bits pick the field: format (a 32-bit number, text for "acceptDrag"),
// dataSize (a 32-bit number), data (the bytes) or, with 3, an unset of the field the first
// byte names. For the feedback node every record is one write (tag 3: an unset), the loop
// turned after each.
//
// A done answer hands on exactly the clipboard built here from the fields written: the text
// of the last text element with a size and data, NUL-ended, and a slot 2 item of the last
// name list's names with no full paths; a failed one hands on nothing. The drag query answers
// with the last element's names, a failed one cancels, and either way one query stays
// outstanding. Feedback reports the word the node holds each time it changes to a known one.
#include <stdint.h>
#include <string.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cpClipboardSlot.h"
#include "cuiCopyPasteRpcV2.h"
#include "cuiDnDRpcV2.h"
#include "dndModelFeed.h"
#include "fuzzSupport.h"

namespace {

using cuifuzz::kDnDFeedback;
using cuifuzz::kDnDVM;

using cuifuzz::Turn;

struct Record {
    uint8_t tag;
    int element;
    std::string bytes;
};

std::vector<Record> Records(const uint8_t *data, size_t size)
{
    std::vector<Record> records;
    size_t at = 0;
    while (size - at >= 4 && records.size() < 64) {
        size_t length = std::min<size_t>(data[at + 2] | data[at + 3] << 8, size - at - 4);
        records.push_back({data[at], 1 + data[at + 1] % 8,
                           std::string(reinterpret_cast<const char *>(data + at + 4), length)});
        at += 4 + length;
    }
    return records;
}

int32 Number(const std::string &bytes)
{
    uint8_t word[4] = {};
    memcpy(word, bytes.data(), std::min<size_t>(bytes.size(), 4));
    return int32(word[0] | word[1] << 8 | word[2] << 16 | uint32(word[3]) << 24);
}

// One formatData element as the database holds it after the writes that succeeded.
struct Element {
    std::optional<int32> format;
    std::optional<std::string> text;  // the format of an "acceptDrag" element
    int32 dataSize = 0;
    std::string data;
};

std::vector<std::string> Commands(ombrix::test::CuiTestDb &db, const std::string &op)
{
    std::vector<std::string> elements;
    for (const std::string &element : cuifuzz::DnDCommands(db)) {
        if (db.Get(element + "op") == op && db.Get(element + "status").empty()) {
            elements.push_back(element);
        }
    }
    return elements;
}

// Writes the records below out/formatData/ of the element in one transaction with its status.
std::map<int, Element> Answer(ombrix::test::CuiTestDb &db, const std::string &element,
                              const std::string &op, const std::vector<Record> &records, bool fail)
{
    const bool numbered = op == "getCopyPasteData";
    std::map<int, Element> written;
    DudoCtxH peer = db.peer;
    Dudo_BeginTransaction(peer);
    for (const Record &r : records) {
        const std::string at =
            element + "op/" + op + "/out/formatData/#" + std::to_string(r.element) + "/";
        const int field = r.tag & 3;
        if (field == 3) {
            static const char *const kFields[] = {"format", "dataSize", "data"};
            const int which = r.bytes.empty() ? 0 : uint8_t(r.bytes[0]) % 3;
            auto it = written.find(r.element);
            if (it != written.end() && Dudo_Unset(peer, (at + kFields[which]).c_str()) >= 0) {
                Element &e = it->second;
                if (which == 0) {
                    e.format.reset();
                    e.text.reset();
                } else if (which == 1) {
                    e.dataSize = 0;
                } else {
                    e.data.clear();
                }
            }
        } else if (field == 0 && numbered) {
            if (Dudo_SetInt(peer, (at + "format").c_str(), Number(r.bytes)) >= 0) {
                written[r.element].format = Number(r.bytes);
            }
        } else if (field == 0) {
            const std::string text = r.bytes.substr(0, strnlen(r.bytes.c_str(), r.bytes.size()));
            if (Dudo_Set(peer, (at + "format").c_str(), text.c_str()) >= 0) {
                written[r.element].text = text;
            }
        } else if (field == 1) {
            if (Dudo_SetInt(peer, (at + "dataSize").c_str(), Number(r.bytes)) >= 0) {
                written[r.element].dataSize = Number(r.bytes);
            }
        } else if (Dudo_SetBinary(peer, (at + "data").c_str(), r.bytes.data(), r.bytes.size()) >=
                   0) {
            written[r.element].data = r.bytes;
        }
    }
    Dudo_Set(peer, (element + "status").c_str(), fail ? "error" : "done");
    Dudo_EndTransaction(peer, TRUE);
    return written;
}

using ombrix::test::ClipboardSlot;

// A slot 2 item of the names without full paths, from its layout: total size 0, the
// names' length, no full paths; a missing final NUL is supplied.
std::string NamesItem(std::string names)
{
    if (names.back() != '\0') {
        names.push_back('\0');
    }
    std::string item(16, '\0');
    for (int i = 0; i < 4; i++) {
        item[8 + i] = char(names.size() >> (8 * i));
    }
    return item + names;
}

// The slots a clipboard carries (text, slot 2), as received.
using Slots = std::array<std::string, 2>;

// A clipboard's elements: those of a size and data count, by their number.
Slots ExpectedClipboard(const std::map<int, Element> &written)
{
    Slots slots = {"(none)", "(none)"};
    for (const auto &[n, e] : written) {
        if (e.dataSize == 0 || e.data.empty()) {
            continue;
        }
        if (e.format == CPFORMAT_TEXT) {
            slots[0] = e.data + '\0';
        } else if (e.format == CPFORMAT_FILELIST) {
            slots[1] = NamesItem(e.data);
        }
    }
    return slots;
}

// A drag's names are the last element's, none when it has no data.
std::string ExpectedDrag(const std::map<int, Element> &written)
{
    if (written.empty()) {
        return "(none)";
    }
    const std::string &names = written.rbegin()->second.data;
    return names.empty() ? std::string(16, '\0') : NamesItem(names);
}

void Check(bool holds)
{
    if (!holds) {
        __builtin_trap();
    }
}

void AnswerClipboard(ombrix::test::CuiTestDb &db, const std::vector<Record> &records, bool fail)
{
    cui::dnd::CopyPasteRpcV2 rpc(kDnDVM.c_str());
    std::vector<Slots> received;
    rpc.clipboardReceived.connect([&received](const CPClipboard *clip) {
        received.push_back(
            {ClipboardSlot(clip, CPFORMAT_TEXT), ClipboardSlot(clip, CPFORMAT_FILELIST)});
        DynBuf out;
        DynBuf_Init(&out);
        Check(CPClipboard_Serialize(clip, &out));
        DynBuf_Destroy(&out);
    });
    rpc.GetRemoteClipboard();
    Turn();
    const std::vector<std::string> commands = Commands(db, "getCopyPasteData");
    Check(commands.size() == 1);
    const auto written = Answer(db, commands[0], "getCopyPasteData", records, fail);
    Turn();
    Check(fail ? received.empty()
               : received.size() == 1 && received[0] == ExpectedClipboard(written));
}

void AnswerDrag(ombrix::test::CuiTestDb &db, const std::vector<Record> &records, bool fail)
{
    cui::dnd::DnDRpcV2 rpc(kDnDVM.c_str());
    std::vector<std::string> entered;
    int cancelled = 0;
    rpc.ghDragEntered.connect([&entered](const CPClipboard *clip) {
        entered.push_back(ClipboardSlot(clip, CPFORMAT_FILELIST));
        Check(ClipboardSlot(clip, CPFORMAT_TEXT) == "(none)");
    });
    rpc.ghCancelled.connect([&cancelled] { cancelled++; });
    Turn();
    std::vector<std::string> queries = Commands(db, "acceptDrag");
    Check(queries.size() == 1);
    const auto written = Answer(db, queries[0], "acceptDrag", records, fail);
    Turn();
    if (fail) {
        Check(entered.empty() && cancelled == 1);
    } else {
        Check(cancelled == 0 && entered == std::vector{ExpectedDrag(written)});
    }
    Check(Commands(db, "acceptDrag").size() == 1);
}

// Known words and their effects; "" is the node unset.
std::optional<DND_DROPEFFECT> Effect(const std::string &word)
{
    static const std::map<std::string, DND_DROPEFFECT> kWords = {{"", DROP_EFFECT_NONE},
                                                                 {"copy", DROP_EFFECT_COPY},
                                                                 {"move", DROP_EFFECT_MOVE},
                                                                 {"link", DROP_EFFECT_LINK}};
    auto it = kWords.find(word);
    return it == kWords.end() ? std::nullopt : std::optional(it->second);
}

std::string FeedbackWord(ombrix::test::CuiTestDb &db)
{
    return Dudo_IsUnset(db.peer, kDnDFeedback.c_str()) == 1 ? "" : db.Get(kDnDFeedback);
}

void WriteFeedback(ombrix::test::CuiTestDb &db, const std::vector<Record> &records)
{
    cui::dnd::DnDRpcV2 rpc(kDnDVM.c_str());
    std::vector<DND_DROPEFFECT> reported;
    rpc.hgFeedback.connect([&reported](DND_DROPEFFECT effect) { reported.push_back(effect); });
    Turn();
    std::string before = FeedbackWord(db);
    for (const Record &r : records) {
        reported.clear();
        if ((r.tag & 3) == 3) {
            Dudo_Unset(db.peer, kDnDFeedback.c_str());
        } else {
            db.Set(kDnDFeedback, r.bytes.substr(0, strnlen(r.bytes.c_str(), r.bytes.size())));
        }
        Turn();
        const std::string now = FeedbackWord(db);
        const std::optional<DND_DROPEFFECT> effect = Effect(now);
        Check(reported.size() <= 1 && (reported.empty() || reported[0] == effect));
        Check(now == before || !effect || reported.size() == 1);
        before = now;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ombrix::test::CuiTestDb &db = cuifuzz::BeginDnDInput();
    if (size == 0) {
        return 0;
    }
    const std::vector<Record> records = Records(data + 1, size - 1);
    const bool fail = (data[0] & 4) != 0;
    switch (data[0] & 3) {
        case 0:
            AnswerClipboard(db, records, fail);
            break;
        case 1:
            AnswerDrag(db, records, fail);
            break;
        default:
            WriteFeedback(db, records);
            break;
    }
    cuifuzz::SweepDnD(db);
    return 0;
}
