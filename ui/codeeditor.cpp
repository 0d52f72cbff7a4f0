/*
 * The code editor stack. The UI library's editor keeps its caret,
 * selection and drawing; this file adds what it lacks as a subclass: the
 * key map is ours whole (the library's keyPressed is never called), so is
 * the double-click; highlight ranges and the flashed character are painted
 * after the library's paint; the line count and first-line changes are
 * found from the document's insert and delete callbacks and the viewport
 * hook. The library's own gutter is hidden: ours is a sibling, laid out by
 * JedCodeAnnotationComponent.
 *
 * Undo grouping: every event that starts a group begins a new transaction
 * of the document and (re)starts timer 0; when it fires it begins another
 * and restarts, so one undo step never spans more than 600 ms of typing.
 */
#include "ui/codeeditor.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <string>

#include "graphics/jdesktop_x11.h"
#include "runtime/patchertext_internal.h"
#include "ui/codetokenisers.h"

using Position = juce::CodeDocument::Position;

namespace {

// Timer IDs for the library's multi-timer: 0 cuts undo steps, 1 ends a bracket flash.
constexpr int kUndoTimer = 0, kFlashTimer = 1;

// True only when the key query itself succeeds and reports the super key held. A failed query
// reads as "not held". The second out-parameter is not asked for.
bool ask_x_for_super() {
    bool super = false;
    return kivo_x11_query_keys(&super, nullptr) && super;
}

bool is_opening(juce::juce_wchar c) { return c == '(' || c == '[' || c == '{'; }
bool is_closing(juce::juce_wchar c) { return c == ')' || c == ']' || c == '}'; }
// Gives 0 for anything that is not one of the six brackets; partner_position only calls it after
// is_opening or is_closing has matched.
juce::juce_wchar partner_of(juce::juce_wchar c) {
    switch (c) {
    case '(': return ')';
    case ')': return '(';
    case '[': return ']';
    case ']': return '[';
    case '{': return '}';
    case '}': return '{';
    default: return 0;
    }
}

// The partner of the bracket at pos, or pos itself.
Position partner_position(const juce::CodeDocument &doc, const Position &pos) {
    const juce::juce_wchar c = pos.getCharacter();
    // Both finders return pos itself when no partner exists, so callers tell "no match" by
    // comparing the result with pos.
    if (is_opening(c)) return codedocument_findnextmatchingcharacter(doc, pos, partner_of(c), c);
    if (is_closing(c)) return codedocument_findpreviousmatchingcharacter(doc, pos, partner_of(c), c);
    return pos;
}

bool letter_key(const juce::KeyPress &key, char lower) {
    // Lowercasing makes Shift and Caps Lock irrelevant. Codes of 256 and above never count as
    // letters, so a special key whose code would lowercase to a letter is not taken for one.
    const int code = key.getKeyCode();
    return code < 256 && juce::CharacterFunctions::toLowerCase(static_cast<juce::juce_wchar>(code)) == lower;
}

} // namespace

Position codedocument_findnextmatchingcharacter(const juce::CodeDocument &doc, const Position &pos, juce::juce_wchar closing,
                                                juce::juce_wchar opening) {
    // Iterates forward from the opening bracket; skip() steps past that bracket so it does not
    // count as a nested opening.
    juce::CodeDocument::Iterator it(pos);
    it.skip();
    // depth counts unmatched openings of the same kind met on the way. Other bracket kinds are
    // ignored. Example: from 0 in "(a(b)c)", the '(' at 2 raises depth to 1, the ')' at 4 lowers
    // it to 0, and the ')' at 6 is the match.
    int depth = 0;
    // nextChar yields 0 at the document's end, which ends the search.
    for (juce::juce_wchar c = it.nextChar(); c != 0; c = it.nextChar()) {
        if (c == opening) {
            ++depth;
        } else if (c == closing) {
            // nextChar has already advanced past the closing bracket, hence the -1. In the example
            // above, the iterator stands at 7 and 6 is returned.
            if (depth == 0) return Position(doc, it.getPosition() - 1);
            --depth;
        }
    }
    // No partner before the end: the caller gets pos back.
    return pos;
}

Position codedocument_findpreviousmatchingcharacter(const juce::CodeDocument &doc, const Position &pos, juce::juce_wchar opening,
                                                    juce::juce_wchar closing) {
    // Copies all the text from the document's start to pos and scans it backwards, so the
    // character at pos itself is never examined.
    const juce::String before = doc.getTextBetween(Position(doc, 0), pos);
    int depth = 0;
    // Mirror of the forward search: closings raise depth, openings at depth 0 match. Example: for
    // the ')' at 5 in "(a[b])", before is "(a[b]"; the square brackets are ignored, and the '(' at
    // index 0 is returned.
    for (int i = before.length(); --i >= 0;) {
        const juce::juce_wchar c = before[i];
        if (c == closing) {
            ++depth;
        } else if (c == opening) {
            if (depth == 0) return Position(doc, i);
            --depth;
        }
    }
    return pos;
}

// Decodes at most length bytes and stops early at a NUL. Each byte that does not start a valid
// sequence becomes U+FFFD, and decoding resumes at the very next byte. A null pointer gives an
// empty string.
juce::String codeeditor_string_fromutf8(const char *bytes, size_t length) {
    if (!bytes) return {};
    const auto *b = reinterpret_cast<const unsigned char *>(bytes);
    std::u32string out;
    out.reserve(length);
    size_t i = 0;
    while (i < length && b[i]) {
        const unsigned char c = b[i];
        char32_t cp = 0xFFFD;
        size_t n = 1;
        if (c < 0x80) {
            cp = c;
        } else {
            // The lead byte decides the sequence length: C2–DF takes 2, E0–EF takes 3, F0–F4 takes
            // 4. Stray continuation bytes, C0, C1 and F5–FF give 0, which falls through to the
            // replacement character.
            const size_t need = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
            // A sequence cut off by length is not decoded: its lead byte becomes U+FFFD and its
            // remaining bytes are each replaced in turn.
            if (need && i + need <= length) {
                // Keeps the payload bits of the lead byte; 0x7F >> need masks 0x1F, 0x0F or 0x07.
                // Example: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9, which is é.
                char32_t v = c & (0x7F >> need);
                bool ok = true;
                for (size_t k = 1; k < need && ok; ++k) {
                    // Each following byte must have the form 10xxxxxx. A NUL inside the sequence
                    // fails this test, so the outer loop then stops at it.
                    ok = (b[i + k] & 0xC0) == 0x80;
                    v = (v << 6) | (b[i + k] & 0x3F);
                }
                // Overlong forms, surrogates and values past U+10FFFF are damage too.
                static const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
                // Example: E0 80 80 decodes to 0, which is below least[3] = 0x800, so only its
                // first byte is consumed, as U+FFFD.
                if (ok && v >= least[need] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) cp = v, n = need;
            }
        }
        out += cp;
        i += n;
    }
    // The loop never appends code point 0, so the NUL-terminated UTF-32 buffer holds the whole
    // result.
    return juce::String(juce::CharPointer_UTF32(reinterpret_cast<const juce::CharPointer_UTF32::CharType *>(out.c_str())));
}

