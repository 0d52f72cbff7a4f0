/*
 * "jsoundfile": a sound file read, written and played through the UI
 * library's audio formats (WAV and AIFF; this build has no FLAC), plus the
 * headerless raw format "MVN Raw file" (".data", ".raw": one channel of
 * 32-bit big-endian samples).
 *
 * Invariants:
 * - open is set exactly while reader is; the playback chain (source,
 *   transport, resampler, buffer) exists only over a reader.
 * - The reader reads either the named file or `data`, which it outlives
 *   never: close frees the chain, then the reader, then the data.
 * - markdata is this object's copy of the file's "MARK" chunk (sysmem),
 *   walked only within markblock bytes.
 * - A write replaces the named file only when every sample was written: it
 *   goes to a temporary file beside it that is renamed into place.
 *
 * Playback states:  stopped ──"start"──▶ playing ──end of file / "stop"──▶ stopped
 *   "pause" stops, "resume" plays on from the position; "playsamples" calls
 *   the end-of-playback callback once when it finds the transport stopped
 *   while the playing mark is set.
 *
 * Threads: "playsamples" runs on the caller's audio or scheduler thread;
 * the transport's playing flag is atomic, everything else is main-thread.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

#include "files/soundfile_internal.h"
#include "kernel/obex_internal.h"
#include "objects/jsoundfile_internal.h"
#include "platform/platform.h"

using kivo::obex::as_method;

/* ---- the raw format */

MVNRawAudioFormatReader::MVNRawAudioFormatReader(juce::InputStream *in) : juce::AudioFormatReader(in, "MVN Raw file") {
    // The raw format has no header, so the reader assumes one channel of 32-bit integers at 44100
    // Hz; the length starts at zero and the open routine sets it from the byte size.
    numChannels = 1;
    bitsPerSample = 32;
    sampleRate = 44100;
    usesFloatingPointData = false;
    lengthInSamples = 0;
}

// A request that runs past lengthInSamples first zeroes every destination channel, then clips the
// count to what is left. For example, length 1000, start 900 and 256 requested give left 100: all
// 256 slots are zeroed and 100 are read. Only channel 0 ever receives data.
bool MVNRawAudioFormatReader::readSamples(int *const *destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                          juce::int64 startSampleInFile, int numSamples) {
    const juce::int64 left = std::max<juce::int64>(0, lengthInSamples - startSampleInFile);
    if (left < numSamples) {
        for (int c = 0; c < numDestChannels; ++c)
            if (destSamples[c]) std::fill_n(destSamples[c] + startOffsetInDestBuffer, numSamples, 0);
        numSamples = static_cast<int>(left);
    }
    if (numSamples < 1) return true;
    // Each sample takes four bytes, so sample index times four is the byte offset.
    input->setPosition(startSampleInFile * 4);
    int *out = destSamples[0];
    if (!out) return true;
    // All the bytes are read in one call and then assembled most significant byte first, so the
    // bytes 00 00 01 00 give 256.
    std::vector<unsigned char> bytes(static_cast<size_t>(numSamples) * 4);
    const int got = input->read(bytes.data(), static_cast<int>(bytes.size()));
    // A trailing partial sample is dropped. For example, 10 bytes read give 2 whole samples, and
    // the rest up to numSamples is zero-filled below.
    const int whole = std::max(0, got) / 4;
    for (int i = 0; i < whole; ++i) {
        const unsigned char *b = bytes.data() + i * 4;
        out[startOffsetInDestBuffer + i] =
            static_cast<int>((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]);
    }
    // A file shorter than its length claims reads as silence where it ends.
    std::fill(out + startOffsetInDestBuffer + whole, out + startOffsetInDestBuffer + numSamples, 0);
    return true;
}

MVNRawAudioFormatWriter::MVNRawAudioFormatWriter(juce::OutputStream *out, double rate, unsigned int channels,
                                                 unsigned int bits, bool isFloat)
    : juce::AudioFormatWriter(out, "MVN Raw file", rate, channels, bits), floatData(isFloat) {
    // A sample is marked as floating point only when it is 32 bits wide, because a float needs all
    // four bytes.
    usesFloatingPointData = isFloat && bits == 32;
}

