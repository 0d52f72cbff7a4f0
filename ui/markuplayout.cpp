/*
 * The markup layout engine and MarkupComponent (ui/markuplayout.h).
 *
 * How a parse runs: Expat calls the three handlers below in document
 * order. Character data collects in the plain-text buffer, or in the
 * link-text buffer while a link or user element is open; every tag first
 * flushes the plain text to the component as one run in the current style.
 * A link's run is appended at its end tag. The style is the font stack
 * (face, size, colour: the topmost entry that gives each wins) and three
 * depth counters (bold, italic, underline).
 */
#include "ui/markuplayout.h"

#include <expat.h>

#include <strings.h>

#include <cstring>
#include <string>

#include "kernel/obex_internal.h"
#include "kivo/jgraphics_juce.h"
#include "prefs/translation.h"
#include "ui/characterheightfont.h"

namespace {

using kivo::obex::as_method;

t_class *s_layout_class = nullptr;

// The longest content any markup buffer keeps, one byte below MARKUP_BUFSIZE to leave room for the
// terminating zero; every append below is capped at this length.
constexpr size_t kMarkupMax = MARKUP_BUFSIZE - 1;

// How many of the first n bytes of s can be kept without cutting a UTF-8
// character in two.
size_t mk_utf8_fit(const char *s, size_t n) {
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return n;
}

// Appends up to len bytes of src to the zero-terminated buffer, keeping it
// within 2,047 bytes; what does not fit is dropped. Answers whether all fit.
bool mk_buf_append(char *buf, const char *src, size_t len) {
    // Relies on buf never holding more than kMarkupMax bytes, which holds as long as every write
    // to these buffers goes through this function.
    const size_t have = std::strlen(buf);
    const size_t room = kMarkupMax - have;
    size_t take = len;
    if (take > room) take = mk_utf8_fit(src, room);
    std::memcpy(buf + have, src, take);
    buf[have + take] = 0;
    return take == len;
}

// Replaces the buffer's content; a null source leaves it empty.
void mk_buf_set(char *buf, const char *src) {
    buf[0] = 0;
    if (src) mk_buf_append(buf, src, std::strlen(src));
}

void mk_lower_ascii(char *s) {
    for (; *s; ++s)
        if (*s >= 'A' && *s <= 'Z') *s = static_cast<char>(*s - 'A' + 'a');
}

// Tags are compared in lower case, so "<B>" and "<b>" select the same branch and the same element
// in the elements table. The name is copied into a 512-byte local buffer before lowering.
t_symbol *mk_tag_symbol(const char *name) {
    char buf[512];
    strncpy_zero(buf, name ? name : "", sizeof buf);
    mk_lower_ascii(buf);
    return gensym(buf);
}

// An all-zero colour counts as "not given", so a font tag or element asking for fully transparent
// black inherits the colour from below instead.
bool mk_colour_given(const t_jrgba &c) { return c.red != 0 || c.green != 0 || c.blue != 0 || c.alpha != 0; }

int mk_hexdigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Null whenever no component is attached, so parsing still tracks style but appends nothing.
HypertextComponent *mk_hypertext(t_layout *x) { return x->component ? x->component->getLayout() : nullptr; }

t_fonttag *mk_fonttag_new(t_symbol *face, int32_t size, const t_jrgba &color) {
    auto *t = reinterpret_cast<t_fonttag *>(sysmem_newptrclear(sizeof(t_fonttag)));
    t->face = face;
    t->size = size;
    t->color = color;
    return t;
}

// The stack's top is index 0; null only before the first initparsing.
t_fonttag *mk_fontstack_top(t_layout *x) {
    return x->fontstack ? static_cast<t_fonttag *>(linklist_getindex(x->fontstack, 0)) : nullptr;
}

// Resolves each property once, at push time: an unset face (null or empty), a negative size or an
// ungiven colour is copied from the entry below. For example, with a base entry of size 12, a
// <font color=...> entry pushed with size -1 gets in_size 12, so reading the style never has to
// walk the stack.
void mk_fontstack_push(t_layout *x, t_fonttag *t) {
    const t_fonttag *below = mk_fontstack_top(x);
    t->in_face = t->face && t->face->name[0] ? t->face : below ? below->in_face : nullptr;
    t->in_size = t->size >= 0 ? t->size : below ? below->in_size : -1;
    t->in_color = mk_colour_given(t->color) ? t->color : below ? below->in_color : t_jrgba{0, 0, 0, 0};
    linklist_insertindex(x->fontstack, t, 0);
}

// Sends the pending plain text in the style in force now, which is why each start and end tag
// calls this before it changes the style.
void mk_flush_plain(t_layout *x) {
    if (!x->plaintext[0]) return;
    if (HypertextComponent *h = mk_hypertext(x))
        h->appendText(juce::String::fromUTF8(x->plaintext), layout_current_font(x, false),
                      layout_current_color(x, false));
    x->plaintext[0] = 0;
}

void mk_append_link(t_layout *x, const juce::Font &font, const juce::Colour &colour) {
    if (HypertextComponent *h = mk_hypertext(x))
        h->appendLink(juce::String::fromUTF8(x->linktext), juce::String::fromUTF8(x->href),
                      juce::String::fromUTF8(x->title), font, colour);
}

// The element's format with the content in place of its one "%s". The
// format comes from a patcher, so it is never handed to printf: "%%" is
// one percent sign, a second "%s" and any other directive stay as written.
void mk_format_target(char *out, const char *format, const char *content) {
    // Output goes through mk_buf_append, so a long result is cut at kMarkupMax. Example: format
    // "100%% %s %s" with content "x" gives "100% x %s".
    out[0] = 0;
    bool used = false;
    for (const char *p = format; *p;) {
        if (p[0] == '%' && p[1] == '%') {
            mk_buf_append(out, "%", 1);
            p += 2;
        } else if (!used && p[0] == '%' && p[1] == 's') {
            mk_buf_append(out, content, std::strlen(content));
            used = true;
            p += 2;
        } else {
            mk_buf_append(out, p, 1);
            ++p;
        }
    }
}

void XMLCALL mk_expat_start(void *ud, const XML_Char *name, const XML_Char **atts) {
    layout_parse_start_element(static_cast<t_layout *>(ud), name, atts);
}
void XMLCALL mk_expat_end(void *ud, const XML_Char *name) {
    layout_parse_end_element(static_cast<t_layout *>(ud), name);
}
void XMLCALL mk_expat_char(void *ud, const XML_Char *s, int len) {
    layout_parse_char(static_cast<t_layout *>(ud), s, len);
}

// Frees what one parse owns: the Expat parser, the wrapped text and every font tag with the stack
// list. The elements table is not freed here. Called by both initparsing and layout_free, so a
// repeated parse starts from nothing.
void mk_release_parse(t_layout *x) {
    if (x->parser) XML_ParserFree(x->parser);
    x->parser = nullptr;
    if (x->text) sysmem_freeptr(x->text);
    x->text = nullptr;
    if (x->fontstack) {
        while (linklist_getsize(x->fontstack) > 0) {
            auto *t = static_cast<t_fonttag *>(linklist_getindex(x->fontstack, 0));
            linklist_chuckindex(x->fontstack, 0);
            layout_fonttag_free(t);
        }
        object_free(x->fontstack);
        x->fontstack = nullptr;
    }
}

void *mk_layout_create() { return layout_new(); }

} // namespace

