/*
 * Sound-file headers: AIFF and AIFC (big-endian chunks), AU (a fixed
 * big-endian header) and WAVE (little-endian RIFF chunks).
 *
 * Invariants:
 * - A reader trusts no size in the file: every field it uses was read,
 *   chunk copies are bounded by the file's length, the data size is cut to
 *   the bytes that follow the data offset, and a rate that is not a finite
 *   number within 0 .. 2^31-1 fails the read.
 * - A converted "MARK" block is walked only within its own size.
 * - The writers write at the file's current position and report nothing.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include "files/soundfile_internal.h"
#include "kivo/files.h"
#include "kivo/post.h"
#include "kivo/sysmem.h"

namespace {

// File type codes that soundfile_info and sndfile_writeheader compare against; kFourDotWAV and
// kFourWAVE both lead to the WAVE reader, and kFourNxTS and kFourULAW both lead to the AU reader.
constexpr t_fourcc kFourAIFF = KIVO_FOURCC('A', 'I', 'F', 'F');
constexpr t_fourcc kFourAIFC = KIVO_FOURCC('A', 'I', 'F', 'C');
constexpr t_fourcc kFourWAVE = KIVO_FOURCC('W', 'A', 'V', 'E');
constexpr t_fourcc kFourDotWAV = KIVO_FOURCC('.', 'W', 'A', 'V');
constexpr t_fourcc kFourNxTS = KIVO_FOURCC('N', 'x', 'T', 'S');
constexpr t_fourcc kFourULAW = KIVO_FOURCC('U', 'L', 'A', 'W');

// The published sub-format identifiers, as a WAVE file stores them; the
// first four bytes are the format code (little-endian).
constexpr unsigned char kSubformatTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                              0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Fixed-width field readers over raw bytes. Each byte is widened before shifting, so no sign
// extension creeps in. For example, bytes 00 00 AC 44 read by sh_be32 give 0xAC44.
uint32_t sh_be32(const unsigned char *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint16_t sh_be16(const unsigned char *p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t sh_le32(const unsigned char *p) {
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}
uint16_t sh_le16(const unsigned char *p) { return uint16_t((p[1] << 8) | p[0]); }

// Writers mirroring the readers: big-endian puts the most significant byte first, little-endian
// puts it last.
void sh_putbe32(unsigned char *p, uint32_t v) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}
void sh_putbe16(unsigned char *p, uint16_t v) { p[0] = uint8_t(v >> 8), p[1] = uint8_t(v); }
void sh_putle32(unsigned char *p, uint32_t v) {
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
}
void sh_putle16(unsigned char *p, uint16_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }

// True only when all n bytes arrive. A short read at the end of the file counts as failure, so a
// truncated header or chunk fails the caller's walk.
bool sh_read(t_filehandle fh, void *buf, t_ptr_size n) {
    t_ptr_size got = n;
    return sysfile_read(fh, &got, buf) == 0 && got == n;
}

// Moves the position on by n bytes; a position past the end simply ends the
// chunk walk.
bool sh_skip(t_filehandle fh, uint64_t n) {
    // A zero skip makes no call at all; the pad skip of an even-sized chunk passes 0 here.
    if (n == 0) return true;
    return sysfile_setpos(fh, SYSFILE_FROMMARK, static_cast<t_ptr_int>(n)) == 0;
}

// The call's result is not checked; the value returned is whatever it stored, starting from 0.
uint64_t sh_pos(t_filehandle fh) {
    t_ptr_size pos = 0;
    sysfile_getpos(fh, &pos);
    return pos;
}

// As sh_pos, the length starts at 0 and the call's result is not checked.
uint64_t sh_length(t_filehandle fh) {
    t_ptr_size len = 0;
    sysfile_geteof(fh, &len);
    return len;
}

// The count the call reports back is not inspected, and the header writers return 0 regardless.
void sh_write(t_filehandle fh, const void *buf, t_ptr_size n) {
    t_ptr_size count = n;
    sysfile_write(fh, &count, buf);
}

// The data size cut to what follows the data offset in the file.
int64_t sh_clampdata(uint64_t size, uint64_t offset, uint64_t filelen) {
    // room is what lies between offset and the end of the file, or 0 when offset is at or past the
    // end. For example, size 1000, offset 62 and filelen 500 give 438.
    uint64_t room = filelen > offset ? filelen - offset : 0;
    return static_cast<int64_t>(size < room ? size : room);
}

// Refuses NaN, infinities, negatives and anything from 2^31 up, then truncates, so 44100.7 is
// stored as 44100.
bool sh_rate(double rate, int32_t *out) {
    if (!std::isfinite(rate) || rate < 0 || rate >= 2147483648.0) return false;
    *out = static_cast<int32_t>(rate);
    return true;
}

/* ---- AIFF and AIFC */

