// The code editors. The tokeniser and editor are compiled into this binary
// with its own copy of the UI library.
//
// CodeTokenise/{0,1,2}: the JavaScript, expression and Lua tokenisers over
// 1 MB of their language, token by token as the editor reads them.
// Target: 30 MB/s or more each.
//
// CodeTypeIn10000Lines: one character typed into a 10,000-line JavaScript
// text in an editor on screen (a typed character and a backspace
// alternate), until the changed lines are tokenised again and the editor
// is painted. Target: 16 ms (one frame) or less.
//
// CodeSetText1MB: 1 MB of text put into an editor and its line breaks
// normalised, as opening a file does. Needs an X display for the last two.
#include <benchmark/benchmark.h>

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstdlib>

#include "ui/codeeditor.h"
#include "ui/codetokenisers.h"

namespace {

const char *const kCodeSamples[] = {
    // JavaScript
    "// a comment line\nfunction bang(x, y) {\n\tvar s = \"hello \\\"world\\\"\";\n\tif (x >= 0x1F && y != 3.5e2) "
    "{\n\t\toutlet(0, x + y * -2);\n\t}\n\t/* block\n\t   comment */\n\treturn s.length;\n}\n",
    // the expression language
    "// a comment line\nParam gain(0.5);\nHistory h(0);\nout1 = in1 * gain + h * 0.25;\nh = out1;\n"
    "if (in2 > pi) { out2 = sin(in2 * twopi) / 3.0; } else { out2 = -in2; }\n",
    // Lua
    "-- a comment line\nlocal function bang(x, y)\n\tlocal s = \"hello\" .. 'world'\n\tif x >= 0x1F and y ~= 3.5e2 "
    "then\n\t\tprint(x + y * -2, #s)\n\tend\n\t--[[ long\n\tcomment ]]\n\treturn [==[ long string ]==]\nend\n",
};

juce::String repeated_to(const char *sample, int bytes) {
    juce::String text;
    const juce::String s(sample);
    while (text.length() < bytes) text << s;
    return text;
}

std::unique_ptr<juce::CodeTokeniser> tokeniser_for(int language) {
    switch (language) {
    case 0: return std::make_unique<JSCodeTokeniser>();
    case 1: return std::make_unique<ExprCodeTokeniser>();
    default: return std::make_unique<LuaCodeTokeniser>();
    }
}

void BM_CodeTokenise(benchmark::State &state) {
    const int language = static_cast<int>(state.range(0));
    juce::CodeDocument doc;
    doc.replaceAllContent(repeated_to(kCodeSamples[language], 1 << 20));
    const auto tok = tokeniser_for(language);
    long tokens = 0;
    for (auto _ : state) {
        juce::CodeDocument::Iterator it(doc);
        while (!it.isEOF() && it.peekNextChar() != 0) {
            benchmark::DoNotOptimize(tok->readNextToken(it));
            ++tokens;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * doc.getAllContent().getNumBytesAsUTF8());
    state.counters["tokens"] = static_cast<double>(tokens) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CodeTokenise)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

juce::JUCEApplicationBase *code_no_application() { return nullptr; }

// The UI library, set up once and never shut down; null without a display.
juce::ScopedJuceInitialiser_GUI *code_ui() {
    static juce::ScopedJuceInitialiser_GUI *instance = nullptr;
    const char *display = std::getenv("DISPLAY");
    if (!instance && display && *display) {
        juce::JUCEApplicationBase::createInstance = &code_no_application;
        instance = new juce::ScopedJuceInitialiser_GUI();
    }
    return instance;
}

void BM_CodeTypeIn10000Lines(benchmark::State &state) {
    if (!code_ui()) {
        state.SkipWithError("no X display");
        return;
    }
    juce::String text;
    for (int i = 0; i < 1000; ++i) text << kCodeSamples[0]; // 10 lines each
    JedTextEditor ed(nullptr);
    JedCodeEditorComponent::controlKeyDown = [] { return false; };
    ed.setText(text, false, true);
    JedCodeAnnotationComponent &c = *ed.annotationComponent;
    c.setBounds(0, 0, 900, 700);
    c.addToDesktop(0);
    c.setVisible(true);
    JedCodeEditorComponent &e = ed.getEditor();
    e.scrollToLine(5000);
    ed.setCaretPosition(juce::CodeDocument::Position(ed.document, 5003, 2).getPosition());
    juce::Image image(juce::Image::RGB, e.getWidth(), e.getHeight(), true, juce::SoftwareImageType());
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    bool add = true;
    for (auto _ : state) {
        if (add)
            e.keyPressed(juce::KeyPress('x', juce::ModifierKeys(), 'x'));
        else
            e.keyPressed(juce::KeyPress(juce::KeyPress::backspaceKey));
        add = !add;
        // The editor tokenises the changed lines on the next turn of the loop.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        juce::Graphics g(image);
        e.paintEntireComponent(g, true);
    }
    if (ed.document.getNumLines() < 10000) state.SkipWithError("the text is too short");
    c.removeFromDesktop();
}
BENCHMARK(BM_CodeTypeIn10000Lines)->Unit(benchmark::kMillisecond);

void BM_CodeSetText1MB(benchmark::State &state) {
    if (!code_ui()) {
        state.SkipWithError("no X display");
        return;
    }
    const juce::String text = repeated_to(kCodeSamples[2], 1 << 20).replace("\n", "\r\n");
    for (auto _ : state) {
        JedTextEditor ed(nullptr);
        ed.annotationComponent->setBounds(0, 0, 900, 700);
        ed.setText(text, false, true);
        ed.normalize();
        benchmark::DoNotOptimize(ed.document.getNumLines());
    }
}
BENCHMARK(BM_CodeSetText1MB)->Unit(benchmark::kMillisecond);

} // namespace