// ---- class and configuration

void layout_initclass(void) {
    // Idempotent: layout_new calls it each time and only the first call creates the class.
    if (s_layout_class) return;
    t_class *c = class_new("layout", as_method(mk_layout_create), as_method(layout_free), sizeof(t_layout), nullptr,
                           0);
    // Each method is registered AT_CANT, so it is reached from C calls, not from typed messages.
    class_addmethod(c, as_method(layout_setcomponent), "setcomponent", AT_CANT, 0);
    class_addmethod(c, as_method(layout_setjustification), "setjustification", AT_CANT, 0);
    class_addmethod(c, as_method(layout_setinitialfont), "setinitialfont", AT_CANT, 0);
    class_addmethod(c, as_method(layout_setlinkstyle), "setlinkstyle", AT_CANT, 0);
    class_addmethod(c, as_method(layout_setbgcolor), "setbgcolor", AT_CANT, 0);
    class_addmethod(c, as_method(layout_initparsing), "initparsing", AT_CANT, 0);
    class_addmethod(c, as_method(layout_parse), "parse", AT_CANT, 0);
    class_register(gensym("nobox"), c);
    s_layout_class = c;
}

t_layout *layout_new(void) {
    layout_initclass();
    auto *x = static_cast<t_layout *>(object_alloc(s_layout_class));
    if (!x) return nullptr;
    // object_alloc clears only what it knows of; the buffers start empty.
    std::memset(reinterpret_cast<char *>(x) + sizeof(t_object), 0, sizeof(t_layout) - sizeof(t_object));
    // The initial face is the empty symbol, which mk_fontstack_push treats as "no face given".
    x->initialface = gensym("");
    return x;
}

