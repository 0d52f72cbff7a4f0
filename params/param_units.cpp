/*
 * Parameter values as text: value to text in each unit style, text to
 * value, note names and the custom-units formatter.
 *
 * Invariants:
 * - Every output buffer gets at most size-1 characters and a terminator.
 * - The two patterns are compiled once per process and shared; a mutex
 *   keeps each compiled pattern to one thread at a time, as the
 *   regular-expression objects require.
 * - Numbers read from text are brought into range before any integer
 *   conversion, so no text makes a conversion overflow.
 * - Custom units are formatted by a private formatter that knows only
 *   %d %i %f %g %e %s (flags, width, precision) and %%; anything else,
 *   %n included, falls back to the native text, a blank and the units.
 */
#include "params/param_values.h"
#include "runtime/regexp_internal.h"

#include "kernel/obex_internal.h"

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>

namespace {

// Matches an optional signed decimal, "-INF" or nothing, then optional blanks and a unit suffix
// that may also be empty, so most text yields a match. The alternatives are upper case because
// param_object_get_value_and_unit upper-cases the text before matching.
constexpr const char *kUnitPattern = "([-+]?[0-9]*\\.?[0-9]+|-INF|) *(ST|HZ|KHZ|DB|S|MS|%|L|R|)";
// The first group is a run of digits and/or a note letter with an optional sharp, and the second
// is an optional signed single-digit octave; param_object_parameter_note2num reads at most these
// two groups.
constexpr const char *kNotePattern = "([0-9]*[A-G,a-g]?#?) *([\\+|-]?\\d|)";
constexpr size_t kFormatBuffer = 4096;
// Widths and precisions beyond the output buffer cannot show anything more.
constexpr long kFormatFieldMax = 4096;

// Indexed by pitch class, from 0 for C to 11 for B; note2num maps index i in octave 0 to 24 + i,
// and num2note reverses that mapping.
const char *const kPitchNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// One lazily compiled pattern; run_pattern compiles it on first use under the same mutex that
// serialises matching, so compiling and matching never run concurrently.
struct CachedPattern {
    const char *pattern;
    std::mutex mutex;
    t_kivopcre *re = nullptr; // owned for the life of the process
};

// Both start uncompiled; a failed compile leaves re null and is retried on the next call.
CachedPattern s_unit{kUnitPattern, {}, nullptr};
CachedPattern s_note{kNotePattern, {}, nullptr};

// The groups of the first match: 0 with g[0], g[1] filled (an atom per
// group; *ngroups of them, 0 when the pattern has none and g[0] is the
// whole match), or -1 when nothing matched. Only the first match is ever
// read, so no later ones are looked for.
long run_pattern(CachedPattern &c, const char *text, t_atom *g, long *ngroups) {
    // The lock covers both the lazy compile and the match, so two threads cannot both compile the
    // pattern or share the compiled object at once.
    std::lock_guard<std::mutex> hold(c.mutex);
    if (!c.re) c.re = kivopcre_new(c.pattern, nullptr);
    if (!c.re) return -1;
    // At most two group atoms are requested, which is the size of every caller's g array.
    const long n = kivopcre_firstmatch(c.re, text, g, 2);
    if (n < 0) return -1;
    *ngroups = n;
    return 0;
}

// Rounds half away from zero: 2.5 gives 3, -2.5 gives -3, and 2.4 gives 2.
double units_round_away(double x) { return std::trunc(x < 0 ? x - 0.5 : x + 0.5); }

// Truncation into a range the target type holds; NaN reads as 0.
template <typename T>
T to_integer(double x) {
    if (std::isnan(x)) return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
    // Bounds are tested before the cast because casting an out-of-range double is undefined; for
    // example, 1e300 yields the maximum of T.
    if (x <= lo) return std::numeric_limits<T>::min();
    if (x >= hi) return std::numeric_limits<T>::max();
    return static_cast<T>(x);
}

// The format attribute lets the compiler check each put call's arguments against its format
// string.
void put(char *buffer, long size, const char *fmt, ...) KIVO_FORMAT(3, 4);
void put(char *buffer, long size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // vsnprintf truncates to size-1 characters and terminates the string; every caller has already
    // rejected size <= 0.
    std::vsnprintf(buffer, static_cast<size_t>(size), fmt, ap);
    va_end(ap);
}

// Requires size >= 1 and copies at most size-1 bytes of text, always adding a terminator.
void copy_text(char *buffer, long size, const char *text) {
    size_t n = std::strlen(text);
    if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}

// Time and Hertz: below 10 two decimals, below 100 one, below 1,000 none;
// from 1,000 the larger unit with two decimals, one from 10,000.
void scaled(char *buffer, long size, double r, const char *small, const char *large) {
    // Negative values also take this branch; for example, 5 ms gives "5.00 ms", 250 gives "250
    // ms", and 1234 gives "1.23 s".
    if (r < 10) {
        put(buffer, size, "%.2f %s", r, small);
    } else if (r < 100) {
        put(buffer, size, "%.1f %s", r, small);
    } else if (r < 1000) {
        put(buffer, size, "%.0f %s", r, small);
    } else if (r < 10000) {
        put(buffer, size, "%.2f %s", r * 0.001, large);
    } else {
        put(buffer, size, "%.1f %s", r * 0.001, large);
    }
}

// The custom-units formatter. true with out filled; false when the format
// has a conversion it does not know or no slot at all.
bool format_units(const char *fmt, const char *native, double real, std::string &out) {
    out.clear();
    int slots = 0;
    char piece[kFormatBuffer];
    // Literal characters are copied unchanged, and each conversion is rebuilt from its parsed
    // parts into spec and printed separately into piece.
    for (const char *s = fmt; *s;) {
        if (*s != '%') {
            out.push_back(*s++);
            continue;
        }
        if (s[1] == '%') {
            out.push_back('%');
            s += 2;
            continue;
        }
        std::string spec = "%";
        const char *q = s + 1;
        std::string flags;
        while (*q && std::strchr("-+ #0", *q)) flags.push_back(*q++);
        long width = 0, precision = -1;
        while (*q >= '0' && *q <= '9') {
            width = width * 10 + (*q++ - '0');
            // Returning as soon as a digit pushes the width past the cap keeps a long digit run
            // from overflowing width.
            if (width > kFormatFieldMax) return false;
        }
        if (*q == '.') {
            q++;
            precision = 0;
            while (*q >= '0' && *q <= '9') {
                precision = precision * 10 + (*q++ - '0');
                if (precision > kFormatFieldMax) return false;
            }
        }
        char conv = *q;
        // A missing conversion at the end of the string, a length modifier such as 'l', or any
        // letter outside the known set rejects the whole format, and custom_units then uses its
        // fallback.
        if (!conv || !std::strchr("difges", conv)) return false;
        // Flags the C library leaves undefined for a conversion are refused.
        if (conv == 's' && flags.find_first_not_of('-') != std::string::npos) return false;
        if ((conv == 'd' || conv == 'i') && flags.find('#') != std::string::npos) return false;
        spec += flags;
        if (width) spec += std::to_string(width);
        if (precision >= 0) spec += "." + std::to_string(precision);
        // Integer conversions print the value rounded and clamped to long long with "lld", so the
        // argument type always matches the spec; for example, "%d Hz" with 440.6 gives "441 Hz".
        if (conv == 'd' || conv == 'i') {
            spec += "lld";
            std::snprintf(piece, sizeof piece, spec.c_str(), to_integer<long long>(units_round_away(real)));
        } else if (conv == 's') {
            spec += 's';
            // %s prints the native text the unit style produced, not the number.
            std::snprintf(piece, sizeof piece, spec.c_str(), native);
        } else {
            spec += conv;
            std::snprintf(piece, sizeof piece, spec.c_str(), real);
        }
        out += piece;
        slots++;
        // Output stops growing once it reaches the buffer size, and the trim below cuts it to at
        // most kFormatBuffer-1 characters.
        if (out.size() >= kFormatBuffer) break;
        s = q + 1;
    }
    // A format with no conversion, such as "ms", counts as unusable, so the caller writes the
    // native text, a blank and the units, for example "0.50 ms".
    if (slots == 0) return false;
    if (out.size() > kFormatBuffer - 1) out.resize(kFormatBuffer - 1);
    return true;
}

void custom_units(t_param_object *p, char *buffer, long size, double r) {
    // The native text already in buffer is copied first because copy_text overwrites buffer with
    // the result.
    std::string native(buffer);
    std::string text;
    if (!format_units(p->parameter_units->name, native.c_str(), r, text)) {
        text = native + " " + p->parameter_units->name;
    }
    copy_text(buffer, size, text.c_str());
}

double atom_number(const t_atom *a, bool *is_number) {
    *is_number = true;
    switch (atom_gettype(a)) {
    case AT_LONG:
        return static_cast<double>(atom_getlong(a));
    case AT_FLOAT:
        return atom_getfloat(a);
    default:
        *is_number = false;
        return 0;
    }
}

} // namespace

