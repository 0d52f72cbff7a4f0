/*
 * The small boxes of browser panels and the Object Explorer:
 * "searchentry", "radiogroup", "rslider", "textbutton"
 * (browserboxes.cpp). Main thread only.
 */
#ifndef KIVO_BROWSER_BROWSERBOXES_H
#define KIVO_BROWSER_BROWSERBOXES_H

#include "kivo/kivo.h"

// The search field's text, or null for another object.
KIVO_INTERNAL t_symbol *searchentry_gettext(t_object *box);
// What a user's typing does: the text replaces the field's and is told.
KIVO_INTERNAL void searchentry_type(t_object *box, const char *text);

extern "C" {
KIVO_INTERNAL void searchentry_initclass(void);
KIVO_INTERNAL void radiogroup_initclass(void);
KIVO_INTERNAL void rslider_initclass(void);
KIVO_INTERNAL void textbutton_initclass(void);
}

#endif
