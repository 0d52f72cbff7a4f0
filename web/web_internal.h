/*
 * The web engine's pieces inside web/: the helper process and its wire
 * (webhelper.cpp), the page client, renderer and components (webclient.cpp),
 * the "jweb" box (cweb.cpp) and the URL schemes (webscheme.cpp).
 *
 * Used by: web/ and its tests.
 */
#ifndef KIVO_WEB_WEB_INTERNAL_H
#define KIVO_WEB_WEB_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* The proxy preference file's text (line ends at its end trimmed), at most
   size - 1 bytes, always terminated. */
KIVO_INTERNAL void cweb_getproxyurlfromfile(char *buffer, long size);
/* Types one unescaped URL part: 0 for an empty text (the empty symbol), else 1. */
KIVO_INTERNAL long make_atom(t_atom *atom, const char *text);
/* Builds the atoms of a scheme URL's rest and sends them: "kivomessage" out
   of the outlet, "kivo" to the application object. */
KIVO_INTERNAL void jweb_dokivomessage(void *outlet, t_symbol *scheme, const char *rest);
/* The reference-window search: rewrites the box's file URL and reads it. */
KIVO_INTERNAL void jweb_dorefwindowsearch(t_object *box, const char *url, const char *rest);

KIVO_END_C

namespace kivo::web {

/* The proxy preference file, "proxyurl.pref" in the preferences folder
   (need not exist); empty when there is no preferences folder. */
KIVO_INTERNAL std::string proxy_pref_file();
/* The helper's cache folder: $XDG_CACHE_HOME (or ~/.cache) "/Morvane/Kivo 7/web". */
KIVO_INTERNAL std::string cache_folder();
/* The module the helper loads: KIVO_WEB_MODULE when set, else
   "kivo_webkit.so" beside the library. */
KIVO_INTERNAL std::string module_path();

/* Splits a scheme URL's rest into unescaped parts. False (out cleared) when
   a part exceeds 1,023 bytes or there are more than 1,024 parts. */
KIVO_INTERNAL bool scheme_parts(const char *rest, std::vector<std::string> &out);
/* Percent-escapes everything but unreserved characters, as UTF-8. */
KIVO_INTERNAL std::string percent_escape(const std::string &text);

} // namespace kivo::web

#endif