extern "C" {

t_kivo_err param_object_parameter_valuetostring(t_param_object *p, char *buffer, long size, double x) {
    if (!p || !buffer || size <= 0) return KIVO_ERR_NONE;
    // Works on the real value converted from the linear x; enumerations use the rounded real value
    // as an item index.
    double r = param_object_linear2real(p, x);
    if (p->parameter_type == PARAM_TYPE_ENUM) {
        double k = units_round_away(r);
        const char *text = "";
        long ac = 0;
        t_atom *av = nullptr;
        // An index outside the items, a missing item list or a non-symbol item produces the empty
        // string.
        if (p->enum_items && atomarray_getatoms(p->enum_items, &ac, &av) == KIVO_ERR_NONE && k >= 0 &&
            k < static_cast<double>(ac) && atom_gettype(&av[static_cast<long>(k)]) == AT_SYM) {
            text = atom_getsym(&av[static_cast<long>(k)])->name;
        }
        copy_text(buffer, size, text);
        return KIVO_ERR_NONE;
    }
    long style = p->parameter_unitstyle;
    // Any style outside 0..10 returns -1 and leaves the buffer untouched.
    if (style < PARAM_UNIT_INT || style > PARAM_UNIT_NATIVE) return -1;
    const bool is_int = p->parameter_type == PARAM_TYPE_INT;
    const long n = to_integer<long>(units_round_away(r));
    switch (style) {
    // Custom units first write the native text here, and the block after the switch reformats it
    // through the units string.
    case PARAM_UNIT_CUSTOM:
    case PARAM_UNIT_NATIVE:
        if (is_int) {
            put(buffer, size, "%ld", n);
        } else if (p->parameter_type == PARAM_TYPE_FLOAT) {
            put(buffer, size, "%.2f", r);
        } else {
            // Blob and File types reach this branch; the buffer is left as it was and the custom
            // step is skipped.
            object_error(p->owner, "error in native unit style resolution");
            return KIVO_ERR_NONE;
        }
        break;
    case PARAM_UNIT_INT:
        put(buffer, size, "%ld", n);
        break;
    case PARAM_UNIT_FLOAT:
        put(buffer, size, "%.2f", r);
        break;
    case PARAM_UNIT_TIME:
        scaled(buffer, size, r, "ms", "s");
        break;
    case PARAM_UNIT_HERTZ:
        scaled(buffer, size, r, "Hz", "kHz");
        break;
    case PARAM_UNIT_DECIBEL:
        // Example: 12.4 gives "12 dB", and -80 gives "-inf dB" because it is neither below 10 in
        // magnitude nor above -70.
        if (std::fabs(r) < 10) {
            put(buffer, size, "%.1f dB", r);
        } else if (r > -70) {
            put(buffer, size, "%.0f dB", r);
        } else {
            copy_text(buffer, size, "-inf dB");
        }
        break;
    case PARAM_UNIT_PERCENT:
        if (is_int) {
            // Integer percentages are truncated, not rounded.
            put(buffer, size, "%ld %%", to_integer<long>(r));
        } else if (std::fabs(r) < 10) {
            put(buffer, size, "%.2f %%", r);
        } else if (std::fabs(r) < 100) {
            put(buffer, size, "%.1f %%", r);
        } else {
            put(buffer, size, "%.0f %%", r);
        }
        break;
    case PARAM_UNIT_PAN: {
        // Example: 0.4 gives "C", -3.6 gives "4L", and 2.5 gives "3R" because n is the same
        // rounded value for positive inputs.
        long magnitude = to_integer<long>(units_round_away(std::fabs(r)));
        if (magnitude == 0) {
            copy_text(buffer, size, "C");
        } else if (r < 0) {
            put(buffer, size, "%ldL", magnitude);
        } else {
            put(buffer, size, "%ldR", n);
        }
        break;
    }
    case PARAM_UNIT_SEMITONES:
        if (r < 0) {
            // Example: -2.3 gives to_integer(-2.8), which is -2, so the text is "-2 st"; 2.5 gives
            // "+3 st", and 0.2 gives "+0 st".
            put(buffer, size, "%ld st", to_integer<long>(r - 0.5));
        } else if (r == 0) {
            copy_text(buffer, size, "0 st");
        } else {
            put(buffer, size, "+%ld st", to_integer<long>(r + 0.5));
        }
        break;
    case PARAM_UNIT_MIDI:
        // Uses the rounded value without an octave shift; values outside 0..127 print "-" or "+".
        param_object_parameter_cnote2str(n, buffer, size, 0);
        break;
    }
    if (style == PARAM_UNIT_CUSTOM && p->parameter_units && p->parameter_units->name[0])
        custom_units(p, buffer, size, r);
    return KIVO_ERR_NONE;
}

// Upper-cases text in place, so it must be writable. unit needs room for four bytes: at most three
// characters plus a terminator. When nothing matches, value and unit keep their previous contents.
void param_object_get_value_and_unit(char *text, double *value, char *unit) {
    if (!text || !value || !unit) return;
    for (char *c = text; *c; c++) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    t_atom g[2];
    long ngroups = 0;
    if (run_pattern(s_unit, text, g, &ngroups) != 0) return;
    if (ngroups >= 2 && atom_gettype(&g[1]) == AT_SYM) {
        const char *u = atom_getsym(&g[1])->name;
        size_t n = std::strlen(u);
        if (n > 3) n = 3;
        std::memcpy(unit, u, n);
        unit[n] = '\0';
    }
    bool number = false;
    double v = atom_number(&g[0], &number);
    // A number group delivered as a symbol, such as "-INF" or the empty match, is read by strtod,
    // giving negative infinity or 0.
    if (!number && atom_gettype(&g[0]) == AT_SYM) v = std::strtod(atom_getsym(&g[0])->name, nullptr);
    *value = v;
}

t_kivo_err param_object_parameter_stringtovalue(t_param_object *p, double *result, const char *text) {
    if (!p || !result) return KIVO_ERR_NONE;
    if (!text) text = "";
    if (p->parameter_type == PARAM_TYPE_ENUM) {
        *result = -1;
        long ac = 0;
        t_atom *av = nullptr;
        if (p->enum_items && atomarray_getatoms(p->enum_items, &ac, &av) == KIVO_ERR_NONE) {
            for (long i = 0; i < ac; i++) {
                if (atom_gettype(&av[i]) == AT_SYM && std::strcmp(atom_getsym(&av[i])->name, text) == 0) {
                    *result = static_cast<double>(i);
                    break;
                }
            }
        }
        return KIVO_ERR_NONE;
    }
    long style = p->parameter_unitstyle;
    // Custom text is parsed as native because the custom formatter has no inverse.
    if (style == PARAM_UNIT_CUSTOM) style = PARAM_UNIT_NATIVE;
    if (style == PARAM_UNIT_MIDI) {
        *result = static_cast<double>(param_object_parameter_note2num(text));
        return KIVO_ERR_NONE;
    }
    // The copy is needed because param_object_get_value_and_unit upper-cases its input in place.
    std::string work(text);
    double v = 0;
    char unit[4] = "";
    param_object_get_value_and_unit(work.data(), &v, unit);
    auto unit_is = [&unit](const char *u) { return std::strcmp(unit, u) == 0; };
    switch (style) {
    case PARAM_UNIT_NATIVE:
        if (p->parameter_type == PARAM_TYPE_INT) {
            // Clamped to int32 and truncated, so "3.7" becomes 3.
            v = to_integer<int32_t>(v);
        } else if (p->parameter_type != PARAM_TYPE_FLOAT) {
            object_error(p->owner, "error in native unit style resolution");
            return KIVO_ERR_NONE;
        }
        break;
    case PARAM_UNIT_INT:
        v = to_integer<int32_t>(v);
        break;
    case PARAM_UNIT_TIME:
        // Example: "1.5 s" becomes 1500 ms, while "1.5" or "1.5 ms" stays 1.5.
        if (unit_is("S")) v *= 1000;
        break;
    case PARAM_UNIT_HERTZ:
        if (unit_is("KHZ")) v *= 1000;
        break;
    case PARAM_UNIT_PAN:
        if (unit_is("C")) {
            v = 0;
        } else if (unit_is("L")) {
            v = -units_round_away(std::fabs(v));
        } else if (unit_is("R")) {
            v = std::fabs(v);
        }
        break;
    // Float, decibel, percent and semitone text is returned as its number, and any unit suffix is
    // ignored.
    default:
        break;
    }
    *result = v;
    return KIVO_ERR_NONE;
}

const char *param_object_parameter_string_get(t_param_object *p, char **out, double x) {
    if (!p || !p->owner) return "";
    char *buffer = p->text_buffer;
    // With out, the text goes into a new 256-byte block the caller owns; without it, the shared
    // text_buffer is used and the next call overwrites it.
    if (out) {
        buffer = reinterpret_cast<char *>(sysmem_newptrclear(256));
        if (!buffer) return "";
        *out = buffer;
    }
    // The box's own valuetostring method takes precedence over the built-in formatter.
    method m = my_object_getmethod(p->owner, gensym("valuetostring"));
    if (m) {
        kivo::obex::from_method<t_kivo_err (*)(t_object *, char *, long, double)>(m)(p->owner, buffer, 256, x);
        // Termination is forced whatever the box's method wrote into the buffer.
        buffer[255] = '\0';
    } else {
        param_object_parameter_valuetostring(p, buffer, 256, x);
    }
    return buffer;
}

double param_object_parameter_value_get(t_param_object *p, const char *text) {
    double result = 0;
    if (!p) return result;
    // Without an owner, or when the owner has no stringtovalue method, the built-in parser is
    // used; a null p gives 0.
    method m = p->owner ? my_object_getmethod(p->owner, gensym("stringtovalue")) : nullptr;
    if (m) {
        kivo::obex::from_method<t_kivo_err (*)(t_object *, double *, const char *)>(m)(p->owner, &result, text);
    } else {
        param_object_parameter_stringtovalue(p, &result, text);
    }
    return result;
}

long param_object_parameter_note2num(const char *text) {
    if (!text) return -1;
    t_atom g[2];
    long ngroups = 0;
    if (run_pattern(s_note, text, g, &ngroups) != 0) return -1;
    double note = -1;
    bool number = false;
    double first = atom_number(&g[0], &number);
    // A first group read as a number is taken as the note number itself.
    if (number) {
        note = first;
    } else if (atom_gettype(&g[0]) == AT_SYM) {
        char name[3] = {0, 0, 0};
        const char *s = atom_getsym(&g[0])->name;
        // Only the first two characters are compared, upper-cased, so "c#3" reads as C# with
        // octave 3, and 25 + 12*3 gives 61.
        for (int i = 0; i < 2 && s[i]; i++)
            name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
        for (int i = 0; i < 12; i++) {
            if (std::strcmp(name, kPitchNames[i]) == 0) {
                note = 24 + i;
                break;
            }
        }
    }
    double octave = 0;
    if (ngroups >= 2) {
        double o = atom_number(&g[1], &number);
        if (number) octave = std::trunc(o);
    }
    // Example: "A-1" gives 24 + 9 + 12*(-1), which is 21, the inverse of num2note(21).
    return to_integer<long>(note + 12 * octave);
}

void param_object_parameter_num2note(long n, char *buffer, long size) {
    if (!buffer || size <= 0) return;
    long pitch = n % 12;
    // C's % keeps the sign of n, so the remainder is negated to keep the index within 0..11.
    if (pitch < 0) pitch = -pitch;
    // q counts octaves from 0, which is written as -2; for example, 60 gives q 5 and "C3", 12
    // gives "C-1", and 5 gives "F-2".
    long q = n / 12;
    // Octaves past 9 (or below -2) have no single character; they are
    // written as numbers instead of running past '9'.
    if (q == 1) {
        put(buffer, size, "%s-1", kPitchNames[pitch]);
    } else if (q == 0) {
        put(buffer, size, "%s-2", kPitchNames[pitch]);
    } else {
        put(buffer, size, "%s%ld", kPitchNames[pitch], q - 2);
    }
}

void param_object_parameter_cnote2str(long n, char *buffer, long size, long shift) {
    if (!buffer || size <= 0) return;
    if (n < 0) {
        copy_text(buffer, size, "-");
    } else if (n >= 128) {
        copy_text(buffer, size, "+");
    } else {
        // A nonzero shift names the note one octave higher, so 60 becomes "C4".
        param_object_parameter_num2note(shift ? n + 12 : n, buffer, size);
    }
}

} // extern "C"
