#pragma once

// A private virtual X server per test process, and the X error handling a host gives a plug-in.
// Shared by the editor tests and the host tests that open editors.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::test
{
// Display numbers from 100 up: with DISPLAY unset the framework falls back to ":0", so a server
// on a low number would be taken by test processes that want no display at all, and lost when it
// stops.
inline pid_t startVirtualDisplayAt (int display, const char* screen)
{
    int fds[2];
    if (::pipe (fds) != 0)
        return -1;

    const auto pid = ::fork();
    if (pid == 0)
    {
        ::prctl (PR_SET_PDEATHSIG, SIGTERM); // never outlive the tests, even when they crash
        ::close (fds[0]);
        const auto fd = std::to_string (fds[1]);
        const auto name = ":" + std::to_string (display);
        const auto devNull = ::open ("/dev/null", O_RDWR);
        ::dup2 (devNull, STDIN_FILENO);
        ::dup2 (devNull, STDOUT_FILENO);
        ::dup2 (devNull, STDERR_FILENO);
        ::execlp ("Xvfb", "Xvfb", name.c_str(), "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", screen,
                  (char*) nullptr);
        ::_exit (127);
    }

    ::close (fds[1]);
    std::string number;
    char c = 0;
    while (pid > 0 && ::read (fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close (fds[0]);

    if (pid <= 0)
        return -1;

    if (number.empty())
    {
        ::waitpid (pid, nullptr, 0);
        return -1;
    }

    ::setenv ("DISPLAY", (":" + number).c_str(), 1);
    return pid;
}

// The editor tests need a real X display. Each test process starts a private virtual server, which
// says on a pipe when it is ready: processes that CTest runs side by side then never take keyboard
// focus from each other, and nothing appears on a developer's own screen.
inline pid_t startVirtualDisplay (const char* screen = "1280x1024x24")
{
    const int first = 100 + (int) (::getpid() % 400);
    for (int i = 0; i < 64; ++i)
    {
        const int display = first + i;
        if (::access (("/tmp/.X" + std::to_string (display) + "-lock").c_str(), F_OK) == 0)
            continue;
        if (const auto pid = startVirtualDisplayAt (display, screen); pid > 0)
            return pid;
    }
    return -1;
}

// A plug-in leaves X errors to its host, and Xlib's default handler ends the process. A bare X
// server without window manager lacks the manager's atoms, which JUCE's windows still name: ignore
// such errors as a host (or a standalone JUCE application) does.
inline void ignoreXErrors()
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);

    if (auto* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL))
        if (auto setHandler = reinterpret_cast<SetHandler> (::dlsym (x11, "XSetErrorHandler")))
            setHandler ([] (void*, void*) { return 0; });
}

/** Stops the server startVirtualDisplay started (nothing for a pid of 0 or less). */
inline void stopVirtualDisplay (pid_t server)
{
    if (server > 0)
    {
        ::kill (server, SIGTERM);
        ::waitpid (server, nullptr, 0);
    }
}
} // namespace velmora::test