void layout_free(t_layout *x) {
    if (!x) return;
    mk_release_parse(x);
}

void layout_setcomponent(t_layout *x, MarkupComponent *component) { x->component = component; }

// The code is kept even without a component: 1 centres, 2 right-aligns and any other value
// left-aligns.
void layout_setjustification(t_layout *x, long code) {
    x->justification = code;
    HypertextComponent *h = mk_hypertext(x);
    if (!h) return;
    if (code == 1)
        h->setJustification(juce::Justification::centred);
    else if (code == 2)
        h->setJustification(juce::Justification::right);
    else
        h->setJustification(juce::Justification::left);
}

// Takes effect at the next initparsing, which pushes these values as the base of the font stack; a
// null colour keeps the previous one.
void layout_setinitialfont(t_layout *x, t_symbol *face, long size, t_jrgba *color) {
    x->initialface = face ? face : gensym("");
    x->initialsize = size;
    if (color) x->initialcolor = *color;
}

// Link bold and underline replace the tag depths for anchors and link elements; see
// layout_current_font.
void layout_setlinkstyle(t_layout *x, long bold, long underline, t_jrgba *color) {
    x->linkbold = bold;
    x->linkunderline = underline;
    if (color) x->linkcolor = *color;
}

// Applied straight to the component, not stored, so with no component attached the call has no
// effect.
void layout_setbgcolor(t_layout *x, t_jrgba *color) {
    if (x->component && color) x->component->setBackgroundColor(juce_color_from_jrgba(*color));
}

// ---- parsing

void layout_initparsing(t_layout *x, const char *text, t_hashtab *elements) {
    // Drops any previous parser and font stack so that the state of one parse never carries into
    // the next.
    mk_release_parse(x);
    if (!text) text = "";
    x->parser = XML_ParserCreate(nullptr);
    XML_SetUserData(x->parser, x);
    XML_SetElementHandler(x->parser, mk_expat_start, mk_expat_end);
    XML_SetCharacterDataHandler(x->parser, mk_expat_char);
    // The wrapper "<foo>" and "</foo>" adds 11 bytes plus the terminator, within the 16 extra.
    // Wrapping makes bare text and several top-level tags one well-formed document with a single
    // root.
    const size_t size = std::strlen(text) + 16;
    x->text = static_cast<char *>(sysmem_newptr(static_cast<long>(size)));
    std::snprintf(x->text, size, "<foo>%s</foo>", text);
    x->href[0] = x->linktext[0] = x->plaintext[0] = x->title[0] = 0;
    x->bold_depth = x->italic_depth = x->underline_depth = x->anchor_depth = x->msglink_depth = 0;
    x->current_element = nullptr;
    x->fontstack = linklist_new();
    // The base entry, built from the initial font, is never popped by a </font> (see
    // layout_parse_end_element), so the stack is never empty during a parse.
    mk_fontstack_push(x, mk_fonttag_new(x->initialface, static_cast<int32_t>(x->initialsize), x->initialcolor));
    // The table is only borrowed: mk_release_parse never frees it, so it must outlive the parse.
    x->elements = elements;
    if (x->component) {
        if (juce::Viewport *v = x->component->getViewport()) v->setViewPosition(0, 0);
        // Scrolled to the top and emptied before new content is appended.
        x->component->getLayout()->clear();
    }
}

