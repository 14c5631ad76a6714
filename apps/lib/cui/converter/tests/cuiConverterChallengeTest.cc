// The challenge exchange against the converter-agent stand-in on the test's Poll loop.
#include "cuiConverterChallenge.h"

#include "preference.h"
#include "cryptoRandom.h"
#include "logCapture.h"
#include "netTestSupport.h"
#include "pollTestLoop.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cctype>

#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using ombrix::test::Child;
using ombrix::test::LogCapture;
using ombrix::test::RunToolLine;

// The agent is started with this code in every test, so a client that passes the same value is the
// matching case and kCode + 1 the mismatching one.
const int32 kCode = 4711;

// What one exchange reported. cancelled starts out true, so an expectation that it is false can
// hold only after the abort slot has written it.
struct Outcome {
    int doneCalls = 0;
    int abortCalls = 0;
    int result = -1;
    std::string server;
    bool cancelled = true;
    std::string error;
};

// Takes the shared poll loop before a test and releases it after. agent_ owns the agent started
// last; its output is what ChallengeLine reads.
class ChallengeTest : public ::testing::Test {
protected:
    void SetUp() override { poll_ = ombrix::test::SharedPollLoop(); }
    void TearDown() override { poll_->Release(poll_); }

    // Starts the agent with args and returns its port.
    int StartAgent(const std::vector<std::string> &args)
    {
        // The arguments of the row follow the code, so a row names just what differs from a
        // well-behaved agent.
        std::vector<std::string> argv = {CONVERTER_AGENT_PEER, "--code", std::to_string(kCode)};
        argv.insert(argv.end(), args.begin(), args.end());
        // This replaces the Child of an earlier call. A test that needs two agents at once has to
        // move the first one out of agent_ before it starts the second.
        agent_ = std::make_unique<Child>(argv);
        // The port can be parsed only once its whole line has arrived; without the newline the
        // number might still be cut short.
        EXPECT_TRUE(agent_->WaitFor("\n"));
        // Skips the five characters of "port "; atoi then stops at the newline, so "port 4242"
        // gives 4242.
        return atoi(agent_->output().c_str() + strlen("port "));
    }

    // Issues one challenge and runs the main loop until a slot is called or a minute has passed.
    // On a timeout both counts stay 0, so the caller's expectations fail instead of the test
    // hanging.
    Outcome Run(const char *host, int port, int32 code)
    {
        Outcome out;
        // The slots write to the local out by reference, which is why the call is followed here by
        // the loop that waits for them.
        ChallengeCode_IssueChallenge(
            host, uint16(port), code,
            [&out](bool cancelled, const cui::Error &error) {
                out.abortCalls++;
                out.cancelled = cancelled;
                out.error = error.what();
            },
            [&out](const utf::string &server, const int &result) {
                out.doneCalls++;
                out.server = server.c_str();
                out.result = result;
            });
        auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        // The first call of either slot ends the wait, so a second call is counted only if it
        // comes within the same turn of the loop.
        while (out.doneCalls + out.abortCalls == 0 && std::chrono::steady_clock::now() < limit) {
            // The wait of one turn is bounded, so the deadline is looked at even when no socket or
            // timer is active.
            Poll_LoopTimeout(FALSE, nullptr, POLL_CLASS_MAIN, 100000);
        }
        return out;
    }

    // The line the agent received, without its "challenge " prefix.
    std::string ChallengeLine()
    {
        // The agent writes each line at once, so it arrives whole.
        EXPECT_TRUE(agent_->WaitFor("challenge "));
        const std::string &text = agent_->output();
        // The search is case-sensitive, so the upper-case CHALLENGE that begins the message is not
        // taken for another prefix. After several exchanges this still yields the first line.
        size_t start = text.find("challenge ") + strlen("challenge ");
        return text.substr(start, text.find('\n', start) - start);
    }

    // Returns the text between " name=" and the next space. The 2 covers the space and the equals
    // sign: for "nonce" the value starts 7 characters after the match. For the last field find
    // gives npos, and substr then takes the rest.
    static std::string Field(const std::string &line, const std::string &name)
    {
        size_t start = line.find(" " + name + "=") + name.size() + 2;
        return line.substr(start, line.find(' ', start) - start);
    }

    IDudoPoll *poll_ = nullptr;
    std::unique_ptr<Child> agent_;
};

// One reply of the agent and the verdict it must lead to. The agent knows kCode whatever the row
// says; typedCode is what the client is given.
struct ReplyCase {
    const char *name;
    std::vector<std::string> agentArgs;
    int32 typedCode;
    int result;
};

