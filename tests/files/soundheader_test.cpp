// Sound-file headers: AIFF, AIFC, AU and WAVE read from hand-made bytes,
// headers written and read back, and hostile headers refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "files/soundfile_internal.h"
#include "files_fixture.h"
#include "kivo/kivo.h"

namespace {

// Builds a file image byte by byte, with each helper returning the same builder so calls chain.
// be32 writes its high 16 bits first and le32 its low 16 bits first, so be32(0x0102) appends 00 00
// 01 02.
struct Bytes {
    std::string b;
    Bytes &s(const char *t) { return b.append(t, std::strlen(t)), *this; }
    Bytes &be16(uint32_t v) { return b.push_back(char(v >> 8)), b.push_back(char(v)), *this; }
    Bytes &be32(uint32_t v) { return be16(v >> 16), be16(v & 0xFFFF); }
    Bytes &le16(uint32_t v) { return b.push_back(char(v)), b.push_back(char(v >> 8)), *this; }
    Bytes &le32(uint32_t v) { return le16(v & 0xFFFF), le16(v >> 16); }
    Bytes &raw(const void *p, size_t n) { return b.append(static_cast<const char *>(p), n), *this; }
    Bytes &zeros(size_t n) { return b.append(n, '\0'), *this; }
    // Appends a sample rate as the 10-byte extended number that AIFF's COMM chunk stores, using
    // the same converter the Extended80Numbers test checks.
    Bytes &rate80(double r) {
        unsigned char e[10];
        double_to_ieee_80(r, e);
        return raw(e, 10);
    }
};

constexpr t_fourcc kAIFF = KIVO_FOURCC('A', 'I', 'F', 'F');
constexpr t_fourcc kWAVE = KIVO_FOURCC('W', 'A', 'V', 'E');
constexpr t_fourcc kULAW = KIVO_FOURCC('U', 'L', 'A', 'W');

// An AIFC form: "COMM" of the given size (18 or more) with that sample size
// and compression, then `datasize` bytes of sound.
std::string aifc(uint32_t commsize, int samplesize, const char *compression, uint32_t datasize, int channels = 2) {
    // The COMM body: channels, a zero frame count, sample size, rate. That is 2 + 4 + 2 + 10 = 18
    // bytes; a compression type and zero padding are added only when commsize is over 18, so
    // aifc(24, …, "ulaw", …) adds 4 + 2 bytes.
    Bytes comm;
    comm.be16(channels).be32(0).be16(samplesize).rate80(44100);
    if (commsize > 18) comm.s(compression).zeros(commsize - 22);
    Bytes f;
    f.s("COMM").be32(commsize).raw(comm.b.data(), comm.b.size());
    // SSND size counts its 8 bytes of offset and block size as well as the sound, and both of
    // those fields are zero.
    f.s("SSND").be32(datasize + 8).be32(0).be32(0).zeros(datasize);
    Bytes all;
    // The FORM size covers the 4-byte form type plus every chunk. The form is AIFF for an 18-byte
    // COMM and AIFC for anything longer.
    all.s("FORM").be32(uint32_t(f.b.size() + 4)).s(commsize > 18 ? "AIFC" : "AIFF");
    return all.b + f.b;
}

// A RIFF/WAVE image at 48000 Hz whose byte rate and block align follow from bits and channels.
// extra is appended to the fmt body and counted in its size. The RIFF size is left at 0, and the
// data chunk holds datasize zero bytes.
std::string wave(uint16_t tag, int bits, int channels, const std::string &extra = "", uint32_t datasize = 16) {
    Bytes fmt;
    fmt.le16(tag).le16(channels).le32(48000).le32(48000 * channels * bits / 8).le16(channels * bits / 8).le16(bits);
    fmt.b += extra;
    Bytes w;
    w.s("RIFF").le32(0).s("WAVE").s("fmt ").le32(uint32_t(fmt.b.size())).raw(fmt.b.data(), fmt.b.size());
    w.s("data").le32(datasize).zeros(datasize);
    return w.b;
}

class SoundHeader : public kivo::test::TempFolderTest {
protected:
    // Writes bytes under name in the test folder and reads its header through the exported reader,
    // returning that reader's result.
    short read(const std::string &name, const std::string &bytes, t_fourcc type, t_soundfileinfo &info) {
        put(name, bytes);
        return sndfile_info(name.c_str(), kivo::test::folder_id(dir_), type, &info);
    }
    // Writes a header through the exported writer into a new file.
    void write(const std::string &name, t_fourcc type, int64_t size, long ch, long bytes, long rate, t_fourcc fmt) {
        t_filehandle fh = nullptr;
        // The ASSERTs return from this void helper on failure, so a failed create never reaches
        // the header write.
        ASSERT_EQ(path_createsysfile(name.c_str(), kivo::test::folder_id(dir_), type, &fh), 0);
        ASSERT_EQ(sndfile_writeheader(fh, type, size, ch, bytes, rate, fmt), 0);
        // Follows the header with size zero bytes, so the reader finds as much sound as the header
        // claims.
        std::string data(static_cast<size_t>(size), '\0');
        t_ptr_size n = data.size();
        sysfile_write(fh, &n, data.data());
        sysfile_close(fh);
    }
};

TEST_F(SoundHeader, AiffStereoReadsItsFacts) {
    t_soundfileinfo info;
    // 400000 bytes at 2 channels of 2 bytes each gives 400000 / 4 = 100000 frames.
    ASSERT_EQ(read("t.aiff", aifc(18, 16, "", 400000), kAIFF, info), 0);
    EXPECT_EQ(info.samprate, 44100);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.bytespersample, 2);
    EXPECT_EQ(info.frames, 100000);
    EXPECT_EQ(info.bytesperframe, 4);
    EXPECT_EQ(info.bigendian, 1);
    EXPECT_EQ(info.format, SNDFILE_FORMAT_NONE);
    EXPECT_EQ(info.filetype, kAIFF);
    EXPECT_STREQ(info.filename, "t.aiff");
    // The sound starts after the 12-byte FORM header, the 8 + 18-byte COMM chunk, and SSND's
    // 8-byte header plus its 8 bytes of offset and block size.
    EXPECT_EQ(info.dataoffset, 12 + 26 + 16);
}

