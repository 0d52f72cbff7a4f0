/*
 * Standard dialogs and shared panels: the alert with up to three buttons,
 * the text-entry alert, the save and open panels, the shared font panel and
 * colour panel, and the application-support and shared user-data folders.
 *
 * Every dialog here is modal and runs on the main thread; it returns once
 * it has been answered. Where no dialog can be shown (no display, dialogs
 * suppressed, another thread) the alert answers with its first enabled
 * button, and the text entry and file panels answer "cancel".
 *
 * Alert codes: 1 first button, 3 second, 2 third. An alert that ends in
 * another way answers 2 when it has a non-empty third title, else 3.
 */
#ifndef KIVO_SYSDIALOG_H
#define KIVO_SYSDIALOG_H

#include "kivo/jtypes.h"
#include "kivo/linklist.h"
#include "kivo/types.h"

KIVO_BEGIN_C

/* One chosen item of the multiple-choice open panel (520 bytes, freed with
   sysmem_freeptr). A folder has an empty name and the type 'fold'. */
typedef struct _sysdialog_filerecord {
    short path;
    char name[514];
    t_fourcc type;
} t_sysdialog_filerecord;

/* Open-panel flags of cocoa_utils_openmultiplefiledialog. */
enum {
    SYSDIALOG_CHOOSE_FILES = 1,
    SYSDIALOG_CHOOSE_FOLDERS = 2,
    SYSDIALOG_CHOOSE_MULTIPLE = 4
};

/* The alert. `view` is a window's native handle ("getsyswind") or null;
   text and informative text may be null (empty); a null first title reads
   "OK", null or empty second and third titles leave those buttons out;
   each button is enabled per its flag. */
KIVO_EXPORT long cocoa_utils_advise(void *view, const char *text, const char *informative,
                                    const char *b1, const char *b2, const char *b3,
                                    long enable1, long enable2, long enable3);

/* The text-entry alert: the prompt, "OK" and "Cancel", a field holding the
   default text, all selected. OK: 1, and *text becomes a new block (freed
   with sysmem_freeptr) holding the entered text; otherwise 0 and *text is
   left alone. The third argument is not used. */
KIVO_EXPORT long cocoa_utils_textdialog(const char *prompt, const char *deftext, void *unused,
                                        char **text);

/* The save panel offering the declared document types that list the given
   codes. 0 with the chosen file name, folder and type; -1 when cancelled
   (outputs untouched). */
KIVO_EXPORT long cocoa_utils_savedialog(void *view, char *filename, short *path, t_fourcc *type,
                                        const t_fourcc *typelist, long numtypes,
                                        short initialpath, const char *initialname);

/* The open panel for one file (folderonly 0) or folder (1), showing the
   files whose suffix is registered for one of the codes (every file when
   no code has a suffix). 0 with name, folder and (when `type` is not null)
   the type from the name's suffix; 1 when cancelled. */
KIVO_EXPORT long cocoa_utils_openfiledialog(const char *prompt, short initialpath, char *name,
                                            short *path, t_fourcc *type,
                                            const t_fourcc *typelist, long numtypes,
                                            long folderonly);

/* The open panel with SYSDIALOG_CHOOSE_ flags. 0 with *list a new list of
   t_sysdialog_filerecord in the order chosen (the list frees its items);
   1 and a null list when cancelled. The fourth argument is not used. */
KIVO_EXPORT long cocoa_utils_openmultiplefiledialog(const char *prompt, short initialpath,
                                                    t_linklist **list, void *unused,
                                                    const t_fourcc *typelist, long numtypes,
                                                    long flags);

/* The toolkit's text entry, as the rest of the system asks for a text:
   the title as the prompt, the text as the field's default, "OK" and
   "Cancel". 1 for OK, with *result (when not null) a new block (freed with
   sysmem_freeptr) holding the text; 0 when cancelled, when dialogs are
   suppressed or cannot show, or off the main thread (with an error), and
   *result is left alone. The flags are not used. */
KIVO_EXPORT long jdialog_showtext(const char *title, const char *text, long flags, char **result);

/* The first four characters as a code, most significant first; a missing
   character counts as a blank. */
KIVO_EXPORT t_fourcc cocoa_utils_string_to_ostype(const char *s);