struct AiffState {
    bool comm = false;
};

// Looks up the AIFC compression type among fixed four-character codes, listed in both letter
// cases. A match sets the format and a byte count. A zero count takes the sample size when it is 1
// or 2, and 2 otherwise. Only "sowt" clears bigendian. An unlisted code returns -1, which fails
// the COMM chunk.
long aiff_compression(t_soundfileinfo *info, const unsigned char *code, long samplesize) {
    struct C {
        const char *id;
        t_fourcc format;
        long bytes; // 0: from the sample size
    };
    static const C table[] = {
        {"FL32", SNDFILE_FORMAT_FL32, 4}, {"fl32", SNDFILE_FORMAT_FL32, 4}, {"IN32", SNDFILE_FORMAT_NONE, 4},
        {"in32", SNDFILE_FORMAT_NONE, 4}, {"IN24", SNDFILE_FORMAT_NONE, 3}, {"in24", SNDFILE_FORMAT_NONE, 3},
        {"FL64", SNDFILE_FORMAT_FL64, 8}, {"fl64", SNDFILE_FORMAT_FL64, 8}, {"NONE", SNDFILE_FORMAT_NONE, 0},
        {"ALAW", SNDFILE_FORMAT_ALAW, 1}, {"alaw", SNDFILE_FORMAT_ALAW, 1}, {"ULAW", SNDFILE_FORMAT_ULAW, 1},
        {"ulaw", SNDFILE_FORMAT_ULAW, 1}, {"sowt", SNDFILE_FORMAT_NONE, 2},
    };
    for (const C &c : table) {
        if (std::memcmp(code, c.id, 4) != 0) continue;
        info->format = c.format;
        if (c.bytes) info->bytespersample = c.bytes;
        else info->bytespersample = (samplesize == 1 || samplesize == 2) ? samplesize : 2;
        if (std::memcmp(code, "sowt", 4) == 0) info->bigendian = 0;
        return 0;
    }
    return -1;
}