// Both "\r\n" and a lone "\r" become "\n". Example: "a\r\nb\rc" becomes "a\nb\nc". Text without
// '\r' is returned untouched.
juce::String codeeditor_normalize_linebreaks(const juce::String &text) {
    if (!text.containsChar('\r')) return text;
    // By characters, not bytes, so that text the UI library holds as
    // damaged UTF-8 reads back the same everywhere but at its line breaks.
    std::u32string out;
    out.reserve(static_cast<size_t>(text.length()));
    for (auto p = text.getCharPointer(); !p.isEmpty();) {
        const juce::juce_wchar c = p.getAndAdvance();
        if (c != '\r') {
            out += static_cast<char32_t>(c);
            continue;
        }
        out += U'\n';
        // Consumes the '\n' of a CRLF pair so that the pair yields one line break, not two.
        if (*p == '\n') ++p;
    }
    return juce::String(juce::CharPointer_UTF32(reinterpret_cast<const juce::CharPointer_UTF32::CharType *>(out.c_str())));
}

// Widens each tab to the next multiple of tabSize. Columns count from the string's start, counting
// spaces already inserted. Example with 4: "ab\tc" has its tab at 2, gets 4 - 2 = 2 spaces and
// becomes "ab  c". A non-positive tabSize acts as 1.
juce::String convertTabs(juce::String text, int tabSize) {
    if (tabSize <= 0) tabSize = 1;
    for (int i = text.indexOfChar('\t'); i >= 0; i = text.indexOfChar(i, '\t'))
        text = text.replaceSection(i, 1, juce::String::repeatedString(" ", tabSize - (i % tabSize)));
    return text;
}

// ---- JedCodeEditorComponent

bool (*JedCodeEditorComponent::controlKeyDown)() = &ask_x_for_super;

// The tokeniser pointer is kept for insertNewLine, which auto-indents only when it is non-null.
// The document is borrowed and must outlive this editor.
JedCodeEditorComponent::JedCodeEditorComponent(juce::CodeDocument &doc, juce::CodeTokeniser *t)
    : juce::CodeEditorComponent(doc, t), tokeniser(t) {
    setLineNumbersShown(false);
    // Four columns per tab. The false asks the library to insert tab characters rather than
    // spaces, which the leading-tab count in insertNewLine relies on.
    setTabSize(4, false);
    // Until it has the keyboard focus, the selection shows in grey.
    setColour(juce::CodeEditorComponent::highlightColourId, juce::Colours::lightgrey);
    // Seeds the count that the insert and delete callbacks compare against, so the first edit does
    // not report a change that did not happen.
    lineCount = doc.getNumLines();
    doc.addListener(this);
    // From the start, so that typing into an editor never clicked or keyed
    // otherwise is still grouped into steps of at most 600 ms.
    startTimer(kUndoTimer, 600);
}

JedCodeEditorComponent::~JedCodeEditorComponent() {
    // The document belongs to someone else and may outlive this editor, so the editor must
    // unregister here.
    getDocument().removeListener(this);
    stopTimer(kUndoTimer);
    stopTimer(kFlashTimer);
}

void JedCodeEditorComponent::addListener(JedListener *l) {
    // Null and duplicate listeners are ignored, so each listener is called at most once per
    // notification.
    if (l) jedListeners.addIfNotAlreadyThere(l);
}
void JedCodeEditorComponent::removeListener(JedListener *l) { jedListeners.removeAllInstancesOf(l); }
void JedCodeEditorComponent::addListener(Listener *l) {
    if (l) editorListeners.addIfNotAlreadyThere(l);
}
void JedCodeEditorComponent::removeListener(Listener *l) { editorListeners.removeAllInstancesOf(l); }

// Listeners hear of the change only after the library has applied the font, so any metric they
// read through the editor (character width, line height) is already the new one.
void JedCodeEditorComponent::setFont(const juce::Font &font) {
    juce::CodeEditorComponent::setFont(font);
    // Iterates backwards with a bounds check, so a listener that removes itself, or another
    // listener, during the call neither skips an entry nor indexes past the end.
    for (int i = editorListeners.size(); --i >= 0;)
        if (i < editorListeners.size()) editorListeners[i]->codeEditorFontChanged();
}

void JedCodeEditorComponent::setReadOnly(bool shouldBeReadOnly) {
    // Keeps a local copy because keyMap, the indent commands and insertNewLine test this flag
    // before editing.
    readOnly = shouldBeReadOnly;
    juce::CodeEditorComponent::setReadOnly(shouldBeReadOnly);
}

void JedCodeEditorComponent::notifyFirstLineChanged() {
    for (int i = editorListeners.size(); --i >= 0;)
        if (i < editorListeners.size()) editorListeners[i]->codeEditorFirstLineChanged();
}

// Scrolling and line-count changes both end in the same notification, since either can move which
// document line a screen row shows.
void JedCodeEditorComponent::editorViewportPositionChanged() { notifyFirstLineChanged(); }
void JedCodeEditorComponent::codeDocumentLineCountChanged() { notifyFirstLineChanged(); }

// The count is recomputed after every insert. Only a real change notifies: typing a letter does
// not, while inserting "\n" raises the count by one and does.
void JedCodeEditorComponent::codeDocumentTextInserted(const juce::String &, int) {
    const int n = getDocument().getNumLines();
    if (n != lineCount) lineCount = n, codeDocumentLineCountChanged();
}

// Same check as for inserts, so deleting a line break notifies and deleting within a line does
// not.
void JedCodeEditorComponent::codeDocumentTextDeleted(int, int) {
    const int n = getDocument().getNumLines();
    if (n != lineCount) lineCount = n, codeDocumentLineCountChanged();
}

void JedCodeEditorComponent::startUndoGroup() {
    // Closes the current undo step. The restart postpones the timer's own cut to 600 ms from now.
    getDocument().newTransaction();
    startTimer(kUndoTimer, 600);
}

void JedCodeEditorComponent::timerCallback(int timerID) {
    if (timerID == kUndoTimer) {
        startUndoGroup();
    } else if (timerID == kFlashTimer) {
        // The flash timer fires once; stopping the highlight also stops this timer.
        stopCharacterHighlight();
    }
}

// ---- highlights

