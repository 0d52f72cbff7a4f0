/*
 * Helpers of the drawing interface: colour attributes held as `t_jrgba`
 * inside objects and their atom forms, a box's font from its font
 * attributes, the installed font families, fixed-width checks, the image
 * file types, and conversions between rectangles.
 *
 * Main thread only.
 */
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "graphics/fontlist_internal.h"
#include "graphics/jgraphics_internal.h"
#include "kivo/attr.h"
#include "kivo/attr_conv.h"
#include "kivo/dispatch.h"
#include "kivo/jbox.h"
#include "kivo/sysmem.h"
#include "graphics/graphics_hooks.h"

namespace {

using namespace kivo::graphics;

// Lower-cases byte by byte on the copy taken by value. Each char is cast to unsigned char first
// because std::tolower accepts only values representable as unsigned char (or EOF), and UTF-8 name
// bytes above 127 are negative as plain char.
std::string attr_lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Only the tail of s is lower-cased, so suffix must already be lower case: "Arial BOLD" matches "
// bold", while a suffix written " BOLD" would never match.
bool ends_with_nocase(const std::string &s, const std::string &suffix) {
    return s.size() >= suffix.size() && attr_lower(s.substr(s.size() - suffix.size())) == suffix;
}

// Drops trailing whitespace only and keeps leading spaces; a string of spaces alone comes back
// empty.
std::string rtrim(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    return s;
}

// Every font's full name, in the font service's order.
std::vector<std::string> installed_full_names() {
    // An empty list comes back when the font library cannot start.
    std::vector<std::string> names;
    if (FcInit() != FcTrue) return names;
    // An empty pattern matches every installed font, and the object set asks only for the full
    // name, so each listed pattern carries just that property.
    FcPattern *pat = FcPatternCreate();
    FcObjectSet *os = FcObjectSetBuild(FC_FULLNAME, static_cast<char *>(nullptr));
    // If either allocation failed no listing is made, and the cleanup below still frees whichever
    // of the two exists.
    FcFontSet *set = pat && os ? FcFontList(nullptr, pat, os) : nullptr;
    if (set) {
        for (int i = 0; i < set->nfont; i++) {
            FcChar8 *name = nullptr;
            // Only the first full name of each font is read, and fonts with none or an empty one
            // are skipped, so the result can be shorter than nfont.
            if (FcPatternGetString(set->fonts[i], FC_FULLNAME, 0, &name) == FcResultMatch && name && *name)
                names.emplace_back(reinterpret_cast<const char *>(name));
        }
        // The set owns the strings read from it, which is why each name was copied into a
        // std::string before this point.
        FcFontSetDestroy(set);
    }
    if (os) FcObjectSetDestroy(os);
    if (pat) FcPatternDestroy(pat);
    return names;
}

// The font configuration, loaded once; its caches are released at exit so
// that leak checkers stay quiet about them.
bool fc_loaded() {
    // A function-local static, so the lambda runs on the first call only; a failed FcInit is
    // remembered as false and is never retried.
    static const bool ready = [] {
        if (FcInit() != FcTrue) return false;
        // FcFini is registered only after FcInit has succeeded, so the cleanup at exit never runs
        // on a configuration that was not loaded.
        std::atexit([] { FcFini(); });
        return true;
    }();
    return ready;
}

// Whether the font configuration's face for family is fixed-width.
bool fixed_width(const char *family, std::string *resolved) {
    if (!fc_loaded() || !family) return false;
    // Parsing an empty name gives a blank pattern, to which only the family is then added.
    FcPattern *pat = FcNameParse(reinterpret_cast<const FcChar8 *>(""));
    if (!pat) return false;
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family));
    // The configuration's substitutions and then the defaults are applied before matching, in the
    // order fontconfig's matching expects; without them the family's aliases would not be
    // resolved.
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    // Matching returns the closest installed face, so an unknown family still yields a match, and
    // the answer then describes that substitute.
    FcPattern *match = FcFontMatch(nullptr, pat, &result);
    FcPatternDestroy(pat);
    if (!match) return false;
    // A face without a spacing property counts as proportional. FC_MONO and FC_CHARCELL pass the
    // >= FC_MONO test, while FC_DUAL sits below FC_MONO, so dual-width faces do not count as
    // fixed.
    int spacing = FC_PROPORTIONAL;
    bool fixed = FcPatternGetInteger(match, FC_SPACING, 0, &spacing) == FcResultMatch &&
                 spacing >= FC_MONO;
    FcChar8 *name = nullptr;
    // resolved receives the matched face's family, which can differ from the one asked for; it is
    // left untouched when the match carries no family.
    if (resolved && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name)
        *resolved = reinterpret_cast<const char *>(name);
    FcPatternDestroy(match);
    return fixed;
}

