/*
 * Images of a patcher view: a canvas area at a zoom ("getimage",
 * "getzoomedimage"), one box at four times its size ("getboximage"), and
 * the export of a patcher as a PNG file.
 *
 * Invariants:
 * - An image is drawn by zooming the canvas itself for a moment; every
 *   request puts back the zoom, the scroll position and the selection it
 *   found, whatever it answers.
 * - An export is written whole or not at all: the PNG goes to a temporary
 *   file beside the target, renamed over it once it is complete (sysfile).
 * - An export never writes an image other than the one asked for: a
 *   resolution that gives no zoom, or an image the canvas would have to
 *   crop, is an error.
 *
 * Main thread only.
 */
#include "patcherview/images.h"

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/savefile.h"
#include "files/sysfile_internal.h"
#include "kivo/attr.h"
#include "kernel/classhelp.h"
#include "kivo/class.h"
#include "kivo/files.h"
#include "kivo/jgraphics_juce.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatcher_geometry.h"
#include "kivo/path.h"
#include "kivo/post.h"
#include "kivo/sysmem.h"
#include "patcher/jpatcher.h"
#include "patcherview/boxcomponent.h"
#include "patcherview/patchercomponent.h"
#include "patcherview/patcherview_internal.h"
#include "prefs/preferences.h"

using kivo::pv::roundHalfUp;