void JedCodeEditorComponent::addHighlightRange(int startLine, int startIndex, int endLine, int endIndex) {
    // The library clamps line and index into the document, so stale numbers still give valid
    // positions.
    juce::CodeDocument &doc = getDocument();
    highlightRanges.push_back({Position(doc, startLine, startIndex), Position(doc, endLine, endIndex)});
    // Ranges keep to their text as lines are inserted above them.
    highlightRanges.back().start.setPositionMaintained(true);
    highlightRanges.back().end.setPositionMaintained(true);
}

// Does not repaint; the ranges disappear at the next paint.
void JedCodeEditorComponent::clearHighlightRanges() { highlightRanges.clear(); }

void JedCodeEditorComponent::startCharacterHighlight(const Position &position) {
    // Only one character flashes at a time: starting a new flash ends the previous one first.
    stopCharacterHighlight();
    const int line = position.getLineNumber();
    // Positions outside the visible rows [first, first + lines on screen) are not flashed at all,
    // and no timer starts.
    if (line < getFirstLineOnScreen() || line >= getFirstLineOnScreen() + getNumLinesOnScreen()) return;
    characterHighlight = true;
    characterHighlightLine = line;
    characterHighlightColumn = position.getIndexInLine();
    // After 100 ms the timer callback calls stopCharacterHighlight, which clears the flag and
    // repaints.
    startTimer(kFlashTimer, 100);
    repaint();
}

void JedCodeEditorComponent::stopCharacterHighlight() {
    // The timer is stopped on every call; a repaint is needed only when a flash was actually on
    // screen.
    stopTimer(kFlashTimer);
    if (!characterHighlight) return;
    characterHighlight = false;
    repaint();
}

void JedCodeEditorComponent::paint(juce::Graphics &g) {
    // The overlays are drawn after the library's paint so that they lie on top of its text.
    juce::CodeEditorComponent::paint(g);
    const float cw = getCharWidth();
    const int lh = getLineHeight();
    const int first = getFirstLineOnScreen();
    const juce::CodeDocument &doc = getDocument();
    // The text's left edge, scrolled: where index 0 of any line is drawn.
    const float left = static_cast<float>(getCharacterBounds(Position(doc, first, 0)).getX());
    const float right = static_cast<float>(getWidth());
    // One extra row covers a partly visible last line.
    const int visible = getNumLinesOnScreen() + 1;

    if (!highlightRanges.empty()) {
        juce::RectangleList<float> area;
        for (const auto &r : highlightRanges) {
            const int sl = r.start.getLineNumber(), el = r.end.getLineNumber();
            // Only the rows that are both inside the range and on screen are filled.
            for (int line = std::max(sl, first); line <= el && line < first + visible; ++line) {
                const float y = static_cast<float>((line - first) * lh);
                // The first row of a range starts at its start index, the last row ends at its end
                // index, and rows between span to the right edge. Example with left 10, cw 7 and
                // range (2,3)–(4,1): row 2 runs from 31 to the right edge, row 3 is full, and row
                // 4 runs from 10 to 17.
                const float x0 = line == sl ? left + r.start.getIndexInLine() * cw : left;
                const float x1 = line == el ? left + r.end.getIndexInLine() * cw : right;
                // An empty range on a single row has x1 == x0 and adds nothing.
                if (x1 > x0) area.add(x0, y, x1 - x0, static_cast<float>(lh));
            }
        }
        // The colour comes from the look and feel, so the grey that focusLost sets on this
        // component does not apply to the ranges.
        g.setColour(getLookAndFeel().findColour(juce::CodeEditorComponent::highlightColourId));
        g.fillRectList(area);
    }

    if (characterHighlight) {
        // Rebuilt from the stored line and column, so the character drawn is whatever stands there
        // now.
        const Position pos(doc, characterHighlightLine, characterHighlightColumn);
        const juce::Rectangle<int> cell = getCharacterBounds(pos);
        g.setColour(juce::Colour(244, 123, 41));
        g.fillRect(cell);
        g.setColour(findColour(juce::CodeEditorComponent::defaultTextColourId));
        g.setFont(getFont());
        // The character is redrawn over the filled cell, since the fill covered the library's
        // glyph.
        g.drawText(juce::String::charToString(pos.getCharacter()), cell, juce::Justification::centred, false);
    }
}

void JedCodeEditorComponent::focusGained(FocusChangeType cause) {
    // Removing the component's own colour lets the look and feel's highlight colour show again
    // while focused.
    removeColour(juce::CodeEditorComponent::highlightColourId);
    juce::CodeEditorComponent::focusGained(cause);
    repaint();
}

void JedCodeEditorComponent::focusLost(FocusChangeType cause) {
    setColour(juce::CodeEditorComponent::highlightColourId, juce::Colours::lightgrey);
    juce::CodeEditorComponent::focusLost(cause);
    repaint();
}

// ---- indentation

void JedCodeEditorComponent::indentSelection() {
    // A read-only editor is left unchanged, with no undo cut.
    if (readOnly) return;
    // Starts a fresh undo step, so the indent of all its lines can be undone apart from any typing
    // before it.
    startUndoGroup();
    juce::CodeDocument &doc = getDocument();
    const juce::Range<int> sel = getHighlightedRegion();
    // A caret at the start of a non-empty selection means the selection was made leftwards; this
    // is restored at the end.
    const bool caretAtStart = getCaretPos().getPosition() == sel.getStart() && !sel.isEmpty();
    Position start(doc, sel.getStart()), end(doc, sel.getEnd());
    const int firstLine = start.getLineNumber(), lastLine = end.getLineNumber();
    const int startIndex = start.getIndexInLine(), endIndex = end.getIndexInLine();
    const juce::String tab = tabString();
    indenting = true;
    // Every line from the selection's first to its last gets the tab at column 0, including the
    // last line when the selection ends at its index 0.
    for (int line = firstLine; line <= lastLine; ++line) doc.insertText(Position(doc, line, 0), tab);
    indenting = false;
    // The selection keeps to its text.
    const Position ns(doc, firstLine, startIndex + tab.length()), ne(doc, lastLine, endIndex + tab.length());
    // With no selection, only the caret moves, keeping to the text it was next to.
    if (sel.isEmpty())
        moveCaretTo(ns, false);
    else if (caretAtStart)
        selectRegion(ne, ns);
    else
        selectRegion(ns, ne);
}

