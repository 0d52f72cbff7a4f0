// SVG images: size, drawing into a context, colour remapping, the cache of
// named files, and refusal of hostile SVG text.
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "graphics/jsvg_internal.h"
#include "graphics_support.h"
#include "kivo/jsvg_juce.h"
#include "kivo_test.h"

using namespace kivo::test::graphics;
using kivo::test::S;

namespace {

struct SvgFree {
    void operator()(t_jsvg *s) const { jsvg_destroy(s); }
};
using Svg = std::unique_ptr<t_jsvg, SvgFree>;

Svg parse(const std::string &text) { return Svg(jsvg_create_from_xmlstring(text.c_str())); }

const char *kNs = "xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"";

std::string svg(const std::string &body) { return std::string("<svg ") + kNs + ">" + body + "</svg>"; }

// Shapes: a red rectangle, a red-stroked one inside a group, a translucent
// red one and a gradient one.
const std::string kShapes = svg(
    "<defs><linearGradient id=\"g\"><stop offset=\"0\" stop-color=\"#ff0000\"/>"
    "<stop offset=\"1\" stop-color=\"#ff0000\"/></linearGradient></defs>"
    "<rect x=\"0\" y=\"0\" width=\"10\" height=\"10\" fill=\"#ff0000\"/>"
    "<g><rect x=\"10\" y=\"0\" width=\"10\" height=\"10\" fill=\"#00ff00\" stroke=\"#ff0000\"/></g>"
    "<rect x=\"20\" y=\"0\" width=\"10\" height=\"10\" fill=\"#ff0000\" fill-opacity=\"0.5\"/>"
    "<rect x=\"30\" y=\"0\" width=\"10\" height=\"10\" fill=\"url(#g)\"/>");

void collect_shapes(juce::Component *c, std::vector<juce::DrawableShape *> &out) {
    for (int i = 0; i < c->getNumChildComponents(); ++i) {
        auto *child = c->getChildComponent(i);
        if (auto *s = dynamic_cast<juce::DrawableShape *>(child)) out.push_back(s);
        else collect_shapes(child, out);
    }
}

std::vector<juce::DrawableShape *> shapes(t_jsvg *s) {
    std::vector<juce::DrawableShape *> out;
    collect_shapes(jsvg_get_drawable(s), out);
    return out;
}

} // namespace

