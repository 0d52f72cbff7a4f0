// Drawing: a patcher's boxes and cords painted on a 1600 x 1000 surface at
// zoom 1, each box and cord through its own context clipped to its bounds
// (as a component paints), against the same drawing made straight with the
// UI library; laying out and measuring short strings; arcs under a matrix.
#include <benchmark/benchmark.h>

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "kivo/jgraphics_juce.h"

namespace {

// The box grid fills this surface: 25 columns 64 px apart give x from 8 to 1544, and 40 rows 25 px
// apart give y from 4 to 979.
constexpr int kWidth = 1600, kHeight = 1000;

// One box in surface coordinates. It has 1 to 3 inlets and 1 to 2 outlets. `label` is owned here
// and freed by ~Patcher.
struct DrawnBox {
    juce::Rectangle<int> r;
    int inlets, outlets;
    t_jtextlayout *label;
    juce::GlyphArrangement glyphs; // the same label for the straight drawing
};

// The endpoints are in surface coordinates. `bounds` is the integer box around both ends, grown by
// 2 px so the 1.5 px stroke is not cut off at the ends.
struct Cord {
    float x1, y1, x2, y2;
    juce::Rectangle<int> bounds;
};

// A 1,000-box patcher: boxes on a grid, 1,500 cords between them, one in
// ten long and nearly horizontal.
struct Patcher {
    std::vector<DrawnBox> boxes;
    std::vector<Cord> cords;
    // This font is shared by every label and the glyphs, so the destructor frees it only after all
    // layouts.
    t_jfont *font = nullptr;