void JedCodeEditorComponent::unindentSelection() {
    if (readOnly) return;
    // As with indentSelection, the unindent is one undo step apart from typing before it.
    startUndoGroup();
    juce::CodeDocument &doc = getDocument();
    const juce::Range<int> sel = getHighlightedRegion();
    const bool caretAtStart = getCaretPos().getPosition() == sel.getStart() && !sel.isEmpty();
    Position start(doc, sel.getStart()), end(doc, sel.getEnd());
    const int firstLine = start.getLineNumber(), lastLine = end.getLineNumber();
    int startIndex = start.getIndexInLine(), endIndex = end.getIndexInLine();
    const juce::String tab = tabString();
    indenting = true;
    for (int line = firstLine; line <= lastLine; ++line) {
        const juce::String text = doc.getLine(line);
        int n = 0;
        while (n < tab.length() && n < text.length() && text[n] == tab[n]) ++n;
        // Removes only the leading characters that match the tab string, possibly a partial match;
        // lines that do not start with it are left alone.
        if (n == 0) continue;
        doc.deleteSection(Position(doc, line, 0), Position(doc, line, n));
        // The ends shift left by what their line lost, but never below 0. Example: a start at
        // index 0 stays 0.
        if (line == firstLine) startIndex = std::max(0, startIndex - n);
        if (line == lastLine) endIndex = std::max(0, endIndex - n);
    }
    indenting = false;
    const Position ns(doc, firstLine, startIndex), ne(doc, lastLine, endIndex);
    if (sel.isEmpty())
        moveCaretTo(ns, false);
    else if (caretAtStart)
        selectRegion(ne, ns);
    else
        selectRegion(ns, ne);
}

// ---- text

void JedCodeEditorComponent::insertNewLine(const juce::String &newLine) {
    if (readOnly) return;
    const juce::CodeDocument &doc = getDocument();
    // An empty document, or an editor without a tokeniser, gets a plain line break with no indent.
    if (!doc.getNumLines() || !tokeniser) {
        insertTextAtCaret(newLine);
        return;
    }
    const Position caret = getCaretPos();
    // The line text carries its line break, so for "abc\n" (n = 4) index 3 is the break and counts
    // as the line's end.
    const juce::String line = caret.getLineText();
    const int n = line.length();
    const juce::juce_wchar c = caret.getCharacter();
    // A caret well inside a line just splits it, without any indent.
    if (c != '\n' && c != '\r' && caret.getIndexInLine() < n - 1) {
        insertTextAtCaret(newLine);
        return;
    }
    // The indent is the line's leading tabs plus one for every '{' anywhere on the line; '}'
    // subtracts nothing. Example: "\tif (x) {\n" gives 1 + 1 = 2 tabs.
    int tabs = 0;
    while (tabs < n && line[tabs] == '\t') ++tabs;
    for (int i = 0; i < n; ++i)
        if (line[i] == '{') ++tabs;
    insertTextAtCaret(newLine);
    for (int i = 0; i < tabs; ++i) insertTextAtCaret("\t");
}

void JedCodeEditorComponent::detectToken(Position &start, Position &end) {
    // The flags carry across both scans: once a letter or '_' has been taken, '.' ends the token.
    bool letter = false, underscore = false;
    auto take = [&](juce::juce_wchar c) {
        if (juce::CharacterFunctions::isLetter(c)) return letter = true;
        if (juce::CharacterFunctions::isDigit(c)) return true;
        if (c == '_') return underscore = true;
        // Example: clicking in "foo.bar" stops at the '.', giving "foo". Clicking in "3.14"
        // accepts the '.', since no letter has been seen, giving "3.14".
        return c == '.' && !letter && !underscore;
    };
    const int line = end.getLineNumber();
    // The forward scan keeps to the click's line; character 0 marks the document's end.
    while (end.getLineNumber() == line) {
        const juce::juce_wchar c = end.getCharacter();
        if (c == 0 || !take(c)) break;
        end.moveBy(1);
    }
    // The backward walk starts from the token's end, so characters before the click point are
    // gathered too.
    start = end;
    // Stops at the line's start, so a token never crosses lines.
    while (start.getIndexInLine() > 0) {
        const Position prev = start.movedBy(-1);
        if (!take(prev.getCharacter())) break;
        start = prev;
    }
}

void JedCodeEditorComponent::handlePaste() {
    // The clipboard is read through a "clipboard" object. The object and every handle below are
    // freed on each path out.
    t_object *clip = static_cast<t_object *>(object_new(gensym("nobox"), gensym("clipboard")));
    if (!clip) return;
    t_handle h = sysmem_newhandleclear(1);
    if (!h) {
        object_free(clip);
        return;
    }
    object_method(clip, gensym("getdata"), h, reinterpret_cast<void *>(1L));
    // The answer is NUL-terminated whatever the clipboard wrote.
    const t_ptr_size size = sysmem_handlesize(h);
    juce::String text;
    // The handle is grown by one byte and a NUL written at its end, so the strlen calls below
    // cannot run past the data. This step goes ahead only when the resize returns 0.
    if (size > 0 && sysmem_resizehandle(h, size + 1) == 0) {
        (*h)[size] = 0;
        const char *bytes = *h;
        const long length = static_cast<long>(std::strlen(bytes));
        // Compressed JSON is decompressed first. If decompression fails or gives nothing, the raw
        // bytes are decoded instead.
        if (compression_istextcompressedjson(bytes, length)) {
            t_handle out = sysmem_newhandleclear(1);
            if (out && compression_decompressjson(bytes, length, out) == 0 && *out)
                text = codeeditor_string_fromutf8(*out, std::strlen(*out));
            else
                text = codeeditor_string_fromutf8(bytes, static_cast<size_t>(length));
            if (out) sysmem_freehandle(out);
        } else {
            text = codeeditor_string_fromutf8(bytes, static_cast<size_t>(length));
        }
    }
    sysmem_freehandle(h);
    object_free(clip);
    // An empty clipboard, or a failed read, inserts nothing.
    if (text.isNotEmpty()) insertTextAtCaret(text);
}

// ---- keys

bool JedCodeEditorComponent::keyPressed(const juce::KeyPress &key) {
    // These paths run before keyMap and consume the key, so the library's own paste and Return
    // handling never run for them.
    const juce::ModifierKeys mods = key.getModifiers();
    const bool command = mods.isCommandDown();
    // Command-V and Shift-Insert ask the owner object to "paste", passing this editor. Without an
    // owner the key is still consumed, and nothing is pasted.
    if ((command && letter_key(key, 'v')) ||
        (key.getKeyCode() == juce::KeyPress::insertKey && mods.isShiftDown())) {
        if (owner) {
            t_atom a;
            atom_setobj(&a, this);
            object_method_typed(owner, gensym("paste"), 1, &a, nullptr);
        }
        return true;
    }
    // Command-Return calls evaluate on each JedListener; for a code box that sends "compile".
    if (command && key.getKeyCode() == juce::KeyPress::returnKey) {
        for (int i = jedListeners.size(); --i >= 0;)
            if (i < jedListeners.size()) jedListeners[i]->evaluate();
        return true;
    }
    // The caret offset is recorded so that a change listener hears of caret moves caused by the
    // key.
    const int before = getCaretPos().getPosition();
    // A destroyed owner (Escape closing the window) must not be touched
    // through this editor afterwards.
    juce::Component::SafePointer<juce::Component> alive(this);
    const bool handled = keyMap(key);
    // keyMap may have destroyed this component; nothing of it may be used after that.
    if (!alive) return handled;
    // Escape only cuts an undo step inside keyMap. Here it also tells the owner "finddoneclicked",
    // which may destroy this component, hence the second check.
    if (key.getKeyCode() == juce::KeyPress::escapeKey && owner) object_method(owner, gensym("finddoneclicked"));
    if (!alive) return handled;
    if (getCaretPos().getPosition() != before) sendChangeMessage();
    return handled;
}