TEST(Svg, SizeIsRightAndBottomEdge) {
    Svg s = parse(svg("<rect x=\"10\" y=\"10\" width=\"20\" height=\"30\" fill=\"#000\"/>"));
    ASSERT_NE(s, nullptr);
    double w = -1, h = -1;
    jsvg_get_size(s.get(), &w, &h);
    EXPECT_DOUBLE_EQ(w, 30);
    EXPECT_DOUBLE_EQ(h, 40);
    jsvg_get_size(s.get(), nullptr, &h); // either out pointer may be null
    jsvg_get_size(nullptr, &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    Svg empty = parse(svg(""));
    ASSERT_NE(empty, nullptr);
    jsvg_get_size(empty.get(), &w, &h);
    EXPECT_EQ(w, 0);
}

TEST(Svg, DrawFitsKeepingAspectCentred) {
    Svg s = parse(svg("<rect x=\"0\" y=\"0\" width=\"100\" height=\"50\" fill=\"#ff0000\"/>"));
    Surface surf = argb(200, 200);
    Context g(jgraphics_create(surf.get()));
    t_rect r = {0, 0, 200, 200};
    jgraphics_draw_jsvg(g.get(), s.get(), &r, 0, 1.0);
    // 200 x 100, from y 50 to 150.
    EXPECT_EQ(pixel(surf.get(), 100, 40).a, 0);
    EXPECT_EQ(pixel(surf.get(), 100, 52), (Px{255, 0, 0, 255}));
    EXPECT_EQ(pixel(surf.get(), 198, 147), (Px{255, 0, 0, 255}));
    EXPECT_EQ(pixel(surf.get(), 100, 160).a, 0);
    // Opacity.
    Surface half = argb(200, 200);
    Context g2(jgraphics_create(half.get()));
    jgraphics_draw_jsvg(g2.get(), s.get(), &r, 0, 0.5);
    EXPECT_NEAR(pixel(half.get(), 100, 100).a, 128, 2);
}

TEST(Svg, RenderFollowsTheContextTransform) {
    Svg s = parse(svg("<rect x=\"0\" y=\"0\" width=\"4\" height=\"4\" fill=\"#0000ff\"/>"));
    Surface surf = argb(20, 20);
    Context g(jgraphics_create(surf.get()));
    jgraphics_translate(g.get(), 10, 10);
    jgraphics_scale(g.get(), 2, 2);
    jsvg_render(s.get(), g.get());
    EXPECT_EQ(pixel(surf.get(), 5, 5).a, 0);
    EXPECT_EQ(pixel(surf.get(), 17, 17), (Px{0, 0, 255, 255}));
    jsvg_render(nullptr, g.get());
    jsvg_render(s.get(), nullptr);
}

TEST(Svg, PicturesFarOutsideTheSurfaceAreNotDrawn) {
    // A rectangle and a line of text, outlined as SVG text is: under these
    // the library would flatten outlines millions of pixels across.
    Svg s = parse(svg("<rect x=\"0\" y=\"0\" width=\"4\" height=\"4\" fill=\"#0000ff\"/>"
                      "<text x=\"0\" y=\"12\" font-size=\"12\" fill=\"#0000ff\">herding cats</text>"));
    ASSERT_NE(s, nullptr);
    struct Case {
        const char *what;
        double scale, shift;
        t_rect rect;
    } cases[] = {
        {"scaled by 1e9", 1e9, 0, {0, 0, 1e9, 1e9}},
        {"shifted by 1e12", 1, 1e12, {1e12, 1e12, 10, 10}},
        {"scaled by 1e30", 1e30, 0, {-1e30, -1e30, 2e30, 2e30}},
    };
    for (const auto &c : cases) {
        Surface surf = argb(20, 20);
        Context g(jgraphics_create(surf.get()));
        jgraphics_translate(g.get(), c.shift, c.shift);
        jgraphics_scale(g.get(), c.scale, c.scale);
        jsvg_render(s.get(), g.get());
        EXPECT_EQ(pixel(surf.get(), 10, 10).a, 0) << c.what;
        jgraphics_identity_matrix(g.get());
        t_rect r = c.rect;
        jgraphics_draw_jsvg(g.get(), s.get(), &r, 0, 1.0);
        EXPECT_EQ(pixel(surf.get(), 10, 10).a, 0) << c.what;
    }
    // Near the bound it draws.
    Svg square = parse(svg("<rect x=\"0\" y=\"0\" width=\"4\" height=\"4\" fill=\"#0000ff\"/>"));
    Surface surf = argb(20, 20);
    Context g(jgraphics_create(surf.get()));
    t_rect r = {-1e6, -1e6, 2e6, 2e6};
    jgraphics_draw_jsvg(g.get(), square.get(), &r, 0, 1.0);
    EXPECT_EQ(pixel(surf.get(), 10, 10), (Px{0, 0, 255, 255}));
}

// A clip path reaching millions of pixels away overflows the library's
// edge tables as a fill would, though the picture itself is small: such a
// picture is not drawn. Clips within range still cut the picture.
TEST(Svg, ClipPathsFarOutsideTheSurfaceAreNotDrawn) {
    auto clipped = [](const std::string &clip, const std::string &transform = "") {
        return svg("<defs><clipPath id=\"c\">" + clip + "</clipPath></defs><g transform=\"" + transform +
                   "\"><rect x=\"0\" y=\"0\" width=\"20\" height=\"20\" fill=\"#0000ff\" "
                   "clip-path=\"url(#c)\"/></g>");
    };
    const struct {
        const char *what;
        std::string text;
    } far[] = {
        {"ellipse 4e9 across", clipped("<ellipse cx=\"10\" cy=\"10\" rx=\"2e9\" ry=\"2e9\"/>")},
        {"path to 1e12", clipped("<path d=\"M0 0 L1e12 3 L5 1e12 Z\"/>")},
        {"clip of a rotated group", clipped("<circle cx=\"0\" cy=\"0\" r=\"3e8\"/>", "rotate(30)")},
    };
    for (const auto &c : far) {
        Svg s = parse(c.text);
        ASSERT_NE(s, nullptr) << c.what;
        Surface surf = argb(20, 20);
        Context g(jgraphics_create(surf.get()));
        jsvg_render(s.get(), g.get());
        t_rect r = {0, 0, 20, 20};
        jgraphics_draw_jsvg(g.get(), s.get(), &r, 0, 1.0);
        EXPECT_EQ(pixel(surf.get(), 10, 10).a, 0) << c.what;
    }
    // A small triangle clip keeps one corner of the square.
    Svg s = parse(clipped("<path d=\"M0 0 L10 0 L0 10 Z\"/>"));
    ASSERT_NE(s, nullptr);
    Surface surf = argb(20, 20);
    Context g(jgraphics_create(surf.get()));
    jsvg_render(s.get(), g.get());
    EXPECT_EQ(pixel(surf.get(), 2, 2).a, 255);
    EXPECT_EQ(pixel(surf.get(), 15, 15).a, 0);
}

TEST(SvgRemap, RecoloursExactSolidColoursOnly) {
    Svg s = parse(kShapes);
    ASSERT_NE(s, nullptr);
    t_jsvg_remap *remap = jsvg_remap_create(s.get());
    t_jrgba red = {1, 0, 0, 1}, green = {0, 1, 0, 1}, blue = {0, 0, 1, 1};
    jsvg_remap_addcolor(remap, &red, &green);
    jsvg_remap_addcolor(remap, &red, &blue); // the second mapping wins
    t_jsvg *out = nullptr;
    void *drawable = jsvg_remap_perform(remap, &out);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(drawable, jsvg_get_drawable(out));
    Svg copy(out);

    auto before = shapes(s.get()), after = shapes(copy.get());
    ASSERT_EQ(after.size(), 4u);
    const juce::Colour bl(0xff0000ffu);
    EXPECT_EQ(after[0]->getFill().colour, bl);
    EXPECT_EQ(after[1]->getFill().colour, juce::Colour(0xff00ff00u)); // unmapped fill
    EXPECT_EQ(after[1]->getStrokeFill().colour, bl);                  // in a group
    EXPECT_EQ(after[2]->getFill().colour.getAlpha(), before[2]->getFill().colour.getAlpha());
    EXPECT_EQ(after[2]->getFill().colour.getRed(), 255); // alpha 0.5 is another colour
    EXPECT_TRUE(after[3]->getFill().isGradient());
    // The original is untouched.
    EXPECT_EQ(before[0]->getFill().colour, juce::Colour(0xffff0000u));
    jsvg_remap_destroy(remap);

    // Nulls are accepted.
    t_jsvg_remap *empty = jsvg_remap_create(nullptr);
    EXPECT_EQ(jsvg_remap_perform(empty, &out), nullptr);
    jsvg_remap_destroy(empty);
    jsvg_remap_destroy(nullptr);
    jsvg_destroy(nullptr);
}

TEST(SvgRemap, MapsToFillDictionaries) {
    Svg s = parse(svg("<rect x=\"0\" y=\"0\" width=\"10\" height=\"10\" fill=\"#ff0000\"/>"));
    DrawableRemapper remapper(jsvg_get_drawable(s.get()));
    t_dictionary *d = dictionary_new();
    dictionary_appendsym(d, S("type"), S("gradient"));
    remapper.setMapDictionary(juce::Colour(0xffff0000u), d, 0, 0);
    std::unique_ptr<juce::Drawable> copy(remapper.copyAndRemap());
    std::vector<juce::DrawableShape *> out;
    collect_shapes(copy.get(), out);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_TRUE(out[0]->getFill().isGradient());
    // Over (0, 0, 100, 100) at 270 degrees: top to bottom.
    EXPECT_NEAR(out[0]->getFill().gradient->point1.y, 5, 1e-3);
    EXPECT_NEAR(out[0]->getFill().gradient->point2.y, 95, 1e-3);
}

TEST(SvgText, HostileDocumentsAreRefused) {
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "<g>";
    for (int i = 0; i < 5000; ++i) deep += "</g>";
    std::string fanout = "<path id=\"p0\" d=\"M0 0 L1 1\"/>";
    for (int i = 1; i < 40; ++i)
        fanout += "<g id=\"p" + std::to_string(i) + "\"><use xlink:href=\"#p" + std::to_string(i - 1) +
                  "\"/><use xlink:href=\"#p" + std::to_string(i - 1) + "\"/></g>";
    struct Case { const char *name; std::string text; bool ok; };
    const Case cases[] = {
        {"entity", "<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY a \"aaaa\">]>" + svg("&a;"), false},
        {"deep nesting", svg(deep), false},
        {"use of itself", svg("<use id=\"u\" xlink:href=\"#u\"/>"), false},
        {"use cycle", svg("<use id=\"a\" xlink:href=\"#b\"/><use id=\"b\" xlink:href=\"#a\"/>"), false},
        {"use of an ancestor", svg("<text id=\"t\"><tspan><use xlink:href=\"#t\"/></tspan></text>"), false},
        {"exponential uses", svg(fanout), false},
        {"not xml", "this is not svg", false},
        {"empty", "", false},
        {"quoted angle brackets", svg("<rect x=\"0\" y=\"0\" width=\"5\" height=\"5\" id=\"a&gt;b\"/>"), true},
        {"plain use", svg("<path id=\"p\" d=\"M0 0 L4 4 L0 4 Z\"/><use xlink:href=\"#p\"/>"), true},
        {"comment with tags", svg("<!-- <g><g><g> -->"), true},
        // Text after an instruction inside an element made the reader spin.
        {"instruction among children", svg("<?x?>4rect"), false},
        {"broken utf-8 in a quoted value", svg("<text x=\"1\xff\xff\" y=\"2\">a</text>"), false},
        {"instruction after a cut tag", svg("<path d=\"M0 0\"/<?x v=\"1\"?>\" x=\"4\"/>"), false},
        {"instructions before the root", "<?xml version=\"1.0\"?><?xml-stylesheet href=\"a.css\"?>" +
             svg("<rect x=\"0\" y=\"0\" width=\"5\" height=\"5\"/>"), true},
        // The reader's "&#x" steps over whatever ends its digits: at the
        // end of the text, the terminator, and it reads on past the copy.
        {"character reference cut in an attribute", "<svg a=\"&#xa", false},
        {"character reference cut in text", "<svg><text>&#x1F", false},
        {"character reference cut after its x", "<svg a='&#x", false},
        {"decimal reference cut", "<svg a=\"&#12", false},
        {"ended character references", svg("<text x=\"&#x31;\" y=\"&#50;\">&#x41;</text>"), true},
    };
    for (const Case &c : cases) {
        Svg s = parse(c.text);
        EXPECT_EQ(s != nullptr, c.ok) << c.name;
    }
    EXPECT_EQ(jsvg_create_from_xmlstring(nullptr), nullptr);
    // Only the given length is read: text cut inside a reference that the
    // bytes beyond it would have ended is refused too.
    const std::string whole = svg("<text x=\"&#x31;\">a</text>");
    const size_t cut = whole.find("&#x31") + 5;
    EXPECT_FALSE(kivo::graphics::svg_text_acceptable(whole.data(), cut));
    EXPECT_EQ(kivo::graphics::svg_drawable_from_text(whole.data(), cut), nullptr);
    EXPECT_NE(kivo::graphics::svg_drawable_from_text(whole.data(), whole.size()), nullptr);
}

// Glyphs cut by the edge of the surface: the UI library clips its cached
// glyph tables by cutting away what lies outside, and when the bottom row
// of a glyph's table held as many edges as it has room for, it copied that
// row onto its scratch row with the two overlapping (the address sanitizer
// stops on it). These documents, found by the SVG fuzz target, put such a
// row on the edge of a 24-pixel surface.
TEST(SvgText, TextCutByTheSurfaceEdgeDraws) {
    const std::string documents[] = {
        R"svg(<svg><text>www.999"3y="2&#f00">b</text></svg>)svg",
        R"svg(<svg xmlns="link"><text x="1" y="10" font-size="8">a<tspan fill="#f00">b</tspan></tex-sit><ellipse cx="0" crx=http:/www.w3.org/9%xlink"><text x="1" y="10" font-size="8">a<tspan fill="#<svg xmlns="http://www.w.org/1999/xlink"t-size="8">a<t><tmxt x="1" ye="8">a<tspan fill="#f1" 10" font-size="8">a<ta<t><tmxt x="1" y="10" font-size="8">a<tspan fill="#f1" 10" font-size="8">a<tspan </v]u"</)</>g>$tspan></text><ellipse cx="5" cy="5" rx="3" ry="2"/><polyline points-">a<t"0,0 &#x4=f00">b</tspan></"<)svg",
    };
    for (const std::string &text : documents) {
        Svg s = parse(text);
        ASSERT_NE(s, nullptr) << text;
        Surface surf = argb(24, 24);
        Context g(jgraphics_create(surf.get()));
        t_rect r = {0, 0, 24, 24};
        jgraphics_draw_jsvg(g.get(), s.get(), &r, 0, 0.75);
        jsvg_render(s.get(), g.get());
        int inked = 0;
        for (long y = 0; y < 24; ++y)
            for (long x = 0; x < 24; ++x) inked += pixel(surf.get(), x, y).a > 0;
        EXPECT_GT(inked, 0) << text;
    }
}

