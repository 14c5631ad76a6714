/*
 * Runs the tool as a child process and collects its exit status and both output streams through
 * pipes, which a loop empties while the tool is alive. Tests derive from a fixture whose
 * constructor lays out the host folders, an empty config file and a ping script below a temporary
 * root. Answer reads one setting back from a database file by replaying its lines. InNamespaces
 * covers tests that need a network of their own: it forks twice, so that the test body runs as
 * process 1 of the new namespaces.
 */
#include "netcfgToolSupport.h"

#include <errno.h>
#include <net/if.h>
#include <sched.h>
#include <sys/mount.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

namespace netcfgtest {

namespace {

// Appends what can be read now. RunTool makes the read ends non-blocking, so an empty pipe ends
// the loop even while a daemon still holds the write end.
void Drain(int fd, std::string *into)
{
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        into->append(buf, (size_t)n);
    }
}

}  // namespace

ToolRun RunTool(const std::vector<std::string> &args, const std::vector<std::string> &extraEnv,
                const std::string &program, const std::function<void(pid_t)> &whileRunning)
{
    ToolRun run;
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) {
        return run;
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(out[0]);
        close(err[0]);
        for (const std::string &e : extraEnv) {
            putenv(strdup(e.c_str()));
        }
        std::vector<char *> argv = {(char *)program.c_str()};
        for (const std::string &a : args) {
            argv.push_back((char *)a.c_str());
        }
        argv.push_back(NULL);
        execv(argv[0], argv.data());
        // Reached when execv fails; the caller then sees status 127, as from a shell.
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    // Daemons keep copies of the pipes: read what the tool wrote until it exits.
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    int status = 0;
    for (;;) {
        // Takes any child that has ended, not just the tool. When it was another one, the loop
        // goes round again without waiting.
        pid_t done = waitpid(-1, &status, WNOHANG);
        Drain(out[0], &run.out);
        Drain(err[0], &run.err);
        if (done == pid || (done < 0 && errno == ECHILD)) {
            break;
        }
        if (done == 0 && whileRunning) {
            whileRunning(pid);
        }
        if (done == 0) {
            // Sleeps until there is output, for 20 ms at most, so the end of a silent tool is
            // noticed soon.
            struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
            poll(fds, 2, 20);
        }
    }
    Drain(out[0], &run.out);
    Drain(err[0], &run.err);
    close(out[0]);
    close(err[0]);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string Answer(const std::string &db, const std::string &key)
{
    std::istringstream lines(ombrix::test::ReadFile(db));
    std::string line, value = "(absent)";
    // The trailing space keeps a key from matching a longer one that begins with it. Later lines
    // override earlier ones: an answer followed by its remove_answer gives "(absent)".
    const std::string answer = "answer " + key + " ";
    while (std::getline(lines, line)) {
        if (line.rfind(answer, 0) == 0) {
            value = line.substr(answer.size());
        } else if (line == "remove_answer " + key) {
            value = "(absent)";
        }
    }
    return value;
}

namespace {

bool OnlyLoopback(void)
{
    struct if_nameindex *names = if_nameindex();
    if (names == NULL) {
        return false;
    }
    // The list ends with an entry without a name, so "lo" followed by that entry means there is
    // exactly one interface.
    bool only =
        names[0].if_name != NULL && strcmp(names[0].if_name, "lo") == 0 && names[1].if_name == NULL;
    if_freenameindex(names);
    return only;
}

}  // namespace

// Runs fn as the first process of fresh network, mount and PID namespaces.
int InNamespaces(const std::function<int()> &fn)
{
    return ombrix::test::RunInChild([&fn] {
        if (geteuid() != 0 || access("/dev/net/tun", F_OK) != 0 ||
            unshare(CLONE_NEWNET | CLONE_NEWNS | CLONE_NEWPID) != 0) {
            return ombrix::test::kChildSkipped;
        }
        // A new PID namespace applies to children created after unshare, not to the caller, hence
        // the second fork.
        pid_t init = fork();
        if (init == 0) {
            // Mounts are made private first, or the new /proc could spread to the host's mount
            // namespace.
            if (mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0 ||
                mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, NULL) != 0) {
                _exit(ombrix::test::kChildSkipped);
            }
            if (!OnlyLoopback()) {
                fprintf(stderr, "refusing to run: the namespace has other interfaces than lo\n");
                _exit(2);
            }
            _exit(fn());
        }
        int status = 0;
        waitpid(init, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
    });
}

ToolTest::ToolTest()
{
    for (const char *dir : {"/Library/Application Support/Ombrix Halvar", "/var/log", "/var/run",
                            "/var/db/ombrix", "/dev", "/usr/bin", "/tmp", "/argv"}) {
        Mkdirs(dir);
    }
    Write(ConfigDir() + "/config", "");
    // A limit this high means that no address answers until a test calls WritePing with a smaller
    // one.
    WritePing(1000000);
}

void ToolTest::Write(const std::string &path, const std::string &contents)
{
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, f) << path;
    fwrite(contents.data(), 1, contents.size(), f);
    fclose(f);
}

// The script counts its calls in a file. With freeCalls 2, the calls that read 0 and 1 exit with 1
// (no answer) and the one that reads 2 exits with 0. Writing the script again keeps the count.
void ToolTest::WritePing(int freeCalls)
{
    std::string counter = Host("/tmp/ping.count");
    std::string script = "#!/bin/sh\nn=$(cat '" + counter +
                         "' 2>/dev/null || echo 0)\n"
                         "echo $((n + 1)) > '" +
                         counter +
                         "'\n"
                         "[ \"$n\" -lt " +
                         std::to_string(freeCalls) + " ] && exit 1\nexit 0\n";
    Write(Host("/usr/bin/ping"), script);
    chmod(Host("/usr/bin/ping").c_str(), 0755);
}

}  // namespace netcfgtest