// Whether the number stands in the text on its own, not as part of a longer one (a nonce, a
// port or a process id may hold its digits).
bool HoldsNumber(const std::string &text, int32 number)
{
    const std::string digits = std::to_string(number);
    // Going on from pos + 1 matters when the first hit is part of a longer number: in "147110
    // 4711" the hit at 1 is rejected and the one at 7 accepted.
    for (size_t pos = text.find(digits); pos != std::string::npos;
         pos = text.find(digits, pos + 1)) {
        // isdigit is undefined for negative values, which a plain char above 127 may be, hence the
        // casts.
        const bool digitBefore = pos > 0 && isdigit(static_cast<unsigned char>(text[pos - 1]));
        const size_t end = pos + digits.size();
        const bool digitAfter = end < text.size() && isdigit(static_cast<unsigned char>(text[end]));
        if (!digitBefore && !digitAfter) {
            return true;
        }
    }
    return false;
}

// Each row gets an agent of its own and runs a full exchange. Besides the verdict, the test checks
// the form of the line sent and that neither the digest nor the typed code reaches the log.
TEST_F(ChallengeTest, ResultsOfTheAgentsReplies)
{
    const ReplyCase cases[] = {
        {"matching code", {}, kCode, CHALLENGE_MATCH},
        {"another typed code", {}, kCode + 1, CHALLENGE_MISMATCH},
        {"another digest", {"--digest", "wrong"}, kCode, CHALLENGE_MISMATCH},
        {"digest one short", {"--digest", "short"}, kCode, CHALLENGE_MISMATCH},
        {"no digest", {"--digest", "none"}, kCode, CHALLENGE_MISMATCH},
        {"400 whatever follows", {"--status", "400"}, kCode, CHALLENGE_BAD_REQUEST},
        {"500 whatever follows",
         {"--status", "500", "--digest", "wrong"},
         kCode,
         CHALLENGE_SERVER_ERROR},
        {"unknown status, right digest", {"--status", "299"}, kCode, CHALLENGE_MATCH},
        {"agent hangs up right after its line", {"--hangup"}, kCode, CHALLENGE_MATCH},
        {"in pieces, then a hang-up", {"--pieces", "--hangup"}, kCode, CHALLENGE_MATCH},
        {"in pieces, bytes after the line",
         {"--pieces", "--trail", " extra", "--after", "500 junk"},
         kCode,
         CHALLENGE_MATCH},
    };
    for (const ReplyCase &c : cases) {
        SCOPED_TRACE(c.name);
        int port = StartAgent(c.agentArgs);
        // Created after the agent has started and before the exchange, so it is in place for what
        // the client logs.
        LogCapture log;
        Outcome out = Run("127.0.0.1", port, c.typedCode);
        EXPECT_EQ(out.doneCalls, 1);
        EXPECT_EQ(out.abortCalls, 0);
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(out.server, "127.0.0.1");

        std::string line = ChallengeLine();
        // rfind with position 0 can match only at the start, which makes this a prefix test; the
        // nonce that follows differs from run to run.
        EXPECT_EQ(line.rfind("CHALLENGE version=1 server=127.0.0.1 client=127.0.0.1 nonce=", 0), 0u)
            << line;
        // Computes the digest from the nonce that went over the wire and the typed code, not the
        // agent's code. In the row with kCode + 1 it is therefore the digest the client expected,
        // not the one the agent sent.
        char *digest = ChallengeCode_ComputeDigest(
            "127.0.0.1", "127.0.0.1", uint32(strtoul(Field(line, "nonce").c_str(), nullptr, 10)),
            c.typedCode);
        ASSERT_NE(digest, nullptr);
        EXPECT_FALSE(log.contains(digest));
        EXPECT_FALSE(HoldsNumber(log.text(), c.typedCode)) << log.text();
        // The digest is allocated with malloc and belongs to the caller.
        free(digest);
        // The row is recognised by the start of its name, so renaming it would silently drop this
        // check.
        if (std::string(c.name).rfind("unknown status", 0) == 0) {
            EXPECT_TRUE(log.contains("TestChallenge:Unsupported reply received: 299\n"));
        }
    }
}

// Both exchanges go to one agent, so its output holds both lines and their nonces can be compared.
TEST_F(ChallengeTest, EachChallengeCarriesAFreshNonce)
{
    int port = StartAgent({});
    EXPECT_EQ(Run("127.0.0.1", port, kCode).result, CHALLENGE_MATCH);
    EXPECT_EQ(Run("127.0.0.1", port, kCode).result, CHALLENGE_MATCH);
    ASSERT_TRUE(agent_->WaitFor("challenge CHALLENGE"));
    const std::string &text = agent_->output();
    // Finds the second lower-case prefix by starting one character after the first.
    size_t second = text.find("challenge ", text.find("challenge ") + 1);
    ASSERT_NE(second, std::string::npos);
    // The first slice ends before the second prefix, and Field takes the first nonce in each
    // slice, so the two values come from different exchanges.
    EXPECT_NE(Field(text.substr(0, second), "nonce"), Field(text.substr(second), "nonce"));
}

