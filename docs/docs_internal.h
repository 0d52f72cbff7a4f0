/*
 * What docs/ gives the application layer: the Examples menu, the clue
 * window, tours, help and reference pages.
 *
 * Used by: app/, patcherwindow/, the tests.
 *
 * docs/ and app/ are one layer and use each other: the menu commands of
 * app/ open the documentation, and the documentation fills its menus
 * through app/'s package-folder enumeration.
 */
#ifndef KIVO_DOCS_DOCS_INTERNAL_H
#define KIVO_DOCS_DOCS_INTERNAL_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* ---- what the menu commands open (docs/docs_menus.cpp) */
typedef struct _jmenu t_jmenu;
typedef struct _jcommand t_jcommand;
/* Fills the Examples menu from the "examples" folders. */
KIVO_INTERNAL void examples_enumerate(t_jmenu *menu, t_jcommand *command);
/* Open the chosen example as a single copy; nothing for an unknown id or
   name. */
KIVO_INTERNAL void examples_fromcmd(long id);
KIVO_INTERNAL void examples_fromname(t_symbol *name);
/* 1 to leave an entry out of the Examples menu: a folder named "lib", or a
   file that is no patcher, help file or device. */
KIVO_INTERNAL long examples_filter(t_fourcc type, const char *name);
/* The examples folder (0 without one), looked up once; examples_reset
   forgets it (tests). */
KIVO_INTERNAL short examples_folder(void);
KIVO_INTERNAL void examples_reset(void);
/* ---- the clue window (docs/clue/jclue.cpp) */
/* Makes the window on first use and shows it with the last text, leaving
   the window that was active in front. */
KIVO_INTERNAL void jclue_show(void);
/* Non-zero while the window is on screen. */
KIVO_INTERNAL long jclue_isshown(void);
/* Stores and shows a headline and a text: user flag non-zero for user
   colouring, 0 for system colouring, below 0 to keep the last colouring.
   The strings are copied; the extra arguments are not read. */
KIVO_INTERNAL void jclue_writetext(long u, const char *headline, const char *text, ...);
/* Writes the table's entry as system text: 0; nothing changes (-1) when
   the table lacks it. */
KIVO_INTERNAL long jclue_writemessage(const char *classname, const char *element);
/* The table's entry: its headline and text (the symbols' own texts, valid
   for the process) into the outputs and 0; when the class or the element
   is missing the outputs are left as the caller set them, and -1. */
KIVO_INTERNAL long jclue_getmessage(const char *classname, const char *element, const char **headline,
                                    const char **text);
/* Empties both texts, keeping the colouring. */
KIVO_INTERNAL void jclue_clear(void);
/* Reads a clue file into the table (what start-up does with
   "kivoclues.json" of the "interfaces" folder): 0, -1 when the file is
   not there, or the reader's error. */
KIVO_INTERNAL long jclue_loadfile(const char *filename, short path);
/* Stores one entry, as a clue file would. */
KIVO_INTERNAL void jclue_setmessage(const char *classname, const char *element, const char *headline,
                                    const char *text);
/* The last headline and text written (kept while no window exists):
   non-zero when the text is not empty. The strings are the module's. */
KIVO_INTERNAL long jclue_gettext(const char **headline, const char **text);
/* The clue object, or null before the first show; its window's patcher. */
KIVO_INTERNAL t_object *jclue_getinstance(void);
KIVO_INTERNAL t_object *jclue_getpatcher(void);
/* Makes a "tourguide" object for the tour and starts it with "bang"; null
   when there is no tour guide. */
KIVO_INTERNAL void *kivo_showtour(void *object, t_symbol *tourname);
/* ---- help and reference pages (docs/refpage.cpp); the exported ones are
   in kivo/refpage.h */
/* No help file is opened: -1. */
KIVO_INTERNAL long openhelp(const char *name);
KIVO_INTERNAL long openrefpage(const char *name);
/* The name a reference page is filed under. */
KIVO_INTERNAL t_symbol *object_refpage_objname2objname(t_symbol *name);
/* Where class documentation comes from: a lookup that answers the
   dictionary of a class of a name space ("box" when none is given), owned
   by the lookup and valid until the next change of the store, or null.
   Kivo has no store and sets none; tests set one. Null removes it. */
typedef t_dictionary *(*t_refpage_lookup)(t_symbol *classnamespace, t_symbol *classname);
KIVO_INTERNAL void refpage_setlookup(t_refpage_lookup fn);
KIVO_INTERNAL void *object_refpage_get_class_info_fromclassname_ex(t_symbol *classnamespace, t_symbol *classname);
KIVO_INTERNAL void *object_refpage_get_fallback_dictionary_item(t_object *x, t_symbol *category, t_symbol *name);
/* Help and reference-page file names: buffers of at least 1,024 bytes. */
KIVO_INTERNAL void object_getrefpagefilename(t_object *x, char *out);
KIVO_INTERNAL void object_getrefpagefilename_ext(t_object *x, t_symbol *classnamespace, char *out);
KIVO_INTERNAL void object_gethelpfilename(t_object *x, char *out);
KIVO_INTERNAL void object_openhelp(t_object *x);
KIVO_INTERNAL void object_openrefpage(t_object *x);
KIVO_INTERNAL void object_openquery(t_object *x);
/* The page name of a class of a name space into out (512 bytes). */
KIVO_INTERNAL void classname_openrefpage_ext(t_symbol *classnamespace, const char *name);
/* What the last reference-page opener computed (nothing is opened). */
KIVO_INTERNAL const char *refpage_lastpagename(void);

KIVO_END_C

#endif