namespace {

constexpr long kPointsPerInch = 72;
constexpr double kBoxImageZoom = 4;
// A box image may be as large as a canvas snapshot, and no larger.
constexpr int kBoxImageMaxSide = 16384;
constexpr long long kBoxImageMaxPixels = 1LL << 24;
const t_fourcc kPngType = KIVO_FOURCC('P', 'N', 'G', ' ');
const t_fourcc kExportDialogKey = KIVO_FOURCC('e', 'x', 'p', 'i');

using kivo::classhelp::M;

bool has_area(const t_rect *r) {
    return r && std::isfinite(r->x) && std::isfinite(r->y) && std::isfinite(r->width) && std::isfinite(r->height) &&
           r->width > 0 && r->height > 0;
}

// Puts back the zoom and scroll position a request found, on every path
// out of it. The zoom goes first: zooming moves the view.
class ViewRestorer {
public:
    explicit ViewRestorer(PatcherComponent *c)
        : canvas(c), zoom(c->getZoomFactor()), viewport(c->getViewport()),
          x(viewport ? viewport->getViewPositionX() : 0), y(viewport ? viewport->getViewPositionY() : 0) {}
    ~ViewRestorer() {
        canvas->ZoomTo(zoom, false, t_pt{0, 0});
        if (viewport && (viewport->getViewPositionX() != x || viewport->getViewPositionY() != y))
            viewport->setViewPosition(x, y);
    }
    ViewRestorer(const ViewRestorer &) = delete;
    ViewRestorer &operator=(const ViewRestorer &) = delete;

private:
    PatcherComponent *canvas;
    double zoom;
    PatcherViewport *viewport;
    int x, y;
};

// The content pixels the canvas is asked for at its present zoom: what a
// snapshot of `rect` covers before the canvas's own size limits.
juce::Rectangle<int> requested_area(PatcherComponent *canvas, const t_rect *rect) {
    juce::Component *content = canvas->getContentComponent();
    if (!content) return {};
    juce::Rectangle<int> r = content->getLocalBounds();
    if (has_area(rect)) {
        int x0, y0, x1, y1;
        canvas->canvasToComponentPosition(content, rect->x, rect->y, x0, y0);
        canvas->canvasToComponentPosition(content, rect->x + rect->width, rect->y + rect->height, x1, y1);
        r = juce::Rectangle<int>::leftTopRightBottom(x0, y0, std::max(x0, x1), std::max(y0, y1));
    }
    return r.getIntersection(content->getLocalBounds());
}

// The canvas snapshot at `zoom`. With `wanted`, the pixels asked for: the
// canvas leaves out what passes its size limits.
juce::Image snapshot(PatcherComponent *canvas, t_rect *rect, double zoom, bool hideUnselected, bool noFade,
                     juce::Rectangle<int> *wanted) {
    ViewRestorer restore(canvas);
    canvas->ZoomTo(zoom, false, t_pt{0, 0});
    t_rect area{};
    if (has_area(rect)) area = *rect;
    juce::Image image = canvas->createPatcherSnapshot(&area, hideUnselected, noFade);
    if (wanted) *wanted = requested_area(canvas, rect);
    return image;
}

t_jsurface *surface_of(const juce::Image &image) {
    if (!image.isValid() || image.getWidth() <= 0 || image.getHeight() <= 0) return nullptr;
    return jgraphics_image_surface_create_from_juce_image(image);
}

// The export zoom of a resolution: one step per whole 72 dpi.
long export_zoom(long dpi) { return dpi / kPointsPerInch; }

long resolution_or_preference(long dpi) {
    return dpi < 1 ? static_cast<long>(preferences_getlong("export_dpi")) : dpi;
}

// ---- PNG bytes

void put_be32(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// The surface as PNG file bytes with a pHYs chunk recording `dpi`, which
// the encoder does not write; empty when it cannot be encoded.
std::vector<unsigned char> png_bytes(t_jsurface *s, long dpi) {
    void *data = nullptr;
    long size = 0;
    jgraphics_write_image_surface_to_filedata(s, JGRAPHICS_FILEFORMAT_PNG, &data, &size);
    if (!data) return {};
    const auto *bytes = static_cast<const unsigned char *>(data);
    const size_t n = static_cast<size_t>(size);
    std::vector<unsigned char> out;
    // Signature (8 bytes), then the header chunk (25): pHYs must come
    // before the image data, so it goes right after the header.
    constexpr size_t kAfterHeader = 8 + 25;
    if (n < kAfterHeader || std::memcmp(bytes + 12, "IHDR", 4) != 0) {
        sysmem_freeptr(data);
        return {};
    }
    unsigned char chunk[21];
    put_be32(chunk, 9);
    std::memcpy(chunk + 4, "pHYs", 4);
    // PNG numbers are at most 2^31 - 1.
    const auto perMetre =
        static_cast<uint32_t>(std::min(std::lround(static_cast<double>(dpi) / 0.0254), 2147483647L));
    put_be32(chunk + 8, perMetre);
    put_be32(chunk + 12, perMetre);
    chunk[16] = 1; // the unit is the metre
    put_be32(chunk + 17, static_cast<uint32_t>(crc32(0, chunk + 4, 13)));
    out.reserve(n + sizeof chunk);
    out.insert(out.end(), bytes, bytes + kAfterHeader);
    out.insert(out.end(), chunk, chunk + sizeof chunk);
    out.insert(out.end(), bytes + kAfterHeader, bytes + n);
    sysmem_freeptr(data);
    return out;
}

// Writes the bytes as the file `name` in folder `path` through a temporary
// file; posts the failure.
t_kivo_err write_file(const std::vector<unsigned char> &bytes, const char *name, short path) {
    t_filehandle fh = nullptr;
    t_kivo_err err = path_createsysfile(name, path, kPngType, &fh);
    if (!err) {
        t_ptr_size count = bytes.size();
        // A failed write or cut marks the handle, and closing it then
        // leaves the old file in place.
        err = sysfile_write(fh, &count, bytes.data());
        // The temporary starts as a copy of the old file, which may be longer.
        if (!err) err = sysfile_seteof(fh, bytes.size());
        const t_kivo_err cerr = sysfile_close(fh);
        if (!err) err = cerr;
    }
    if (!err) return KIVO_ERR_NONE;
    std::string full;
    const char *why = nullptr;
    if (files_nativepath(path, name, full) && savefile_refusal(full, &why) && why)
        object_error(nullptr, "export image: cannot write '%s': %s", full.c_str(), why);
    else
        object_error(nullptr, "export image: cannot write '%s'", full.empty() ? name : full.c_str());
    return err < 0 ? err : static_cast<t_kivo_err>(KIVO_ERR_GENERIC);
}

// ---- messages of the view

t_jsurface *m_getimage(t_patcherview *x, t_rect *rect) {
    return patcherview_dogetimage_ex(&x->ob, rect, 1.0, 0, 0);
}

t_jsurface *m_getzoomedimage(t_patcherview *x, t_rect *rect, double zoom) {
    return patcherview_dogetimage_ex(&x->ob, rect, zoom, 0, 0);
}

// `rect` gives the box's width and height (canvas units).
t_jsurface *m_getboximage(t_patcherview *x, t_object *box, t_rect *rect) {
    PatcherComponent *canvas = x ? x->component : nullptr;
    if (!canvas || !box || !rect) return nullptr;
    BoxComponent *b = canvas->boxComponentFromBox(box);
    // A box the current mode hides draws nothing worth a picture.
    if (!b || !b->isVisible()) return nullptr;
    if (!std::isfinite(rect->width) || !std::isfinite(rect->height)) return nullptr;
    const int width = roundHalfUp(rect->width * kBoxImageZoom), height = roundHalfUp(rect->height * kBoxImageZoom);
    if (width <= 0 || height <= 0 || width > kBoxImageMaxSide || height > kBoxImageMaxSide ||
        static_cast<long long>(width) * height > kBoxImageMaxPixels)
        return nullptr;

    long count = 0;
    t_atom *selected = nullptr;
    juce::Image image;
    {
        ViewRestorer restore(canvas);
        canvas->ZoomTo(kBoxImageZoom, false, t_pt{0, 0});
        const int margin = roundHalfUp(BoxComponent::getMargin() * kBoxImageZoom);
        canvas->selection().boxes().getSelectedObjects(&count, &selected, 0, 0);
        canvas->selection().boxes().setSelectedObjects(0, nullptr);
        image = b->createComponentSnapshot({margin, margin, width, height}, false, 1.0f);
        canvas->selection().boxes().setSelectedObjects(count, selected);
    }
    if (selected) sysmem_freeptr(selected);
    return surface_of(image);
}

} // namespace

extern "C" {

t_jsurface *patcherview_dogetimage_ex(t_object *view, t_rect *rect, double zoom, long hideUnselected, long noFade) {
    PatcherComponent *canvas = patcherview_canvas(view);
    if (!canvas || !std::isfinite(zoom) || zoom <= 0) return nullptr;
    return surface_of(snapshot(canvas, rect, zoom, hideUnselected != 0, noFade != 0, nullptr));
}

} // extern "C"

namespace {

// The export surface; *reported is set when a null answer was posted as
// an error (and left alone when there was merely nothing to draw).
t_jsurface *export_surface(t_object *view, long dpi, long count, t_atom *boxes, long hideUnselected, long noFade,
                           t_rect rect, bool *reported) {
    PatcherComponent *canvas = patcherview_canvas(view);
    if (!canvas) return nullptr;
    dpi = resolution_or_preference(dpi);
    const long zoom = export_zoom(dpi);
    if (zoom < 1) {
        object_error(nullptr, "export image: resolution %ld dpi is below %ld dpi", dpi, kPointsPerInch);
        *reported = true;
        return nullptr;
    }
    t_object *patcher = patcherview_get_patcher(view);
    if (!(rect.width > 0) || !(rect.height > 0)) {
        if (count > 0 && boxes) {
            if (jpatcher_boxspan(patcher, view, count, boxes, &rect) != KIVO_ERR_NONE) rect = t_rect{};
            hideUnselected = 0;
        } else {
            long n = 0;
            t_atom *selected = nullptr;
            if (object_attr_getvalueof(view, gensym("selectedboxes"), &n, &selected) == KIVO_ERR_NONE && n > 0 &&
                selected) {
                t_rect span{};
                if (jpatcher_boxspan(patcher, view, n, selected, &span) == KIVO_ERR_NONE) rect = span;
            }
            if (selected) sysmem_freeptr(selected);
        }
    }
    juce::Rectangle<int> wanted;
    juce::Image image =
        snapshot(canvas, &rect, static_cast<double>(zoom), hideUnselected != 0, noFade != 0, &wanted);
    if (image.isValid() && (image.getWidth() < wanted.getWidth() || image.getHeight() < wanted.getHeight())) {
        object_error(nullptr, "export image: at %ld dpi the image would be %d by %d pixels, more than can be drawn",
                     dpi, wanted.getWidth(), wanted.getHeight());
        *reported = true;
        return nullptr;
    }
    return surface_of(image);
}

} // namespace

extern "C" {

t_jsurface *patcherview_getexportimagesurface_ex(t_object *view, long dpi, long count, t_atom *boxes,
                                                 long hideUnselected, long noFade, t_rect rect) {
    bool reported = false;
    return export_surface(view, dpi, count, boxes, hideUnselected, noFade, rect, &reported);
}

t_kivo_err patcherview_doexportimage(t_object *view, t_symbol *name, long dpi, t_rect rect) {
    t_object *patcher = patcherview_get_patcher(view);
    if (!patcherview_canvas(view) || !patcher) return KIVO_ERR_INVALID_PTR;
    dpi = resolution_or_preference(dpi);
    if (!jpatcher_get_firstobject(patcher)) {
        post("export image: nothing to do since patcher is empty");
        return KIVO_ERR_NONE;
    }
    bool reported = false;
    t_jsurface *surface = export_surface(view, dpi, 0, nullptr, 0, 0, rect, &reported);
    if (!surface) {
        // Written silently, an empty area would look like a finished export.
        if (!reported) object_error(nullptr, "export image: the area to export shows nothing of the patcher");
        return KIVO_ERR_GENERIC;
    }

    t_fourcc types[1] = {kPngType};
    char filename[KIVO_PATH_MAX] = {};
    short folder = 0;
    t_kivo_err err = KIVO_ERR_NONE;
    bool cancelled = false;
    if (name && name->name[0]) {
        if (path_frompotentialpathname(name->name, &folder, filename) != 0 || !filename[0]) {
            object_error(nullptr, "export image: cannot make a file of '%s'", name->name);
            err = KIVO_ERR_GENERIC;
        }
    } else {
        t_symbol *pname = jpatcher_get_name(patcher);
        std::snprintf(filename, sizeof filename, "%s.png", pname && pname->name[0] ? pname->name : "Untitled");
        if (t_jpatcher *p = jpatcher_cast(patcher); p && p->path) saveasdialog_pathset(static_cast<short>(p->path), 0);
        t_fourcc chosen = kPngType;
        // The key files the dialog's folder under the export, not under
        // saving patchers.
        dialog_setkey(kExportDialogKey);
        cancelled = saveasdialog_extended(filename, &folder, &chosen, types, 1) != 0;
    }
    if (err == KIVO_ERR_NONE && !cancelled) {
        std::vector<unsigned char> bytes = png_bytes(surface, dpi);
        if (bytes.empty()) {
            object_error(nullptr, "export image: cannot encode the image of '%s' as PNG", filename);
            err = KIVO_ERR_GENERIC;
        } else {
            err = write_file(bytes, filename, folder);
        }
    }
    jgraphics_surface_destroy(surface);
    return err;
}

void patcherview_images_addmethods(t_class *c) {
    class_addmethod(c, M(m_getimage), "getimage", AT_CANT, 0);
    class_addmethod(c, M(m_getzoomedimage), "getzoomedimage", AT_CANT, 0);
    class_addmethod(c, M(m_getboximage), "getboximage", AT_CANT, 0);
}

} // extern "C"
