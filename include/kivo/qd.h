/*
 * The legacy pen-based drawing layer: a "qd" object holds a pen (location
 * and size), foreground, background and operation colours and a recording
 * mode for polygons and regions, and turns each pen call into calls of the
 * drawing interface on one context. For externals written against the old
 * model; it draws wherever they draw (their paint method, main thread).
 *
 * Make one with object_new(gensym("nobox"), gensym("qd"), jgraphics); free it
 * with object_free (the context is not freed).
 */
#ifndef KIVO_QD_H
#define KIVO_QD_H

#include "kivo/jgraphics.h"
#include "kivo/jtypes.h"
#include "kivo/object.h"

KIVO_BEGIN_C

/* The old integer rectangle: top, left, bottom, right. */
typedef struct Rect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
} Rect;

/* The old colour, each component 0 ... 65535. */
typedef struct RGBColor {
    uint16_t red;
    uint16_t green;
    uint16_t blue;
} RGBColor;

typedef struct _qd {
    t_object ob;
    double pen_x;
    double pen_y;
    t_jgraphics *jgraphics; /* not owned */
    t_jrgba forecolor;
    t_jrgba backcolor;
    double pen_width;
    double pen_height;
    int16_t pathmode;       /* 0 drawing, 1 recording a polygon, 2 a region */
    t_jrgba opcolor;
} t_qd;

KIVO_EXPORT void qd_initclass(void);
KIVO_EXPORT t_qd *qd_new(t_jgraphics *g);
KIVO_EXPORT void qd_initialize(t_qd *qd, t_jgraphics *g);
KIVO_EXPORT void qd_copystate(t_qd *dst, t_qd *src);

/* ---- pen and colours */
KIVO_EXPORT void qd_PenNormal(t_qd *qd);
KIVO_EXPORT void qd_PenSize(t_qd *qd, double width, double height);
KIVO_EXPORT void qd_GetPenLoc(t_qd *qd, double *x, double *y);
KIVO_EXPORT void qd_SetForeJColor(t_qd *qd, const t_jrgba *color);
KIVO_EXPORT void qd_SetBackJColor(t_qd *qd, const t_jrgba *color);
KIVO_EXPORT void qd_SetOpJColor(t_qd *qd, const t_jrgba *color);
KIVO_EXPORT void qd_GetForeJColor(t_qd *qd, t_jrgba *color);
KIVO_EXPORT void qd_GetBackJColor(t_qd *qd, t_jrgba *color);
KIVO_EXPORT void qd_GetOpJColor(t_qd *qd, t_jrgba *color);
KIVO_EXPORT void qd_RGBForeColor(t_qd *qd, const RGBColor *rgb);
KIVO_EXPORT void qd_RGBBackColor(t_qd *qd, const RGBColor *rgb);
KIVO_EXPORT void qd_OpColor(t_qd *qd, const RGBColor *rgb);
KIVO_EXPORT void qd_GetForeColor(t_qd *qd, RGBColor *rgb);
KIVO_EXPORT void qd_GetBackColor(t_qd *qd, RGBColor *rgb);
KIVO_EXPORT void qd_GetPortOpColor(t_qd *qd, RGBColor *rgb);
KIVO_EXPORT void qd_RGBColorToJRGBA(const RGBColor *rgb, t_jrgba *color);
KIVO_EXPORT void qd_JRGBAToRGBColor(const t_jrgba *color, RGBColor *rgb);
KIVO_EXPORT void qd_BoxcolorIndexForeColor(t_qd *qd, long index);
KIVO_EXPORT void qd_Black(t_qd *qd);
KIVO_EXPORT void qd_White(t_qd *qd);

/* ---- pixels of an image surface */
KIVO_EXPORT void qd_SetCPixel(t_jsurface *surface, int x, int y, const RGBColor *rgb);
KIVO_EXPORT void qd_GetCPixel(t_jsurface *surface, double x, double y, RGBColor *rgb);

/* ---- lines (a recording adds to the context's path instead) */
KIVO_EXPORT void qd_MoveTo(t_qd *qd, double x, double y);
KIVO_EXPORT void qd_Move(t_qd *qd, double dx, double dy);
KIVO_EXPORT void qd_LineTo(t_qd *qd, double x, double y);
KIVO_EXPORT void qd_Line(t_qd *qd, double dx, double dy);
KIVO_EXPORT void qd_LineSegment(t_qd *qd, double x1, double y1, double x2, double y2);

/* ---- shapes; arc angles in degrees clockwise from twelve o'clock */
KIVO_EXPORT void qd_PaintRect(t_qd *qd, const Rect *rect);
KIVO_EXPORT void qd_FrameRect(t_qd *qd, const Rect *rect);
KIVO_EXPORT void qd_EraseRect(t_qd *qd, const Rect *rect);
KIVO_EXPORT void qd_PaintOval(t_qd *qd, const Rect *rect);
KIVO_EXPORT void qd_FrameOval(t_qd *qd, const Rect *rect);
KIVO_EXPORT void qd_PaintRoundRect(t_qd *qd, const Rect *rect, double ovalwidth, double ovalheight);
KIVO_EXPORT void qd_FrameRoundRect(t_qd *qd, const Rect *rect, double ovalwidth, double ovalheight);
KIVO_EXPORT void qd_PaintArc(t_qd *qd, const Rect *rect, double startangle, double arcangle);
KIVO_EXPORT void qd_FrameArc(t_qd *qd, const Rect *rect, double startangle, double arcangle);
KIVO_EXPORT void qd_PaintTRect(t_qd *qd, const t_rect *trect);

/* ---- polygons and regions (paths owned by the caller until killed) */
KIVO_EXPORT void qd_OpenPoly(t_qd *qd);
KIVO_EXPORT t_jpath *qd_ClosePoly(t_qd *qd);
KIVO_EXPORT void qd_PaintPoly(t_qd *qd, t_jpath *poly);
KIVO_EXPORT void qd_FramePoly(t_qd *qd, t_jpath *poly);
KIVO_EXPORT void qd_KillPoly(t_qd *qd, t_jpath *poly);
KIVO_EXPORT void qd_OpenRgn(t_qd *qd);
KIVO_EXPORT t_jpath *qd_CloseRgn(t_qd *qd);
KIVO_EXPORT void qd_PaintRgn(t_qd *qd, t_jpath *rgn);
KIVO_EXPORT void qd_FrameRgn(t_qd *qd, t_jpath *rgn);
KIVO_EXPORT void qd_DisposeRgn(t_qd *qd, t_jpath *rgn);

/* ---- rectangles */
KIVO_EXPORT void qd_SetRect(Rect *rect, short left, short top, short right, short bottom);
KIVO_EXPORT void qd_InsetRect(Rect *rect, short dh, short dv);
KIVO_EXPORT void qd_OffsetRect(Rect *rect, short dh, short dv);
KIVO_EXPORT void qd_InsetTRect(t_rect *trect, double dx, double dy);
KIVO_EXPORT void qd_OffsetTRect(t_rect *trect, double dx, double dy);
KIVO_EXPORT long qd_EqualTRect(const t_rect *a, const t_rect *b);
KIVO_EXPORT long qd_TPtInTRect(const t_rect *trect, double x, double y);
KIVO_EXPORT void qd_TRectToRect(const t_rect *trect, Rect *rect);
KIVO_EXPORT void qd_RectToTRect(const Rect *rect, t_rect *trect);
KIVO_EXPORT void qd_TRectToRectZero(const t_rect *trect, Rect *rect);

KIVO_END_C

#endif