    Patcher() {
        font = jfont_create("Arial", JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_NORMAL, 12);
        boxes.resize(1000);
        for (int i = 0; i < 1000; i++) {
            DrawnBox &b = boxes[static_cast<size_t>(i)];
            // Box i sits at column i % 25 and row i / 25. For example, i = 27 gives x 8 + 2 * 64 =
            // 136 and y 4 + 25 = 29.
            b.r = {8 + (i % 25) * 64, 4 + (i / 25) * 25, 58, 20};
            b.inlets = 1 + i % 3;
            b.outlets = 1 + i % 2;
            std::string text = "obj " + std::to_string(i);
            b.label = jtextlayout_create();
            jtextlayout_set(b.label, text.c_str(), font, 4, 0, 50, 20,
                            JGRAPHICS_TEXT_JUSTIFICATION_VCENTERED, JGRAPHICS_TEXTLAYOUT_NOWRAP);
            // The glyph arrangement holds the same text, cut to 50 px starting at x 4, and
            // justified in the same 50 x 20 area as the label, so both paths draw comparable text.
            b.glyphs.addCurtailedLineOfText(font->font, text.c_str(), 4, 0, 50, false);
            b.glyphs.justifyGlyphs(0, b.glyphs.getNumGlyphs(), 4, 0, 50, 20, juce::Justification(32));
        }
        // A fixed-seed linear congruential generator that wraps at 2^32, so every run picks the
        // same box pairs for the cords.
        uint32_t seed = 12345;
        auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
        for (int i = 0; i < 1500; i++) {
            const DrawnBox &a = boxes[next() % 1000];
            const DrawnBox &b = boxes[next() % 1000];
            Cord c;
            c.x1 = static_cast<float>(a.r.getX() + 4);
            c.y1 = static_cast<float>(a.r.getBottom());
            // This covers i = 0, 10, 20 and so on, which makes 150 of the 1,500 cords. Each runs
            // from x 20 to 1556 and drops 6 px.
            if (i % 10 == 0) { // long, nearly horizontal
                c.x1 = 20;
                c.x2 = 1556;
                c.y2 = c.y1 + 6;
            } else {
                c.x2 = static_cast<float>(b.r.getX() + 4);
                c.y2 = static_cast<float>(b.r.getY());
            }
            // Building the rectangle from two points handles cords that run up or left. For a long
            // cord the container is 1536 x 6, and it grows to 1540 x 10.
            c.bounds = juce::Rectangle<float>(juce::Point<float>(c.x1, c.y1), juce::Point<float>(c.x2, c.y2))
                           .getSmallestIntegerContainer()
                           .expanded(2);
            cords.push_back(c);
        }
    }
    ~Patcher() {
        for (DrawnBox &b : boxes) jtextlayout_destroy(b.label);
        jfont_destroy(font);
    }
};

// The patcher is built on first use, outside any timed loop. Both draw variants share it, so they
// paint identical data.
Patcher &patcher() {
    static Patcher p;
    return p;
}

// One box as its component paints it, through the drawing interface.
void paint_box(juce::Graphics &gc, const DrawnBox &b) {
    // Clipping to the box and then moving the origin lets the box draw at (0, 0). restoreState
    // undoes both steps, so each box leaves `gc` as it found it for the next one.
    gc.saveState();
    gc.reduceClipRegion(b.r);
    gc.setOrigin(b.r.getPosition());
    // A fresh context per box wraps `gc` with the identity transform at the box's size, as a
    // component's paint would. It must be destroyed before restoreState.
    t_jgraphics *g = jgraphics_create_internal(gc, juce::AffineTransform(), b.r.getWidth(), b.r.getHeight());
    const double w = b.r.getWidth(), h = b.r.getHeight();
    jgraphics_set_source_rgba(g, 0.9, 0.9, 0.9, 1);
    jgraphics_rectangle_rounded(g, 0, 0, w, h, 8, 8);
    jgraphics_fill(g);
    jgraphics_set_source_rgba(g, 0.3, 0.3, 0.3, 1);
    // The half-pixel inset puts the 1 px stroke on whole pixels inside the clip.
    jgraphics_rectangle_rounded(g, 0.5, 0.5, w - 1, h - 1, 8, 8);
    jgraphics_set_line_width(g, 1);
    jgraphics_stroke(g);
    jtextlayout_draw(b.label, g);
    jgraphics_set_source_rgba(g, 0.2, 0.2, 0.2, 1);
    // Port marks are 7 x 2 px, spaced 14 px apart from x 4. For example, 3 inlets go at x 4, 18
    // and 32 along the top edge.
    for (int i = 0; i < b.inlets; i++) jgraphics_rectangle_fill_fast(g, 4 + i * 14, 0, 7, 2);
    for (int i = 0; i < b.outlets; i++) jgraphics_rectangle_fill_fast(g, 4 + i * 14, h - 2, 7, 2);
    jgraphics_destroy(g);
    gc.restoreState();
}

void paint_cord(juce::Graphics &gc, const Cord &c) {
    gc.saveState();
    gc.reduceClipRegion(c.bounds);
    gc.setOrigin(c.bounds.getPosition());
    t_jgraphics *g = jgraphics_create_internal(gc, juce::AffineTransform(), c.bounds.getWidth(),
                                               c.bounds.getHeight());
    // The cord ends are in surface coordinates but the origin now sits at the bounds corner, so
    // the corner is subtracted from each end.
    const auto ox = static_cast<double>(c.bounds.getX()), oy = static_cast<double>(c.bounds.getY());
    jgraphics_set_source_rgba(g, 0.1, 0.1, 0.1, 1);
    jgraphics_set_line_width(g, 1.5);
    jgraphics_move_to(g, c.x1 - ox, c.y1 - oy);
    jgraphics_line_to(g, c.x2 - ox, c.y2 - oy);
    jgraphics_stroke(g);
    jgraphics_destroy(g);
    gc.restoreState();
}

// The same drawing straight through the UI library.
void paint_box_juce(juce::Graphics &gc, const DrawnBox &b) {
    // This mirrors paint_box step for step, but with no wrapping context. The text comes from the
    // glyphs prepared in Patcher.
    gc.saveState();
    gc.reduceClipRegion(b.r);
    gc.setOrigin(b.r.getPosition());
    const float w = static_cast<float>(b.r.getWidth()), h = static_cast<float>(b.r.getHeight());
    gc.setColour(juce::Colour::fromFloatRGBA(0.9f, 0.9f, 0.9f, 1));
    gc.fillRoundedRectangle(0, 0, w, h, 4);
    gc.setColour(juce::Colour::fromFloatRGBA(0.3f, 0.3f, 0.3f, 1));
    gc.drawRoundedRectangle(0.5f, 0.5f, w - 1, h - 1, 4, 1);
    gc.setColour(juce::Colours::black);
    b.glyphs.draw(gc);
    gc.setColour(juce::Colour::fromFloatRGBA(0.2f, 0.2f, 0.2f, 1));
    for (int i = 0; i < b.inlets; i++) gc.fillRect(4 + i * 14, 0, 7, 2);
    // Here h is cast back to int, so a 20 px box puts the outlets at y 18, the same as the other
    // path.
    for (int i = 0; i < b.outlets; i++) gc.fillRect(4 + i * 14, static_cast<int>(h) - 2, 7, 2);
    gc.restoreState();
}

void paint_cord_juce(juce::Graphics &gc, const Cord &c) {
    gc.saveState();
    gc.reduceClipRegion(c.bounds);
    gc.setOrigin(c.bounds.getPosition());
    const auto ox = static_cast<float>(c.bounds.getX()), oy = static_cast<float>(c.bounds.getY());
    gc.setColour(juce::Colour::fromFloatRGBA(0.1f, 0.1f, 0.1f, 1));
    juce::Path p;
    p.startNewSubPath(c.x1 - ox, c.y1 - oy);
    p.lineTo(c.x2 - ox, c.y2 - oy);
    gc.strokePath(p, juce::PathStrokeType(1.5f));
    gc.restoreState();
}

// The template flag picks the drawing path at compile time. Both arms of each `?:` are void calls,
// which the language allows.
template <bool Kivo>
void draw_patcher(benchmark::State &state) {
    Patcher &p = patcher();
    const size_t nboxes = static_cast<size_t>(state.range(0));
    // The benchmark draws 1.5 cords per box: 375 at 250 boxes and 1,500 at 1,000. The cords may
    // join any of the 1,000 boxes, so at 250 boxes some cords run past the painted boxes.
    const size_t ncords = nboxes * 3 / 2;
    juce::Image image(juce::Image::ARGB, kWidth, kHeight, true, juce::SoftwareImageType());
    for (auto _ : state) {
        // A new Graphics each pass starts with the full clip. The image is not cleared, so each
        // pass draws over the last.
        juce::Graphics gc(image);
        for (size_t i = 0; i < nboxes; i++) Kivo ? paint_box(gc, p.boxes[i]) : paint_box_juce(gc, p.boxes[i]);
        for (size_t i = 0; i < ncords; i++) Kivo ? paint_cord(gc, p.cords[i]) : paint_cord_juce(gc, p.cords[i]);
    }
}

void BM_DrawPatcher_Kivo(benchmark::State &state) { draw_patcher<true>(state); }
void BM_DrawPatcher_Juce(benchmark::State &state) { draw_patcher<false>(state); }
BENCHMARK(BM_DrawPatcher_Kivo)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawPatcher_Juce)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond);

