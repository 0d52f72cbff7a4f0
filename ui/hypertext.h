/*
 * Flowing rich text with links: a token layout (HypertextLayout) and the
 * component that shows it (HypertextComponent).
 *
 * The UI library's own TextLayout keeps no tokens a caller can count or
 * hit-test and no colour per word, so the layout here is our own: text is
 * split into tokens (words, runs of white space, line breaks), each keeping
 * its font, colour and measured width, and `layout` only places them.
 * Measuring happens once per append; re-laying out to another width is a
 * walk over the tokens.
 *
 * Invariants:
 *   - a token is never empty; a line-break token holds exactly "\n", "\r"
 *     or "\r\n";
 *   - every Link's first..last token range lies inside the token list;
 *     clear() drops links and tokens together;
 *   - positions are those of the last layout() (HypertextComponent keeps
 *     them current after each append unless layout is suspended).
 *
 * Ownership: the component owns its layout and its links; listeners are
 * not owned and must remove themselves before they go.
 *
 * Includes: the UI library, ui/leak_detector.h. Main thread only.
 */
#ifndef KIVO_UI_HYPERTEXT_H
#define KIVO_UI_HYPERTEXT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "kivo/export.h"
#include "ui/leak_detector.h"

#include <memory>
#include <vector>

class KIVO_INTERNAL HypertextLayout {
public:
    struct Token {
        juce::String text;
        juce::Font font;
        juce::Colour colour;
        float width = 0;      // of the whole text in its font
        float height = 0;     // the font's height
        float x = 0, y = 0;   // from the last layout()
        float lineHeight = 0; // of the line it was placed on
        bool isWhitespace = false;
        bool isNewLine = false;
    };

    // Splits the text into tokens: runs of non-space characters, runs of
    // white space (kept inside the neighbouring words when the font is
    // underlined, so that the underline runs on), every line break alone,
    // and a new token at every character at or above 256.
    void appendText(const juce::String &text, const juce::Font &font, juce::Colour colour);
    void clear();
    int getTokenCount() const { return static_cast<int>(tokens.size()); }
    const Token &getToken(int index) const { return tokens[static_cast<size_t>(index)]; }

    // Places the tokens in lines no wider than maximumWidth (a word wider
    // than that stands alone). Lines are aligned against the widest line.
    void layout(int maximumWidth, juce::Justification justification, bool attemptToBalanceLineLengths = false);
    int getWidth() const { return juce::roundToInt(totalWidth); }
    int getHeight() const { return juce::roundToInt(totalHeight); }
    // The first token whose box holds the point (edges included), or -1.
    int hitTest(int x, int y) const;
    // Tokens with a transparent black colour take the context's colour.
    void draw(juce::Graphics &g, int x, int y) const;

private:
    void addToken(const juce::String &text, const juce::Font &font, juce::Colour colour, bool whitespace,
                  bool newline);

    std::vector<Token> tokens;
    float totalWidth = 0, totalHeight = 0;
};

class KIVO_INTERNAL HypertextComponent : public juce::Component, public juce::SettableTooltipClient {
public:
    struct Link {
        virtual ~Link() = default;
        juce::String href;
        juce::String title;
        int firstToken = 0;
        int lastToken = -1; // inclusive
    };

    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void linkClicked(HypertextComponent *, juce::String &href) = 0;
        virtual void mouseOverLink(HypertextComponent *, juce::String &) {}
    };

    // The viewport (may be null, not owned) is the one that shows this
    // component; with one, the component sizes itself to its text.
    explicit HypertextComponent(juce::Viewport *viewport);
    ~HypertextComponent() override;

    void addLinkListener(Listener *listener);
    void removeLinkListener(Listener *listener);

    void setJustification(const juce::Justification &justification);
    juce::Justification getJustification() const { return justification; }
    void setBorder(int x, int y);
    int getBorderX() const { return borderX; }
    int getBorderY() const { return borderY; }

    void appendText(const juce::String &text, const juce::Font &font, const juce::Colour &colour);
    void appendLink(const juce::String &text, const juce::String &href, const juce::String &title,
                    const juce::Font &font, const juce::Colour &colour);
    // Drops every token and link; neither re-lays out nor repaints.
    void clear();
    // Wraps the text again to the current width and repaints.
    void relayout();
    // While suspended, appends only collect tokens; resuming lays out once.
    // A whole parse is laid out at its end instead of after every append.
    void setLayoutSuspended(bool suspended);

    bool isMouseOverLink(const juce::MouseEvent &e, Link *&link);
    // The link whose tokens hold the token, or null.
    Link *getLinkForToken(int token) const;
    // The spacing rule between runs; may append a space token itself and
    // answers the text to append.
    juce::String verifyText(const juce::String &text, const juce::Font &font, const juce::Colour &colour);

    const HypertextLayout &getTextLayout() const { return textLayout; }
    int getNumLinks() const { return static_cast<int>(links.size()); }
    const Link &getLink(int index) const { return *links[static_cast<size_t>(index)]; }
    // Where a token was drawn, in this component's coordinates.
    juce::Rectangle<int> getTokenBounds(int token) const;

    void setTextColour(juce::Colour colour) { textColour = colour; }
    int getDelayBeforeTipAppears() const { return 0; }

    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &) override {}
    void mouseExit(const juce::MouseEvent &) override {}
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &) override {}
    void mouseUp(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;
    void resized() override;

private:
    std::vector<std::unique_ptr<Link>> links;
    HypertextLayout textLayout;
    juce::Array<Listener *> listeners;
    juce::Colour textColour{juce::Colours::black};
    juce::Justification justification{juce::Justification::centredLeft};
    Link *pressedLink = nullptr;
    juce::Viewport *viewport;
    int borderX = 0, borderY = 0;
    juce::juce_wchar lastCharacter = 0;
    bool layoutSuspended = false;
    bool inRelayout = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(HypertextComponent)
};

#endif
