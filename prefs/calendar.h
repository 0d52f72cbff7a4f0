/*
 * The activity calendar: per local calendar day, the documents the user
 * worked with (lessons opened and completed), kept in "kivocalendar.json"
 * and written at once after every recording.
 *
 * One calendar object (nobox class "calendar") exists from start-up on; it
 * is rebuilt from the file then. Day keys are "%d-%02d-%02d" of the local
 * date, so they sort in date order.
 *
 * Used by: the lesson system and the calendar views, app/ (start-up),
 * tests. Main thread only.
 */
#ifndef KIVO_PREFS_CALENDAR_H
#define KIVO_PREFS_CALENDAR_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* One recorded event; owned by its day. */
typedef struct _datedevent {
    t_atom_long time;   /* local seconds since 1904 at recording */
    t_symbol *kind;     /* "completed_lesson", "lesson", "document", "project", "helpfile" */
    t_string *pathname; /* full path name of the file */
    t_string *name;     /* the name shown */
    t_symbol *type;     /* the file's format symbol; lessons "lesson" */
    t_symbol *filekind; /* the file kind, for the icon */
} t_datedevent;

/* Registers the class "calendar", makes the calendar and reads the file
   (start-up; once). */
KIVO_INTERNAL void calendar_init(void);
/* The calendar object, or null. */
KIVO_INTERNAL t_object *calendar_get(void);
/* Records an event for today, replacing the day's event of the same path
   name and type, and saves. */
KIVO_INTERNAL void calendar_addevent(const char *pathname, const char *name, t_symbol *type,
                                     t_symbol *kind);
/* Writes the file when a recording changed the calendar. */
KIVO_INTERNAL void calendar_autosave(void);
enum {
    CALENDAR_SEARCH_OLDEST_FIRST = 1, /* else newest day first */
    CALENDAR_SEARCH_KIND = 2          /* look for the kind passed in *kind */
};
/* The latest or earliest event of the file (by its last path component)
   and type; *kind null and *date cleared when none. */
KIVO_INTERNAL void calendar_search(const char *filename, t_symbol *type, long flags, t_datetime *date,
                                   t_symbol **kind);
/* 0 no event that day, 2 a lesson was completed, 1 otherwise. */
KIVO_INTERNAL long calendar_daystate(long year, long month, long day);
KIVO_INTERNAL long calendar_todayisspecial(void);
/* The day's events in recording order: copies up to max of them into
   out (borrowed: valid until the calendar next says "modified") and
   answers how many the day has. */
KIVO_INTERNAL long calendar_dayevents(long year, long month, long day, long max, t_datedevent **out);

/* Records as if at the given local time (tests). */
KIVO_INTERNAL void calendar_addevent_at(t_atom_long time, const char *pathname, const char *name,
                                        t_symbol *type, t_symbol *kind);
/* Drops the calendar object; calendar_init makes it again from the file
   (tests). */
KIVO_INTERNAL void calendar_reset(void);

KIVO_END_C

#endif