// Heap allocations of solid primitives inside one context: a colour and a
// fast rectangle, many times over.
void BM_DrawSolidPrimitives(benchmark::State &state) {
    juce::Image image(juce::Image::ARGB, 64, 64, true, juce::SoftwareImageType());
    juce::Graphics gc(image);
    // The context is made once, outside the loop, so only the colour and rectangle calls fall
    // inside the counted span.
    t_jgraphics *g = jgraphics_create_internal(gc, juce::AffineTransform(), 64, 64);
    long allocs = 0, prims = 0;
    for (auto _ : state) {
        // Counting is on only around the 100 primitives of each pass, so the loop's own
        // bookkeeping is not counted.
        kivo::bench::alloc_counting(true);
        for (int i = 0; i < 100; i++) {
            jgraphics_set_source_rgba(g, 0.1 * (i % 10), 0.5, 0.5, 1);
            jgraphics_rectangle_fill_fast(g, i % 50, 3, 10, 10);
        }
        kivo::bench::alloc_counting(false);
        allocs += kivo::bench::alloc_count();
        prims += 100;
    }
    jgraphics_destroy(g);
    // The result is the allocations per primitive averaged over every pass. For example, 100
    // allocations over 100 primitives gives 1.
    state.counters["allocs_per_primitive"] = static_cast<double>(allocs) / static_cast<double>(prims);
}
BENCHMARK(BM_DrawSolidPrimitives);

