/*
 * Fonts and the legacy font-number table.
 *
 * Typefaces come from font files that the system's font configuration
 * finds by family name; the file is read into memory and handed to the UI
 * library, so that the library's own font scan (which differs between
 * machines and between headless and windowed runs) never decides which
 * typeface a box measures with. A family that the configuration does not
 * really have (it always answers something) is replaced by the fixed
 * stand-in family, DejaVu Sans. "Arial", "Times New Roman" and "Courier
 * New" are read from their metric-compatible Liberation faces, so boxes
 * laid out elsewhere in those families keep their sizes.
 *
 * Invariants:
 * - A resolved typeface is cached for the process under its family (lower
 *   case) and style; the cache only grows.
 * - A font's size is its character height: the library's font height is
 *   size / the typeface's height-to-points factor.
 * - The legacy tables are built once (fontinfo_init or the first
 *   fontinfo_add) and then only read.
 *
 * Main thread for fonts; the typeface cache is locked anyway, since the
 * library's glyph code may be reached from a paint on another thread.
 */
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cmath>
#include <map>
#include <mutex>
#include <string>

#include "graphics/jfont_internal.h"
#include "graphics/jgraphics_internal.h"
#include "platform/fileopen.h"
#include "prefs/preferences.h"
#include "kivo/attr.h"
#include "kivo/post.h"
#include "kivo/symbol.h"
#include "kivo/sysmem.h"

namespace {

const char *const k_standin_family = "DejaVu Sans";

std::string lower(const char *s) {
    std::string out = s ? s : "";
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Families whose own faces are not free, read from the Liberation faces
// drawn to the same metrics.
const char *metric_alias(const std::string &family) {
    if (family == "arial") return "Liberation Sans";
    if (family == "times new roman") return "Liberation Serif";
    if (family == "courier new") return "Liberation Mono";
    return nullptr;
}

std::mutex g_face_lock;
std::map<std::string, juce::Typeface::Ptr> g_faces; // "family|b|i" -> typeface

// The file the font configuration holds for exactly this family, or "".
std::string font_file_for(const char *family, bool bold, bool italic) {
    // The configuration's caches go with the process; releasing them at
    // exit keeps leak checkers quiet about them.
    static bool fc_ready = [] {
        if (FcInit() != FcTrue) return false;
        std::atexit([] { FcFini(); });
        return true;
    }();
    if (!fc_ready || !family || !*family) return {};
    FcPattern *pat = FcPatternCreate();
    if (!pat) return {};
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family));
    FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    FcPattern *match = FcFontMatch(nullptr, pat, &result);
    FcPatternDestroy(pat);
    if (!match) return {};
    std::string file;
    // The configuration substitutes look-alikes for missing families; only
    // a match whose own family names include the one asked for counts.
    bool same_family = false;
    FcChar8 *name = nullptr;
    for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &name) == FcResultMatch; i++)
        if (lower(reinterpret_cast<const char *>(name)) == lower(family)) same_family = true;
    FcChar8 *path = nullptr;
    if (same_family && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
        file = reinterpret_cast<const char *>(path);
    FcPatternDestroy(match);
    return file;
}

