/*
 * Lessons: the lesson record read from a ".kivolesson" file, its states,
 * the catalogue of installed lessons, the lesson player beside a lesson's
 * work patcher, its step panels, and guided tours.
 *
 * Ownership: a lesson belongs to the catalogue that listed it, or, when
 * opened from a file or by "openlesson", lives for the program's run. A
 * harvest that replaces the catalogue never frees a lesson whose work
 * patcher is open: it is orphaned and freed by its player when the work
 * patcher goes.
 */
#ifndef KIVO_DOCS_LESSONS_H
#define KIVO_DOCS_LESSONS_H

#include "kivo/kivo.h"
#include "kivo/jgraphics.h"

KIVO_BEGIN_C

typedef struct _lessonstep {
    double start; /* ms */
    double stop;  /* ms; -1 up to the end of the movie */
    t_symbol *description;
    t_symbol *comment;
    t_atom_long number;
    t_symbol *name; /* page lessons: the step's page */
} t_lessonstep;

typedef struct _lesson {
    t_object ob;
    t_atom_long stepcount;
    t_atom_long hasmovie;
    t_lessonstep *steps; /* owned (sysmem), or null */
    t_symbol *description;
    t_atom_long estimated_time;
    t_atom_long level;
    t_atom_long sequence;
    t_symbol *filename;
    short path;
    t_symbol *coverimage; /* or null */
    t_symbol *id;
    t_symbol *title;
    t_symbol *start_patcher;
    t_symbol *end_patcher;
    t_symbol *movie;
    t_object *workpatcher; /* not owned; null when not open */
    t_object *workview;
    t_object *player;
    t_symbol *html;
    short contentpath;
    t_symbol *htmlintro;
    t_atom_long minwidth;
    t_atom_long maxwidth;
    char remote;
    char downloading;
    char isnew;
    t_symbol *url;
    t_symbol *coverurl;
    t_atom_long size;
    char orphan; /* dropped by a harvest while open: the player frees it */
} t_lesson;

enum {
    LESSON_NOTSTARTED = 0,
    LESSON_STARTED = 1,
    LESSON_COMPLETED = 2,
    LESSON_INPROGRESS = 3,
    LESSON_NOTDOWNLOADED = 4,
    LESSON_DOWNLOADING = 5
};

/* ---- lessons */
KIVO_INTERNAL void lesson_initclass(void);
KIVO_INTERNAL t_lesson *lesson_new(void);
KIVO_INTERNAL t_lesson *lesson_open(const char *name, short path, long show);
KIVO_INTERNAL void lesson_fromdictionary(t_lesson *x, t_dictionary *d, long remote);
KIVO_INTERNAL void lesson_show(t_lesson *x);
KIVO_INTERNAL long lesson_status(t_lesson *x, t_datetime *date, long *state);
KIVO_INTERNAL const char *lesson_statetext(long state);
KIVO_INTERNAL void lesson_colorforstate(long state, t_jrgba *c);
KIVO_INTERNAL void lesson_addevent(t_lesson *x, long completed);
KIVO_INTERNAL double lesson_gettime(t_dictionary *d, t_symbol *key);
KIVO_INTERNAL void lesson_addtopics(t_lesson *x, long count, t_atom *topics);
KIVO_INTERNAL void lesson_gettopics(long *count, t_symbol ***topics);
KIVO_INTERNAL long lesson_hastopic(t_lesson *x, t_symbol *topic);
KIVO_INTERNAL void lesson_cleartopics(void);
KIVO_INTERNAL t_kivo_err lesson_resolvecontenturl(t_lesson *x);
KIVO_INTERNAL t_object *lesson_getheadmaster(void);
/* The lesson drawer width for a work area of that width: 38 %, at most 500. */
KIVO_INTERNAL long lesson_drawerwidth_for(double workareawidth);
KIVO_INTERNAL long lesson_drawerwidth(void);
/* The player is done with an open lesson (its work patcher went). */
KIVO_INTERNAL void lesson_closed(t_lesson *x);
/* "openlesson" of the application object. */
KIVO_INTERNAL long kivo_openlesson(void *app, t_symbol *s, long argc, t_atom *argv);
/* A page or stop patcher name that stays inside its folder. */
KIVO_INTERNAL long lesson_safename(const char *name);

