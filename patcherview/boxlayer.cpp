/*
 * Box layers ("boxlayer", nobox) and the calls box classes use them by.
 *
 * A layer lives in the layer table of the box's component in one view:
 * one per name, box and view, so each view draws at its own zoom. States:
 *
 *   dirty, no image  --start: image made-->  valid, context open
 *   valid, open      --end-->                valid
 *   valid            --invalidate-->         dirty (image kept until the
 *                                            next start replaces it)
 *   any              --start with another pixel size--> as dirty
 *
 * Pixel size: the layer's size in box units times min(zoom, 4) times the
 * display's scale. A layer never allocates more than kMaxSide pixels on a
 * side nor kMaxPixels in all: a larger one is drawn at a lower resolution
 * and stretched when painted, so a box a million units wide costs a few
 * megabytes, not gigabytes.
 *
 * Main thread only.
 */
#include <cmath>

#include "kivo/jaccess.h"
#include "runtime/mainthread_assert.h"
#include "kernel/classhelp.h"
#include "kivo/jboxlayer.h"
#include "kivo/jgraphics_juce.h"
#include "kivo/jpatcher.h"
#include "patcherview/boxcomponent.h"
#include "patcherview/canvas_probe.h"

namespace {

constexpr double kMaxSide = 8192;              // pixels on either side
constexpr double kMaxPixels = 4.0 * 1024 * 1024; // 16 MB of ARGB

t_class *s_boxlayer_class = nullptr;
t_symbol *s_invalidate = nullptr;

using kivo::classhelp::as_method;

void *boxlayer_new(t_symbol *, long argc, t_atom *argv) {
    auto *x = static_cast<t_boxlayer *>(object_alloc(s_boxlayer_class));
    if (!x) return nullptr;
    x->name = argc > 0 && argv ? atom_getsym(argv) : gensym("");
    x->width = x->height = 0;
    x->zoom = x->scale = 0;
    x->surface = nullptr;
    x->graphics = nullptr;
    x->dirty = 1;
    return x;
}

void boxlayer_free(t_boxlayer *x) {
    jgraphics_destroy(x->graphics);
    x->graphics = nullptr;
    jgraphics_surface_destroy(x->surface);
    x->surface = nullptr;
}

void boxlayer_invalidate(t_boxlayer *x) { x->dirty = 1; }

BoxComponent *component_of(t_object *box, t_object *view) {
    if (!box) return nullptr;
    PatcherComponent *canvas = patcherview_canvas(view);
    return canvas ? canvas->boxComponentFromBox(box) : nullptr;
}

// The display scale of the view's window (what the view's
// "getdevicescalefactor" answers): its canvas peer's, 1 without one.
double device_scale(t_object *view) {
    double d = 1;
    if (PatcherComponent *canvas = patcherview_canvas(view))
        if (juce::ComponentPeer *peer = canvas->getPeer()) d = peer->getPlatformScaleFactor();
    return std::isfinite(d) && d > 0 && d <= 16 ? d : 1.0;
}

// Pixels per box unit on each axis for a layer of width x height units at
// resolution r, kept inside the limits; 0 for a size that makes no image.
void pixel_factors(double width, double height, double r, double &fx, double &fy) {
    fx = fy = 0;
    if (!(std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0 && r > 0)) return;
    fx = fy = r;
    if (width * fx > kMaxSide) fx = kMaxSide / width;
    if (height * fy > kMaxSide) fy = kMaxSide / height;
    const double area = (width * fx) * (height * fy);
    if (area > kMaxPixels) {
        const double k = std::sqrt(kMaxPixels / area);
        fx *= k;
        fy *= k;
    }
}

long views_send(t_object *box, t_object *view, t_symbol *name, bool remove) {
    auto one = [&](t_object *v) -> long {
        BoxComponent *c = component_of(box, v);
        if (!c) return -1;
        if (remove) return c->removeLayer(name);
        if (!name) {
            c->invalidateAllLayers();
            return 0;
        }
        return c->invalidateLayer(name);
    };
    if (view) return one(view);
    t_object *patcher = jbox_get_patcher(box);
    long answer = 0;
    for (t_object *v = patcher ? jpatcher_get_firstview(patcher) : nullptr; v; v = patcherview_get_nextview(v))
        answer = one(v);
    return answer;
}

} // namespace

