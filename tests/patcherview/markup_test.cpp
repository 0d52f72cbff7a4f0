// Markup text: the layout engine's runs, styles and links, the hypertext
// component's spacing, wrapping and clicks, and the "markup" box headless,
// in a view and in a real locked window (pixels read from the X server, a
// link clicked through the X test extension).
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "docs/hypertext.h"
#include "kivo/jpatcher.h"
#include "gesture_fixture.h"
#include "message_recorder.h"
#include "patcherview/completion.h"
#include "pv_fixture.h"
#include "xtest_input.h"

#include <X11/Xutil.h>

#undef KeyPress

namespace markup_test {

using kivo::test::L;
using kivo::test::Y;

// Base text colour passed to layout_setinitialfont in lay(); plain tokens are later expected to
// come out as juce::Colours::black.
const t_jrgba kBlack{0, 0, 0, 1};
// Link colour passed to layout_setlinkstyle; link tokens are expected to come out as
// juce::Colours::blue, and the box test expects red after linkcolor changes.
const t_jrgba kBlue{0, 0, 1, 1};

// A component laid out from markup the way the box does it.
struct Laid {
    // Owns the component the layout wrote its tokens and links into; resetting it destroys the
    // laid-out text, which the click test does from inside a listener.
    std::unique_ptr<MarkupComponent> c;
    // Result of layout_parse, nonzero on success; line and error are filled in only when it is
    // zero.
    long ok = 0;
    long line = 0;
    std::string error;
    // Both accessors dereference c and its layout without a check, so they need a live component.
    HypertextComponent &h() const { return *c->getLayout(); }
    const HypertextLayout &tl() const { return c->getLayout()->getTextLayout(); }
    std::vector<std::string> tokens() const {
        std::vector<std::string> out;
        for (int i = 0; i < tl().getTokenCount(); ++i) out.push_back(tl().getToken(i).text.toStdString());
        return out;
    }
    // Returns the first token whose text matches exactly, or null; callers that dereference the
    // result assume the word was laid out.
    const HypertextLayout::Token *find(const char *text) const {
        for (int i = 0; i < tl().getTokenCount(); ++i)
            if (tl().getToken(i).text == text) return &tl().getToken(i);
        return nullptr;
    }
};

// Lays text out the way the box does: a component of the given width and 200 high, left
// justification, Arial 12 in black, links in blue, and an optional table of user elements. ok,
// line and error record the parse result.
Laid lay(const char *text, t_hashtab *elements = nullptr, int width = 400, bool viewport = false) {
    Laid r;
    r.c = std::make_unique<MarkupComponent>(nullptr, viewport);
    // The size is set before the layout is attached and parsed, so wrapping runs against this
    // width.
    r.c->setSize(width, 200);
    t_layout *l = layout_new();
    layout_setcomponent(l, r.c.get());
    layout_setjustification(l, 0);
    t_jrgba black = kBlack, blue = kBlue;
    layout_setinitialfont(l, gensym("Arial"), 12, &black);
    layout_setlinkstyle(l, 0, 1, &blue);
    // With a null elements table only the built-in tags are known; user tags such as <o> are then
    // treated as unknown.
    layout_initparsing(l, text, elements);
    r.ok = layout_parse(l);
    if (!r.ok) {
        r.line = layout_errorline(l);
        r.error = layout_errorstring(l);
    }
    // The layout object is freed right after parsing; the tokens and links survive in r.c, and
    // they are what every test inspects.
    object_free(l);
    return r;
}

// Owns the hashtab handed to lay() as its elements argument, and frees it when the fixture goes.
struct ElementTable {
    t_hashtab *t = hashtab_new(0);
    ElementTable() { hashtab_flags(t, HASHTAB_FLAG_MEMORY); }
    ~ElementTable() { object_free(t); }
    void add(t_element *e) { hashtab_store(t, e->name, reinterpret_cast<t_object *>(e)); }
};

// Runs the box's escaping helper, copies the heap result into a std::string and frees the buffer.
// For example, "<" becomes the decimal reference "&#0060;", and text without markup characters
// passes through unchanged.
std::string escaped(const char *text) {
    char *out = nullptr;
    markup_escapedtext_util(text, &out);
    std::string s(out);
    sysmem_freeptr(out);
    return s;
}

// ---- the engine, without a window

class MarkupEngineTest : public kivo::test::pv::PatcherViewTest {};

TEST_F(MarkupEngineTest, EscapedTextAndColourTextsReadAsDocumented) {
    EXPECT_EQ(escaped("a<b&c>"), "a&#0060;b&#0038;c&#0062;");
    EXPECT_EQ(escaped("plain"), "plain");
    // The escape shows as the character itself.
    Laid r = lay(escaped("1 < 2 & 3").c_str());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.tokens(), (std::vector<std::string>{"1", " ", "<", " ", "2", " ", "&", " ", "3"}));

    // Six hex digits, with or without '#', give each channel over 255; for example 0x80 gives
    // 128/255. A colour name, a three-digit form, bad digits and empty text all leave black, and
    // alpha is always 1.
    struct {
        const char *text;
        t_jrgba want;
    } cases[] = {{"#ff8000", {1, 128 / 255.0, 0, 1}}, {"FF8000", {1, 128 / 255.0, 0, 1}},
                 {"red", {0, 0, 0, 1}},           {"#fff", {0, 0, 0, 1}},
                 {"#ff80zz", {0, 0, 0, 1}},       {"", {0, 0, 0, 1}}};
    for (const auto &c : cases) {
        // Filled with 9s so that a case that left the struct untouched fails the black
        // expectations instead of passing by chance.
        t_jrgba got{9, 9, 9, 9};
        layout_hexcolorstring2jrgba(c.text, &got);
        EXPECT_DOUBLE_EQ(got.red, c.want.red) << c.text;
        EXPECT_DOUBLE_EQ(got.green, c.want.green) << c.text;
        EXPECT_DOUBLE_EQ(got.blue, c.want.blue) << c.text;
        EXPECT_DOUBLE_EQ(got.alpha, 1.0) << c.text;
    }
}

