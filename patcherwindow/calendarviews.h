/*
 * The activity calendar's views: the month grid box ("calendargrid"), the
 * stream box ("calendarstream", a tree of recent days), the popup that
 * holds both ("calendarwindow") and the toolbar item that opens it
 * ("toolbarcalendar").
 *
 * The grid knows nothing of the calendar: it asks its "model" (the
 * calendar window) for day states and day menus. The stream's data model
 * reads the calendar (prefs/calendar.h) through its range queries.
 *
 * May include: patcherwindow/ and below, the UI library. Main thread only.
 */
#ifndef KIVO_PATCHERWINDOW_CALENDARVIEWS_H
#define KIVO_PATCHERWINDOW_CALENDARVIEWS_H

#include "kivo/kivo.h"

/* Gregorian calendar helpers: weekday 0 Sunday ... 6 Saturday. */
KIVO_INTERNAL long calendar_weekdayoffirst(long year, long month);
KIVO_INTERNAL long calendar_monthlength(long year, long month);
/* Where the first of the month falls in the first week (0-6), for a
   first-weekday setting (2 Monday, anything else Sunday). */
KIVO_INTERNAL long calendar_firstcolumn(long year, long month, long firstweekday);

/* One of the grid's 42 day cells (0-41): its day number, state (0 nothing,
   1 events, 2 a completed lesson), whether it is today and whether it
   belongs to the shown month. */
KIVO_INTERNAL void calendargrid_getstate(t_object *box, long cell, long *day, long *state, long *today,
                                         long *inmonth);
/* Tests: the shown month and the first-weekday setting. */
KIVO_INTERNAL void calendargrid_setmonth(t_object *box, long year, long month);
KIVO_INTERNAL void calendargrid_getmonth(t_object *box, long *year, long *month);
KIVO_INTERNAL void calendargrid_setfirstweekday(t_object *box, long firstweekday);
/* The month buttons' rectangles as last painted (box coordinates) and
   whether each is enabled. */
KIVO_INTERNAL void calendargrid_getbuttons(t_object *box, t_rect *previous, t_rect *next, long *prevenabled,
                                           long *nextenabled);

/* The row height every calendar stream gives its event rows. */
KIVO_INTERNAL double calendarstream_rowheight(void);
/* Tests: each shown header's category and its number of rows, and the
   component's tree. */
KIVO_INTERNAL long calendarstream_shown(t_object *box, t_symbol **categories, long *counts, long max);
KIVO_INTERNAL void *calendarstream_component(t_object *box);

/* Opens the calendar popup for an owner view: 1 when opened, 0 when the
   view's open popup was closed instead. */
KIVO_INTERNAL long calendarwindow_show(t_object *ownerview);
KIVO_INTERNAL long calendarwindow_isshowing(t_object *ownerview);
/* The owner view's calendar window, or null (tests). */
KIVO_INTERNAL t_object *calendarwindow_find(t_object *ownerview);
/* The popup's patcher (tests). */
KIVO_INTERNAL t_object *calendarwindow_getpatcher(t_object *window);
/* 0 grid, 1 stream: shared by every calendar window of the run. */
KIVO_INTERNAL long calendarwindow_viewtype(void);

/* Opens a calendar event's file as a recent item. */
KIVO_INTERNAL void calendar_openevent(const char *pathname, t_symbol *type);

KIVO_INTERNAL void calendargrid_initclass(void);
KIVO_INTERNAL void calendarstream_initclass(void);
KIVO_INTERNAL void calendarwindow_initclass(void);
KIVO_INTERNAL void toolbarcalendar_initclass(void);

#endif
