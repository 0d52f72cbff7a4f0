/*
 * The "photogrid" box: results as a scrolling grid of square picture tiles.
 * It speaks the result-view protocol under the fixed prefix "results" and
 * fills itself one result per pass of its fill queue.
 *
 * Invariants:
 * - The grid component exists only while a view shows the box; the box
 *   holds a safe pointer to it.
 * - Pictures are cached process-wide under the file's full path (two files
 *   of one name in two folders are two entries), least recently used first
 *   out, within a bounded number of entries and kCacheBytes of pixels (kCacheBytes). A file
 *   whose picture could not be had stays a placeholder for this run.
 * - Tiles belong to their grid's content component; the cache holds only
 *   pictures, so no tile outlives its grid.
 * - Tile indexes are 0 … n − 1 in display order; the selection holds only
 *   indexes below n.
 *
 * Tile mouse states: idle --enter--> hovering (fade in to 0.4) --exit-->
 * idle (fade out to 0); press on the play button with "playpreview" flips
 * play/pause; any other press selects and tells the box "mouse".
 *
 * Main thread only (the fill through a qelem, the fade through a timer).
 */
#include "browser/resultviews.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel/attr_answers.h"
#include "kivo/jboxmess.h"
#include "kivo/jdesktop_juce.h"
#include "kivo/jdrag.h"
#include "kivo/jgraphics_juce.h"
#include "kivo/jsvg_juce.h"
#include "kivo/kivo.h"

namespace {

// Interns a C string as a symbol. Code below compares the returned pointers directly, as in the
// kind checks in picture(), so equal strings must give the same pointer.
t_symbol *pg_sym(const char *s) { return gensym(s); }
// Casts any function pointer to the generic method type through void(*)(). The dispatcher still
// calls it with the arguments the message carries, so the real signature must match what callers
// pass.
template <class F> method pg_method(F f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); }
// Packs an integer into a pointer-sized argument for object_method. Tile indexes, click counts,
// sizes and 0/1 flags travel this way.
void *pg_word(long v) { return reinterpret_cast<void *>(static_cast<t_ptr_int>(v)); }

juce::Colour pg_colour(const t_jrgba &c) {
    auto f = [](double v) { return static_cast<float>(std::clamp(v, 0.0, 1.0)); };
    return juce::Colour::fromFloatRGBA(f(c.red), f(c.green), f(c.blue), f(c.alpha));
}

// Looks up a named colour and uses the first of the two colours the lookup returns. Any lookup
// error gives the fallback instead.
juce::Colour named(const char *id, juce::Colour fallback) {
    t_jrgba on{}, off{};
    if (jcolor_getcolor(pg_sym(id), &on, &off) != KIVO_ERR_NONE) return fallback;
    return pg_colour(on);
}

// Entry limit for the cache. photogrid_setcachelimit keeps it at 1 or more, and the new limit only
// trims the cache on the next put.
size_t s_cacheEntries = 2000; // photogrid_setcachelimit changes it
// Byte budget for the picture cache: 96 × 2^20 bytes of pixels, as counted by PictureCache::cost.
constexpr size_t kCacheBytes = size_t(96) << 20;

// ---- the picture cache

struct CachedPicture {
    // Set to the tile-sized copy that fetch produced, or left invalid when no picture could be
    // read.
    juce::Image image; // scaled for its tile; invalid for a placeholder
    // Size of the source picture before scaling; stays 0 if the file was never read successfully.
    int naturalWidth = 0, naturalHeight = 0;
    bool placeholder = false;
};

// Least-recently-used map from a full path to a picture. A list kept in recency order holds the
// entries, and a hash map holds list iterators. List iterators survive splice, so a hit reorders
// the list without touching the map.
class PictureCache {
public:
    // The entry for a full path, refreshed as most recently used; null when
    // there is none.
    const CachedPicture *find(const std::string &key) {
        auto it = index.find(key);
        if (it == index.end()) return nullptr;
        order.splice(order.begin(), order, it->second);
        return &it->second->second;
    }
    // An existing entry for the key is removed first, so bytes stays equal to the sum of the
    // entries' costs. The new entry goes in front, then the oldest entries are dropped from the
    // back. Example: with the limit at 2000, the 2001st distinct path evicts the least recently
    // used one.
    void put(const std::string &key, CachedPicture pic) {
        auto it = index.find(key);
        if (it != index.end()) {
            bytes -= cost(it->second->second);
            order.erase(it->second);
            index.erase(it);
        }
        bytes += cost(pic);
        order.emplace_front(key, std::move(pic));
        index[key] = order.begin();
        // The size > 1 guard keeps the entry just added even if it alone exceeds kCacheBytes, so
        // the newest picture is never evicted by its own insertion.
        while (!order.empty() && (order.size() > s_cacheEntries || bytes > kCacheBytes) && order.size() > 1) {
            bytes -= cost(order.back().second);
            index.erase(order.back().first);
            order.pop_back();
        }
    }
    // Counts placeholder entries as well as real pictures.
    size_t size() const { return order.size(); }
    // Tiles keep their own juce::Image handles, which are reference counted, so tiles already
    // shown keep drawing. Only tiles that fetch later read their files again.
    void clear() {
        order.clear();
        index.clear();
        bytes = 0;
    }

private:
    // Four bytes per pixel for a real picture; a 78 × 78 tile costs 24336 bytes. Placeholders
    // count a flat 64, so even failed files use part of the byte budget.
    static size_t cost(const CachedPicture &p) {
        return p.image.isValid() ? size_t(p.image.getWidth()) * size_t(p.image.getHeight()) * 4 : 64;
    }
    using Entry = std::pair<std::string, CachedPicture>;
    std::list<Entry> order; // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> index;
    size_t bytes = 0;
};

// A function-local static built on first use and shared by every photogrid box in the process.
PictureCache &picture_cache() {
    static PictureCache c;
    return c;
}

class PhotoGrid2Component;
class PhotoGrid2ContentComponent;

// The box object. t_jbox comes first because photogrid_of casts a t_object pointer to this struct,
// and the code passes &x->b.b_ob as the object.
struct t_photogrid {
    t_jbox b;
    // Allocated on the first make_grid and then re-pointed at each newer grid. The pointer inside
    // reads null once that grid is deleted or freepatcherview clears it.
    juce::Component::SafePointer<PhotoGrid2Component> *component; // owned holder, or null
    // The view last made visible; cleared on invis or when that view sends a free notification.
    t_object *view;
    // Resolved once, from controllername, at creation. It supplies result counts, result
    // dictionaries, texts, drag sources and context menus. A free notification from it nulls this
    // field.
    t_object *controller;
    t_symbol *controllername;
    // When set, pictures come from it instead of from files, and it receives the tile size and
    // play/pause requests.
    t_object *imagesupplier;
    t_jrgba bgcolor;
    t_jrgba imagebgcolor;
    // Number of results the controller reported at the last refresh; never negative.
    long resultcount;
    long nextresult; // also the "selected" slot
    // Re-armed by each fill pass until the results run out.
    t_qelem *fillq;
    // Chooses how files are read when there is no image supplier: "imagefile" or "snippetfile".
    // Any other kind gives placeholders.
    t_symbol *kind;
    // Target tile width for the column count; 0 or less is treated as 80.
    t_atom_long itemsize;
    // Nonzero crops the centre of the picture rather than its top-left part; it is used only when
    // scalingmode is 0.
    char centeringmode;
    // Nonzero fits the whole picture into the tile; zero crops it to the tile's shape.
    char scalingmode;
    char playpreview;
    // While nonzero, a failed preview read does not stop the tile's playing state.
    char readpending;
    // Read only when a grid is made, so a change takes effect with the next grid.
    char multiselect;
};