// Each row pairs a compression type with the sample size written into COMM and what the reader
// should report. fl32 reports 4 bytes although COMM says 16 bits, and sowt is the only row read as
// little-endian.
TEST_F(SoundHeader, AifcCompressionTypes) {
    const struct {
        const char *compression;
        int samplesize;
        short result;
        t_fourcc format;
        int64_t bytes;
        int32_t bigendian;
    } cases[] = {
        {"sowt", 16, 0, SNDFILE_FORMAT_NONE, 2, 0}, {"IN24", 24, 0, SNDFILE_FORMAT_NONE, 3, 1},
        {"NONE", 24, 0, SNDFILE_FORMAT_NONE, 2, 1}, {"NONE", 8, 0, SNDFILE_FORMAT_NONE, 1, 1},
        {"fl32", 16, 0, SNDFILE_FORMAT_FL32, 4, 1}, {"FL64", 64, 0, SNDFILE_FORMAT_FL64, 8, 1},
        {"in32", 32, 0, SNDFILE_FORMAT_NONE, 4, 1}, {"ulaw", 8, 0, SNDFILE_FORMAT_ULAW, 1, 1},
        {"ALAW", 8, 0, SNDFILE_FORMAT_ALAW, 1, 1},  {"QDM2", 16, -1, 0, 0, 0},
    };
    for (const auto &c : cases) {
        t_soundfileinfo info;
        // Every file has a 24-byte COMM and 48 bytes of sound. The refused QDM2 row stops after
        // the result check.
        ASSERT_EQ(read("c.aifc", aifc(24, c.samplesize, c.compression, 48), kAIFF, info), c.result) << c.compression;
        if (c.result) continue;
        EXPECT_EQ(info.format, c.format) << c.compression;
        EXPECT_EQ(info.bytespersample, c.bytes) << c.compression;
        EXPECT_EQ(info.bigendian, c.bigendian) << c.compression;
        // Frames are the 48 data bytes over 2 channels times the sample size, so fl32 gives 48 / 8
        // = 6.
        EXPECT_EQ(info.frames, 48 / (2 * c.bytes)) << c.compression;
    }
}