long layout_parse(t_layout *x) {
    // Without a prior initparsing there is nothing to parse, and 0 is answered as for a failed
    // parse.
    if (!x->parser || !x->text) return 0;
    HypertextComponent *h = mk_hypertext(x);
    // Layout is suspended for the many appends of one parse; the re-enable goes through a
    // SafePointer, so it is skipped if the component is deleted while the handlers run.
    juce::Component::SafePointer<HypertextComponent> watch(h);
    if (h) h->setLayoutSuspended(true);
    // The whole text is given in one final call, so each handler runs before this returns; the
    // answer is Expat's status, nonzero on success.
    const long status = XML_Parse(x->parser, x->text, static_cast<int>(std::strlen(x->text)), 1);
    if (watch) watch->setLayoutSuspended(false);
    return status;
}

// Meaningful after a failed layout_parse, while the parser is still held.
long layout_errorline(t_layout *x) {
    return x->parser ? static_cast<long>(XML_GetCurrentLineNumber(x->parser)) : 0;
}

const char *layout_errorstring(t_layout *x) {
    if (!x->parser) return "";
    const XML_LChar *s = XML_ErrorString(XML_GetErrorCode(x->parser));
    return s ? s : "";
}

// Plain text is flushed before the tag takes effect, so text before "<b>" stays plain.
void layout_parse_start_element(t_layout *x, const char *name, const char **atts) {
    t_symbol *tag = mk_tag_symbol(name);
    mk_flush_plain(x);
    const char *n = tag->name;
    if (!std::strcmp(n, "b")) {
        ++x->bold_depth;
    } else if (!std::strcmp(n, "i")) {
        ++x->italic_depth;
    } else if (!std::strcmp(n, "u")) {
        ++x->underline_depth;
    } else if (!std::strcmp(n, "a")) {
        ++x->anchor_depth;
        // A new anchor starts with empty link text and title.
        x->linktext[0] = x->title[0] = 0;
        // An anchor without href links to nothing rather than to the
        // previous anchor's target.
        x->href[0] = 0;
        // Attributes come as name/value pairs ending at a null name. href is matched without
        // regard to case, title only in lower case.
        for (const char **a = atts; a && a[0]; a += 2) {
            if (!strcasecmp(a[0], "href"))
                mk_buf_set(x->href, a[1]);
            else if (!std::strcmp(a[0], "title"))
                mk_buf_set(x->title, a[1]);
        }
    } else if (!std::strcmp(n, "font")) {
        // Starts with every property unset, so a <font> with no attributes just repeats the style
        // below it.
        t_fonttag *t = mk_fonttag_new(gensym(""), -1, t_jrgba{0, 0, 0, 0});
        for (const char **a = atts; a && a[0]; a += 2) {
            if (!std::strcmp(a[0], "face"))
                t->face = gensym(a[1]);
            else if (!std::strcmp(a[0], "size"))
                t->size = static_cast<int32_t>(std::strtol(a[1], nullptr, 10));
            else if (!std::strcmp(a[0], "color"))
                layout_hexcolorstring2jrgba(a[1], &t->color);
        }
        mk_fontstack_push(x, t);
    } else if (!std::strcmp(n, "link")) {
        ++x->msglink_depth;
        // A message link's target is "link " followed by "name value " for each attribute, values
        // as mayquote gives them, kept within kMarkupMax.
        mk_buf_set(x->href, "link ");
        for (const char **a = atts; a && a[0]; a += 2) {
            mk_buf_append(x->href, a[0], std::strlen(a[0]));
            mk_buf_append(x->href, " ", 1);
            const char *v = mayquote(a[1]);
            mk_buf_append(x->href, v, std::strlen(v));
            mk_buf_append(x->href, " ", 1);
        }
        x->linktext[0] = x->title[0] = 0;
    } else if (x->elements) {
        t_element *e = nullptr;
        if (hashtab_lookup(x->elements, tag, reinterpret_cast<t_object **>(&e)) == KIVO_ERR_NONE && e) {
            x->linktext[0] = x->title[0] = 0;
            // Only one custom element is tracked: a nested one replaces the outer, and its end
            // clears both.
            x->current_element = e;
            if (e->bold) ++x->bold_depth;
            if (e->italic) ++x->italic_depth;
            if (e->underline) ++x->underline_depth;
        }
    }
}

