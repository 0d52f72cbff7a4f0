/*
 * Translation of interface texts and the per-class interface strings.
 *
 * - One map from English text to translated text, filled at start-up from
 *   the table files of the language chosen at the previous run; it stays
 *   empty (and every helper answers its argument) while English is in use.
 * - The chosen language lives in "translation2.kivopref"; choosing another
 *   takes effect at the next start.
 * - The map and the interface-string table are filled at start-up and only
 *   read afterwards.
 *
 * Used by: prefs/, app/, boxes/, the style and object-defaults code, tests.
 */
#ifndef KIVO_PREFS_TRANSLATION_H
#define KIVO_PREFS_TRANSLATION_H

#include <stddef.h>

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* The symbol for text, translated when a translation is active. */
KIVO_INTERNAL t_symbol *gensym_tr(const char *text);
/* The map's translation of s, or s itself; null for null. */
KIVO_INTERNAL t_symbol *symbol_tr(t_symbol *s);
/* The translation of text, or text itself (the same pointer). */
KIVO_INTERNAL const char *str_tr(const char *text);
/* Formats into buffer (at most size bytes, always terminated) after
   translating format. A translation is used only when its conversions are
   those of the English format, in the same order. The length that the
   whole text needs, as snprintf answers. */
KIVO_INTERNAL int sprintf_tr(char *buffer, size_t size, const char *format, ...)
    KIVO_FORMAT(3, 4);
/* The text as one parsable word: wrapped in double quotes when it holds a
   space and is not quoted already. The answer is the calling thread's and
   stays valid until that thread's next call. */
KIVO_INTERNAL const char *mayquote(const char *text);

/* Start-up steps. */
KIVO_INTERNAL void translation_init(void);
KIVO_INTERNAL void translation_initpreferences(void);
KIVO_INTERNAL void translation_initpaths(void);
/* Chooses the language of the next start ("settranslation"); the empty
   symbol or a name matching "en" chooses English. */
KIVO_INTERNAL void translation_set(t_symbol *name);
/* True when the names are the same symbol or their two-letter codes (the
   two characters after the first "(", else the first two) are equal. */
KIVO_INTERNAL long translation_matchsym(t_symbol *a, t_symbol *b);
/* 0 with the folder that holds an interface file. */
KIVO_INTERNAL short translation_getinterfacepath(const char *filename, short *path);
/* The language name in use ("English (en)" for English). */
KIVO_INTERNAL t_symbol *translation_current(void);

/* The interface strings of "kivoelements.json". */
KIVO_INTERNAL void localize_init(void);
/* 0 with the label of the class's element id; -1 with the id's own text
   when there is none. */
KIVO_INTERNAL t_kivo_err localize_lookupstring(t_symbol *classname, t_symbol *id, const char **text);

KIVO_END_C

#ifdef __cplusplus
#include <functional>
#include <string>

namespace kivo::prefs {

/* The two table forms; store(key, value) is called for every pair read. */
using PairSink = std::function<void(const std::string &, const std::string &)>;
KIVO_INTERNAL void parse_quoted_pairs(const char *text, size_t length, const PairSink &store);
KIVO_INTERNAL void parse_csv_pairs(const char *text, size_t length, const PairSink &store);

/* Replaces the map (tests): every pair of the text in the given form. */
KIVO_INTERNAL void translation_load_for_test(const std::string &text, bool csv);
KIVO_INTERNAL void translation_clear_for_test();

/* Puts the content folders of a language folder ("help", "docs",
   "content", "tours", "extras") in the search path in place of the
   folders of the same names, and makes its "interfaces" folder the one
   interface files are looked for in first. */
KIVO_INTERNAL void switch_content_folders(const std::string &lang);
/* Adds the interface strings of a "kivoelements.json" file. */
KIVO_INTERNAL void localize_readfile(const std::string &native);

/* The English display name of an ISO 639-1 code, or null. */
KIVO_INTERNAL const char *language_display_name(const std::string &code);
/* The user's preferred language code from the environment as read before
   start-up ("en" when none). */
KIVO_INTERNAL std::string preferred_language_code();

} // namespace kivo::prefs
#endif

#endif
