/*
 * Starts the system's opener for an address and reports the outcome in a BrowserLaunch, whose
 * error text includes the address so the user can open it by hand. On Linux and BSD it searches
 * PATH, spawns the program found and leaves a detached thread to wait for it.
 */
#include "editor/platform/OpenInBrowser.h"

#include <juce_events/juce_events.h>

#if JUCE_LINUX || JUCE_BSD
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

// POSIX leaves this declaration to the program; passing it on gives the child this process's
// environment.
extern char** environ;
#endif

namespace yemt {

juce::File findBrowserOpener(const juce::String& searchPath)
{
#if JUCE_LINUX || JUCE_BSD
    for (const auto& folder : juce::StringArray::fromTokens(searchPath, ":", "")) {
        // An empty or relative entry would depend on the current directory, so only absolute
        // folders are searched.
        if (folder.isEmpty() || !juce::File::isAbsolutePath(folder))
            continue;
        const auto candidate = juce::File(folder).getChildFile("xdg-open");
        if (candidate.existsAsFile() && candidate.hasReadAccess()
            && access(candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate;
    }
    return {};
#else
    juce::ignoreUnused(searchPath);
    return {};
#endif
}

BrowserLaunch openInDefaultBrowser(const juce::String& url)
{
    BrowserLaunch launch;
#if JUCE_LINUX || JUCE_BSD
    // Null when PATH is unset, in which case two usual system folders are searched instead.
    const char* path = std::getenv("PATH");
    const auto opener = findBrowserOpener(path != nullptr ? juce::String(path) : juce::String("/usr/bin:/bin"));
    if (opener == juce::File()) {
        launch.error = "No web browser opener (xdg-open) found: open " + url + " in your browser";
        return launch;
    }
    const auto openerPath = opener.getFullPathName().toStdString();
    const auto address = url.toStdString();
    // The casts only fit posix_spawn's signature, and both strings must outlive the call.
    char* const argv[] = {const_cast<char*>(openerPath.c_str()), const_cast<char*>(address.c_str()), nullptr};
    pid_t pid = 0;
    // posix_spawn, unlike fork, is safe in this many-threaded process.
    if (posix_spawn(&pid, openerPath.c_str(), nullptr, nullptr, argv, environ) != 0) {
        launch.error = "Could not start " + opener.getFullPathName() + ": open " + url + " in your browser";
        return launch;
    }
    // xdg-open hands the address to the browser and exits; reap it so that it
    // does not linger as a zombie.
    std::thread([pid] {
        // Waiting on the caller's thread would block it until the opener exits; pid is captured by
        // value because this thread outlives the function.
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    // Means the process was started; its exit status is not passed on.
    launch.started = true;
#else
    launch.started = juce::URL(url).launchInDefaultBrowser();
    if (!launch.started)
        launch.error = "Could not open " + url + " in a browser";
#endif
    return launch;
}

} // namespace yemt
