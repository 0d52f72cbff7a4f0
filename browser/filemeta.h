/*
 * The `_meta` text the file index writes for a file: a JSON object, or
 * empty when the file has none.
 *
 * Audio files ("audiofile"): {"format": "WAV", "duration": ms, "channels":
 * n, "samplerate": hz}, read through the UI library's audio format readers
 * (WAV and AIFF); a file no reader opens gets none. Pictures ("imagefile"):
 * {"dimensions": [w, h]} from the file's header (PNG, GIF, BMP, JPEG).
 *
 * Used by: browser/kivodb.cpp, tests. Any thread.
 */
#ifndef KIVO_BROWSER_FILEMETA_H
#define KIVO_BROWSER_FILEMETA_H

#include <string>

#include "kivo/kivo.h"

KIVO_INTERNAL std::string kivodb_filemeta(const std::string &native_full, const std::string &kind);

#endif