void JedCodeEditorComponent::undoOrRedo(bool redo) {
    // The library refuses both while read-only; the document does not.
    if (redo)
        getDocument().redo();
    else
        getDocument().undo();
    // Brings the caret back into view after the document has moved it.
    scrollToKeepCaretOnScreen();
}

// An extending move by the library's rule, then, while the anchor flag is
// on, the selection rebuilt so that its ends never swap.
void JedCodeEditorComponent::extendingMove(const std::function<void()> &move) {
    // The old selection is needed to rebuild the selection after the move.
    const juce::Range<int> sel = getHighlightedRegion();
    move();
    juce::CodeDocument &doc = getDocument();
    const int caret = getCaretPos().getPosition();
    // With the anchor on, movingEndIsStart says which end the caret drags. When the caret crosses
    // the fixed end, the flag flips and the selection grows instead of reversing. Example: [5,10)
    // with the end moving and the caret going to 3 gives s = 3 and the flag set, so the selection
    // becomes [3,10).
    if (selectionAnchor) {
        int s = sel.getStart(), e = sel.getEnd();
        if (movingEndIsStart) {
            if (caret < e) {
                s = caret;
            } else {
                e = caret;
                movingEndIsStart = false;
            }
        } else {
            if (caret > s) {
                e = caret;
            } else {
                s = caret;
                movingEndIsStart = true;
            }
        }
        // The fixed end is the anchor and the caret is the moving end, so the caret stays where
        // the move put it.
        selectRegion(Position(doc, movingEndIsStart ? e : s), Position(doc, caret));
    } else {
        // Without the anchor the library's selection stands; only which end the caret is at is
        // noted, for the next anchored move.
        movingEndIsStart = caret == getHighlightedRegion().getStart() && !getHighlightedRegion().isEmpty();
    }
}

void JedCodeEditorComponent::jumpTo(const Position &pos, bool selecting) {
    // The anchor is forced on only for this jump and then restored, so a selecting jump never
    // reverses the selection.
    const bool was = selectionAnchor;
    selectionAnchor = true;
    if (selecting)
        extendingMove([&] { moveCaretTo(pos, true); });
    else
        moveCaretTo(pos, false);
    selectionAnchor = was;
}

void JedCodeEditorComponent::flashPartner(const Position &bracket) {
    const juce::juce_wchar c = bracket.getCharacter();
    // Unmatched brackets do not flash, because partner_position returns the bracket itself.
    if (!is_opening(c) && !is_closing(c)) return;
    const Position partner = partner_position(getDocument(), bracket);
    if (partner != bracket) startCharacterHighlight(partner);
}

void JedCodeEditorComponent::moveHorizontally(bool left, bool word, bool selecting) {
    // A caret move ends the current undo step, so typing on either side of it undoes separately.
    startUndoGroup();
    const juce::Range<int> sel = getHighlightedRegion();
    juce::CodeDocument &doc = getDocument();
    if (selecting) {
        // Puts the caret on the selection's edge in the direction of travel before extending.
        // Example: [5,10) with Shift-Left puts the caret at 5, and the move gives [4,10). With
        // Shift-Right it goes to 10, giving [5,11).
        if (selectionAnchor && !sel.isEmpty()) {
            movingEndIsStart = left;
            moveCaretTo(Position(doc, left ? sel.getEnd() : sel.getStart()), false);
            moveCaretTo(Position(doc, left ? sel.getStart() : sel.getEnd()), true);
        }
        extendingMove([&] {
            if (left)
                moveCaretLeft(word, true);
            else
                moveCaretRight(word, true);
        });
    } else if (!sel.isEmpty()) {
        // A plain arrow with a selection collapses it to that edge, without moving further.
        moveCaretTo(Position(doc, left ? sel.getStart() : sel.getEnd()), false);
    } else if (left) {
        moveCaretLeft(word, false);
    } else {
        moveCaretRight(word, false);
    }
    // The character just passed over.
    const Position caret = getCaretPos();
    // Flashes the partner of the character just passed: after moving left, the one right of the
    // caret; after moving right, the one left of it.
    if (left)
        flashPartner(caret);
    else if (caret.getPosition() > 0)
        flashPartner(caret.movedBy(-1));
}

