/*
 * The offscreen OpenGL drawing object "sketch", its pixel buffers and the
 * image class "sketch_image".
 *
 * Pixels are 4 bytes in memory order blue, green, red, alpha (straight
 * alpha); rows start on 16-byte boundaries. Clients reach the objects by
 * messages; the buffer functions below work on the buffer a sketch or
 * sketch_image hands out with "getnative". Main thread only.
 */
#ifndef KIVO_SKETCH_H
#define KIVO_SKETCH_H

#include "kivo/bitwrap.h"
#include "kivo/export.h"
#include "kivo/jgraphics.h"
#include "kivo/types.h"

KIVO_BEGIN_C

typedef struct _sketch_native_image {
    unsigned char *data;  /* rowstride × height bytes */
    int width;
    int height;
    int rowstride;        /* (width × 4 + 15) rounded down to 16 */
    int bytesperpixel;    /* 4 */
    int bitspercomponent; /* 8 */
    int spare;            /* 0 */
    void *platform_image; /* an image surface over the same memory */
} t_sketch_native_image;

/* Flags of sketch_native_image_copypixels and _copychannel. */
enum {
    COPY_SRC_DOUBLED = 1,
    COPY_DST_DOUBLED = 2,
    COPY_BLEND = 4,
    COPY_CONST_ALPHA = 8,
    COPY_INVERT = 16
};

/* Null for sizes below 1 or above 8192 (either side) or without memory. */
KIVO_EXPORT t_sketch_native_image *sketch_native_image_new(long width, long height);
KIVO_EXPORT void sketch_native_image_free(t_sketch_native_image *img);
KIVO_EXPORT unsigned char *sketch_native_image_getdata(t_sketch_native_image *img);
KIVO_EXPORT long sketch_native_image_getwidth(t_sketch_native_image *img);
KIVO_EXPORT long sketch_native_image_getheight(t_sketch_native_image *img);
KIVO_EXPORT long sketch_native_image_getrowstride(t_sketch_native_image *img);
KIVO_EXPORT long sketch_native_image_getpixelfloat(t_sketch_native_image *img, long x, long y,
                                                   float *rgba);
KIVO_EXPORT long sketch_native_image_setpixelfloat(t_sketch_native_image *img, long x, long y,
                                                   const float *rgba);
KIVO_EXPORT void sketch_native_image_clearchar(t_sketch_native_image *img, unsigned char red,
                                               unsigned char green, unsigned char blue,
                                               unsigned char alpha);
KIVO_EXPORT void sketch_native_image_clearfloat(t_sketch_native_image *img, const float *rgba);
KIVO_EXPORT long sketch_native_image_clearchannelchar(t_sketch_native_image *img, long channel,
                                                      unsigned char value);
KIVO_EXPORT long sketch_native_image_clearchannelfloat(t_sketch_native_image *img, long channel,
                                                       float value);
KIVO_EXPORT long sketch_native_image_copypixels(t_sketch_native_image *dst,
                                                t_sketch_native_image *src, long flags,
                                                long dstx, long dsty, long dstwidth, double alpha,
                                                long dstheight, long srcx, long srcy, long width,
                                                long height);
KIVO_EXPORT long sketch_native_image_copychannel(t_sketch_native_image *dst,
                                                 t_sketch_native_image *src, long flags,
                                                 long dstchannel, long srcchannel, double alpha);
KIVO_EXPORT long sketch_native_image_adjustchannel(t_sketch_native_image *img, long channel,
                                                   double scale, double offset);
/* "red" 2, "green" 1, "blue" 0, "alpha" 3, anything else -1. */
KIVO_EXPORT long sketch_native_image_channel_sym2int(t_symbol *s);
KIVO_EXPORT long sketch_native_image_flip(t_sketch_native_image *img, long horizontal,
                                          long vertical);
KIVO_EXPORT long sketch_native_image_swapxy(t_sketch_native_image *dst,
                                            t_sketch_native_image *src);
KIVO_EXPORT t_sketch_native_image *sketch_native_image_newfromjsurface(t_jsurface *surface);
KIVO_EXPORT t_sketch_native_image *sketch_native_image_from_file(const char *name, short path);
/* Describes the buffer to the resampler (bitwrap_interp): 0, or -1 without
   memory. */
KIVO_EXPORT long sketch_native_image_to_bitwrap(t_sketch_native_image *img, t_bitwrap_image *out);

/* The offscreen OpenGL context helpers the sketch object is built on. */
KIVO_EXPORT void *sketch_nsglChoosePixelFormat(void *ignored);
KIVO_EXPORT void sketch_nsglDestroyPixelFormat(void *format);
KIVO_EXPORT void *sketch_nsglCreateContext(void *format, void *share);
KIVO_EXPORT void sketch_nsglSetOffscreen(void *context, long width, long height, long rowbytes,
                                         void *baseaddr);
KIVO_EXPORT void sketch_nsglSetCurrentContext(void *context);
KIVO_EXPORT void sketch_nsglUpdateContext(void *context);
KIVO_EXPORT void sketch_nsglDestroyContext(void *context);

KIVO_END_C

#endif