// Laying out and measuring 10,000 short strings.
void BM_TextLayoutShortStrings(benchmark::State &state) {
    t_jfont *font = jfont_create("Arial", JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_NORMAL, 12);
    t_jtextlayout *layout = jtextlayout_create();
    std::vector<std::string> texts;
    // The 10,000 strings are built before timing, so only layout and measurement are measured.
    for (int i = 0; i < 10000; i++) texts.push_back("metro " + std::to_string(i));
    double sum = 0;
    for (auto _ : state) {
        for (const std::string &t : texts) {
            double w = 0, h = 0;
            jtextlayout_set(layout, t.c_str(), font, 0, 0, 200, 20, JGRAPHICS_TEXT_JUSTIFICATION_LEFT,
                            JGRAPHICS_TEXTLAYOUT_NOWRAP);
            jtextlayout_measuretext(layout, 0, -1, 1, &w, &h, nullptr);
            sum += w;
        }
    }
    // Accumulating widths and passing the sum here keeps the measuring work from being optimized
    // away.
    benchmark::DoNotOptimize(sum);
    jtextlayout_destroy(layout);
    jfont_destroy(font);
}
BENCHMARK(BM_TextLayoutShortStrings)->Unit(benchmark::kMillisecond);

// Arcs under scale (2, 2): the cost per arc must not grow with the path.
void BM_ArcsUnderScale(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        t_jgraphics *g = jgraphics_create(nullptr);
        // The scale is set before any arc, so every arc is added under the matrix.
        jgraphics_scale(g, 2, 2);
        for (int i = 0; i < n; i++) jgraphics_arc(g, i, i, 5, 0, 3);
        jgraphics_destroy(g);
    }
    // Together with Complexity(oN), this lets the library fit time against n across 250, 1,000 and
    // 4,000 arcs. A per-arc cost that grows with the path shows up as a poor linear fit.
    state.SetComplexityN(n);
}
BENCHMARK(BM_ArcsUnderScale)->Arg(250)->Arg(1000)->Arg(4000)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);

} // namespace

namespace {

// One long, nearly horizontal cord under a clip of the whole surface.
template <bool Kivo>
void long_cord(benchmark::State &state) {
    juce::Image image(juce::Image::ARGB, kWidth, kHeight, true, juce::SoftwareImageType());
    // One Graphics serves every pass, and nothing reduces its clip, so the stroke always runs
    // under the whole 1600 x 1000 clip.
    juce::Graphics gc(image);
    for (auto _ : state) {
        if (Kivo) {
            // A context is made and destroyed on each pass, as a component would, so its setup
            // cost is part of the Kivo figure.
            t_jgraphics *g = jgraphics_create_internal(gc, juce::AffineTransform(), kWidth, kHeight);
            jgraphics_set_source_rgba(g, 0.1, 0.1, 0.1, 1);
            jgraphics_set_line_width(g, 1.5);
            jgraphics_move_to(g, 32, 500);
            // This cord is 1536 px long and 6 px tall, nearly the full surface width, like the
            // long cords in Patcher.
            jgraphics_line_to(g, 1568, 506);
            jgraphics_stroke(g);
            jgraphics_destroy(g);
        } else {
            juce::Path p;
            p.startNewSubPath(32, 500);
            p.lineTo(1568, 506);
            gc.setColour(juce::Colour::fromFloatRGBA(0.1f, 0.1f, 0.1f, 1));
            gc.strokePath(p, juce::PathStrokeType(1.5f));
        }
    }
}
void BM_LongCordFullClip_Kivo(benchmark::State &state) { long_cord<true>(state); }
void BM_LongCordFullClip_Juce(benchmark::State &state) { long_cord<false>(state); }
BENCHMARK(BM_LongCordFullClip_Kivo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongCordFullClip_Juce)->Unit(benchmark::kMillisecond);

} // namespace