bool JedCodeEditorComponent::keyMap(const juce::KeyPress &key) {
    // A mouse selection (drag or double-click) turns the anchor on for this one key. ClearAtEnd
    // resets both flags on every return path, so the effect never outlasts the key.
    if (mouseSelectionMark) selectionAnchor = true;
    struct ClearAtEnd {
        JedCodeEditorComponent &e;
        ~ClearAtEnd() { e.selectionAnchor = e.mouseSelectionMark = false; }
    } clearAtEnd{*this};

    const juce::ModifierKeys mods = key.getModifiers();
    const bool command = mods.isCommandDown(), shift = mods.isShiftDown(), alt = mods.isAltDown();
    const int code = key.getKeyCode();
    juce::CodeDocument &doc = getDocument();
    // The super-key query runs only for these keys, since the && stops before calling
    // controlKeyDown for any other key.
    const bool control = (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey ||
                          code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey ||
                          code == juce::KeyPress::homeKey || code == juce::KeyPress::endKey ||
                          code == juce::KeyPress::backspaceKey || code == juce::KeyPress::deleteKey ||
                          letter_key(key, 'a') || letter_key(key, 'e')) &&
                         controlKeyDown();
    const int line = getCaretPos().getLineNumber();
    // With Shift the move goes through extendingMove; without it, it runs as is.
    auto extend = [&](const std::function<void()> &move) {
        if (shift)
            extendingMove(move);
        else
            move();
    };

    // Backspace and Delete are consumed even when read-only, so the library never acts on them.
    // Control or Alt deletes by word.
    if (code == juce::KeyPress::backspaceKey) {
        if (!readOnly) deleteBackwards(control || alt);
        return true;
    }
    if (code == juce::KeyPress::deleteKey) {
        if (!readOnly) deleteForwards(control || alt);
        return true;
    }
    if (code == juce::KeyPress::upKey) {
        // Super-Up and Super-Down scroll the view without moving the caret.
        if (control && !shift) return scrollDown();
        // Command-Up and Command-Down jump to the document's start or end; the library clamps
        // INT_MAX to the last position.
        if (command) return jumpTo(Position(doc, 0, 0), shift), true;
        extend([&] { moveCaretUp(shift); });
        return true;
    }
    if (code == juce::KeyPress::downKey) {
        if (control && !shift) return scrollUp();
        if (command) return jumpTo(Position(doc, INT_MAX, INT_MAX), shift), true;
        extend([&] { moveCaretDown(shift); });
        return true;
    }
    if (code == juce::KeyPress::leftKey) {
        if (command) return jumpTo(Position(doc, line, 0), shift), true;
        // Control or Alt makes the horizontal move go by word.
        moveHorizontally(true, control || alt, shift);
        return true;
    }
    if (code == juce::KeyPress::rightKey) {
        if (command) return jumpTo(Position(doc, line, INT_MAX), shift), true;
        moveHorizontally(false, control || alt, shift);
        return true;
    }
    if (code == juce::KeyPress::homeKey) {
        // Home and End go to the line's ends, or with Control or Alt to the document's ends;
        // INT_MAX is clamped by the library.
        const Position to = (control || alt) ? Position(doc, 0, 0) : Position(doc, line, 0);
        extend([&] { moveCaretTo(to, shift); });
        return true;
    }
    if (code == juce::KeyPress::endKey) {
        const Position to = (control || alt) ? Position(doc, INT_MAX, INT_MAX) : Position(doc, line, INT_MAX);
        extend([&] { moveCaretTo(to, shift); });
        return true;
    }
    if (code == juce::KeyPress::pageUpKey) {
        extend([&] { pageUp(shift); });
        return true;
    }
    if (code == juce::KeyPress::pageDownKey) {
        extend([&] { pageDown(shift); });
        return true;
    }
    if (command && !alt) {
        if (letter_key(key, 'c')) return copyToClipboard();
        // Cut in a read-only editor only copies.
        if (letter_key(key, 'x')) return readOnly ? copyToClipboard() : cutToClipboard();
        // Command-Z undoes, Shift-Command-Z and Command-Y redo; all of these work even when
        // read-only.
        if (letter_key(key, 'z')) return undoOrRedo(shift), true;
        if (letter_key(key, 'y')) return undoOrRedo(true), true;
        if (letter_key(key, 'a')) return selectAll();
        // The brackets are matched by key code or by typed character, and either one triggers the
        // command.
        if (code == ']' || key.getTextCharacter() == ']') return indentSelection(), true;
        if (code == '[' || key.getTextCharacter() == '[') return unindentSelection(), true;
    }
    // Super-A and Super-E jump to the line's start and end, with Shift selecting.
    if (control && (letter_key(key, 'e') || letter_key(key, 'a'))) {
        jumpTo(Position(doc, line, letter_key(key, 'e') ? INT_MAX : 0), shift);
        return true;
    }
    if (code == juce::KeyPress::tabKey || key.getTextCharacter() == '\t') {
        // Tab is consumed even when read-only, so keyboard focus never moves on it.
        if (!readOnly) insertTabAtCaret();
        return true;
    }
    if (code == juce::KeyPress::returnKey) {
        // Cuts an undo step before the line break, so each line break can be undone apart from the
        // typing before it.
        startUndoGroup();
        insertNewLine(doc.getNewLineCharacters());
        return true;
    }
    if (code == juce::KeyPress::escapeKey) {
        // Escape only cuts an undo step here; keyPressed then tells the owner.
        startUndoGroup();
        return true;
    }
    // Command keys not in the map belong to the window's menus.
    if (!command && key.getTextCharacter() > 31 && key.getTextCharacter() != 127) {
        // Control characters and DEL (127) are never inserted.
        insertTextAtCaret(juce::String::charToString(key.getTextCharacter()));
        return true;
    }
    // Returning false leaves the key to the parent components.
    return false;
}

// ---- mouse

void JedCodeEditorComponent::mouseDown(const juce::MouseEvent &e) {
    // A press a patcher's box hands on (a code box in an unlocked view) has
    // not passed the library's focus rule: the editor takes the keys itself.
    if (isShowing() && getWantsKeyboardFocus() && !hasKeyboardFocus(false)) grabKeyboardFocus();
    // The library places the caret or selection first; the undo cut follows, so a click that moves
    // the caret ends the current step.
    juce::CodeEditorComponent::mouseDown(e);
    startUndoGroup();
}

void JedCodeEditorComponent::mouseDrag(const juce::MouseEvent &e) {
    juce::CodeEditorComponent::mouseDrag(e);
    // A popup-menu drag sets no mark; other drags do, so the next Shift key extends from the mouse
    // selection with the anchor on.
    if (!e.mods.isPopupMenu()) mouseSelectionMark = true;
}

void JedCodeEditorComponent::mouseUp(const juce::MouseEvent &e) {
    juce::CodeEditorComponent::mouseUp(e);
    startUndoGroup();
}

void JedCodeEditorComponent::mouseDoubleClick(const juce::MouseEvent &e) {
    juce::CodeDocument &doc = getDocument();
    // Three or more clicks select the whole line including its break. On the last line, line + 1
    // is clamped back to the same line, so the selection ends at that line's end.
    const Position at = getPositionAt(e.x, e.y);
    Position start(at), end(at);
    if (e.getNumberOfClicks() > 2) {
        start = Position(doc, at.getLineNumber(), 0);
        end = Position(doc, at.getLineNumber() + 1, 0);
        if (end.getLineNumber() == at.getLineNumber()) end = Position(doc, at.getLineNumber(), INT_MAX);
    } else {
        const juce::juce_wchar c = at.getCharacter();
        // On a bracket, the selection spans through its partner, both brackets included. Example:
        // in "(ab)", clicking the ')' at 3 finds the partner at 0 and selects 0 to 4.
        if (is_opening(c) || is_closing(c)) {
            const Position partner = partner_position(doc, at);
            if (partner != at) {
                start = is_opening(c) ? at : partner;
                end = (is_opening(c) ? partner : at).movedBy(1);
            }
        } else {
            detectToken(start, end);
        }
    }
    // The caret ends at the selection's start.
    selectRegion(end, start);
    // Sets the mark, as a drag does, so the next Shift key extends from this selection with the
    // anchor on.
    mouseSelectionMark = true;
}

// ---- the gutter

JedLineNumberComponent::JedLineNumberComponent(JedCodeEditorComponent &e) : editor(e) {
    // The gutter never takes the mouse; clicks pass to what lies beneath it.
    setInterceptsMouseClicks(false, false);
    editor.addListener(this);
}

JedLineNumberComponent::~JedLineNumberComponent() { editor.removeListener(this); }

int JedLineNumberComponent::determineWidth() {
    const int top = editor.getFirstLineOnScreen() + editor.getNumLinesOnScreen() + 2;
    // digits is stored for paint, so paint right-aligns against the width computed here.
    digits = std::max(4, juce::String(top).length());
    return juce::roundToInt(digits * editor.getCharWidth() + 8.0f);
}

