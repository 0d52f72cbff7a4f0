/*
 * The system clipboard: UTF-8 text in and out, an image out as an image
 * surface, and change numbers that tell a reader whether the clipboard has
 * changed since it last looked.
 *
 * With a display this is the X11 CLIPBOARD selection; without one, a
 * private text store that only this process sees, with its own counter.
 * Main thread only.
 */
#ifndef KIVO_SYSTEMCLIP_H
#define KIVO_SYSTEMCLIP_H

#include "kivo/types.h"

KIVO_BEGIN_C

/* The clipboard's text as UTF-8 (empty when there is none). With a handle:
   the handle is resized to length + 1 and receives the text and its zero,
   and the answer is 0; without one the answer is -1. A length pointer
   receives the length in bytes either way. */
KIVO_EXPORT long systemclip_gettext(long *length, t_handle handle);
/* Puts `length` bytes of UTF-8 text (null: the empty text); 0. Bytes that
   are not UTF-8 are replaced, never passed on. */
KIVO_EXPORT long systemclip_puttext(const char *text, long length);
/* The same, for text meant for other applications. */
KIVO_EXPORT long systemclip_puttext_open(const char *text, long length);
/* With a handle: the clipboard's image as a new image surface, 0; the
   handle is resized to hold one pointer, the t_jsurface *, which the
   caller destroys. -1 when there is no readable image (the handle is then
   untouched). Without a handle: 0 when the clipboard holds an image, -1
   otherwise; nothing is decoded. */
KIVO_EXPORT long systemclip_getimage(t_handle handle);
/* Clearing is not done: -1. */
KIVO_EXPORT long systemclip_clear(void);
/* Changes whenever the clipboard's owner or content changes. */
KIVO_EXPORT long systemclip_changenumber(void);
/* No copy of the content is kept here: 0. */
KIVO_EXPORT long systemclip_privatechangenumber(void);
/* Bracket the patcher view's paste operations; reading and writing behave
   the same inside and outside. */
KIVO_EXPORT void systemclip_beginpatchercontext(void);
KIVO_EXPORT void systemclip_endpatchercontext(void);

/* The largest image read from the clipboard, in bytes of encoded data and
   in pixels; larger ones count as unreadable. */
#define SYSTEMCLIP_MAXIMAGEBYTES (64L * 1024 * 1024)
#define SYSTEMCLIP_MAXIMAGEPIXELS (16384L * 16384)

KIVO_END_C

#endif