// Frames are interleaved channel by channel into one block, each sample written most significant
// byte first in bits/8 bytes, and the block goes out in one write. A null channel pointer writes
// zeros.
bool MVNRawAudioFormatWriter::write(const int **samples, int numSamples) {
    if (numSamples <= 0) return true;
    const int bytes = static_cast<int>(bitsPerSample / 8);
    const size_t size = static_cast<size_t>(numSamples) * numChannels * static_cast<size_t>(bytes);
    // The block only grows, so it is reused across calls without being reallocated.
    block.ensureSize(size, false);
    auto *p = static_cast<unsigned char *>(block.getData());
    for (int i = 0; i < numSamples; ++i) {
        for (unsigned int c = 0; c < numChannels; ++c) {
            const int v = samples[c] ? samples[c][i] : 0;
            // Integers arrive left-aligned in 32 bits; floats as their bits.
            const uint32_t u = (bitsPerSample == 32) ? static_cast<uint32_t>(v)
                                                     : static_cast<uint32_t>(v) >> (32 - bitsPerSample);
            // At 16 bits, v = 0x12340000 is shifted right by 16 to 0x1234 and written as 12 34.
            for (int k = bytes - 1; k >= 0; --k) *p++ = static_cast<unsigned char>(u >> (8 * k));
        }
    }
    // The stream's result is returned, so a failed write reaches the caller as false.
    return output->write(block.getData(), size);
}

// Both extensions map to this format when a format manager looks up files by extension.
MVNRawAudioFormat::MVNRawAudioFormat() : juce::AudioFormat("MVN Raw file", juce::StringArray(".data", ".raw")) {}
MVNRawAudioFormat::~MVNRawAudioFormat() = default;

