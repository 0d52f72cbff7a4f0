// The sectioned list box over 100 sections of 1,000 rows: mapping the rows
// of one screen (40 rows, deep in the list) to sections, and painting that
// screen, row by row and as the whole list component. The list box is
// compiled into this binary with its own copy of the UI library.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <deque>
#include <string>

#include "ui/hierarchicallistbox.h"

namespace {

constexpr int kSections = 100;
constexpr int kRowsPerSection = 1000;
constexpr int kScreenRows = 40;
constexpr int kHlistboxWidth = 400;

struct Section {
    juce::String name;
};

// Every section open, showing all, with a header and a text and detail per row.
class BenchModel : public HierarchicalListBoxModel {
public:
    BenchModel() {
        for (int i = 0; i < kSections; i++) sections.push_back({"section " + juce::String(i)});
    }
    int getNumSections() override { return kSections; }
    t_hlb_section getSectionAtIndex(int i) override { return &sections[(size_t)i]; }
    bool isSectionOpen(t_hlb_section) override { return true; }
    bool sectionShowsAll(t_hlb_section) override { return true; }
    bool isSectionHeaderVisible(t_hlb_section) override { return true; }
    int getNumRowsForSection(t_hlb_section) override { return kRowsPerSection; }
    juce::String getSectionHeaderName(t_hlb_section s) override { return static_cast<Section *>(s)->name; }
    void getSectionItem(t_hlb_section, int row, juce::Image &, juce::Image *, juce::String &text,
                        juce::String &detail) override {
        text = "item " + juce::String(row);
        detail = "detail";
    }

private:
    std::deque<Section> sections;
};

juce::JUCEApplicationBase *no_application() { return nullptr; }

// The UI library, set up once for the run and never shut down (its
// shutdown must not race the other statics at exit); null without a
// display. createInstance makes the library install its forgiving X error
// handler.
juce::ScopedJuceInitialiser_GUI *ui() {
    static juce::ScopedJuceInitialiser_GUI *instance = nullptr;
    const char *display = std::getenv("DISPLAY");
    if (!instance && display && *display) {
        juce::JUCEApplicationBase::createInstance = &no_application;
        instance = new juce::ScopedJuceInitialiser_GUI();
    }
    return instance;
}

// False, with the benchmark skipped, without a display.
bool hlist_ready(benchmark::State &state) {
    if (ui()) return true;
    state.SkipWithError("no X display");
    return false;
}

// The first row of the screen: in the 90th section, so that each mapping
// walks most of the sections.
int first_row(HierarchicalListBox &list) {
    int row = 0;
    BenchModel &m = *static_cast<BenchModel *>(list.getModel());
    list.sectionAndRowToRow(m.getSectionAtIndex(90), 500, &row);
    return row;
}

void BM_HListBoxMapScreen(benchmark::State &state) {
    if (!hlist_ready(state)) return;
    BenchModel model;
    HierarchicalListBox list("bench", &model);
    const int first = first_row(list);
    for (auto _ : state) {
        int total = list.getNumRows();
        for (int r = first; r < first + kScreenRows; r++) {
            t_hlb_section s = nullptr;
            int inSection = 0;
            bool header = false;
            list.rowToSectionAndRow(r, &s, &inSection, &header);
            total += inSection;
            benchmark::DoNotOptimize(s);
        }
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_HListBoxMapScreen)->Unit(benchmark::kMicrosecond);

// What the list's rows paint: 40 calls of paintListBoxItem into one image.
void BM_HListBoxPaintRows(benchmark::State &state) {
    if (!hlist_ready(state)) return;
    BenchModel model;
    HierarchicalListBox list("bench", &model);
    const int first = first_row(list);
    const int h = list.getRowHeight();
    juce::Image image(juce::Image::ARGB, kHlistboxWidth, kScreenRows * h, true, juce::SoftwareImageType());
    for (auto _ : state) {
        juce::Graphics g(image);
        for (int i = 0; i < kScreenRows; i++) {
            g.saveState();
            g.setOrigin(0, i * h);
            g.reduceClipRegion(0, 0, kHlistboxWidth, h);
            list.paintListBoxItem(first + i, g, kHlistboxWidth, h, i == 3);
            g.restoreState();
        }
    }
}
BENCHMARK(BM_HListBoxPaintRows)->Unit(benchmark::kMillisecond);

// The whole component scrolled to that screen, as a window would paint it.
void BM_HListBoxPaintComponent(benchmark::State &state) {
    if (!hlist_ready(state)) return;
    BenchModel model;
    HierarchicalListBox list("bench", &model);
    list.setBounds(0, 0, kHlistboxWidth, kScreenRows * list.getRowHeight());
    list.setVisible(true);
    list.updateContent();
    list.scrollToEnsureRowIsOnscreen(first_row(list));
    juce::Image image(juce::Image::ARGB, list.getWidth(), list.getHeight(), true, juce::SoftwareImageType());
    for (auto _ : state) {
        juce::Graphics g(image);
        list.paintEntireComponent(g, true);
    }
    // An item row, not just the list's background, must have been painted.
    const juce::Colour c = image.getPixelAt(2, 5 * list.getRowHeight() + 2);
    if (c != juce::Colours::white && c != juce::Colours::whitesmoke) state.SkipWithError("no rows painted");
}
BENCHMARK(BM_HListBoxPaintComponent)->Unit(benchmark::kMillisecond);

} // namespace
