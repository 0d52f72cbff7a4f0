/*
 * The drag list's photo grid (see draglist.h): square pictures in as many
 * columns of at least 80 pixels as the width allows (never fewer than 2).
 *
 * A photo's mouse:
 *
 *   idle --press--> pressed, selected ("mouse" index 1 to the owner)
 *   pressed --first drag movement--> a drag of the object the owner's
 *        "getdrag" gives, if any
 *   pressed --release--> idle ("mouse" index 0)
 *   any --enter, exit or move--> not pressed
 *
 * Everything the grid asks or tells goes to the owner, which has the
 * messages and the "bgcolor" attribute; the drag list itself has none.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "kivo/attr.h"
#include "kivo/dispatch.h"
#include "kivo/files.h"
#include "kivo/jaccess.h"
#include "kivo/jdesktop_juce.h"
#include "kivo/jdrag.h"
#include "kivo/jgraphics_juce.h"
#include "kivo/path.h"
#include "kivo/post.h"
#include "patcherview/draglist.h"

namespace {

// Packs a long into a pointer-sized word, the form object_method passes its extra arguments in;
// the owner receives photo indexes and the 1 or 0 of "mouse" this way.
void *pg_word(long v) { return reinterpret_cast<void *>(static_cast<t_ptr_int>(v)); }

using PhotoPaintFn = void (*)(t_object *owner, t_object *view, long index, long zero, double width,
                              double height);
using ManageFn = long (*)(t_object *owner);

} // namespace

// The column count is width / 80, but 2 whenever the width is under 101 or holds fewer than two
// such columns; each cell is width / columns, so the cells fill the width exactly. Example: width
// 250 gives 3 columns of 83.33, and 7 photos then take 3 rows, 250 pixels high.
PhotoGridLayout photogrid_layout(int width, int count) {
    PhotoGridLayout l{};
    l.columns = width < 101 || width / 80 < 2 ? 2 : width / 80;
    l.cell = static_cast<double>(width) / l.columns;
    // Ceiling division: 7 photos in 3 columns give (7 + 2) / 3 = 3 rows. A count of zero or less
    // gives no rows, so the height falls back to the 100-pixel floor.
    const int rows = count <= 0 ? 0 : (count + l.columns - 1) / l.columns;
    l.height = std::max(100, static_cast<int>(rows * l.cell));
    return l;
}

// ---- PhotoComponent

PhotoComponent::PhotoComponent(PhotoGridContentComponent &c, t_object *o, int i, const char *name, short p)
    : content(c), owner(o), index(i), filename(juce::String::fromUTF8(name ? name : "")), path(p) {
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    // The picture is loaded once, at construction; a photo with no name, or whose file fails to
    // load, has no surface and is painted by the owner's paintphoto instead.
    if (name && *name) surface = jgraphics_image_surface_create_from_file(name, path);
    // The size is read here because the first paint destroys the surface.
    if (surface) {
        pictureWidth = jgraphics_image_surface_get_width(surface);
        pictureHeight = jgraphics_image_surface_get_height(surface);
    }
}

// The surface is still set only if the photo was never painted with room for the picture.
PhotoComponent::~PhotoComponent() {
    if (surface) jgraphics_surface_destroy(surface);
}

// The owner may rebuild the grid from any call, which deletes this photo:
// each handler stops once it is gone.
bool PhotoComponent::tellOwner(const char *message, const juce::MouseEvent &e) {
    // Without an owner nothing can delete the photo, so the caller goes on.
    if (!owner) return true;
    SafePointer<Component> alive(this);
    t_pt pt{e.position.x, e.position.y};
    long mods = kivo_modifiers_from_juce_modifier_keys(e.mods, 0);
    // The owner receives the index, the mouse point in this photo's coordinates, and pointers to
    // the width last painted by paintphoto and to the modifier bits.
    object_method(owner, gensym(message), pg_word(index), &pt, &paintedWidth, &mods);
    // False once the owner's handler has deleted this photo; the caller must then touch no member.
    return alive != nullptr;
}

void PhotoComponent::mouseMove(const juce::MouseEvent &e) {
    pressed = false;
    if (tellOwner("photomousemove", e)) repaint();
}

void PhotoComponent::mouseEnter(const juce::MouseEvent &e) {
    pressed = false;
    if (tellOwner("photomouseenter", e)) repaint();
}

void PhotoComponent::mouseExit(const juce::MouseEvent &e) {
    pressed = false;
    if (tellOwner("photomouseexit", e)) repaint();
}

void PhotoComponent::mouseDown(const juce::MouseEvent &e) {
    pressed = true;
    dragStarted = false;
    // Selecting repaints the previously and newly selected photos, and it happens before the owner
    // is told, so it is done even if the owner's handler deletes this photo.
    content.select(index);
    if (!tellOwner("photomousedown", e)) return;
    SafePointer<Component> alive(this);
    if (owner) object_method(owner, gensym("mouse"), pg_word(index), pg_word(1));
    if (alive) repaint();
}

void PhotoComponent::mouseDrag(const juce::MouseEvent &e) {
    if (!tellOwner("photomousedrag", e)) return;
    repaint();
    // Only the first drag event of a press asks the owner for an object; mouseDown and mouseUp
    // reset dragStarted.
    if (dragStarted || !owner) return;
    dragStarted = true;
    SafePointer<Component> alive(this);
    t_object *dragged = nullptr;
    // The owner writes the object to drag into dragged; left null, no drag starts.
    object_method(owner, gensym("getdrag"), pg_word(index), &dragged);
    if (!alive || !dragged) return;
    t_jdrag *drag = jdrag_new();
    if (!drag) return;
    jdrag_addsource(drag, dragged, nullptr);
    const char *text = jdrag_tostring(drag);
    auto *container = juce::DragAndDropContainer::findParentDragContainerFor(this);
    // No drag starts without a text form of the drag, a drag container among the parents, a photo
    // with height, or while another drag is running.
    if (!text || !container || container->isDragAndDropActive() || getHeight() <= 0) return;
    // The photo as it looks unselected, faded, held where it was grabbed.
    juce::Image picture(juce::Image::ARGB, getHeight(), getHeight(), true);
    {
        juce::Graphics g(picture);
        paintPhoto(g, false);
    }
    picture.multiplyAllAlphas(0.6f);
    // Minus the press position, so the image keeps the grabbed point under the pointer: pressed at
    // (20, 30), its top left sits 20 left and 30 above the pointer.
    const juce::Point<int> offset = -e.getMouseDownPosition();
    container->startDragging(juce::String::fromUTF8(text), this, juce::ScaledImage(picture), true, &offset,
                             &e.source);
}

void PhotoComponent::mouseUp(const juce::MouseEvent &e) {
    pressed = false;
    dragStarted = false;
    if (!tellOwner("photomouseup", e)) return;
    SafePointer<Component> alive(this);
    if (owner) object_method(owner, gensym("mouse"), pg_word(index), pg_word(0));
    if (alive) repaint();
}

void PhotoComponent::paintPhoto(juce::Graphics &g, bool withSelection) {
    const int w = getWidth(), h = getHeight();
    // The owner paints only photos without a picture: no surface left and no decoded image.
    if (owner && !surface && !image.isValid()) {
        if (method m = my_object_getmethod(owner, gensym("paintphoto"))) {
            t_jgraphics *jg = jgraphics_create_internal(g, juce::AffineTransform(), w, h);
            if (jg) {
                t_object *view = content.getView();
                // The view's graphics point at this photo's context only during the owner's call
                // and are reset before the context is destroyed.
                if (view) patcherview_set_jgraphics(view, jg);
                jgraphics_save(jg);
                // Clipped to the photo, with the path cleared before and after, so the owner's
                // drawing neither inherits a path nor leaves one behind.
                jgraphics_rectangle(jg, 0, 0, w, h);
                jgraphics_clip(jg, 0, 0, w, h);
                jgraphics_new_path(jg);
                reinterpret_cast<PhotoPaintFn>(reinterpret_cast<void (*)()>(m))(owner, view, index, 0, w, h);
                jgraphics_new_path(jg);
                jgraphics_restore(jg);
                if (view) patcherview_set_jgraphics(view, nullptr);
                jgraphics_destroy(jg);
            }
            // Handed to the owner with every mouse message through tellOwner.
            paintedWidth = w;
        }
    }
    // The file picture is decoded and scaled once, at the first paint wider and taller than 2, to
    // fit inside a one-pixel border; the surface is then freed and later paints reuse the image at
    // that size.
    if (surface && w > 2 && h > 2) {
        const juce::Image full = jgraphics_image_from_surface(surface);
        if (full.isValid())
            image = full.rescaled(w - 2, h - 2, juce::Graphics::mediumResamplingQuality);
        jgraphics_surface_destroy(surface);
        surface = nullptr;
    }
    if (image.isValid()) g.drawImageAt(image, 1, 1);
    if (withSelection && content.getSelectedIndex() == index) {
        g.setColour(juce::Colours::black.withAlpha(0.4f));
        // Width and height less 1.5, truncated: an 80-pixel cell gets a 78 by 78 frame, 3 pixels
        // thick.
        g.drawRect(0, 0, static_cast<int>(w - 1.5), static_cast<int>(h - 1.5), 3);
    }
}

// The screen shows the selection frame; the drag image in mouseDrag does not.
void PhotoComponent::paint(juce::Graphics &g) { paintPhoto(g, true); }

// ---- PhotoGridContentComponent

PhotoGridContentComponent::PhotoGridContentComponent(t_object *o, t_object *v) : owner(o), view(v) {}

PhotoGridContentComponent::~PhotoGridContentComponent() {
    cpost("PGCC destructor\n");
    clear();
}

void PhotoGridContentComponent::paint(juce::Graphics &g) {
    t_jrgba c{1, 1, 1, 1};
    // Opaque white unless the owner's bgcolor attribute is read over it.
    if (owner) object_attr_getjrgba(owner, gensym("bgcolor"), &c);
    g.fillAll(juce_color_from_jrgba(c));
}

// Photos are placed by layout, which the viewport calls with its own width.
void PhotoGridContentComponent::resized() {}

void PhotoGridContentComponent::layout(int width) {
    const PhotoGridLayout l = photogrid_layout(width, getNumPhotos());
    columns = l.columns;
    setSize(width, l.height);
    // Each photo is a square of the cell size truncated: with 83.33 cells, photo 4 of 3 columns
    // lands at (83, 83), 83 pixels wide.
    const int side = static_cast<int>(l.cell);
    for (size_t i = 0; i < photos.size(); ++i) {
        const int col = static_cast<int>(i) % columns, row = static_cast<int>(i) / columns;
        photos[i]->setBounds(static_cast<int>(col * l.cell), static_cast<int>(row * l.cell), side, side);
    }
}

void PhotoGridContentComponent::clear() {
    // Removed as children before the unique pointers delete them.
    for (auto &p : photos) removeChildComponent(p.get());
    photos.clear();
    // -1 means nothing selected; a rebuild drops the selection.
    selected = -1;
}

void PhotoGridContentComponent::add(std::unique_ptr<PhotoComponent> photo) {
    addAndMakeVisible(*photo);
    photos.push_back(std::move(photo));
}

void PhotoGridContentComponent::select(int i) {
    // Reselecting the same index does nothing; only the old and new photos repaint, and an index
    // out of range, such as -1, is skipped.
    if (i == selected) return;
    const int before = selected;
    selected = i;
    if (before >= 0 && before < getNumPhotos()) getPhoto(before)->repaint();
    if (i >= 0 && i < getNumPhotos()) getPhoto(i)->repaint();
}

// ---- PhotoGridComponent

PhotoGridComponent::PhotoGridComponent(t_object *o, t_object *v)
    : content(new PhotoGridContentComponent(o, v)), owner(o), view(v) {
    setScrollBarsShown(true, false);
    // True: the viewport deletes the content when it goes.
    setViewedComponent(content, true);
    rebuild();
}

PhotoGridComponent::~PhotoGridComponent() = default;

void PhotoGridComponent::resized() {
    // The base class settles the viewport first, then the content is laid out to its new width.
    juce::Viewport::resized();
    content->layout(getWidth());
}

void PhotoGridComponent::rebuild() {
    // A negative count leaves the grid as it was; zero clears it, leaving an empty area 100 pixels
    // high.
    const long n = draglist_ownercount(owner);
    if (n < 0) return;
    content->clear();
    if (n >= 1) {
        bool managed = false;
        // When the owner's photomanagecontent returns non-zero, photos get no file name, so the
        // owner paints all of them.
        if (method m = my_object_getmethod(owner, gensym("photomanagecontent")))
            managed = reinterpret_cast<ManageFn>(reinterpret_cast<void (*)()>(m))(owner) != 0;
        for (long i = 0; i < n; ++i) {
            auto *source = static_cast<t_symbol *>(object_method(owner, gensym("getitem_source"), pg_word(i)));
            std::string name;
            short path = 0;
            if (!managed && source && source->name[0]) {
                char file[KIVO_FILENAME_MAX] = "";
                // Zero means the source is a full path name: file receives the file's name and
                // path its folder.
                if (path_frompathname(source->name, &path, file) == 0) {
                    name = file;
                } else {
                    // Not a full path name: looked for by name along the
                    // search paths, at most 511 bytes of it. A name found
                    // nowhere makes a photo without a picture.
                    std::snprintf(file, sizeof file, "%s", source->name);
                    t_fourcc type = 0;
                    if (locatefile_extended(file, &path, &type, nullptr, 0) != 0) path = 0;
                    name = file;
                }
            }
            // Each photo's index is its position, which the owner is asked about and told of.
            content->add(std::make_unique<PhotoComponent>(*content, owner, static_cast<int>(i), name.c_str(), path));
        }
    }
    content->layout(getWidth());
}
