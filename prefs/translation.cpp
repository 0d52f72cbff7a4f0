/*
 * Translation of interface texts (see translation.h): the table readers,
 * the helpers, the choice of language and its preference, the switch of
 * content folders, and the interface strings of "kivoelements.json".
 *
 * Invariants:
 * - The map is filled by translation_init and only read afterwards; while
 *   no translation is active every helper answers its own argument.
 * - A translated format is used only when its conversions are those of the
 *   English one, so a table file can never make sprintf_tr read arguments
 *   that were not passed; formatting is always bounded.
 * - Table strings have no length limit.
 * - The preferred language is read from the environment when the library
 *   loads, before start-up drops LANG.
 */
#include "prefs/translation.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "prefs/prefs_init.h"
#include "files/path_internal.h"
#include "kivo/attr_conv.h"
#include "kernel/classhelp.h"
#include "kivo/commonsyms.h"
#include "kivo/json.h"
#include "platform/fileopen.h"
#include "platform/fsys.h"
#include "prefs/preferences.h"
#include "prefs/string_tr.h"
#include "prefs/prefs_hooks.h"

namespace fsys = kivo::platform::fsys;

namespace {

using kivo::classhelp::as_method;

// ---- module state (filled at start-up on the main thread)

std::unordered_map<t_symbol *, t_symbol *> s_map;
// True only after translation_init has loaded a non-English table folder, or after
// translation_load_for_test. While false, symbol_tr and str_tr return their argument unchanged and
// s_map is never searched.
bool s_active = false;

// One subfolder of the translations folder, found by translation_init. Its name is the folder
// name, which translation_matchsym compares with the wanted language.
struct Translation {
    t_symbol *name;
    std::string folder; // native
};
// Filled once in translation_init and not changed afterwards, so s_current, a pointer into it,
// stays valid.
std::vector<Translation> s_translations;
// The translation whose tables were loaded at start-up; translation_initpaths switches content
// folders only when it is set. translation_set leaves it alone and only records the new name.
const Translation *s_current = nullptr;
t_symbol *s_language = nullptr;     // the language name in use
// Read from the language file at start-up or made by translation_set; its "current_translation"
// entry holds the chosen language and is written back on each change.
t_dictionary *s_langdict = nullptr; // "translation2.kivopref"
// True from translation_init until the preferences client reports code 1. While it is true,
// translation_pref_set ignores incoming values, so loading the preferences file cannot change the
// language.
bool s_waiting = false;

// Stays empty unless the loaded translation has an "interfaces" folder. s_ifnames then gives a
// quick name test before translation_getinterfacepath walks the folders.
std::string s_interfaces;                       // active translation's "interfaces" (native)
std::unordered_map<std::string, bool> s_ifnames; // file names under it
// Maps class name to element id to translated label. A null label records an element without a
// "label" entry, and localize_lookupstring treats it as not found.
std::unordered_map<t_symbol *, std::unordered_map<t_symbol *, t_symbol *>> s_elements;
bool s_elements_read = false;

constexpr const char *kEnglish = "English (en)";
constexpr const char *kLangFile = "translation2.kivopref";
constexpr const char *kOldLangFile = "translation.kivopref";

// A function-local static, so the symbol is made once, on the first call, rather than during
// static initialisation.
t_symbol *sym_current_translation() {
    static t_symbol *const s = gensym("current_translation");
    return s;
}

// ---- the preferred language, read before start-up changes the locale

std::string language_from_env() {
    // The variables are tried in this order, and unset or empty ones are skipped. Example: with
    // LANGUAGE unset and LANG "fr_FR.UTF-8", the answer is "fr".
    for (const char *var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char *v = std::getenv(var);
        if (!v || !*v) continue;
        std::string s(v);
        // LANGUAGE lists several, separated by colons; the first counts.
        s = s.substr(0, s.find(':'));
        // Drops territory, encoding and modifier: "de_DE.UTF-8" gives "de" and "sr@latin" gives
        // "sr".
        s = s.substr(0, s.find_first_of("_.@"));
        // "C" and "POSIX" name no language, so the next variable is tried. When none is usable the
        // answer is "en".
        if (s.empty() || s == "C" || s == "POSIX") continue;
        return s;
    }
    return "en";
}

// The static is computed once, so later changes to the environment, such as start-up dropping
// LANG, are never seen.
const std::string &preferred_code() {
    static const std::string code = language_from_env();
    return code;
}

// Reads the environment while the library loads.
[[maybe_unused]] const bool s_preferred_read = (preferred_code(), true);

struct LanguageName {
    const char *code;
    const char *name;
};
// Two-letter codes with English display names, searched linearly by language_display_name; a code
// not listed gets null.
constexpr LanguageName kLanguages[] = {
    {"aa", "Afar"}, {"ab", "Abkhazian"}, {"ae", "Avestan"}, {"af", "Afrikaans"}, {"ak", "Akan"},
    {"am", "Amharic"}, {"an", "Aragonese"}, {"ar", "Arabic"}, {"as", "Assamese"}, {"av", "Avaric"},
    {"ay", "Aymara"}, {"az", "Azerbaijani"}, {"ba", "Bashkir"}, {"be", "Belarusian"}, {"bg", "Bulgarian"},
    {"bi", "Bislama"}, {"bm", "Bambara"}, {"bn", "Bangla"}, {"bo", "Tibetan"}, {"br", "Breton"},
    {"bs", "Bosnian"}, {"ca", "Catalan"}, {"ce", "Chechen"}, {"ch", "Chamorro"}, {"co", "Corsican"},
    {"cr", "Cree"}, {"cs", "Czech"}, {"cu", "Church Slavic"}, {"cv", "Chuvash"}, {"cy", "Welsh"},
    {"da", "Danish"}, {"de", "German"}, {"dv", "Divehi"}, {"dz", "Dzongkha"}, {"ee", "Ewe"},
    {"el", "Greek"}, {"en", "English"}, {"eo", "Esperanto"}, {"es", "Spanish"}, {"et", "Estonian"},
    {"eu", "Basque"}, {"fa", "Persian"}, {"ff", "Fula"}, {"fi", "Finnish"}, {"fj", "Fijian"},
    {"fo", "Faroese"}, {"fr", "French"}, {"fy", "Western Frisian"}, {"ga", "Irish"}, {"gd", "Scottish Gaelic"},
    {"gl", "Galician"}, {"gn", "Guarani"}, {"gu", "Gujarati"}, {"gv", "Manx"}, {"ha", "Hausa"},
    {"he", "Hebrew"}, {"hi", "Hindi"}, {"ho", "Hiri Motu"}, {"hr", "Croatian"}, {"ht", "Haitian Creole"},
    {"hu", "Hungarian"}, {"hy", "Armenian"}, {"hz", "Herero"}, {"ia", "Interlingua"}, {"id", "Indonesian"},
    {"ie", "Interlingue"}, {"ig", "Igbo"}, {"ii", "Sichuan Yi"}, {"ik", "Inupiaq"}, {"io", "Ido"},
    {"is", "Icelandic"}, {"it", "Italian"}, {"iu", "Inuktitut"}, {"ja", "Japanese"}, {"jv", "Javanese"},
    {"ka", "Georgian"}, {"kg", "Kongo"}, {"ki", "Kikuyu"}, {"kj", "Kuanyama"}, {"kk", "Kazakh"},
    {"kl", "Kalaallisut"}, {"km", "Khmer"}, {"kn", "Kannada"}, {"ko", "Korean"}, {"kr", "Kanuri"},
    {"ks", "Kashmiri"}, {"ku", "Kurdish"}, {"kv", "Komi"}, {"kw", "Cornish"}, {"ky", "Kyrgyz"},
    {"la", "Latin"}, {"lb", "Luxembourgish"}, {"lg", "Ganda"}, {"li", "Limburgish"}, {"ln", "Lingala"},
    {"lo", "Lao"}, {"lt", "Lithuanian"}, {"lu", "Luba-Katanga"}, {"lv", "Latvian"}, {"mg", "Malagasy"},
    {"mh", "Marshallese"}, {"mi", "Maori"}, {"mk", "Macedonian"}, {"ml", "Malayalam"}, {"mn", "Mongolian"},
    {"mr", "Marathi"}, {"ms", "Malay"}, {"mt", "Maltese"}, {"my", "Burmese"}, {"na", "Nauru"},
    {"nb", "Norwegian Bokmal"}, {"nd", "North Ndebele"}, {"ne", "Nepali"}, {"ng", "Ndonga"}, {"nl", "Dutch"},
    {"nn", "Norwegian Nynorsk"}, {"no", "Norwegian"}, {"nr", "South Ndebele"}, {"nv", "Navajo"},
    {"ny", "Nyanja"}, {"oc", "Occitan"}, {"oj", "Ojibwa"}, {"om", "Oromo"}, {"or", "Odia"},
    {"os", "Ossetic"}, {"pa", "Punjabi"}, {"pi", "Pali"}, {"pl", "Polish"}, {"ps", "Pashto"},
    {"pt", "Portuguese"}, {"qu", "Quechua"}, {"rm", "Romansh"}, {"rn", "Rundi"}, {"ro", "Romanian"},
    {"ru", "Russian"}, {"rw", "Kinyarwanda"}, {"sa", "Sanskrit"}, {"sc", "Sardinian"}, {"sd", "Sindhi"},
    {"se", "Northern Sami"}, {"sg", "Sango"}, {"si", "Sinhala"}, {"sk", "Slovak"}, {"sl", "Slovenian"},
    {"sm", "Samoan"}, {"sn", "Shona"}, {"so", "Somali"}, {"sq", "Albanian"}, {"sr", "Serbian"},
    {"ss", "Swati"}, {"st", "Southern Sotho"}, {"su", "Sundanese"}, {"sv", "Swedish"}, {"sw", "Swahili"},
    {"ta", "Tamil"}, {"te", "Telugu"}, {"tg", "Tajik"}, {"th", "Thai"}, {"ti", "Tigrinya"},
    {"tk", "Turkmen"}, {"tl", "Tagalog"}, {"tn", "Tswana"}, {"to", "Tongan"}, {"tr", "Turkish"},
    {"ts", "Tsonga"}, {"tt", "Tatar"}, {"tw", "Twi"}, {"ty", "Tahitian"}, {"ug", "Uyghur"},
    {"uk", "Ukrainian"}, {"ur", "Urdu"}, {"uz", "Uzbek"}, {"ve", "Venda"}, {"vi", "Vietnamese"},
    {"vo", "Volapuk"}, {"wa", "Walloon"}, {"wo", "Wolof"}, {"xh", "Xhosa"}, {"yi", "Yiddish"},
    {"yo", "Yoruba"}, {"za", "Zhuang"}, {"zh", "Chinese"}, {"zu", "Zulu"},
};

// ---- helpers

char *dup_text(const std::string &text) {
    // The copy includes the terminator and comes from sysmem_newptr, so the caller owns and frees
    // it. It is null when allocation fails.
    auto *p = static_cast<char *>(sysmem_newptr(static_cast<t_ptr_size>(text.size() + 1)));
    if (p) std::memcpy(p, text.c_str(), text.size() + 1);
    return p;
}

// The two-letter code of a language name: the two characters after its
// first "(", else its first two.
std::string code_of(const char *name) {
    // Examples: "Deutsch (de)" gives "de" and "fr" gives "fr". A name that ends right after "("
    // gives "", because copying stops at the terminator.
    if (!name) return std::string();
    const char *open = std::strchr(name, '(');
    const char *from = open ? open + 1 : name;
    std::string out;
    for (int i = 0; i < 2 && from[i]; ++i) out += from[i];
    return out;
}

bool read_whole(const std::string &native, std::string &text) {
    // True only when read_regular returns 0, in which case `text` holds the whole file.
    return kivo::platform::read_regular(native, text) == 0;
}

t_symbol *sym_of(const std::string &s) { return gensym(s.c_str()); }

// Every plain file in the folder is a table. Names containing ".csv" are parsed as CSV lines;
// other files must have file type TEXT and are parsed as quoted pairs. A key seen again overwrites
// its earlier value in s_map.
void load_language_folder(const std::string &folder) {
    std::vector<fsys::Entry> entries;
    if (fsys::list_folder(folder, entries) != 0) return;
    for (const fsys::Entry &e : entries) {
        if (e.folder) continue;
        // ".csv" anywhere in the name counts, not only at its end.
        const bool csv = e.name.find(".csv") != std::string::npos;
        const std::string native = folder + "/" + e.name;
        char name[KIVO_PATH_MAX];
        t_fourcc type = 0;
        // Computed for every entry but used only for non-CSV files; when the folder is unknown to
        // the path system, every non-CSV file is skipped.
        short path = path_fromnativefolder(folder.c_str());
        if (!csv) {
            // The name must fit the fixed buffer, terminator included, before strcpy.
            if (!path || e.name.size() >= sizeof name) continue;
            std::strcpy(name, e.name.c_str());
            t_fileinfo info;
            if (path_fileinfo(name, path, &info) != 0) continue;
            type = info.type;
            if (type != KIVO_FOURCC('T', 'E', 'X', 'T')) continue;
        }
        std::string text;
        if (!read_whole(native, text)) continue; // an unreadable table is skipped
        auto store = [](const std::string &k, const std::string &v) { s_map[sym_of(k)] = sym_of(v); };
        if (csv)
            kivo::prefs::parse_csv_pairs(text.data(), text.size(), store);
        else
            kivo::prefs::parse_quoted_pairs(text.data(), text.size(), store);
    }
}

// ---- conversions of a format, for sprintf_tr

// Each conversion as its length modifier and kind, with a mark for every
// '*' it takes; empty strings are never produced. False when the format
// holds "%n" or ends inside a conversion.
bool conversions(const char *fmt, std::vector<std::string> &out) {
    // Each '%' starts a conversion, read in order: flags, width, precision, length modifiers, then
    // the conversion character.
    for (const char *p = fmt; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        // "%%" is a literal percent and records nothing.
        if (*p == '%') continue;
        std::string conv;
        while (*p && std::strchr("-+ #0'", *p)) ++p;
        // A '*' width or precision takes an extra int argument, so it is recorded in the
        // conversion's string.
        if (*p == '*') { conv += '*'; ++p; }
        while (*p >= '0' && *p <= '9') ++p;
        if (*p == '.') {
            ++p;
            if (*p == '*') { conv += '*'; ++p; }
            while (*p >= '0' && *p <= '9') ++p;
        }
        while (*p && std::strchr("hlLqjzt", *p)) conv += *p++;
        if (!*p) return false;
        const char c = *p;
        // "%n" writes through a pointer argument, so any format holding it is refused.
        if (c == 'n') return false;
        // Conversions that read the same argument type are interchangeable.
        char kind;
        // Example: "%5.2f of %s" gives {"f","s"}, and "%-*d" gives {"*i"}. "%x" and "%d" both give
        // "i", so a translation may swap them. An unknown conversion such as "%k" refuses the
        // whole format.
        if (std::strchr("diouxXc", c)) kind = 'i';
        else if (std::strchr("eEfFgGaA", c)) kind = 'f';
        else if (c == 's') kind = 's';
        else if (c == 'p') kind = 'p';
        else return false;
        conv += kind;
        out.push_back(conv);
    }
    return true;
}

// ---- the preference "translation"

t_kivo_err translation_pref_get(t_object *, t_object *, long *ac, t_atom **av) {
    // Both pointers are needed to hand back a value.
    if (!ac || !av) return KIVO_ERR_GENERIC;
    if (!*ac || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        if (!*av) return KIVO_ERR_OUT_OF_MEMORY;
    }
    *ac = 1;
    // Reports the language in use, which is "English (en)" when none was set.
    atom_setsym(*av, translation_current());
    return KIVO_ERR_NONE;
}

t_kivo_err translation_pref_set(t_object *, t_object *, long ac, t_atom *av) {
    // The file's value never chooses the language: that is
    // "translation2.kivopref"'s business.
    if (s_waiting || ac < 1 || !av) return KIVO_ERR_NONE;
    t_symbol *name = atom_getsym(av);
    // translation_set reports an unknown name and keeps the current language; a name matching
    // English selects English.
    translation_set(name);
    return KIVO_ERR_NONE;
}

// Preferences client callback. Code 1 ends the waiting period, after which values set on the
// preference reach translation_set; other codes are ignored.
void preferences_loaded(long code, short) {
    if (code == 1) s_waiting = false;
}

// Builds one enum value for the preference. "de" and "Deutsch (de)" both become "\"German (de)\"".
// A name without "(" that is not two characters long, or whose code is not listed, goes through
// mayquote unchanged apart from quoting.
std::string enum_entry(const char *name) {
    std::string code = code_of(name);
    const char *display = kivo::prefs::language_display_name(code);
    if (display && name && (std::strlen(name) == 2 || std::strchr(name, '(')))
        return "\"" + std::string(display) + " (" + code + ")\"";
    return mayquote(name ? name : "");
}

// ---- interfaces

void index_files(const std::string &folder, int depth) {
    // The depth limit bounds the recursion, and linked folders are not followed, so a link cycle
    // cannot loop.
    if (depth > 32) return;
    std::vector<fsys::Entry> entries;
    if (fsys::list_folder(folder, entries) != 0) return;
    for (const fsys::Entry &e : entries) {
        if (e.folder) {
            if (!e.link) index_files(folder + "/" + e.name, depth + 1);
        } else {
            // Only file names are recorded, not their folders, so one name in two subfolders gives
            // a single entry.
            s_ifnames[e.name] = true;
        }
    }
}

// Expects {"kivoelements":[{"class":C,"elements":[{"id":I,"label":L}]}]}; entries of the wrong
// type or without a class or id are skipped.
void read_elements(t_dictionary *d) {
    t_object *arr = nullptr;
    if (dictionary_getatomarray(d, gensym("kivoelements"), &arr) != KIVO_ERR_NONE || !arr) return;
    long n = 0;
    t_atom *av = nullptr;
    atomarray_getatoms(reinterpret_cast<t_atomarray *>(arr), &n, &av);
    for (long i = 0; i < n; ++i) {
        t_object *o = static_cast<t_object *>(atom_getobj(av + i));
        if (av[i].type != AT_OBJ || !o || !object_classname_compare(o, _sym(dictionary))) continue;
        auto *cd = reinterpret_cast<t_dictionary *>(o);
        t_symbol *cls = nullptr;
        if (dictionary_getsym(cd, gensym("class"), &cls) != KIVO_ERR_NONE || !cls) continue;
        // The class's table is made before "elements" is checked, so a class without elements
        // still appears, with no ids.
        auto &table = s_elements[cls];
        t_object *els = nullptr;
        if (dictionary_getatomarray(cd, gensym("elements"), &els) != KIVO_ERR_NONE || !els) continue;
        long m = 0;
        t_atom *ev = nullptr;
        atomarray_getatoms(reinterpret_cast<t_atomarray *>(els), &m, &ev);
        for (long j = 0; j < m; ++j) {
            t_object *eo = static_cast<t_object *>(atom_getobj(ev + j));
            if (ev[j].type != AT_OBJ || !eo || !object_classname_compare(eo, _sym(dictionary))) continue;
            auto *ed = reinterpret_cast<t_dictionary *>(eo);
            t_symbol *id = nullptr;
            if (dictionary_getsym(ed, gensym("id"), &id) != KIVO_ERR_NONE || !id) continue;
            t_symbol *label = nullptr;
            // Labels go through symbol_tr, so they use the tables loaded at that moment. An
            // element without a label is stored as null.
            if (dictionary_hasentry(ed, gensym("label")) &&
                dictionary_getsym(ed, gensym("label"), &label) == KIVO_ERR_NONE && label)
                table[id] = symbol_tr(label);
            else
                table[id] = nullptr;
        }
    }
}

} // namespace

