// A private preferences folder for one test, and small file helpers.
#ifndef KIVO_TESTS_PREFS_PREFS_SUPPORT_H
#define KIVO_TESTS_PREFS_PREFS_SUPPORT_H

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kivo::test {

// Points the preferences folder ("Morvane/Kivo 7" in $XDG_CONFIG_HOME) at
// a fresh temporary folder while it lives.
class PrefsFolder {
public:
    // Keeps the caller's XDG_CONFIG_HOME to restore later. The root is named from the process id
    // and a per-process counter, so folders made one after another in a run never share a path.
    // remove_all clears one left by an earlier process with the same id. Only the root is created,
    // not the preferences subfolder.
    PrefsFolder() {
        const char *old = std::getenv("XDG_CONFIG_HOME");
        had_ = old != nullptr;
        if (had_) old_ = old;
        root_ = std::filesystem::temp_directory_path() /
                ("kivo-prefs-" + std::to_string(getpid()) + "-" + std::to_string(++count_));
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    }
    // Puts the environment back as it was, then gives the owner full rights on the subfolder so
    // that a test that removed them cannot block its removal. Both filesystem calls take an error
    // code, so the destructor never throws.
    ~PrefsFolder() {
        if (had_)
            setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        std::error_code ec;
        std::filesystem::permissions(folder(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(root_, ec);
    }
    std::filesystem::path root() const { return root_; }
    std::filesystem::path folder() const { return root_ / "Morvane" / "Kivo 7"; }
    std::filesystem::path file(const std::string &name) const { return folder() / name; }
    void write(const std::string &name, const std::string &text) const {
        // The constructor makes only the root, so the subfolder is created here on the first
        // write.
        std::filesystem::create_directories(folder());
        std::ofstream(file(name), std::ios::binary) << text;
    }
    // A missing file reads as an empty string.
    std::string read(const std::string &name) const {
        std::ifstream in(file(name), std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool exists(const std::string &name) const { return std::filesystem::exists(file(name)); }

private:
    // Shared by every instance in the process; each constructor increments it before use.
    static inline int count_ = 0;
    std::filesystem::path root_;
    std::string old_;
    bool had_ = false;
};

} // namespace kivo::test

#endif
