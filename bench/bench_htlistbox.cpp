// The sectioned table list box while it scrolls: a frame of 50 rows and 6
// columns painted after each scroll step through a section of 100,000
// rows (needs an X display). The list box is compiled into this binary
// with its own copy of the UI library.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

#include "ui/hierarchicaltablelistbox.h"

namespace {

constexpr int kHtlbRows = 100000;
constexpr int kHtlbScreenRows = 50;
constexpr int kHtlbColumns = 6;
constexpr int kHtlbColumnWidth = 100;
constexpr int kHtlbHeaderHeight = 28;

// One open section with a header. Simple cells draw a bar as long as the
// row's last digit; text cells draw a short text each, through the UI
// library's text drawing and its glyph cache (which holds 128 texts, fewer
// than a frame shows, so each frame lays its texts out afresh).
class HtlbBenchModel : public HierarchicalTableListBoxModel {
public:
    explicit HtlbBenchModel(bool t) : text(t) {}
    int getNumSections() override { return 1; }
    void *getSectionAtIndex(int) override { return &section; }
    bool isSectionOpen(void *) override { return true; }
    void sectionSetOpen(void *, bool) override {}
    bool sectionShowsAll(void *) override { return true; }
    bool isSectionHeaderVisible(void *) override { return true; }
    int getNumRowsForSection(void *) override { return kHtlbRows; }
    int getSectionDefaultShowingItemCount(void *) override { return 0; }
    juce::String getSectionHeaderName(void *) override { return "rows"; }
    void paintSectionRowBackground(juce::Graphics &g, void *s, int row, int, int, bool selected) override {
        g.fillAll(getSectionItemBackgroundColour(s, row, selected));
    }
    void paintSectionCell(juce::Graphics &g, void *, int row, int columnId, int w, int h, bool) override {
        g.setColour(juce::Colours::black);
        if (!text) {
            g.fillRect(4, h / 2 - 2, (w - 8) * (1 + (row + columnId) % 10) / 10, 4);
            return;
        }
        g.setFont(font);
        g.drawText(juce::String(row) + "." + juce::String(columnId), 4, 0, w - 8, h,
                   juce::Justification::centredLeft, true);
    }

private:
    bool text;
    int section = 0;
    juce::Font font{13.0f};
};

juce::JUCEApplicationBase *htlb_no_application() { return nullptr; }

// The UI library, set up once for the run and never shut down; null
// without a display. createInstance makes the library install its
// forgiving X error handler.
juce::ScopedJuceInitialiser_GUI *htlb_ui() {
    static juce::ScopedJuceInitialiser_GUI *instance = nullptr;
    const char *display = std::getenv("DISPLAY");
    if (!instance && display && *display) {
        juce::JUCEApplicationBase::createInstance = &htlb_no_application;
        instance = new juce::ScopedJuceInitialiser_GUI();
    }
    return instance;
}

// Each step scrolls 7 rows further (wrapping near the end), as a wheel or
// a dragged scroll bar does, then paints the whole table as a window would.
void BM_HTListBoxScrollAndPaint(benchmark::State &state) {
    if (!htlb_ui()) {
        state.SkipWithError("no X display");
        return;
    }
    HtlbBenchModel model(state.range(0) != 0);
    HierarchicalTableListBox list("bench", &model);
    for (int id = 1; id <= kHtlbColumns; id++) list.getHeader().addColumn("c" + juce::String(id), id, kHtlbColumnWidth);
    list.setHeaderHeight(kHtlbHeaderHeight);
    list.setBounds(0, 0, kHtlbColumns * kHtlbColumnWidth + 20,
                   kHtlbHeaderHeight + kHtlbScreenRows * list.getRowHeight());
    list.setVisible(true);
    list.updateContent();
    juce::Image image(juce::Image::ARGB, list.getWidth(), list.getHeight(), true, juce::SoftwareImageType());
    const int h = list.getRowHeight();
    int top = 1000;
    for (auto _ : state) {
        top = top + 7 >= kHtlbRows - kHtlbScreenRows ? 0 : top + 7;
        list.getViewport()->setViewPosition(0, top * h);
        juce::Graphics g(image);
        list.paintEntireComponent(g, true);
    }
    // A cell row, not just the background, must have been painted.
    const juce::Colour c = image.getPixelAt(list.getWidth() - 40, kHtlbHeaderHeight + 5 * h + 2);
    if (c != juce::Colours::white && c != juce::Colours::whitesmoke) state.SkipWithError("no rows painted");
}
// Argument 0: simple cells; 1: text cells.
BENCHMARK(BM_HTListBoxScrollAndPaint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
