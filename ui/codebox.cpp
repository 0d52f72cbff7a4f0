/*
 * The code box's component (see codebox.h). The frame is painted here; the
 * editor, a child, paints itself. A press on the frame outside the compile
 * button is handed to the enclosing box component, so that an unlocked
 * patcher selects and drags the box as it would any other; the canvas and
 * the box component are found by the property each sets on itself, since
 * this layer does not know their classes.
 *
 * Compile button:
 *   idle --move into the button--> hovered --press--> pressed
 *   pressed --release inside--> "compile" sent, idle or hovered
 *   pressed --release outside--> idle
 */
#include "ui/codebox.h"

#include <algorithm>
#include <cmath>

#include "kivo/files.h"
#include "kivo/path.h"
#include "prefs/translation.h"

namespace {

// The icon all components share; JUCE deletes it at shutdown.
struct CodeBoxCompileIcon : juce::DeletedAtShutdown {
    // Clears the shared pointer when the library deletes the icon at shutdown, so that
    // codebox_icon() returns null afterwards instead of handing out the deleted drawable.
    ~CodeBoxCompileIcon() override { instance = nullptr; }
    std::unique_ptr<juce::Drawable> drawable;
    static CodeBoxCompileIcon *instance;
};
// Stays null until loadCompileIcon makes the first drawable; all code box components then share
// that one instance.
CodeBoxCompileIcon *CodeBoxCompileIcon::instance = nullptr;

// Null both before any icon has loaded and after shutdown; paint() and hasCompileIcon() both rely
// on that.
juce::Drawable *codebox_icon() {
    return CodeBoxCompileIcon::instance ? CodeBoxCompileIcon::instance->drawable.get() : nullptr;
}

// Starts at the parent, not at c itself, and returns the nearest ancestor carrying the named
// property. It returns null when c is null or no ancestor has the property.
juce::Component *codebox_enclosing(juce::Component *c, const char *property) {
    for (juce::Component *p = c ? c->getParentComponent() : nullptr; p; p = p->getParentComponent())
        if (p->getProperties().contains(juce::Identifier(property))) return p;
    return nullptr;
}

} // namespace

// baseFontHeight is read before any zoom is applied, so zoomTo always scales from the unzoomed
// height. The early resized() call lays the editor out once at the initial zoom.
CodeBoxComponent::CodeBoxComponent(t_object *b) : box(b), textEditor(std::make_unique<JedTextEditor>(b)) {
    addAndMakeVisible(*textEditor->annotationComponent);
    baseFontHeight = getEditor().getFont().getHeight();
    loadCompileIcon();
    resized();
    getEditor().addListener(static_cast<JedCodeEditorComponent::JedListener *>(this));
}

// The listener is removed while the editor still exists; only then is the editor destroyed.
CodeBoxComponent::~CodeBoxComponent() {
    getEditor().removeListener(static_cast<JedCodeEditorComponent::JedListener *>(this));
    textEditor.reset();
}

// The box may delete this component while it handles "compile", so callers check a SafePointer
// afterwards.
void CodeBoxComponent::evaluate() {
    if (box) object_method(box, gensym("compile"));
}

// The height is always baseFontHeight times z, so zooms do not compound. For example, base 12 at z
// 1.5 gives 18, and going back to z 1 gives 12 again.
void CodeBoxComponent::zoomTo(float z) {
    zoom = z;
    JedCodeEditorComponent &editor = getEditor();
    editor.setFont(editor.getFont().withHeight(z * baseFontHeight));
    resized();
}

bool CodeBoxComponent::hasCompileIcon() noexcept { return codebox_icon() != nullptr; }

// Each failing step returns with no icon stored: the file is not found, a path does not convert,
// or the XML or SVG does not parse. A later component then tries again. The shared instance is
// made only once a drawable exists.
void CodeBoxComponent::loadCompileIcon() {
    if (codebox_icon()) return;
    char name[KIVO_PATH_MAX] = "compile.svg";
    short path = 0;
    t_fourcc type = 0;
    if (locatefile_extended(name, &path, &type, nullptr, 0) != 0) return;
    char full[KIVO_PATH_MAX], native[KIVO_PATH_MAX];
    if (path_topathname(path, name, full) != 0) return;
    if (path_nameconform(full, native, PATH_STYLE_NATIVE, PATH_TYPE_BOOT) != 0) return;
    std::unique_ptr<juce::XmlElement> xml = juce::XmlDocument::parse(juce::File(juce::String::fromUTF8(native)));
    if (!xml) return;
    std::unique_ptr<juce::Drawable> d = juce::Drawable::createFromSVG(*xml);
    if (!d) return;
    if (!CodeBoxCompileIcon::instance) CodeBoxCompileIcon::instance = new CodeBoxCompileIcon();
    CodeBoxCompileIcon::instance->drawable = std::move(d);
}

void CodeBoxComponent::resized() {
    // A negative margin counts as none; a huge one cannot overflow.
    const auto scaled = [this](double v) { return static_cast<int>(std::clamp(std::round(v * zoom), 0.0, 1.0e6)); };
    const int a = scaled(margin), b = scaled(16.0);
    juce::Component &editor = *textEditor->annotationComponent;
    if (insidebar)
        editor.setBounds(a, 0, std::max(0, getWidth() - 2 * a), getHeight());
    else
        editor.setBounds(a, b, std::max(0, getWidth() - 2 * a), std::max(0, getHeight() - 2 * b));
}

