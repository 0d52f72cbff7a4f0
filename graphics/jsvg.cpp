/*
 * SVG images over the UI library's drawables, their cache of named files,
 * and the colour remapper.
 *
 * SVG text is untrusted: before the UI library's recursive XML reader and
 * SVG parser see it, documents that declare entities (which expand without
 * bound) or nest deeper than a drawing needs are refused, and so are
 * documents whose "use" links refer back to themselves or fan out
 * exponentially, which the SVG parser would follow until the stack runs
 * out.
 */
#include "graphics/jsvg_internal.h"

#include <cmath>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "graphics/jgraphics_internal.h"
#include "platform/fileopen.h"
#include "kivo/jsvg_juce.h"

struct _jsvg {
    juce::Drawable *drawable = nullptr;
};

struct _jsvg_remap {
    DrawableRemapper *remapper = nullptr;
};

namespace kivo::graphics {

namespace {

// Element nesting a drawing may use; the UI library's reader and parser
// recurse once per level.
constexpr int kMaxDepth = 200;
// Linked elements the SVG parser may expand for one document.
constexpr long kMaxLinkExpansion = 100000;
constexpr size_t kMaxTextBytes = 64u << 20;

bool starts_with(const char *p, const char *end, const char *lit) {
    const size_t n = std::strlen(lit);
    return static_cast<size_t>(end - p) >= n && std::memcmp(p, lit, n) == 0;
}

const char *find(const char *p, const char *end, const char *lit) {
    const size_t n = std::strlen(lit);
    for (; static_cast<size_t>(end - p) >= n; ++p)
        if (std::memcmp(p, lit, n) == 0) return p;
    return nullptr;
}

// The "#id" link of an element, if any.
juce::String linked_id(const juce::XmlElement &e) {
    for (const char *name : {"xlink:href", "href"}) {
        auto link = e.getStringAttribute(name);
        if (link.startsWithChar('#')) return link.substring(1);
    }
    return {};
}

struct LinkCheck {
    std::unordered_map<juce::String, std::vector<const juce::XmlElement *>> ids;
    // Elements with a link, and within each element's subtree.
    std::unordered_map<const juce::XmlElement *, long> expansion; // -1: being expanded
    std::unordered_map<const juce::XmlElement *, std::vector<const juce::XmlElement *>> linksBelow;

    const std::vector<const juce::XmlElement *> &collect(const juce::XmlElement *e) {
        auto it = linksBelow.find(e);
        if (it != linksBelow.end()) return it->second;
        std::vector<const juce::XmlElement *> links;
        if (linked_id(*e).isNotEmpty()) links.push_back(e);
        for (auto *c : e->getChildIterator()) {
            const auto &below = collect(c);
            links.insert(links.end(), below.begin(), below.end());
            if (links.size() > 100000) break;
        }
        return linksBelow[e] = std::move(links);
    }

    void index(const juce::XmlElement *e) {
        auto id = e->getStringAttribute("id");
        if (id.isNotEmpty()) ids[id].push_back(e);
        for (auto *c : e->getChildIterator()) index(c);
    }

    // The elements the parser may build by following the link of e, or
    // -1 for a cycle or too many.
    long expand(const juce::XmlElement *link) {
        auto it = expansion.find(link);
        if (it != expansion.end()) return it->second; // -1 while on the stack: a cycle
        expansion[link] = -1;
        long total = 1;
        auto found = ids.find(linked_id(*link));
        if (found != ids.end()) {
            for (const auto *target : found->second) {
                for (const auto *below : collect(target)) {
                    const long n = expand(below);
                    if (n < 0) return -1;
                    total += n;
                    if (total > kMaxLinkExpansion) return -1;
                }
            }
        }
        expansion[link] = total;
        return total;
    }
};

bool links_ok(const juce::XmlElement &root) {
    LinkCheck check;
    check.index(&root);
    const auto &links = check.collect(&root);
    if (links.size() > static_cast<size_t>(kMaxLinkExpansion)) return false;
    long total = 0;
    for (const auto *e : links) {
        const long n = check.expand(e);
        if (n < 0) return false;
        total += n;
        if (total > kMaxLinkExpansion) return false;
    }
    return true;
}

// SVG text drawn as the outline of its glyphs. The UI library draws text
// glyph by glyph from edge tables cached at each glyph's own size, and
// clipping such a table where its bottom row holds as many edges as the
// row has room for makes the library copy a row onto its scratch row with
// the two overlapping; outlines are filled through tables cut to the clip.
class OutlinedText : public juce::DrawableText {
public:
    explicit OutlinedText(const juce::DrawableText &text) : juce::DrawableText(text) {}

