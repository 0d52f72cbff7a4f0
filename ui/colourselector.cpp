/*
 * The colour selector (ui/colourselector.h).
 *
 * Invariants: `colour` is the colour shown and `h`, `s`, `v` describe it,
 * except that a colour without hue (grey) or without saturation (black)
 * keeps the hue and saturation last chosen; the sliders always show the
 * colour's 8-bit components (set without notification, so they never
 * feed back); exactly one of the three format buttons is on.
 */
#include "ui/colourselector.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kivo/alerts.h"
#include "kivo/files.h"
#include "kivo/kivolookandfeel.h"
#include "prefs/translation.h"
#include "ui/swatches.h"
#include "ui/ui_hooks.h"

namespace {

// Counts each render of the saturation/brightness picture; kivo::ui::colourspace_renders reads it.
long g_colourspace_renders = 0;

juce::Font csel_font(float size, bool bold) {
    // The system font from ui_systemfontname, in the given size and weight.
    return juce::Font(juce::String::fromUTF8(ui_systemfontname()), size, bold ? juce::Font::bold : juce::Font::plain);
}

const char *csel_tr(const char *text) {
    // Falls back to the untranslated text when str_tr gives null.
    const char *t = str_tr(text);
    return t ? t : text;
}

// The one file type that the swatch open and save dialogs offer.
constexpr t_fourcc kSwatchFileType = KIVO_FOURCC('J', 'S', 'O', 'N');

// The buttons' own font, which the UI library asks of the look and feel.
class ColourButtonLook final : public KivoLookAndFeel {
public:
    juce::Font getTextButtonFont(juce::TextButton &, int) override { return csel_font(11.0f, true); }
};

} // namespace

// ---- the parts

class ColourTextButton final : public juce::TextButton {
public:
    // `mode` is the button's position plus one (1 to 6), which buttonClicked compares against the
    // selector's button ids.
    ColourTextButton(int modeId, const juce::String &text) : juce::TextButton(text), mode(modeId) {}
    juce::Font getFont() const { return csel_font(11.0f, true); }
    const int mode;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ColourTextButton)
};

class JColourComponentSlider final : public juce::Slider {
public:
    // Values are whole 8-bit components. The owner's display mode formats them: 128 shows as
    // "128", "0.50" (128 / 255) or "80".
    explicit JColourComponentSlider(JColourSelector &o) : owner(o) {
        setRange(0.0, 255.0, 1.0);
        setLookAndFeel(&kivo_lookandfeel());
    }
    // Clears the look-and-feel pointer before the slider goes away.
    ~JColourComponentSlider() override { setLookAndFeel(nullptr); }
    double getValueFromText(const juce::String &text) override {
        return JColourSelector::valueFromText(text, owner.getDisplayMode());
    }
    juce::String getTextFromValue(double value) override {
        return JColourSelector::textFromValue(value, owner.getDisplayMode());
    }

private:
    JColourSelector &owner;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JColourComponentSlider)
};

class JColourSpaceMarker final : public juce::Component {
public:
    JColourSpaceMarker() { setInterceptsMouseClicks(false, false); }
    // A dark outer ring and a light inner ring keep the marker visible on both light and dark
    // colours. The marker ignores the mouse, so clicks reach the view beneath it.
    void paint(juce::Graphics &g) override {
        const float size = static_cast<float>(getWidth());
        g.setColour(juce::Colour::greyLevel(0.1f));
        g.drawEllipse(1.0f, 1.0f, size - 2.0f, size - 2.0f, 1.0f);
        g.setColour(juce::Colour::greyLevel(0.9f));
        g.drawEllipse(2.0f, 2.0f, size - 4.0f, size - 4.0f, 1.0f);
    }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JColourSpaceMarker)
};

class JColourSpaceView final : public juce::Component {
public:
    // h, s and v refer to the selector's own fields, so the view always reads the current colour
    // without being told. `edge` is the inset around the picture.
    JColourSpaceView(JColourSelector &o, float &hue, float &sat, float &bri, int gap)
        : owner(o), h(hue), s(sat), v(bri), edge(gap) {
        addAndMakeVisible(marker);
        setMouseCursor(juce::MouseCursor::CrosshairCursor);
    }