// A typeface read from a font file's bytes. The UI library's own typeface
// from memory first builds its list of every font on the system (it opens
// each file: a quarter of a billion instructions, once per process), which
// a face already found by the font configuration never needs. This one
// loads its glyphs as the library's does, from the same outlines with the
// same arithmetic (unhinted, unscaled, in units of the face's ascent plus
// descent, kerning pairs to every character of the face), so that text
// measures and draws the same.
class MemoryFace : public juce::CustomTypeface {
public:
    // Null when the bytes are not a font.
    static juce::Typeface::Ptr open(std::string bytes) {
        FT_Library lib = library();
        if (!lib || bytes.empty()) return nullptr;
        juce::ReferenceCountedObjectPtr<MemoryFace> t(new MemoryFace(std::move(bytes)));
        if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte *>(t->bytes_.data()),
                               static_cast<FT_Long>(t->bytes_.size()), 0, &t->face_) != 0) {
            t->face_ = nullptr;
            return nullptr;
        }
        if (FT_Select_Charmap(t->face_, ft_encoding_unicode) != 0 && t->face_->num_charmaps > 0)
            FT_Set_Charmap(t->face_, t->face_->charmaps[0]);
        const FT_Face f = t->face_;
        if (f->ascender - f->descender == 0) return nullptr;
        t->setCharacteristics(f->family_name, f->style_name,
                              static_cast<float>(f->ascender) / static_cast<float>(f->ascender - f->descender), L' ');
        return t.get();
    }
    ~MemoryFace() override {
        if (face_) FT_Done_Face(face_);
    }

    bool loadGlyphIfPossible(juce::juce_wchar character) override {
        if (!face_) return false;
        const FT_UInt index = FT_Get_Char_Index(face_, static_cast<FT_ULong>(character));
        if (FT_Load_Glyph(face_, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM | FT_LOAD_NO_HINTING) != 0 ||
            face_->glyph->format != ft_glyph_format_outline)
            return false;
        const float scale = 1.0f / static_cast<float>(face_->ascender - face_->descender);
        juce::Path shape;
        if (!outline_path(shape, face_->glyph->outline, scale)) return false;
        addGlyph(character, shape, static_cast<float>(face_->glyph->metrics.horiAdvance) * scale);
        if (face_->face_flags & FT_FACE_FLAG_KERNING) add_kerning(static_cast<juce::uint32>(character), index);
        return true;
    }

private:
    explicit MemoryFace(std::string bytes) : juce::CustomTypeface(), bytes_(std::move(bytes)) {}

    // One library for the process, kept until exit: faces may be released
    // by the UI library's font cache at any time before.
    static FT_Library library() {
        static FT_Library lib = [] {
            FT_Library l = nullptr;
            return FT_Init_FreeType(&l) == 0 ? l : nullptr;
        }();
        return lib;
    }

    static bool outline_path(juce::Path &dest, const FT_Outline &outline, float sx) {
        const float sy = -sx;
        const auto *tags = outline.tags;
        const auto *pts = outline.points;
        auto tag = [&](int i) { return FT_CURVE_TAG(tags[i]); };
        for (int c = 0; c < outline.n_contours; ++c) {
            const int start = c == 0 ? 0 : outline.contours[c - 1] + 1;
            const int end = outline.contours[c];
            for (int p = start; p <= end; ++p) {
                const float x = sx * static_cast<float>(pts[p].x), y = sy * static_cast<float>(pts[p].y);
                if (p == start) {
                    if (tag(p) == FT_CURVE_TAG_CONIC) {
                        float x2 = sx * static_cast<float>(pts[end].x), y2 = sy * static_cast<float>(pts[end].y);
                        if (tag(end) != FT_CURVE_TAG_ON) {
                            x2 = (x + x2) * 0.5f;
                            y2 = (y + y2) * 0.5f;
                        }
                        dest.startNewSubPath(x2, y2);
                    } else {
                        dest.startNewSubPath(x, y);
                    }
                }
                if (tag(p) == FT_CURVE_TAG_ON) {
                    if (p != start) dest.lineTo(x, y);
                } else if (tag(p) == FT_CURVE_TAG_CONIC) {
                    const int next = p == end ? start : p + 1;
                    float x2 = sx * static_cast<float>(pts[next].x), y2 = sy * static_cast<float>(pts[next].y);
                    if (tag(next) == FT_CURVE_TAG_CONIC) {
                        x2 = (x + x2) * 0.5f;
                        y2 = (y + y2) * 0.5f;
                    } else {
                        ++p;
                    }
                    dest.quadraticTo(x, y, x2, y2);
                } else if (tag(p) == FT_CURVE_TAG_CUBIC) {
                    const int n1 = p + 1, n2 = p == end - 1 ? start : p + 2;
                    if (p >= end || tag(n1) != FT_CURVE_TAG_CUBIC || tag(n2) != FT_CURVE_TAG_ON) return false;
                    dest.cubicTo(x, y, sx * static_cast<float>(pts[n1].x), sy * static_cast<float>(pts[n1].y),
                                 sx * static_cast<float>(pts[n2].x), sy * static_cast<float>(pts[n2].y));
                    p += 2;
                }
            }
            dest.closeSubPath();
        }
        return true;
    }

    void add_kerning(juce::uint32 character, FT_UInt index) {
        const auto height = static_cast<float>(face_->ascender - face_->descender);
        FT_UInt right = 0;
        FT_ULong code = FT_Get_First_Char(face_, &right);
        while (right != 0) {
            FT_Vector k;
            if (FT_Get_Kerning(face_, index, right, ft_kerning_unscaled, &k) == 0 && k.x != 0)
                addKerningPair(static_cast<juce::juce_wchar>(character), static_cast<juce::juce_wchar>(code),
                               static_cast<float>(k.x) / height);
            code = FT_Get_Next_Char(face_, code, &right);
        }
    }

    std::string bytes_; // FreeType reads the face from these while it is open
    FT_Face face_ = nullptr;
};

