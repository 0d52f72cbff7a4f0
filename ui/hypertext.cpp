/*
 * The token layout and the hypertext component (ui/hypertext.h).
 *
 * How runs meet: verifyText decides the space between two runs from the
 * last character shown so far. A run after a word gets one space token in
 * its own font (inside the link when the run is a link, so the space is
 * clickable too); punctuation attaches to the word before; a run at the
 * start of a line or after white space loses its leading spaces.
 */
#include "ui/hypertext.h"

#include <algorithm>

namespace {

// Only '\n' and '\r' count as breaks; every other white space character is a plain space to the
// tokenizer.
bool hyper_is_break(juce::juce_wchar c) { return c == '\n' || c == '\r'; }

// Breaks are kept out of the space class so that appendText gives each break its own newline token
// and never folds it into a run of spaces.
bool hyper_is_space(juce::juce_wchar c) { return juce::CharacterFunctions::isWhitespace(c) && !hyper_is_break(c); }

// Characters that attach to the word before them.
bool hyper_is_attaching(juce::juce_wchar c) {
    // A juce::String indexed at its end yields 0, and verifyText passes such characters here, so
    // the zero check keeps an empty run from counting as punctuation.
    return c != 0 && juce::String(":;\"'.,)!?/><&=").containsChar(c);
}

// Tokens are drawn with their trailing white space trimmed.
juce::String hyper_drawn_text(const juce::String &text) { return text.trimEnd(); }

} // namespace

// ---- HypertextLayout

void HypertextLayout::addToken(const juce::String &text, const juce::Font &font, juce::Colour colour, bool whitespace,
                               bool newline) {
    // Tokens are never empty, so an append of "" adds nothing and a link over it gets lastToken
    // one below firstToken, a range that no token matches.
    if (text.isEmpty()) return;
    Token t;
    t.text = text;
    t.font = font;
    t.colour = colour;
    t.isWhitespace = whitespace;
    t.isNewLine = newline;
    // A line break has no width, so it neither moves x nor widens its line, but its height still
    // counts, so a blank line is one font height tall.
    t.width = newline ? 0.0f : font.getStringWidthFloat(text);
    t.height = font.getHeight();
    tokens.push_back(std::move(t));
}

void HypertextLayout::appendText(const juce::String &text, const juce::Font &font, juce::Colour colour) {
    // For example, "ab  cd" gives the tokens "ab", "  " and "cd", while underlined it stays one
    // word token "ab  cd".
    const bool joinSpaces = font.isUnderlined();
    auto p = text.getCharPointer();
    juce::String current;
    bool currentIsSpace = false;
    auto flush = [&] {
        if (current.isNotEmpty()) addToken(current, font, colour, currentIsSpace, false);
        current.clear();
    };
    while (!p.isEmpty()) {
        const juce::juce_wchar c = p.getAndAdvance();
        if (hyper_is_break(c)) {
            flush();
            // The character after '\r' is peeked without being consumed (0 at the end), so "\r\n"
            // becomes a single break token rather than two line endings.
            if (c == '\r' && *p == '\n') {
                ++p;
                addToken("\r\n", font, colour, true, true);
            } else {
                addToken(juce::String::charToString(c), font, colour, true, true);
            }
            continue;
        }
        const bool space = hyper_is_space(c);
        if (current.isNotEmpty()) {
            bool split = c >= 256;
            if (!joinSpaces) split = split || space != currentIsSpace;
            if (split) flush();
        }
        // A token's kind is fixed by its first character, and the next line can still turn a
        // leading-space token into a word.
        if (current.isEmpty()) currentIsSpace = space;
        // Underlined text keeps its spaces inside its words; a token that
        // began with spaces becomes a word once a letter joins it.
        if (!space) currentIsSpace = false;
        current += c;
        if (c >= 256) flush();
    }
    flush();
}

void HypertextLayout::clear() {
    tokens.clear();
    totalWidth = totalHeight = 0;
}