    void paint(juce::Graphics &g) override {
        const int w = getWidth() - 2 * edge, ht = getHeight() - 2 * edge;
        if (w <= 0 || ht <= 0) return;
        // The picture is rendered again only when the size or the hue changed; saturation and
        // brightness moves only shift the marker.
        if (!image.isValid() || image.getWidth() != w || image.getHeight() != ht || imageHue != h) render(w, ht);
        g.drawImageAt(image, edge, edge);
    }

    void resized() override { updateMarker(); }
    void mouseDown(const juce::MouseEvent &e) override { mouseDrag(e); }
    void mouseDrag(const juce::MouseEvent &e) override {
        // Position maps to saturation left to right and brightness bottom to top. For example,
        // width 210 and edge 5 give a picture 200 wide, and e.x 105 gives s 0.5. setSV clamps
        // points outside the picture.
        const float w = static_cast<float>(getWidth() - 2 * edge), ht = static_cast<float>(getHeight() - 2 * edge);
        if (w <= 0 || ht <= 0) return;
        owner.setSV(static_cast<float>(e.x - edge) / w, 1.0f - static_cast<float>(e.y - edge) / ht);
    }

    // The hue changed since the last picture: draw again.
    void updateIfNeeded() {
        // lastHue, apart from imageHue, lets a hue change request the repaint, and paint then
        // renders.
        if (lastHue != h) {
            lastHue = h;
            repaint();
        }
        updateMarker();
    }

    void updateMarker() {
        const int w = getWidth() - 2 * edge, ht = getHeight() - 2 * edge;
        // The marker is a square of side 2 * edge whose top left is at (s * w, (1 - v) * ht).
        // Because the picture starts at edge, the marker's centre lands on the chosen point.
        marker.setBounds(juce::roundToInt(s * static_cast<float>(w)), juce::roundToInt((1.0f - v) * static_cast<float>(ht)),
                         edge * 2, edge * 2);
    }

private:
    // Blocks of 2 x 2 pixels, each the colour at its top left corner.
    void render(int w, int ht) {
        // One colour is computed per 2 x 2 block. For example, with w 100 the block at x 50 has
        // saturation 0.5. The inner loops clip the last row and column when the size is odd.
        ++g_colourspace_renders;
        image = juce::Image(juce::Image::ARGB, w, ht, false);
        imageHue = h;
        juce::Image::BitmapData data(image, juce::Image::BitmapData::writeOnly);
        const float fw = static_cast<float>(w), fh = static_cast<float>(ht);
        for (int y = 0; y < ht; y += 2) {
            const float bri = std::clamp(1.0f - static_cast<float>(y) / fh, 0.0f, 1.0f);
            for (int x = 0; x < w; x += 2) {
                const float sat = std::clamp(static_cast<float>(x) / fw, 0.0f, 1.0f);
                const juce::PixelARGB p = juce::Colour(h, sat, bri, 1.0f).getPixelARGB();
                for (int dy = 0; dy < 2 && y + dy < ht; ++dy)
                    for (int dx = 0; dx < 2 && x + dx < w; ++dx) data.setPixelColour(x + dx, y + dy, juce::Colour(p.getNativeARGB()));
            }
        }
    }

    JColourSelector &owner;
    float &h, &s, &v;
    const int edge;
    // -1 lies outside the hue range 0..1, so the first update repaints and the first paint
    // renders.
    float lastHue = -1.0f;
    juce::Image image;
    float imageHue = -1.0f;
    JColourSpaceMarker marker;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JColourSpaceView)
};

class JHueSelectorMarker final : public juce::Component {
public:
    JHueSelectorMarker() { setInterceptsMouseClicks(false, false); }
    void paint(juce::Graphics &g) override {
        const float w = static_cast<float>(getWidth()), ht = static_cast<float>(getHeight());
        juce::Path p;
        // Two triangles point inward from the left and right sides, leaving the strip's colour
        // visible between them.
        p.addTriangle(1.0f, 1.0f, w * 0.3f, ht * 0.5f, 1.0f, ht - 1.0f);
        p.addTriangle(w - 1.0f, 1.0f, w * 0.7f, ht * 0.5f, w - 1.0f, ht - 1.0f);
        g.setColour(juce::Colours::white.withAlpha(0.75f));
        g.fillPath(p);
        g.setColour(juce::Colours::black.withAlpha(0.75f));
        g.strokePath(p, juce::PathStrokeType(1.2f));
    }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JHueSelectorMarker)
};

