// Team files written for the team tests, and the tools that read them back: xmllint for the
// file, python3's struct for the LAN state's layout.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "castrelTeam.h"
#include "castrelTestEngine.h"

namespace castrel_test {

// Identities in the "PVN" form; the wide one parses but does not fit the LAN-state field.
constexpr const char kIdA[] = "00 11 22 33 44 55 66 77-88 99 aa bb cc dd ee ff";
constexpr const char kIdB[] = "ff ee dd cc bb aa 99 88-77 66 55 44 33 22 11 00";
constexpr const char kWideId[] =
    "0000 0011 0022 0033 0044 0055 0066 0077-0088 0099 00aa 00bb 00cc 00dd 00ee 00ff";

// Empty texts leave the value out of the file.
struct Member {
    std::string url, vmId, startGroup, startCompletion, startDelay;
};
struct Segment {
    std::string id, bandwidth, loss, name;
};

inline std::string Value(const char *name, const std::string &type, const std::string &text)
{
    if (text.empty()) {
        return "";
    }
    return "<" + std::string(name) + " type=\"" + type + "\">" + text + "</" + name + ">";
}

inline std::string TeamText(const std::vector<Member> &members,
                            const std::vector<Segment> &segments)
{
    std::string text = "<Castrel version=\"1\"><VMTeam>" + Value("VMTeamId", "string", "team-id") +
                       "<NetworkList>";
    for (const Segment &s : segments) {
        text += "<Network>" + Value("PVN", "string", s.id) +
                Value("Bandwidth", "integer", s.bandwidth) +
                Value("PercentPacketLossSimulated", "integer", s.loss) +
                Value("name", "string", s.name) + "</Network>";
    }
    text += "</NetworkList><VMList>";
    for (const Member &m : members) {
        text += "<VM>" + Value("VMId", "string", m.vmId) + Value("URL", "string", m.url) +
                Value("StartGroup", "integer", m.startGroup) +
                Value("StartCompletion", "integer", m.startCompletion) +
                Value("StartDelay", "integer", m.startDelay) + "</VM>";
    }
    return text + "</VMList></VMTeam></Castrel>";
}

inline std::string WriteVM(const ombrix::test::TempDir &dir, const std::string &rel,
                           const std::string &extra = "")
{
    return dir.write(rel, "config.version = \"8\"\nvirtualHW.version = \"7\"\n" + extra);
}

// The XML companion's path of a configuration.
inline std::string XmlOf(const std::string &cfg)
{
    return cfg + "f";
}

// The companion of cfg with the given team link; empty texts leave a value out.
inline void WriteCompanion(const std::string &cfg, const std::string &vmId,
                           const std::string &teamId, const std::string &teamPath)
{
    std::string text = "<Castrel version=\"1\"><VM>" + Value("VMId", "string", vmId) +
                       Value("VMTeamId", "string", teamId) +
                       Value("ParentVMTeamPathName", "string", teamPath) + "</VM></Castrel>";
    FILE *file = fopen(XmlOf(cfg).c_str(), "w");
    CHILD_CHECK(file != NULL);
    fputs(text.c_str(), file);
    fclose(file);
}

inline std::string XPath(const std::string &file, const std::string &expression)
{
    return ombrix::test::RunToolLine("xmllint --xpath '" + expression + "' '" + file + "'");
}

inline QuibError Finish(QuibHandle job)
{
    CHILD_CHECK(job != 0);
    PumpUntilDone(job);
    QuibError err = QuibJob_GetError(job);
    Quib_ReleaseHandle(job);
    return err;
}

inline QuibHandle ResultHandle(QuibHandle job)
{
    QuibHandle result = 0;
    if (QuibJob_GetError(job) == QUIB_OK) {
        CHILD_CHECK(Quib_GetProperties(job, JOB_RESULT_HANDLE, &result, 0) == QUIB_OK);
    }
    return result;
}

// The opened team (one reference for the caller), or 0.
inline QuibHandle OpenTeam(QuibHandle host, const std::string &path, uint32 options = 0)
{
    QuibHandle job = QuibTeam_Open(host, path.c_str(), options, NULL, NULL);
    CHILD_CHECK(job != 0);
    PumpUntilDone(job);
    QuibHandle team = ResultHandle(job);
    Quib_ReleaseHandle(job);
    return team;
}

inline std::string Hex(const uint8 *bytes, size_t length)
{
    std::string text;
    char pair[3];
    for (size_t i = 0; i < length; i++) {
        snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

struct LANRecord {
    std::string id;
    int bandwidth, loss;
};

// The records as python3 packs them: little-endian, no padding.
inline std::string PackedLANState(const std::vector<LANRecord> &records)
{
    std::string program = "import struct; print((b''";
    for (const LANRecord &r : records) {
        std::string bw = std::to_string(r.bandwidth), loss = std::to_string(r.loss);
        program += " + struct.pack('<IIBI64s10i', 1, 117, 0, 0xFFFFFFFF, b'" + r.id + "', " + bw +
                   ", " + bw + ", " + bw + ", 1, " + loss + ", 1, 1, 0, 0, 0)";
    }
    program += ").hex())";
    return ombrix::test::RunToolLine("python3 -c \"" + program + "\"");
}

}  // namespace castrel_test