// Reads one chunk at the current position: 0 to go on, -1 for an error.
long aiff_readchunk(t_filehandle fh, t_soundfileinfo *info, char **inst, char **mark, uint64_t filelen) {
    unsigned char head[8];
    // The 8-byte header holds the four-character id and a big-endian size that excludes the header
    // itself and any pad byte.
    if (!sh_read(fh, head, 8)) return -1;
    const uint32_t size = sh_be32(head + 4);
    // after is where the chunk body starts; room bounds how much of it the file can still hold,
    // which limits the INST and MARK copies.
    const uint64_t after = sh_pos(fh);
    const uint64_t room = filelen > after ? filelen - after : 0;
    // The FORM container is entered, not skipped: only its form type is consumed, so the next call
    // reads its first subchunk.
    if (!std::memcmp(head, "FORM", 4)) {
        unsigned char form[4];
        if (!sh_read(fh, form, 4)) return -1;
        if (std::memcmp(form, "AIFF", 4) && std::memcmp(form, "AIFC", 4)) return -1;
        return 0;
    }
    if (!std::memcmp(head, "COMM", 4)) {
        // Shorter than its fixed fields, the chunk would leave them unread.
        if (size < 18) return -1;
        // c mirrors the chunk from its id: channels at 8, frame count at 10, bits per sample at
        // 14, the 10-byte rate at 16 and the compression type at 26. At most 24 body bytes are
        // read, so 32 bytes suffice; the rest of a longer chunk is skipped.
        unsigned char c[32];
        std::memcpy(c, head, 8);
        const uint32_t want = size < 24 ? size : 24;
        if (!sh_read(fh, c + 8, want)) return -1;
        if (!sh_skip(fh, size - want)) return -1;
        info->channels = sh_be16(c + 8);
        // Bits become bytes by truncation: 16 gives 2, 24 gives 3, 12 gives 1.
        const long samplesize = sh_be16(c + 14) / 8;
        info->bytespersample = samplesize;
        // A rate that does not decode to a finite value in range fails the whole read.
        if (!sh_rate(aiff_extended80ToDouble(c + 16), &info->samprate)) return -1;
        // Body bytes 18 to 21 hold the compression type, so a size from 19 to 21 leaves it
        // incomplete.
        if (size > 18) {
            if (size < 22) return -1; // a compression type cut short
            if (aiff_compression(info, c + 26, samplesize)) return -1;
        } else {
            // Plain AIFF keeps the uncompressed format and the sample size as bytes per sample.
            info->format = SNDFILE_FORMAT_NONE;
        }
        return 0;
    }
    if (!std::memcmp(head, "SSND", 4)) {
        // The body opens with two 32-bit fields that are skipped, not honoured; samples start
        // right after them.
        if (size < 8 || !sh_skip(fh, 8)) return -1;
        info->dataoffset = static_cast<int64_t>(after + 8);
        // For example, size 1008 with the body at 54 gives dataoffset 62 and datasize 1000, or
        // less if the file ends sooner.
        info->datasize = sh_clampdata(size - 8, after + 8, filelen);
        // The remaining samples and the pad byte of an odd size are skipped to reach the next
        // chunk.
        return sh_skip(fh, uint64_t(size - 8) + (size & 1)) ? 0 : -1;
    }
    const bool isinst = !std::memcmp(head, "INST", 4), ismark = !std::memcmp(head, "MARK", 4);
    if ((isinst && inst) || (ismark && mark)) {
        // A size beyond the file's remaining bytes fails the read instead of allocating for it.
        if (size > room) return -1;
        char **out = isinst ? inst : mark;
        // The block is cleared and never smaller than 28 bytes for INST or 272 for MARK. This
        // keeps the fixed-offset conversions below, and later readers, inside it even for a short
        // chunk. soundfile_markblocksize repeats the MARK rule.
        const t_ptr_size least = isinst ? 28 : 272;
        const t_ptr_size blocksize = size + 8 > least ? size + 8 : least;
        auto *b = reinterpret_cast<unsigned char *>(sysmem_newptrclear(blocksize));
        if (!b) return -1;
        std::memcpy(b, head, 8);
        if (!sh_read(fh, b + 8, size)) {
            sysmem_freeptr(b);
            return -1;
        }
        // The size field is rewritten in host order, so soundfile_markblocksize can read it with a
        // plain copy.
        uint32_t hsize = size;
        std::memcpy(b + 4, &hsize, 4);
        if (isinst) {
            // The seven 16-bit fields at offsets 14 to 26 are swapped to host order in place; the
            // single bytes before them stay as read.
            for (int off = 14; off <= 26; off += 2) {
                int16_t v = static_cast<int16_t>(sh_be16(b + off));
                std::memcpy(b + off, &v, 2);
            }
        } else {
            // A chunk too short to hold the marker count counts as zero markers; the count is
            // stored back in host order.
            uint16_t count = size >= 2 ? sh_be16(b + 8) : 0;
            std::memcpy(b + 8, &count, 2);
            // Markers are converted while they lie wholly inside the chunk.
            uint64_t p = 10;
            const uint64_t end = uint64_t(size) + 8;
            // Each marker is a 16-bit id, a 32-bit position and a counted name whose length byte
            // plus text is padded to an even size. p + 7 <= end demands that the id, position and
            // length byte lie inside the chunk. For example, a name of length 2 takes 1 + 2 + 1
            // pad bytes, so p advances by 10.
            for (uint16_t i = 0; i < count && p + 7 <= end; ++i) {
                uint16_t id = sh_be16(b + p);
                uint32_t pos = sh_be32(b + p + 2);
                std::memcpy(b + p, &id, 2);
                std::memcpy(b + p + 2, &pos, 4);
                const uint64_t namelen = b[p + 6];
                p += 6 + ((namelen + 1 + 1) & ~uint64_t(1));
            }
        }
        // A second chunk of the same kind replaces the first, and the earlier copy is freed.
        if (*out) sysmem_freeptr(*out);
        *out = reinterpret_cast<char *>(b);
        // The body was read in full, so only a pad byte may be left to skip.
        return size & 1 ? (sh_skip(fh, 1) ? 0 : -1) : 0;
    }
    // An INST or MARK chunk the caller did not ask for is skipped by its size.
    if (isinst || ismark) return sh_skip(fh, size) ? 0 : -1;
    // Any other chunk is skipped along with its pad byte.
    return sh_skip(fh, uint64_t(size) + (size & 1)) ? 0 : -1;
}

/* ---- WAVE */

