/*
 * The OpenGL 1.x calls the sketch classes make, reached through OSMesa.
 *
 * OSMesa is opened at run time with RTLD_LOCAL and every call is looked up
 * with OSMesaGetProcAddress: its gl* symbols would otherwise collide with
 * the vendor-neutral libGL that the UI library may bring into the process.
 * When the library is missing, api() is null and the sketch classes keep
 * working without pixels from OpenGL.
 *
 * Used by: graphics/sketch*.cpp, tests. Main thread only.
 */
#ifndef KIVO_GRAPHICS_SKETCH_GL_H
#define KIVO_GRAPHICS_SKETCH_GL_H

#include <GL/gl.h>

#include "kivo/export.h"

namespace kivo::sketchgl {

#define KIVO_SKETCH_GL_CALLS(X)                                                                   \
    X(glBegin) X(glEnd) X(glFinish) X(glFlush) X(glVertex3f) X(glNormal3f) X(glTexCoord2f)       \
    X(glColor3f) X(glColor4f) X(glColor4fv) X(glMaterialfv) X(glClearColor) X(glClearDepth)      \
    X(glClear) X(glBlendFunc) X(glClipPlane) X(glColorMask) X(glColorMaterial) X(glCullFace)     \
    X(glDepthMask) X(glDepthRange) X(glEnable) X(glDisable) X(glIsEnabled) X(glEdgeFlag)         \
    X(glFogf) X(glFogi) X(glFrustum) X(glOrtho) X(glHint) X(glLightModelfv) X(glLightModeli)     \
    X(glLightfv) X(glLineStipple) X(glLineWidth) X(glPointSize) X(glLoadIdentity)               \
    X(glLoadMatrixd) X(glMultMatrixd) X(glLogicOp) X(glMatrixMode) X(glPolygonMode)             \
    X(glPolygonOffset) X(glPushAttrib) X(glPopAttrib) X(glPushMatrix) X(glPopMatrix) X(glRectf) \
    X(glRotatef) X(glScalef) X(glTranslatef) X(glTranslated) X(glScissor) X(glViewport)         \
    X(glShadeModel) X(glTexEnvi) X(glTexEnvfv) X(glTexGenfv) X(glTexParameteri)                 \
    X(glTexParameterfv) X(glGenTextures) X(glDeleteTextures) X(glBindTexture) X(glTexImage2D)   \
    X(glGetError) X(glGetIntegerv) X(glGetDoublev) X(glGetFloatv) X(glReadPixels)

struct Api {
#define KIVO_SKETCH_GL_MEMBER(name) decltype(&::name) name;
    KIVO_SKETCH_GL_CALLS(KIVO_SKETCH_GL_MEMBER)
#undef KIVO_SKETCH_GL_MEMBER
};

// The calls, or null when OSMesa could not be loaded (reason() says why).
// The first call loads the library.
KIVO_INTERNAL const Api *api();
KIVO_INTERNAL const char *reason();

// Reports one pending OpenGL error, if any, under the label (null: none).
KIVO_INTERNAL void report_error(const Api &gl, const char *label);
// The line report_error posts for a code; out holds at least 600 bytes.
KIVO_INTERNAL void format_error(const char *label, unsigned code, char *out, long size);

// The GLU calls the sketch needs, on the current context's matrices.
KIVO_INTERNAL void lookat(const Api &gl, double ex, double ey, double ez, double cx, double cy,
                          double cz, double ux, double uy, double uz);
KIVO_INTERNAL void ortho2d(const Api &gl, double left, double right, double bottom, double top);
KIVO_INTERNAL void perspective(const Api &gl, double fovy, double aspect, double znear,
                               double zfar);
// 1 on success, 0 when the matrices are singular or w is 0 (out untouched).
KIVO_INTERNAL int project(double ox, double oy, double oz, const double model[16],
                          const double proj[16], const int viewport[4], double *wx, double *wy,
                          double *wz);
KIVO_INTERNAL int unproject(double wx, double wy, double wz, const double model[16],
                            const double proj[16], const int viewport[4], double *ox, double *oy,
                            double *oz);

} // namespace kivo::sketchgl

#endif