// Runs two exchanges at once with opposite verdicts, so a reply credited to the wrong one would
// show in both results.
TEST_F(ChallengeTest, ExchangesSideBySideKeepTheirOwnReplies)
{
    int matching = StartAgent({"--pieces"});
    // Keeps the first agent alive, since the next StartAgent overwrites agent_.
    std::unique_ptr<Child> first = std::move(agent_);
    int other = StartAgent({"--digest", "wrong"});
    // Sized before the loop takes pointers to its elements; growing it later would leave the slots
    // with dangling pointers.
    std::vector<Outcome> outs(2);
    const int ports[] = {matching, other};
    for (int i = 0; i < 2; i++) {
        Outcome *out = &outs[size_t(i)];
        ChallengeCode_IssueChallenge(
            "127.0.0.1", uint16(ports[i]), kCode,
            [out](bool, const cui::Error &) { out->abortCalls++; },
            [out](const utf::string &, const int &result) {
                out->doneCalls++;
                out->result = result;
            });
    }
    auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // Two calls of any kind end the wait. The counts below then tell two single results from one
    // exchange reporting twice.
    while (outs[0].doneCalls + outs[1].doneCalls + outs[0].abortCalls + outs[1].abortCalls < 2 &&
           std::chrono::steady_clock::now() < limit) {
        Poll_LoopTimeout(FALSE, nullptr, POLL_CLASS_MAIN, 100000);
    }
    EXPECT_EQ(outs[0].doneCalls, 1);
    EXPECT_EQ(outs[0].result, CHALLENGE_MATCH);
    EXPECT_EQ(outs[1].doneCalls, 1);
    EXPECT_EQ(outs[1].result, CHALLENGE_MISMATCH);
    EXPECT_EQ(outs[0].abortCalls + outs[1].abortCalls, 0);
}

// The error number is expected both in the message for the user and in the log line.
struct FailureCase {
    const char *name;
    std::vector<std::string> agentArgs;
    int error;
};

// Each row breaks the exchange after the connection is made and must end in a single abort that is
// not marked as cancelled.
TEST_F(ChallengeTest, NetworkFailuresAbortOnce)
{
    Preference_IDontWantPoll();
    Preference_Init();
    // With a timeout of one second the silent row gives up long before the one-minute limit in
    // Run.
    Preference_SetFromString("converter.challenge.timeoutSec=1", TRUE);
    const FailureCase cases[] = {
        {"128 bytes without a newline", {"--flood"}, 1},
        {"128 bytes in pieces", {"--flood", "--pieces"}, 1},
        {"agent closes without a reply", {"--close"}, 4},
        {"silent agent is given up", {"--silent"}, 2},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        int port = StartAgent(c.agentArgs);
        LogCapture log;
        Outcome out = Run("127.0.0.1", port, kCode);
        EXPECT_EQ(out.doneCalls, 0);
        EXPECT_EQ(out.abortCalls, 1);
        EXPECT_FALSE(out.cancelled);
        EXPECT_EQ(out.error, "A networking error (" + std::to_string(c.error) +
                                 ") occurred while communicating with the computer at 127.0.0.1");
        EXPECT_TRUE(log.contains("OnAsyncError: AsyncSocket error " + std::to_string(c.error) +
                                 " against server 127.0.0.1: "));
        EXPECT_FALSE(HoldsNumber(log.text(), kCode)) << log.text();
    }
    Preference_Exit();
}

// The port is refused, so the failure arrives as a networking error. Its number is left open and
// shown if the check fails.
TEST_F(ChallengeTest, ARefusedConnectionIsANetworkingError)
{
    ombrix::test::RefusingPort refusing;
    Outcome out = Run("127.0.0.1", refusing.port(), kCode);
    EXPECT_EQ(out.doneCalls, 0);
    EXPECT_EQ(out.abortCalls, 1);
    EXPECT_NE(out.error.find("A networking error"), std::string::npos) << out.error;
}

// Here the connection cannot even be started, which gives another message than a networking error
// and a log line from ChallengeCode_IssueChallenge itself.
TEST_F(ChallengeTest, AStartThatCannotConnectNeverCallsDone)
{
    LogCapture log;
    Outcome out = Run("::1", 9, kCode);
    EXPECT_EQ(out.doneCalls, 0);
    EXPECT_EQ(out.abortCalls, 1);
    EXPECT_FALSE(out.cancelled);
    EXPECT_EQ(out.error, "The system cannot connect to the computer at ::1");
    EXPECT_TRUE(
        log.contains("ChallengeCode_IssueChallenge: Unable to connect to remote server ::1"));
}