// The balancing flag is unnamed and has no effect here.
void HypertextLayout::layout(int maximumWidth, juce::Justification justification, bool) {
    const float maxWidth = static_cast<float>(maximumWidth);
    float x = 0, y = 0, lineHeight = 0;
    size_t lineStart = 0;
    struct Line {
        size_t first, end;
        float width;
    };
    std::vector<Line> lines;
    // Only word tokens count, so trailing spaces neither widen a line nor shift its alignment.
    auto lineWidth = [&](size_t first, size_t end) {
        float w = 0;
        for (size_t i = first; i < end; ++i)
            if (!tokens[i].isWhitespace) w = std::max(w, tokens[i].x + tokens[i].width);
        return w;
    };
    auto endLine = [&](size_t end) {
        for (size_t i = lineStart; i < end; ++i) {
            tokens[i].y = y;
            tokens[i].lineHeight = lineHeight;
        }
        lines.push_back({lineStart, end, lineWidth(lineStart, end)});
        y += lineHeight;
        x = 0;
        lineHeight = 0;
        lineStart = end;
    };
    for (size_t i = 0; i < tokens.size(); ++i) {
        Token &t = tokens[i];
        // Only a word that overflows, and is not first on its line, starts a new line; spaces hang
        // past the edge. With maxWidth 100 and x at 90, a word 20 wide ends the line before it.
        if (!t.isWhitespace && i > lineStart && x + t.width > maxWidth) {
            bool anyWord = false;
            for (size_t j = lineStart; j < i && !anyWord; ++j) anyWord = !tokens[j].isWhitespace;
            // A line of only white space keeps its token: a word never
            // goes on a line by itself behind a wrapped space.
            if (anyWord) endLine(i);
        }
        t.x = x;
        x += t.width;
        lineHeight = std::max(lineHeight, t.height);
        // The break token stays on the line it ends, and the token after it starts at x 0 on the
        // next line.
        if (t.isNewLine) endLine(i + 1);
    }
    // Text that does not end in a break still needs its last line closed.
    if (lineStart < tokens.size()) endLine(tokens.size());

    totalWidth = 0;
    for (const Line &l : lines) totalWidth = std::max(totalWidth, l.width);
    totalHeight = 0;
    for (const Token &t : tokens)
        if (!t.isWhitespace) totalHeight = std::max(totalHeight, t.y + t.lineHeight);
    // Blank lines between words count; only trailing breaks add nothing.

    if (!justification.testFlags(juce::Justification::right | juce::Justification::horizontallyCentred)) return;
    const bool centred = justification.testFlags(juce::Justification::horizontallyCentred);
    for (const Line &l : lines) {
        // With a widest line of 200 and this line at 120, right alignment shifts it by 80 and
        // centring by 40; its space tokens move with it.
        float shift = totalWidth - l.width;
        if (centred) shift *= 0.5f;
        for (size_t i = l.first; i < l.end; ++i) tokens[i].x += shift;
    }
}

// The scan is linear and the first match wins, so on a shared edge the earlier token is hit. Space
// tokens are hit too, which makes the space that verifyText put into a link clickable.
int HypertextLayout::hitTest(int px, int py) const {
    const float fx = static_cast<float>(px), fy = static_cast<float>(py);
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token &t = tokens[i];
        if (fx >= t.x && fx <= t.x + t.width && fy >= t.y && fy <= t.y + t.lineHeight) return static_cast<int>(i);
    }
    return -1;
}

void HypertextLayout::draw(juce::Graphics &g, int ox, int oy) const {
    // Tokens are culled only by their vertical extent against the clip.
    const juce::Rectangle<int> clip = g.getClipBounds();
    for (const Token &t : tokens) {
        if (t.isWhitespace || t.isNewLine) continue;
        const float top = static_cast<float>(oy) + t.y;
        if (top > static_cast<float>(clip.getBottom()) || top + t.lineHeight < static_cast<float>(clip.getY()))
            continue;
        // Restoring state after each token keeps one token's colour from leaking into the next, so
        // transparent-black tokens get the colour set in paint.
        juce::Graphics::ScopedSaveState state(g);
        g.setFont(t.font);
        if (t.colour != juce::Colours::transparentBlack) g.setColour(t.colour);
        // Each token sits on the line bottom less its own descent, so fonts of different sizes on
        // one line line up by their descents.
        const float baseline = top + t.lineHeight - t.font.getDescent();
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText(t.font, hyper_drawn_text(t.text), static_cast<float>(ox) + t.x, baseline);
        glyphs.draw(g);
    }
}

