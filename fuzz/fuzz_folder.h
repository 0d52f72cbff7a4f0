// Shared by the fuzz targets that read their input from a file: a folder of
// the run's own, so that parallel runs never read each other's files, and
// the input written there whole.
#ifndef KIVO_FUZZ_FUZZ_FOLDER_H
#define KIVO_FUZZ_FUZZ_FOLDER_H

#include <cstdint>
#include <cstdio>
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

// Writes the input as the file native; false when it could not be written
// whole (the input is then skipped).
inline bool fuzz_write_file(const std::string &native, const uint8_t *data, size_t size) {
    FILE *f = std::fopen(native.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

#endif