// ---- the component's layer table

t_boxlayer *BoxComponent::getLayer(t_symbol *name, bool create) {
    if (!name) return nullptr;
    if (!layers) {
        if (!create) return nullptr;
        layers = hashtab_new(5);
        if (!layers) return nullptr;
        hashtab_flags(layers, HASHTAB_FLAG_SILENT);
        hashtab_readonly(layers, 1); // main thread only: no lock needed
    }
    t_object *found = nullptr;
    if (hashtab_lookup(layers, name, &found) == 0 && found) return reinterpret_cast<t_boxlayer *>(found);
    if (!create) return nullptr;
    boxlayer_initclass();
    t_atom a;
    atom_setsym(&a, name);
    auto *layer = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("boxlayer"), 1, &a));
    if (!layer) return nullptr;
    if (hashtab_store(layers, name, layer) != 0) {
        object_free(layer);
        return nullptr;
    }
    return reinterpret_cast<t_boxlayer *>(layer);
}

long BoxComponent::removeLayer(t_symbol *name) {
    if (!layers || !name) return -1;
    return hashtab_delete(layers, name);
}

long BoxComponent::invalidateLayer(t_symbol *name) {
    t_boxlayer *layer = getLayer(name, false);
    if (!layer) return -1;
    object_method(&layer->ob, s_invalidate);
    return 0;
}

void BoxComponent::invalidateAllLayers() {
    if (!layers) return;
    hashtab_funall(
        layers,
        [](void *item, void *) -> long {
            auto *entry = static_cast<t_hashtab_entry *>(item);
            if (entry && entry->value) reinterpret_cast<t_boxlayer *>(entry->value)->dirty = 1;
            return 0;
        },
        nullptr);
}

extern "C" {

void boxlayer_initclass(void) {
    if (s_boxlayer_class) return;
    t_class *c = class_new("boxlayer", as_method(boxlayer_new), as_method(boxlayer_free), sizeof(t_boxlayer),
                           nullptr, AT_GIMME, 0);
    if (!c) return;
    class_addmethod(c, as_method(boxlayer_invalidate), "invalidate", AT_CANT, 0);
    class_register(gensym("nobox"), c);
    s_boxlayer_class = c;
    s_invalidate = gensym("invalidate");
    gensym("invalidateboxlayer");
    gensym("invalidateallboxlayers");
    gensym("removeboxlayer");
    gensym("getboxlayer");
}

t_boxlayer *jbox_get_layer(t_object *box, t_object *view, t_symbol *name) {
    if (!name) return nullptr;
    BoxComponent *c = component_of(box, view);
    return c ? c->getLayer(name, true) : nullptr;
}

KIVO_EXPORT t_jgraphics *jbox_start_layer(t_object *box, t_object *view, t_symbol *name, double width,
                                          double height) {
    KIVO_ASSERT_MAIN_THREAD();
    t_boxlayer *layer = jbox_get_layer(box, view, name);
    if (!layer) return nullptr;
    const double d = device_scale(view);
    if (width == 0 || height == 0) {
        t_rect r{};
        jbox_get_rect_for_view(box, view, &r);
        if (width == 0) width = r.width;
        if (height == 0) height = r.height;
    }
    layer->zoom = patcherview_get_zoomfactor(view);
    if (!std::isfinite(layer->zoom) || layer->zoom <= 0) layer->zoom = 1;
    layer->scale = std::min(layer->zoom, 4.0);
    double fx, fy;
    pixel_factors(width, height, layer->scale * d, fx, fy);
    const long pw = static_cast<long>(width * fx), ph = static_cast<long>(height * fy);

    if (!layer->dirty && layer->surface && jgraphics_image_surface_get_width(layer->surface) == pw &&
        jgraphics_image_surface_get_height(layer->surface) == ph)
        return nullptr;
    layer->dirty = 1;

    // A context still open from an earlier start draws into the old image,
    // which nobody will copy any more.
    jgraphics_destroy(layer->graphics);
    layer->graphics = nullptr;
    jgraphics_surface_destroy(layer->surface);
    layer->surface = nullptr;
    if (pw <= 0 || ph <= 0) return nullptr;

    layer->surface = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, pw, ph);
    if (!layer->surface) return nullptr;
    layer->width = width;
    layer->height = height;
    layer->dirty = 0;
    layer->graphics = jgraphics_create_zoomed(layer->surface, layer->scale * d);
    if (layer->graphics && (fx != fy || fx != layer->scale * d))
        layer->graphics->state->baseTransform =
            juce::AffineTransform::scale(static_cast<float>(fx), static_cast<float>(fy));
    return layer->graphics;
}