// ---- HypertextComponent

HypertextComponent::HypertextComponent(juce::Viewport *vp) : juce::Component("hypertext"), viewport(vp) {}

HypertextComponent::~HypertextComponent() = default;

void HypertextComponent::addLinkListener(Listener *listener) {
    // A null listener is ignored and a duplicate is not added.
    if (listener) listeners.addIfNotAlreadyThere(listener);
}

void HypertextComponent::removeLinkListener(Listener *listener) { listeners.removeAllInstancesOf(listener); }

void HypertextComponent::setJustification(const juce::Justification &j) {
    // An unchanged justification skips the relayout.
    if (j == justification) return;
    justification = j;
    relayout();
}

void HypertextComponent::setBorder(int x, int y) {
    borderX = x;
    borderY = y;
    relayout();
}

juce::String HypertextComponent::verifyText(const juce::String &text, const juce::Font &font,
                                            const juce::Colour &colour) {
    // Only ' ' counts as leading, and indexing past the end gives 0, which stops the loop.
    int lead = 0;
    while (text[lead] == ' ') ++lead;
    const juce::String trimmed = text.substring(lead);
    juce::String result;
    // After "word", the run "next" gets a space token first, the run "  next" keeps its spaces,
    // and ", more" drops them and attaches. At the start of the text, or after a space or a break,
    // leading spaces are dropped.
    if (lastCharacter == 0 || juce::CharacterFunctions::isWhitespace(lastCharacter) ||
        (trimmed.isNotEmpty() && hyper_is_attaching(trimmed[0]))) {
        result = trimmed;
    } else {
        result = text;
        const juce::juce_wchar first = text[0];
        // The space takes the new run's font and colour. appendLink records its first token before
        // this call, so this space falls inside the link.
        if (first != 0 && !juce::CharacterFunctions::isWhitespace(first) && !hyper_is_attaching(first))
            textLayout.appendText(" ", font, colour);
    }
    // A run that comes out empty leaves lastCharacter as it was, so the next run is spaced against
    // the text before it.
    if (result.isNotEmpty()) lastCharacter = result.getLastCharacter();
    return result;
}

void HypertextComponent::appendText(const juce::String &text, const juce::Font &font, const juce::Colour &colour) {
    // verifyText must run first because it may add the separating space token itself.
    const juce::String t = verifyText(text, font, colour);
    textLayout.appendText(t, font, colour);
    relayout();
}

void HypertextComponent::appendLink(const juce::String &text, const juce::String &href, const juce::String &title,
                                    const juce::Font &font, const juce::Colour &colour) {
    const int first = textLayout.getTokenCount();
    // Trailing spaces are cut so they never join the link's range; the following run is then
    // spaced by verifyText from the link's last character.
    const juce::String t = verifyText(text.trimCharactersAtEnd(" "), font, colour);
    textLayout.appendText(t, font, colour);
    auto link = std::make_unique<Link>();
    link->href = href;
    link->title = title;
    link->firstToken = first;
    // If nothing was appended, this is first minus one, an empty range.
    link->lastToken = textLayout.getTokenCount() - 1;
    links.push_back(std::move(link));
    relayout();
}

void HypertextComponent::clear() {
    textLayout.clear();
    links.clear();
    // The pressed link points into the links just destroyed. Resetting lastCharacter makes the
    // next run drop its leading spaces as at the start.
    pressedLink = nullptr;
    lastCharacter = 0;
}

void HypertextComponent::setLayoutSuspended(bool suspended) {
    if (layoutSuspended == suspended) return;
    layoutSuspended = suspended;
    // Resuming lays out once to catch up with every append made while suspended.
    if (!suspended) relayout();
}