TEST_F(MarkupEngineTest, RunsAreSpacedOnceAndPunctuationAttachesToTheWordBefore) {
    // The closing tag ends a run, and a single space token is inserted before the next word even
    // though the source has no space.
    Laid r = lay("<b>bold</b>word");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.tokens(), (std::vector<std::string>{"bold", " ", "word"}));
    EXPECT_TRUE(r.tl().getToken(0).font.isBold());
    EXPECT_FALSE(r.tl().getToken(2).font.isBold());

    // A punctuation mark right after a run gets no inserted space: "," follows "bold" directly,
    // and the source space follows it.
    r = lay("<b>bold</b>, next");
    EXPECT_EQ(r.tokens(), (std::vector<std::string>{"bold", ",", " ", "next"}));

    // A run after white space keeps that one space; leading space at the
    // start of the text goes; white space runs collapse.
    r = lay("   one \n\t <i>two</i>");
    EXPECT_EQ(r.tokens(), (std::vector<std::string>{"one", " ", "two"}));
    EXPECT_TRUE(r.tl().getToken(2).font.isItalic());

    // Upper-case tags act as lower-case ones, and the style ends with them.
    r = lay("<B>x</B>y");
    EXPECT_TRUE(r.find("x")->font.isBold());
    EXPECT_FALSE(r.find("y")->font.isBold());

    // An unknown element leaves the style as it was.
    r = lay("<u>a<zz>b</zz>c</u>d");
    EXPECT_TRUE(r.find("b")->font.isUnderlined());
    EXPECT_TRUE(r.find("c")->font.isUnderlined());
    EXPECT_FALSE(r.find("d")->font.isUnderlined());
}

TEST_F(MarkupEngineTest, FontsNestAndFallBackAndBreaksEndTheLine) {
    // The inner font sets size and colour but inherits the outer Courier face. After both fonts
    // close, "base" is back to the initial Arial 12 in black. <br/> puts "next" on a new line at x
    // 0.
    Laid r = lay("<font face=\"Courier\"><font size=\"20\" color=\"#00ff00\">in</font>out</font>base<br/>next");
    ASSERT_TRUE(r.ok);
    const auto *in = r.find("in");
    const auto *out = r.find("out");
    const auto *base = r.find("base");
    const auto *next = r.find("next");
    ASSERT_TRUE(in && out && base && next);
    EXPECT_EQ(in->font.getTypefaceName(), out->font.getTypefaceName()) << "the outer face";
    EXPECT_NE(base->font.getTypefaceName(), out->font.getTypefaceName()) << "the base face after it";
    EXPECT_GT(in->font.getHeight(), out->font.getHeight()) << "20 inside, the base 12 after it";
    EXPECT_NEAR(out->font.getHeight(), base->font.getHeight(), 1.0) << "both 12 points high";
    EXPECT_EQ(in->colour, juce::Colour(0xff00ff00));
    EXPECT_EQ(out->colour, juce::Colours::black) << "the base colour";
    EXPECT_GT(next->y, base->y) << "br starts a new line";
    EXPECT_FLOAT_EQ(next->x, 0.0f);
}

// Expected: "o" makes a link "object metro"; "Up", defined with an upper-case name, is not matched
// by <up>; "p" keeps %n and %d, turns %% into % and fills only its first %s; "m" styles red italic
// text without a link. That is four links in all, counting the anchor.
TEST_F(MarkupEngineTest, AnchorsLinkElementsAndUserElementsMakeLinks) {
    ElementTable table;
    table.add(element_new(gensym("o"), gensym("object %s"), 1, 0, 0, 1, nullptr));
    table.add(element_new(gensym("Up"), gensym("never %s"), 1, 0, 0, 0, nullptr));
    // A format is patcher text, never a printf format.
    table.add(element_new(gensym("p"), gensym("%n%d %% %s %s"), 1, 0, 0, 0, nullptr));
    t_jrgba red{1, 0, 0, 1};
    table.add(element_new(gensym("m"), gensym("message %s"), 0, 0, 1, 0, &red));
    // The upper-case HREF attribute is still read as the link target.
    Laid r = lay("<b>see</b><a HREF=\"t1\" title=\"tip\">one</a> then <o>metro</o> "
                 "<link a=\"1\" b=\"x y\">go</link> <up>u</up> <p>q</p> <m>mm  </m>",
                 table.t);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.h().getNumLinks(), 4);
    EXPECT_EQ(r.h().getLink(0).href, "t1");
    EXPECT_EQ(r.h().getLink(0).title, "tip");
    EXPECT_EQ(r.h().getLink(1).href, "object metro");
    // <link> builds its target from its attribute names and values in order, quotes the value that
    // holds a space, and ends with a space.
    EXPECT_EQ(r.h().getLink(2).href, "link a 1 b \"x y\" ");
    EXPECT_EQ(r.h().getLink(3).href, "%n%d % q %s");
    // The link after a word holds the separating space.
    const auto &first = r.h().getLink(0);
    // The link's first token is the space inserted before it, not the word, so the link spans two
    // tokens.
    EXPECT_EQ(r.tl().getToken(first.firstToken).text, " ");
    EXPECT_EQ(r.tl().getToken(first.lastToken).text, "one");
    EXPECT_TRUE(r.tl().getToken(first.lastToken).font.isUnderlined()) << "the link style";
    EXPECT_EQ(r.tl().getToken(first.lastToken).colour, juce::Colours::blue);
    // A user element in its own style and colour; an upper-case
    // definition never matches.
    EXPECT_TRUE(r.find("metro")->font.isUnderlined());
    EXPECT_EQ(r.find("mm")->colour, juce::Colours::red);
    EXPECT_TRUE(r.find("mm")->font.isItalic());
    EXPECT_FALSE(r.find("u")->font.isUnderlined());
    // The final token comes from the "m" element, which styles but does not link, so it belongs to
    // no link.
    EXPECT_EQ(r.h().getLinkForToken(r.tl().getTokenCount() - 1), nullptr);
}

