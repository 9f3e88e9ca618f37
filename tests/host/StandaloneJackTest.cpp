// The built standalone app on a JACK server of its own: a dummy-driver server under a name only this
// test uses, a private X display and a private home whose saved audio settings choose JACK, as the
// app's audio settings dialog saves them. No JUCE here: the app is run as a user runs it.
#include "../editor/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;

/** Starts a program with its output in a log file; it ends with the test process at the latest. */
pid_t spawn (const std::vector<std::string>& arguments, const fs::path& log)
{
    const auto pid = ::fork();
    if (pid == 0)
    {
        ::prctl (PR_SET_PDEATHSIG, SIGKILL);
        const auto out = ::open (log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const auto in = ::open ("/dev/null", O_RDONLY);
        ::dup2 (in, STDIN_FILENO);
        ::dup2 (out, STDOUT_FILENO);
        ::dup2 (out, STDERR_FILENO);
        std::vector<char*> argv;
        for (const auto& a : arguments)
            argv.push_back (const_cast<char*> (a.c_str()));
        argv.push_back (nullptr);
        ::execvp (argv[0], argv.data());
        ::_exit (127);
    }
    return pid;
}

bool running (pid_t pid) { return pid > 0 && ::waitpid (pid, nullptr, WNOHANG) == 0; }

void stop (pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill (pid, SIGTERM);
    for (int i = 0; i < 50 && running (pid); ++i)
        std::this_thread::sleep_for (100ms);
    ::kill (pid, SIGKILL);
    ::waitpid (pid, nullptr, 0);
}

std::string read (const fs::path& file)
{
    std::ifstream in (file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/** The server's ports, one "port" line each, and with connections listed after each port as
    jack_lsp -c prints them; empty when the server does not answer. */
std::string jackPorts()
{
    std::string out;
    if (FILE* pipe = ::popen ("jack_lsp -c 2>/dev/null", "r"))
    {
        char buffer[4096];
        for (size_t n; (n = std::fread (buffer, 1, sizeof (buffer), pipe)) > 0;)
            out.append (buffer, n);
        ::pclose (pipe);
    }
    return out;
}

template <typename Condition>
bool waitFor (Condition condition, std::chrono::seconds limit)
{
    for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for (200ms);
    }
    return condition();
}

class StandaloneOnJack : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        folder = fs::temp_directory_path() / ("velmora-jack-" + std::to_string (::getpid()));
        fs::create_directories (folder / "home" / ".config");
        // Clients find this server by its name and never start one of their own.
        const auto server = "velmora-test-" + std::to_string (::getpid());
        ::setenv ("JACK_DEFAULT_SERVER", server.c_str(), 1);
        ::setenv ("JACK_NO_START_SERVER", "1", 1);
        jackd = spawn ({ "jackd", "--no-realtime", "--name", server, "-d", "dummy", "-r", "48000", "-p", "256", "-C",
                         "2", "-P", "2" },
                       folder / "jackd.log");
        display = velmora::test::startVirtualDisplay();
    }

    static void TearDownTestSuite()
    {
        stop (jackd);
        velmora::test::stopVirtualDisplay (display);
        fs::remove_all (folder);
    }

    void SetUp() override
    {
        ASSERT_GT (display, 0) << "no virtual X display (Xvfb)";
        ASSERT_TRUE (waitFor ([] { return jackPorts().find ("system:playback_1") != std::string::npos; }, 20s))
            << "the JACK server did not start:\n"
            << read (folder / "jackd.log");
    }

    /** Writes the app's settings file as its audio settings dialog leaves it when JACK was chosen. */
    static void chooseJack()
    {
        std::ofstream (folder / "home" / ".config" / "Velmora.settings")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"audioSetup\">\n"
               "    <DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" "
               "audioInputDeviceName=\"system\" audioDeviceRate=\"48000.0\" audioDeviceBufferSize=\"256\"/>\n"
               "  </VALUE>\n</PROPERTIES>\n";
    }

    static pid_t startApp()
    {
        ::setenv ("HOME", (folder / "home").c_str(), 1);
        const auto pid = spawn ({ VELMORA_STANDALONE }, folder / "app.log");
        ::setenv ("HOME", home.c_str(), 1);
        return pid;
    }

    static inline fs::path folder;
    static inline pid_t jackd = -1, display = -1;
    static inline const std::string home = std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "/";
};

// Its two inputs and two outputs appear under the app's name, connected to the server's own ports
// (the device chosen), and leave with the app.
TEST_F (StandaloneOnJack, RunsAsAJackClientConnectedToTheChosenDevice)
{
    chooseJack();
    const auto app = startApp();
    ASSERT_GT (app, 0);

    const std::vector<std::string> ports { "Velmora:in_1", "Velmora:in_2", "Velmora:out_1", "Velmora:out_2" };
    const auto allPorts = [&ports]
    {
        const auto listed = jackPorts();
        for (const auto& port : ports)
            if (listed.find (port + "\n") == std::string::npos)
                return false;
        return true;
    };
    const bool appeared = waitFor (allPorts, 30s);
    const auto listed = jackPorts();
    EXPECT_TRUE (appeared) << listed << "\napp:\n" << read (folder / "app.log");
    // jack_lsp -c lists each port's connections indented under it.
    EXPECT_NE (listed.find ("Velmora:out_1\n   system:playback_1\n"), std::string::npos) << listed;
    EXPECT_NE (listed.find ("Velmora:out_2\n   system:playback_2\n"), std::string::npos) << listed;
    EXPECT_TRUE (running (app)) << read (folder / "app.log");

    stop (app);
    EXPECT_TRUE (waitFor ([] { return jackPorts().find ("Velmora:") == std::string::npos; }, 10s)) << jackPorts();
    EXPECT_NE (jackPorts().find ("system:playback_1"), std::string::npos) << "the server went down with the app";
}
} // namespace