/* ---- the shared font panel. A change the user makes sets the application
   object's "fontpanelfontname", "fontpanelfontsize" and (when known)
   "fontpanelfontcolor". */
KIVO_EXPORT void cocoa_utils_fontpanel_init(void);
KIVO_EXPORT void cocoa_utils_fontpanel_show(long flag);
KIVO_EXPORT long cocoa_utils_fontpanel_isvisible(void);
/* An unknown font name falls back to the default font name, then to
   "Lucida Grande". `color` may be null. */
KIVO_EXPORT void cocoa_utils_fontpanel_setselection(const char *fontname, const t_jrgba *color,
                                                    long fixedwidthonly, long multiple,
                                                    double size);

/* ---- the shared colour panel. Its receiver gets "colorchanged" with a
   pointer to four doubles (red, green, blue, alpha) when the user changes
   the colour, and "panelclosing" when the panel closes. Nothing happens
   before cocoa_utils_colorpanel_init. */
KIVO_EXPORT void cocoa_utils_colorpanel_init(t_object *receiver);
KIVO_EXPORT void cocoa_utils_colorpanel_show(const t_jrgba *color, long alpha);
KIVO_EXPORT void cocoa_utils_colorpanel_setcolor(const t_jrgba *color);

/* ---- folders (XDG): the user's application-support folder, and the
   folder for data shared by all users (left unchanged when missing). */
KIVO_EXPORT void cocoa_utils_appsupportfolderpath(short *path);
KIVO_EXPORT void cocoa_utils_usersharedfolderpath(short *path);

/* ---- test hook, compiled into every build so that tests answer dialogs
   without a user. It is not used by the application itself.

   When a hook is installed, each dialog first calls it with `shown` 0 and
   its request filled in; a hook that returns non-zero has answered (fill
   `button` and, as the dialog needs, `answer` and `chosentype`), and no
   dialog shows. A hook that returns 0 lets the real dialog show when it can;
   it is then called again with `shown` 1 once the dialog is on screen, and
   a non-zero return ends the dialog with its answer. */
enum {
    SYSDIALOG_KIND_ALERT = 1,
    SYSDIALOG_KIND_TEXT = 2,
    SYSDIALOG_KIND_SAVE = 3,
    SYSDIALOG_KIND_OPEN = 4
};

typedef struct _sysdialog_query {
    /* request */
    long kind;                /* SYSDIALOG_KIND_ */
    long shown;               /* 1 when the real dialog is on screen */
    const char *text;         /* alert message, prompt or panel title */
    const char *informative;  /* alert informative text */
    const char *buttons[3];   /* alert titles in order (null: no button) */
    long enabled[3];          /* alert buttons' flags */
    const char *defaulttext;  /* text entry's default text */
    const char *initialfolder; /* file panels: full path, or "" */
    const char *initialname;  /* save: initial name */
    long numoffered;          /* save: document types offered, in order */
    const char *const *offered;
    long numfilters;          /* open: patterns such as "*.txt" (none: all) */
    const char *const *filters;
    long flags;               /* open: SYSDIALOG_CHOOSE_ flags */
    long packagebox;          /* open: the "Show Package Contents" box shown */
    /* answer */
    long button;              /* alert: position 1..3 of the button pressed,
                                 0 closed otherwise; others: 1 OK, 0 cancel */
    char answer[4096];        /* text entered; save: the chosen full path;
                                 open: the chosen full paths, one per line */
    char chosentype[256];     /* save: the chosen document type's name */
} t_sysdialog_query;

typedef long (*t_sysdialog_hook)(t_sysdialog_query *query);

/* Installs the hook (null removes it). Main thread. */
KIVO_EXPORT void sysdialog_settesthook(t_sysdialog_hook hook);

/* Stand in for the user of the panels: a font picked in the font panel
   (color may be null: none came with the change), a colour set in the
   colour panel, the colour panel closed. Main thread. */
KIVO_EXPORT void sysdialog_test_fontchange(const char *fontname, double size,
                                           const t_jrgba *color);
KIVO_EXPORT void sysdialog_test_colorchange(const t_jrgba *color);
KIVO_EXPORT void sysdialog_test_colorclose(void);

KIVO_END_C

#endif