// Text keeps drawing in its own colour and place (its transform applied
// once), in copies too, and stays out of the colour remapping, which
// recolours shapes only.
TEST(SvgText, TextDrawsInItsColourAndPlace) {
    Svg s = parse(svg("<text x=\"0\" y=\"36\" font-size=\"40\" fill=\"#0000ff\" "
                      "transform=\"translate(20 0)\">MM</text>"));
    ASSERT_NE(s, nullptr);
    struct Ink { int blue = 0, other = 0; long left = 1000, right = -1, top = 1000, bottom = -1; };
    auto ink = [](t_jsvg *img) {
        Surface surf = argb(120, 50);
        Context g(jgraphics_create(surf.get()));
        jsvg_render(img, g.get());
        Ink k;
        for (long y = 0; y < 50; ++y)
            for (long x = 0; x < 120; ++x) {
                const Px p = pixel(surf.get(), x, y);
                if (p.a != 255) continue;
                (p == Px{0, 0, 255, 255} ? k.blue : k.other)++;
                k.left = std::min(k.left, x), k.right = std::max(k.right, x);
                k.top = std::min(k.top, y), k.bottom = std::max(k.bottom, y);
            }
        return k;
    };
    const Ink k = ink(s.get());
    EXPECT_GT(k.blue, 200);
    EXPECT_EQ(k.other, 0);
    // Two 40-pixel capitals from x 20 on the baseline at y 36.
    EXPECT_GE(k.left, 20);
    EXPECT_LT(k.left, 30);
    EXPECT_LT(k.right, 100);
    EXPECT_GE(k.top, 0);
    EXPECT_LE(k.bottom, 36);
    EXPECT_GT(k.bottom, 30);
    t_jsvg_remap *remap = jsvg_remap_create(s.get());
    t_jrgba from = {0, 0, 1, 1}, to = {1, 0, 0, 1};
    jsvg_remap_addcolor(remap, &from, &to);
    t_jsvg *copy = nullptr;
    jsvg_remap_perform(remap, &copy);
    ASSERT_NE(copy, nullptr);
    const Ink c = ink(copy);
    EXPECT_EQ(c.blue, k.blue);
    EXPECT_EQ(c.other, 0);
    EXPECT_EQ(c.left, k.left);
    jsvg_destroy(copy);
    jsvg_remap_destroy(remap);
}