TEST_F(SoundHeader, WaveFormatsAndExtensibleIdentifiers) {
    // The PCM and float sub-format identifiers as stored, and once with
    // their first three fields big-endian as some writers store them.
    Bytes pcm, floatswapped, unknown;
    const unsigned char tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    auto ext = [&](Bytes &b, int bits, const std::string &guid) {
        // The extension body: a size of 22, the valid bits, a channel mask of 3, then the 16-byte
        // sub-format identifier.
        b.le16(22).le16(bits).le32(3);
        b.b += guid;
    };
    // The first four bytes of each identifier select the sample kind: 1 stored little-endian, 3
    // stored big-endian with its next two fields swapped, and an unrecognised 0x55.
    ext(pcm, 24, Bytes().le32(1).raw(tail, 12).b);
    ext(floatswapped, 32, Bytes().be32(3).be16(0).be16(0x10).raw(tail + 4, 8).b);
    ext(unknown, 16, Bytes().le32(0x55).raw(tail, 12).b);
    const struct {
        const char *what;
        std::string bytes;
        t_fourcc format;
        int64_t bytespersample;
    } cases[] = {
        {"8-bit PCM", wave(1, 8, 1), SNDFILE_FORMAT_UNSN, 1},
        {"16-bit PCM", wave(1, 16, 2), SNDFILE_FORMAT_NONE, 2},
        {"float", wave(3, 32, 2), SNDFILE_FORMAT_FL32, 4},
        {"double", wave(3, 64, 1), SNDFILE_FORMAT_FL64, 8},
        {"mu-law", wave(7, 8, 1), SNDFILE_FORMAT_ULAW, 1},
        {"extensible PCM", wave(0xFFFE, 24, 3, pcm.b, 18), SNDFILE_FORMAT_NONE, 3},
        {"extensible float, swapped", wave(0xFFFE, 32, 3, floatswapped.b, 24), SNDFILE_FORMAT_FL32, 4},
        {"extensible unknown", wave(0xFFFE, 16, 3, unknown.b, 12), SNDFILE_FORMAT_UNKNOWN, 2},
        {"unknown tag", wave(0x50, 16, 1), SNDFILE_FORMAT_UNKNOWN, 2},
    };
    for (const auto &c : cases) {
        t_soundfileinfo info;
        ASSERT_EQ(read("w.wav", c.bytes, kWAVE, info), 0) << c.what;
        EXPECT_EQ(info.format, c.format) << c.what;
        EXPECT_EQ(info.bytespersample, c.bytespersample) << c.what;
        // All WAVE data is little-endian whatever the format tag or sub-format.
        EXPECT_EQ(info.bigendian, 0) << c.what;
        EXPECT_EQ(info.samprate, 48000) << c.what;
    }
}

TEST_F(SoundHeader, AuSizeToTheEndOfTheFile) {
    Bytes au;
    // The header gives a 28-byte offset, an all-ones size, encoding 3, 8000 Hz and 1 channel. Four
    // bytes of padding bring the header to 28, and 1000 sound bytes follow.
    au.s(".snd").be32(28).be32(0xFFFFFFFF).be32(3).be32(8000).be32(1).zeros(4).zeros(1000);
    t_soundfileinfo info;
    ASSERT_EQ(read("a.au", au.b, kULAW, info), 0);
    // The all-ones size is taken as everything after the offset: 1000 bytes, which at 2 bytes a
    // mono sample is 500 frames.
    EXPECT_EQ(info.datasize, 1000);
    EXPECT_EQ(info.frames, 500);
    EXPECT_EQ(info.dataoffset, 28);
    EXPECT_EQ(info.bigendian, 1);
    // An unknown encoding leaves no sample size, so the read fails.
    Bytes bad;
    // Encoding 27 is one the reader has no sample size for.
    bad.s(".snd").be32(24).be32(4).be32(27).be32(8000).be32(1).zeros(4);
    EXPECT_EQ(read("b.au", bad.b, kULAW, info), -1);
}

TEST_F(SoundHeader, WrittenHeadersReadBack) {
    // 6 channels × 3 bytes × 10 frames = 180 bytes of sound behind a 6-channel, 24-bit, 96 kHz
    // WAVE header.
    write("six.wav", kWAVE, 6 * 3 * 10, 6, 3, 96000, SNDFILE_FORMAT_NONE);
    t_soundfileinfo info;
    const short wav = kivo::test::folder_id(dir_);
    ASSERT_EQ(sndfile_info("six.wav", wav, kWAVE, &info), 0);
    EXPECT_EQ(info.channels, 6);
    EXPECT_EQ(info.bytespersample, 3);
    EXPECT_EQ(info.format, SNDFILE_FORMAT_NONE);
    // 68 is where the header written for six channels ends and the sound begins.
    EXPECT_EQ(info.dataoffset, 68);
    EXPECT_EQ(info.frames, 10);
    EXPECT_EQ(info.samprate, 96000);

    const struct {
        const char *name;
        t_fourcc type, format;
        long bytes;
        int64_t readbytes;
    } cases[] = {
        {"a.aiff", kAIFF, SNDFILE_FORMAT_NONE, 2, 2},  {"f.aifc", kAIFF, SNDFILE_FORMAT_FL32, 4, 4},
        {"u.aifc", kAIFF, SNDFILE_FORMAT_ULAW, 1, 1},  {"s.wav", kWAVE, SNDFILE_FORMAT_NONE, 2, 2},
        {"f.wav", kWAVE, SNDFILE_FORMAT_FL32, 4, 4},   {"a.au", kULAW, SNDFILE_FORMAT_NONE, 3, 3},
        {"d.au", kULAW, SNDFILE_FORMAT_FL64, 8, 8},
    };
    for (const auto &c : cases) {
        // Each file holds 2 × bytes × 441 bytes of sound, so every type should read back 441
        // frames of the same width and format.
        write(c.name, c.type, 2 * c.bytes * 441, 2, c.bytes, 22050, c.format);
        ASSERT_EQ(sndfile_info(c.name, wav, c.type, &info), 0) << c.name;
        EXPECT_EQ(info.samprate, 22050) << c.name;
        EXPECT_EQ(info.channels, 2) << c.name;
        EXPECT_EQ(info.frames, 441) << c.name;
        EXPECT_EQ(info.bytespersample, c.readbytes) << c.name;
        EXPECT_EQ(info.format, c.format) << c.name;
    }
    // An unsupported file type is refused with -1.
    EXPECT_EQ(sndfile_writeheader(nullptr, KIVO_FOURCC('M', 'P', '3', ' '), 0, 1, 2, 44100, 0), -1);
}