// Set once by photogrid_initclass after registration; photogrid_of returns null until then.
t_class *s_photogrid_class = nullptr;

// Null when no holder was ever made or when the grid it pointed at is gone.
PhotoGrid2Component *grid_of(t_photogrid *x) { return x->component ? x->component->getComponent() : nullptr; }

// ---- one tile

class Photo2Component : public juce::Component, private juce::Timer {
public:
    Photo2Component(PhotoGrid2ContentComponent &c, int i, const juce::String &name, short p, std::string key);

    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &) override;
    void mouseExit(const juce::MouseEvent &) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override { paintTile(g, true, true); }

    // The two flags let getDragImage draw the tile without its selection frame, title and button.
    void paintTile(juce::Graphics &g, bool withSelection, bool withTitle);
    // Fetches the picture at w × h (from the cache when it has the file).
    void fetch(int w, int h);
    // A square image of the tile's height, for building drag images.
    juce::Image getDragImage();

    // Display position, fixed when the tile is added; clear and refill rebuild all tiles with
    // fresh indexes.
    int index;
    juce::String filename;
    // Folder id returned by the path functions, passed with the file name to every reader.
    short path;
    std::string key; // the full path: the cache's key
    // Tile-sized picture, shared with the cache entry under key.
    juce::Image image;
    int naturalWidth = 0, naturalHeight = 0;
    // placeholder is never reset for the tile's life. previewStarted stays true after a pause, so
    // the tile keeps re-reading its picture on paint.
    bool placeholder = false, isSVG = false, mouseOver = false, previewStarted = false, playing = false;
    bool playpreview = false, overButton = false, dragStarted = false;
    // level is the overlay's alpha, from 0 up to about 0.4. step is added to it on each timer
    // tick: +0.2 fades in, −0.2 fades out.
    float level = 0, step = 0;

private:
    void timerCallback() override;
    void drawTitle(juce::Graphics &g);
    void drawPlayPause(juce::Graphics &g);
    void drawBogus(juce::Graphics &g);
    // Reads the picture fresh on every call, bypassing the cache, and records the natural size as
    // a side effect.
    juce::Image picture(int w, int h, bool *ok);

    PhotoGrid2ContentComponent &content;
    juce::Drawable *svg = nullptr; // the drawing cache's
    // Built once per tile when its SVG loads; it maps black in the drawing to the row background
    // colour.
    std::unique_ptr<DrawableRemapper> remapper;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Photo2Component)
};

// Holds the tiles, lays them out row by row, and keeps the selection and the preview tile. It
// reports to the box by sending messages to the box object itself.
class PhotoGrid2ContentComponent : public juce::Component {
public:
    PhotoGrid2ContentComponent(t_photogrid *b, t_object *v) : box(b), view(v) {}
    ~PhotoGrid2ContentComponent() override { clear(); }

    // Fills the background behind the tiles, including empty cells in the last row.
    void paint(juce::Graphics &g) override { g.fillAll(pg_colour(box->bgcolor)); }
    // Places tiles row-major. Example: with 3 columns and a width of 300, t is 100, so tile 4
    // lands at (100, 100). The image supplier is then told the square tile size.
    void resized() override {
        const int t = columns > 0 ? getWidth() / columns : 0;
        for (size_t i = 0; i < tiles.size(); ++i)
            tiles[i]->setBounds(t * static_cast<int>(i % size_t(columns)), t * static_cast<int>(i / size_t(columns)),
                                t, t);
        if (box->imagesupplier && !tiles.empty())
            object_method(box->imagesupplier, pg_sym("imagedimensions"), pg_word(t), pg_word(t));
    }

    // Children are removed before the tiles are destroyed. The selection and preview index are
    // reset because they name tiles that no longer exist. The picture cache is left untouched.
    void clear() {
        for (auto &t : tiles) removeChildComponent(t.get());
        tiles.clear();
        selection.clear();
        lastSelected = -1;
        previewIndex = -1;
        repaint();
    }

    // The new index equals the current count, which keeps indexes at 0 … n − 1 in add order. The
    // caller must run layout afterwards to give the tile its bounds.
    void addItem(const juce::String &name, short path, const std::string &key) {
        auto tile = std::make_unique<Photo2Component>(*this, static_cast<int>(tiles.size()), name, path, key);
        addAndMakeVisible(*tile);
        tiles.push_back(std::move(tile));
    }

    int numTiles() const { return static_cast<int>(tiles.size()); }
    // Returns null for any index out of range, including −1, so previewIndex and lastSelected can
    // be passed straight in.
    Photo2Component *tile(int i) const {
        return i >= 0 && i < numTiles() ? tiles[static_cast<size_t>(i)].get() : nullptr;
    }
    // Same width formula as resized, so drag images match the tiles on screen.
    int tileSize() const { return columns > 0 ? getWidth() / columns : 0; }

    // ---- selection, by the UI library's list rules over tile indexes
    bool isSelected(int i) const { return selection.contains(i); }
    // Command flips one tile and Shift extends from the last selected tile. Otherwise the click
    // selects only this tile, except that with multiple selection a click on an already selected
    // tile keeps the others, so a drag can start from it.
    void selectItemsBasedOnModifierKeys(int i, juce::ModifierKeys mods) {
        if (multiple && mods.isCommandDown())
            flipItemSelection(i);
        else if (multiple && mods.isShiftDown() && lastSelected >= 0)
            selectRangeOfItems(lastSelected, i);
        else
            selectItemInternal(i, multiple && isSelected(i));
    }
    // Unselecting the last selected tile moves lastSelected to the lowest tile still selected, or
    // to −1.
    void flipItemSelection(int i) {
        if (isSelected(i)) {
            selection.removeRange({i, i + 1});
            if (lastSelected == i) lastSelected = selection.isEmpty() ? -1 : selection[0];
            repaintAll();
        } else {
            selectItemInternal(i, true);
        }
    }
    // The range is clamped to existing tiles, then `to` is removed and re-added through
    // selectItemInternal so it becomes lastSelected. Example: lastSelected 2 and a Shift-click on
    // 5 selects 2..5 and makes lastSelected 5.
    void selectRangeOfItems(int from, int to) {
        const int n = numTiles(), top = std::max(0, n - 1);
        from = std::clamp(from, 0, top);
        const int t = std::clamp(to, 0, top);
        selection.addRange({std::min(from, t), std::max(from, t) + 1});
        selection.removeRange({to, to + 1});
        selectItemInternal(to, true);
    }
    // With keepOthers, out-of-range or already selected indexes are ignored. Without it, the
    // selection becomes just this tile, or empty for an out-of-range index. Clicking the sole
    // selected tile returns early, so nothing is repainted.
    void selectItemInternal(int i, bool keepOthers) {
        const int n = numTiles();
        if (keepOthers) {
            if (isSelected(i) || i < 0 || i >= n) return;
            selection.addRange({i, i + 1});
        } else {
            if (selection.size() == 1 && isSelected(i)) return;
            selection.clear();
            if (i >= 0 && i < n) selection.addRange({i, i + 1});
        }
        lastSelected = selection.isEmpty() ? -1 : i;
        repaintAll();
    }
    void deselectAllItems() {
        selection.clear();
        lastSelected = -1;
        repaintAll();
    }
    // Indexes at or above the tile count are dropped, which keeps the selection below n.
    // lastSelected is kept if still selected, otherwise it becomes the lowest selected index or
    // −1.
    void setSelectedItems(const juce::SparseSet<int> &s) {
        selection = s;
        selection.removeRange({numTiles(), std::numeric_limits<int>::max()});
        if (!isSelected(lastSelected)) lastSelected = selection.isEmpty() ? -1 : selection[0];
        repaintAll();
    }
    // Ascending order, because the sparse set is read by rank.
    std::vector<int> selectedIndexes() const {
        std::vector<int> out;
        for (int i = 0; i < selection.size(); ++i) out.push_back(selection[i]);
        return out;
    }
    void repaintAll() {
        for (auto &t : tiles) t->repaint();
    }

