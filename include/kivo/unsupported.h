/*
 * Exported functions that do no work here: the image-file calls of a media
 * library Kivo does not have, and a few calls kept for old externals. The
 * image calls post one internal-error line ("NAME: unsupported in this
 * version") and fail; rescopy, notify_free and inspector_open post nothing.
 * All of them ignore their arguments.
 */
#ifndef KIVO_UNSUPPORTED_H
#define KIVO_UNSUPPORTED_H

#include "kivo/types.h"

KIVO_BEGIN_C

/* -1 (64-bit). */
KIVO_EXPORT t_atom_long qtimage_open(const char *name, short path, void **image, void *extra);
KIVO_EXPORT t_atom_long qtimage_getrect(const char *name, short path, void *rect, void *extra);
/* null */
KIVO_EXPORT void *qti_extra_new(void);
KIVO_EXPORT void qti_extra_free(void *extra);
/* -1 (64-bit). */
KIVO_EXPORT t_atom_long qti_extra_matrix_get(void *extra, void *matrix);
KIVO_EXPORT t_atom_long qti_extra_matrix_set(void *extra, void *matrix);
KIVO_EXPORT t_atom_long qti_extra_pixelformat_get(void *extra, void *format);
KIVO_EXPORT t_atom_long qti_extra_pixelformat_set(void *extra, long format);
KIVO_EXPORT t_atom_long qti_extra_rect_get(void *extra, void *rect);
KIVO_EXPORT t_atom_long qti_extra_rect_set(void *extra, void *rect);
KIVO_EXPORT t_atom_long qti_extra_scalemode_get(void *extra, void *mode);
KIVO_EXPORT t_atom_long qti_extra_scalemode_set(void *extra, long mode);
KIVO_EXPORT t_atom_long qti_extra_time_get(void *extra, void *time);
KIVO_EXPORT t_atom_long qti_extra_time_set(void *extra, double time);
/* 0 */
KIVO_EXPORT t_atom_long qti_extra_flags_get(void *extra, void *flags);
KIVO_EXPORT t_atom_long qti_extra_flags_set(void *extra, long flags);
/* -1 (64-bit). */
KIVO_EXPORT t_atom_long handle2tempfile(char **h, short *path, char *name);

/* -1 as a 32-bit integer; posts nothing. */
KIVO_EXPORT int32_t rescopy(t_fourcc type, short id);
/* Post nothing, do nothing. */
KIVO_EXPORT void notify_free(t_object *x);
KIVO_EXPORT void inspector_open(t_object *x, t_object *target, long flags);

KIVO_END_C

#endif
