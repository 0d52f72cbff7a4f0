/*
 * The web-window shell ("unibrowser", nobox): the class of the windows
 * whose content is a web page (kinds "docs", "file" and "pman"). Its
 * constructor makes nothing, so no such window ever opens; what runs is the
 * registration with its commands, the three window styles, six preferences
 * on the application object (a rectangle and an open state per kind) and the
 * scan for each kind's base URL.
 *
 * Base URLs: "file://" and the escaped path of "index.html" in the kind's
 * folder ("docs", "file", "package") of a "unibrowser" folder, looked for
 * first in the preferences folder's "Updates" (where a folder whose
 * "info.json" is older than the program's own is passed over), then in the
 * program's "docs" folder; a URL found first is kept. The program's own
 * versions are read once per process.
 *
 * Wherever a kind selects something, "file" and "pman" select their own
 * entry and every other value "docs".
 *
 * Ownership: styles and the rectangle stores live for the process; a
 * window (as the class defines one) owns its patcher. Main thread only.
 */
#ifndef KIVO_WEB_UNIBROWSER_H
#define KIVO_WEB_UNIBROWSER_H

#include "kivo/kivo.h"

struct unibrowser {
    t_object ob;
    t_object *patcher; // owned: the window's patcher; the shell attaches to it
    t_object *view;    // the patcher's view (attribute "view"); attached to
    t_object *webbox;  // the web box in the patcher
    t_symbol *url;     // the last URL loaded
    t_symbol *kind;
    double rect[4]; // the view's rectangle as last seen
};
typedef struct unibrowser t_unibrowser;

struct unistyle {
    t_object ob;
    t_symbol *kind;
    double rect[4];    // a copy of the kind's window rectangle
    double *store;     // the kind's rectangle store (not owned)
    double color[4];   // red, green, blue, alpha
};
typedef struct unistyle t_unistyle;

KIVO_BEGIN_C

/* Always null: no window of this class is made. */
KIVO_INTERNAL void *unibrowser_new(t_symbol *url, t_symbol *kind, long newwindow);
KIVO_INTERNAL void unibrowser_newbrowser(t_object *owner, t_symbol *kind);

KIVO_INTERNAL void unibrowser_goto_url(t_unibrowser *x, const char *url);
KIVO_INTERNAL void unibrowser_resize(t_unibrowser *x);
KIVO_INTERNAL void unibrowser_updatestyle(t_unibrowser *x);

KIVO_INTERNAL void unibrowser_getbasepaths(void);
KIVO_INTERNAL void unibrowser_getversions(void);
KIVO_INTERNAL void unibrowser_dogetbasepaths(short folder);
/* 1 when the folder's "info.json" is missing, has no "version" or an
   older one than version. */
KIVO_INTERNAL long unibrowser_path_contains_older_version(short folder, const char *version);

/* The kind's base URL ("" until found) and its style (the default style
   when it has none). */
KIVO_INTERNAL const char *unibrowser_basepath(t_symbol *kind);
KIVO_INTERNAL t_unistyle *unibrowser_getstyle(t_symbol *kind);
KIVO_INTERNAL t_unistyle *unistyle_new(t_symbol *kind, const double *rect, const double *color);

/* Tests: the program's versions are read again at the next scan. */
KIVO_INTERNAL void unibrowser_forgetversions(void);

KIVO_END_C

#endif