    // A press updates the selection before the box hears about it; a release only notifies. The
    // "mouse" message reaches photogrid_mouse.
    void handleMouse(int i, int clicks, juce::ModifierKeys mods, bool pressed) {
        if (tiles.empty()) return;
        if (pressed) selectItemsBasedOnModifierKeys(i, mods);
        object_method(&box->b.b_ob, pg_sym("mouse"), pg_word(i), pg_word(clicks), pg_word(pressed ? 1 : 0));
    }

    // Starting a different tile clears the old preview tile's play state and repaints it. The
    // supplier gets the file name as a pointer that is valid only during the call.
    void playPreview(int i, bool play) {
        Photo2Component *t = tile(i);
        if (!t) return;
        if (previewIndex != i) {
            if (Photo2Component *old = tile(previewIndex)) {
                old->previewStarted = false;
                old->playing = false;
                old->repaint();
            }
        }
        previewIndex = i;
        if (box->imagesupplier) {
            std::string name = t->filename.toStdString();
            object_method(box->imagesupplier, pg_sym("playpreview"), &box->b.b_ob, pg_word(i), name.data(),
                          pg_word(t->path), pg_word(play ? 1 : 0));
        }
    }

    // Each selected index asks the box for a drag source, which the box gets from the controller.
    // All sources found go into one drag. It returns an empty string when none exist, and
    // mouseDrag then stops.
    juce::String getDragDescriptionForSelectedItems() {
        t_jdrag *drag = nullptr;
        for (int i : selectedIndexes()) {
            t_object *source = nullptr;
            object_method(&box->b.b_ob, pg_sym("getdrag"), pg_word(i), &source);
            if (!source) continue;
            if (!drag) drag = jdrag_new();
            jdrag_addsource(drag, source, nullptr);
        }
        return drag ? juce::String::fromUTF8(jdrag_tostring(drag)) : juce::String();
    }

    // The image of all selected tiles, and where the dragged one sits in it.
    juce::Image getDragImageForSelectedItems(int dragged, juce::Point<int> &offset) {
        // Example: 4 columns, tile size 50, selection {1, 6}. The columns span 1..2 and the rows
        // 0..1, so the image is 100 × 100, with tile 1 at (0, 0) and tile 6 at (50, 50). Dragging
        // tile 6 gives offset (50, 50).
        offset = {0, 0};
        const int t = std::max(1, tileSize()), c = std::max(1, columns);
        const std::vector<int> sel = selectedIndexes();
        if (sel.empty()) return {};
        const int first = sel.front(), end = sel.back() + 1;
        // A span below 2 means one selected tile, which is drawn alone.
        if (end - first < 2) {
            Photo2Component *tl = tile(first);
            return tl ? tl->getDragImage() : juce::Image();
        }
        int minCol = c, maxCol = 0;
        for (int i : sel) {
            minCol = std::min(minCol, i % c);
            maxCol = std::max(maxCol, i % c);
        }
        const int firstRow = first / c, lastRow = (end - 1) / c;
        // offset is where the dragged tile sits inside the composite, measured from the first
        // selected row and the leftmost selected column.
        if (dragged != first && dragged / c > firstRow) offset.y = (dragged / c - firstRow) * t;
        if (dragged % c - minCol > 0) offset.x = (dragged % c - minCol) * t;
        // The image covers the bounding box of the selected rows and columns; cells of unselected
        // tiles stay transparent.
        juce::Image img(juce::Image::ARGB, (maxCol - minCol + 1) * t, (lastRow - firstRow + 1) * t, true);
        juce::Graphics g(img);
        for (int i : sel)
            if (Photo2Component *tl = tile(i))
                g.drawImageAt(tl->getDragImage(), (i % c - minCol) * t, (i / c - firstRow) * t);
        return img;
    }

    t_photogrid *box;
    t_object *view;
    // Stays 2 until layout sets it from the geometry.
    int columns = 2;
    // Copied from the box's multiselect in make_grid.
    bool multiple = true;
    int previewIndex = -1, lastSelected = -1;
    juce::SparseSet<int> selection;
    // Owns the tiles, which are also this component's children.
    std::vector<std::unique_ptr<Photo2Component>> tiles;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PhotoGrid2ContentComponent)
};

// A viewport that scrolls the content vertically. Its empty mouse handlers make presses outside
// any tile do nothing.
class PhotoGrid2Component : public juce::Viewport {
public:
    PhotoGrid2Component(t_photogrid *b, t_object *v) : box(b) {
        // The viewport owns and deletes the content (second argument true), so the raw pointer
        // here is never deleted by this class.
        content = new PhotoGrid2ContentComponent(b, v);
        setViewedComponent(content, true);
        // Only the vertical bar is shown; layout keeps the content as wide as the viewport.
        setScrollBarsShown(true, false);
    }
    void mouseMove(const juce::MouseEvent &) override {}
    void mouseEnter(const juce::MouseEvent &) override {}
    void mouseExit(const juce::MouseEvent &) override {}
    void mouseDown(const juce::MouseEvent &) override {}
    void mouseDrag(const juce::MouseEvent &) override {}
    void mouseUp(const juce::MouseEvent &) override {}
    // The base class updates its scroll bars first; layout then sizes the content to the current
    // width.
    void resized() override {
        juce::Viewport::resized();
        layout();
    }
    // Must run after each add or clear. Example: width 330 with itemsize 80 gives 4 columns and a
    // height for the number of rows.
    void layout() {
        const PhotoGridGeometry geo = photogrid_geometry(getWidth(), box->itemsize, content->numTiles());
        content->columns = geo.columns;
        content->setSize(getWidth(), geo.contentHeight);
        // Called directly because setSize with unchanged bounds does not trigger resized, and a
        // tile added without a height change would otherwise have no bounds.
        content->resized();
    }
    PhotoGrid2ContentComponent *getContent() const { return content; }

private:
    t_photogrid *box;
    PhotoGrid2ContentComponent *content; // the viewport's
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PhotoGrid2Component)
};

