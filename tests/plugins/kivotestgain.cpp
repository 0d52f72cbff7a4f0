// KivoTestGain: stereo in, stereo out, one parameter "Gain" (0 to 4,
// default 2) multiplying the signal; MIDI input is echoed to the output
// unchanged. Small enough to check a host against by hand.
#include <juce_audio_processors/juce_audio_processors.h>

namespace {

class KivoTestGain final : public juce::AudioProcessor {
public:
    KivoTestGain()
        : AudioProcessor(BusesProperties()
                             .withInput("Input", juce::AudioChannelSet::stereo(), true)
                             .withOutput("Output", juce::AudioChannelSet::stereo(), true)) {
        gain = new juce::AudioParameterFloat(juce::ParameterID{"gain", 1}, "Gain",
                                             juce::NormalisableRange<float>(0.0f, 4.0f), 2.0f);
        addParameter(gain);
    }

    const juce::String getName() const override { return "KivoTestGain"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    bool isBusesLayoutSupported(const BusesLayout &layouts) const override {
        return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo()
               && layouts.getMainInputChannelSet() == juce::AudioChannelSet::stereo();
    }
    void processBlock(juce::AudioBuffer<float> &buffer, juce::MidiBuffer &) override {
        // MIDI passes through untouched: the buffer the host gave is the output.
        buffer.applyGain(gain->get());
    }
    using AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    bool isMidiEffect() const override { return false; }

    juce::AudioProcessorEditor *createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return "Default"; }
    void changeProgramName(int, const juce::String &) override {}

    // The state is the gain as text, so that a stored preset can be read.
    void getStateInformation(juce::MemoryBlock &dest) override {
        const juce::String text = "gain " + juce::String(gain->get());
        dest.replaceAll(text.toRawUTF8(), text.getNumBytesAsUTF8());
    }
    void setStateInformation(const void *data, int size) override {
        const juce::String text = juce::String::fromUTF8(static_cast<const char *>(data), size);
        if (!text.startsWith("gain ")) return;
        const float g = text.substring(5).getFloatValue();
        if (g >= 0.0f && g <= 4.0f) *gain = g;
    }

private:
    juce::AudioParameterFloat *gain;
};

} // namespace

juce::AudioProcessor *JUCE_CALLTYPE createPluginFilter() { return new KivoTestGain(); }