juce::Typeface::Ptr load_face(const std::string &file) {
    std::string data;
    if (file.empty() || kivo::platform::read_regular(file, data) != 0 || data.empty()) return nullptr;
    juce::Typeface::Ptr face = MemoryFace::open(std::move(data));
    if (face && face->getName().isEmpty()) return nullptr; // the file did not load as a font
    return face;
}

// The process-wide font scale; sizes are multiplied by it when set.
const double s_jgraphics_fontscale = 1.0;
double font_scale() { return s_jgraphics_fontscale; }

float points_for(double size) {
    auto points = static_cast<float>(size * font_scale());
    if (!(points >= 0.1f)) points = 0.1f; // NaN too
    if (points > 10000.0f) points = 10000.0f;
    return points;
}

void apply_size(t_jfont *f, double size) {
    f->size = std::isfinite(size) ? size : 0;
    f->font = f->font.withPointHeight(points_for(size));
}

// Rebuilds the font's typeface for its family and style, keeping its size
// and underline.
void apply_face(t_jfont *f) {
    const bool underline = f->font.isUnderlined();
    juce::Typeface::Ptr face = kivo::graphics::typeface_for(f->family->name, f->weight != 0, f->slant != 0);
    if (!face) return;
    f->font = juce::Font(face);
    f->font.setUnderline(underline);
    apply_size(f, f->size);
}

// Process-wide switches of text rendering.
long s_native_text_rendering = 0;
long s_debug_repaints = 0;
long s_coalesce_repaints = 0;
long s_repaints_from_main_thread = 1;
float s_max_subpixel_height = 0;

char s_platform_fontname[128] = "";

// ---- legacy font numbers

struct FontNumber {
    long number;
    t_symbol *name;
};
bool g_fontinfo_ready = false;
std::map<long, FontNumber> g_by_number;
std::map<std::string, FontNumber> g_by_name;

struct FontRow {
    short number;
    const char *name;
};
#include "graphics/fontinfo_table.inc"

void fontinfo_enter(long number, t_symbol *name) {
    if (!name) return;
    FontNumber rec{number, name};
    g_by_number[number] = rec;
    g_by_name[lower(name->name)] = rec;
}

} // namespace

namespace kivo::graphics {

juce::Typeface::Ptr typeface_from_file(const std::string &file) { return load_face(file); }

juce::Typeface::Ptr typeface_for(const char *family, bool bold, bool italic) {
    std::string key = lower(family) + (bold ? "|b" : "|") + (italic ? "|i" : "|");
    std::lock_guard<std::mutex> lock(g_face_lock);
    auto it = g_faces.find(key);
    if (it != g_faces.end()) return it->second;
    const char *alias = metric_alias(lower(family));
    juce::Typeface::Ptr face = load_face(font_file_for(alias ? alias : family, bold, italic));
    if (!face) face = load_face(font_file_for(k_standin_family, bold, italic));
    if (!face) face = load_face(font_file_for(k_standin_family, false, false));
    if (!face) {
        // Without the stand-in family installed, whatever the library finds.
        int style = (bold ? juce::Font::bold : 0) | (italic ? juce::Font::italic : 0);
        face = juce::Font(juce::Font::getDefaultSansSerifFontName(), 12.0f, style).getTypefacePtr();
    }
    g_faces[key] = face;
    return face;
}

} // namespace kivo::graphics

