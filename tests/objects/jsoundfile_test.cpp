// The sound-file object: reading frames (mixed to mono, spread to more
// channels), the raw format's length and its zero fill, writing through the
// UI library's writers (a refused write keeps the old file), the AIFF
// instrument and markers, and playback pulled block by block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/soundfile_internal.h"
#include "kivo/kivo.h"
#include "objects/jsoundfile_internal.h"

namespace {

namespace fs = std::filesystem;

// Appends bytes to a string with chained calls, each builder returning *this; be32 emits the high
// 16 bits before the low 16, so be32(0x00010000) yields 00 01 00 00.
struct Bytes {
    std::string b;
    Bytes &s(const char *t) { return b.append(t), *this; }
    Bytes &be16(uint32_t v) { return b.push_back(char(v >> 8)), b.push_back(char(v)), *this; }
    Bytes &be32(uint32_t v) { return be16(v >> 16), be16(v & 0xFFFF); }
    Bytes &le16(uint32_t v) { return b.push_back(char(v)), b.push_back(char(v >> 8)), *this; }
};

// Packs four characters through KIVO_FOURCC into a t_atom_long so a format code can travel through
// call() like any other argument.
constexpr t_atom_long code(char a, char b, char c, char d) { return KIVO_FOURCC(a, b, c, d); }

class JSoundFile : public ::testing::Test {
protected:
    // The folder name joins the process id and the test name, so concurrent runs and separate
    // tests never share a directory; the folder id from path_frompathname is what open() and the
    // writers take, and the test requires it to be negative.
    void SetUp() override {
        dir = fs::temp_directory_path() / ("kivo-jsf-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        char leaf[KIVO_PATH_MAX] = "";
        ASSERT_EQ(path_frompathname(dir.c_str(), &folder, leaf), 0);
        ASSERT_LT(folder, 0);
        x = jsoundfile_new();
        ASSERT_NE(x, nullptr);
    }
    // The object is freed before its directory is removed; the error_code overload keeps a failed
    // removal from throwing out of TearDown.
    void TearDown() override {
        object_free(x);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Writes the bytes verbatim in binary mode, replacing any file of that name.
    void put(const std::string &name, const std::string &bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    // A 16-bit WAVE file of the given frames (interleaved samples).
    void wav(const std::string &name, int channels, const std::vector<int16_t> &samples, long rate = 44100) {
        // The header is told the data size in bytes (two per 16-bit sample) and 2 bytes per
        // sample, so 200 interleaved stereo samples make 400 bytes, or 100 frames.
        t_filehandle fh = nullptr;
        ASSERT_EQ(path_createsysfile(name.c_str(), folder, code('W', 'A', 'V', 'E'), &fh), 0);
        sndfile_writeheader(fh, code('W', 'A', 'V', 'E'), int64_t(samples.size()) * 2, channels, 2, rate,
                            SNDFILE_FORMAT_NONE);
        Bytes d;
        // WAVE data is little-endian, so each sample goes low byte first.
        for (int16_t v : samples) d.le16(uint16_t(v));
        t_ptr_size n = d.b.size();
        sysfile_write(fh, &n, d.b.data());
        sysfile_close(fh);
    }
    // Every argument is reinterpreted as void *, so integers, pointers and format codes all reach
    // object_method through the same five slots, and the returned pointer is read back as a
    // number.
    t_atom_long call(const char *msg, t_atom_long a = 0, t_atom_long b = 0, t_atom_long c = 0, t_atom_long d = 0,
                     t_atom_long e = 0) {
        return reinterpret_cast<t_atom_long>(object_method(x, gensym(msg), reinterpret_cast<void *>(a),
                                                           reinterpret_cast<void *>(b), reinterpret_cast<void *>(c),
                                                           reinterpret_cast<void *>(d), reinterpret_cast<void *>(e)));
    }
    // The object's open takes the folder, the name pointer, the channel count and the block size;
    // the tests treat 0 as success and -1 as nothing readable.
    t_atom_long open(const char *name, t_atom_long channels = 1, t_atom_long block = 0) {
        return call("open", folder, reinterpret_cast<t_atom_long>(name), channels, block);
    }
    std::vector<float> read(t_atom_long start, t_atom_long count, t_atom_long channels) {
        // Pre-filled with 99 so that any entry the object does not write stays visible, which the
        // no-file case checks.
        std::vector<float> out(static_cast<size_t>(count * channels), 99.f);
        call("readfloats", reinterpret_cast<t_atom_long>(out.data()), start, count, channels);
        return out;
    }

    fs::path dir;
    short folder = 0;
    t_object *x = nullptr;
};

TEST_F(JSoundFile, RawFileLengthAndZeroFill) {
    Bytes raw;
    // Big-endian 32-bit words whose top half holds i; read as 16-bit-scale samples they come back
    // as i / 32768.
    for (uint32_t i = 0; i < 100; ++i) raw.be32(i << 16);
    put("r.raw", raw.b);
    ASSERT_EQ(open("r.raw"), 0);
    EXPECT_EQ(call("getformat"), code('D', 'A', 'T', 'A'));
    EXPECT_EQ(call("getlength"), 100);
    EXPECT_EQ(call("getchannelcount"), 1);
    // Asking for frames 95 to 104 of a 100-frame file: the first five are real, the other five
    // must be zero-filled.
    std::vector<float> got = read(95, 10, 1);
    for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(got[i], (95 + i) / 32768.f) << i;
    for (int i = 5; i < 10; ++i) EXPECT_EQ(got[i], 0.f) << i;
    // An odd-length file has as many samples as whole words.
    put("odd.data", raw.b.substr(0, 10));
    ASSERT_EQ(open("odd.data"), 0);
    EXPECT_EQ(call("getlength"), 2);
}

TEST_F(JSoundFile, ReadsMixAndSpreadChannels) {
    std::vector<int16_t> stereo;
    // Left channel i*100, right -i*50, so a mono mix of frame 10 is (1000 - 500) / 2 = 250, read
    // as 250 / 32768.
    for (int i = 0; i < 100; ++i) stereo.push_back(int16_t(i * 100)), stereo.push_back(int16_t(-i * 50));
    wav("s.wav", 2, stereo);
    ASSERT_EQ(open("s.wav"), 0);
    EXPECT_EQ(call("getformat"), code('W', 'A', 'V', 'E'));
    EXPECT_EQ(call("getsr"), 44100);
    EXPECT_EQ(call("getlength"), 100);
    std::vector<float> mono = read(0, 100, 1);
    for (int i = 0; i < 100; ++i) EXPECT_NEAR(mono[i], (i * 100 - i * 50) / 2 / 32768.0, 1e-6) << i;
    // Two stereo frames from frame 10 are interleaved: both[0] and both[1] are frame 10's left and
    // right, both[3] is frame 11's right, -550.
    std::vector<float> both = read(10, 2, 2);
    EXPECT_NEAR(both[0], 1000 / 32768.0, 1e-6);
    EXPECT_NEAR(both[1], -500 / 32768.0, 1e-6);
    EXPECT_NEAR(both[3], -550 / 32768.0, 1e-6);

    // A mono file read into two channels must give the same value in each.
    wav("m.wav", 1, {100, 200, 300});
    ASSERT_EQ(open("m.wav"), 0);
    std::vector<float> spread = read(0, 3, 2);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(spread[i * 2], (i + 1) * 100 / 32768.0, 1e-6);
        EXPECT_EQ(spread[i * 2], spread[i * 2 + 1]);
    }
    // No file open: the destination stays as it was.
    call("close");
    EXPECT_EQ(read(0, 2, 1), (std::vector<float>{99.f, 99.f}));
}

TEST_F(JSoundFile, WritesANamedFileAndKeepsTheOldOneOnRefusal) {
    // Open fails because the file does not exist yet, but the object keeps the name, and the
    // writes below go to it.
    EXPECT_EQ(open("new.wav"), -1); // nothing to read yet, but the file is named
    call("format", code('W', 'A', 'V', 'E'));
    object_method_double(x, gensym("sr"), 44100.0, nullptr);
    std::vector<float> frames(44100 * 2);
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = std::sin(i * 0.01f) * 0.5f;
    // 44100 frames of two interleaved channels from an 88200-sample buffer, written at 16 bits.
    ASSERT_EQ(call("writefloats", reinterpret_cast<t_atom_long>(frames.data()), 44100, 2, 16, 0), 0);
    t_soundfileinfo info;
    ASSERT_EQ(sndfile_info("new.wav", folder, code('W', 'A', 'V', 'E'), &info), 0);
    EXPECT_EQ(info.frames, 44100);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.bytespersample, 2);
    EXPECT_EQ(info.samprate, 44100);
    ASSERT_EQ(open("new.wav"), 0);
    // Frame 100, left channel, is element 200 of the interleaved source; the tolerance is one
    // 16-bit step.
    std::vector<float> back = read(100, 1, 2);
    EXPECT_NEAR(back[0], frames[200], 1.0 / 32768);

    // No FLAC writer in this build, and nothing at all for no frames: the
    // written file stays.
    const auto size = fs::file_size(dir / "new.wav");
    call("format", code('F', 'L', 'A', 'C'));
    EXPECT_EQ(call("writefloats", reinterpret_cast<t_atom_long>(frames.data()), 10, 2, 16, 0), -1);
    call("format", code('W', 'A', 'V', 'E'));
    EXPECT_EQ(call("writefloats", reinterpret_cast<t_atom_long>(frames.data()), 0, 2, 16, 0), -1);
    EXPECT_EQ(fs::file_size(dir / "new.wav"), size);

    // The raw format, floats as their bits.
    EXPECT_EQ(open("f.raw"), -1);
    call("format", code('D', 'A', 'T', 'A'));
    const float v[3] = {0.25f, -1.f, 0.5f};
    // A three-frame mono write at 32 bits to the raw format.
    ASSERT_EQ(call("writefloats", reinterpret_cast<t_atom_long>(v), 3, 1, 32, 1), 0);
    ASSERT_EQ(open("f.raw"), 0);
    // With forcefloat set, the words are read back as floats, so the values must match exactly.
    object_attr_setchar(x, gensym("forcefloat"), 1);
    EXPECT_EQ(read(0, 3, 1), (std::vector<float>{0.25f, -1.f, 0.5f}));
}

TEST_F(JSoundFile, AiffInstrumentAndMarkers) {
    Bytes comm;
    // COMM body: 1 channel, 4 frames, 16 bits, then a 10-byte 80-bit rate, 18 bytes in all, as the
    // chunk header below states.
    comm.be16(1).be32(4).be16(16);
    unsigned char rate[10];
    double_to_ieee_80(22050, rate);
    comm.b.append(reinterpret_cast<char *>(rate), 10);
    Bytes inst;
    // Six single bytes in the order the getters below read them: base pitch, detune, low and high
    // pitch, low and high velocity.
    inst.b += std::string{60, 5, 40, 80, 10, 120};
    // The gain is stored as 0xFFFA and must come back as -6, so it is read as signed; then mode,
    // start and end for the sustain loop and for the release loop, making 20 bytes.
    inst.be16(uint16_t(-6)).be16(1).be16(1).be16(3).be16(2).be16(2).be16(4);
    Bytes marks;
    marks.be16(3);
    const char *names[] = {"one", "two", "three"};
    for (int i = 0; i < 3; ++i) {
        // Marker ids 10, 11, 12 at positions 1000, 2000 and 3000, each followed by a
        // length-prefixed name.
        marks.be16(10 + i).be32(1000 * (i + 1));
        marks.b.push_back(char(std::strlen(names[i])));
        marks.s(names[i]);
        // The count byte plus the name must fill an even number of bytes, so a pad goes after
        // names of even length; "one", "two" and "three" are all odd, so none is padded here.
        if (!(std::strlen(names[i]) & 1)) marks.b.push_back(0);
    }
    Bytes body;
    body.s("AIFF").s("COMM").be32(18);
    body.b += comm.b;
    body.s("INST").be32(20);
    body.b += inst.b;
    body.s("MARK").be32(uint32_t(marks.b.size()));
    body.b += marks.b;
    // SSND: offset and block size (both 0), then 8 bytes of samples, which are the 4 frames of
    // 16-bit mono that getlength reports.
    body.s("SSND").be32(16).be32(0).be32(0).be32(0).be32(0);
    Bytes file;
    // The FORM size counts everything after it, including the "AIFF" type.
    file.s("FORM").be32(uint32_t(body.b.size()));
    put("i.aiff", file.b + body.b);

    // Queried before any file is opened.
    EXPECT_EQ(call("getbasepitch"), 0); // a fresh object
    ASSERT_EQ(open("i.aiff"), 0);
    EXPECT_EQ(call("getformat"), code('A', 'I', 'F', 'F'));
    EXPECT_EQ(call("getlength"), 4);
    const struct {
        const char *msg;
        t_atom_long value;
    } cases[] = {
        {"getbasepitch", 60},       {"getdetune", 5},          {"getlowpitch", 40},
        {"gethighpitch", 80},       {"getlowvelocity", 10},    {"gethighvelocity", 120},
        {"getgain", -6},            {"getsustainloopmode", 1}, {"getsustainloopstart", 1},
        {"getsustainloopend", 3},   {"getreleaseloopmode", 2}, {"getreleaseloopstart", 2},
        {"getreleaseloopend", 4},
    };
    for (const auto &c : cases) EXPECT_EQ(call(c.msg), c.value) << c.msg;
    // searchmarkers maps a marker id to its position; an id with no marker gives 0.
    EXPECT_EQ(call("searchmarkers", 12), 3000);
    EXPECT_EQ(call("searchmarkers", 11), 2000);
    EXPECT_EQ(call("searchmarkers", 99), 0);
}

// Counts calls of the end callback; reset before the rounds because it is global.
int g_ended = 0;
void *on_end(t_object *) {
    ++g_ended;
    return nullptr;
}

TEST_F(JSoundFile, PlaysBlocksUntilTheEndOnce) {
    std::vector<int16_t> samples(4410);
    // 4410 samples at 44100 Hz is a tenth of a second, all at 8000, so every played value is 8000
    // / 32768.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(8000);
    wav("p.wav", 1, samples);
    // Without a playback chain the outputs get zeros.
    ASSERT_EQ(open("p.wav", 2, 0), 0);
    std::vector<double> left(64, 5.0), right(64, 5.0);
    double *outs[2] = {left.data(), right.data()};
    call("playsamples", 2, 64, reinterpret_cast<t_atom_long>(outs));
    EXPECT_EQ(left[10], 0.0);

    double rate = 44100;
    // The block size passed here matches the 64 given to open below and to each playsamples call.
    call("preparetoplay", 64, reinterpret_cast<t_atom_long>(&rate));
    ASSERT_EQ(open("p.wav", 2, 64), 0);
    g_ended = 0;
    // The callback receives the object passed with it and is counted each time playback reaches
    // the end.
    call("setcallback", reinterpret_cast<t_atom_long>(x), reinterpret_cast<t_atom_long>(on_end));
    for (int round = 1; round <= 2; ++round) {
        call("start");
        double halfway = -1;
        int blocks = 0;
        // The 1000-block cap stops the loop if the end is never reported.
        while (g_ended < round && blocks < 1000) {
            call("playsamples", 2, 64, reinterpret_cast<t_atom_long>(outs));
            ++blocks;
            // 2205 / 64 is 34 blocks, 2176 samples, about 0.49 of the file, which is why the
            // position is expected near 0.5.
            if (blocks == 2205 / 64) {
                call("getposition", reinterpret_cast<t_atom_long>(&halfway));
                EXPECT_NEAR(left[32], 8000 / 32768.0, 1e-3);
                EXPECT_EQ(left[32], right[32]);
            }
        }
        EXPECT_EQ(g_ended, round);
        EXPECT_NEAR(halfway, 0.5, 0.05);
        // 4410 / 64 is 68 blocks, allowing three either way for how the last partial block is
        // counted.
        EXPECT_NEAR(blocks, 4410 / 64, 3);
        // Stopped, it stays quiet and calls nothing more.
        call("playsamples", 2, 64, reinterpret_cast<t_atom_long>(outs));
        EXPECT_EQ(g_ended, round);
    }
}

TEST_F(JSoundFile, RawFormatDescribesItself) {
    MVNRawAudioFormat format;
    EXPECT_EQ(format.getFormatName(), "MVN Raw file");
    EXPECT_TRUE(format.canHandleFile(juce::File("/x/a.raw")));
    EXPECT_TRUE(format.canHandleFile(juce::File("/x/a.data")));
    EXPECT_FALSE(format.canDoStereo());
    EXPECT_TRUE(format.canDoMono());
    EXPECT_EQ(format.getPossibleBitDepths(), juce::Array<int>({32}));
    EXPECT_TRUE(format.getPossibleSampleRates().contains(176400));
    juce::MemoryOutputStream out;
    // A bit depth of 0 is not among the possible depths, so no writer is made.
    EXPECT_EQ(format.createWriterFor(&out, 44100, 1, 0, false), nullptr);
    // 16-bit integers come out big-endian, left-aligned input cut down.
    auto *stream = new juce::MemoryOutputStream;
    // Only 16 bits is asked for here although the possible depths list just 32.
    std::unique_ptr<juce::AudioFormatWriter> w(format.createWriterFor(stream, 44100, 1, 16, false));
    ASSERT_NE(w, nullptr);
    // Input samples are left-aligned 32-bit values: 0x12340000 keeps its top half 0x1234, and
    // -0x10000 is 0xFFFF0000, keeping 0xFFFF.
    const int samples[2] = {0x12340000, -0x10000};
    // The channel list ends with a null pointer after the single mono channel.
    const int *chans[2] = {samples, nullptr};
    ASSERT_TRUE(w->write(chans, 2));
    EXPECT_EQ(std::string(static_cast<const char *>(stream->getData()), stream->getDataSize()),
              std::string("\x12\x34\xFF\xFF", 4));
}

} // namespace
