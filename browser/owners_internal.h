/*
 * The category owners' class registrations and the pieces of their
 * behaviour that tests reach directly.
 *
 * Used by: browser/ (owners.cpp), tests.
 */
#ifndef KIVO_BROWSER_OWNERS_INTERNAL_H
#define KIVO_BROWSER_OWNERS_INTERNAL_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

KIVO_INTERNAL void audio_categoryowner_initclass(void);
KIVO_INTERNAL void video_categoryowner_initclass(void);
KIVO_INTERNAL void image_categoryowner_initclass(void);
KIVO_INTERNAL void snippet_categoryowner_initclass(void);
KIVO_INTERNAL void vistrel_categoryowner_initclass(void);
KIVO_INTERNAL void klor_categoryowner_initclass(void);
KIVO_INTERNAL void collections_categoryowner_initclass(void);
KIVO_INTERNAL void plugin_categoryowner_initclass(void);
KIVO_INTERNAL void quibdsp_categoryowner_initclass(void);
KIVO_INTERNAL void quibvxm_categoryowner_initclass(void);
KIVO_INTERNAL void quibop_dsp_categoryowner_initclass(void);
KIVO_INTERNAL void quibop_vxm_categoryowner_initclass(void);

/* Audio: the slider's 128 durations (ms), and the label of position i
   (the comment beside the slider). */
KIVO_INTERNAL double audio_categoryowner_duration(long index);
KIVO_INTERNAL void audio_categoryowner_durationlabel(long index, char *out, size_t size);

/* Video: the size a movie of w x h is read at under the size limit. */
KIVO_INTERNAL void clipview_fitsize(long w, long h, long limit, long *outw, long *outh);

/* The snippet owner asks this instead of the user before removing a
   snippet (null: ask the user); 1 removes. */
KIVO_INTERNAL void snippet_categoryowner_setconfirm(long (*confirm)(const char *name));

/* Markup text with "&", "<", ">" and quotes escaped. */
KIVO_INTERNAL void categoryowner_escapemarkup(const char *text, char *out, size_t size);

KIVO_END_C

#endif
