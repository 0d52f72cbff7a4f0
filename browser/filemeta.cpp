/*
 * The index's metadata of audio files and pictures (filemeta.h).
 *
 * Invariants:
 * - Only headers are read: a picture's size from its first bytes, an
 *   audio file's length from its reader, never the samples or pixels.
 * - Values that make no sense (no sample rate, negative or absurd sizes)
 *   give no metadata rather than a wrong one.
 */
#include "browser/filemeta.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

namespace filemeta_local {
namespace {

// 1 << 20 = 1048576 px, the largest side accepted before a size counts as absurd.
constexpr long kMaxSide = 1 << 20;

// Reads at most the first 64 KiB and picks the format by its leading magic bytes. It returns true
// only when both sides fall in 1..kMaxSide. The n >= checks before each branch make sure the
// fields it reads lie inside the bytes actually read.
bool picture_size(const std::string &file, long &w, long &h) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::vector<unsigned char> b(64 * 1024);
    in.read(reinterpret_cast<char *>(b.data()), static_cast<std::streamsize>(b.size()));
    const size_t n = static_cast<size_t>(in.gcount());
    auto be16 = [&](size_t i) { return static_cast<long>(b[i] << 8 | b[i + 1]); };
    auto be32 = [&](size_t i) { return static_cast<long>(static_cast<unsigned long>(b[i]) << 24 | b[i + 1] << 16 | b[i + 2] << 8 | b[i + 3]); };
    auto le16 = [&](size_t i) { return static_cast<long>(b[i] | b[i + 1] << 8); };
    auto le32 = [&](size_t i) { return static_cast<long>(static_cast<int32_t>(b[i] | b[i + 1] << 8 | b[i + 2] << 16 | static_cast<uint32_t>(b[i + 3]) << 24)); };
    // PNG: an 8-byte signature, then a 4-byte length and the 4-byte "IHDR" type, so width and
    // height are big-endian 32-bit values at 16 and 20.
    if (n >= 24 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G') {
        w = be32(16);
        h = be32(20);
    } else if (n >= 10 && b[0] == 'G' && b[1] == 'I' && b[2] == 'F') {
        w = le16(6);
        h = le16(8);
    } else if (n >= 26 && b[0] == 'B' && b[1] == 'M') {
        w = le32(18);
        h = std::labs(le32(22));
    } else if (n >= 4 && b[0] == 0xFF && b[1] == 0xD8) {
        size_t i = 2;
        w = h = 0;
        while (i + 9 < n) {
            if (b[i] != 0xFF) return false;
            const unsigned char m = b[i + 1];
            if (m == 0xFF) {
                ++i;
                continue;
            }
            const long len = be16(i + 2);
            // Start-of-frame markers (not DHT, JPG or DAC).
            if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
                // The frame header puts its 1-byte precision at i+4, then the height and width as
                // 16-bit big-endian values.
                h = be16(i + 5);
                w = be16(i + 7);
                break;
            }
            // A length below 2 would not move past the marker, so the walk gives up instead of
            // looping.
            if (len < 2) return false;
            i += 2 + static_cast<size_t>(len);
        }
    } else {
        return false;
    }
    return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide;
}

// Opens the file through the basic formats' readers and rejects any reader with no positive sample
// rate, a negative length, or 0 or more than 1024 channels. Duration in ms: 88200 samples at 44100
// Hz is 2000.000.
std::string audio_meta(const std::string &file) {
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> r(formats.createReaderFor(juce::File(juce::String::fromUTF8(file.c_str()))));
    if (!r || !(r->sampleRate > 0) || r->lengthInSamples < 0 || r->numChannels < 1 || r->numChannels > 1024) return {};
    const double ms = static_cast<double>(r->lengthInSamples) * 1000.0 / r->sampleRate;
    if (!std::isfinite(ms)) return {};
    juce::String name = r->getFormatName();
    // e.g. "WAV file" becomes "WAV".
    if (name.endsWithIgnoreCase(" file")) name = name.dropLastCharacters(5);
    std::string fmt;
    // Keeping only letters, digits, spaces and hyphens means the name needs no escaping between
    // the JSON quotes.
    for (char c : name.toStdString())
        if (std::isalnum(static_cast<unsigned char>(c)) || c == ' ' || c == '-') fmt += c;
    char out[256];
    std::snprintf(out, sizeof out, "{\"format\": \"%s\", \"duration\": %.3f, \"channels\": %u, \"samplerate\": %.0f}",
                  fmt.c_str(), ms, r->numChannels, r->sampleRate);
    return out;
}

} // namespace
} // namespace filemeta_local

// Only "audiofile" and "imagefile" produce metadata; any other kind, or a file that cannot be
// read, gives "".
std::string kivodb_filemeta(const std::string &native_full, const std::string &kind) {
    using namespace filemeta_local;
    if (kind == "audiofile") return audio_meta(native_full);
    if (kind == "imagefile") {
        long w = 0, h = 0;
        if (!picture_size(native_full, w, h)) return {};
        return "{\"dimensions\": [" + std::to_string(w) + ", " + std::to_string(h) + "]}";
    }
    return {};
}