class JHueSelectorComp final : public juce::Component {
public:
    JHueSelectorComp(JColourSelector &o, float &hue, float &sat, float &bri, int gap)
        : owner(o), h(hue), s(sat), v(bri), edge(gap) {
        addAndMakeVisible(marker);
    }
    void paint(juce::Graphics &g) override {
        const int ht = getHeight() - 2 * edge;
        if (ht <= 0) return;
        // Each row's hue is its offset over the strip height, so the top row is hue 0 and the
        // bottom row nears 1.
        for (int y = edge; y < getHeight() - edge; ++y) {
            g.setColour(juce::Colour(static_cast<float>(y - edge) / static_cast<float>(ht), 1.0f, 1.0f, 1.0f));
            g.fillRect(edge, y, getWidth() - 2 * edge, 1);
        }
    }
    void resized() override { updateMarker(); }
    void mouseDown(const juce::MouseEvent &e) override { mouseDrag(e); }
    void mouseDrag(const juce::MouseEvent &e) override {
        const int ht = getHeight() - 2 * edge;
        // This is the inverse of paint's mapping; setHue clamps clicks in the margins.
        if (ht > 0) owner.setHue(static_cast<float>(e.y - edge) / static_cast<float>(ht));
    }
    void updateMarker() {
        // The band of height 2 * edge starts at ht * h, so its centre sits on the row of that hue.
        marker.setBounds(0, juce::roundToInt(static_cast<float>(getHeight() - 2 * edge) * h), getWidth(), edge * 2);
    }

private:
    JColourSelector &owner;
    float &h, &s, &v;
    const int edge;
    JHueSelectorMarker marker;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JHueSelectorComp)
};

class ColourDisplayComp final : public juce::Component {
public:
    explicit ColourDisplayComp(JColourSelector &o) : owner(o) {}
    void paint(juce::Graphics &g) override {
        const juce::Colour c = owner.getCurrentColour();
        // The colour is painted over a checkerboard so that its alpha shows.
        g.fillCheckerBoard(getLocalBounds().toFloat(), 10.0f, 10.0f, juce::Colour(0xffdddddd).overlaidWith(c),
                           juce::Colours::white.overlaidWith(c));
    }
    // Dragging the preview starts a colour drag (dragPreview).
    void mouseDrag(const juce::MouseEvent &e) override { owner.dragPreview(e, *this); }

private:
    JColourSelector &owner;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ColourDisplayComp)
};

class SwatchComponent final : public juce::Component {
public:
    SwatchComponent(JColourSelector &o, int i) : owner(o), index(i) {}
    void mouseEnter(const juce::MouseEvent &) override {
        mouseOver = true;
        repaint();
    }
    void mouseExit(const juce::MouseEvent &) override {
        mouseOver = false;
        repaint();
    }
    void mouseDown(const juce::MouseEvent &) override { owner.swatchClicked(index); }
    void paint(juce::Graphics &g) override {
        const juce::Colour c = owner.getSwatchColour(index);
        juce::Rectangle<float> r = getLocalBounds().toFloat();
        // In store mode the hovered swatch gets a black frame and a shrunken fill, marking the
        // swatch a click would overwrite.
        if (owner.isStoreMode() && mouseOver) {
            g.setColour(juce::Colours::black);
            g.drawRect(getLocalBounds(), 1);
            r = r.reduced(2.0f);
        }
        g.fillCheckerBoard(r, 6.0f, 6.0f, juce::Colour(0xffdddddd).overlaidWith(c), juce::Colours::white.overlaidWith(c));
        if (mouseOver) {
            g.setColour(c.contrasting(1.0f));
            g.setFont(csel_font(10.0f, true));
            // Hovering shows the swatch's number, counting from 1, in a colour that contrasts with
            // it.
            g.drawText(juce::String(index + 1), 3, 0, getWidth() - 3, 18, juce::Justification::centredLeft, false);
        }
    }
    bool isMouseOverSwatch() const { return mouseOver; }

private:
    JColourSelector &owner;
    const int index;
    bool mouseOver = false;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SwatchComponent)
};