CryptoError FailingReadBytes(CryptoPRNG *, void *, size_t)
{
    return CRYPTO_ERROR_OPERATION_FAILED;
}

// Without random bytes no nonce can be made, and the exchange must abort before anything is sent.
TEST_F(ChallengeTest, AFailedRandomSourceSendsNothing)
{
    int port = StartAgent({});
    auto original = CryptoDefaultPRNG.ReadBytes;
    CryptoDefaultPRNG.ReadBytes = FailingReadBytes;
    Outcome failed = Run("127.0.0.1", port, kCode);
    // The generator is global to the process, so it is restored before the expectations; the
    // second exchange below and later tests need it working.
    CryptoDefaultPRNG.ReadBytes = original;
    EXPECT_EQ(failed.doneCalls, 0);
    EXPECT_EQ(failed.abortCalls, 1);
    EXPECT_NE(failed.error.find("A networking error (1)"), std::string::npos) << failed.error;

    EXPECT_EQ(Run("127.0.0.1", port, kCode).result, CHALLENGE_MATCH);
    // Called for its wait: once a line is in the output, the lines can be counted.
    ChallengeLine();
    size_t lines = 0;
    for (size_t p = agent_->output().find("challenge "); p != std::string::npos;
         p = agent_->output().find("challenge ", p + 1)) {
        lines++;
    }
    EXPECT_EQ(lines, 1u);  // only the second exchange sent a line
}

// Input for one digest. A null client is hashed as the text "(null)".
struct DigestCase {
    const char *server;
    const char *client;
    uint32 nonce;
    int32 code;
};

// The digests against python's hashlib and base64.
TEST(ChallengeDigest, MatchesAnIndependentComputation)
{
    // The rows cover zero for nonce and code, the largest nonce together with no client, and a
    // negative code.
    const DigestCase cases[] = {
        {"192.168.1.20", "192.168.1.5", 0u, 0},
        {"server.example", nullptr, 4294967295u, 1234},
        {"10.0.0.1", "10.0.0.2", 17u, -42},
    };
    for (const DigestCase &c : cases) {
        // The parts are joined without separators: the last row becomes "10.0.0.110.0.0.217-42".
        std::string text = std::string(c.server) + (c.client != nullptr ? c.client : "(null)") +
                           std::to_string(c.nonce) + std::to_string(c.code);
        // The text is put between single quotes for the shell, so a row must not contain one. The
        // test needs python3 on the path.
        std::string expected = RunToolLine(
            "python3 -c 'import hashlib,base64,sys;"
            "print(base64.b64encode(hashlib.sha256(sys.argv[1].encode()).digest()).decode())' '" +
            text + "'");
        char *digest = ChallengeCode_ComputeDigest(c.server, c.client, c.nonce, c.code);
        ASSERT_NE(digest, nullptr);
        EXPECT_EQ(std::string(digest), expected) << text;
        // SHA-256 gives 32 bytes, which base64 turns into 44 characters with the padding.
        EXPECT_EQ(strlen(digest), size_t(CHALLENGE_DIGEST_LENGTH));
        free(digest);
    }
}

struct JudgeCase {
    const char *name;
    std::string reply;
    int result;
};

TEST(ChallengeJudge, RepliesAgainstTheExpectedDigest)
{
    // The judge compares text, so a run of one letter of the right length serves as the digest.
    const std::string digest(CHALLENGE_DIGEST_LENGTH, 'D');
    const JudgeCase cases[] = {
        {"match", "200 " + digest + "\n", CHALLENGE_MATCH},
        {"match, text after the digest", "200 " + digest + " more\n", CHALLENGE_MATCH},
        {"digest cut by the newline", "200 " + digest.substr(0, 20) + "\n" + digest, 1},
        {"empty line", "\n", CHALLENGE_MISMATCH},
        {"status only", "20", CHALLENGE_MISMATCH},
        {"400", "400 " + digest + "\n", CHALLENGE_BAD_REQUEST},
        {"500", "500\n", CHALLENGE_SERVER_ERROR},
        {"400 after the newline does not count", "200\n400", CHALLENGE_MISMATCH},
    };
    for (const JudgeCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The length is passed along, so what follows the newline in a row is really part of the
        // input, as in "200\n400".
        EXPECT_EQ(ChallengeCode_JudgeReply(c.reply.data(), c.reply.size(), digest.c_str()),
                  c.result);
    }
    std::string reply = "200 " + digest + "\n";
    // With no expected digest even a well-formed 200 reply must not match.
    EXPECT_EQ(ChallengeCode_JudgeReply(reply.data(), reply.size(), nullptr),
              CHALLENGE_SERVER_ERROR);
}

}  // namespace