t_fourcc wave_subformat(const unsigned char *guid, long bytes) {
    // The identifier is compared first as stored, then with its first three fields (4, 2 and 2
    // bytes) byte-reversed. Each candidate is one of four format codes in little-endian form,
    // followed by the shared tail. For example, an identifier starting 00 00 00 03 matches code 3
    // on the second pass.
    unsigned char id[16];
    std::memcpy(id, guid, 16);
    for (int attempt = 0; attempt < 2; ++attempt) {
        for (uint32_t code : {1u, 3u, 6u, 7u}) {
            unsigned char want[16];
            sh_putle32(want, code);
            std::memcpy(want + 4, kSubformatTail, 12);
            if (!sf_guid_equal(id, want)) continue;
            // A match maps to a format just as the plain codes do in wave_readchunk; the byte
            // count picks UNSN over NONE, or FL64 over FL32.
            switch (code) {
            case 1: return bytes == 1 ? SNDFILE_FORMAT_UNSN : SNDFILE_FORMAT_NONE;
            case 3: return bytes == 8 ? SNDFILE_FORMAT_FL64 : SNDFILE_FORMAT_FL32;
            case 6: return SNDFILE_FORMAT_ALAW;
            default: return SNDFILE_FORMAT_ULAW;
            }
        }
        // Some writers store the first three fields big-endian.
        std::swap(id[0], id[3]);
        std::swap(id[1], id[2]);
        std::swap(id[4], id[5]);
        std::swap(id[6], id[7]);
    }
    // An identifier matched in neither byte order leaves the format unknown.
    return SNDFILE_FORMAT_UNKNOWN;
}

long wave_readchunk(t_filehandle fh, t_soundfileinfo *info, uint64_t filelen) {
    unsigned char head[8];
    if (!sh_read(fh, head, 8)) return -1;
    const uint32_t size = sh_le32(head + 4);
    const uint64_t after = sh_pos(fh);
    // RIFF is entered like AIFF's FORM: only the form type is consumed, and it must be WAVE.
    if (!std::memcmp(head, "RIFF", 4)) {
        unsigned char form[4];
        if (!sh_read(fh, form, 4) || std::memcmp(form, "WAVE", 4)) return -1;
        return 0;
    }
    if (!std::memcmp(head, "fmt ", 4)) {
        // 16 bytes covers the fields read below, and 44 is the buffer's size, so sh_read cannot
        // overrun f.
        if (size > 44 || size < 16) return -1;
        unsigned char f[44];
        // In f, the format code sits at 0, channels at 2, the rate at 4 and bits per sample at 14.
        // Bytes past size stay unset and are read only under the size >= 40 check.
        if (!sh_read(fh, f, size)) return -1;
        // A rate of 2^31 or more fails, matching the range sh_rate allows.
        if (sh_le32(f + 4) > 0x7FFFFFFF) return -1;
        info->samprate = static_cast<int32_t>(sh_le32(f + 4));
        info->channels = sh_le16(f + 2);
        // For example, 24 bits gives 3 bytes, while 12 bits truncates to 1.
        info->bytespersample = sh_le16(f + 14) / 8;
        const long bytes = static_cast<long>(info->bytespersample);
        switch (sh_le16(f)) {
        // Eight-bit integer samples are marked UNSN and wider ones NONE; a float code with 8 bytes
        // per sample is FL64, any other width FL32.
        case 1: info->format = bytes == 1 ? SNDFILE_FORMAT_UNSN : SNDFILE_FORMAT_NONE; break;
        case 3: info->format = bytes == 8 ? SNDFILE_FORMAT_FL64 : SNDFILE_FORMAT_FL32; break;
        case 6: info->format = SNDFILE_FORMAT_ALAW; break;
        case 7: info->format = SNDFILE_FORMAT_ULAW; break;
        case 0xFFFE:
            // The identifier lies past the first 24 bytes; without it the
            // sample format is unknown.
            info->format = size >= 40 ? wave_subformat(f + 24, bytes) : SNDFILE_FORMAT_UNKNOWN;
            break;
        // Any other code also leaves the format unknown; the read still succeeds after the message
        // is posted.
        default:
            error("wave_parse: unknown WAVE_FORMAT_EXTENSIBLE SubFormat");
            info->format = SNDFILE_FORMAT_UNKNOWN;
            break;
        }
        // The body was read whole, so only a pad byte may remain.
        return sh_skip(fh, size & 1) ? 0 : -1;
    }
    if (!std::memcmp(head, "data", 4)) {
        // The offset is where the samples start, and the size is cut to the file's end; the body
        // is then skipped like any other.
        info->dataoffset = static_cast<int64_t>(after);
        info->datasize = sh_clampdata(size, after, filelen);
    }
    return sh_skip(fh, uint64_t(size) + (size & 1)) ? 0 : -1;
}

} // namespace