// Each failure reports expat's message and the line, counted from 1. The last case fails because
// the attribute value is not quoted.
TEST_F(MarkupEngineTest, MalformedMarkupStopsWithExpatsLineAndKeepsWhatCameBefore) {
    struct {
        const char *text;
        long line;
        const char *error;
    } cases[] = {{"<b>x", 1, "mismatched tag"},
                 {"ok\nand <i>then</b>", 2, "mismatched tag"},
                 {"1 < 2", 1, "not well-formed (invalid token)"},
                 {"&nbsp;", 1, "undefined entity"},
                 {"<a href=x>y</a>", 1, "not well-formed (invalid token)"}};
    for (const auto &c : cases) {
        Laid r = lay(c.text);
        EXPECT_FALSE(r.ok) << c.text;
        EXPECT_EQ(r.line, c.line) << c.text;
        EXPECT_EQ(r.error, c.error) << c.text;
    }
    // Tokens laid out before the error stay in place; only what follows the error is lost.
    Laid r = lay("<b>kept</b> <i>then</b>");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.find("kept"), nullptr);

    // An empty text clears what was there.
    r = lay("");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.tl().getTokenCount(), 0);
}

TEST_F(MarkupEngineTest, BuffersStayBoundedAtCharacterBoundariesAndPlainTextIsNeverLost) {
    std::string longValue;
    // Each é is two UTF-8 bytes, so 50,000 repeats make 100,000 bytes in each attribute value.
    for (int i = 0; i < 50000; ++i) longValue += "\xc3\xa9"; // 100 kB of "é"
    Laid r = lay(("<a href=\"" + longValue + "\" title=\"" + longValue + "\">x</a>").c_str());
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.h().getNumLinks(), 1);
    const juce::String href = r.h().getLink(0).href;
    // The href is cut at a character boundary, so only whole é characters remain and no half of a
    // two-byte sequence is left.
    EXPECT_EQ(href.length(), 1023) << "2,046 bytes of whole characters";
    EXPECT_TRUE(href.containsOnly(juce::String::fromUTF8("\xc3\xa9")));

    // Plain text longer than a buffer is shown whole.
    std::string words;
    for (int i = 0; i < 1000; ++i) words += "word" + std::to_string(i) + " ";
    // The component is made very wide; the token checks below depend only on every word being
    // present, not on how the lines wrap.
    r = lay(words.c_str(), nullptr, 100000);
    ASSERT_TRUE(r.ok);
    EXPECT_NE(r.find("word0"), nullptr);
    EXPECT_NE(r.find("word999"), nullptr);
    int wordsShown = 0;
    // Counts the tokens that are not white space; words 0 to 999 must each appear exactly once.
    for (int i = 0; i < r.tl().getTokenCount(); ++i) wordsShown += r.tl().getToken(i).isWhitespace ? 0 : 1;
    EXPECT_EQ(wordsShown, 1000);

    // Deep nesting of fonts, and a thousand unclosed ones, end cleanly.
    std::string deep;
    // Each opening tag picks a size from 8 to 16 in turn. With all of them left open, the parse
    // ends in a mismatched tag error.
    for (int i = 0; i < 5000; ++i) deep += "<font size=\"" + std::to_string(8 + i % 9) + "\">a";
    r = lay(deep.c_str());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "mismatched tag");
    // Closing all 5,000 tags makes the text well-formed, and the deep nesting then parses
    // successfully.
    for (int i = 0; i < 5000; ++i) deep += "</font>";
    r = lay(deep.c_str());
    EXPECT_TRUE(r.ok);
}

// ---- the hypertext component

struct ClickLog : HypertextComponent::Listener {
    // Targets in the order the clicks reached this listener.
    std::vector<std::string> hrefs;
    // An optional hook run after recording; the click test uses it to delete the component from
    // inside the callback.
    std::function<void()> then;
    void linkClicked(HypertextComponent *, juce::String &href) override {
        hrefs.push_back(href.toStdString());
        if (then) then();
    }
};

// Builds a mouse event at p, relative to c, with no modifiers, one click and the current time, so
// handlers can be called directly without a window.
juce::MouseEvent mouse_at(juce::Component &c, juce::Point<int> p) {
    const juce::Time now = juce::Time::getCurrentTime();
    const juce::Point<float> f = p.toFloat();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), f, juce::ModifierKeys(), 1.0f, 0, 0, 0,
                            0, &c, &c, now, f, now, 1, false);
}