void layout_parse_char(t_layout *x, const char *data, int length) {
    if (!data || length <= 0) return;
    std::string piece(data, static_cast<size_t>(length));
    // White-space runs collapse to single spaces before buffering, and a leading run is kept as
    // one space.
    layout_fix_whitespace(piece.data(), 0);
    const char *p = piece.c_str();
    size_t left = std::strlen(p);
    // Text inside an anchor, a link or a custom element collects for the link or element run
    // appended at its end tag, and is silently cut at kMarkupMax.
    const bool linking = x->anchor_depth > 0 || x->msglink_depth > 0 || x->current_element;
    char *buf = linking ? x->linktext : x->plaintext;
    // Expat may hand one run of white space over in several pieces (at
    // every line end): the run still shows as one space.
    const size_t have = std::strlen(buf);
    // Skips the space only when the buffer already ends with one, so "a\n  b" arriving in pieces
    // still shows "a b".
    if (p[0] == ' ' && have > 0 && buf[have - 1] == ' ') ++p, --left;
    if (linking) {
        mk_buf_append(x->linktext, p, left);
        return;
    }
    // Plain text is shown however long it is: a full buffer goes to the
    // component as a run of its own, cut at a space where there is one.
    while (left > 0) {
        const size_t have = std::strlen(x->plaintext);
        if (have + left <= kMarkupMax) {
            mk_buf_append(x->plaintext, p, left);
            return;
        }
        // When the piece overflows, the buffer is filled only up to just after the last space that
        // fits, then flushed. If none fits and the buffer already holds text, cut is 0, so the
        // buffer is flushed alone and the loop retries with the whole room.
        size_t take = kMarkupMax - have;
        size_t cut = take;
        while (cut > 0 && p[cut - 1] != ' ') --cut;
        // An empty buffer with no space in reach would never progress by spaces, so the run is cut
        // at the last whole UTF-8 character instead.
        if (cut == 0 && have == 0) cut = mk_utf8_fit(p, take);
        mk_buf_append(x->plaintext, p, cut);
        mk_flush_plain(x);
        p += cut;
        left -= cut;
    }
}

void layout_parse_end_element(t_layout *x, const char *name) {
    t_symbol *tag = mk_tag_symbol(name);
    mk_flush_plain(x);
    const char *n = tag->name;
    HypertextComponent *h = mk_hypertext(x);
    // Each counter stops at zero, so an unmatched end tag cannot make a style negative.
    if (!std::strcmp(n, "b")) {
        if (x->bold_depth > 0) --x->bold_depth;
    } else if (!std::strcmp(n, "i")) {
        if (x->italic_depth > 0) --x->italic_depth;
    } else if (!std::strcmp(n, "u")) {
        if (x->underline_depth > 0) --x->underline_depth;
    } else if (!std::strcmp(n, "a")) {
        if (x->anchor_depth > 0) {
            --x->anchor_depth;
            // The anchor run takes the link bold, underline and colour, with the current face,
            // size and italic.
            mk_append_link(x, layout_current_font(x, true), layout_current_color(x, true));
        }
    } else if (!std::strcmp(n, "br")) {
        // A line break is appended at the end tag only, so "<br/>" and "<br></br>" each give one
        // break.
        if (h) h->appendText("\r", layout_current_font(x, false), layout_current_color(x, false));
    } else if (!std::strcmp(n, "font")) {
        // Needs two or more entries so the base entry from initparsing always stays.
        if (linklist_getsize(x->fontstack) >= 2) {
            auto *t = static_cast<t_fonttag *>(linklist_getindex(x->fontstack, 0));
            linklist_chuckindex(x->fontstack, 0);
            layout_fonttag_free(t);
        }
    } else if (!std::strcmp(n, "link")) {
        if (x->msglink_depth > 0) {
            --x->msglink_depth;
            x->title[0] = 0;
            mk_append_link(x, layout_current_font(x, true), layout_current_color(x, true));
        }
    } else if (x->current_element && tag == x->current_element->name) {
        t_element *e = x->current_element;
        if (e->link) {
            // The target is the element's format with the collected text in its "%s"; with no
            // format the text itself is the target.
            mk_format_target(x->href, e->format ? e->format->name : "%s", x->linktext);
            x->title[0] = 0;
            // The font follows the element's bold, italic and underline (forlink false), the
            // colour the element's or the link colour.
            mk_append_link(x, layout_current_font(x, false), layout_current_color(x, true));
        } else if (h) {
            // Trailing spaces, left by the white-space collapse, are trimmed from a non-link
            // element's text.
            h->appendText(juce::String::fromUTF8(x->linktext).trimCharactersAtEnd(" "),
                          layout_current_font(x, false), layout_current_color(x, false));
        }
        if (e->bold && x->bold_depth > 0) --x->bold_depth;
        if (e->italic && x->italic_depth > 0) --x->italic_depth;
        if (e->underline && x->underline_depth > 0) --x->underline_depth;
        x->current_element = nullptr;
    }
}

