// A dbus-daemon of the test's own, on a socket in a temporary folder: any name may be owned
// and any message sent. Killed on destruction.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "testSupport.h"

// Starts a dbus-daemon child in the constructor and stops it in the destructor, so the bus lives
// as long as its object. The constructor writes a configuration, spawns the daemon with its
// standard output on a pipe and blocks until the address line arrives, which address() then gives
// to clients.
extern char **environ;

namespace ombrix::test {

class PrivateBus {
public:
    PrivateBus()
    {
        const std::string config = dir_.write(
            "bus.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>unix:path=" +
                dir_.file("bus") +
                "</listen>\n"
                "  <auth>EXTERNAL</auth>\n"
                "  <policy context=\"default\">\n"
                "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                "    <allow eavesdrop=\"true\"/>\n"
                "    <allow own=\"*\"/>\n"
                "  </policy>\n"
                "</busconfig>\n");
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string log = dir_.file("daemon.log");
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        const std::string configArg = "--config-file=" + config;
        // --nofork keeps the daemon in the spawned process, so pid_ is the one to signal and reap;
        // --print-address=1 sends the address to descriptor 1, the pipe.
        char *argv[] = {(char *)"dbus-daemon", (char *)configArg.c_str(),   (char *)"--nofork",
                        (char *)"--nosyslog",  (char *)"--print-address=1", nullptr};
        EXPECT_EQ(posix_spawn(&pid_, "/usr/bin/dbus-daemon", &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // With our write end closed, a daemon that exits early ends the read loop below by end of
        // file instead of blocking it.
        close(out[1]);
        // The daemon prints its address once it listens.
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') {
            address_ += c;
        }
        close(out[0]);
        EXPECT_FALSE(address_.empty()) << "dbus-daemon printed no address";
    }
    ~PrivateBus()
    {
        // kill with -1 would signal every process we may signal. The wait lets the daemon end
        // before dir_, destroyed after this body.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string &address() const { return address_; }

private:
    TempDir dir_;
    pid_t pid_ = -1;
    std::string address_;
};

}  // namespace ombrix::test