// A table of thirty-four four-character codes handed out as-is by jgraphics_getfiletypes, whose
// count must stay equal to this array's size.
const t_fourcc k_filetypes[34] = {
    KIVO_FOURCC('M', 'o', 'o', 'V'), KIVO_FOURCC('s', 'o', 'o', 'V'),
    KIVO_FOURCC('T', 'V', 'e', 'x'), KIVO_FOURCC('M', 'P', 'G', ' '),
    KIVO_FOURCC('M', 'P', 'E', 'G'), KIVO_FOURCC('V', 'f', 'W', ' '),
    KIVO_FOURCC('d', 'v', 'c', '!'), KIVO_FOURCC('F', 'L', 'I', ' '),
    KIVO_FOURCC('G', 'I', 'F', 'f'), KIVO_FOURCC('B', 'I', 'N', 'A'),
    KIVO_FOURCC('q', 'm', 'e', 'd'), KIVO_FOURCC('C', 'a', 'c', 'h'),
    KIVO_FOURCC('S', 'W', 'F', 'L'), KIVO_FOURCC('R', 'T', 'S', 'P'),
    KIVO_FOURCC('S', 'D', 'P', ' '), KIVO_FOURCC('S', 'w', 'a', 'T'),
    KIVO_FOURCC('.', 'S', 'M', 'I'), KIVO_FOURCC('J', 'P', 'E', 'G'),
    KIVO_FOURCC('3', 'D', 'M', 'F'), KIVO_FOURCC('M', 'P', 'G', 'v'),
    KIVO_FOURCC('M', 'P', 'G', 'x'), KIVO_FOURCC('B', 'M', 'P', ' '),
    KIVO_FOURCC('8', 'B', 'P', 'S'), KIVO_FOURCC('P', 'N', 'G', 'f'),
    KIVO_FOURCC('P', 'N', 'G', ' '), KIVO_FOURCC('q', 'd', 'g', 'x'),
    KIVO_FOURCC('q', 't', 'i', 'f'), KIVO_FOURCC('S', 'G', 'I', ' '),
    KIVO_FOURCC('T', 'P', 'I', 'C'), KIVO_FOURCC('T', 'I', 'F', 'F'),
    KIVO_FOURCC('F', 'L', 'I', ' '), KIVO_FOURCC('P', 'I', 'C', 'S'),
    KIVO_FOURCC('P', 'I', 'C', 'T'), KIVO_FOURCC('s', 'v', 'g', ' '),
};

} // namespace

namespace kivo::graphics {

// Removes a styled entry such as "Foo Bold" when its base is also listed, either exactly as "Foo"
// or as "foo plain" in any case, so a family appears once under its plain name.
void prune_style_names(std::vector<std::string> &names) {
    // A longer suffix can still match after a shorter one fails to remove the entry. For "Foo Bold
    // Italic", " italic" tries the base "Foo Bold"; if that is not listed, " bold italic" then
    // tries "Foo".
    static const char *const suffixes[] = {" bold", " italic", " bold italic", " bolditalic",
                                           " oblique", " bold oblique", " boldoblique"};
    // Walks from the back, so erasing names[i] only shifts entries that were already checked.
    for (size_t i = names.size(); i-- > 0;) {
        const std::string &entry = names[i];
        for (const char *suffix : suffixes) {
            if (!ends_with_nocase(entry, suffix)) continue;
            // The trim lets "Foo  Bold", with two spaces before the suffix, still yield the base
            // "Foo".
            const std::string base = rtrim(entry.substr(0, entry.size() - std::strlen(suffix)));
            const std::string plain = attr_lower(base + " plain");
            // The search covers the whole vector, including entries not yet visited. The entry
            // cannot match itself, because base is shorter than it and the entry ends in a style
            // suffix, not " plain".
            const bool listed = std::any_of(names.begin(), names.end(), [&](const std::string &n) {
                return n == base || attr_lower(n) == plain;
            });
            if (listed) {
                // The break matters: entry refers to the erased slot and must not be read again.
                names.erase(names.begin() + static_cast<long>(i));
                break;
            }
        }
    }
}

} // namespace kivo::graphics

// Produces the same pruned list as jfont_getfontlist, appended to out without clearing what out
// already holds.
void getAllAvailableFontNames(juce::StringArray &out) {
    std::vector<std::string> names = installed_full_names();
    prune_style_names(names);
    for (const auto &n : names) out.add(juce::String::fromUTF8(n.c_str()));
}

// Each field goes through to_int_trunc, so NaN becomes 0 and fractions are truncated toward zero;
// for example, x 3.9 and width -2.7 give 3 and -2. A null on either side changes nothing.
void juce_rectangle_from_rect(const t_rect *rect, juce::Rectangle<int> *r) {
    if (!rect || !r) return;
    *r = {to_int_trunc(rect->x), to_int_trunc(rect->y), to_int_trunc(rect->width),
          to_int_trunc(rect->height)};
}