// ---- JColourSelector

JColourSelector::JColourSelector(int sectionFlags, int edgeGap, int gapAroundColourSpaceComponent)
    : flags(sectionFlags), edge(edgeGap), gapAroundColourSpace(gapAroundColourSpaceComponent) {
    // The display mode comes from the swatch preferences and picks the format button lit below.
    displayMode = static_cast<int>(swatches_getdisplaymode());
    if (flags & showColourAtTop) {
        preview = std::make_unique<ColourDisplayComp>(*this);
        addAndMakeVisible(*preview);
    }
    if (flags & showSliders) {
        for (int i = 0; i < numSliders(); ++i) {
            sliders[i] = std::make_unique<JColourComponentSlider>(*this);
            addAndMakeVisible(*sliders[i]);
            sliders[i]->addListener(this);
        }
    }
    if (flags & showColourspace) {
        colourSpace = std::make_unique<JColourSpaceView>(*this, h, s, v, gapAroundColourSpace);
        hueSelector = std::make_unique<JHueSelectorComp>(*this, h, s, v, gapAroundColourSpace);
        addAndMakeVisible(*colourSpace);
        addAndMakeVisible(*hueSelector);
    }
    if (flags & showButtons) {
        buttonLook = std::make_unique<ColourButtonLook>();
        // The format labels stay untranslated; store, load and save go through csel_tr.
        const char *texts[6] = {"0-255", "0-1", "hex", csel_tr("store"), csel_tr("load"), csel_tr("save")};
        for (int i = 0; i < 6; ++i) {
            buttons[i] = std::make_unique<ColourTextButton>(i + 1, juce::String::fromUTF8(texts[i]));
            buttons[i]->setLookAndFeel(buttonLook.get());
            // Only the three formats and store toggle; load and save act once per click.
            if (i < 4) buttons[i]->setClickingTogglesState(true);
            buttons[i]->addListener(this);
            addAndMakeVisible(*buttons[i]);
        }
        // With notification, buttonClicked runs as for a click: it unlights the other formats and
        // applies the mode.
        buttons[displayMode - 1]->setToggleState(true, juce::sendNotificationSync);
    }
    // Nobody listens yet, but the message would reach a listener added
    // before it is delivered.
    silent = true;
    // This first update shows the initial colour in the parts without sending a change message.
    update();
}

JColourSelector::~JColourSelector() {
    for (auto &b : buttons)
        if (b) b->setLookAndFeel(nullptr);
}

void JColourSelector::setCurrentColour(juce::Colour c, bool silentChange) {
    // An identical colour changes nothing, and `silent` is left as it was.
    if (c.getARGB() == colour.getARGB()) return;
    // Without the alpha section the colour is made opaque.
    if (!(flags & showAlphaChannel)) c = c.withAlpha(static_cast<juce::uint8>(0xff));
    colour = c;
    float nh = 0, ns = 0, nv = 0;
    c.getHSB(nh, ns, nv);
    // A grey has no hue and black no saturation: keep the ones chosen.
    if (ns > 0.0f && nv > 0.0f) h = nh;
    // For example, black (v 0) keeps both the hue and the saturation, so raising the brightness
    // again returns the colour chosen before. A grey keeps the hue, and its saturation becomes 0.
    if (nv > 0.0f) s = ns;
    v = nv;
    // The flag lasts for this one update.
    silent = silentChange;
    update();
}

juce::Colour JColourSelector::getCurrentColour() const {
    return (flags & showAlphaChannel) ? colour : colour.withAlpha(static_cast<juce::uint8>(0xff));
}

void JColourSelector::setHue(float newHue) {
    // Clamped, then a hue equal to the current one does nothing. Otherwise the colour is rebuilt
    // from h, s, v with its alpha kept, and listeners are told.
    newHue = std::clamp(newHue, 0.0f, 1.0f);
    if (newHue == h) return;
    h = newHue;
    colour = juce::Colour(h, s, v, colour.getFloatAlpha());
    update();
}