TEST_F(MarkupEngineTest, TextWrapsToTheWidthAndAlignsAgainstTheWidestLine) {
    const juce::Font f = markup_font("Arial", 12.0f, juce::Font::plain);
    HypertextComponent h(nullptr);
    h.setBounds(0, 0, 120, 100);
    // The layout expects the first token at (4, 3), so words must fit within 120 − 2×4 = 112
    // pixels.
    h.setBorder(4, 3);
    h.appendText("aaaa bbbb cccc dddd eeee ffff", f, juce::Colours::black);
    h.appendText("averyveryveryverylongwordindeed", f, juce::Colours::black);
    const HypertextLayout &tl = h.getTextLayout();
    float maxRight = 0;
    int lines = 0;
    float lastY = -1;
    for (int i = 0; i < tl.getTokenCount(); ++i) {
        const auto &t = tl.getToken(i);
        if (t.isWhitespace) continue;
        // Tokens wider than 112 pixels cannot fit on any line, so they are left out of the
        // right-edge check.
        if (t.width <= 112) maxRight = std::max(maxRight, t.x + t.width);
        // Each new y value counts as one more line.
        if (t.y != lastY) ++lines, lastY = t.y;
    }
    EXPECT_LE(maxRight, 112.0f) << "words wrap inside the width less the borders";
    EXPECT_GE(lines, 3);
    const auto &longWord = tl.getToken(tl.getTokenCount() - 1);
    EXPECT_FLOAT_EQ(longWord.x, 0.0f) << "a word wider than the width stands alone";
    EXPECT_EQ(h.getTokenBounds(0).getTopLeft(), juce::Point<int>(4, 3));

    // Centred: one line stays at the left border; with two lines the
    // shorter is centred against the longer.
    HypertextComponent c(nullptr);
    c.setBounds(0, 0, 400, 100);
    c.setJustification(juce::Justification::centred);
    c.appendText("short", f, juce::Colours::black);
    EXPECT_FLOAT_EQ(c.getTextLayout().getToken(0).x, 0.0f);
    // The "\r" in the appended text starts a second line, which is wider than "short".
    c.appendText("\rmuch longer line", f, juce::Colours::black);
    const auto &s = c.getTextLayout().getToken(0);
    // The short line is offset by half the gap between the layout width, which is the longest
    // line, and its own width.
    EXPECT_NEAR(s.x, (c.getTextLayout().getWidth() - s.width) / 2, 1.0);

    // After clear the next run loses its leading spaces.
    c.clear();
    c.appendText("   lead", f, juce::Colours::black);
    EXPECT_EQ(c.getTextLayout().getToken(0).text, "lead");
}

TEST_F(MarkupEngineTest, InAViewportTallTextWrapsNarrowerAndTheComponentTakesItsHeight) {
    std::string many;
    for (int i = 0; i < 200; ++i) many += "word ";
    Laid r = lay(many.c_str(), nullptr, 200, true);
    // Setting the border after parsing still changes the layout: the component height becomes the
    // text height plus 5 on each side, 10 in all.
    r.c->setBorderSize(5);
    juce::Viewport *v = r.c->getViewport();
    ASSERT_NE(v, nullptr);
    // Two hundred words overflow 200 pixels, so a vertical scrollbar appears and the hypertext
    // narrows by its thickness.
    EXPECT_EQ(r.h().getWidth(), 200 - v->getScrollBarThickness());
    EXPECT_EQ(r.h().getHeight(), r.tl().getHeight() + 10);
    EXPECT_GT(r.h().getHeight(), 200);

    Laid small = lay("two words", nullptr, 200, true);
    // Short text needs no scrollbar and keeps the full width.
    EXPECT_EQ(small.h().getWidth(), 200);
}

TEST_F(MarkupEngineTest, AClickCallsListenersOnlyWhenItStartsAndEndsOnTheSameLink) {
    Laid r = lay("<a href=\"one\">first</a> and <a href=\"two\" title=\"Second\">second</a> plain");
    ASSERT_EQ(r.h().getNumLinks(), 2);
    ClickLog log, other;
    r.h().addLinkListener(&log);
    // Adding the same listener twice still gives one call per click, as the single "two" recorded
    // below shows.
    r.h().addLinkListener(&log); // once only
    r.h().addLinkListener(&other);
    HypertextComponent &h = r.h();
    // Centre of a link's last token, in the hypertext component's own coordinates.
    auto centre = [&](int link) { return h.getTokenBounds(h.getLink(link).lastToken).getCentre(); };

    // Pressing on link 0 and releasing on link 1 must not call any listener.
    h.mouseDown(mouse_at(h, centre(0)));
    h.mouseUp(mouse_at(h, centre(1)));
    EXPECT_TRUE(log.hrefs.empty()) << "pressed on one link, released on another";

    h.mouseDown(mouse_at(h, centre(1)));
    h.mouseUp(mouse_at(h, centre(1)));
    EXPECT_EQ(log.hrefs, (std::vector<std::string>{"two"}));
    EXPECT_EQ(other.hrefs, (std::vector<std::string>{"two"}));

    // Titles become tooltips; a link without one and plain text show none.
    h.mouseMove(mouse_at(h, centre(1)));
    EXPECT_EQ(h.getTooltip(), "Second");
    h.mouseMove(mouse_at(h, centre(0)));
    EXPECT_EQ(h.getTooltip(), "");
    // Moving back to link 1 first sets the tooltip to "Second"; the next move, onto plain text,
    // then proves that the tooltip is cleared.
    h.mouseMove(mouse_at(h, centre(1)));
    h.mouseMove(mouse_at(h, h.getTokenBounds(h.getTextLayout().getTokenCount() - 1).getCentre()));
    EXPECT_EQ(h.getTooltip(), "");

    // A listener that deletes the component stops the calls.
    r.h().removeLinkListener(&other);
    // This listener destroys the owning MarkupComponent during the click. The test then checks
    // that the component is gone and that exactly one more href was recorded.
    log.then = [&] { r.c.reset(); };
    // The hypertext pointer is taken before the click, because r.c is null once the listener has
    // run.
    auto *hp = r.c->getLayout();
    hp->mouseDown(mouse_at(*hp, centre(0)));
    hp->mouseUp(mouse_at(*hp, centre(0)));
    EXPECT_EQ(r.c, nullptr);
    EXPECT_EQ(log.hrefs.size(), 2u);
}