// Every int fits a double exactly, so this direction loses nothing.
void rect_from_juce_rectangle(const juce::Rectangle<int> *r, t_rect *rect) {
    if (!rect || !r) return;
    *rect = {static_cast<double>(r->getX()), static_cast<double>(r->getY()),
             static_cast<double>(r->getWidth()), static_cast<double>(r->getHeight())};
}

extern "C" {

// If the attribute names an alias that carries a style sub-attribute, the value goes to that
// alias. Otherwise up to four atoms are written into the t_jrgba at the attribute's byte offset
// inside x. It returns 0 in every case, including when nothing is written.
t_kivo_err jgraphics_attr_setrgba(t_object *x, t_object *attr, long argc, t_atom *argv) {
    if (!x || !attr) return 0;
    t_symbol *alias = object_attr_getsym(attr, gensym("alias"));
    // The alias must be an attribute x really has, and it must carry a style attribute; otherwise
    // the value falls through to x's own storage below.
    if (alias && *alias->name && object_attr_get(x, alias) &&
        object_attr_attr_get(x, alias, gensym("style"))) {
        object_attr_setvalueof(x, alias, argc, argv);
        return 0;
    }
    // gensym is looked up on the first call only and kept in a function static.
    static t_symbol *getoffset = gensym("getoffset");
    // The attribute answers getoffset with the byte offset of its field inside x, passed back
    // through the method's pointer result. Zero or less means there is no plain field, and nothing
    // is written.
    const long offset = reinterpret_cast<long>(object_method(attr, getoffset));
    if (offset <= 0) return 0;
    auto *c = reinterpret_cast<t_jrgba *>(reinterpret_cast<char *>(x) + offset);
    // Missing components default to 0 for red, green and blue and 1 for alpha, so 1 0.5 0 gives
    // the opaque (1, 0.5, 0, 1). Values are not clamped.
    const double alpha = argc > 3 && argv ? atom_getfloat(argv + 3) : 1.0;
    c->red = argc > 0 && argv ? atom_getfloat(argv) : 0;
    c->green = argc > 1 && argv ? atom_getfloat(argv + 1) : 0;
    c->blue = argc > 2 && argv ? atom_getfloat(argv + 2) : 0;
    c->alpha = alpha;
    return 0;
}

// Takes integer components from 0 to 255, divides each by 255 and clamps the result to [0, 1]. For
// example, 255 128 300 gives 1, about 0.502, and 1. Alpha is always 1, and a fourth atom is
// ignored.
t_kivo_err jgraphics_attr_setrgb_alias(t_object *x, t_object *attr, long argc, t_atom *argv) {
    if (!attr) return 0;
    double v[3] = {0, 0, 0};
    for (long i = 0; i < 3 && i < argc && argv; i++)
        v[i] = std::clamp(static_cast<double>(atom_getlong(argv + i)) / 255.0, 0.0, 1.0);
    t_atom av[4];
    atom_setfloat(av, v[0]);
    atom_setfloat(av + 1, v[1]);
    atom_setfloat(av + 2, v[2]);
    atom_setfloat(av + 3, 1.0);
    // With a stylealias other than the literal symbol attrname, the colour goes to that attribute
    // on x. Otherwise it is stored through jgraphics_attr_setrgba, which may itself follow the
    // attribute's alias.
    t_symbol *alias = object_attr_getsym(attr, gensym("stylealias"));
    if (alias && alias != gensym("attrname") && *alias->name) {
        if (x) object_attr_setvalueof(x, alias, 4, av);
        return 0;
    }
    return jgraphics_attr_setrgba(x, attr, 4, av);
}

// c is written only on success. The atom array the getter hands back is freed here whatever the
// result was.
t_kivo_err object_attr_getjrgba(void *ob, t_symbol *s, t_jrgba *c) {
    long ac = 0;
    t_atom *av = nullptr;
    t_kivo_err err = object_attr_getvalueof(static_cast<t_object *>(ob), s, &ac, &av);
    if (err == 0 && c) {
        // Components the attribute does not hold stay at opaque black's.
        double v[4] = {0, 0, 0, 1};
        // At most the first four atoms are read; a two-atom value 0.2 0.4 gives (0.2, 0.4, 0, 1).
        for (long i = 0; i < 4 && i < ac && av; i++) v[i] = atom_getfloat(av + i);
        *c = {v[0], v[1], v[2], v[3]};
    }
    if (av) sysmem_freeptr(av);
    return err;
}

// A null colour returns -1 without touching the attribute; otherwise the four doubles are set in
// the order red, green, blue, alpha.
t_kivo_err object_attr_setjrgba(void *ob, t_symbol *s, t_jrgba *c) {
    if (!c) return -1;
    double v[4] = {c->red, c->green, c->blue, c->alpha};
    return object_attr_setdouble_array(static_cast<t_object *>(ob), s, 4, v);
}

// argv must have room for four atoms; if either pointer is null, nothing is written.
void jrgba_to_atoms(const t_jrgba *c, t_atom *argv) {
    if (!c || !argv) return;
    atom_setfloat(argv, c->red);
    atom_setfloat(argv + 1, c->green);
    atom_setfloat(argv + 2, c->blue);
    atom_setfloat(argv + 3, c->alpha);
}

// At least three atoms are required, else it returns -1 and leaves c unchanged. Alpha defaults to
// 1, and atoms past the fourth are ignored.
t_kivo_err atoms_to_jrgba(long argc, t_atom *argv, t_jrgba *c) {
    if (argc < 3 || !argv || !c) return -1;
    c->red = atom_getfloat(argv);
    c->green = atom_getfloat(argv + 1);
    c->blue = atom_getfloat(argv + 2);
    c->alpha = argc > 3 ? atom_getfloat(argv + 3) : 1.0;
    return 0;
}

// For the fontface value, 1 sets weight, 2 sets slant and 3 sets both, while 0 or any other value
// sets neither; a null box counts as 0. The slant is also the return value, which
// jbox_get_font_slant relies on.
long jbox_fontface_to_weight_slant(t_object *box, long *weight, long *slant) {
    static t_symbol *fontface = gensym("fontface");
    const long face = box ? static_cast<long>(object_attr_getlong(box, fontface)) : 0;
    const long w = face == 1 || face == 3 ? 1 : 0;
    const long s = face == 2 || face == 3 ? 1 : 0;
    if (weight) *weight = w;
    if (slant) *slant = s;
    return s;
}

long jbox_get_font_weight(t_object *box) {
    long w = 0;
    jbox_fontface_to_weight_slant(box, &w, nullptr);
    return w;
}

long jbox_get_font_slant(t_object *box) { return jbox_fontface_to_weight_slant(box, nullptr, nullptr); }

// Name and size come from the graphics hooks when those are set, otherwise "Arial" and size 0;
// weight and slant follow fontface. A null box gives null.
t_jfont *jbox_createfont(t_object *box) {
    if (!box) return nullptr;
    long weight = 0, slant = 0;
    jbox_fontface_to_weight_slant(box, &weight, &slant);
    const t_graphics_hooks &h = g_graphics_hooks;
    t_symbol *name = h.box_fontname ? h.box_fontname(box) : nullptr;
    return jfont_create(name ? name->name : "Arial",
                        slant == 1 ? JGRAPHICS_FONT_SLANT_ITALIC : JGRAPHICS_FONT_SLANT_NORMAL,
                        weight == 1 ? JGRAPHICS_FONT_WEIGHT_BOLD : JGRAPHICS_FONT_WEIGHT_NORMAL,
                        h.box_fontsize ? h.box_fontsize(box) : 0);
}

// Returns -1 for a null out-pointer and -4 when allocation fails, and neither out-pointer is
// written in those cases. On success the caller owns the symbol array, which was allocated with
// sysmem_newptr.
long jfont_getfontlist(long *count, t_symbol ***fonts) {
    if (!count || !fonts) return -1;
    std::vector<std::string> names = installed_full_names();
    prune_style_names(names);
    auto *list = reinterpret_cast<t_symbol **>(
        sysmem_newptr(static_cast<long>(std::max<size_t>(names.size(), 1) * sizeof(t_symbol *))));
    if (!list) return -4;
    for (size_t i = 0; i < names.size(); i++) list[i] = gensym(names[i].c_str());
    *fonts = list;
    *count = static_cast<long>(names.size());
    return 0;
}

// Because matching falls back to a substitute face, an unknown name reports the substitute's
// spacing; a null name gives 0.
long jfont_isfixedwidth(const char *name) { return fixed_width(name, nullptr) ? 1 : 0; }

// The face matched for the generic "monospace" family is resolved on the first call only, and the
// returned pointer stays valid for the life of the process. If that lookup fails, later calls do
// not retry it.
const char *jfont_get_default_fixedwidth_name(void) {
    static std::string name;
    static bool ready = false;
    if (!ready) {
        ready = true;
        fixed_width("monospace", &name);
    }
    return name.c_str();
}

// Hands out the static table itself, with alloc set to 0 so the caller knows not to free it; the
// count of 34 must match k_filetypes.
void jgraphics_getfiletypes(void *, short *count, t_fourcc **typelist, char *alloc) {
    if (count) *count = 34;
    if (typelist) *typelist = const_cast<t_fourcc *>(k_filetypes);
    if (alloc) *alloc = 0;
}

} // extern "C"