    std::unique_ptr<juce::Drawable> createCopy() const override {
        return std::make_unique<OutlinedText>(*this);
    }

    void paint(juce::Graphics &g) override {
        // The outline comes in the parent's space; the context is already
        // in this drawable's own.
        const auto toParent = getTransform();
        if (toParent.isSingularity()) return;
        transformContextToCorrectOrigin(g);
        g.setColour(getColour());
        g.fillPath(getOutlineAsPath(), toParent.inverted());
    }
};

void outline_text(juce::Component &parent) {
    for (int i = 0; i < parent.getNumChildComponents(); ++i) {
        juce::Component *child = parent.getChildComponent(i);
        auto *text = dynamic_cast<juce::DrawableText *>(child);
        if (!text) {
            outline_text(*child);
            continue;
        }
        if (dynamic_cast<OutlinedText *>(text)) continue;
        auto *outlined = new OutlinedText(*text);
        parent.removeChildComponent(i);
        delete text;
        parent.addAndMakeVisible(outlined, i); // owned by the parent, as the original was
    }
}

} // namespace

bool svg_text_acceptable(const char *text, size_t size) {
    if (!text || size > kMaxTextBytes) return false;
    // The reader steps through the text by characters: a broken UTF-8
    // sequence can step it over the end of its copy.
    if (std::memchr(text, 0, size) || !juce::CharPointer_UTF8::isValidString(text, static_cast<int>(size)))
        return false;
    const char *p = text, *end = text + size;
    // The reader's character reference "&#x…" steps over the character
    // that ends its digits, whatever it is: at the end of the text that is
    // the terminator, and the reader runs on into the memory after it.
    for (const char *amp = p; (amp = static_cast<const char *>(std::memchr(amp, '&', end - amp)));) {
        const char *q = amp + 1;
        if (q < end && *q == '#') {
            ++q;
            if (q < end && (*q == 'x' || *q == 'X')) ++q;
            while (q < end && std::isxdigit(static_cast<unsigned char>(*q))) ++q;
            if (q >= end) return false;
        }
        amp = q;
    }
    int depth = 0;
    bool opened = false; // the root element has begun
    while (p < end) {
        const char *lt = static_cast<const char *>(std::memchr(p, '<', end - p));
        if (!lt) break;
        p = lt;
        if (starts_with(p, end, "<!--")) {
            const char *e = find(p + 4, end, "-->");
            if (!e) return true; // unterminated: the reader refuses it
            p = e + 3;
        } else if (starts_with(p, end, "<![CDATA[")) {
            const char *e = find(p + 9, end, "]]>");
            if (!e) return true;
            p = e + 3;
        } else if (starts_with(p, end, "<!ENTITY") || starts_with(p, end, "<!entity")) {
            return false;
        } else if (starts_with(p, end, "<!") || starts_with(p, end, "<?")) {
            // A declaration's internal subset is scanned on, so entity
            // declarations inside it are refused above.
            ++p;
        } else if (starts_with(p, end, "</")) {
            --depth;
            ++p;
        } else {
            // An opening tag: find its end outside quoted values.
            const char *q = p + 1;
            char quote = 0;
            for (; q < end; ++q) {
                if (quote) {
                    if (*q == quote) quote = 0;
                } else if (*q == '"' || *q == '\'') {
                    quote = *q;
                } else if (*q == '>') {
                    break;
                }
            }
            if (q >= end) return true;
            // A processing instruction among an element's children sends
            // the reader round the same spot for ever when text follows it.
            // Where the reader thinks a tag ends is its own affair, so any
            // after the root element's start is refused.
            if (!opened && find(p, end, "<?")) return false;
            opened = true;
            if (q[-1] != '/' && ++depth > kMaxDepth) return false;
            p = q + 1;
        }
    }
    return true;
}

std::unique_ptr<juce::Drawable> svg_drawable_from_text(const char *text, size_t size) {
    if (!svg_text_acceptable(text, size)) return nullptr;
    // The reader gets its own terminated copy of exactly `size` bytes,
    // whether or not the caller's text is terminated there.
    juce::XmlDocument doc(juce::String::fromUTF8(text, static_cast<int>(size)));
    std::unique_ptr<juce::XmlElement> root = doc.getDocumentElement();
    if (!root || !links_ok(*root)) return nullptr;
    std::unique_ptr<juce::Drawable> drawable = juce::Drawable::createFromSVG(*root);
    if (drawable) outline_text(*drawable);
    return drawable;
}

} // namespace kivo::graphics