KIVO_EXPORT t_kivo_err jbox_end_layer(t_object *box, t_object *view, t_symbol *name) {
    KIVO_ASSERT_MAIN_THREAD();
    BoxComponent *c = component_of(box, view);
    t_boxlayer *layer = c ? c->getLayer(name, false) : nullptr;
    if (!layer || !layer->graphics) return -1;
    jgraphics_destroy(layer->graphics);
    layer->graphics = nullptr;
    return 0;
}

KIVO_EXPORT t_kivo_err jbox_paint_layer(t_object *box, t_object *view, t_symbol *name, double x, double y) {
    KIVO_ASSERT_MAIN_THREAD();
    BoxComponent *c = component_of(box, view);
    t_boxlayer *layer = c ? c->getLayer(name, false) : nullptr;
    if (!layer || !layer->surface) return -1;
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!g) return -1;
    const long iw = jgraphics_image_surface_get_width(layer->surface);
    const long ih = jgraphics_image_surface_get_height(layer->surface);
    const double d = device_scale(view);
    // The fast copy only where one image pixel is one screen pixel.
    const bool unscaled = layer->scale == layer->zoom && d == 1 &&
                          iw == static_cast<long>(layer->width * layer->scale) &&
                          ih == static_cast<long>(layer->height * layer->scale);
    if (unscaled) {
        jgraphics_translate(g, x, y);
        jgraphics_image_surface_draw_fast(g, layer->surface);
        jgraphics_translate(g, -x, -y);
    } else {
        jgraphics_image_surface_draw(g, layer->surface, t_rect{0, 0, static_cast<double>(iw), static_cast<double>(ih)},
                                     t_rect{x, y, layer->width, layer->height});
    }
    return 0;
}

KIVO_EXPORT t_kivo_err jbox_invalidate_layer(t_object *box, t_object *view, t_symbol *name) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!box) return -1;
    return views_send(box, view, name, false);
}

KIVO_EXPORT t_kivo_err jbox_remove_layer(t_object *box, t_object *view, t_symbol *name) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!box || !name) return -1;
    return views_send(box, view, name, true);
}

long pvprobe_box_layer_image(t_object *view, t_object *box, const char *name, long *pw, long *ph, double *scale,
                             long *dirty) {
    BoxComponent *c = component_of(box, view);
    t_boxlayer *layer = c && name ? c->getLayer(gensym(name), false) : nullptr;
    if (!layer) return -1;
    if (pw) *pw = layer->surface ? jgraphics_image_surface_get_width(layer->surface) : 0;
    if (ph) *ph = layer->surface ? jgraphics_image_surface_get_height(layer->surface) : 0;
    if (scale) *scale = layer->scale;
    if (dirty) *dirty = layer->dirty;
    return 0;
}

} // extern "C"