void JColourSelector::setSV(float newS, float newV) {
    // The same as setHue for the colour-space view: both values are clamped, and the call does
    // nothing only when both are unchanged.
    newS = std::clamp(newS, 0.0f, 1.0f);
    newV = std::clamp(newV, 0.0f, 1.0f);
    if (newS == s && newV == v) return;
    s = newS;
    v = newV;
    colour = juce::Colour(h, s, v, colour.getFloatAlpha());
    update();
}

void JColourSelector::update() {
    if (sliders[0]) {
        // Sliders are set without notification, so sliderValueChanged is not called back into
        // setCurrentColour.
        const juce::uint8 parts[4] = {colour.getRed(), colour.getGreen(), colour.getBlue(), colour.getAlpha()};
        for (int i = 0; i < numSliders(); ++i)
            if (sliders[i]) sliders[i]->setValue(parts[i], juce::dontSendNotification);
    }
    if (colourSpace) {
        colourSpace->updateIfNeeded();
        hueSelector->updateMarker();
    }
    // Only the top band with the preview is repainted.
    if (preview) repaint(0, edge, getWidth(), topHeight - edge);
    if (!silent) sendChangeMessage();
    // `silent` is reset so that only the update it was set for stays quiet.
    silent = false;
}

void JColourSelector::setDisplayMode(int mode) {
    // The mode is clamped to 1..3 and saved in the swatch preferences; the sliders' text is
    // formatted again in the new format.
    displayMode = std::clamp(mode, 1, 3);
    swatches_setdisplaymode(displayMode);
    for (int i = 0; i < numSliders(); ++i)
        if (sliders[i]) sliders[i]->updateText();
}

double JColourSelector::valueFromText(const juce::String &text, int mode) {
    const std::string t = text.trim().toStdString();
    // Examples by mode. Mode 1: "300" gives 255, "-4" gives 0, "abc" gives 0. Mode 2: "0.5" gives
    // round(127.5) = 128, and "nan" gives 0. Mode 3: "0xFF" gives 255, and any leading minus gives
    // 0.
    switch (std::clamp(mode, 1, 3)) {
    case 1: {
        errno = 0;
        const long long n = std::strtoll(t.c_str(), nullptr, 10); // saturates on overflow
        return static_cast<double>(std::clamp<long long>(n, 0, 255));
    }
    case 2: {
        const double d = std::strtod(t.c_str(), nullptr);
        if (std::isnan(d)) return 0.0;
        return std::round(std::clamp(d, 0.0, 1.0) * 255.0);
    }
    default: {
        // Hex digits up to the first other character; past 255 it stays
        // 255, so a long text cannot overflow.
        size_t i = 0;
        bool negative = false;
        if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
        if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) i += 2;
        long n = 0;
        for (; i < t.size(); ++i) {
            const int d = juce::CharacterFunctions::getHexDigitValue(static_cast<juce::juce_wchar>(t[i]));
            if (d < 0) break;
            // Capping at 256 during the loop keeps n small. For example, "1ff" goes 1, 31, then
            // 511 capped to 256, and is returned as 255.
            n = std::min<long>(n * 16 + d, 256);
        }
        return negative ? 0.0 : static_cast<double>(std::min<long>(n, 255));
    }
    }
}

juce::String JColourSelector::textFromValue(double value, int mode) {
    const int n = std::clamp(static_cast<int>(value), 0, 255);
    char buf[32];
    switch (std::clamp(mode, 1, 3)) {
    // For example, 255 gives "255", "1.00" and "FF"; hex has no prefix or padding, so 10 gives
    // "A".
    case 1: std::snprintf(buf, sizeof buf, "%d", n); break;
    case 2: std::snprintf(buf, sizeof buf, "%.2f", value / 255.0); break;
    default: std::snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(n)); break;
    }
    return buf;
}