using kivo::graphics::svg_drawable_from_text;

namespace {

// Drawables are components: another thread makes or deletes one only
// while holding the message manager's lock. The main thread needs none: it
// runs the message loop, or there is no loop at all (a library used
// headless), where waiting for the lock would never end.
class DrawableLock {
public:
    DrawableLock() {
        if (!systhread_ismainthread() && juce::MessageManager::getInstanceWithoutCreating())
            lock.emplace();
    }

private:
    std::optional<juce::MessageManagerLock> lock;
};

t_jsvg *wrap(std::unique_ptr<juce::Drawable> d) {
    if (!d) return nullptr;
    auto *svg = new t_jsvg;
    svg->drawable = d.release();
    return svg;
}

t_jsvg *create_from_native_file(const juce::File &file) {
    std::string data;
    if (kivo::platform::read_regular(file.getFullPathName().toStdString(), data, 64u << 20) != 0) return nullptr;
    const DrawableLock lock;
    return wrap(svg_drawable_from_text(data.data(), data.size()));
}

struct Cache {
    std::mutex lock;
    std::unordered_map<t_symbol *, t_jsvg *> images;
};

Cache &cache() {
    static Cache *c = new Cache; // lives for the whole run, as its images do
    return *c;
}

juce::AffineTransform context_transform(t_jgraphics *g) {
    return g->state->userMatrix.followedBy(g->state->baseTransform);
}

// Whether the picture, mapped by t, lies where the library can rasterise it
// (its text is drawn as outlines, so only the extent matters).
// The clip path of a drawable and where its own coordinates begin are
// protected; a member pointer named through a derived class reaches them.
struct DrawableParts : juce::Drawable {
    static constexpr auto clip = &DrawableParts::drawableClipPath;
    static constexpr auto origin = &DrawableParts::originRelativeToComponent;
};

bool box_finite(const juce::Rectangle<float> &b) {
    return kivo::graphics::finite_all({b.getX(), b.getY(), b.getWidth(), b.getHeight()});
}

// Clip paths (SVG "clip-path") are rasterised through the same edge tables
// as fills, but the drawable's bounds leave them out: each is mapped to
// the device on its own. The root's clip is applied in the context that
// draw sets up; a child's in its own coordinates, placed by the
// components between it and the root.
bool clips_in_range(const juce::Drawable &root, const juce::Component &c, const juce::AffineTransform &rootContext) {
    if (auto *d = dynamic_cast<const juce::Drawable *>(&c)) {
        if (const auto &clip = d->*DrawableParts::clip) {
            juce::Rectangle<float> b = clip->getOutlineAsPath().getBounds();
            if (!box_finite(b)) return false;
            if (d != &root) b = root.getLocalArea(d, b + (d->*DrawableParts::origin).toFloat());
            if (!box_finite(b) || !kivo::graphics::device_box_ok(b, rootContext)) return false;
        }
    }
    for (int i = 0; i < c.getNumChildComponents(); ++i)
        if (!clips_in_range(root, *c.getChildComponent(i), rootContext)) return false;
    return true;
}

bool drawable_in_range(const juce::Drawable &d, const juce::AffineTransform &t) {
    const juce::Rectangle<float> b = d.getDrawableBounds();
    if (!box_finite(b) || !kivo::graphics::device_box_ok(b, t)) return false;
    const juce::Point<int> o = d.*DrawableParts::origin;
    const auto context = juce::AffineTransform::translation(static_cast<float>(-o.x), static_cast<float>(-o.y))
                             .followedBy(d.getTransform())
                             .followedBy(t);
    return clips_in_range(d, d, context);
}

} // namespace

// ---- the remapper

DrawableRemapper::DrawableRemapper(juce::Drawable *d) : drawable(d) {}

DrawableRemapper::~DrawableRemapper() { clear(); }

void DrawableRemapper::setDrawable(juce::Drawable *d) { drawable = d; }

void DrawableRemapper::setMapColor(juce::Colour src, juce::Colour dst) {
    t_dictionary *d = dictionary_new();
    t_atom av[4];
    atom_setfloat(av, dst.getFloatRed());
    atom_setfloat(av + 1, dst.getFloatGreen());
    atom_setfloat(av + 2, dst.getFloatBlue());
    atom_setfloat(av + 3, dst.getFloatAlpha());
    dictionary_appendatoms(d, gensym("color"), 4, av);
    dictionary_appendsym(d, gensym("type"), gensym("color"));
    setMapDictionary(src, d, 0, 0);
}