// ---- the box

std::string json_escape(const std::string &s) {
    // Only double quotes and backslashes are escaped, for embedding the box text in the JSON
    // patcher; other characters, newlines included, pass through as they are.
    std::string o;
    for (char c : s) {
        if (c == '"' || c == '\\') o += '\\';
        o += c;
    }
    return o;
}

// A markup box (obj-1) whose outlet goes to [print kvt_mk_out], and
// [r kvt_mk_rcv] -> [print kvt_mk_seen].
std::string markup_patcher(const std::string &text, const std::string &extra = "", double w = 200,
                           double h = 80) {
    using kivo::test::pv::BoxSpec;
    using kivo::test::pv::LineSpec;
    // obj-1 is the markup box, with its escaped text, the extra attributes and the given size;
    // obj-2 prints its outlet, and obj-3 feeds obj-4, which prints what the receiver gets.
    return kivo::test::pv::patcher_json(
        {{"obj-1", json_escape(text), 20, 20, w, h, 1, 1, extra, "markup"},
         {"obj-2", "print kvt_mk_out", 20, 300, 80, 22, 1, 0},
         {"obj-3", "r kvt_mk_rcv", 200, 300, 80, 22, 0, 1},
         {"obj-4", "print kvt_mk_seen", 200, 340, 80, 22, 1, 0}},
        {{"obj-1", 0, "obj-2", 0}, {"obj-3", 0, "obj-4", 0}});
}

// A listener of link clicks: "clicked" takes atoms, or one C string when
// the box preserves targets.
std::vector<std::string> g_listened;
// The count arrives cast into the pointer a, with the atoms in b. Values from 1 to 99 are taken as
// counts and recorded as "N atoms <first symbol>"; any other value is read as a C string and
// recorded as "text ...".
void listener_clicked(t_object *, void *a, void *b) {
    const auto n = reinterpret_cast<t_ptr_int>(a);
    if (n > 0 && n < 100) {
        auto *av = static_cast<t_atom *>(b);
        g_listened.push_back(std::to_string(n) + " atoms " + atom_getsym(av)->name);
    } else {
        g_listened.push_back(std::string("text ") + static_cast<const char *>(a));
    }
}
t_object *listener_new() {
    // The class is created and registered once, on the first call, in the nobox namespace, with a
    // single "clicked" method that takes untyped arguments (AT_CANT).
    static t_class *k = [] {
        t_class *c = class_new("kvt_mk_listener", nullptr, nullptr, sizeof(t_object), nullptr, 0);
        class_addmethod(c, kivo::test::as_method(listener_clicked), "clicked", AT_CANT, 0);
        class_register(gensym("nobox"), c);
        return c;
    }();
    // Each call allocates a new instance, which the caller must free.
    return static_cast<t_object *>(object_alloc(k));
}

class MarkupBoxTest : public kivo::test::pv::PatcherViewTest {
protected:
    // The capture is created after the base set-up, and only when the test is not skipped, so
    // posts made while patchers load are collected.
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        capture = std::make_unique<kivo::test::PostCapture>();
    }
    void TearDown() override {
        PatcherViewTest::TearDown();
        capture.reset();
    }
    // What the two print boxes printed, what was posted as an error, and
    // everything else posted, since the last clear.
    void drain() {
        // take() empties the capture. Each entry is routed by the object that posted it: the
        // outlet print, the receiver print, or everything else.
        for (const auto &e : capture->take()) {
            if (e.object && e.object == outPrint)
                outs_.push_back(e.text);
            else if (e.object && e.object == seenPrint)
                seens_.push_back(e.text);
            else
                said_.push_back(e.text);
        }
    }
    // Each accessor drains first, so the returned vector is current; clearing one vector leaves
    // the other two untouched.
    std::vector<std::string> &outs() { return drain(), outs_; }
    std::vector<std::string> &seens() { return drain(), seens_; }
    std::vector<std::string> &said() { return drain(), said_; }
    t_object *markup(const std::string &text, const std::string &extra = "") {
        return load_markup_patcher(markup_patcher(text, extra));
    }
    // Reads the "text" attribute, which is expected as a single t_string atom; any other shape
    // gives "". The returned atom array is freed.
    std::string stored(t_object *b) {
        long ac = 0;
        t_atom *av = nullptr;
        object_attr_getvalueof(b, gensym("text"), &ac, &av);
        std::string s;
        if (ac == 1 && atom_gettype(av) == AT_OBJ)
            s = string_getptr(reinterpret_cast<t_string *>(atom_getobj(av)));
        if (av) sysmem_freeptr(av);
        return s;
    }
    // Asks the view for the component that shows the box; the result is null if it is not a
    // MarkupComponent.
    MarkupComponent *component(t_object *b) {
        juce::Component *c = nullptr;
        object_method(view, gensym("getcontainedcomponent"), b, &c);
        return dynamic_cast<MarkupComponent *>(c);
    }
    void send(t_object *b, const char *sel, std::vector<t_atom> av) {
        object_method_typed(b, gensym(sel), static_cast<long>(av.size()), av.data(), nullptr);
    }
    std::unique_ptr<kivo::test::PostCapture> capture;
    std::vector<std::string> outs_, seens_, said_;
    t_object *outPrint = nullptr, *seenPrint = nullptr;
    // Loads the JSON, records both print objects for drain(), and returns the markup box, or null
    // if loading failed.
    t_object *load_markup_patcher(const std::string &json) {
        patcher = load(json);
        if (!patcher) return nullptr;
        outPrint = jbox_get_object(box(patcher, "obj-2"));
        seenPrint = jbox_get_object(box(patcher, "obj-4"));
        return box(patcher, "obj-1");
    }
    t_object *patcher = nullptr, *view = nullptr;
};