juce::Array<int> MVNRawAudioFormat::getPossibleSampleRates() {
    return {22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
}
juce::Array<int> MVNRawAudioFormat::getPossibleBitDepths() { return {32}; }
bool MVNRawAudioFormat::canDoStereo() { return false; }
bool MVNRawAudioFormat::canDoMono() { return true; }

// No header is checked, so this reader accepts any stream. The open routine registers it after the
// basic formats, and the manager tries formats in registration order, so WAV and AIFF get the
// first chance.
juce::AudioFormatReader *MVNRawAudioFormat::createReaderFor(juce::InputStream *in, bool) {
    return new MVNRawAudioFormatReader(in);
}

juce::AudioFormatWriter *MVNRawAudioFormat::createWriterFor(juce::OutputStream *out, double rate,
                                                            unsigned int channels, int bits,
                                                            const juce::StringPairArray &, int) {
    // The metadata and quality arguments are ignored, and this overload always writes integer
    // data.
    return createWriterFor(out, rate, channels, bits, false);
}

juce::AudioFormatWriter *MVNRawAudioFormat::createWriterFor(juce::OutputStream *out, double rate,
                                                            unsigned int channels, int bits, bool isFloat) {
    // Only whole-byte depths from 8 to 32 are accepted. A depth of 12 or 0 gives null, which
    // jsf_writer passes on and writefloats reports as a bogus format.
    if (bits <= 0 || bits % 8 || bits > 32) return nullptr;
    return new MVNRawAudioFormatWriter(out, rate, channels, static_cast<unsigned int>(bits), isFloat);
}

namespace {

// The format field holds these codes and "getformat" returns them. FLAC is the default set by
// jsoundfile_make, but no FLAC reader or writer exists here.
constexpr t_fourcc kFmtFLAC = KIVO_FOURCC('F', 'L', 'A', 'C');
constexpr t_fourcc kFmtWAVE = KIVO_FOURCC('W', 'A', 'V', 'E');
constexpr t_fourcc kFmtAIFF = KIVO_FOURCC('A', 'I', 'F', 'F');
constexpr t_fourcc kFmtDATA = KIVO_FOURCC('D', 'A', 'T', 'A');
constexpr t_fourcc kFmtUnknown = KIVO_FOURCC('?', '?', '?', '?');

/* The transport: plays its source from a position, stops at the end unless
   looping. (The toolkit's own transport lives in a module with the audio
   devices, which Kivo does not build.) */
class SoundTransport : public juce::PositionableAudioSource {
public:
    // The rate is the file's own sample rate and is used only to turn sample positions into
    // seconds.
    explicit SoundTransport(juce::PositionableAudioSource *s, double rate) : source(s), fileRate(rate) {}

    void prepareToPlay(int block, double rate) override { source->prepareToPlay(block, rate); }
    void releaseResources() override { source->releaseResources(); }
    // While stopped, the transport outputs silence without advancing its source, so a pause keeps
    // the position. After each block that reaches the end of a non-looping source it clears its
    // flag, which is what playsamples watches for.
    void getNextAudioBlock(const juce::AudioSourceChannelInfo &info) override {
        if (!playing.load()) {
            info.clearActiveBufferRegion();
            return;
        }
        source->getNextAudioBlock(info);
        if (!source->isLooping() && source->getNextReadPosition() >= source->getTotalLength()) playing.store(false);
    }
    void setNextReadPosition(juce::int64 p) override { source->setNextReadPosition(p); }
    juce::int64 getNextReadPosition() const override { return source->getNextReadPosition(); }
    juce::int64 getTotalLength() const override { return source->getTotalLength(); }
    bool isLooping() const override { return source->isLooping(); }
    void setLooping(bool loop) override { source->setLooping(loop); }

    // These touch only the atomic flag and never the position, so "resume" carries on where "stop"
    // left off.
    void start() { playing.store(true); }
    void stop() { playing.store(false); }
    bool isPlaying() const { return playing.load(); }
    // Both return 0 when the file rate is unknown, and getposition relies on that to avoid
    // dividing by zero.
    double positionSeconds() const { return fileRate > 0 ? double(getNextReadPosition()) / fileRate : 0; }
    double lengthSeconds() const { return fileRate > 0 ? double(getTotalLength()) / fileRate : 0; }

private:
    juce::PositionableAudioSource *source; // borrowed: the object's reader source
    double fileRate;
    std::atomic<bool> playing{false};
};

struct t_jsoundfile {
    t_object ob;
    t_object *cbobject; // borrowed
    method cbfunction;
    juce::File *file;                                 // owned, or null
    juce::MemoryBlock *data;                          // owned: the file read into memory, or null
    juce::AudioFormatReader *reader;                  // owned, or null
    juce::AudioFormatReaderSource *readersource;      // owned, or null (does not own the reader)
    juce::ResamplingAudioSource *resampler;           // owned, or null (does not own the transport)
    SoundTransport *transport;                        // owned, or null
    juce::AudioSampleBuffer *buffer;                  // owned, or null
    juce::AudioSourceChannelInfo *block;              // owned, or null
    // Set by "sr" or "preparetoplay". Zero means that playback preparation and writing use 44100.
    int32_t samplerate;
    int32_t blocksize;
    t_fourcc format;
    int32_t inst[13]; // sustain mode, start, end; release mode, start, end; base pitch, detune, low and
                      // high pitch, low and high velocity, gain
    unsigned char playing;
    char *markdata; // owned (sysmem), or null
    // The byte size of markdata as reported by soundfile_markblocksize, and zero when there is no
    // marker chunk.
    long markblock;
    // An attribute that makes readfloats treat the integer words it reads as float bit patterns.
    char forcefloat;
    unsigned char open;
};

t_class *s_jsf_class = nullptr;
std::once_flag s_jsf_once;

// Open, close and free all call this. Teardown runs consumer before provider: the resampler before
// the transport it pulls from, the reader source before the reader, and the reader before the data
// its stream reads. Every pointer is then nulled, so a second call does nothing.
void jsf_close(t_jsoundfile *x) {
    if (x->transport) x->transport->stop();
    delete x->block;
    delete x->buffer;
    delete x->resampler;
    delete x->transport;
    delete x->readersource;
    delete x->reader;
    delete x->data;
    delete x->file;
    x->block = nullptr, x->buffer = nullptr, x->resampler = nullptr, x->transport = nullptr;
    x->readersource = nullptr, x->reader = nullptr, x->data = nullptr, x->file = nullptr;
    if (x->markdata) sysmem_freeptr(x->markdata);
    x->markdata = nullptr;
    x->markblock = 0;
    x->open = 0;
    x->playing = 0;
}

// Copies two bytes in the machine's own byte order; memcpy allows odd, unaligned offsets.
int16_t jsf_s16(const unsigned char *b) {
    int16_t v;
    std::memcpy(&v, b, 2);
    return v;
}

// The instrument and marker chunks come from the file's own header reader:
// the toolkit's AIFF reader keeps them to itself.
void jsf_readaiffchunks(t_jsoundfile *x, const char *name, short path) {
    t_soundfileinfo info;
    // On a nonzero return nothing is read, and the instrument values stay at the zeros set by
    // open.
    if (soundfile_info(name, path, kFmtAIFF, &info, 1) != 0) return;
    if (info.instdata) {
        const auto *b = reinterpret_cast<const unsigned char *>(info.instdata);
        // The slots follow the order in the inst field comment: loop modes, starts and ends from
        // offset 16, the four pitch bytes from 8, the velocities at 12 and 13, and the gain at 14.
        x->inst[0] = jsf_s16(b + 16), x->inst[1] = jsf_s16(b + 18), x->inst[2] = jsf_s16(b + 20);
        x->inst[3] = jsf_s16(b + 22), x->inst[4] = jsf_s16(b + 24), x->inst[5] = jsf_s16(b + 26);
        for (int i = 0; i < 4; ++i) x->inst[6 + i] = b[8 + i];
        x->inst[10] = b[12], x->inst[11] = b[13];
        x->inst[12] = jsf_s16(b + 14);
        sysmem_freeptr(info.instdata);
    }
    if (info.markdata) {
        // Ownership of the marker data passes to the object, which frees it in close, unlike the
        // instrument data freed just above.
        x->markdata = info.markdata;
        x->markblock = soundfile_markblocksize(info.markdata);
    }
}

// Any previous file is released first, so a failed open still leaves the object closed. A negative
// path id names a file read through a juce::File. Otherwise the whole file is loaded into memory
// and read from there. The manager is local, but the reader it creates belongs to the object.
t_kivo_err jsoundfile_open(t_jsoundfile *x, t_atom_long path, const char *name, t_atom_long channels,
                           t_atom_long blocksize) {
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    formats.registerFormat(new MVNRawAudioFormat, false);
    jsf_close(x);
    std::memset(x->inst, 0, sizeof x->inst);
    // The instrument values are zeroed before any early return, so after a failed open every
    // instrument getter returns 0.
    if (!name) return -1;
    const short pathid = static_cast<short>(path);
    juce::int64 rawsize = 0;
    if (pathid < 0) {
        char native[KIVO_PATH_MAX];
        short e = path_toabsolutesystempath(pathid, name, native);
        if (e) return e;
        x->file = new juce::File(juce::String::fromUTF8(native));
        // The byte size is kept for the raw format, whose reader cannot learn its length from a
        // header.
        rawsize = x->file->getSize();
        if (x->file->existsAsFile()) x->reader = formats.createReaderFor(*x->file);
    } else {
        t_filehandle fh = nullptr;
        short e = path_opensysfile(name, pathid, &fh, PATH_READ_PERM);
        if (e) return e;
        char *bytes = nullptr;
        t_kivo_err r = sysfile_readtoptr(fh, &bytes);
        sysfile_close(fh);
        // A read error is returned as it is; an empty result with no error becomes -1.
        if (r || !bytes) return r ? r : -1;
        // The bytes are copied so the system buffer can be freed at once. The memory stream reads
        // `data` in place without copying it, which is why `data` must outlive the reader.
        x->data = new juce::MemoryBlock(bytes, sysmem_ptrsize(bytes));
        sysmem_freeptr(bytes);
        rawsize = static_cast<juce::int64>(x->data->getSize());
        x->reader = formats.createReaderFor(std::make_unique<juce::MemoryInputStream>(*x->data, false));
    }
    if (!x->reader) return -1;

    const juce::String kind = x->reader->getFormatName();
    if (kind == "FLAC file") x->format = kFmtFLAC;
    else if (kind == "WAV file") x->format = kFmtWAVE;
    else if (kind == "AIFF file") x->format = kFmtAIFF;
    else if (kind == "MVN Raw file") x->format = kFmtDATA;
    else x->format = kFmtUnknown;
    // For example, 4000 bytes give 1000 samples; up to three trailing bytes are not counted.
    if (x->format == kFmtDATA) x->reader->lengthInSamples = rawsize / 4;
    // AIFF headers are read a second time through soundfile_info to get the instrument and marker
    // chunks.
    if (x->format == kFmtAIFF) jsf_readaiffchunks(x, name, pathid);

    // The playback chain is built only for a positive block size. Without it the object can only
    // read: "start" does nothing and playsamples outputs zeros.
    if (blocksize > 0) {
        x->readersource = new juce::AudioFormatReaderSource(x->reader, false);
        x->transport = new SoundTransport(x->readersource, x->reader->sampleRate);
        x->resampler = new juce::ResamplingAudioSource(x->transport, false, 2);
        // A negative count takes the file's channel count; otherwise the count is clamped to 1–64,
        // so 100 becomes 64. The buffer length is capped at 1<<20 samples.
        const int nch = channels < 0 ? static_cast<int>(x->reader->numChannels)
                                     : static_cast<int>(std::clamp<t_atom_long>(channels, 1, 64));
        x->buffer = new juce::AudioSampleBuffer(nch, static_cast<int>(std::min<t_atom_long>(blocksize, 1 << 20)));
        // The block starts at sample 0 with zero samples; playsamples sets its range on every
        // call.
        x->block = new juce::AudioSourceChannelInfo(x->buffer, 0, 0);
        x->transport->setNextReadPosition(0);
        // Prepared at once: with the block size "preparetoplay" gave, else
        // the one given here.
        x->resampler->prepareToPlay(x->blocksize > 0 ? x->blocksize : x->buffer->getNumSamples(),
                                    x->samplerate > 0 ? x->samplerate : 44100);
    }
    x->open = 1;
    return 0;
}

void jsoundfile_closemsg(t_jsoundfile *x) { jsf_close(x); }

// Reads count frames from start and writes them interleaved, channels floats per frame. When one
// channel is asked of a file with several, the channels are averaged, so 0.5 and −0.25 give 0.125.
// Any channel beyond 64 is written as 0.
void jsoundfile_readfloats(t_jsoundfile *x, float *dest, t_atom_long start, t_atom_long count, t_atom_long channels) {
    if (!x->reader || !dest || count <= 0 || channels <= 0 || count > (1 << 28)) return;
    const int filech = static_cast<int>(x->reader->numChannels);
    const bool mix = filech > 1 && channels == 1;
    const int nread = mix ? filech : static_cast<int>(std::min<t_atom_long>(channels, 64));
    std::vector<std::vector<int>> bufs(static_cast<size_t>(nread), std::vector<int>(static_cast<size_t>(count)));
    std::vector<int *> ptrs;
    for (auto &b : bufs) ptrs.push_back(b.data());
    // The true argument asks the reader to fill channels the file lacks with copies of its
    // channels. On failure the error is logged and dest is left untouched.
    if (!x->reader->read(ptrs.data(), nread, start, static_cast<int>(count), true)) {
        kivo::platform::syslog_write("jsoundfile fail\n");
        return;
    }
    // Integers are scaled by 1/2^31, so 0x40000000 gives 0.5.
    const bool asfloat = x->reader->usesFloatingPointData || x->forcefloat;
    auto value = [asfloat](int v) {
        if (asfloat) {
            float f;
            std::memcpy(&f, &v, 4);
            return f;
        }
        return static_cast<float>(v * (1.0 / 2147483648.0));
    };
    for (t_atom_long i = 0; i < count; ++i) {
        if (mix) {
            double sum = 0;
            for (int c = 0; c < nread; ++c) sum += value(bufs[c][i]);
            dest[i] = static_cast<float>(sum / nread);
        } else {
            for (t_atom_long c = 0; c < channels; ++c)
                dest[i * channels + c] = c < nread ? value(bufs[c][i]) : 0.f;
        }
    }
}

// The writer follows the stored format code: AIFF, WAV, no writer for FLAC, and the raw writer for
// every other code, including DATA and unknown. The isfloat argument matters only to the raw
// writer.
juce::AudioFormatWriter *jsf_writer(t_jsoundfile *x, juce::OutputStream *out, int channels, int bits, bool isfloat) {
    const double rate = x->samplerate > 0 ? x->samplerate : 44100;
    juce::StringPairArray none;
    if (x->format == kFmtAIFF) {
        juce::AiffAudioFormat aiff;
        return aiff.createWriterFor(out, rate, static_cast<unsigned>(channels), bits, none, 0);
    }
    if (x->format == kFmtFLAC) return nullptr; // not in this build
    if (x->format == kFmtWAVE) {
        juce::WavAudioFormat wav;
        return wav.createWriterFor(out, rate, static_cast<unsigned>(channels), bits, none, 0);
    }
    MVNRawAudioFormat raw;
    return raw.createWriterFor(out, rate, static_cast<unsigned>(channels), bits, isfloat);
}

// values holds frames×channels floats, interleaved. A bit depth of 0 means 24. The data goes to a
// hidden temporary file beside the target.
t_kivo_err jsoundfile_writefloats(t_jsoundfile *x, const float *values, t_atom_long frames, t_atom_long channels,
                                  t_atom_long bits, t_atom_long isfloat) {
    if (frames <= 0 || channels <= 0 || !values) return -1;
    // Only an open with a negative path id sets file, so files loaded into memory cannot be
    // written.
    if (!x->file) return -1; // only a file named in a folder can be written
    if (bits == 0) bits = 24;
    juce::TemporaryFile temp(*x->file, juce::TemporaryFile::useHiddenFile);
    auto stream = std::make_unique<juce::FileOutputStream>(
        temp.getFile(), static_cast<size_t>(std::min<t_atom_long>(frames * 4 * channels, 1 << 20)));
    if (stream->failedToOpen()) {
        object_error(&x->ob, "jsoundfile_writefloats: could not create output stream. check permissions of output "
                             "directory.");
        return -1;
    }
    juce::AudioFormatWriter *w = jsf_writer(x, stream.get(), static_cast<int>(channels), static_cast<int>(bits),
                                            isfloat != 0);
    if (!w) {
        object_error(&x->ob, "jsoundfile_writefloats: bogus format specified");
        return -1;
    }
    // Once a writer exists it deletes the stream itself, so the unique_ptr lets go to avoid a
    // second delete. If no writer was made, the unique_ptr still frees the stream.
    stream.release(); // the writer owns it now
    std::unique_ptr<juce::AudioFormatWriter> writer(w);
    // Failure to allocate the channel buffers is caught and reported through the same message as a
    // failed write.
    std::vector<std::vector<int>> chans(static_cast<size_t>(channels));
    bool ok = true;
    try {
        for (auto &c : chans) c.resize(static_cast<size_t>(frames));
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    if (ok) {
        for (t_atom_long i = 0; i < frames; ++i) {
            for (t_atom_long c = 0; c < channels; ++c) {
                const float v = values[i * channels + c];
                int word;
                if (isfloat) std::memcpy(&word, &v, 4);
                else word = static_cast<int>(std::clamp<double>(double(v) * 2147483647.0, -2147483648.0, 2147483647.0));
                chans[static_cast<size_t>(c)][static_cast<size_t>(i)] = word;
            }
        }
        std::vector<const int *> ptrs;
        for (auto &c : chans) ptrs.push_back(c.data());
        // The channel list ends with a null pointer, as the toolkit's writer interface expects.
        ptrs.push_back(nullptr);
        ok = writer->write(ptrs.data(), static_cast<int>(frames));
    }
    // The writer must be destroyed before the overwrite, so the temporary file is complete and
    // closed.
    writer.reset(); // flushes and closes the stream
    // On any failure the temporary file is deleted along with `temp`, and the target is left as it
    // was.
    if (!ok || !temp.overwriteTargetFileWithTemporary()) {
        object_error(&x->ob, "jsoundfile_writefloats: not enough memory for file, try running in 64-bits");
        return -1;
    }
    return 0;
}

void jsoundfile_sr(t_jsoundfile *x, double rate) {
    // NaN, negative and out-of-range rates are ignored, and fractions are truncated, so 44100.7
    // becomes 44100. A rate of 0 is allowed and restores the 44100 default.
    if (std::isfinite(rate) && rate >= 0 && rate < 2147483648.0) x->samplerate = static_cast<int32_t>(rate);
}

t_atom_long jsoundfile_getsr(t_jsoundfile *x) {
    // Returns the file's own rate, not the rate set through "sr".
    return x->reader ? static_cast<t_atom_long>(x->reader->sampleRate) : 0;
}

// Only the code is stored. It decides which writer the next writefloats uses and has no effect on
// reading.
void jsoundfile_format(t_jsoundfile *x, t_atom_long code) { x->format = static_cast<t_fourcc>(code); }
t_atom_long jsoundfile_getformat(t_jsoundfile *x) { return x->format; }
t_atom_long jsoundfile_getchannelcount(t_jsoundfile *x) { return x->reader ? x->reader->numChannels : 0; }
t_atom_long jsoundfile_getlength(t_jsoundfile *x) { return x->reader ? x->reader->lengthInSamples : 0; }

// Each instantiation returns one instrument slot; the indices match the getter names registered
// below.
template <int I> t_atom_long jsf_inst(t_jsoundfile *x) { return x->inst[I]; }

t_atom_long jsoundfile_searchmarkers(t_jsoundfile *x, t_atom_long id) {
    // Without an AIFF marker chunk this passes a null pointer with a size of 0.
    return soundfile_markerposition(x->markdata, x->markblock, static_cast<long>(id));
}

// The block size is clamped to 0–1<<20, and the rate is taken only when it is finite, positive and
// in range. If a chain exists and the block size is positive, the resampler is prepared again.
void jsoundfile_preparetoplay(t_jsoundfile *x, t_atom_long blocksize, double *rate) {
    x->blocksize = static_cast<int32_t>(std::clamp<t_atom_long>(blocksize, 0, 1 << 20));
    if (rate && std::isfinite(*rate) && *rate > 0 && *rate < 2147483648.0) x->samplerate = static_cast<int32_t>(*rate);
    if (x->resampler && x->blocksize > 0) x->resampler->prepareToPlay(x->blocksize, x->samplerate > 0 ? x->samplerate : 44100);
}

void jsoundfile_start(t_jsoundfile *x) {
    if (!x->transport) return;
    // Playback starts from the beginning, and the mark is set so that playsamples later calls the
    // callback once.
    x->transport->setNextReadPosition(0);
    x->transport->start();
    x->playing = 1;
}

void jsoundfile_stop(t_jsoundfile *x) {
    if (x->transport) x->transport->stop();
}

void jsoundfile_resume(t_jsoundfile *x) {
    if (x->transport) x->transport->start();
}

void jsoundfile_loop(t_jsoundfile *x, t_atom_long flag) {
    // Looping lives in the reader source, which the transport forwards to; a looping transport is
    // never stopped by the end of the file.
    if (x->transport) x->transport->setLooping(flag != 0);
    if (x->readersource) x->readersource->setLooping(flag != 0);
}

void jsoundfile_speed(t_jsoundfile *x, double *ratio) {
    // The ratio is input samples per output sample, so 2.0 plays twice as fast. Non-positive and
    // non-finite values are ignored.
    if (x->resampler && ratio && std::isfinite(*ratio) && *ratio > 0) x->resampler->setResamplingRatio(*ratio);
}

void jsoundfile_getposition(t_jsoundfile *x, double *out) {
    if (!out) return;
    *out = 0;
    // A fraction of the length: 22050 of 88200 samples gives 0.25. It is 0 without a chain or when
    // the length is 0.
    if (x->transport && x->transport->lengthSeconds() > 0)
        *out = x->transport->positionSeconds() / x->transport->lengthSeconds();
}

// Fills up to count output channels with n doubles each. Without a chain, each non-null output is
// zeroed. Otherwise rendering moves through the buffer like a ring: with a 512-sample buffer, a
// start sample of 384 and n = 256, only 128 samples are written, and the start returns to 0.
void jsoundfile_playsamples(t_jsoundfile *x, t_atom_long count, t_atom_long n, double **outputs) {
    if (n <= 0 || !outputs) return;
    if (!x->resampler) {
        for (t_atom_long c = 0; c < count; ++c)
            if (outputs[c]) std::fill_n(outputs[c], n, 0.0);
        return;
    }
    // Never more than the buffer holds from the start sample.
    const int size = x->buffer->getNumSamples();
    if (x->block->startSample >= size) x->block->startSample = 0;
    n = std::min<t_atom_long>(n, size - x->block->startSample);
    x->block->numSamples = static_cast<int>(n);
    x->resampler->getNextAudioBlock(*x->block);
    // Output channels beyond the buffer's channel count are left untouched.
    const int nch = std::min<int>(x->buffer->getNumChannels(), static_cast<int>(count));
    for (int c = 0; c < nch; ++c) {
        if (!outputs[c]) continue;
        const float *in = x->buffer->getReadPointer(c, x->block->startSample);
        for (t_atom_long i = 0; i < n; ++i) outputs[c][i] = in[i];
    }
    x->block->startSample += static_cast<int>(n);
    if (x->block->startSample >= size) x->block->startSample -= size;
    // Fires once per "start". "stop" and "pause" also clear the transport flag, so they trigger
    // the callback too. After that, a "resume" plays on with the mark cleared, and no callback
    // follows.
    if (!x->transport->isPlaying() && x->playing && x->open) {
        x->playing = 0;
        if (x->cbfunction) x->cbfunction(x->cbobject);
    }
}

void jsoundfile_setcallback(t_jsoundfile *x, t_object *object, method fn) {
    // The object is borrowed, and the function is called with that object as its only argument.
    x->cbobject = object;
    x->cbfunction = fn;
}

void *jsoundfile_make() {
    auto *x = static_cast<t_jsoundfile *>(object_alloc(s_jsf_class));
    if (!x) return nullptr;
    // Everything after the object header is zeroed, so all pointers start null and the counters
    // and flags start at zero.
    std::memset(reinterpret_cast<char *>(x) + sizeof(t_object), 0, sizeof(t_jsoundfile) - sizeof(t_object));
    // Until "format" stores another code, jsf_writer yields no writer and writefloats fails.
    x->format = kFmtFLAC;
    return x;
}

void jsoundfile_free(t_jsoundfile *x) { jsf_close(x); }

} // namespace

extern "C" {

void jsoundfile_initclass(void) {
    // The class is built once even when callers race. If class_new fails, s_jsf_class stays null,
    // the once flag is still spent, and jsoundfile_new returns null from then on.
    std::call_once(s_jsf_once, [] {
        t_class *c = class_new("jsoundfile", as_method(jsoundfile_make), as_method(jsoundfile_free),
                               sizeof(t_jsoundfile), nullptr, 0);
        if (!c) return;
        const struct {
            const char *name;
            method fn;
        } words[] = {
            {"open", as_method(jsoundfile_open)},
            {"close", as_method(jsoundfile_closemsg)},
            {"readfloats", as_method(jsoundfile_readfloats)},
            {"writefloats", as_method(jsoundfile_writefloats)},
            {"getsr", as_method(jsoundfile_getsr)},
            {"format", as_method(jsoundfile_format)},
            {"getformat", as_method(jsoundfile_getformat)},
            {"getchannelcount", as_method(jsoundfile_getchannelcount)},
            {"getlength", as_method(jsoundfile_getlength)},
            {"getsustainloopmode", as_method(jsf_inst<0>)},
            {"getsustainloopstart", as_method(jsf_inst<1>)},
            {"getsustainloopend", as_method(jsf_inst<2>)},
            {"getreleaseloopmode", as_method(jsf_inst<3>)},
            {"getreleaseloopstart", as_method(jsf_inst<4>)},
            {"getreleaseloopend", as_method(jsf_inst<5>)},
            {"getbasepitch", as_method(jsf_inst<6>)},
            {"getdetune", as_method(jsf_inst<7>)},
            {"getlowpitch", as_method(jsf_inst<8>)},
            {"gethighpitch", as_method(jsf_inst<9>)},
            {"getlowvelocity", as_method(jsf_inst<10>)},
            {"gethighvelocity", as_method(jsf_inst<11>)},
            {"getgain", as_method(jsf_inst<12>)},
            {"searchmarkers", as_method(jsoundfile_searchmarkers)},
            {"preparetoplay", as_method(jsoundfile_preparetoplay)},
            {"start", as_method(jsoundfile_start)},
            {"stop", as_method(jsoundfile_stop)},
            {"pause", as_method(jsoundfile_stop)},
            {"resume", as_method(jsoundfile_resume)},
            {"loop", as_method(jsoundfile_loop)},
            {"speed", as_method(jsoundfile_speed)},
            {"getposition", as_method(jsoundfile_getposition)},
            {"playsamples", as_method(jsoundfile_playsamples)},
            {"setcallback", as_method(jsoundfile_setcallback)},
        };
        // Each listed message is registered as a direct-call method, so callers pass C arguments
        // that match its function's signature. Only "sr" takes a typed float.
        for (const auto &w : words) class_addmethod(c, w.fn, w.name, AT_CANT, 0);
        class_addmethod(c, as_method(jsoundfile_sr), "sr", AT_FLOAT, 0);
        // forcefloat is exposed as a char attribute stored at its offset in the struct.
        class_addattr(c, attr_offset_new("forcefloat", gensym("char"), 0, nullptr, nullptr,
                                         offsetof(t_jsoundfile, forcefloat)));
        class_register(gensym("nobox"), c);
        s_jsf_class = c;
    });
}

t_object *jsoundfile_new(void) {
    jsoundfile_initclass();
    // The class is initialised on every call; after the first, call_once makes this cheap.
    return s_jsf_class ? static_cast<t_object *>(jsoundfile_make()) : nullptr;
}

} // extern "C"