// ---- the tile's work

Photo2Component::Photo2Component(PhotoGrid2ContentComponent &c, int i, const juce::String &name, short p,
                                 std::string k)
    : index(i), filename(name), path(p), key(std::move(k)), content(c) {
    isSVG = filename.endsWith(".svg"); // lower case only: ".SVG" files are pictures
    // Copied at creation, so later changes to the attribute affect only tiles made afterwards.
    playpreview = c.box->playpreview != 0;
    // A cached placeholder makes this tile a placeholder at once, without reading the file again.
    if (const CachedPicture *cached = picture_cache().find(key)) {
        image = cached->image;
        naturalWidth = cached->naturalWidth;
        naturalHeight = cached->naturalHeight;
        placeholder = cached->placeholder;
    }
    setWantsKeyboardFocus(false);
}

// The source is tried in order: image supplier, then an "imagefile" read, then the picture inside
// a snippet dictionary. ok becomes true only when a picture was drawn at w × h.
juce::Image Photo2Component::picture(int w, int h, bool *ok) {
    *ok = false;
    t_photogrid *box = content.box;
    t_jsurface *surface = nullptr;
    std::string name = filename.toStdString();
    if (box->imagesupplier) {
        // The supplier fills in the surface, and this function destroys it at the end.
        object_method(box->imagesupplier, pg_sym("supplyimage"), pg_word(index), name.data(), pg_word(path), &surface);
    } else if (box->kind == pg_sym("imagefile")) {
        surface = jgraphics_image_surface_create_from_file(name.c_str(), path);
    } else if (box->kind == pg_sym("snippetfile")) {
        // The snippet's picture is base64 text under patcher → snippetinfo → image. The dictionary
        // is freed whether or not that text was found.
        t_dictionary *d = nullptr;
        if (dictionary_read(name.c_str(), path, &d) == KIVO_ERR_NONE && d) {
            t_dictionary *patcher = nullptr, *info = nullptr;
            const char *text = nullptr;
            if (dictionary_getdictionary(d, pg_sym("patcher"), reinterpret_cast<t_object **>(&patcher)) ==
                    KIVO_ERR_NONE &&
                patcher &&
                dictionary_getdictionary(patcher, pg_sym("snippetinfo"), reinterpret_cast<t_object **>(&info)) ==
                    KIVO_ERR_NONE &&
                info && dictionary_getstring(info, pg_sym("image"), &text) == KIVO_ERR_NONE && text)
                surface = jgraphics_image_surface_create_from_base64(text, static_cast<long>(std::strlen(text)));
            object_free(d);
        }
    }
    // No surface returns an invalid image with ok false, and fetch then marks a placeholder.
    if (!surface) return {};
    const juce::Image src = jgraphics_image_from_surface(surface);
    juce::Image out;
    // A size of 0 or less on either side also leaves ok false and the image invalid.
    if (src.isValid() && w > 0 && h > 0) {
        naturalWidth = src.getWidth();
        naturalHeight = src.getHeight();
        const PhotoPlacement pl =
            photogrid_placement(src.getWidth(), src.getHeight(), w, h, box->scalingmode != 0, box->centeringmode != 0);
        // RGB is kept for sources without alpha; any other format becomes ARGB, created cleared.
        out = juce::Image(src.getFormat() == juce::Image::RGB ? juce::Image::RGB : juce::Image::ARGB, w, h, true);
        juce::Graphics g(out);
        // imagebgcolor shows wherever fitting leaves part of the tile uncovered; it is transparent
        // by default.
        g.fillAll(pg_colour(box->imagebgcolor));
        g.setImageResamplingQuality(juce::Graphics::mediumResamplingQuality);
        // The chosen source region is drawn at the tile's top-left corner, at the placement's
        // size.
        g.drawImage(src, 0, 0, pl.dstW, pl.dstH, pl.srcX, pl.srcY, pl.srcW, pl.srcH);
        *ok = true;
    }
    // The surface is destroyed only after src has been drawn into out, which is a separate image.
    jgraphics_surface_destroy(surface);
    return out;
}

// It does nothing for a tile that has a picture, is a placeholder or is an SVG. A failed read
// marks a placeholder, and that result is cached too, so other tiles with the same path skip the
// read. An empty key is never cached.
void Photo2Component::fetch(int w, int h) {
    if (image.isValid() || placeholder || isSVG) return;
    bool ok = false;
    juce::Image got = picture(w, h, &ok);
    if (ok)
        image = got;
    else
        placeholder = true;
    CachedPicture c;
    c.image = image;
    c.naturalWidth = naturalWidth;
    c.naturalHeight = naturalHeight;
    c.placeholder = placeholder;
    if (!key.empty()) picture_cache().put(key, std::move(c));
}

// no.svg is looked up once per process; a failed load is not retried and falls back to an outline
// rectangle. Either way the mark fills the middle 60% of the tile and the title is drawn over it.
void Photo2Component::drawBogus(juce::Graphics &g) {
    const float W = static_cast<float>(getWidth()), H = static_cast<float>(getHeight());
    static juce::Drawable *noSVG = nullptr;
    static bool looked = false;
    if (!looked) {
        looked = true;
        jsvg_load_drawable(pg_sym("no.svg"), &noSVG);
    }
    if (noSVG) {
        DrawableRemapper r(noSVG);
        r.setMapColor(juce::Colours::black, named("patcherbrowser_results_lightrowbg", juce::Colour(70, 70, 70)));
        std::unique_ptr<juce::Drawable> copy(r.copyAndRemap());
        if (copy)
            copy->drawWithin(g, {0.2f * W, 0.2f * H, 0.6f * W, 0.6f * H}, juce::RectanglePlacement::centred, 1.0f);
    } else {
        g.setColour(named("patcherbrowser_results_lightrowbg", juce::Colour(70, 70, 70)));
        g.drawRect(juce::Rectangle<float>(0.2f * W, 0.2f * H, 0.6f * W, 0.6f * H), 1.0f);
    }
    drawTitle(g);
}

// The texts come from the box's gettext, which asks the controller; null strings show as empty.
// Example: with H 80, half is 39, so the title sits in the band from 1 to 40 and the info in the
// band from 39 to 78. A title without info sits alone in the lower band.
void Photo2Component::drawTitle(juce::Graphics &g) {
    char *title = nullptr, *info = nullptr;
    object_method(&content.box->b.b_ob, pg_sym("gettext"), pg_word(index), &title, &info);
    const juce::String t = juce::String::fromUTF8(title ? title : ""), i = juce::String::fromUTF8(info ? info : "");
    const int W = getWidth(), H = getHeight(), half = (H - 2) / 2;
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font("Arial", 12.0f, juce::Font::bold));
    if (i.isNotEmpty()) {
        g.drawFittedText(t, 1, 1, W - 2, half, juce::Justification::centred, 2);
        g.setFont(juce::Font("Arial", 12.0f, juce::Font::plain));
        g.drawFittedText(i, 1, half, W - 2, half, juce::Justification::centred, 2);
    } else {
        g.drawFittedText(t, 1, half, W - 2, half, juce::Justification::centred, 2);
    }
}