namespace kivo::prefs {

// Scans for two quoted strings in a row: the key, then the value. Text outside quotes is ignored.
// Example: `"Open" = "Ouvrir"` stores ("Open", "Ouvrir").
void parse_quoted_pairs(const char *text, size_t length, const PairSink &store) {
    if (!text) return;
    // One string after the opening quote at `from`; the index of its closing
    // quote, or length when the text ends first.
    auto read_string = [&](size_t from, std::string &out) -> size_t {
        // escape: the previous character was a backslash, so a quote that follows is kept as text,
        // while the backslash itself is dropped. spaceskip: spaces are dropped right after a
        // backslash or '%'. lastspace: the last character written was a space.
        bool escape = false, spaceskip = false, lastspace = false;
        for (size_t i = from; i < length; ++i) {
            const char c = text[i];
            if (c == '"' && !escape) return i;
            if (c == '\\') {
                escape = true;
                spaceskip = false;
                continue;
            }
            // A '%' gets a space in front of it unless a space was just written or the closing
            // quote follows. Spaces after it are dropped. Examples: "50%off" becomes "50 %off", "a
            // % b" becomes "a %b", and a final "50%" stays "50%".
            if (c == '%') {
                const bool next_quote = i + 1 < length && text[i + 1] == '"';
                if (!lastspace && !next_quote) out += ' ';
                out += '%';
                spaceskip = true;
                continue;
            }
            if (c == ' ' && spaceskip) continue;
            out += c;
            escape = false;
            spaceskip = false;
            lastspace = c == ' ';
        }
        return length;
    };
    size_t pos = 0;
    for (;;) {
        // The key starts after the next quote anywhere in the remaining text.
        const char *q = static_cast<const char *>(std::memchr(text + pos, '"', length - pos));
        if (!q) return;
        std::string key, value;
        size_t end = read_string(static_cast<size_t>(q - text) + 1, key);
        // An unclosed key ends parsing; pairs already stored remain.
        if (end >= length) return;
        // The value's opening quote is searched after the key's closing quote, so separators such
        // as "=" or "," between them are skipped.
        q = static_cast<const char *>(std::memchr(text + end + 1, '"', length - end - 1));
        if (!q) return;
        end = read_string(static_cast<size_t>(q - text) + 1, value);
        if (end >= length) return;
        pos = end + 1;
        // A pair is stored only after both of its strings have closed.
        store(key, value);
    }
}

// One pair per line: the first field is the key, and each later field overwrites the value, so
// "a,b,c" stores ("a","c"). Every line calls store, a blank one with two empty strings.
void parse_csv_pairs(const char *text, size_t length, const PairSink &store) {
    if (!text) return;
    size_t start = 0;
    while (start < length) {
        const char *nl = static_cast<const char *>(std::memchr(text + start, '\n', length - start));
        size_t end = nl ? static_cast<size_t>(nl - text) : length;
        const size_t next = nl ? end + 1 : length;
        // Drops the carriage return of a CRLF line end.
        if (end > start && text[end - 1] == '\r') --end;
        const char *line = text + start;
        const size_t n = end - start;
        std::string field, key, value;
        // inq: inside a quoted field. has: flipped by each quote and set by ordinary characters;
        // it gates doubled-quote and backslash handling. ended: the number of commas seen outside
        // quotes.
        bool inq = false, has = false;
        int ended = 0;
        for (size_t i = 0; i < n; ++i) {
            const char c = line[i];
            const bool more = i + 1 < n;
            if (c == '"') {
                // A doubled quote gives one literal quote.
                if ((inq || has) && more && line[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    // A quote that is at least the fourth character and is not next to a comma is
                    // kept as text, and it also flips quoting.
                    if (i >= 3 && line[i - 1] != ',' && more && line[i + 1] != ',') field += '"';
                    inq = !inq;
                }
                has = !has;
            } else if (c == ',') {
                // A comma inside quotes is text. Outside quotes it ends the field: the first one
                // fills the key and later ones the value.
                if (inq) {
                    field += ',';
                    has = true;
                } else {
                    (ended++ == 0 ? key : value) = field;
                    field.clear();
                    has = false;
                }
            } else if (c == '\\') {
                // A backslash before a quote or backslash keeps that character; any other
                // backslash is dropped.
                if ((inq || has) && more && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                    field += line[i + 1];
                    ++i;
                }
            } else {
                field += c;
                has = true;
            }
        }
        // The last field is kept unless the line ended inside quotes or the field is empty. For
        // example, "k," stores ("k", "").
        if (!inq && !field.empty()) (ended == 0 ? key : value) = field;
        store(key, value);
        start = next;
    }
}

// Replaces the whole map with the parsed text and turns translation on, without choosing a
// language.
void translation_load_for_test(const std::string &text, bool csv) {
    s_map.clear();
    auto store = [](const std::string &k, const std::string &v) { s_map[sym_of(k)] = sym_of(v); };
    if (csv)
        parse_csv_pairs(text.data(), text.size(), store);
    else
        parse_quoted_pairs(text.data(), text.size(), store);
    s_active = true;
}

// Returns to the untranslated state.
void translation_clear_for_test() {
    s_map.clear();
    s_active = false;
}

// For each known subfolder present in the language folder, the search path swaps in the language's
// version. "interfaces" is only indexed, for translation_getinterfacepath.
void switch_content_folders(const std::string &lang) {
    t_pathlist *search = pathlist_get(PATHLIST_SEARCH);
    // The language's folder takes the place of the search-path folder of
    // the same name (and everything below that one).
    auto substitute = [search](const std::string &native, const std::string &name) {
        short system = 0;
        // The search-path folder with the same name is removed together with its subfolders (flag
        // 1) before the language's folder is added.
        if (nameinpath(name.c_str(), &system) == 0 && system) path_remove(search, system, 1);
        if (short id = path_fromnativefolder(native.c_str())) path_addpath(id, 1, 0);
    };
    // Every folder below root, depth first.
    auto below = [&substitute](const std::string &root) {
        // Uses an explicit stack rather than recursion. Entries are pushed in reverse so they are
        // popped in listing order; depth over 32 and links stop the descent.
        std::vector<std::pair<std::string, int>> stack{{root, 0}};
        while (!stack.empty()) {
            auto [folder, depth] = stack.back();
            stack.pop_back();
            std::vector<fsys::Entry> entries;
            if (depth > 32 || fsys::list_folder(folder, entries) != 0) continue;
            for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
                if (!it->folder || it->link) continue;
                const std::string sub = folder + "/" + it->name;
                substitute(sub, it->name);
                stack.emplace_back(sub, depth + 1);
            }
        }
    };
    for (const char *name : {"help", "docs", "content", "tours", "extras", "interfaces"}) {
        const std::string native = lang + "/" + name;
        if (!fsys::info(native).folder) continue;
        const std::string n = name;
        // "help" and "content" replace each of their subfolders but not the folder itself. "docs"
        // is found with path_sysnameinpath and replaced whole. "tours" and "extras" replace both
        // their subfolders and the folder.
        if (n == "help" || n == "content") {
            below(native);
        } else if (n == "docs") {
            short system = 0;
            if (path_sysnameinpath("docs", &system) == 0 && system) path_remove(search, system, 1);
            if (short id = path_fromnativefolder(native.c_str())) path_addpath(id, 1, 0);
        } else if (n == "tours" || n == "extras") {
            below(native);
            substitute(native, n);
        } else {
            s_interfaces = native;
            s_ifnames.clear();
            index_files(native, 0);
        }
    }
}

// Only a dictionary root is passed to read_elements. The parsed result is freed here in every
// case, and read_elements keeps only symbols from it.
void localize_readfile(const std::string &native) {
    std::string text;
    if (!read_whole(native, text)) return;
    t_jsonreader *r = jsonreader_new();
    if (!r) return;
    t_atom result;
    atom_setobj(&result, nullptr);
    if (jsonreader_parse_len(r, text.c_str(), static_cast<long>(text.size()), &result) == 0 &&
        result.type == AT_OBJ && result.value.w_obj) {
        if (object_classname_compare(result.value.w_obj, _sym(dictionary)))
            read_elements(reinterpret_cast<t_dictionary *>(result.value.w_obj));
        object_free(result.value.w_obj);
    }
    object_free(reinterpret_cast<t_object *>(r));
}

// Linear search; an unknown code gives null.
const char *language_display_name(const std::string &code) {
    for (const LanguageName &l : kLanguages)
        if (code == l.code) return l.name;
    return nullptr;
}

std::string preferred_language_code() { return preferred_code(); }

} // namespace kivo::prefs

