// The UI library's objects crossing the library's boundary: menus and images
// made in this binary, used by the library's exported calls, and back. The
// process holds one copy of the UI library (libkivo_juce.so), shared by the
// library and by this binary; with a copy on each side, the singletons
// (message manager, empty strings, fonts) were two, and a menu made on one
// side and freed on the other could crash.
#include <dlfcn.h>

#include <string>
#include <vector>

#include "graphics/jfont_internal.h"
#include "graphics_support.h"
#include "kivo/jdesktop_juce.h"
#include "kivo/jgraphics_juce.h"
#include "kivo/shellutils.h"
#include "kivo_test.h"

namespace {

using kivo::test::graphics::Surface;

std::string library_file_of(const void *code) {
    Dl_info info{};
    if (!dladdr(code, &info) || !info.dli_fname) return "";
    const std::string path = info.dli_fname;
    return path.substr(path.find_last_of('/') + 1);
}

// Every item of a menu, submenus inside brackets: "id:text" or "text[...]".
std::string describe(const juce::PopupMenu &menu) {
    std::string out;
    juce::PopupMenu::MenuItemIterator it(menu);
    while (it.next()) {
        const auto &item = it.getItem();
        if (!out.empty()) out += ' ';
        if (item.subMenu)
            out += item.text.toStdString() + "[" + describe(*item.subMenu) + "]";
        else if (item.isSeparator)
            out += "-";
        else
            out += std::to_string(item.itemID) + ":" + item.text.toStdString();
    }
    return out;
}

struct MenuFree {
    void operator()(t_jpopupmenu *m) const { jpopupmenu_destroy(m); }
};
using Menu = std::unique_ptr<t_jpopupmenu, MenuFree>;

} // namespace

TEST(UiLibraryBoundary, OneCopyOfTheUiLibraryInTheProcess) {
    // The code this binary calls is the shared library's, not a copy linked in.
    EXPECT_EQ(library_file_of(reinterpret_cast<const void *>(&juce::Time::getMillisecondCounter)),
              "libkivo_juce.so");
    // The library's start-up made the message manager; this side sees it.
    auto *mm = juce::MessageManager::getInstanceWithoutCreating();
    ASSERT_NE(mm, nullptr);
    EXPECT_TRUE(mm->isThisTheMessageThread());
}

TEST(UiLibraryBoundary, ImageMadeHereIsDrawnByTheLibraryAndComesBack) {
    juce::Image image(juce::Image::ARGB, 4, 3, true);
    {
        juce::Graphics g(image);
        g.setColour(juce::Colours::red);
        g.fillRect(0, 0, 2, 3);
    }
    Surface surface(jgraphics_image_surface_create_from_juce_image(image));
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(jgraphics_image_surface_get_width(surface.get()), 4);
    EXPECT_EQ(jgraphics_image_surface_get_height(surface.get()), 3);
    t_jrgba c{};
    jgraphics_image_surface_get_pixel(surface.get(), 0, 1, &c);
    EXPECT_EQ(c.red, 1.0);
    EXPECT_EQ(c.alpha, 1.0);

    t_jgraphics *g = jgraphics_create(surface.get());
    ASSERT_NE(g, nullptr);
    jgraphics_set_source_rgba(g, 0, 0, 1, 1);
    jgraphics_rectangle(g, 2, 0, 2, 3);
    jgraphics_fill(g);
    jgraphics_destroy(g);

    const juce::Image back = jgraphics_image_from_surface(surface.get());
    ASSERT_TRUE(back.isValid());
    EXPECT_EQ(back.getWidth(), 4);
    EXPECT_EQ(back.getPixelAt(0, 2), juce::Colours::red);
    // The fill's edge meets the image's edge: the renderer may leave the
    // last column a step short of opaque.
    const juce::Colour right = back.getPixelAt(3, 2);
    EXPECT_EQ(right.getRed(), 0);
    EXPECT_EQ(right.getGreen(), 0);
    EXPECT_GE(right.getAlpha(), 0xF0);
}