extern "C" {

t_jfont *jfont_create(const char *family, t_jgraphics_font_slant slant,
                      t_jgraphics_font_weight weight, double size) {
    juce::Typeface::Ptr face =
        kivo::graphics::typeface_for(family ? family : "", weight != 0, slant != 0);
    if (!face) return nullptr;
    auto *f = new (std::nothrow) _jfont;
    if (!f) return nullptr;
    f->font = juce::Font(face);
    f->family = gensym(family ? family : "");
    f->slant = slant != 0;
    f->weight = weight != 0;
    apply_size(f, size);
    return f;
}

t_jfont *jfont_create_from_kivofont(short number, short size) {
    t_symbol *name = fontinfo_getname(number);
    const char *family = (name && *name->name) ? name->name : "Courier";
    return jfont_create(family, JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_NORMAL, size);
}

t_jfont *jfont_reference(t_jfont *font) {
    if (font) font->refCount++;
    return font;
}

void jfont_destroy(t_jfont *font) {
    if (font && --font->refCount == 0) delete font;
}

long jfont_isequalto(t_jfont *a, t_jfont *b) {
    return a && b && a->font == b->font ? 1 : 0;
}

void jfont_set_family(t_jfont *font, t_symbol *family) {
    if (!font || !family) return;
    font->family = family;
    apply_face(font);
}

t_symbol *jfont_get_family(t_jfont *font) { return font ? font->family : gensym(""); }

void jfont_set_slant(t_jfont *font, t_jgraphics_font_slant slant) {
    if (!font) return;
    font->slant = slant == 1;
    apply_face(font);
}

void jfont_set_weight(t_jfont *font, t_jgraphics_font_weight weight) {
    if (!font) return;
    font->weight = weight == 1;
    apply_face(font);
}

void jfont_set_underline(t_jfont *font, long underline) {
    if (font) font->font.setUnderline((underline & 0xff) != 0);
}

long jfont_get_underline(t_jfont *font) { return font && font->font.isUnderlined() ? 1 : 0; }
long jfont_get_slant(t_jfont *font) { return font ? font->slant : 0; }
long jfont_get_weight(t_jfont *font) { return font ? font->weight : 0; }
double jfont_get_font_size(t_jfont *font) { return font ? font->size : 0; }

void jfont_set_font_size(t_jfont *font, double size) {
    if (font) apply_size(font, size);
}

void jfont_extents(t_jfont *font, t_jgraphics_font_extents *extents) {
    if (!font || !extents) return;
    extents->ascent = font->font.getAscent();
    extents->descent = font->font.getDescent();
    extents->height = font->font.getHeight();
    extents->greatest_x_advance = 0;
    extents->greatest_y_advance = 0;
}

void jfont_text_measure(t_jfont *font, const char *utf8, double *width, double *height) {
    if (!font) return;
    if (height) *height = font->font.getHeight();
    if (width && utf8) *width = font->font.getStringWidthFloat(juce::String::fromUTF8(utf8));
}

void jfont_text_measuretext_wrapped(t_jfont *font, const char *utf8, double wrapwidth,
                                    long includeblanks, double *width, double *height,
                                    long *numlines) {
    if (!font) return;
    t_jtextlayout *layout = jtextlayout_create();
    if (!layout) return;
    jtextlayout_set(layout, utf8, font, 0, 0, wrapwidth, 100, JGRAPHICS_TEXT_JUSTIFICATION_LEFT,
                    static_cast<t_jgraphics_textlayout_flags>(0));
    jtextlayout_measuretext(layout, 0, -1, includeblanks, width, height, numlines);
    jtextlayout_destroy(layout);
}

double jfont_get_heighttocharheightratio(t_jfont *font) {
    if (!font) return 1.0;
    juce::Typeface::Ptr face = font->font.getTypefacePtr();
    if (!face) return 1.0;
    double factor = face->getHeightToPointsFactor();
    return factor > 0 ? 1.0 / factor : 1.0;
}

// ---- legacy font numbers

// Whether legacy text is checked for its encoding: the application's
// setting "checkencoding", on at every start (it is not saved).
static char s_fontinfo_checkencoding = 1;

void fontinfo_init(void) {
    if (g_fontinfo_ready) return;
    g_fontinfo_ready = true;
    preferences_defineoption("checkencoding", "Check Encoding of Legacy Text", "Patching", &s_fontinfo_checkencoding,
                             nullptr, PREFERENCES_FLAG_HIDDEN | PREFERENCES_FLAG_NOSAVE);
    for (const auto &row : k_fontinfo_table) fontinfo_enter(row.number, gensym(row.name));
    fontinfo_enter(3, gensym("Geneva"));
}

void fontinfo_add(void *, long number, t_symbol *name) {
    fontinfo_init();
    fontinfo_enter(number, name);
}

t_symbol *fontinfo_getname(short number) {
    if (g_fontinfo_ready) {
        auto it = g_by_number.find(number);
        if (it != g_by_number.end()) return it->second.name;
    }
    t_symbol *system = fontinfo_getname_altura(static_cast<unsigned>(number));
    if (system && *system->name) return system;
    return gensym("Arial");
}

// No system here registers fonts under classic numbers.
t_symbol *fontinfo_getname_altura(unsigned) { return gensym(""); }

long fontinfo_getnumber(t_symbol *name) {
    if (!g_fontinfo_ready || !name) return -1;
    auto it = g_by_name.find(lower(name->name));
    return it == g_by_name.end() ? -1 : it->second.number;
}

double fontinfo_getsize(long size) { return static_cast<double>(size) * font_scale(); }

} // extern "C"