TEST(SvgFiles, LoadFromFileAndCacheOnce) {
    juce::File dir = juce::File::createTempFile("svgdir");
    ASSERT_TRUE(dir.createDirectory());
    juce::File file = dir.getChildFile("kivo_test_cached.svg");
    ASSERT_TRUE(file.replaceWithText(svg("<rect x=\"0\" y=\"0\" width=\"8\" height=\"6\" fill=\"#000\"/>")));
    short path = 0;
    char leaf[KIVO_FILENAME_MAX] = "";
    ASSERT_EQ(path_frompathname(dir.getFullPathName().toRawUTF8(), &path, leaf), 0);

    Svg direct(jsvg_create_from_file("kivo_test_cached.svg", path));
    ASSERT_NE(direct, nullptr);
    double w = 0, h = 0;
    jsvg_get_size(direct.get(), &w, &h);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 6);
    EXPECT_EQ(jsvg_create_from_file("missing.svg", path), nullptr);

    path_setdefault(path, 0);
    t_jsvg *first = nullptr, *second = nullptr;
    jsvg_load_cached(S("kivo_test_cached.svg"), &first);
    ASSERT_NE(first, nullptr);
    file.deleteFile(); // the second look-up must not read it again
    jsvg_load_cached(S("kivo_test_cached.svg"), &second);
    EXPECT_EQ(first, second);
    juce::Drawable *d = nullptr;
    EXPECT_EQ(jsvg_load_drawable(S("kivo_test_cached.svg"), &d), jsvg_get_drawable(first));
    EXPECT_EQ(d, jsvg_get_drawable(first));

    t_jsvg *untouched = reinterpret_cast<t_jsvg *>(0x1);
    jsvg_load_cached(S("kivo_no_such_file.svg"), &untouched);
    EXPECT_EQ(untouched, reinterpret_cast<t_jsvg *>(0x1));
    path_restoredefault(path);
    dir.deleteRecursively();
}