TEST_F(MarkupBoxTest, HeadlessTheTextIsOnlyStoredAndMessagesEditIt) {
    // Malformed text is stored as given and draws no complaint while there is no view.
    t_object *b = markup("<b>x");
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(object_classname(b), gensym("markup"));
    EXPECT_EQ(stored(b), "<b>x");
    EXPECT_EQ(said(), std::vector<std::string>{}) << "no view: nothing parsed";
    // The text is saved with the box, as it was given.
    t_dictionary *d = dictionary_new();
    object_method(b, gensym("appendtodictionary"), d);
    const std::string saved = kivo::test::pv::json_text(d);
    object_free(d);
    EXPECT_NE(saved.find("\"text\" : \"<b>x\""), std::string::npos) << saved;

    // "set" with no atoms empties the text.
    send(b, "set", {});
    EXPECT_EQ(stored(b), "");
    // "prepend2" takes a C string; prepended to empty text, it leaves no stray space.
    object_method(b, gensym("prepend2"), "first");
    EXPECT_EQ(stored(b), "first");
    // Atoms are joined with spaces. append adds a symbol that contains a space without quotes,
    // while set (below) quotes it.
    send(b, "append", {Y("with space"), L(2)});
    EXPECT_EQ(stored(b), "first with space 2");
    send(b, "prepend", {Y("<b>a</b>")});
    EXPECT_EQ(stored(b), "<b>a</b> first with space 2");
    send(b, "set", {Y("two words"), L(3)});
    EXPECT_EQ(stored(b), "\"two words\" 3");

    char *esc = nullptr;
    object_method(b, gensym("escapedtext"), "a<b&c>", &esc);
    ASSERT_NE(esc, nullptr);
    EXPECT_STREQ(esc, "a&#0060;b&#0038;c&#0062;");
    sysmem_freeptr(esc);

    said().clear();
    // With five atoms, define_element posts "not enough arguments". With six but a number where
    // the format belongs, it posts a second message, whose text is not checked.
    send(b, "define_element", {Y("o"), Y("object %s"), L(1), L(0), L(0)});
    send(b, "define_element", {Y("o"), L(5), L(1), L(0), L(0), L(1)});
    ASSERT_EQ(said().size(), 2u);
    EXPECT_EQ(said()[0], "not enough arguments for define_element");
}

TEST_F(MarkupBoxTest, InAViewTheTextIsLaidOutAndParseErrorsAreReportedOnce) {
    t_object *b = markup("<b>x");
    ASSERT_NE(b, nullptr);
    said().clear();
    view = make_view(patcher);
    MarkupComponent *c = component(b);
    ASSERT_NE(c, nullptr);
    // Parsing happens when the view is made, and it is reported once. The second line shows the
    // text wrapped in a <foo> root element.
    EXPECT_EQ(said(), (std::vector<std::string>{"parsing error at line 1: mismatched tag", "text: <foo><b>x</foo>"}));
    said().clear();

    send(b, "define_element", {Y("o"), Y("object %s"), L(1), L(0), L(0), L(1)});
    // The element defined just before is already applied when this text is parsed.
    object_attr_setsym(b, gensym("text"), gensym("<o>metro</o> and <a href=\"x\">y</a>"));
    HypertextComponent *h = c->getLayout();
    ASSERT_EQ(h->getNumLinks(), 2);
    EXPECT_EQ(h->getLink(0).href, "object metro");
    EXPECT_EQ(h->getTextLayout().getToken(h->getLink(1).lastToken).colour, juce::Colours::blue);

    // A painted attribute lays the text out again: the links recolour.
    t_atom rgba[4] = {kivo::test::F(1), kivo::test::F(0), kivo::test::F(0), kivo::test::F(1)};
    // Changing linkcolor lays the text out again, and the existing link tokens turn red.
    object_attr_setvalueof(b, gensym("linkcolor"), 4, rgba);
    EXPECT_EQ(h->getTextLayout().getToken(h->getLink(1).lastToken).colour, juce::Colours::red);

    // After undefine_element, <o> no longer makes a link, so only the anchor remains.
    send(b, "undefine_element", {Y("o")});
    object_attr_setsym(b, gensym("text"), gensym("<o>metro</o> and <a href=\"x\">y</a>"));
    EXPECT_EQ(h->getNumLinks(), 1);
    send(b, "set", {});
    EXPECT_EQ(h->getTextLayout().getTokenCount(), 0);
    // None of these steps posted anything.
    EXPECT_EQ(said(), std::vector<std::string>{});
}