extern "C" {

void jfont_get_em_dimensions(t_jfont *font, double *width, double *height) {
    if (!font) return;
    juce::Typeface::Ptr face = font->font.getTypefacePtr();
    if (!face) return;
    const double h = font->font.getHeight();
    if (height) *height = h;
    if (width) *width = h * face->getStringWidth("M");
}

void jfont_copy_juce_default_fontname(char *buf, long size) {
    if (!buf || size <= 0) return;
    juce::Typeface::Ptr face = kivo::graphics::typeface_for("Arial", false, false);
    juce::String name = face ? face->getName() : juce::Font::getDefaultSansSerifFontName();
    juce::CharPointer_UTF8 text = name.toUTF8();
    std::snprintf(buf, static_cast<size_t>(size), "%s", text.getAddress());
}

void jfont_copy_juce_platform_fontname(char *buf, long size) {
    if (!buf) {
        jfont_copy_juce_default_fontname(s_platform_fontname, sizeof s_platform_fontname);
        return;
    }
    if (size > 0) std::snprintf(buf, static_cast<size_t>(size), "%s", s_platform_fontname);
}

long jgraphics_fontname_hasglyph(const char *name, long) {
    if (s_native_text_rendering) return s_native_text_rendering;
    return name && std::strcmp(name, "Arial") == 0 ? 1 : 0;
}

double jgraphics_getfontscale(void) { return s_jgraphics_fontscale; }

long jgraphics_getnativetextrendering(void) { return s_native_text_rendering ? 1 : 0; }
// The software renderer draws every glyph itself; the flag is kept for the
// preference and for callers that ask.
void jgraphics_setnativetextrendering(long on) { s_native_text_rendering = on != 0; }
long jgraphics_system_canantialiastexttotransparentbg(void) { return 1; }
void jgraphics_setdebugrepaints(long on) { s_debug_repaints = (on & 0xff) != 0; }
void jgraphics_setcoalescerepaintrectangles(long on) { s_coalesce_repaints = (on & 0xff) != 0; }
void jgraphics_settriggerrepaintsfrommainthread(long on) {
    if ((on & 0xff) == 0) post("warning: triggering repaints from secondary thread!");
    s_repaints_from_main_thread = (on & 0xff) != 0;
}
double jgraphics_getmaxcharheightforsubpixelantialiasing(void) { return s_max_subpixel_height; }
void jgraphics_setmaxcharheightforsubpixelantialiasing(double h) {
    s_max_subpixel_height = static_cast<float>(h);
}

// ---- text on a context

void jgraphics_select_font_face(t_jgraphics *g, const char *family, t_jgraphics_font_slant slant,
                                t_jgraphics_font_weight weight) {
    if (!g) return;
    const float points = g->state->font.getHeightInPoints();
    juce::Typeface::Ptr face = kivo::graphics::typeface_for(family ? family : "", weight != 0, slant != 0);
    if (!face) return;
    g->state->font = juce::Font(face).withPointHeight(points);
}

void jgraphics_select_jfont(t_jgraphics *g, t_jfont *font) {
    if (g && font) g->state->font = font->font;
}

void jgraphics_set_font_size(t_jgraphics *g, double size) {
    if (g) g->state->font = g->state->font.withPointHeight(points_for(size));
}

void jgraphics_set_underline(t_jgraphics *g, long underline) {
    if (g) g->state->font.setUnderline((underline & 0xff) != 0);
}

// The state's font as a font record for the measuring calls.
static _jfont state_font(t_jgraphics *g) {
    _jfont f;
    f.font = g->state->font;
    f.family = gensym(g->state->font.getTypefaceName().toRawUTF8());
    f.size = g->state->font.getHeightInPoints() / font_scale();
    return f;
}

void jgraphics_font_extents(t_jgraphics *g, t_jgraphics_font_extents *extents) {
    if (!g) return;
    _jfont f = state_font(g);
    jfont_extents(&f, extents);
}

void jgraphics_text_measure(t_jgraphics *g, const char *utf8, double *width, double *height) {
    if (!g) return;
    _jfont f = state_font(g);
    jfont_text_measure(&f, utf8, width, height);
}

void jgraphics_text_measuretext_wrapped(t_jgraphics *g, const char *utf8, double wrapwidth,
                                        long includeblanks, double *width, double *height,
                                        long *numlines) {
    if (!g) return;
    _jfont f = state_font(g);
    jfont_text_measuretext_wrapped(&f, utf8, wrapwidth, includeblanks, width, height, numlines);
}

// Lays utf8 out at the current point; returns the point.
static juce::Point<double> line_at_current_point(t_jgraphics *g, const char *utf8,
                                                 juce::GlyphArrangement &glyphs) {
    double x = 0, y = 0;
    jgraphics_get_current_point(g, &x, &y);
    glyphs.addLineOfText(g->state->font, juce::String::fromUTF8(utf8), static_cast<float>(x),
                         static_cast<float>(y));
    return {x, y};
}

static void advance_past(t_jgraphics *g, const juce::GlyphArrangement &glyphs, juce::Point<double> at) {
    double w = 0;
    if (glyphs.getNumGlyphs() > 0) w = glyphs.getBoundingBox(0, -1, true).getWidth();
    jgraphics_move_to(g, at.x + w, at.y);
}

void jgraphics_show_text(t_jgraphics *g, const char *utf8) {
    if (!g || !utf8) return;
    juce::GlyphArrangement glyphs;
    juce::Point<double> at = line_at_current_point(g, utf8, glyphs);
    t_jgraphics_state *st = g->state;
    const juce::AffineTransform m = st->userMatrix.followedBy(st->baseTransform);
    if (st->surface->graphics && kivo::graphics::glyphs_drawable(glyphs, m)) {
        kivo::graphics::apply_source(st, 1.0);
        glyphs.draw(st->graphics(), m);
    }
    advance_past(g, glyphs, at);
}

void jgraphics_text_path(t_jgraphics *g, const char *utf8) {
    if (!g || !utf8) return;
    juce::GlyphArrangement glyphs;
    juce::Point<double> at = line_at_current_point(g, utf8, glyphs);
    juce::Path outline;
    glyphs.createPath(outline);
    g->path.addPath(outline, g->state->userMatrix);
    advance_past(g, glyphs, at);
}

// ---- legacy text

long fontinfo_getencoding(void) { return 0; }
long fontinfo_makefile(void) { return 0; }
long fontinfo_makecode(void) { return 0; }
long fontinfo_prefcheckencoding(void) { return s_fontinfo_checkencoding ? 1 : 0; }

// The converter's name for a system text encoding, or null.
static const char *iconv_name(long encoding) {
    switch (encoding) {
    case 0: return "MACINTOSH";             // Mac Roman
    case 1: return "SHIFT_JIS";             // Japanese
    case 2: return "BIG5";                  // traditional Chinese
    case 3: return "EUC-KR";                // Korean
    case 7: return "MAC-CYRILLIC";
    case 25: return "EUC-CN";               // simplified Chinese
    case 0x0201: return "ISO-8859-1";
    case 0x0500: return "CP1252";           // Windows Latin 1
    case 0x0600: return "ASCII";
    case 0x08000100: return "UTF-8";
    default: return nullptr;
    }
}

long fontinfo_convert(t_object *x, const char *text, long length, long encoding, char **out) {
    if (!out) return -1;
    *out = nullptr;
    if (!text || length < 0) return -1;
    const char *from = iconv_name(encoding);
    long err = -1;
    if (from) {
        std::string target = "UTF-8//TRANSLIT";
        iconv_t cd = iconv_open(target.c_str(), from);
        if (cd != reinterpret_cast<iconv_t>(-1)) {
            const size_t room = 4 * static_cast<size_t>(length) + 4;
            char *buf = static_cast<char *>(sysmem_newptr(static_cast<long>(room)));
            if (!buf) {
                iconv_close(cd);
                return -4;
            }
            char *in = const_cast<char *>(text);
            size_t inleft = static_cast<size_t>(length);
            char *o = buf;
            size_t oleft = room - 1;
            err = 0;
            while (inleft > 0) {
                if (iconv(cd, &in, &inleft, &o, &oleft) != static_cast<size_t>(-1)) break;
                if (errno == EILSEQ && oleft >= 3) {
                    // An unmappable byte becomes the replacement character.
                    std::memcpy(o, "\xEF\xBF\xBD", 3);
                    o += 3;
                    oleft -= 3;
                    in++;
                    inleft--;
                    continue;
                }
                if (errno == EINVAL) break; // a cut sequence at the end is dropped
                err = errno;
                break;
            }
            iconv_close(cd);
            if (err == 0) {
                *o = 0;
                const long used = static_cast<long>(o - buf) + 1;
                char *shrunk = static_cast<char *>(sysmem_resizeptr(buf, used));
                *out = shrunk ? shrunk : buf;
                return 0;
            }
            sysmem_freeptr(buf);
        }
    }
    object_error(x, "error %ld converting text", err);
    return err;
}

long fontinfo_reconvert(t_object *x, const char *utf8, long length, long encoding, char **out) {
    if (out) *out = nullptr;
    if (!utf8 || !out) return -1;
    long n = 0;
    char *roman = charset_utf8tomacroman(utf8, length, &n);
    if (!roman) return -1;
    long err = fontinfo_convert(x, roman, n, encoding, out);
    sysmem_freeptr(roman);
    return err;
}

void fontinfo_reconverthandle(t_object *x, t_handle h, long encoding) {
    if (!h || !*h) return;
    const unsigned char was = sysmem_lockhandle(h, 1);
    char *text = nullptr;
    const long size = static_cast<long>(sysmem_handlesize(h));
    const long length = static_cast<long>(strnlen(*h, static_cast<size_t>(size)));
    long err = fontinfo_reconvert(x, *h, length, encoding, &text);
    sysmem_lockhandle(h, was);
    if (err || !text) return;
    const size_t n = std::strlen(text) + 1;
    if (sysmem_resizehandle(h, static_cast<t_ptr_size>(n)) == 0) std::memcpy(*h, text, n);
    sysmem_freeptr(text);
}

t_symbol *fontinfo_lowersym(t_symbol *s) {
    if (!s) return gensym("");
    char buf[1024];
    std::snprintf(buf, sizeof buf, "%s", s->name);
    for (char *p = buf; *p; p++) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return gensym(buf);
}

} // extern "C"