// A 24-pixel ring at the top centre from y 20, matching the hit tests in mouseMove and mouseDown.
// Example: width 80 gives x0 28. Pause bars show only when previewStarted and playing are both
// set.
void Photo2Component::drawPlayPause(juce::Graphics &g) {
    const float x0 = std::trunc(getWidth() * 0.5f - 12);
    g.setColour(juce::Colours::white.withAlpha(overButton ? 0.8f : 0.6f));
    g.drawEllipse(x0, 20, 24, 24, 4);
    if (previewStarted && playing) {
        g.fillRect(x0 + 7, 27.0f, 4.0f, 10.0f);
        g.fillRect(x0 + 13, 27.0f, 4.0f, 10.0f);
    } else {
        juce::Path p;
        p.addTriangle(x0 + 8, 27, x0 + 17, 32, x0 + 8, 37);
        g.fillPath(p);
    }
}

// The first paint loads the SVG or fetches the picture at tile size minus a 2-pixel gutter. During
// a preview the picture is read again on each paint, so repaints from refreshpreview show new
// frames. The overlay, title and button appear only while hovered.
void Photo2Component::paintTile(juce::Graphics &g, bool withSelection, bool withTitle) {
    const int W = getWidth(), H = getHeight();
    // An SVG that fails to load turns the tile into a placeholder for good.
    if (isSVG && !placeholder) {
        if (!svg) {
            std::string name = filename.toStdString();
            jsvg_load_drawable(pg_sym(name.c_str()), &svg);
            if (svg) {
                remapper = std::make_unique<DrawableRemapper>(svg);
                remapper->setMapColor(juce::Colours::black,
                                      named("patcherbrowser_results_lightrowbg", juce::Colour(70, 70, 70)));
            } else {
                placeholder = true;
            }
        }
        if (svg && remapper) {
            std::unique_ptr<juce::Drawable> copy(remapper->copyAndRemap());
            if (copy)
                copy->drawWithin(g, juce::Rectangle<float>(0, 0, static_cast<float>(W), static_cast<float>(H)),
                                 juce::RectanglePlacement::centred, 1.0f);
        }
    }
    if (!isSVG && !image.isValid() && !placeholder) fetch(W - 2, H - 2);
    if (!isSVG && !image.isValid()) placeholder = true;
    if (placeholder) {
        drawBogus(g);
    } else if (!isSVG) {
        juce::Image shown = image;
        // Preview frames are not cached. A failed read keeps the cached picture and stops playing
        // unless the box has readpending set.
        if (previewStarted && playpreview) {
            bool ok = false;
            juce::Image fresh = picture(W - 2, H - 2, &ok);
            if (ok)
                shown = fresh;
            else if (!content.box->readpending)
                playing = false;
        }
        // The picture is stretched from its full size to the tile, so one cached at another tile
        // size is rescaled here.
        g.drawImage(shown, 0, 0, W - 2, H - 2, 0, 0, shown.getWidth(), shown.getHeight());
    }
    // Placeholders get no overlay, title or play button.
    if (!placeholder && level > 0) {
        g.setColour(juce::Colour(40, 40, 40).withAlpha(level));
        g.fillRect(0, 0, W - 2, H - 2);
        if (mouseOver && withTitle) {
            drawTitle(g);
            if (playpreview) drawPlayPause(g);
        }
    }
    if (withSelection && content.isSelected(index)) {
        g.setColour(named("patcher_box_selection", juce::Colour(120, 160, 220)));
        g.drawRect(juce::Rectangle<float>(0, 0, std::trunc(W - 1.5f), std::trunc(H - 1.5f)), 3.0f);
    }
}

// Height at least 1 avoids a zero-sized image. The title, button and selection frame are left out,
// but a hover overlay with level above 0 is still drawn.
juce::Image Photo2Component::getDragImage() {
    const int h = std::max(1, getHeight());
    juce::Image img(juce::Image::ARGB, h, h, true);
    juce::Graphics g(img);
    paintTile(g, false, false);
    return img;
}

// Runs every 100 ms. Example: enter sets level to 0.2, the next tick brings it to 0.4, and the
// tick after stops the timer. On exit it falls from 0.4 through 0.2 to 0, then stops.
void Photo2Component::timerCallback() {
    if (step > 0) {
        if (level >= 0.4f) {
            stopTimer();
            return;
        }
    } else if (level <= 0) {
        stopTimer();
        return;
    }
    level += step;
    repaint();
}

// Uses the same box as drawPlayPause and repaints only when the hover state over the button
// changes, not on every move.
void Photo2Component::mouseMove(const juce::MouseEvent &e) {
    const int x0 = static_cast<int>(std::trunc(getWidth() * 0.5 - 12));
    const bool over = e.x >= x0 && e.x < x0 + 24 && e.y >= 20 && e.y <= 43;
    if (over != overButton) {
        overButton = over;
        repaint();
    }
}

void Photo2Component::mouseEnter(const juce::MouseEvent &) {
    if (content.numTiles() > 0) object_method(&content.box->b.b_ob, pg_sym("mousetrack"), pg_word(index));
    mouseOver = true;
    level = step = 0.2f;
    startTimer(100);
    repaint();
}

// No repaint here; the timer's ticks repaint as the overlay fades out.
void Photo2Component::mouseExit(const juce::MouseEvent &) {
    mouseOver = overButton = false;
    step = -0.2f;
    startTimer(100);
}

// A popup click builds a menu from the box's item list. Items are numbered from 1 because showMenu
// returns 0 when dismissed, and chosen − 1 turns the choice back into a 0-based item.
void Photo2Component::mouseDown(const juce::MouseEvent &e) {
    if (e.mods.isPopupMenu()) {
        long count = 0;
        t_symbol **items = nullptr;
        object_method(&content.box->b.b_ob, pg_sym("getcontextmenu"), pg_word(index), &count, &items);
        if (count <= 0 || !items) return;
        juce::PopupMenu menu;
        // The look-and-feel object lives until this function returns, which is after the menu has
        // been shown.
        std::unique_ptr<JPopupMenuLookAndFeel> lf(jpopupmenu_setstandardstyle_forjucemenu(menu, 1, nullptr, 0));
        for (long i = 0; i < count; ++i)
            menu.addItem(static_cast<int>(i + 1), juce::String::fromUTF8(items[i] ? items[i]->name : ""), true, false);
        const auto at = e.getScreenPosition();
        const int chosen =
            menu.showMenu(juce::PopupMenu::Options().withTargetScreenArea(juce::Rectangle<int>(at.x, at.y, 1, 1)));
        if (chosen > 0)
            object_method(&content.box->b.b_ob, pg_sym("contextmenu"), pg_word(index), pg_word(chosen - 1));
        return;
    }
    const int x0 = static_cast<int>(std::trunc(getWidth() * 0.5 - 12));
    // A press on the button only toggles play or pause; it neither changes the selection nor sends
    // "mouse".
    if (playpreview && e.x >= x0 && e.x < x0 + 24 && e.y >= 20 && e.y <= 43) {
        if (playing) {
            playing = false;
            content.playPreview(index, false);
        } else {
            previewStarted = true;
            playing = true;
            content.playPreview(index, true);
        }
        repaint();
        return;
    }
    // Any other press goes to selection and the box.
    content.handleMouse(index, e.getNumberOfClicks(), e.mods, true);
    repaint();
}

