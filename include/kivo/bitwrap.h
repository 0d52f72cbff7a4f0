/*
 * Image resampling: an 8-bit, four-component image changes size through a
 * separable filter, rows first into a floating-point intermediate image,
 * then columns into the destination. Seven filter kernels are offered as
 * plain functions; the default is Mitchell's.
 */
#ifndef KIVO_BITWRAP_H
#define KIVO_BITWRAP_H

#include <stdint.h>

#include "kivo/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An image the resampler reads or writes; filled by the caller. */
typedef struct _bitwrap_image {
    unsigned char *data; /* first byte of the first row */
    int32_t width;
    int32_t height;
    int32_t rowbytes;
    int32_t components;  /* bytes per pixel: 4 */
    int32_t bitspercomponent; /* 8; source and destination must agree */
    int32_t reserved1;
    int64_t reserved2;
} t_bitwrap_image;

typedef double (*t_bitwrap_kernel)(double x);

/* 0 when done; -1 (destination untouched) for descriptors without 4
   components each, with different bits per component, without pixels, or
   for a null kernel. The seven kernels below bring their own support (pass
   0); another kernel uses the support given. */
KIVO_EXPORT long bitwrap_interp(t_bitwrap_image *src, t_bitwrap_image *dst,
                                t_bitwrap_kernel kernel, double support);
/* bitwrap_mitchell_filter. */
KIVO_EXPORT t_bitwrap_kernel bitwrap_filter_default(void *unused1, void *unused2);

KIVO_EXPORT double bitwrap_filter_filter(double x);    /* cubic Hermite, support 1 */
KIVO_EXPORT double bitwrap_box_filter(double x);       /* 0.5 */
KIVO_EXPORT double bitwrap_triangle_filter(double x);  /* 1 */
KIVO_EXPORT double bitwrap_bell_filter(double x);      /* 1.5 */
KIVO_EXPORT double bitwrap_bspline_filter(double x);   /* 2 */
KIVO_EXPORT double bitwrap_mitchell_filter(double x);  /* 2, B = C = 1/3 */
KIVO_EXPORT double bitwrap_lanczos3_filter(double x);  /* 3 */

/* Posts a bug report and returns -1: not supported here. */
KIVO_EXPORT long bitwrap_wrap_gworld(void *a, void *b, void *c, void *d, void *e);

#ifdef __cplusplus
}
#endif

#endif