void DrawableRemapper::setMapDictionary(juce::Colour src, t_dictionary *fill, double, double) {
    if (!fill) return;
    auto [it, fresh] = map.emplace(src.getARGB(), fill);
    if (!fresh) {
        if (it->second != fill) object_free(it->second);
        it->second = fill;
    }
}

void DrawableRemapper::clear() {
    for (auto &[argb, fill] : map) object_free(fill);
    map.clear();
}

juce::Drawable *DrawableRemapper::copyAndRemap() {
    if (!drawable) return nullptr;
    std::unique_ptr<juce::Drawable> copy = drawable->createCopy();
    if (copy) remapInternal(copy.get());
    return copy.release();
}

void DrawableRemapper::remapInternal(juce::Drawable *d) {
    if (!d) return;
    auto remapped = [this](const juce::FillType &fill, juce::FillType &out) {
        if (!fill.isColour()) return false;
        auto it = map.find(fill.colour.getARGB());
        if (it == map.end()) return false;
        jgraphics_filltype_from_dictionary(it->second, 0, 0, 100, 100, out);
        return true;
    };
    for (int i = 0; i < d->getNumChildComponents(); ++i) {
        juce::Component *child = d->getChildComponent(i);
        if (auto *shape = dynamic_cast<juce::DrawableShape *>(child)) {
            juce::FillType f;
            if (remapped(shape->getFill(), f)) shape->setFill(f);
            if (remapped(shape->getStrokeFill(), f)) shape->setStrokeFill(f);
        } else if (auto *inner = dynamic_cast<juce::Drawable *>(child)) {
            remapInternal(inner);
        }
    }
}

// ---- images

juce::Drawable *jsvg_get_drawable(t_jsvg *svg) { return svg ? svg->drawable : nullptr; }

juce::Drawable *jsvg_load_drawable(t_symbol *name, juce::Drawable **out) {
    t_jsvg *svg = nullptr;
    jsvg_load_cached(name, &svg);
    if (!svg || !svg->drawable) return nullptr;
    if (out) *out = svg->drawable;
    return svg->drawable;
}