extern "C" {

// The layout is a sign bit, a 15-bit exponent biased by 16383, and a 64-bit mantissa whose top bit
// is an explicit integer bit. The value is hi * 2^(exponent - 16414) + lo * 2^(exponent - 16446).
// For example, exponent 0x400E (16398) and hi 0xAC440000 give 2890137600 * 2^-16 = 44100.
double aiff_extended80ToDouble(const unsigned char *b) {
    const bool negative = b[0] & 0x80;
    const int exponent = ((b[0] & 0x7F) << 8) | b[1];
    const uint32_t hi = sh_be32(b + 2), lo = sh_be32(b + 6);
    double v;
    // An all-ones exponent means infinity when the mantissa below the integer bit is zero, and NaN
    // otherwise. A zero exponent with a nonzero mantissa goes through the general formula.
    if (exponent == 0 && hi == 0 && lo == 0) v = 0.0;
    else if (exponent == 0x7FFF) v = (hi & 0x7FFFFFFF) || lo ? std::numeric_limits<double>::quiet_NaN()
                                                              : std::numeric_limits<double>::infinity();
    else v = std::ldexp(double(hi), exponent - 16414) + std::ldexp(double(lo), exponent - 16446);
    return negative ? -v : v;
}

void double_to_ieee_80(double value, unsigned char *b) {
    // All ten bytes are cleared first, so zero, infinities and NaN come out as all-zero bytes,
    // which decode to 0.
    std::memset(b, 0, 10);
    if (value == 0 || !std::isfinite(value)) return;
    const bool negative = value < 0;
    int e = 0;
    const double m = std::frexp(std::fabs(value), &e); // m in [0.5, 1)
    // The mantissa's top bit is the explicit integer bit: m * 2^64.
    const double scaled = std::ldexp(m, 32);
    // m * 2^32 lies in [2^31, 2^32), so hi always has its top bit set, and the leftover fraction
    // times 2^32 fills lo. For example, 44100 = 0.6729... * 2^16 gives e = 16, hi 0xAC440000 and
    // lo 0.
    const auto hi = static_cast<uint32_t>(scaled);
    const auto lo = static_cast<uint32_t>(std::ldexp(scaled - hi, 32));
    // The integer bit stands for 2^(e-1), hence e - 1 plus the bias; 44100 gets 16398.
    const int exponent = e - 1 + 16383;
    b[0] = uint8_t((negative ? 0x80 : 0) | ((exponent >> 8) & 0x7F));
    b[1] = uint8_t(exponent);
    sh_putbe32(b + 2, hi);
    sh_putbe32(b + 6, lo);
}

long sf_guid_equal(const unsigned char *a, const unsigned char *b) {
    // Nonzero only when both pointers are non-null and all 16 bytes agree.
    return a && b && std::memcmp(a, b, 16) == 0;
}

long aiff_getinfo(t_filehandle fh, t_soundfileinfo *info, char **inst, char **mark) {
    if (!fh || !info) return -1;
    if (sysfile_setpos(fh, SYSFILE_FROMSTART, 0)) return -1;
    const uint64_t len = sh_length(fh);
    // These are reset before the walk because COMM sets the format and only "sowt" clears
    // bigendian.
    info->format = SNDFILE_FORMAT_NONE;
    info->bigendian = 1;
    unsigned char first[4];
    // The file must start with FORM. The position then returns to 0, so the walk begins with the
    // FORM header itself.
    if (!sh_read(fh, first, 4) || std::memcmp(first, "FORM", 4)) return -1;
    sysfile_setpos(fh, SYSFILE_FROMSTART, 0);
    // Chunks are read until the position reaches the length, and any failing chunk fails the whole
    // read. Copies already made stay in *inst and *mark for the caller to free.
    while (sh_pos(fh) < len)
        if (aiff_readchunk(fh, info, inst, mark, len)) return -1;
    return 0;
}

long au_getinfo(t_filehandle fh, t_soundfileinfo *info) {
    if (!fh || !info) return -1;
    unsigned char h[24];
    // The fixed 24-byte header holds six big-endian 32-bit words: magic, data offset, data size,
    // encoding, rate and channels.
    if (sysfile_setpos(fh, SYSFILE_FROMSTART, 0) || !sh_read(fh, h, 24) || std::memcmp(h, ".snd", 4)) return -1;
    const uint64_t len = sh_length(fh);
    const uint32_t offset = sh_be32(h + 4), size = sh_be32(h + 8), encoding = sh_be32(h + 12);
    const uint32_t rate = sh_be32(h + 16);
    if (rate > 0x7FFFFFFF) return -1;
    info->dataoffset = offset;
    // A size of all ones is treated as unbounded, so the data runs to the end of the file.
    info->datasize = sh_clampdata(size == 0xFFFFFFFF ? std::numeric_limits<uint64_t>::max() : size, offset, len);
    info->samprate = static_cast<int32_t>(rate);
    // A channel count past 2^31 reads as none, so that the read fails.
    info->channels = sh_be32(h + 20) > 0x7FFFFFFF ? 0 : static_cast<int32_t>(sh_be32(h + 20));
    info->bigendian = 1;
    // The table is indexed directly by encoding. Entry 0 is never looked up, and encodings 2 to 5
    // are linear samples of 1 to 4 bytes.
    static const struct {
        t_fourcc format;
        long bytes;
    } encodings[] = {{0, 0},
                     {SNDFILE_FORMAT_ULAW, 1},
                     {SNDFILE_FORMAT_NONE, 1},
                     {SNDFILE_FORMAT_NONE, 2},
                     {SNDFILE_FORMAT_NONE, 3},
                     {SNDFILE_FORMAT_NONE, 4},
                     {SNDFILE_FORMAT_FL32, 4},
                     {SNDFILE_FORMAT_FL64, 8}};
    if (encoding >= 1 && encoding <= 7) {
        info->format = encodings[encoding].format;
        info->bytespersample = encodings[encoding].bytes;
    } else {
        // Any other encoding leaves format as it was, with zero bytes per sample, which
        // soundfile_info rejects.
        info->bytespersample = 0;
    }
    return 0;
}

long wave_getinfo(t_filehandle fh, t_soundfileinfo *info) {
    if (!fh || !info) return -1;
    if (sysfile_setpos(fh, SYSFILE_FROMSTART, 0)) return -1;
    const uint64_t len = sh_length(fh);
    // format is not reset here and keeps what info held unless a fmt chunk sets it.
    info->bigendian = 0;
    unsigned char first[4];
    // As in aiff_getinfo, the file is checked for RIFF and then rewound, so the walk enters the
    // RIFF chunk first.
    if (!sh_read(fh, first, 4) || std::memcmp(first, "RIFF", 4)) return -1;
    sysfile_setpos(fh, SYSFILE_FROMSTART, 0);
    while (sh_pos(fh) < len)
        if (wave_readchunk(fh, info, len)) return -1;
    return 0;
}

short soundfile_info(const char *name, short path, t_fourcc type, t_soundfileinfo *info, long wantchunks) {
    if (!name || !info) return -1;
    // Clearing info first makes the chunk pointers start null, and any field that no chunk sets
    // reads as 0.
    std::memset(info, 0, sizeof *info);
    // A zero type is looked up from the file itself, and its error code is returned unchanged.
    if (!type) {
        short e = getfiletype(name, path, &type);
        if (e) return e;
    }
    t_filehandle fh = nullptr;
    short e = path_opensysfile(name, path, &fh, PATH_READ_PERM);
    if (e) return e;
    if (!fh) return -1;
    info->filetype = type;
    long r;
    // An unrecognised type yields -1 without reading.
    if (type == kFourDotWAV || type == kFourWAVE) r = wave_getinfo(fh, info);
    else if (type == kFourAIFC || type == kFourAIFF)
        r = aiff_getinfo(fh, info, wantchunks ? &info->instdata : nullptr, wantchunks ? &info->markdata : nullptr);
    else if (type == kFourNxTS || type == kFourULAW) r = au_getinfo(fh, info);
    else r = -1;
    // The file is closed before validation, whether the read succeeded or failed.
    sysfile_close(fh);
    // A header that set no sample width or channel count also fails; this keeps the division below
    // from being by zero.
    if (r == 0 && (info->bytespersample == 0 || info->channels == 0)) r = -1;
    if (r) {
        // On failure, chunk copies are freed and the pointers nulled; only success hands them to
        // the caller.
        if (info->instdata) sysmem_freeptr(info->instdata);
        if (info->markdata) sysmem_freeptr(info->markdata);
        info->instdata = info->markdata = nullptr;
        return -1;
    }
    // For example, 1000 data bytes in 2 channels of 2 bytes give bytesperframe 4 and 250 frames;
    // any partial frame is dropped.
    info->bytesperframe = info->bytespersample * info->channels;
    info->frames = info->datasize / info->bytesperframe;
    // The name is truncated to fit and always terminated.
    std::strncpy(info->filename, name, sizeof info->filename - 1);
    info->filename[sizeof info->filename - 1] = 0;
    return 0;
}

short sndfile_info(const char *name, short path, t_fourcc type, t_soundfileinfo *info) {
    // The public form never asks for INST or MARK copies.
    return soundfile_info(name, path, type, info, 0);
}

long sf_aiff_writeheader(t_filehandle fh, int64_t datasize, long channels, long bytes, long rate, t_fourcc format) {
    // Any format but NONE switches to AIFC. This adds an FVER chunk and a 24-byte COMM with a
    // compression type and a fixed sample size of 16.
    const bool aifc = format != SNDFILE_FORMAT_NONE;
    const int64_t frameb = int64_t(channels) * bytes;
    // Frames are datasize over the frame width, 0 when the width is not positive, and cut to 32
    // bits.
    const auto frames = static_cast<uint32_t>(frameb > 0 ? datasize / frameb : 0);
    unsigned char h[80];
    unsigned char *p = h;
    auto put4 = [&](const char *s) { std::memcpy(p, s, 4), p += 4; };
    auto put32 = [&](uint32_t v) { sh_putbe32(p, v), p += 4; };
    auto put16 = [&](uint16_t v) { sh_putbe16(p, v), p += 2; };
    put4("FORM");
    // The FORM size counts the form type, each chunk with its header, and the samples: AIFF 4 + 26
    // + 16 = 46, AIFC 4 + 12 + 32 + 16 = 64, each plus datasize. The header fills 54 or 72 bytes
    // of h.
    put32(static_cast<uint32_t>(datasize + (aifc ? 64 : 46)));
    put4(aifc ? "AIFC" : "AIFF");
    if (aifc) {
        put4("FVER");
        put32(4);
        put32(0xA2805140);
    }
    put4("COMM");
    put32(aifc ? 24 : 18);
    put16(static_cast<uint16_t>(channels));
    put32(frames);
    put16(static_cast<uint16_t>(aifc ? 16 : bytes * 8));
    // The 10-byte rate is written in place, outside the put helpers, hence the manual advance.
    double_to_ieee_80(double(rate), p);
    p += 10;
    if (aifc) {
        switch (format) {
        case SNDFILE_FORMAT_ALAW: put4("alaw"); break;
        case SNDFILE_FORMAT_FL32: put4("fl32"); break;
        case SNDFILE_FORMAT_FL64: put4("fl64"); break;
        case SNDFILE_FORMAT_ULAW: put4("ulaw"); break;
        // Any other format has its own code written as the compression type.
        default: put32(format); break;
        }
        put16(0); // an empty compression name, padded
    }
    put4("SSND");
    // The SSND size covers the two zero fields that follow it plus the samples.
    put32(static_cast<uint32_t>(datasize + 8));
    put32(0);
    put32(0);
    // Only the bytes filled are written, at the file's current position.
    sh_write(fh, h, static_cast<t_ptr_size>(p - h));
    return 0;
}

long sf_au_writeheader(t_filehandle fh, int64_t datasize, long channels, long bytes, long rate, t_fourcc format) {
    uint32_t encoding;
    // Float and double map to 6 and 7, and ULAW to 1. Linear samples of 1 to 4 bytes map to bytes
    // + 1 (2 bytes give 3), and any other width falls back to 3.
    if (format == SNDFILE_FORMAT_FL32) encoding = 6;
    else if (format == SNDFILE_FORMAT_FL64) encoding = 7;
    else if (format == SNDFILE_FORMAT_ULAW) encoding = 1;
    else encoding = (bytes >= 1 && bytes <= 4) ? uint32_t(bytes + 1) : 3;
    unsigned char h[24];
    std::memcpy(h, ".snd", 4);
    // The data offset is 24, the header's own length, so the samples follow it directly.
    sh_putbe32(h + 4, 24);
    sh_putbe32(h + 8, static_cast<uint32_t>(datasize));
    sh_putbe32(h + 12, encoding);
    sh_putbe32(h + 16, static_cast<uint32_t>(rate));
    sh_putbe32(h + 20, static_cast<uint32_t>(channels));
    sh_write(fh, h, 24);
    return 0;
}

long sf_wave_writeheader(t_filehandle fh, int64_t datasize, long channels, long bytes, long rate, t_fourcc format) {
    // More than two channels takes the extensible layout, which carries a 16-byte identifier in
    // place of the plain code.
    const bool extensible = channels > 2;
    uint16_t code;
    if (format == SNDFILE_FORMAT_FL32 || format == SNDFILE_FORMAT_FL64) code = 3;
    else if (format == SNDFILE_FORMAT_ALAW) code = 6;
    else if (format == SNDFILE_FORMAT_ULAW) code = 7;
    else code = 1;
    unsigned char h[68] = {};
    unsigned char *p = h;
    auto put4 = [&](const char *s) { std::memcpy(p, s, 4), p += 4; };
    auto put32 = [&](uint32_t v) { sh_putle32(p, v), p += 4; };
    auto put16 = [&](uint16_t v) { sh_putle16(p, v), p += 2; };
    put4("RIFF");
    // The RIFF size counts WAVE, the fmt chunk with its header and the data header: 4 + 8 + 20 + 8
    // = 40, or 4 + 8 + 40 + 8 = 60, plus datasize. The header fills 48 or 68 bytes of h.
    put32(static_cast<uint32_t>(datasize + (extensible ? 60 : 40)));
    put4("WAVE");
    put4("fmt ");
    put32(extensible ? 40 : 20);
    put16(extensible ? 0xFFFE : code);
    put16(static_cast<uint16_t>(channels));
    put32(static_cast<uint32_t>(rate));
    // Byte rate and block align follow from the frame width: 44100 Hz with 2 channels of 2 bytes
    // gives 176400 and 4.
    put32(static_cast<uint32_t>(int64_t(rate) * channels * bytes));
    put16(static_cast<uint16_t>(channels * bytes));
    put16(static_cast<uint16_t>(bytes * 8));
    if (extensible) {
        // The extension adds 22 bytes: valid bits, channel mask and identifier.
        put16(22);
        put16(static_cast<uint16_t>(bytes * 8));
        // With 32 channels or more no speaker positions are claimed.
        put32(channels < 32 ? (uint32_t(1) << channels) - 1 : 0);
        // The identifier is the plain format code, little-endian, followed by the shared tail,
        // which is the form wave_subformat matches.
        put32(code);
        std::memcpy(p, kSubformatTail, 12);
        p += 12;
    } else {
        // The plain layout ends with a zero extension size and two zero bytes, making the 20-byte
        // fmt body.
        put16(0);
        put16(0);
    }
    put4("data");
    put32(static_cast<uint32_t>(datasize));
    sh_write(fh, h, static_cast<t_ptr_size>(p - h));
    return 0;
}

long sndfile_writeheader(t_filehandle fh, t_fourcc type, int64_t datasize, long channels, long bytes, long rate,
                         t_fourcc format) {
    // AIFC is written by the AIFF writer through format; a type other than these three returns -1
    // without writing.
    if (type == kFourAIFF) return sf_aiff_writeheader(fh, datasize, channels, bytes, rate, format);
    if (type == kFourULAW) return sf_au_writeheader(fh, datasize, channels, bytes, rate, format);
    if (type == kFourWAVE) return sf_wave_writeheader(fh, datasize, channels, bytes, rate, format);
    return -1;
}

long soundfile_markblocksize(const char *markdata) {
    if (!markdata) return 0;
    uint32_t size;
    // aiff_readchunk left this size field in host order. The result repeats the allocation rule
    // there: size + 8, but at least 272.
    std::memcpy(&size, markdata + 4, 4);
    return size + 8 > 272 ? long(size) + 8 : 272;
}

long soundfile_markerposition(const char *markdata, long blocksize, long id) {
    // Fewer than 10 bytes cannot hold the header and count. A return of 0 is also what a marker at
    // position 0 gives.
    if (!markdata || blocksize < 10) return 0;
    const auto *b = reinterpret_cast<const unsigned char *>(markdata);
    uint16_t count;
    std::memcpy(&count, b + 8, 2);
    long p = 10;
    // The same stride and bound as the conversion in aiff_readchunk are used, measured against
    // blocksize, and the first marker with that id wins.
    for (uint16_t i = 0; i < count && p + 7 <= blocksize; ++i) {
        uint16_t mid;
        uint32_t pos;
        std::memcpy(&mid, b + p, 2);
        std::memcpy(&pos, b + p + 2, 4);
        if (mid == id) return static_cast<long>(pos);
        p += 6 + ((long(b[p + 6]) + 2) & ~1L);
    }
    return 0;
}

} // extern "C"