void JColourSelector::buttonClicked(juce::Button *b) {
    auto *button = dynamic_cast<ColourTextButton *>(b);
    if (!button) return;
    const int id = button->mode;
    if (id >= button0to255 && id <= buttonHex) {
        // Clicking toggles a format button, so a click on the unlit one lights it. The others are
        // then unlit without notification, so their clicks do not run.
        if (button->getToggleState()) {
            for (int i = 0; i < 3; ++i)
                if (i != id - 1 && buttons[i]) buttons[i]->setToggleState(false, juce::dontSendNotification);
            setDisplayMode(id);
        } else {
            // Exactly one format is always on: a click on the lit one
            // leaves it lit.
            button->setToggleState(true, juce::dontSendNotification);
        }
    } else if (id == buttonStore) {
        // Leaving store mode repaints so that the hover frames of the swatches go away.
        storeMode = button->getToggleState();
        if (!storeMode) repaint();
    } else if (id == buttonLoad) {
        loadFile();
    } else if (id == buttonSave) {
        saveFile();
    }
}

void JColourSelector::sliderValueChanged(juce::Slider *) {
    // Alpha stays 255 when there is no alpha slider. The change is not silent, so listeners hear a
    // slider move.
    int parts[4] = {0, 0, 0, 255};
    for (int i = 0; i < numSliders(); ++i)
        if (sliders[i]) parts[i] = std::clamp(static_cast<int>(sliders[i]->getValue()), 0, 255);
    setCurrentColour(juce::Colour(static_cast<juce::uint8>(parts[0]), static_cast<juce::uint8>(parts[1]),
                                  static_cast<juce::uint8>(parts[2]), static_cast<juce::uint8>(parts[3])),
                     false);
}

void JColourSelector::loadFile() {
    char name[KIVO_FILENAME_MAX] = "";
    short path = 0;
    t_fourcc type = kSwatchFileType, types[1] = {kSwatchFileType};
    // A cancelled dialog does nothing.
    if (open_dialog(name, &path, &type, types, 1) != 0) return;
    // On a failed read the swatches are left unchanged and an error is logged; the steps below
    // still run.
    if (swatches_read(name, path) != 0) object_error(nullptr, "%s: not a swatch file; the swatches stay as they were", name);
    swatches_setdirty();
    update();
    repaint();
}

void JColourSelector::saveFile() {
    char name[KIVO_FILENAME_MAX] = "untitled.kivoswatches";
    short path = 0;
    t_fourcc type = kSwatchFileType, types[1] = {kSwatchFileType};
    // A cancelled dialog writes nothing; a failed write is only logged.
    if (saveasdialog_extended(name, &path, &type, types, 1) != 0) return;
    if (swatches_write(name, path) != 0) object_error(nullptr, "%s: unable to write the swatches", name);
}

void JColourSelector::swatchClicked(int index) {
    if (index < 0 || index >= static_cast<int>(swatchComponents.size())) return;
    // A store-mode click stores the current colour in the swatch and leaves store mode. Unlighting
    // the button with notification makes buttonClicked clear storeMode too and repaint.
    if (storeMode) {
        storeMode = false;
        if (buttons[buttonStore - 1]) buttons[buttonStore - 1]->setToggleState(false, juce::sendNotificationSync);
        setSwatchColour(index, getCurrentColour());
        swatchComponents[static_cast<size_t>(index)]->repaint();
    } else {
        // Outside store mode a click picks the swatch's colour and sends a change message.
        setCurrentColour(getSwatchColour(index), false);
    }
}

void JColourSelector::dragPreview(const juce::MouseEvent &e, juce::Component &from) {
    auto *container = juce::DragAndDropContainer::findParentDragContainerFor(this);
    // Nothing happens without a drag container, while a drag is already running, or when the shell
    // gives no way to describe the colour.
    if (!container || container->isDragAndDropActive() || !g_ui_hooks.drag_color_tostring) return;
    const juce::Colour c = getCurrentColour();
    const char *description = g_ui_hooks.drag_color_tostring(gensym(""), c.getFloatRed(), c.getFloatGreen(),
                                                              c.getFloatBlue(), c.getFloatAlpha());
    // The drag image is a 16 x 16 square of the colour with a black border, made slightly
    // translucent.
    juce::Image image(juce::Image::ARGB, 16, 16, true);
    {
        juce::Graphics g(image);
        g.fillAll(c);
        g.setColour(juce::Colours::black);
        g.drawRect(0, 0, 16, 16, 1);
    }
    image.multiplyAllAlphas(0.9f);
    // The offset is the mouse position within the dragged component, negated.
    const juce::Point<int> offset = -e.getEventRelativeTo(&from).getPosition();
    container->startDragging(juce::var(juce::String::fromUTF8(description ? description : "")), &from,
                             juce::ScaledImage(image), true, &offset);
}