void HypertextComponent::relayout() {
    if (layoutSuspended || inRelayout) return;
    // setSize below calls resized, which would lay out once more.
    const juce::ScopedValueSetter<bool> guard(inRelayout, true);
    // With a viewport, text wraps to the viewport's width, not the component's own.
    const int width = viewport ? viewport->getWidth() : getWidth();
    textLayout.layout(width - 2 * borderX, justification, false);
    if (viewport) {
        int newWidth = viewport->getWidth();
        // Text taller than the viewport brings a scroll bar, so it is wrapped again narrower by
        // the bar. For example, with a 300x200 viewport and borders of 10, the first pass wraps at
        // 280; if the height plus 20 exceeds 200, the second wraps at 280 minus the bar.
        if (textLayout.getHeight() + 2 * borderY > viewport->getHeight()) {
            const int bar = viewport->getScrollBarThickness();
            textLayout.layout(width - 2 * borderX - bar, justification, false);
            newWidth = viewport->getWidth() - bar;
        }
        // Without a viewport the component keeps its size and is only repainted.
        setSize(newWidth, textLayout.getHeight() + 2 * borderY);
    }
    repaint();
}

HypertextComponent::Link *HypertextComponent::getLinkForToken(int token) const {
    if (token < 0) return nullptr;
    // Links are searched in append order, and a hit of -1 returns null.
    for (const auto &l : links)
        if (token >= l->firstToken && token <= l->lastToken) return l.get();
    return nullptr;
}

bool HypertextComponent::isMouseOverLink(const juce::MouseEvent &e, Link *&link) {
    const juce::Point<int> p = e.getEventRelativeTo(this).getPosition();
    // The borders are subtracted to turn component coordinates into layout coordinates.
    link = getLinkForToken(textLayout.hitTest(p.x - borderX, p.y - borderY));
    return link != nullptr;
}

juce::Rectangle<int> HypertextComponent::getTokenBounds(int token) const {
    if (token < 0 || token >= textLayout.getTokenCount()) return {};
    const HypertextLayout::Token &t = textLayout.getToken(token);
    // The float box is rounded outward so the whole drawn token is covered.
    return juce::Rectangle<float>(t.x + static_cast<float>(borderX), t.y + static_cast<float>(borderY), t.width,
                                  t.lineHeight)
        .getSmallestIntegerContainer();
}

void HypertextComponent::mouseMove(const juce::MouseEvent &e) {
    Link *link = nullptr;
    if (isMouseOverLink(e, link)) {
        setTooltip(link->title);
        setMouseCursor(juce::MouseCursor::PointingHandCursor);
    } else {
        setMouseCursor(juce::MouseCursor::NormalCursor);
        setTooltip({});
    }
}

void HypertextComponent::mouseDown(const juce::MouseEvent &e) {
    Link *link = nullptr;
    if (isMouseOverLink(e, link)) {
        // A click fires only if the press and the release land on this same link.
        pressedLink = link;
        setMouseCursor(juce::MouseCursor::PointingHandCursor);
    } else {
        pressedLink = nullptr;
    }
    setTooltip({});
}

void HypertextComponent::mouseUp(const juce::MouseEvent &e) {
    Link *link = nullptr;
    // Releasing off the link or over another one cancels the click.
    if (!isMouseOverLink(e, link) || link != pressedLink) {
        pressedLink = nullptr;
        return;
    }
    // A listener may delete this component, or clear it and so the link:
    // the target is copied and the component watched.
    juce::String href = link->href;
    juce::Component::SafePointer<HypertextComponent> self(this);
    // Iterating over a copy lets a listener remove itself or others during its callback.
    const juce::Array<Listener *> toCall(listeners);
    for (Listener *l : toCall) {
        if (!self) return;
        // A listener removed by an earlier callback in this loop is not called.
        if (!listeners.contains(l)) continue;
        l->linkClicked(this, href);
    }
    // The member is touched only if no callback deleted the component.
    if (self) pressedLink = nullptr;
}

void HypertextComponent::paint(juce::Graphics &g) {
    // Set before drawing so that tokens with transparent black colour use textColour.
    g.setColour(textColour);
    textLayout.draw(g, borderX, borderY);
}

// When setSize inside relayout triggers this call, the inRelayout guard makes it return at once.
void HypertextComponent::resized() { relayout(); }