extern "C" {

// ---- the helpers

t_symbol *symbol_tr(t_symbol *s) {
    // Null and untranslated symbols pass through; a translated symbol maps to the symbol stored
    // for it.
    if (!s || !s_active) return s;
    auto it = s_map.find(s);
    return it == s_map.end() ? s : it->second;
}

t_symbol *gensym_tr(const char *text) {
    // Null text is treated as the empty string.
    return symbol_tr(gensym(text ? text : ""));
}

const char *str_tr(const char *text) {
    if (!text || !s_active) return text;
    auto it = s_map.find(gensym(text));
    // The result is the translated symbol's name, not a copy.
    return it == s_map.end() ? text : it->second->name;
}

// The format is looked up as text, and the translation is used only when its conversion list
// equals the English one. Example: "%d files" translated as "%s Dateien" mismatches, so the
// English format is used. Returns vsnprintf's count, or -1 for a null format.
int sprintf_tr(char *buffer, size_t size, const char *format, ...) {
    if (!format) return -1;
    const char *use = format;
    const char *translated = str_tr(format);
    if (translated != format) {
        std::vector<std::string> want, got;
        if (conversions(format, want) && conversions(translated, got) && want == got) use = translated;
    }
    va_list ap;
    va_start(ap, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // With a null buffer the size becomes 0, so the call only measures the length.
    const int n = std::vsnprintf(buffer, buffer ? size : 0, use, ap);
#pragma GCC diagnostic pop
    va_end(ap);
    return n;
}

const char *mayquote(const char *text) {
    // A thread_local buffer, so a returned quoted text stays valid until the next mayquote call on
    // the same thread.
    thread_local std::string quoted;
    if (!text) return text;
    const size_t n = std::strlen(text);
    // Text already in quotes, or without a space, is returned as it is. Example: "English (en)"
    // becomes "\"English (en)\"".
    if (n >= 2 && text[0] == '"' && text[n - 1] == '"') return text;
    if (!std::strchr(text, ' ')) return text;
    quoted.assign(1, '"');
    quoted.append(text, n);
    quoted.push_back('"');
    return quoted.c_str();
}

// ---- choosing the language

long translation_matchsym(t_symbol *a, t_symbol *b) {
    // Two names match when they are the same symbol or both give the same two-character code.
    // "Deutsch (de)" matches "de"; a name shorter than two characters matches only itself.
    if (!a || !b) return 0;
    if (a == b) return 1;
    std::string ca = code_of(a->name), cb = code_of(b->name);
    return ca.size() == 2 && ca == cb;
}

t_symbol *translation_current(void) {
    // English when nothing has been set.
    return s_language ? s_language : gensym(kEnglish);
}

// Runs only once. The client is registered and s_waiting is set first, so preference values loaded
// meanwhile are ignored.
void translation_init(void) {
    static bool done = false;
    if (done) return;
    done = true;
    s_waiting = true;
    preferences_addclient(preferences_loaded);
    s_language = gensym(kEnglish);

    short folder = 0;
    std::string searched;
    // The "translations" folder comes from the search path; failing that, "Translations" under the
    // shared system folder is tried.
    if (path_sysnameinpath("translations", &folder) != 0 || !folder) {
        folder = 0;
        short shared = path_systemkivofolder();
        const char *base = shared ? path_nativefolder(shared) : nullptr;
        if (base && fsys::info(std::string(base) + "/Translations").folder)
            folder = path_fromnativefolder((std::string(base) + "/Translations").c_str());
    }
    if (folder) {
        if (const char *native = path_nativefolder(folder)) {
            searched = native;
            std::vector<fsys::Entry> entries;
            fsys::list_folder(searched, entries);
            // Each subfolder is a candidate translation named after the folder; files are ignored.
            for (const fsys::Entry &e : entries)
                if (e.folder) s_translations.push_back({gensym(e.name.c_str()), searched + "/" + e.name});
        }
    }

    // The language file; older names are still read.
    short prefs = 0;
    // Decides whether the current file is read from the preferences folder and where the old file
    // is looked for later.
    const bool have_prefs = preferences_path("", 1, &prefs) == 0;
    if (have_prefs) s_langdict = kivo::prefs::read_guarded("translation", kLangFile, sym_current_translation());
    // Returns a dictionary owned by the caller, or null when the file is missing, unreadable or
    // not JSON. A non-dictionary root is freed.
    auto read_plain = [](const std::string &native) -> t_dictionary * {
        std::string text;
        if (native.empty() || !read_whole(native, text)) return nullptr;
        t_jsonreader *r = jsonreader_new();
        if (!r) return nullptr;
        t_atom result;
        atom_setobj(&result, nullptr);
        t_dictionary *d = nullptr;
        if (jsonreader_parse_len(r, text.c_str(), static_cast<long>(text.size()), &result) == 0 &&
            result.type == AT_OBJ && result.value.w_obj) {
            if (object_classname_compare(result.value.w_obj, _sym(dictionary)))
                d = reinterpret_cast<t_dictionary *>(result.value.w_obj);
            else
                object_free(result.value.w_obj);
        }
        object_free(reinterpret_cast<t_object *>(r));
        return d;
    };
    // Fallbacks use the old file name: first in the support folder, then in the preferences
    // folder, or in the translations folder when preferences have no path.
    if (!s_langdict) {
        short support = path_getsupportpath();
        const char *base = support ? path_nativefolder(support) : nullptr;
        if (base) s_langdict = read_plain(std::string(base) + "/" + kOldLangFile);
    }
    if (!s_langdict) {
        std::string where = have_prefs ? kivo::prefs::folder_native(false) : searched;
        if (!where.empty()) s_langdict = read_plain(where + "/" + kOldLangFile);
    }
    if (!s_langdict) return;

    t_symbol *wanted = nullptr;
    // Without an entry, English stays active.
    if (dictionary_getsym(s_langdict, sym_current_translation(), &wanted) != KIVO_ERR_NONE || !wanted) return;
    // English needs no tables, so s_active stays false.
    if (translation_matchsym(wanted, gensym("en"))) return;
    // The first matching translation wins: its tables load and translation turns on. A wanted
    // language without a folder leaves English.
    for (const Translation &t : s_translations) {
        if (!translation_matchsym(t.name, wanted)) continue;
        load_language_folder(t.folder);
        s_language = wanted;
        s_current = &t;
        s_active = true;
        return;
    }
}

void translation_set(t_symbol *name) {
    // Null, empty and English names all become "English (en)". Any other name must match an
    // installed translation; otherwise an error is posted and nothing changes.
    if (!name || name == gensym("") || translation_matchsym(name, gensym("en"))) {
        name = gensym(kEnglish);
    } else {
        bool found = false;
        for (const Translation &t : s_translations)
            if (translation_matchsym(t.name, name)) found = true;
        if (!found) {
            object_error(nullptr, "%s: no such translation", name->name);
            return;
        }
    }
    // Only the name and the file change; tables already loaded stay in use.
    s_language = name;
    if (!s_langdict) s_langdict = dictionary_new();
    if (!s_langdict) return;
    dictionary_appendsym(s_langdict, sym_current_translation(), name);
    short prefs = 0;
    // The file is written only when the preferences folder has a path.
    if (preferences_path("", 1, &prefs) == 0) kivo::prefs::write_json(s_langdict, kLangFile);
}

void translation_initpreferences(void) {
    // The enum lists English plus one entry per translation folder. s_translations is filled only
    // by translation_init, so before it runs, only English is listed.
    preferences_define("translation", "symbol", "Language", nullptr, "Language", 0,
                       as_method(translation_pref_get),
                       as_method(translation_pref_set), 0);
    t_class *c = preferences_class();
    if (c) class_attr_addattr_parse(c, "translation", "basic", _sym(long), 0, "1");
    std::string text = enum_entry("en");
    for (const Translation &t : s_translations) text += " " + enum_entry(t.name->name);
    if (t_object *app = prefs_application()) {
        object_attr_addattr_parse(app, "translation", "enumvals", _sym(atom), 0, text.c_str());
        object_attr_addattr_parse(app, "translation", "style", _sym(symbol), 0, "enum");
    }
}

void translation_initpaths(void) {
    // Content folders switch only when a translation was loaded at start-up; localize_init runs in
    // both cases.
    if (s_current) kivo::prefs::switch_content_folders(s_current->folder);
    localize_init();
}

short translation_getinterfacepath(const char *filename, short *path) {
    // The translation's interfaces folder is searched only when the name was indexed there. The
    // walk is depth-first and stops at the first folder holding the file; otherwise the
    // search-path "interfaces" folder answers.
    if (!filename) return -1;
    if (!s_interfaces.empty() && s_ifnames.count(filename)) {
        std::vector<std::string> stack{s_interfaces};
        while (!stack.empty()) {
            std::string f = stack.back();
            stack.pop_back();
            if (fsys::info(f + "/" + filename).exists) {
                short id = path_fromnativefolder(f.c_str());
                // A file found in a folder the path system cannot name gives -1, with no fallback.
                if (id && path) *path = id;
                return id ? 0 : -1;
            }
            std::vector<fsys::Entry> entries;
            fsys::list_folder(f, entries);
            for (const fsys::Entry &e : entries)
                if (e.folder && !e.link) stack.push_back(f + "/" + e.name);
        }
    }
    return path_sysnameinpath("interfaces", path);
}

void translation_getpreferredlanguage(char **code, char **name) {
    const std::string c = kivo::prefs::preferred_language_code();
    const char *display = kivo::prefs::language_display_name(c);
    // Both texts come from dup_text, so the caller frees them. An unknown code is also used as the
    // name.
    if (code) *code = dup_text(c);
    if (name) *name = dup_text(display ? display : c);
}

// ---- interface strings

void localize_init(void) {
    // Read only once: later calls do nothing, even after the language changes.
    if (s_elements_read) return;
    s_elements_read = true;
    short folder = 0;
    if (path_sysnameinpath("interfaces", &folder) != 0 || !folder) return;
    if (const char *base = path_nativefolder(folder))
        kivo::prefs::localize_readfile(std::string(base) + "/kivoelements.json");
}

t_kivo_err localize_lookupstring(t_symbol *classname, t_symbol *id, const char **text) {
    // On failure *text is the id's own name, or "" for a null id, so callers always have text to
    // show.
    if (text) *text = id ? id->name : "";
    auto c = s_elements.find(classname);
    if (c == s_elements.end()) return KIVO_ERR_GENERIC;
    auto e = c->second.find(id);
    // An element recorded without a label counts as not found.
    if (e == c->second.end() || !e->second) return KIVO_ERR_GENERIC;
    if (text) *text = e->second->name;
    return KIVO_ERR_NONE;
}

} // extern "C"

juce::String String_tr(const char *text) {
    // gensym_tr turns null into the empty string; the result is decoded as UTF-8.
    return juce::String::fromUTF8(gensym_tr(text)->name);
}
