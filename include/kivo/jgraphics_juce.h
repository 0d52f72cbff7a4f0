/*
 * The drawing interface's records and its calls that take the UI library's
 * types: for components that paint with a context made over the graphics
 * context of their paint routine, and for drawing code inside Kivo. C++
 * only; the UI library's headers must be on the include path.
 *
 * Records: `t_jsurface` (one record for every surface: an image, or the
 * caller's graphics context with a logical size), `t_jgraphics` and its
 * drawing state, the pattern family `t_jpattern`, `t_jpath`, `t_jfont`.
 *
 * Main thread only.
 */
#ifndef KIVO_JGRAPHICS_JUCE_H
#define KIVO_JGRAPHICS_JUCE_H

#include <juce_graphics/juce_graphics.h>

#include "kivo/jgraphics.h"

// ---- surfaces

struct _jsurface {
    juce::Image image;                  // empty: the surface is "invalid" (or wraps a context)
    juce::Graphics *graphics = nullptr; // drawing target over image, or the caller's context
    int ownsGraphics = 0;               // graphics is deleted with the surface
    double deviceOffsetX = 0, deviceOffsetY = 0;
    int refCount = 1;
    t_symbol *cacheKey = nullptr;       // key in the image cache, or null
    juce::Image::BitmapData *lockedPixels = nullptr;
    // The logical size in base units of a surface over a caller's graphics
    // context (jgraphics_create_internal); 0 for image surfaces.
    double width = 0, height = 0;
};

// Pixels that belong to the caller, released through its callback.
class ExternalDataImage : public juce::ImagePixelData {
public:
    using Release = void (*)(void *);
    ExternalDataImage(juce::Image::PixelFormat format, int w, int h, unsigned char *pixels,
                      int lineStride, Release release, void *userData);
    ~ExternalDataImage() override;
    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override;
    juce::ImagePixelData::Ptr clone() override;
    std::unique_ptr<juce::ImageType> createType() const override;
    void initialiseBitmapData(juce::Image::BitmapData &, int x, int y,
                              juce::Image::BitmapData::ReadWriteMode) override;
    int getType() const { return 0; }

    unsigned char *pixels;
    Release release;
    void *userData;
    int lineStride;
    int pixelStride;
};

// ---- paths

struct _jpath {
    juce::Path path;
};

// ---- patterns

struct KIVO_EXPORT _jpattern {
    int refCount = 1;
    juce::AffineTransform matrix;       // user to pattern coordinates
    int extend = 0;
    std::unique_ptr<juce::FillType> fillType;

    virtual ~_jpattern() = default;
    virtual int getType() const = 0;
    // The fill for one drawing operation; owned by the pattern.
    virtual juce::FillType *getFillType(const juce::AffineTransform &toPixels, double alpha) = 0;
    void clearFillType() { fillType.reset(); }
};

struct KIVO_EXPORT t_jpattern_solid : _jpattern {
    double red = 0, green = 0, blue = 0, alpha = 1;
    int getType() const override { return 0; }
    juce::FillType *getFillType(const juce::AffineTransform &toPixels, double alpha) override;
};

struct KIVO_EXPORT t_jpattern_image : _jpattern {
    t_jsurface *surface = nullptr;      // one reference held
    juce::Image image;
    double offsetX = 0, offsetY = 0;
    ~t_jpattern_image() override;
    int getType() const override { return 1; }
    juce::FillType *getFillType(const juce::AffineTransform &toPixels, double alpha) override;
};

struct KIVO_EXPORT t_jpattern_gradient : _jpattern {
    juce::ColourGradient gradient;
    float radius0 = 0, radius1 = 0;
    int getType() const override { return 2 + (gradient.isRadial ? 1 : 0); }
    juce::FillType *getFillType(const juce::AffineTransform &toPixels, double alpha) override;
    void addStop(double offset, double r, double g, double b, double a);
    void getColorAtDistance(double position, t_jrgba *out) const;
};

// ---- contexts

// The UI library's default font, made once (a new state copies it rather
// than building a font of its own).
KIVO_EXPORT const juce::Font &jgraphics_default_font();