// A drag starts at most once per press; mouseUp resets the flag. dragStarted is set before the
// container check, so a missing container is not looked up again on every move. offset puts the
// pointer over the dragged tile within the composite image.
void Photo2Component::mouseDrag(const juce::MouseEvent &e) {
    if (dragStarted || placeholder) return;
    const juce::String description = content.getDragDescriptionForSelectedItems();
    if (description.isEmpty()) return;
    dragStarted = true;
    auto *container = juce::DragAndDropContainer::findParentDragContainerFor(this);
    if (!container) return;
    juce::Point<int> offset;
    juce::Image img = content.getDragImageForSelectedItems(index, offset);
    if (img.isValid()) img.multiplyAllAlphas(0.6f);
    const juce::Point<int> where = e.getPosition() + offset;
    container->startDragging(description, this, juce::ScaledImage(img), true, &where, &e.source);
}

// Releases carry 0 clicks; photogrid_mouse ignores them.
void Photo2Component::mouseUp(const juce::MouseEvent &e) {
    content.handleMouse(index, 0, e.mods, false);
    dragStarted = false;
    repaint();
}

// ---- the box

PhotoGrid2Component *make_grid(t_photogrid *x, t_object *view) {
    // Each call makes a new grid. The holder is allocated once per box and re-pointed at the
    // newest grid, so an older grid is no longer reached through the box.
    auto *c = new PhotoGrid2Component(x, view);
    c->getContent()->multiple = x->multiselect != 0;
    if (!x->component) x->component = new juce::Component::SafePointer<PhotoGrid2Component>();
    *x->component = c;
    return c;
}

// Checks the class name before casting, so any other object gives null.
t_photogrid *photogrid_of(t_object *o) {
    return o && s_photogrid_class && object_classname(o) == pg_sym("photogrid") ? reinterpret_cast<t_photogrid *>(o)
                                                                                : nullptr;
}

// When a direct attach fails, it registers the box under the name "nobox" and attaches again by
// that route.
void pg_attach(t_photogrid *x, t_object *o) {
    if (o && object_attach_byptr(x, o) != KIVO_ERR_NONE) object_attach_byptr_register(x, o, pg_sym("nobox"));
}

// Attaching lets the box receive the view's notifications, including free.
void photogrid_vis(t_photogrid *x, t_object *view) {
    if (!view) return;
    pg_attach(x, view);
    x->view = view;
}

void photogrid_invis(t_photogrid *x, t_object *view) {
    if (view) object_detach_byptr(x, view);
    if (view == x->view) x->view = nullptr;
}

// The view is asked to contain the grid. If it did not take the grid as a child, the grid is
// deleted here, and the box's safe pointer then reads null.
void photogrid_newpatcherview(t_photogrid *x, t_object *view) {
    PhotoGrid2Component *c = make_grid(x, view);
    c->setVisible(true);
    object_method(view, pg_sym("setcontainedcomponent"), &x->b.b_ob, static_cast<juce::Component *>(c));
    if (!c->getParentComponent()) delete c;
}

// Only drops the box's pointer to the grid; nothing is deleted here.
void photogrid_freepatcherview(t_photogrid *x, t_object *) {
    if (x->component) *x->component = nullptr;
}

// One pass of the fill: one result in.
void photogrid_qfn(t_photogrid *x) {
    if (x->nextresult >= x->resultcount) {
        object_notify(x, pg_sym("results_refreshed"), nullptr);
        return;
    }
    PhotoGrid2Component *grid = grid_of(x);
    if (x->controller && grid) {
        auto *d = static_cast<t_dictionary *>(object_method(x->controller, pg_sym("getnthresult"), pg_word(x->nextresult)));
        t_symbol *filename = nullptr, *folder = nullptr;
        t_dictionary *meta = nullptr;
        if (d && dictionary_getsym(d, pg_sym("filename"), &filename) == KIVO_ERR_NONE && filename &&
            dictionary_getdictionary(d, pg_sym("metadata"), reinterpret_cast<t_object **>(&meta)) == KIVO_ERR_NONE &&
            meta && dictionary_getsym(meta, pg_sym("path"), &folder) == KIVO_ERR_NONE && folder) {
            // The cache key. Example: folder "/a/pics" and file "cat.png" give "/a/pics/cat.png".
            const std::string full = std::string(folder->name) + "/" + filename->name;
            short path = 0;
            char name[KIVO_PATH_MAX] = "";
            // A zero return means the path was split into a folder id and a file name.
            if (full.size() < 4096 && path_frompathname(full.c_str(), &path, name) == 0) {
                grid->getContent()->addItem(juce::String::fromUTF8(name), path, full);
                // Laid out after each add, so the new tile gets its bounds and paints at once.
                grid->layout();
            }
        }
    }
    ++x->nextresult;
    qelem_set(x->fillq);
}

// Needs both a grid and a controller. It empties the grid, scrolls to the top, treats a negative
// count as 0 and restarts the fill at result 0. It then tells the controller that nothing is
// selected with index −1.
void photogrid_refresh(t_photogrid *x) {
    PhotoGrid2Component *grid = grid_of(x);
    if (!grid || !x->controller) return;
    grid->getContent()->clear();
    grid->setViewPosition(0, 0);
    long count = 0;
    object_method(x->controller, pg_sym("results_count"), &count);
    x->resultcount = std::max(0L, count);
    x->nextresult = 0;
    grid->layout();
    qelem_set(x->fillq);
    object_method(x->controller, pg_sym("results_itemselected"), pg_word(-1));
}

// Names longer than 2047 characters are ignored. A nonzero return from locatefile_extended means
// the file was not found, and the item is not added. The absolute system path becomes the tile's
// cache key.
void photogrid_additem(t_photogrid *x, t_symbol *s) {
    if (!s || std::strlen(s->name) > 2047) return;
    char name[2048];
    std::strncpy(name, s->name, sizeof name - 1);
    name[sizeof name - 1] = 0;
    short path = 0;
    t_fourcc type = 0;
    if (locatefile_extended(name, &path, &type, nullptr, 0)) return;
    PhotoGrid2Component *grid = grid_of(x);
    if (!grid) return;
    char full[KIVO_PATH_MAX] = "";
    path_toabsolutesystempath(path, name, full);
    grid->getContent()->addItem(juce::String::fromUTF8(name), path, full);
    grid->layout();
}

// Drops are accepted only when the box has no controller; a drop adds the first dragged item.
long photogrid_acceptsdrag(t_photogrid *x, t_object *, t_object *) { return x->controller ? 0 : 1; }

void photogrid_dragdrop(t_photogrid *x, t_object *drag, t_object *) {
    if (!drag) return;
    const char *item = jdrag_getitemstring(reinterpret_cast<t_jdrag *>(drag), 0, 0, 0);
    if (item && *item) photogrid_additem(x, pg_sym(item));
}

// Only presses reach the controller: two or more clicks are a double-click, anything less a
// selection.
void photogrid_mouse(t_photogrid *x, long index, long clicks, long down) {
    if (!x->controller || !down) return;
    object_method(x->controller, pg_sym(clicks >= 2 ? "results_itemdblclick" : "results_itemselected"), pg_word(index));
}

void photogrid_mousetrack(t_photogrid *x, long index) {
    if (x->controller) object_method(x->controller, pg_sym("results_displayinfo"), pg_word(index));
}

