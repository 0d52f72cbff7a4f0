/*
 * The sound-file object inside the library: the raw audio format's classes
 * and the constructor that tests call.
 *
 * Used by: objects/, tests. Includes the UI library's audio formats.
 */
#ifndef KIVO_OBJECTS_JSOUNDFILE_INTERNAL_H
#define KIVO_OBJECTS_JSOUNDFILE_INTERNAL_H

#include <juce_audio_formats/juce_audio_formats.h>

#include "kivo/kivo.h"

/* The headerless format: one channel of 32-bit big-endian samples. */
class KIVO_INTERNAL MVNRawAudioFormat : public juce::AudioFormat {
public:
    MVNRawAudioFormat();
    ~MVNRawAudioFormat() override;
    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override;
    bool canDoMono() override;
    /* Always a reader (owning the stream); its user sets the length. */
    juce::AudioFormatReader *createReaderFor(juce::InputStream *in, bool deleteStreamIfOpeningFails) override;
    juce::AudioFormatWriter *createWriterFor(juce::OutputStream *out, double sampleRate, unsigned int channels,
                                             int bitsPerSample, const juce::StringPairArray &metadata,
                                             int quality) override;
    using juce::AudioFormat::createWriterFor;
    /* Null for a bit depth of 0 (or one that is not whole bytes up to 32). */
    juce::AudioFormatWriter *createWriterFor(juce::OutputStream *out, double sampleRate, unsigned int channels,
                                             int bitsPerSample, bool isFloat);
};

class KIVO_INTERNAL MVNRawAudioFormatReader : public juce::AudioFormatReader {
public:
    explicit MVNRawAudioFormatReader(juce::InputStream *in);
    bool readSamples(int *const *destSamples, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override;
};

class KIVO_INTERNAL MVNRawAudioFormatWriter : public juce::AudioFormatWriter {
public:
    MVNRawAudioFormatWriter(juce::OutputStream *out, double rate, unsigned int channels, unsigned int bits,
                            bool isFloat);
    bool write(const int **samples, int numSamples) override;

private:
    bool floatData;
    juce::MemoryBlock block; // one write's bytes
};

KIVO_BEGIN_C
KIVO_INTERNAL void jsoundfile_initclass(void);
/* A new "jsoundfile" (freed with object_free). */
KIVO_INTERNAL t_object *jsoundfile_new(void);
KIVO_END_C

#endif