struct KIVO_EXPORT t_jgraphics_state {
    t_jsurface *surface = nullptr;      // one reference held
    juce::AffineTransform baseTransform;
    juce::AffineTransform userMatrix;
    juce::AffineTransform inverseUserMatrix;
    juce::AffineTransform sourceMatrix;
    double colourScale[4] = {1, 1, 1, 1};  // red, green, blue, alpha
    double colourOffset[4] = {0, 0, 0, 0};
    int fillRule = 0;
    int lineCap = 0;
    int lineJoin = 0;
    double lineWidth = 1.0;
    int dashCount = 0;
    float *dashes = nullptr;            // owned, dashCount lengths
    double dashOffset = 0;
    juce::Font font = jgraphics_default_font();
    t_jpattern *source = nullptr;       // one reference held
    juce::Colour colour{0xff000000};

    t_jgraphics_state() = default;
    t_jgraphics_state(const t_jgraphics_state &other);
    t_jgraphics_state &operator=(const t_jgraphics_state &) = delete;
    ~t_jgraphics_state();
    juce::Graphics &graphics() const { return *surface->graphics; }
};

struct _jgraphics {
    t_jgraphics_state *state = nullptr;
    juce::Path path;                    // already mapped by the user matrix
    std::vector<t_jgraphics_state *> stateStack;
    t_jsurface *target = nullptr;       // one reference held
    long refCount = 1;
};

// ---- fonts

struct _jfont {
    int refCount = 1;
    juce::Font font;                    // the typeface at the font's height
    t_symbol *family = nullptr;         // the family asked for (the typeface may differ)
    long slant = 0;                     // 0 or 1
    long weight = 0;                    // 0 or 1
    double size = 0;                    // character height in points
};

// ---- text layouts

struct _jtextlayout {
    juce::GlyphArrangement glyphs;
    t_jrgba textcolor{0, 0, 0, 1};
};

// ---- calls with the UI library's types

// A context over the graphics context of a paint call (not owned; it must
// outlive the context). width and height: the logical size in base units.
KIVO_EXPORT t_jgraphics *jgraphics_create_internal(juce::Graphics &g,
                                                   const juce::AffineTransform &transform,
                                                   double width, double height);
// 1.0 for the identity; else the length of the image of the diagonal unit
// vector.
KIVO_EXPORT double jgraphics_scale_factor_from_transform(const juce::AffineTransform &t);
KIVO_EXPORT juce::AffineTransform juce_matrix_from_matrix(const t_jmatrix *m);
KIVO_EXPORT void matrix_from_juce_matrix(const juce::AffineTransform &t, t_jmatrix *m);
KIVO_EXPORT juce::Path &jgraphics_juce_path_from_path(t_jpath *p);
KIVO_EXPORT juce::Colour juce_color_from_doubles(double red, double green, double blue,
                                                 double alpha);
KIVO_EXPORT juce::Colour juce_color_from_jrgba(const t_jrgba &c);
KIVO_EXPORT t_jrgba jrgba_from_juce_color(const juce::Colour &c);
KIVO_EXPORT juce::Image jgraphics_image_from_surface(t_jsurface *s);
KIVO_EXPORT t_jsurface *jgraphics_image_surface_create_from_juce_image(const juce::Image &image);
KIVO_EXPORT juce::Colour object_attr_juce_color(t_object *o, const char *name);
// Truncated toward zero; nothing when either pointer is null.
KIVO_EXPORT void juce_rectangle_from_rect(const t_rect *rect, juce::Rectangle<int> *rectangle);
KIVO_EXPORT void rect_from_juce_rectangle(const juce::Rectangle<int> *rectangle, t_rect *rect);
KIVO_EXPORT void getAllAvailableFontNames(juce::StringArray &names);
// The fill of a specification over a rectangle: its points (never its
// angle) for a gradient, its colour otherwise.
KIVO_EXPORT void jgraphics_filltype_from_fillspec(t_fillspec *spec, double x, double y, double width,
                                                  double height, juce::FillType &fill);

#endif
