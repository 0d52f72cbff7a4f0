/*
 * Markup text and its layout engine ("layout", nobox), and the component
 * that shows laid-out markup (MarkupComponent).
 *
 * Markup is an XML fragment: it is wrapped as "<foo>TEXT</foo>" and parsed
 * with Expat. "b", "i", "u" style the content, "font" pushes a face, size or
 * colour, "a" and "link" make links, "br" breaks the line, names in the
 * caller's element table (t_element) style or link their content, and other
 * names are ignored. Tag names are lower-cased before any comparison.
 *
 * A t_layout lives for one parse: make it, set the component, justification,
 * initial font, link style (and background), "initparsing", "parse", free.
 * Nothing of it outlives the parse but what it appended to the component.
 * The component is laid out once, at the end of the parse.
 *
 * Invariants of a t_layout during a parse:
 *   - the font stack holds its base entry at the bottom, never popped;
 *   - each text buffer is zero-terminated UTF-8 of at most 2,047 bytes, cut
 *     only at a character boundary;
 *   - the depth counters never go below 0.
 *
 * Includes: the UI library, kivo/, ui/hypertext.h. Main thread only.
 */
#ifndef KIVO_UI_MARKUPLAYOUT_H
#define KIVO_UI_MARKUPLAYOUT_H

#include "ui/hypertext.h"

#include "kivo/kivo.h"
#include "kivo/jgraphics.h"

struct XML_ParserStruct;
class MarkupComponent;

enum { MARKUP_BUFSIZE = 2048 };

// One font-stack entry: an empty face, a size of -1 or an all-zero colour
// mean "not given here".
struct t_fonttag {
    t_symbol *face;
    int32_t size;
    t_jrgba color;
    // What applies inside this entry: its own settings, else those in
    // force below it (resolved when pushed, so a run's style is found in
    // constant time however deep the nesting).
    t_symbol *in_face; // null: none given anywhere
    int32_t in_size;
    t_jrgba in_color;
};

// A user element; its owner frees it with sysmem_freeptr.
struct t_element {
    t_symbol *name;
    t_symbol *format; // one "%s": the content makes the link target
    t_atom_long link;
    t_atom_long bold;
    t_atom_long underline;
    t_atom_long italic;
    t_jrgba color;
    char hascolor;
};

struct t_layout {
    t_object ob;
    t_atom_long justification; // 0 left, 1 centre, 2 right
    t_linklist *fontstack;     // of t_fonttag, topmost first, base entry last; owned
    XML_ParserStruct *parser;  // owned
    char *text;                // the wrapped text; owned (sysmem)
    MarkupComponent *component; // not owned; may be null
    t_symbol *initialface;
    t_atom_long initialsize;
    t_jrgba initialcolor;
    t_atom_long linkbold;
    t_atom_long linkunderline;
    t_jrgba linkcolor;
    t_atom_long bold_depth, italic_depth, underline_depth, anchor_depth, msglink_depth;
    char href[MARKUP_BUFSIZE];
    char linktext[MARKUP_BUFSIZE];
    char plaintext[MARKUP_BUFSIZE];
    char title[MARKUP_BUFSIZE];
    t_element *current_element; // not owned
    t_hashtab *elements;        // name symbol -> t_element; not owned; may be null
};

KIVO_BEGIN_C

// Registers the nobox class "layout"; later calls do nothing.
KIVO_INTERNAL void layout_initclass(void);
// A zeroed layout (not yet registered objects: object_free frees it).
KIVO_INTERNAL t_layout *layout_new(void);
KIVO_INTERNAL void layout_free(t_layout *x);

KIVO_INTERNAL void layout_setcomponent(t_layout *x, MarkupComponent *component);
KIVO_INTERNAL void layout_setjustification(t_layout *x, long code);
KIVO_INTERNAL void layout_setinitialfont(t_layout *x, t_symbol *face, long size, t_jrgba *color);
KIVO_INTERNAL void layout_setlinkstyle(t_layout *x, long bold, long underline, t_jrgba *color);
KIVO_INTERNAL void layout_setbgcolor(t_layout *x, t_jrgba *color);
// Prepares a parse of the text with the element table (may be null).
KIVO_INTERNAL void layout_initparsing(t_layout *x, const char *text, t_hashtab *elements);
// Parses the prepared text; non-zero on success. The component is laid
// out whether or not the parse succeeded.
KIVO_INTERNAL long layout_parse(t_layout *x);
// Expat's line and description of the last failure (line 0, "" if none).
KIVO_INTERNAL long layout_errorline(t_layout *x);
KIVO_INTERNAL const char *layout_errorstring(t_layout *x);

// A new element (argument order: italic before underline).
KIVO_INTERNAL t_element *element_new(t_symbol *name, t_symbol *format, long link, long bold, long italic,
                                     long underline, t_jrgba *color);
// "#rrggbb" or "rrggbb" in either case; anything else is opaque black.
KIVO_INTERNAL void layout_hexcolorstring2jrgba(const char *text, t_jrgba *color);
// Plain text to markup: "&", "<", ">" become character references. The
// result is a new block the caller frees with sysmem_freeptr.
KIVO_INTERNAL void markup_escapedtext_util(const char *text, char **result);
// Collapses every run of white space to one space, in place; with
// dropleading a leading run goes entirely.
KIVO_INTERNAL void layout_fix_whitespace(char *text, long dropleading);
KIVO_INTERNAL void layout_fonttag_free(t_fonttag *tag);

// The Expat callbacks, callable directly.
KIVO_INTERNAL void layout_parse_start_element(t_layout *x, const char *name, const char **attributes);
KIVO_INTERNAL void layout_parse_end_element(t_layout *x, const char *name);
KIVO_INTERNAL void layout_parse_char(t_layout *x, const char *data, int length);

KIVO_END_C

// A font of the family and style whose characters are `size` points high.
KIVO_INTERNAL juce::Font markup_font(const char *face, float size, int styleFlags);
// The font and colour of the next run.
KIVO_INTERNAL juce::Font layout_current_font(t_layout *x, bool forlink);
KIVO_INTERNAL juce::Colour layout_current_color(t_layout *x, bool forlink);

// Shows a HypertextComponent, optionally in a viewport, on a background
// colour, and sends "action" with a clicked link's target (a UTF-8 C
// string) to its owner object.
class KIVO_INTERNAL MarkupComponent : public juce::Component, public HypertextComponent::Listener {
public:
    // owner: receives "action"; not owned; may be null.
    MarkupComponent(t_object *owner, bool withViewport);
    ~MarkupComponent() override;

    void setBorderSize(int size);
    int getBorderSize() const { return borderSize; }
    void setBackgroundColor(juce::Colour colour) { backgroundColour = colour; }
    juce::Colour getBackgroundColor() const { return backgroundColour; }
    HypertextComponent *getLayout() const { return hypertext.get(); }
    juce::Viewport *getViewport() const { return viewport.get(); }
    t_object *getOwner() const { return owner; }

    void paint(juce::Graphics &g) override;
    void resized() override;
    void linkClicked(HypertextComponent *, juce::String &href) override;

private:
    t_object *owner;
    std::unique_ptr<HypertextComponent> hypertext; // child (or the viewport's viewed component)
    int borderSize = 2;
    std::unique_ptr<juce::Viewport> viewport; // child, or null
    juce::Colour backgroundColour{juce::Colours::transparentBlack};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MarkupComponent)
};

#endif