void photogrid_getdrag(t_photogrid *x, long index, t_object **source) {
    if (x->controller) object_method(x->controller, pg_sym("results_getdrag"), pg_word(index), source);
}

// The mustfree flag the controller may set is not acted on here; title and info are written
// straight into the caller's pointers.
void photogrid_gettext(t_photogrid *x, long index, char **title, char **info) {
    char mustfree = 0;
    if (x->controller)
        object_method(x->controller, pg_sym("results_getitem"), pg_word(index), pg_word(0), title, nullptr, info,
                      &mustfree);
}

// Repaints only the preview tile, which makes paintTile read its picture again.
void photogrid_refreshpreview(t_photogrid *x) {
    if (PhotoGrid2Component *g = grid_of(x))
        if (Photo2Component *t = g->getContent()->tile(g->getContent()->previewIndex)) t->repaint();
}

void photogrid_contextmenu(t_photogrid *x, long index, long item) {
    if (x->controller) object_method(x->controller, pg_sym("results_contextmenu"), pg_word(index), pg_word(item));
}

void photogrid_getcontextmenu(t_photogrid *x, long index, long *count, t_symbol ***items) {
    if (x->controller) object_method(x->controller, pg_sym("results_getcontextmenu"), pg_word(index), count, items);
}

// When the controller is freed, the fill stops and the controller is forgotten; when the view is
// freed, the view is forgotten. An attr_modified from the box itself redraws it. Every
// notification is also passed on to jbox_notify.
t_kivo_err photogrid_notify(t_photogrid *x, t_symbol *s, t_symbol *msg, void *sender, void *data) {
    if (msg == pg_sym("free")) {
        if (sender && sender == x->controller) {
            qelem_unset(x->fillq);
            x->controller = nullptr;
        } else if (sender && sender == x->view) {
            x->view = nullptr;
        }
    }
    if (msg == pg_sym("attr_modified") && sender == x) jbox_redraw(&x->b);
    return jbox_notify(&x->b.b_ob, s, msg, sender, data);
}

// Answers the selected indexes in ascending order, or none when there is no grid.
t_kivo_err photogrid_selected_get(t_photogrid *x, t_object *, long *ac, t_atom **av) {
    std::vector<t_atom> out;
    if (PhotoGrid2Component *g = grid_of(x))
        for (int i : g->getContent()->selectedIndexes()) {
            t_atom a;
            atom_setlong(&a, i);
            out.push_back(a);
        }
    return kivo::attr::answer_atoms(ac, av, out.data(), static_cast<long>(out.size()));
}

// Values outside 0 … 9,999,999 are dropped, and setSelectedItems trims the rest to the tile count.
// With no grid the call is ignored but still reports success.
t_kivo_err photogrid_selected_set(t_photogrid *x, t_object *, long ac, t_atom *av) {
    PhotoGrid2Component *g = grid_of(x);
    if (!g) return KIVO_ERR_NONE;
    juce::SparseSet<int> s;
    for (long i = 0; i < ac && av; ++i) {
        const t_atom_long v = atom_getlong(av + i);
        if (v >= 0 && v < 10000000) s.addRange({static_cast<int>(v), static_cast<int>(v) + 1});
    }
    g->getContent()->setSelectedItems(s);
    return KIVO_ERR_NONE;
}

// A dictionary argument is required. Defaults are set before attr_dictionary_process so that saved
// attributes override them. The fill queue is made last, after jbox_ready.
void *photogrid_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_photogrid *>(object_alloc(s_photogrid_class));
    if (!x) return nullptr;
    x->component = nullptr;
    x->view = x->controller = x->imagesupplier = nullptr;
    x->controllername = nullptr;
    x->bgcolor = {0.2, 0.2, 0.2, 1};
    x->imagebgcolor = {0, 0, 0, 0};
    x->resultcount = x->nextresult = 0;
    x->fillq = nullptr;
    x->kind = pg_sym("");
    x->itemsize = 80;
    x->centeringmode = 1;
    x->scalingmode = 0;
    x->playpreview = 0;
    x->readpending = 0;
    x->multiselect = 1;
    if (jbox_new(&x->b, 67, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    attr_dictionary_process(x, d);
    if (x->controllername && *x->controllername->name) {
        // The controller is the object bound to the controllername symbol at creation; later
        // renames are not followed.
        x->controller = static_cast<t_object *>(x->controllername->thing);
        pg_attach(x, x->controller);
    }
    jbox_ready(&x->b);
    x->fillq = qelem_new(x, pg_method(photogrid_qfn));
    return x;
}

// The box detaches from the view and controller and frees the queue before the jbox. It deletes
// only the holder, never the grid the holder points at.
void photogrid_free(t_photogrid *x) {
    if (x->view) object_detach_byptr(x, x->view);
    if (x->controller) object_detach_byptr(x, x->controller);
    x->view = x->controller = nullptr;
    if (x->fillq) qelem_free(x->fillq);
    x->fillq = nullptr;
    if (x->b.b_patcher) jbox_free(&x->b);
    delete x->component;
    x->component = nullptr;
}

} // namespace

// Columns are at least 2, and a width under 101 always gives 2. Example: width 330 with itemsize
// 80 gives 4 columns and tile 82. Ten items fill 3 rows, so the height is 3 × 330 / 4, which
// rounds down to 247. The height is never below 100.
PhotoGridGeometry photogrid_geometry(int width, long itemsize, int count) {
    PhotoGridGeometry g{};
    const long s = itemsize > 0 ? itemsize : 80;
    g.columns = width < 101 ? 2 : static_cast<int>(std::max(2L, static_cast<long>(width) / s));
    g.tile = width > 0 ? width / g.columns : 0;
    const int rows = count > 0 ? (count + g.columns - 1) / g.columns : 0;
    g.contentHeight = std::max(100, static_cast<int>(rows * static_cast<double>(width) / g.columns));
    return g;
}

// Sizes of 0 or less stretch the whole source over the whole tile. Cropping takes a source region
// with the tile's shape: a 400 × 200 source in a 100 × 100 tile uses srcW 200, and centred gives
// srcX 100. Fitting never enlarges: 50 × 40 stays 50 × 40, while 400 × 200 becomes 100 × 50.
PhotoPlacement photogrid_placement(int sw, int sh, int w, int h, bool fit, bool centred) {
    PhotoPlacement p{0, 0, std::max(0, sw), std::max(0, sh), std::max(0, w), std::max(0, h)};
    if (sw <= 0 || sh <= 0 || w <= 0 || h <= 0) return p;
    const double tr = static_cast<double>(w) / h, sr = static_cast<double>(sw) / sh;
    if (!fit) {
        if (tr > sr) {
            p.srcH = static_cast<int>(static_cast<double>(sw) * h / w);
            if (centred) p.srcY = sh / 2 - p.srcH / 2;
        } else {
            p.srcW = static_cast<int>(static_cast<double>(sh) * w / h);
            if (centred) p.srcX = sw / 2 - p.srcW / 2;
        }
        return p;
    }
    if (sw <= w && sh <= h) {
        p.dstW = sw;
        p.dstH = sh;
    } else if (sh > h && sw <= w) {
        p.dstH = h;
        p.dstW = static_cast<int>(static_cast<double>(sw) * h / sh);
    } else if (sw > w && sh <= h) {
        p.dstW = w;
        p.dstH = static_cast<int>(static_cast<double>(sh) * w / sw);
    } else if (sr > tr) {
        p.dstW = w;
        p.dstH = static_cast<int>(h * tr / sr);
    } else {
        p.dstH = h;
        p.dstW = static_cast<int>(w * sr / tr);
    }
    return p;
}