TEST_F(MarkupBoxTest, ClickedLinksGoOutTheOutletToTheListenerOrToANamedReceiver) {
    t_object *b = markup("x");
    ASSERT_NE(b, nullptr);
    // A plain target leaves the outlet as a message.
    object_method(b, gensym("action"), "hello 1 2");
    EXPECT_EQ(outs(), (std::vector<std::string>{"hello 1 2"}));

    outs().clear();
    // A target starting with "; name" goes to that receiver instead of the outlet. A receiver
    // nobody has and an empty target produce nothing.
    object_method(b, gensym("action"), "; kvt_mk_rcv foo 1");
    object_method(b, gensym("action"), "; kvt_mk_nobody foo 1");
    object_method(b, gensym("action"), "");
    // Receiver output arrives later, so the test waits for it, then pumps further so that any late
    // output would also show.
    pump_until([&] { return !seens().empty(); }, 1000);
    pump(20);
    EXPECT_EQ(seens(), (std::vector<std::string>{"foo 1"}));
    EXPECT_EQ(outs(), std::vector<std::string>{});

    // With "preservehref" the target leaves as one selector.
    std::vector<std::string> recorded;
    // Records each message reaching the recorder as its selector and atom count.
    kivo::test::MessageRecorder recorder("", [&](const kivo::test::RecordedMessage &m) {
        recorded.push_back(std::string(m.selector->name) + "/" + std::to_string(m.atoms.size()));
    });
    t_outlet *outlet = outlet_nth(b, 0);
    ASSERT_NE(outlet, nullptr);
    // The recorder is connected straight to outlet 0 for this one action and removed afterwards.
    ASSERT_EQ(outlet_add(outlet, recorder.object()), 0);
    object_attr_setlong(b, gensym("preservehref"), 1);
    object_method(b, gensym("action"), "a target with spaces");
    outlet_rm(outlet, recorder.object());
    // The whole target, spaces included, becomes the selector, with no atoms.
    EXPECT_EQ(recorded, (std::vector<std::string>{"a target with spaces/0"}));

    // With a listener nothing leaves the outlet.
    outs().clear();
    g_listened.clear();
    t_object *listener = listener_new();
    // listener and listenermessage send clicks to the object's "clicked" method instead of the
    // outlet.
    object_attr_setobj(b, gensym("listener"), listener);
    object_attr_setsym(b, gensym("listenermessage"), gensym("clicked"));
    object_attr_setlong(b, gensym("preservehref"), 0);
    object_method(b, gensym("action"), "go 3");
    object_attr_setlong(b, gensym("preservehref"), 1);
    object_method(b, gensym("action"), "go 4");
    EXPECT_EQ(outs(), std::vector<std::string>{});
    // Without preservehref, the listener gets two atoms ("go" and 3); with it, the raw target
    // text.
    EXPECT_EQ(g_listened, (std::vector<std::string>{"2 atoms go", "text go 4"}));
    // The listener is detached from the box before it is freed.
    object_attr_setobj(b, gensym("listener"), nullptr);
    object_free(listener);
}

// ---- a user's markup box in a locked window

class MarkupWindowTest : public MarkupBoxTest {
protected:
    void SetUp() override {
        MarkupBoxTest::SetUp();
        if (IsSkipped()) return;
        // Opens an X display connection for the test extension; every test in this fixture needs
        // one.
        dpy = kivo::test::xtest_open();
        ASSERT_NE(dpy, nullptr);
    }
    void TearDown() override {
        if (dpy) {
            // Sends a button release before closing the display.
            kivo::test::xtest_button(dpy, false);
            XCloseDisplay(dpy);
        }
        MarkupBoxTest::TearDown();
    }
    // Loads the box at Arial 24 and 300×120, opens its window and waits until it is visible. It
    // then locks the view, settles it, and brings the top level to the front so the screen reads
    // show its pixels.
    MarkupComponent *in_window(const std::string &text, const std::string &extra = "") {
        t_object *b =
            load_markup_patcher(markup_patcher(text, ",\"fontsize\":24.0,\"fontname\":\"Arial\"" + extra, 300, 120));
        if (!b) return nullptr;
        object_method(patcher, gensym("vis"));
        view = jpatcher_get_firstview(patcher);
        if (!view) return nullptr;
        pump_until([&] { return object_attr_getlong(view, gensym("visible")) == 1; });
        object_attr_setlong(view, gensym("locked"), 1);
        pump(300);
        settle(view);
        MarkupComponent *c = component(b);
        if (c)
            if (auto *top = c->getTopLevelComponent()) top->toFront(true);
        pump(100);
        return c;
    }
    // What the screen shows in a token's box, read in one request: rows
    // of 0xRRGGBB.
    std::vector<std::vector<uint32_t>> screen_of(MarkupComponent *c, int token) {
        HypertextComponent *h = c->getLayout();
        // Token bounds are local to the hypertext, so adding its screen position gives root-window
        // coordinates.
        const juce::Rectangle<int> r = h->getTokenBounds(token) + h->getScreenPosition();
        std::vector<std::vector<uint32_t>> rows;
        XImage *img = XGetImage(dpy, DefaultRootWindow(dpy), r.getX(), r.getY(), static_cast<unsigned>(r.getWidth()),
                                static_cast<unsigned>(r.getHeight()), AllPlanes, ZPixmap);
        if (!img) return rows;
        for (int y = 0; y < r.getHeight(); ++y) {
            rows.emplace_back();
            // Masking keeps the low 24 bits, so each pixel is compared as 0xRRGGBB.
            for (int x = 0; x < r.getWidth(); ++x) rows.back().push_back(XGetPixel(img, x, y) & 0xffffff);
        }
        XDestroyImage(img);
        return rows;
    }
    // Returns the largest difference over the three channels, from 0 to 255.
    static int near(uint32_t p, uint32_t rgb) {
        int d = 0;
        for (int s = 0; s < 24; s += 8)
            d = std::max(d, std::abs(static_cast<int>((p >> s) & 0xff) - static_cast<int>((rgb >> s) & 0xff)));
        return d;
    }
    // How many pixels of a token's box are near the colour.
    int count_pixels(MarkupComponent *c, int token, uint32_t rgb, int tolerance = 60) {
        int n = 0;
        for (const auto &row : screen_of(c, token))
            for (uint32_t p : row) n += near(p, rgb) <= tolerance ? 1 : 0;
        return n;
    }
    // A row in the lower half of a token's box that is dark almost across
    // the token: an underline.
    bool has_underline(MarkupComponent *c, int token) {
        const auto rows = screen_of(c, token);
        // Only the lower half of the box is scanned. The first and last columns are ignored, and
        // 90% of the rest must be within 100 of black.
        for (size_t y = rows.size() / 2; y < rows.size(); ++y) {
            const auto &row = rows[y];
            int dark = 0;
            for (size_t x = 1; x + 1 < row.size(); ++x) dark += near(row[x], 0) < 100 ? 1 : 0;
            // For example, a 42-pixel row has 40 inner pixels and needs 36 dark ones.
            if (row.size() > 2 && dark >= static_cast<int>(row.size() - 2) * 9 / 10) return true;
        }
        return false;
    }
    Display *dpy = nullptr;
};