void JColourSelector::paint(juce::Graphics &g) {
    g.fillAll(juce::Colour::greyLevel(0.9f));
    static const char *const names[4] = {"red", "green", "blue", "alpha"};
    g.setColour(juce::Colours::black);
    g.setFont(csel_font(11.0f, false));
    for (int i = 0; i < numSliders(); ++i) {
        if (!sliders[i] || !sliders[i]->isVisible()) continue;
        const juce::Rectangle<int> r = sliders[i]->getBounds();
        // Each visible slider gets its translated label, right-aligned, ending 8 pixels before the
        // slider.
        g.drawText(juce::String::fromUTF8(csel_tr(names[i])) + ":", 0, r.getY(), r.getX() - 8, r.getHeight(),
                   juce::Justification::centredRight, false);
    }
}

bool JColourSelector::keyPressed(const juce::KeyPress &key) {
    // Return is handled like a click outside the modal selector and ends it; other keys go on to
    // other handlers.
    if (key.getKeyCode() != juce::KeyPress::returnKey) return false;
    inputAttemptWhenModal();
    return true;
}

void JColourSelector::focusLost(FocusChangeType) {
    // Only a loss of focus from the selector and all its children ends the modal state.
    if (!hasKeyboardFocus(true)) inputAttemptWhenModal();
}

// The modal run ends after the click that ended it has been dropped: the
// UI library delivers a click that ends a modal state at once, so ending
// it later keeps the click blocked.
void JColourSelector::inputAttemptWhenModal() {
    // This does nothing unless the selector is modal. The SafePointer and the second check cover a
    // selector that was deleted or left its modal state before the async call ran.
    if (!isCurrentlyModal(false)) return;
    juce::Component::SafePointer<JColourSelector> self(this);
    juce::MessageManager::callAsync([self] {
        if (self && self->isCurrentlyModal(false)) self->exitModalState(0);
    });
}

