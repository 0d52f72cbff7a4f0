/*
 * Makes a fresh folder with mkdtemp under $TMPDIR, or /tmp when that is unset or empty. It records
 * the folder with the id of the process that made it and points HOME, the XDG folders and TMPDIR
 * at subfolders of it. remove_private_home runs from atexit or is called directly, and it removes
 * nothing in any other process.
 */
#include "private_home.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>
#include <unistd.h>

namespace kivo::test {

namespace {

// The private home of this run; empty when KIVO_TEST_KEEP_HOME is set.
std::string g_home;
pid_t g_home_owner = 0;

} // namespace

void remove_private_home() {
    // A forked child that exits must not take its parent's folder away.
    if (g_home.empty() || getpid() != g_home_owner) return;
    std::error_code ec;
    // The error_code form ignores a failed removal instead of throwing during exit.
    std::filesystem::remove_all(g_home, ec);
    g_home.clear();
}

bool make_private_home() {
    if (std::getenv("KIVO_TEST_KEEP_HOME")) return true;
    const char *tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the trailing XXXXXX in place, so it needs this writable, terminated copy.
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivo-test-home-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        std::perror("kivo tests: mkdtemp");
        return false;
    }
    g_home = buf.data();
    g_home_owner = getpid();
    // Registered only after mkdtemp succeeded. TMPDIR is reset last, after the template above has
    // already read its old value.
    std::atexit([] { remove_private_home(); });
    const struct {
        const char *var, *sub;
    } folders[] = {{"HOME", "/home"},
                   {"XDG_CONFIG_HOME", "/config"},
                   {"XDG_DATA_HOME", "/data"},
                   {"XDG_CACHE_HOME", "/cache"},
                   {"TMPDIR", "/tmp"}};
    for (const auto &f : folders) {
        const std::string dir = g_home + f.sub;
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        // A failure stops at that folder. Folders already made and variables already set stay as
        // they are, and the atexit handler still removes the tree.
        if (ec || setenv(f.var, dir.c_str(), 1) != 0) {
            std::fprintf(stderr, "kivo tests: cannot prepare %s\n", dir.c_str());
            return false;
        }
    }
    return true;
}

} // namespace kivo::test