TEST_F(SoundHeader, Extended80Numbers) {
    // Each rate must survive the trip into 10 bytes and back exactly, including fractions and the
    // largest 32-bit signed value.
    for (double r : {8000.0, 11025.0, 44100.0, 48000.0, 192000.0, 1.0, 0.5, 2147483647.0}) {
        unsigned char e[10];
        double_to_ieee_80(r, e);
        EXPECT_EQ(aiff_extended80ToDouble(e), r);
    }
    unsigned char zero[10];
    double_to_ieee_80(0, zero);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(zero), 10), std::string(10, '\0'));
    // 44100 as every AIFF writer stores it.
    const unsigned char known[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(aiff_extended80ToDouble(known), 44100.0);
}

TEST_F(SoundHeader, HostileHeadersAreRefused) {
    // Overwrites the COMM rate field, which starts at 12 (FORM header) + 8 (COMM header) + 8
    // (channels, frames, sample size).
    auto withrate = [](const unsigned char *r10) {
        std::string s = aifc(18, 16, "", 8);
        std::memcpy(&s[12 + 8 + 8], r10, 10);
        return s;
    };
    const unsigned char infinite[10] = {0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0};
    const unsigned char huge[10] = {0x40, 0x40, 0x80, 0, 0, 0, 0, 0, 0, 0}; // 2^65
    const unsigned char negative[10] = {0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    std::string shortcomm = aifc(18, 16, "", 8);
    // Byte 12 + 7 is the low byte of COMM's big-endian size, so this declares 17 bytes while 18
    // remain.
    shortcomm[12 + 7] = 17;
    std::string cutcompression = aifc(24, 16, "NONE", 8);
    cutcompression[12 + 7] = 20; // the type would run into the next chunk
    Bytes fmt45;
    // An odd fmt size of 45 followed by 46 bytes, the chunk plus its pad byte.
    fmt45.s("RIFF").le32(0).s("WAVE").s("fmt ").le32(45).zeros(46);
    Bytes fmt14;
    // A 14-byte fmt chunk ends after block align and has no bits-per-sample field.
    fmt14.s("RIFF").le32(0).s("WAVE").s("fmt ").le32(14).le16(1).le16(1).le32(8000).le32(0).le16(1);
    Bytes notwave;
    notwave.s("RIFF").le32(4).s("AVI ");
    std::string nochannels = aifc(18, 16, "", 8, 0);
    const struct {
        const char *what;
        std::string bytes;
        t_fourcc type;
    } cases[] = {
        {"infinite rate", withrate(infinite), kAIFF},
        {"rate past 32 bits", withrate(huge), kAIFF},
        {"negative rate", withrate(negative), kAIFF},
        {"COMM of 17", shortcomm, kAIFF},
        {"compression cut short", cutcompression, kAIFF},
        {"no channels", nochannels, kAIFF},
        {"not a FORM", "RIFX0000", kAIFF},
        {"empty AIFF", "", kAIFF},
        {"fmt of 45", fmt45.b, kWAVE},
        {"fmt of 14", fmt14.b, kWAVE},
        {"RIFF not WAVE", notwave.b, kWAVE},
        {"WAVE without fmt", Bytes().s("RIFF").le32(4).s("WAVE").b, kWAVE},
        {"AU cut short", ".snd\0\0\0\x18", kULAW},
        {"unknown type", "FORM", KIVO_FOURCC('M', 'P', '3', ' ')},
    };
    for (const auto &c : cases) {
        t_soundfileinfo info;
        // Every refusal is -1, and none leaves instrument data behind.
        EXPECT_EQ(read("h.bin", c.bytes, c.type, info), -1) << c.what;
        EXPECT_EQ(info.instdata, nullptr) << c.what;
    }
    // A data chunk that claims more than the file holds gives what is there.
    std::string past = wave(1, 16, 2);
    // Byte size − 20 is the low byte of the data chunk's little-endian size, so the claimed size
    // grows from 16 to 240.
    past[past.size() - 16 - 4] = char(0xF0); // size 0x...F0 bytes
    t_soundfileinfo info;
    ASSERT_EQ(read("p.wav", past, kWAVE, info), 0);
    EXPECT_EQ(info.datasize, 16);
    // The reader clamps to the 16 bytes present, which at 2 channels of 2 bytes is 4 frames.
    EXPECT_EQ(info.frames, 4);
}

TEST_F(SoundHeader, InstrumentAndMarkerChunks) {
    Bytes inst;
    inst.s("INST").be32(20);
    inst.b += std::string{60, 0, 10, 100, 1, 127}; // base note, detune, notes, velocities
    // Gain −3, then the sustain loop (mode 1, start 2, end 3) and the release loop (mode 0, start
    // 4, end 5), completing the 20 bytes declared.
    inst.be16(uint16_t(-3)).be16(1).be16(2).be16(3).be16(0).be16(4).be16(5);
    Bytes mark;
    const struct {
        uint16_t id;
        uint32_t pos;
        const char *name;
    } markers[] = {{1, 100, "a"}, {7, 2000, "second"}, {9, 44100, "third"}};
    Bytes body;
    body.be16(3);
    for (const auto &m : markers) {
        body.be16(m.id).be32(m.pos);
        body.b.push_back(char(std::strlen(m.name)));
        body.s(m.name);
        // A pascal string plus its length byte is padded to an even size: "second" takes 7 bytes
        // plus one pad, while "a" and "third" need none.
        if ((std::strlen(m.name) + 1) & 1) body.b.push_back(0);
    }
    mark.s("MARK").be32(uint32_t(body.b.size())).raw(body.b.data(), body.b.size());
    std::string file = aifc(18, 16, "", 8);
    file += inst.b + mark.b;
    put("m.aiff", file);
    t_soundfileinfo info;
    // The final 1 asks for the INST and MARK chunks to be handed out. The caller frees both with
    // sysmem_freeptr.
    ASSERT_EQ(soundfile_info("m.aiff", kivo::test::folder_id(dir_), kAIFF, &info, 1), 0);
    ASSERT_NE(info.instdata, nullptr);
    ASSERT_NE(info.markdata, nullptr);
    int16_t gain, sustainend;
    // instdata keeps the 8-byte chunk header, so the base note is at 8, the gain at 14 and the
    // sustain end at 20. Both values compare as native integers.
    std::memcpy(&gain, info.instdata + 14, 2);
    std::memcpy(&sustainend, info.instdata + 20, 2);
    EXPECT_EQ(gain, -3);
    EXPECT_EQ(sustainend, 3);
    EXPECT_EQ(static_cast<unsigned char>(info.instdata[8]), 60);
    const long block = soundfile_markblocksize(info.markdata);
    EXPECT_EQ(soundfile_markerposition(info.markdata, block, 9), 44100);
    EXPECT_EQ(soundfile_markerposition(info.markdata, block, 7), 2000);
    // An identifier with no marker gives position 0.
    EXPECT_EQ(soundfile_markerposition(info.markdata, block, 4), 0);
    sysmem_freeptr(info.instdata);
    sysmem_freeptr(info.markdata);

    // A count that promises more markers than the chunk holds stays inside.
    std::string lying = aifc(18, 16, "", 8) + Bytes().s("MARK").be32(2).be16(0xFFFF).b;
    put("l.aiff", lying);
    ASSERT_EQ(soundfile_info("l.aiff", kivo::test::folder_id(dir_), kAIFF, &info, 1), 0);
    EXPECT_EQ(soundfile_markerposition(info.markdata, soundfile_markblocksize(info.markdata), 3), 0);
    sysmem_freeptr(info.markdata);
    // The exported reader hands out no chunks.
    ASSERT_EQ(sndfile_info("m.aiff", kivo::test::folder_id(dir_), kAIFF, &info), 0);
    EXPECT_EQ(info.instdata, nullptr);
    EXPECT_EQ(info.markdata, nullptr);
}

} // namespace