TEST_F(MarkupWindowTest, TheScreenShowsColouredBoldAndUnderlinedRuns) {
    MarkupComponent *c = in_window("<font color=\"#ff0000\">XXXX</font> <b>XXXX</b> XXXX <u>XXXX</u>");
    ASSERT_NE(c, nullptr);
    const HypertextLayout &tl = c->getLayout()->getTextLayout();
    // Seven tokens: four runs and three spaces. Token 0 is red, token 2 bold, token 4 plain, and
    // token 6 underlined.
    ASSERT_EQ(tl.getTokenCount(), 7);
    // Waits up to two seconds for the window to paint the red run.
    pump_until([&] { return count_pixels(c, 0, 0xff0000) > 20; }, 2000);
    EXPECT_GT(count_pixels(c, 0, 0xff0000), 20) << "red letters";
    EXPECT_EQ(count_pixels(c, 2, 0xff0000), 0) << "the bold run is black";
    const int boldInk = count_pixels(c, 2, 0x000000, 100);
    const int plainInk = count_pixels(c, 4, 0x000000, 100);
    // The bold run needs at least 10% more dark pixels than the same letters in plain type.
    EXPECT_GT(boldInk, plainInk * 11 / 10) << "bold letters carry more ink";
    EXPECT_TRUE(has_underline(c, 6));
    EXPECT_FALSE(has_underline(c, 4));
}

TEST_F(MarkupWindowTest, ClickingALinkSendsItsTargetOutOfTheOutlet) {
    MarkupComponent *c = in_window("go <a href=\"clicked 42\">HERE</a> or <a href=\"other\">THERE</a>");
    ASSERT_NE(c, nullptr);
    HypertextComponent *h = c->getLayout();
    ASSERT_EQ(h->getNumLinks(), 2);
    // Screen centre of the first link's last token, "HERE".
    const juce::Point<int> p = (h->getTokenBounds(h->getLink(0).lastToken) + h->getScreenPosition()).getCentre();
    kivo::test::xtest_move(dpy, p.x, p.y);
    pump(100);
    kivo::test::xtest_click(dpy);
    // The click goes through the X server, and the outlet's print arrives later.
    pump_until([&] { return !outs().empty(); }, 2000);
    EXPECT_EQ(outs(), (std::vector<std::string>{"clicked 42"}));
}

// ---- the completion pane's descriptions

class MarkupCompletionTest : public kivo::test::pv::GestureTest {
protected:
    void SetUp() override {
        GestureTest::SetUp();
        if (IsSkipped()) return;
        // One box, "t b", whose text is edited to bring up the completion pane.
        open({{"obj-1", "t b", 40, 40, 60, 22, 1, 2}});
        a = box(p, "obj-1");
    }
    t_object *a = nullptr;
};

// The pane lays descriptions out as markup: an "o" element links to an
// object's reference through the actant; a description that is not markup
// shows as the text it is.
TEST_F(MarkupCompletionTest, DescriptionsShowAsMarkupWithObjectLinks) {
    // Starts editing the box, types and deletes one character, then types a class name with a
    // trailing space.
    ASSERT_EQ(teprobe_begin(view, a, nullptr), 1);
    teprobe_key(view, 'A', 2, 'a');
    teprobe_key(view, 0x08 /* backspace */, 0, 0);
    pump(20);
    // Arguments and attributes show the pane.
    teprobe_type(view, "newobj ");
    pump(30);
    AutoCompletionComponent *ac = nullptr;
    // The completion pane is a desktop component; the last match found is kept.
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto *c = dynamic_cast<AutoCompletionComponent *>(juce::Desktop::getInstance().getComponent(i))) ac = c;
    ASSERT_NE(ac, nullptr);
    // Depth-first search for the first MarkupComponent under the pane.
    std::function<MarkupComponent *(juce::Component *)> find = [&](juce::Component *c) -> MarkupComponent * {
        if (auto *m = dynamic_cast<MarkupComponent *>(c)) return m;
        for (auto *child : c->getChildren())
            if (MarkupComponent *m = find(child)) return m;
        return nullptr;
    };
    MarkupComponent *pane = find(ac);
    ASSERT_NE(pane, nullptr);
    // The pane's owner is the actant reported by acprobe_actant.
    EXPECT_EQ(pane->getOwner(), acprobe_actant());
    ac->showDescription("see <o>metro</o>, then <b>more</b>");
    const HypertextComponent *h = pane->getLayout();
    ASSERT_EQ(h->getNumLinks(), 1);
    EXPECT_EQ(h->getLink(0).href, "object metro");
    EXPECT_TRUE(h->getTextLayout().getToken(h->getLink(0).lastToken).font.isUnderlined());
    ac->showDescription("a & b");
    // "a & b" is not well-formed markup, so it shows as plain text: five tokens, with "&" as the
    // third, and no links.
    ASSERT_EQ(h->getTextLayout().getTokenCount(), 5);
    EXPECT_EQ(h->getTextLayout().getToken(2).text, "&");
    EXPECT_EQ(h->getNumLinks(), 0);
    teprobe_end(view);
    pump(20);
}

} // namespace markup_test