void JColourSelector::resized() {
    // Worked example, assuming 300 x 420, E 8, 24 swatches and 4 sliders. The swatch area is 3 *
    // 22 + 16 = 82, the slider area min(96, 126) = 96, the button area 28, topHeight min(46, 84) =
    // 46, so A = 206. The colour space is 160 tall and 300 - 8 - 49 = 243 wide, and the hue strip
    // starts at x 255 and is 37 wide.
    const int E = edge, W = getWidth(), H = getHeight();
    const int n = getNumSwatches();
    const int k = numSliders();
    const int swatchArea = n > 0 ? ((n + 7) / 8) * 22 + 2 * E : 0;
    const int sliderArea = (flags & showSliders) ? std::min(22 * k + E, proportionOfHeight(0.3f)) : 0;
    const int buttonArea = (flags & showButtons) ? E + 20 : 0;
    topHeight = (flags & showColourAtTop) ? std::min(2 * E + 30, proportionOfHeight(0.2f)) : E;
    const int A = swatchArea + sliderArea + buttonArea;

    int y = topHeight;
    if (colourSpace) {
        const int q = proportionOfWidth(0.15f);
        // The hue strip's width depends on 15 % of the width: below 50 the reserved space is that
        // amount plus 4 pixels, otherwise a fixed 54.
        colourSpace->setBounds(E, topHeight, W - E - (q < 50 ? q + 4 : 54), H - A - E - topHeight);
        const int stripX = colourSpace->getRight() + 4;
        hueSelector->setBounds(stripX, topHeight, W - stripX - E, colourSpace->getHeight());
        y = H - A - E;
    }
    if (flags & showSliders) {
        // Each slider row is sliderArea / k tall (24 in the example), at least 4, with 2 pixels
        // between sliders.
        const int step = std::max(4, sliderArea / k);
        for (int i = 0; i < k; ++i)
            if (sliders[i]) sliders[i]->setBounds(proportionOfWidth(0.2f), y + i * step, proportionOfWidth(0.72f), step - 2);
        y += k * step;
    }
    if (flags & showButtons) {
        y += E;
        int x = 2 * E;
        // The three formats sit at the left from 2E. Store, load and save are spaced 50 apart in
        // the last 150 pixels before the right margin of 2E.
        const int xs[6] = {x, x + 50, x + 90, W - 150 - 2 * E, W - 150 - 2 * E + 50, W - 150 - 2 * E + 100};
        const int ws[6] = {47, 37, 37, 47, 47, 47};
        for (int i = 0; i < 6; ++i) buttons[i]->setBounds(xs[i], y, ws[i], 20);
        y += E + 20;
    }
    if (preview) preview->setBounds(2 * E, 2 * E, W - 4 * E, topHeight - 4 * E);

    // Swatch components are rebuilt only when the count changes, since each one keeps its index.
    if (n != static_cast<int>(swatchComponents.size())) {
        swatchComponents.clear();
        for (int i = 0; i < n; ++i) {
            swatchComponents.push_back(std::make_unique<SwatchComponent>(*this, i));
            addAndMakeVisible(*swatchComponents.back());
        }
    }
    // Eight swatches per row; for example, W 300 gives a unit of 35, so each swatch is 31 x 18,
    // with rows 22 apart.
    const int unit = (W - 16) / 8;
    for (int i = 0; i < n; ++i)
        swatchComponents[static_cast<size_t>(i)]->setBounds(8 + unit * (i % 8) + 2, y + E + 22 * (i / 8) + 2, unit - 4, 18);
}

juce::Slider *JColourSelector::getSlider(int index) const {
    // The accessors give null for an index or id out of range; button ids run 1 to 6.
    return index >= 0 && index < numSliders() ? sliders[index].get() : nullptr;
}
juce::TextButton *JColourSelector::getButton(int id) const { return id >= 1 && id <= 6 ? buttons[id - 1].get() : nullptr; }
juce::Component *JColourSelector::getColourSpace() const { return colourSpace.get(); }
juce::Component *JColourSelector::getHueStrip() const { return hueSelector.get(); }
juce::Component *JColourSelector::getPreview() const { return preview.get(); }
juce::Component *JColourSelector::getSwatch(int index) const {
    return index >= 0 && index < static_cast<int>(swatchComponents.size()) ? swatchComponents[static_cast<size_t>(index)].get()
                                                                            : nullptr;
}

// ---- ColourSelectorWithSwatches

ColourSelectorWithSwatches::ColourSelectorWithSwatches(int sectionFlags, int edgeGap, int gap)
    : JColourSelector(sectionFlags, edgeGap, gap) {
    setName("Colour");
    setOpaque(true);
    setWantsKeyboardFocus(true);
    setBroughtToFrontOnMouseClick(true);
    setMouseClickGrabsKeyboardFocus(true);
    // The default size. Keyboard focus is wanted so that return and a loss of focus can end the
    // modal state.
    setSize(300, 420);
}

ColourSelectorWithSwatches::~ColourSelectorWithSwatches() = default;

int ColourSelectorWithSwatches::getNumSwatches() const {
    // The swatches are loaded before their fixed count is returned, so callers can read them right
    // after.
    swatches_load();
    return SWATCHES_COUNT;
}

juce::Colour ColourSelectorWithSwatches::getSwatchColour(int index) const {
    const t_jrgba c = swatches_get(index);
    return juce::Colour::fromFloatRGBA(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                                       static_cast<float>(c.alpha));
}

void ColourSelectorWithSwatches::setSwatchColour(int index, juce::Colour c) {
    // Components go to and from the swatch store as floats in 0..1.
    const t_jrgba rgba = {c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue(), c.getFloatAlpha()};
    swatches_set(index, &rgba);
}

namespace kivo::ui {
// The number of colour-space renders so far in the process.
long colourspace_renders() { return g_colourspace_renders; }
} // namespace kivo::ui