extern "C" {

t_jsvg *jsvg_create_from_file(const char *filename, short path) {
    if (!filename) return nullptr;
    char name[4096];
    std::snprintf(name, sizeof name, "%.2048s", filename);
    char temp[4096] = "";
    short tempPath = 0;
    const bool copied = path > 0;
    if (copied) {
        if (path_copytotempfile(path, name, &tempPath, temp) != 0) {
            post("jsvg_create_from_file: unable to write temp file");
            return nullptr;
        }
        std::snprintf(name, sizeof name, "%s", temp);
        path = tempPath;
    }
    char native[4096];
    t_jsvg *svg = nullptr;
    if (path_toabsolutesystempath(path, name, native) != 0) {
        object_error(nullptr, "jsvg_create_from_file: can't get pathname");
    } else {
        svg = create_from_native_file(juce::File(juce::String::fromUTF8(native)));
    }
    if (copied) path_deletefile(name, path);
    return svg;
}

t_jsvg *jsvg_create_from_xmlstring(const char *xml) {
    if (!xml) return nullptr;
    return wrap(svg_drawable_from_text(xml, std::strlen(xml)));
}

t_jsvg *jsvg_create_from_resource(const void *moduleRef, const char *resname) {
    if (!resname) return nullptr;
    t_atom ext;
    atom_setsym(&ext, gensym("svg"));
    char *data = nullptr;
    unsigned long size = 0;
    jgraphics_get_resource_data(moduleRef, resname, 1, &ext, reinterpret_cast<void **>(&data),
                                &size);
    if (!data || size == 0) {
        if (data) sysmem_freeptr(data);
        return nullptr;
    }
    t_jsvg *svg = wrap(svg_drawable_from_text(data, static_cast<size_t>(size)));
    sysmem_freeptr(data);
    return svg;
}

void jsvg_load_cached(t_symbol *name, t_jsvg **out) {
    if (!name || !out) return;
    Cache &c = cache();
    std::lock_guard lk(c.lock);
    auto it = c.images.find(name);
    if (it != c.images.end()) {
        *out = it->second;
        return;
    }
    // The search path knows files by type; SVG files have no record of
    // their own until the first look-up for one.
    static std::once_flag svgFormat;
    std::call_once(svgFormat, [] {
        t_symbol *suffix = nullptr;
        fileformat_typetofirstsuffix(KIVO_FOURCC('s', 'v', 'g', ' '), &suffix);
        if (!suffix || !suffix->name[0])
            fileformat_add(gensym(".svg"), gensym("svg "), 0, gensym("SVG image"), nullptr);
    });
    char filename[2049];
    std::snprintf(filename, sizeof filename, "%s", name->name);
    short path = 0;
    t_fourcc type = 0;
    const t_fourcc svgType = KIVO_FOURCC('s', 'v', 'g', ' ');
    if (locatefile_extended(filename, &path, &type, &svgType, 1) != 0) return;
    t_jsvg *svg = jsvg_create_from_file(filename, path);
    if (!svg) return;
    c.images.emplace(name, svg);
    *out = svg;
}

void jsvg_get_size(t_jsvg *svg, double *width, double *height) {
    double w = 0, h = 0;
    if (svg && svg->drawable) {
        auto b = svg->drawable->getDrawableBounds();
        if (!b.isEmpty()) {
            w = b.getRight();
            h = b.getBottom();
        }
    }
    if (width) *width = w;
    if (height) *height = h;
}

void jsvg_render(t_jsvg *svg, t_jgraphics *g) {
    if (!svg || !svg->drawable || !g || !g->state) return;
    const juce::AffineTransform t = context_transform(g);
    if (!drawable_in_range(*svg->drawable, t)) return;
    svg->drawable->draw(g->state->graphics(), 1.0f, t);
}

void jgraphics_draw_jsvg(t_jgraphics *g, t_jsvg *svg, t_rect *rect, long, double opacity) {
    if (!svg || !svg->drawable || !g || !g->state || !rect) return;
    if (!std::isfinite(rect->x) || !std::isfinite(rect->y) || !std::isfinite(rect->width) ||
        !std::isfinite(rect->height) || !std::isfinite(opacity))
        return;
    auto bounds = svg->drawable->getDrawableBounds();
    if (bounds.isEmpty() || rect->width <= 0 || rect->height <= 0) return;
    juce::Rectangle<float> dest(static_cast<float>(rect->x), static_cast<float>(rect->y),
                                static_cast<float>(rect->width), static_cast<float>(rect->height));
    auto fit = juce::RectanglePlacement(juce::RectanglePlacement::xMid |
                                        juce::RectanglePlacement::yMid)
                   .getTransformToFit(bounds, dest);
    const juce::AffineTransform t = fit.followedBy(context_transform(g));
    if (!drawable_in_range(*svg->drawable, t)) return;
    svg->drawable->draw(g->state->graphics(), static_cast<float>(opacity), t);
}

void jsvg_destroy(t_jsvg *svg) {
    if (!svg) return;
    {
        const DrawableLock lock;
        delete svg->drawable;
    }
    delete svg;
}

t_jsvg_remap *jsvg_remap_create(t_jsvg *svg) {
    auto *r = new t_jsvg_remap;
    r->remapper = new DrawableRemapper(svg ? svg->drawable : nullptr);
    return r;
}

void jsvg_remap_addcolor(t_jsvg_remap *remap, t_jrgba *src, t_jrgba *dst) {
    if (!remap || !src || !dst) return;
    auto eight = [](const t_jrgba &c) {
        auto ch = [](double v) {
            if (!std::isfinite(v)) v = 0;
            v = v < 0 ? 0 : v > 1 ? 1 : v;
            return static_cast<juce::uint8>(std::lround(v * 255.0));
        };
        return juce::Colour(ch(c.red), ch(c.green), ch(c.blue), ch(c.alpha));
    };
    remap->remapper->setMapColor(eight(*src), eight(*dst));
}

void *jsvg_remap_perform(t_jsvg_remap *remap, t_jsvg **out) {
    if (!remap) return nullptr;
    juce::Drawable *copy = remap->remapper->copyAndRemap();
    if (!copy) return nullptr;
    if (out) {
        auto *svg = new t_jsvg;
        svg->drawable = copy;
        *out = svg;
    } else {
        delete copy;
        return nullptr;
    }
    return copy;
}

void jsvg_remap_destroy(t_jsvg_remap *remap) {
    if (!remap) return;
    delete remap->remapper;
    delete remap;
}

} // extern "C"