/* ---- the catalogue and the lesson browser */
KIVO_INTERNAL void lessonbrowser_initclass(void);
KIVO_INTERNAL void lessonbrowser_harvestlessons(void);
KIVO_INTERNAL void lessonbrowser_harvestnow(void);
KIVO_INTERNAL void lessonbrowser_findlessons(void);
KIVO_INTERNAL void lesson_checkfolder(short folder);
KIVO_INTERNAL void lesson_add(t_lesson *x);
/* Catalogue order: -1 first by title without case, then by sequence. */
KIVO_INTERNAL long lesson_compare(const t_lesson *a, const t_lesson *b);
KIVO_INTERNAL long lessonbrowser_lessoncount(void);
KIVO_INTERNAL t_lesson *lessonbrowser_lessonat(long index);
KIVO_INTERNAL void lessonbrowser_saveknownlessons(void);
/* A new lesson browser (nobox "lessonbrowser") with its patcher built. */
KIVO_INTERNAL t_object *lessonbrowser_make(void);

/* Row geometry of the lesson list, for a row w wide. */
typedef struct _lessonrowgeom {
    double titlex, titlew, descw, imagex, buttonx, buttony;
} t_lessonrowgeom;
KIVO_INTERNAL void lessonlist_rowgeometry(double w, long isnew, t_lessonrowgeom *g);
/* Whether (dx, dy) in a row w wide is over the round button. */
KIVO_INTERNAL long lessonlist_overbutton(double w, double dx, double dy);
/* The "lessonlist" box and the topic menu box of the browser's patcher. */
KIVO_INTERNAL void lessonlist_initclass(void);
/* A browser's lessons that pass its topic filter, in catalogue order. */
KIVO_INTERNAL long lessonbrowser_filteredcount(t_object *browser);
KIVO_INTERNAL t_lesson *lessonbrowser_filteredat(t_object *browser, long index);
/* A catalogue lesson's cover image (the catalogue's), or null. */
KIVO_INTERNAL t_jsurface *lessonbrowser_getimage(t_lesson *lesson);
/* The browser's boxes, for the tests: "header0".."header2", "bar0".."bar2",
   "topiclabel", "topicmenu", "listbox"; null for another name. */
KIVO_INTERNAL t_object *lessonbrowser_getbox(t_object *browser, const char *which);
/* A lesson browser made for a window's drawer: its patcher view, which the
   caller owns ("close" it); the browser frees itself when its patcher goes.
   Null when it cannot be made. */
KIVO_INTERNAL t_object *lessonbrowser_makeview(t_object *ownerpatcherview);
/* Every patcher view (of that class) answers the window command
   "lessonbrowser", which shows the browser in the view's drawer. */
KIVO_INTERNAL void lessonbrowser_addviewcommand(t_class *viewclass);
/* The object that owns a view made by lessonbrowser_makeview, or null. */
KIVO_INTERNAL t_object *lessonbrowser_forview(t_object *view);
/* A choice of the topic menu box, as a user makes it: the item at index
   becomes "activename" and the menu notifies "modified". */
KIVO_INTERNAL void lessontopicmenu_choose(t_object *menu, long index);
/* The topic menu box's items. */
KIVO_INTERNAL long lessontopicmenu_count(t_object *menu);

/* ---- the player */
KIVO_INTERNAL void lessonwindow_initclass(void);
KIVO_INTERNAL t_object *lessonwindow_new(t_lesson *lesson, t_object *workview);
KIVO_INTERNAL void lessonwindow_closeworkpatcher(t_object *player);
KIVO_INTERNAL void lessonwindow_saveworkpatcher(t_object *player);
KIVO_INTERNAL void lessonwindow_replaylessonvideo(t_object *player);
/* "%.2d:%.2d / %.2d:%.2d" of a position and a duration in ms. */
KIVO_INTERNAL void lessonwindow_timetext(double position, double duration, char *out, size_t size);
/* Content size for a view W x H and a movie mw x mh (movie: keep aspect). */
KIVO_INTERNAL void lessonwindow_contentsize(double W, double H, double mw, double mh, long movie, double *cw,
                                            double *ch);

/* ---- the step panels */
KIVO_INTERNAL void lessondesc_initclass(void);
/* The panel's size for a step (1000 completed, -1 intro, else a text of
   `lines` lines of `lineheight`). */
KIVO_INTERNAL void lessondesc_panelsize(long step, long lines, double lineheight, double introw, double introh,
                                        double *w, double *h);

/* ---- tours */
KIVO_INTERNAL void tourguide_initclass(void);
KIVO_INTERNAL void *kivo_showtour(void *object, t_symbol *tourname);
KIVO_INTERNAL unsigned char *tourguide_startupflag(void);

/* ---- the boxes lesson views are made of */
/* The object of a new box in the patcher, made from box text with
   attributes ("@kivoclass comment @patching_rect ..."); null when none. */
KIVO_INTERNAL t_object *lesson_newobject(t_object *patcher, const char *fmt, ...) KIVO_FORMAT(2, 3);

KIVO_END_C

#ifdef __cplusplus
#include <string>
inline t_object *lesson_newobject(t_object *patcher, const std::string &text) {
    return lesson_newobject(patcher, "%s", text.c_str());
}
#endif

#endif
