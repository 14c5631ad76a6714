// A session bus of the test's own with an accessibility bus behind it: the bus launcher owns
// org.a11y.Bus on the session bus and starts the accessibility bus (and, on the first
// application, the registry) at once. Applications given sessionAddress() find it as on a
// desktop; the probe (atspiProbe.cc) runs with environment(). All of it ends with the object.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "privateBus.h"
#include "testSupport.h"

namespace ombrix::test {

class AccessibilityBus {
public:
    AccessibilityBus()
    {
        if (session_.address().empty()) {
            return;
        }
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // A group of its own: the buses and the registry it starts go with it.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = dir_.file("launcher.log");
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const std::string session = "DBUS_SESSION_BUS_ADDRESS=" + session_.address();
        const std::string path = std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "");
        // The accessibility bus's socket lies in the runtime folder: one of its own.
        const std::string runtime = "XDG_RUNTIME_DIR=" + dir_.path();
        char *envp[] = {(char *)session.c_str(), (char *)path.c_str(), (char *)runtime.c_str(),
                        nullptr};
        char *argv[] = {(char *)"at-spi-bus-launcher", (char *)"--launch-immediately", nullptr};
        if (posix_spawn(&launcher_, kLauncher, &actions, &attributes, argv, envp) != 0) {
            launcher_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        // Up once the launcher answers where the accessibility bus is.
        for (int i = 0; i < 200 && launcher_ > 0 && address_.empty(); i++) {
            std::string out;
            RunCommand("dbus-send --bus='" + session_.address() +
                           "' --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus "
                           "org.a11y.Bus.GetAddress 2>/dev/null",
                       &out);
            const size_t start = out.find_first_not_of(" \n");
            if (start != std::string::npos && out.compare(start, 5, "unix:") == 0) {
                address_ = out.substr(start, out.find_last_not_of(" \n") + 1 - start);
            } else {
                usleep(50000);
            }
        }
        // The registry starts on its first call, which waits for it: applications that
        // register later are answered within their short timeouts.
        if (!address_.empty()) {
            std::string out;
            RunCommand("dbus-send --bus='" + address_ +
                           "' --print-reply --dest=org.a11y.atspi.Registry "
                           "/org/a11y/atspi/accessible/root org.freedesktop.DBus.Peer.Ping 2>&1",
                       &out);
        }
    }
    ~AccessibilityBus()
    {
        if (launcher_ > 0) {
            kill(-launcher_, SIGTERM);
            waitpid(launcher_, nullptr, 0);
        }
    }
    AccessibilityBus(const AccessibilityBus &) = delete;
    AccessibilityBus &operator=(const AccessibilityBus &) = delete;

    static bool Installed() { return access(kLauncher, X_OK) == 0; }
    // Empty when it did not come up.
    const std::string &address() const { return address_; }
    const std::string &sessionAddress() const { return session_.address(); }
    // The environment a client of the buses runs with, as a prefix of a shell command.
    std::string environment() const
    {
        return "DBUS_SESSION_BUS_ADDRESS='" + session_.address() + "' AT_SPI_BUS_ADDRESS='" +
               address_ + "' ";
    }

#ifdef OMBRIX_ATSPI_PROBE
    // The shell command that runs the probe (atspiProbe.cc) on the application (its process
    // id or name) with the arguments, as written in a shell.
    std::string probe(const std::string &app, const std::string &arguments) const
    {
        return environment() + "'" + OMBRIX_ATSPI_PROBE + "' '" + app + "' " + arguments;
    }
#endif

private:
    static constexpr const char *kLauncher = "/usr/libexec/at-spi-bus-launcher";
    TempDir dir_;
    PrivateBus session_;
    pid_t launcher_ = -1;
    std::string address_;
};

}  // namespace ombrix::test
