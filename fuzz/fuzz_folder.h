// Shared by the fuzz targets that read their input from a file: a folder of
// the run's own, so that parallel runs never read each other's files.
#ifndef KIVO_FUZZ_FUZZ_FOLDER_H
#define KIVO_FUZZ_FUZZ_FOLDER_H

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

// Makes TMPDIR/<stem>_XXXXXX (removed when the run ends) and returns its
// native path, or "" when it cannot be made.
inline std::string fuzz_run_folder(const char *stem) {
    static std::string made;
    const char *tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + stem + "_XXXXXX";
    if (!mkdtemp(folder.data())) return "";
    made = folder;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(made, ec);
    });
    return folder;
}

#endif