void JedLineNumberComponent::paint(juce::Graphics &g) {
    g.fillAll(juce::Colour(230, 230, 230));
    g.setColour(juce::Colours::black);
    g.drawVerticalLine(getWidth() - 1, 0.0f, static_cast<float>(getHeight()));
    const juce::Font font = editor.getFont();
    g.setFont(font);
    g.setColour(juce::Colour(130, 130, 130));
    const int first = editor.getFirstLineOnScreen();
    const int lh = editor.getLineHeight();
    const float cw = editor.getCharWidth();
    // One extra row covers a partly visible line. The floor of 1 makes an empty document still
    // show "1".
    const int last = std::max(1, std::min(editor.getDocument().getNumLines(), first + editor.getNumLinesOnScreen() + 1));
    for (int i = first; i < last; ++i) {
        const juce::String number(i + 1);
        // Right-aligned: the number is padded by its missing digits plus 4 pixels. Example: digits
        // 4 and "12" give x = 2 × cw + 4.
        const int x = juce::roundToInt((digits - number.length()) * cw + 4.0f);
        // Rows are line-height steps from the first visible line, with the font's ascent as the
        // baseline.
        const float baseline = font.getAscent() + static_cast<float>((i - first) * lh);
        g.drawSingleLineText(number, x, juce::roundToInt(baseline));
    }
}

// ---- annotations

JedCodeAnnotationButtonComponent::JedCodeAnnotationButtonComponent(JedCodeAnnotation &a) : annotation(a) {
    // Kept above the editor, so it stays visible and clickable over the text.
    setAlwaysOnTop(true);
}

void JedCodeAnnotationButtonComponent::paint(juce::Graphics &g) {
    g.setColour(juce::Colour(255, 35, 35));
    g.fillEllipse(getLocalBounds().toFloat().reduced(1.0f));
    const juce::Font font = annotation.owner.getEditor().getFont();
    g.setFont(font);
    g.setColour(juce::Colour(224, 255, 255));
    // The mark is centred horizontally by its measured width.
    const int w = font.getStringWidth("!");
    g.drawSingleLineText("!", (getWidth() - w) / 2, juce::roundToInt(font.getAscent() + 1.0f));
}

void JedCodeAnnotationButtonComponent::mouseUp(const juce::MouseEvent &e) {
    // A release outside the button, after a press that dragged off it, does not toggle.
    if (!getLocalBounds().contains(e.getPosition())) return;
    expanded = !expanded;
    // The line overlay paints only while the button is expanded, so it must repaint on each
    // toggle.
    if (annotation.lineComponent) annotation.lineComponent->repaint();
}

JedCodeAnnotationLineComponent::JedCodeAnnotationLineComponent(JedCodeAnnotation &a) : annotation(a) {
    setAlwaysOnTop(true);
    // The overlay lies over the editor but lets clicks through to it.
    setInterceptsMouseClicks(false, false);
}

void JedCodeAnnotationLineComponent::paint(juce::Graphics &g) {
    if (!annotation.button || !annotation.button->expanded) return;
    JedCodeEditorComponent &editor = annotation.owner.getEditor();
    juce::CodeDocument &doc = editor.getDocument();
    const juce::String lineText =
        doc.getLine(annotation.line - 1).trimCharactersAtEnd("\r\n");
    // Tabs are widened first, so the message starts after the text as it is drawn. Example: "\tx =
    // 1" with tab size 4 is 9 columns, giving x = 11 × cw + 4.
    const int n = convertTabs(lineText, editor.getTabSize()).length();
    const juce::String &text = annotation.showDescription ? annotation.description : annotation.message;
    const int x = juce::roundToInt(editor.getCharWidth() * static_cast<float>(n + 2)) + 4;
    g.setColour(juce::Colour(30, 30, 30));
    g.setFont(editor.getFont());
    // The message is skipped when the line's text already reaches past the width; otherwise it is
    // fitted to one line, narrowed to at most 85%.
    if (x < getWidth())
        g.drawFittedText(text, x, 0, getWidth() - x, getHeight(), juce::Justification::centredRight, 1, 0.85f);
    // The gradient is filled over the whole row after the text.
    juce::ColourGradient grad(juce::Colours::white.withAlpha(static_cast<juce::uint8>(204)), 0.0f, 0.0f,
                              juce::Colour(46, 46, 46).withAlpha(static_cast<juce::uint8>(25)), 0.0f,
                              static_cast<float>(getHeight()), false);
    grad.addColour(0.48, juce::Colour(193, 193, 193).withAlpha(static_cast<juce::uint8>(38)));
    grad.addColour(0.52, juce::Colour(46, 46, 46).withAlpha(static_cast<juce::uint8>(25)));
    g.setGradientFill(grad);
    g.fillAll();
    g.setColour(juce::Colour(229, 229, 229));
    g.drawHorizontalLine(0, 0.0f, static_cast<float>(getWidth()));
    g.setColour(juce::Colour(209, 209, 209));
    g.drawHorizontalLine(getHeight() - 1, 0.0f, static_cast<float>(getWidth()));
}

JedCodeAnnotation::JedCodeAnnotation(JedCodeAnnotationComponent &o, AnnotationType t, const juce::String &m,
                                     int l, int c)
    : owner(o), button(std::make_unique<JedCodeAnnotationButtonComponent>(*this)),
      lineComponent(std::make_unique<JedCodeAnnotationLineComponent>(*this)), type(t), message(m), line(l),
      column(c) {
    // Registers with the editor, so that scrolls and layout changes can reach the annotation; it
    // unregisters in its destructor.
    owner.getEditor().addListener(this);
}

JedCodeAnnotation::~JedCodeAnnotation() { owner.getEditor().removeListener(this); }

void JedCodeAnnotation::updateComponents() {
    JedCodeEditorComponent &editor = owner.getEditor();
    const int h = editor.getLineHeight();
    // f is the first visible line counted from 1, which matches the annotation's 1-based line.
    const int f = editor.getFirstLineOnScreen() + 1;
    const int lastShown = std::min(editor.getDocument().getNumLines(), f + editor.getNumLinesOnScreen());
    if (f <= line && line <= lastShown) {
        const int y = (line - f) * h;
        // The button sits at x 4 in this component's space, over the gutter; the overlay covers
        // exactly the editor's span.
        button->setBounds(4, y, h, h);
        lineComponent->setBounds(editor.getX(), y, editor.getWidth(), h);
        button->setVisible(true);
        lineComponent->setVisible(true);
        button->repaint();
        lineComponent->repaint();
    } else {
        button->setVisible(false);
        lineComponent->setVisible(false);
    }
}