TEST(UiLibraryBoundary, MenusCrossBothWays) {
    // Made by the library, read and extended here, laid out and freed there.
    Menu made(jpopupmenu_create());
    Menu sub(jpopupmenu_create());
    jpopupmenu_additem(made.get(), 3, "Three", nullptr, 0, 0, nullptr);
    jpopupmenu_additem(sub.get(), 4, "Four", nullptr, 1, 0, nullptr);
    jpopupmenu_addsubmenu(made.get(), "More", sub.get(), 0);
    EXPECT_EQ(describe(jpopupmenu_copyjucemenu(made.get())), "3:Three More[4:Four]");
    const auto before = jpopupmenu_getsize(made.get());
    juce::PopupMenu *inside = jpopupmenu_getjucemenu(made.get());
    ASSERT_NE(inside, nullptr);
    inside->addSeparator();
    inside->addItem(9, "Nine, added by the caller");
    const auto after = jpopupmenu_getsize(made.get());
    EXPECT_GT(after.getHeight(), before.getHeight());
    EXPECT_GT(after.getWidth(), before.getWidth());
    EXPECT_EQ(describe(jpopupmenu_copyjucemenu(made.get())), "3:Three More[4:Four] - 9:Nine, added by the caller");
    made.reset(); // the library frees items (and their empty strings) made here

    // Made here, styled and copied by the library, and freed here.
    juce::PopupMenu mine;
    juce::PopupMenu mineSub;
    mineSub.addItem(12, "Twelve");
    mine.addItem(11, "Eleven");
    mine.addSubMenu("Sub", mineSub);
    const t_jrgba header{0, 1, 0, 1};
    auto *style = jpopupmenu_setstandardstyle_forjucemenu(mine, 1, &header, 0);
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->findColour(juce::PopupMenu::headerTextColourId), juce::Colour(0xff00ff00));
    void *native = cocoa_utils_convert_juce_to_nsmenu(&mine);
    ASSERT_NE(native, nullptr);
    cocoa_utils_release(native);
    EXPECT_EQ(describe(mine), "11:Eleven Sub[12:Twelve]");
    mine.setLookAndFeel(nullptr);
    delete style;
}

// A face read from a font file measures and draws as the UI library's own
// typeface from the same bytes: the same advances, kerning, ascent and
// outlines, so that line counts saved in files and pixels stay the same.
TEST(FontFiles, AFaceFromAFileMeasuresAndDrawsAsTheLibrarysOwn) {
    const char *files[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                           "/usr/share/fonts/truetype/dejavu/DejaVuSans-BoldOblique.ttf",
                           "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
                           "/usr/share/fonts/truetype/liberation/LiberationMono-Italic.ttf"};
    // Kerning pairs, digits and signs, accents, a ligature, a character
    // the face may lack, a tab and a line break.
    const char *texts[] = {"AVATAR To Wa yo", "+ 1 -0.5 [ ] { } @#%", "\xc3\xa9t\xc3\xa9 \xc3\x9f\xc3\xbc\xc3\xb1",
                           "\xef\xac\x81nal", "\xe4\xb8\xad\xe6\x96\x87 x", "a\tb\nc", "loadbang nosuchobject"};
    int compared = 0;
    for (const char *file : files) {
        juce::MemoryBlock bytes;
        if (!juce::File(file).loadFileAsData(bytes) || bytes.getSize() == 0) continue;
        juce::Typeface::Ptr mine = kivo::graphics::typeface_from_file(file);
        juce::Typeface::Ptr theirs = juce::Typeface::createSystemTypefaceFor(bytes.getData(), bytes.getSize());
        ASSERT_NE(mine, nullptr) << file;
        ASSERT_NE(theirs, nullptr) << file;
        EXPECT_EQ(mine->getName(), theirs->getName()) << file;
        EXPECT_EQ(mine->getStyle(), theirs->getStyle()) << file;
        EXPECT_EQ(mine->getAscent(), theirs->getAscent()) << file;
        EXPECT_EQ(mine->getHeightToPointsFactor(), theirs->getHeightToPointsFactor()) << file;
        for (const char *text : texts) {
            const juce::String s = juce::String::fromUTF8(text);
            for (float height : {9.0f, 12.0f, 23.5f}) {
                juce::Font a(mine), b(theirs);
                a.setHeight(height);
                b.setHeight(height);
                EXPECT_EQ(a.getStringWidthFloat(s), b.getStringWidthFloat(s)) << file << " " << text << " " << height;
                juce::GlyphArrangement ga, gb;
                ga.addFittedText(a, s, 0, 0, 40, 200, juce::Justification::topLeft, 20);
                gb.addFittedText(b, s, 0, 0, 40, 200, juce::Justification::topLeft, 20);
                ASSERT_EQ(ga.getNumGlyphs(), gb.getNumGlyphs()) << file << " " << text;
                for (int i = 0; i < ga.getNumGlyphs(); ++i)
                    EXPECT_EQ(ga.getGlyph(i).getBounds(), gb.getGlyph(i).getBounds()) << file << " " << text << " " << i;
                juce::Path pa, pb;
                ga.createPath(pa);
                gb.createPath(pb);
                EXPECT_EQ(pa.getBounds(), pb.getBounds()) << file << " " << text;
                ++compared;
            }
        }
    }
    if (!compared) GTEST_SKIP() << "none of the font files is installed";
    EXPECT_EQ(kivo::graphics::typeface_from_file("/nonexistent/font.ttf"), nullptr);
    EXPECT_EQ(kivo::graphics::typeface_from_file(KIVO_DRAWTEST_DATA), nullptr); // a folder
}