void CodeBoxComponent::paint(juce::Graphics &g) {
    if (insidebar) return;
    const float z = zoom, H = 16.0f * z + 1.0f, r = 10.0f * z, m = z * static_cast<float>(margin) + 1.0f;
    const float W = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());

    g.setColour(barColour);
    juce::Path top;
    top.startNewSubPath(0, H);
    top.lineTo(0, r);
    top.quadraticTo(0, 0, r, 0);
    top.lineTo(W - r, 0);
    top.quadraticTo(W, 0, W, r);
    top.lineTo(W, H);
    top.closeSubPath();
    g.fillPath(top);
    // Each side strip starts z above the top bar's lower edge and ends z inside the bottom bar, so
    // no seam shows. At z 1 and h 100, H is 17: the strip runs from 16 to 84, while the bottom bar
    // starts at 83.
    const float side = 2.0f * z + h - 2.0f * H;
    g.fillRect(juce::Rectangle<float>(0, H - z, m, side));
    g.fillRect(juce::Rectangle<float>(W - m, H - z, m, side));
    g.fillRect(juce::Rectangle<float>(0, h - H, W, h));

    juce::Path outline;
    outline.startNewSubPath(0, h);
    outline.lineTo(0, r);
    outline.quadraticTo(0, 0, r, 0);
    outline.lineTo(W - r, 0);
    outline.quadraticTo(W, 0, W, r);
    outline.lineTo(W, h);
    outline.closeSubPath();
    g.setColour(juce::Colours::darkgrey.withAlpha(0.7f));
    g.strokePath(outline, juce::PathStrokeType(z));

    // The text box is h tall and its top sits at (16z − h) / 2, so its centre lands at 8z, the
    // middle of the top bar. It is right-aligned 5z from the right edge.
    const juce::String title = juce::String::fromUTF8(gensym_tr("CodeBox")->name);
    const juce::Font font =
        juce::Font(juce::Font::getDefaultMonospacedFontName(), 12.0f, juce::Font::bold).withPointHeight(12.5f * z);
    const float tw = font.getStringWidthFloat(title);
    g.setFont(font);
    g.setColour(juce::Colour(235, 234, 238));
    g.drawText(title, juce::Rectangle<float>(std::round(W - tw - 5.0f * z), std::round((16.0f * z - h) / 2.0f), tw, h),
               juce::Justification::centredLeft, true);

    // The icon is a 0.6H square in the bottom bar, at x 10z. The hover highlight reaches 2 pixels
    // past it on each side, and the press shade shows only while the pointer is still over the
    // button.
    const float s = 0.6f * H, y = h - 0.8f * H, x = 10.0f * z;
    if (compileHover) {
        g.setColour(juce::Colours::white.withAlpha(0.8f));
        g.fillRoundedRectangle(x - 2.0f, y - 2.0f, s + 4.0f, s + 4.0f, 6.0f);
    }
    if (juce::Drawable *icon = codebox_icon())
        icon->drawWithin(g, {x, y, s, s}, juce::RectanglePlacement::centred, 1.0f);
    if (compileHover && compilePressed) {
        g.setColour(juce::Colours::black.withAlpha(0.2f));
        g.fillRoundedRectangle(x, y, s, s, 0.6f);
    }
}

// The hit area is a 0.8H square reaching to the bottom edge, larger than the drawn icon. At zoom 1
// it spans x 10 to 23.6 and the last 13.6 pixels of the height.
bool CodeBoxComponent::inCompileButton(juce::Point<float> p) const {
    const float H = 16.0f * zoom + 1.0f, h = static_cast<float>(getHeight()), x = 10.0f * zoom;
    return p.x >= x && p.x <= x + 0.8f * H && p.y >= h - 0.8f * H && p.y <= h;
}

void CodeBoxComponent::mouseMove(const juce::MouseEvent &e) {
    if (insidebar) return;
    const bool over = inCompileButton(e.position);
    if (over == compileHover) return;
    compileHover = over;
    repaint();
}

void CodeBoxComponent::mouseExit(const juce::MouseEvent &) {
    if (!compileHover) return;
    compileHover = false;
    repaint();
}

// Focusing the canvas may delete this component, hence the check. The forwarded event is converted
// to the box's coordinates, and a press arriving while already forwarding is not passed on again.
void CodeBoxComponent::mouseDown(const juce::MouseEvent &e) {
    if (insidebar) return;
    if (inCompileButton(e.position)) {
        compilePressed = true;
        repaint();
        return;
    }
    if (forwarding) return;
    juce::Component::SafePointer<CodeBoxComponent> self(this);
    if (juce::Component *canvas = codebox_enclosing(this, "PatcherComponent")) canvas->grabKeyboardFocus();
    if (!self) return;
    forwarding = true;
    if (juce::Component *b = codebox_enclosing(this, "BoxComponent")) b->mouseDown(e.getEventRelativeTo(b));
}

void CodeBoxComponent::mouseDrag(const juce::MouseEvent &e) {
    if (!forwarding) return;
    juce::Component *b = codebox_enclosing(this, "BoxComponent");
    if (!b) return;
    juce::Component::SafePointer<CodeBoxComponent> self(this);
    // The flag is cleared during the box's drag handling and restored only if this component still
    // exists afterwards.
    forwarding = false;
    b->mouseDrag(e.getEventRelativeTo(b));
    if (self) forwarding = true;
}

// A forwarded gesture ends at the box. Otherwise compiling needs both the press and the release
// inside the button, and evaluate() may delete this component.
void CodeBoxComponent::mouseUp(const juce::MouseEvent &e) {
    if (forwarding) {
        forwarding = false;
        if (juce::Component *b = codebox_enclosing(this, "BoxComponent")) b->mouseUp(e.getEventRelativeTo(b));
        return;
    }
    if (insidebar) return;
    const bool inside = inCompileButton(e.position);
    if (inside && compilePressed) {
        juce::Component::SafePointer<CodeBoxComponent> self(this);
        evaluate();
        if (!self) return;
    } else if (!inside) {
        compileHover = false;
    }
    compilePressed = false;
    repaint();
}