// ---- style

juce::Font layout_current_font(t_layout *x, bool forlink) {
    // Face and size come from the resolved top entry; a negative size, meaning unset, is passed on
    // as 0.
    const t_fonttag *top = mk_fontstack_top(x);
    t_symbol *face = top ? top->in_face : nullptr;
    const int32_t size = top ? top->in_size : -1;
    const bool bold = forlink ? x->linkbold != 0 : x->bold_depth != 0;
    // Italic comes from the tag depth even for links, since the link style sets no italic.
    const bool italic = x->italic_depth != 0;
    const bool underline = forlink ? x->linkunderline != 0 : x->underline_depth != 0;
    int style = juce::Font::plain;
    if (bold) style |= juce::Font::bold;
    if (italic) style |= juce::Font::italic;
    if (underline) style |= juce::Font::underlined;
    return markup_font(face ? face->name : "", static_cast<float>(size < 0 ? 0 : size), style);
}

juce::Font markup_font(const char *face, float size, int styleFlags) {
    // The drawing layer's fonts find the family's own bold and italic
    // files (or its stand-in's), which the UI library's lookup by family
    // name misses for families the system only substitutes.
    t_jfont *f = jfont_create(face ? face : "",
                              (styleFlags & juce::Font::italic) ? JGRAPHICS_FONT_SLANT_ITALIC : JGRAPHICS_FONT_SLANT_NORMAL,
                              (styleFlags & juce::Font::bold) ? JGRAPHICS_FONT_WEIGHT_BOLD : JGRAPHICS_FONT_WEIGHT_NORMAL,
                              size);
    // The font is copied out before jfont_destroy; if jfont_create fails, a CharacterHeightFont of
    // the same face, size and style is used.
    juce::Font font = f ? f->font : kivo::ui::CharacterHeightFont(face ? face : "", size, styleFlags);
    if (f) jfont_destroy(f);
    font.setUnderline((styleFlags & juce::Font::underlined) != 0);
    return font;
}

// A custom element's own colour wins, then the link colour, then the font stack's resolved colour.
juce::Colour layout_current_color(t_layout *x, bool forlink) {
    t_jrgba c{0, 0, 0, 0};
    if (x->current_element) {
        c = x->current_element->hascolor ? x->current_element->color : x->linkcolor;
    } else if (forlink) {
        c = x->linkcolor;
    } else if (const t_fonttag *top = mk_fontstack_top(x)) {
        c = top->in_color;
    }
    return juce_color_from_jrgba(c);
}

// ---- helpers

t_element *element_new(t_symbol *name, t_symbol *format, long link, long bold, long italic, long underline,
                       t_jrgba *color) {
    auto *e = reinterpret_cast<t_element *>(sysmem_newptrclear(sizeof(t_element)));
    e->name = name;
    e->format = format;
    e->link = link;
    e->bold = bold;
    e->underline = underline;
    e->italic = italic;
    if (color) e->color = *color;
    // hascolor is 1 only for a colour with some non-zero component, which makes
    // layout_current_color use the element's colour over the link colour.
    e->hascolor = mk_colour_given(e->color) ? 1 : 0;
    return e;
}