JedCodeAnnotationComponent::JedCodeAnnotationComponent(juce::CodeDocument &document, juce::CodeTokeniser *tokeniser)
    : editor(std::make_unique<JedCodeEditorComponent>(document, tokeniser)),
      gutter(std::make_unique<JedLineNumberComponent>(*editor)) {
    // The editor and the gutter are siblings; resized places them side by side.
    addAndMakeVisible(*editor);
    addAndMakeVisible(*gutter);
    editor->addListener(this);
}

JedCodeAnnotationComponent::~JedCodeAnnotationComponent() {
    // Teardown order matters: annotations and then the gutter each unregister from the editor, so
    // all of them must go while the editor still exists.
    annotations.clear();
    editor->removeListener(this);
    gutter.reset();
    editor.reset();
}

JedCodeAnnotation *JedCodeAnnotationComponent::addAnnotation(JedCodeAnnotation::AnnotationType type,
                                                             const juce::String &message, int line, int column) {
    // The annotation is owned by the array. The returned pointer becomes invalid after
    // clearAnnotations or destruction.
    auto *a = annotations.add(new JedCodeAnnotation(*this, type, message, line, column));
    // Added hidden; updateComponents alone decides whether they show.
    addChildComponent(*a->button);
    addChildComponent(*a->lineComponent);
    a->updateComponents();
    return a;
}

// Deleting the annotations also deletes their button and overlay components.
void JedCodeAnnotationComponent::clearAnnotations() { annotations.clear(); }

void JedCodeAnnotationComponent::updateAnnotations() {
    for (auto *a : annotations) a->updateComponents();
}

void JedCodeAnnotationComponent::resized() {
    // The gutter's width depends on the visible line numbers; the editor takes the rest, never a
    // negative width.
    const int w = gutter->determineWidth();
    gutter->setBounds(0, 0, w, getHeight());
    editor->setBounds(w, 0, std::max(0, getWidth() - w), getHeight());
    // A new size changes the rows on screen, so the annotations are placed again.
    updateAnnotations();
}

void JedCodeAnnotationComponent::codeEditorFontChanged() {
    // A new font changes the character width and line height, which the gutter width and
    // annotation rows both depend on.
    resized();
    repaint();
}

namespace {

// A number from an error report, clamped to int; anything else is the default.
int number_of(t_dictionary *d, const char *key, int absent) {
    t_atom a;
    // A missing key or a type other than long or float gives the default.
    if (dictionary_getatom(d, gensym(key), &a) != 0) return absent;
    double v;
    if (atom_gettype(&a) == AT_LONG)
        v = static_cast<double>(atom_getlong(&a));
    else if (atom_gettype(&a) == AT_FLOAT)
        v = atom_getfloat(&a);
    else
        return absent;
    // v == v is false only for NaN, which also gives the default.
    if (!(v == v)) return absent;
    // Clamped, then truncated toward zero. Example: 3.9 gives 3, and 1e12 gives INT_MAX.
    return static_cast<int>(std::clamp(v, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

} // namespace

JedCodeAnnotation *annotation_component_add_annotation_to_editor(JedCodeAnnotationComponent *c, t_dictionary *d) {
    if (!c || !d) return nullptr;
    // Only the symbol "warning" makes a warning; any other type, or none, makes an error.
    t_symbol *type = gensym("");
    dictionary_getsym(d, gensym("type"), &type);
    const int line = number_of(d, "line", 1), col = number_of(d, "col", -1);
    const char *msg = nullptr;
    dictionary_getstring(d, gensym("msg"), &msg);
    const auto kind = type == gensym("warning") ? JedCodeAnnotation::warning : JedCodeAnnotation::error;
    // A missing "msg" gives an empty message; the text is decoded like the clipboard, with damaged
    // bytes replaced.
    JedCodeAnnotation *a = c->addAnnotation(kind, codeeditor_string_fromutf8(msg, msg ? std::strlen(msg) : 0), line, col);
    const char *description = nullptr;
    // A non-empty description is shown in place of the message; the components are updated again
    // so the change appears at once.
    if (dictionary_getstring(d, gensym("description"), &description) == 0 && description && *description) {
        a->description = codeeditor_string_fromutf8(description, std::strlen(description));
        a->showDescription = true;
        a->updateComponents();
    }
    return a;
}

// ---- JedTextEditor

JedTextEditor::JedTextEditor(t_object *o) : owner(o) {
    // The tokeniser follows the owner's "syntax" attribute. With no owner or no syntax,
    // syntax_maketokeniser receives a null name.
    t_symbol *syntax = owner ? object_attr_getsym(owner, gensym("syntax")) : nullptr;
    tokeniser = syntax_maketokeniser(syntax ? syntax->name : nullptr);
    annotationComponent = std::make_unique<JedCodeAnnotationComponent>(document, tokeniser.get());
    // The editor needs the owner, so paste and Escape can message it.
    annotationComponent->getEditor().owner = owner;
    // Each document change ends in documentChanged, which keeps "dirty" in step.
    document.addListener(this);
}

JedTextEditor::~JedTextEditor() {
    // The document is unregistered first, and the editor goes before the tokeniser it borrows.
    document.removeListener(this);
    annotationComponent.reset();
    tokeniser.reset();
}

void JedTextEditor::setText(const juce::String &text, bool, bool resetHistory) {
    const char *raw = text.toRawUTF8();
    const size_t bytes = text.getNumBytesAsUTF8();
    // Valid UTF-8 is taken as is; otherwise the raw bytes are decoded again with damaged bytes
    // replaced. The byte count is clamped to fit the int parameter.
    if (juce::CharPointer_UTF8::isValidString(raw, static_cast<int>(std::min<size_t>(bytes, INT_MAX))))
        document.replaceAllContent(text);
    else
        document.replaceAllContent(codeeditor_string_fromutf8(raw, bytes));
    // A fresh load has nothing to undo, and its state counts as saved, so "dirty" is cleared.
    if (resetHistory) {
        document.clearUndoHistory();
        document.setSavePoint();
        if (owner) object_attr_setchar(owner, gensym("dirty"), 0);
    }
    // Every load puts the caret at the start.
    setCaretPosition(0);
}

void JedTextEditor::normalize() {
    const juce::String all = document.getAllContent();
    const juce::String text = codeeditor_normalize_linebreaks(all);
    // Only changed text is replaced, so normalizing clean text adds no undo step.
    if (text != all) {
        // The transactions on both sides make the replacement its own undo step.
        document.newTransaction();
        document.replaceAllContent(text);
        document.newTransaction();
    }
    setCaretPosition(0);
}

void JedTextEditor::setCaretPosition(int offset) {
    getEditor().moveCaretTo(juce::CodeDocument::Position(document, offset), false);
}

void JedTextEditor::documentChanged() {
    // "dirty" follows the save point, so undoing back to it clears the flag again.
    if (owner) object_attr_setchar(owner, gensym("dirty"), document.hasChangedSinceSavePoint() ? 1 : 0);
}