// Returns null for anything that is not a photogrid box.
juce::Component *photogrid_newcomponent(t_object *box, t_object *view) {
    t_photogrid *x = photogrid_of(box);
    return x ? make_grid(x, view) : nullptr;
}

// Runs the whole fill at once. The queue is unset after each pass because each pass re-arms it.
// The final call, past the end, only posts results_refreshed.
void photogrid_fillnow(t_object *box) {
    t_photogrid *x = photogrid_of(box);
    if (!x) return;
    qelem_unset(x->fillq);
    while (x->nextresult < x->resultcount) {
        photogrid_qfn(x);
        qelem_unset(x->fillq);
    }
    photogrid_qfn(x); // announces the end
}

int photogrid_tilecount(juce::Component *grid) {
    // The dynamic_cast makes any component that is not a grid count as 0 tiles.
    auto *g = dynamic_cast<PhotoGrid2Component *>(grid);
    return g ? g->getContent()->numTiles() : 0;
}

juce::Component *photogrid_tile(juce::Component *grid, int index) {
    auto *g = dynamic_cast<PhotoGrid2Component *>(grid);
    return g ? g->getContent()->tile(index) : nullptr;
}

// A tile never read is fetched now, at least 1 × 1, so the answer reflects a real read attempt.
bool photogrid_tileplaceholder(juce::Component *grid, int index) {
    auto *g = dynamic_cast<PhotoGrid2Component *>(grid);
    Photo2Component *t = g ? g->getContent()->tile(index) : nullptr;
    if (!t) return false;
    if (!t->image.isValid() && !t->placeholder) t->fetch(std::max(1, t->getWidth() - 2), std::max(1, t->getHeight() - 2));
    return t->placeholder;
}

size_t photogrid_cachesize(void) { return picture_cache().size(); }
size_t photogrid_cachelimit(void) { return s_cacheEntries; }
// Never below 1. Existing entries over a lowered limit stay until the next put trims them.
void photogrid_setcachelimit(size_t entries) { s_cacheEntries = std::max<size_t>(1, entries); }
void photogrid_cacheclear(void) { picture_cache().clear(); }

// Returns at once if the class is already made. The messages the tiles send to the box (mouse,
// mousetrack, getdrag, gettext, contextmenu, getcontextmenu) arrive through the method
// registrations below.
extern "C" void photogrid_initclass(void) {
    if (s_photogrid_class) return;
    t_class *c = class_new("photogrid", pg_method(photogrid_new), pg_method(photogrid_free),
                           static_cast<long>(sizeof(t_photogrid)), nullptr, AT_GIMME, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    class_addmethod(c, pg_method(photogrid_notify), "notify", AT_CANT, 0);
    class_addmethod(c, pg_method(photogrid_vis), "patcherview_vis", AT_CANT, 0);
    class_addmethod(c, pg_method(photogrid_invis), "patcherview_invis", AT_CANT, 0);
    class_addmethod(c, pg_method(photogrid_newpatcherview), "newpatcherview", AT_CANT, 0);
    class_addmethod(c, pg_method(photogrid_freepatcherview), "freepatcherview", AT_CANT, 0);
    class_addmethod(c, pg_method(photogrid_additem), "additem", AT_SYM, 0);
    class_addmethod(c, pg_method(photogrid_acceptsdrag), "acceptsdrag", AT_CANT, 0);
    class_addmethod(c, pg_method(photogrid_dragdrop), "dragdrop", AT_CANT, 0);
    class_addmethod(c, pg_method(photogrid_refresh), "refresh", 0);
    class_addmethod(c, pg_method(photogrid_mouse), "mouse", AT_CANT, 0);
    class_addmethod(c, pg_method(photogrid_mousetrack), "mousetrack", AT_CANT, 0);
    class_addmethod(c, pg_method(photogrid_getdrag), "getdrag", AT_CANT, 0);
    class_addmethod(c, pg_method(photogrid_gettext), "gettext", AT_CANT, 0);
    class_addmethod(c, pg_method(photogrid_refreshpreview), "refreshpreview", 0);
    class_addmethod(c, pg_method(photogrid_contextmenu), "contextmenu", AT_CANT, 0);
    class_addmethod(c, pg_method(photogrid_getcontextmenu), "getcontextmenu", AT_CANT, 0);
    // Plain offset attributes, read and written straight in the struct with no custom getter or
    // setter.
    auto add = [c](const char *name, const char *type, long offset) {
        class_addattr(c, attr_offset_new(name, pg_sym(type), 0, nullptr, nullptr, offset));
    };
    add("controllername", "symbol", static_cast<long>(offsetof(t_photogrid, controllername)));
    add("imagesupplier", "object", static_cast<long>(offsetof(t_photogrid, imagesupplier)));
    add("kind", "symbol", static_cast<long>(offsetof(t_photogrid, kind)));
    add("itemsize", "long", static_cast<long>(offsetof(t_photogrid, itemsize)));
    add("centeringmode", "char", static_cast<long>(offsetof(t_photogrid, centeringmode)));
    add("scalingmode", "char", static_cast<long>(offsetof(t_photogrid, scalingmode)));
    add("playpreview", "char", static_cast<long>(offsetof(t_photogrid, playpreview)));
    add("readpending", "char", static_cast<long>(offsetof(t_photogrid, readpending)));
    add("multiselect", "char", static_cast<long>(offsetof(t_photogrid, multiselect)));
    // Each colour is four float64 values, set through the rgba setter.
    for (const char *name : {"bgcolor", "imagebgcolor"}) {
        class_addattr(c, attr_offset_array_new(name, pg_sym("float64"), 4, 0, nullptr,
                                               pg_method(jgraphics_attr_setrgba), 0,
                                               static_cast<long>(std::strcmp(name, "bgcolor") == 0
                                                                     ? offsetof(t_photogrid, bgcolor)
                                                                     : offsetof(t_photogrid, imagebgcolor))));
        class_attr_addattr_parse(c, name, "style", pg_sym("symbol"), 0, "rgba");
        class_attr_addattr_parse(c, name, "paint", pg_sym("long"), 0, "1");
    }
    // The getter and setter never touch the named field; they read and write the grid's selection.
    // Up to 100000 values are accepted.
    class_addattr(c, attr_offset_array_new("selected", pg_sym("long"), 100000, 0, pg_method(photogrid_selected_get),
                                           pg_method(photogrid_selected_set), 0,
                                           static_cast<long>(offsetof(t_photogrid, nextresult))));
    class_attr_addattr_parse(c, "patching_rect", "default", pg_sym("float64"), 0, "0. 0. 200. 200.");
    class_register(pg_sym("box"), c);
    // Set only after registration, so photogrid_of and photogrid_initclass see the class only once
    // it is complete.
    s_photogrid_class = c;
}