void layout_hexcolorstring2jrgba(const char *text, t_jrgba *color) {
    if (!color) return;
    // Any text that is not exactly six hex digits after an optional '#' leaves opaque black.
    // Example: "#ff8000" gives red 1.0, green 128/255 (about 0.502) and blue 0.
    color->red = color->green = color->blue = 0;
    color->alpha = 1.0;
    if (!text) return;
    if (*text == '#') ++text;
    if (std::strlen(text) != 6) return;
    int v[6];
    for (int i = 0; i < 6; ++i)
        if ((v[i] = mk_hexdigit(text[i])) < 0) return;
    color->red = (v[0] * 16 + v[1]) / 255.0;
    color->green = (v[2] * 16 + v[3]) / 255.0;
    color->blue = (v[4] * 16 + v[5]) / 255.0;
}

void markup_escapedtext_util(const char *text, char **result) {
    if (!result) return;
    if (!text) text = "";
    std::string out;
    out.reserve(std::strlen(text) + 16);
    for (const char *p = text; *p; ++p) {
        switch (*p) {
        // The three characters that would otherwise open a tag or entity are written as numeric
        // character references.
        case '&': out += "&#0038;"; break;
        case '<': out += "&#0060;"; break;
        case '>': out += "&#0062;"; break;
        default: out += *p;
        }
    }
    *result = static_cast<char *>(sysmem_newptr(static_cast<long>(out.size() + 1)));
    std::memcpy(*result, out.c_str(), out.size() + 1);
}

// Every run of white space becomes one space; with dropleading non-zero a leading run is dropped.
// Example: "  a\n\tb " gives " a b ", or "a b " when dropleading is set.
void layout_fix_whitespace(char *text, long dropleading) {
    if (!text) return;
    const juce::String in = juce::String::fromUTF8(text);
    juce::String out;
    out.preallocateBytes(std::strlen(text));
    bool inSpace = false;
    bool atStart = true;
    for (auto p = in.getCharPointer(); !p.isEmpty();) {
        const juce::juce_wchar c = p.getAndAdvance();
        if (juce::CharacterFunctions::isWhitespace(c)) {
            inSpace = true;
            continue;
        }
        if (inSpace && !(atStart && dropleading)) out += ' ';
        inSpace = false;
        atStart = false;
        out += c;
    }
    if (inSpace && !(atStart && dropleading)) out += ' ';
    // Collapsing never lengthens the text, so it fits where it was.
    std::strcpy(text, out.toRawUTF8());
}

void layout_fonttag_free(t_fonttag *tag) {
    if (tag) sysmem_freeptr(tag);
}

// ---- MarkupComponent

MarkupComponent::MarkupComponent(t_object *o, bool withViewport) : owner(o) {
    // With a viewport the text component is its viewed component, not owned by it (false), since
    // this class frees it itself.
    if (withViewport) {
        viewport = std::make_unique<juce::Viewport>(juce::String());
        addAndMakeVisible(*viewport);
        hypertext = std::make_unique<HypertextComponent>(viewport.get());
        viewport->setViewedComponent(hypertext.get(), false);
        viewport->setWantsKeyboardFocus(false);
    } else {
        hypertext = std::make_unique<HypertextComponent>(nullptr);
        addAndMakeVisible(*hypertext);
    }
    // Link clicks reach linkClicked, which forwards them to the owner.
    hypertext->addLinkListener(this);
}

MarkupComponent::~MarkupComponent() {
    // The listener is removed and the viewed component detached before either object is destroyed,
    // so the viewport never points at freed text.
    hypertext->removeLinkListener(this);
    if (viewport) viewport->setViewedComponent(nullptr, false);
    viewport.reset();
    hypertext.reset();
}

void MarkupComponent::setBorderSize(int size) {
    borderSize = size;
    hypertext->setBorder(size, size);
    resized();
    repaint();
}

void MarkupComponent::paint(juce::Graphics &g) { g.fillAll(backgroundColour); }

void MarkupComponent::resized() {
    if (viewport) viewport->setBounds(0, 0, getWidth(), getHeight());
    // The text component takes the full bounds whether or not it sits in a viewport.
    hypertext->setBounds(0, 0, getWidth(), getHeight());
}

void MarkupComponent::linkClicked(HypertextComponent *, juce::String &href) {
    // The clicked target goes to the owner as its "action" method; with no owner the click is
    // ignored.
    if (owner) object_method(owner, gensym("action"), href.toRawUTF8());
}
