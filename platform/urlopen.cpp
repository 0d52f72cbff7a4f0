/*
 * xdg-open without a shell: posix_spawnp with an argument vector, then a
 * detached thread that waits for that one child, so the caller never
 * blocks on the desktop's browser.
 */
#include "platform/urlopen.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

extern char **environ;

namespace kivo::platform {

int url_open(const char *target) {
    if (!target || !*target) return EINVAL;
    char program[] = "xdg-open";
    char *argv[] = {program, const_cast<char *>(target), nullptr};
    pid_t pid = 0;
    const int err = posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
    if (err) return err;
    try {
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // No thread to spare: the child is left for the process's end. It
        // runs all the same, so the launch still counts.
    }
    return 0;
}

} // namespace kivo::platform
