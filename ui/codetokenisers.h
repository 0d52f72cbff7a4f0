/*
 * The tokenisers that colour the code editors' text (JavaScript, the
 * expression language of the code-generation patchers, Lua), the colour
 * table they share, and the function-name lists that objects fill through
 * syntax_addtoken (kivo/syntax.h).
 *
 * Invariants:
 * - every readNextToken consumes at least one character unless the text has
 *   ended, so an editor's line loop always advances;
 * - a token never runs past the end of the text: an unterminated string,
 *   comment or long bracket ends there;
 * - the tokenisers keep no state of their own; the six name lists are
 *   process-wide, only grow, and are read and written on the main thread.
 *
 * Includes: the UI library (juce_gui_extra), kivo/ (C). Main thread only.
 */
#ifndef KIVO_UI_CODETOKENISERS_H
#define KIVO_UI_CODETOKENISERS_H

#include <memory>

#include <juce_gui_extra/juce_gui_extra.h>

#include "kivo/syntax.h"

// The 13 colours of the token types, indexed by type; black outside 0..12.
KIVO_INTERNAL juce::Colour syntax_getcolor(int type);

// The colours of the three tokenisers' token types (the type numbers are
// also the indices of syntax_getcolor).
enum SyntaxTokenType {
    syntaxError = 0,
    syntaxComment,
    syntaxKeyword,
    syntaxIdentifier,
    syntaxInteger,
    syntaxFloat,
    syntaxString,
    syntaxOperator,
    syntaxBracket,
    syntaxPunctuation,
    syntaxCoreFunction,
    syntaxUserFunction,
    syntaxNamedConstant,
};

class KIVO_INTERNAL JSCodeTokeniser : public juce::CodeTokeniser {
public:
    int readNextToken(juce::CodeDocument::Iterator &source) override;
    juce::CodeEditorComponent::ColourScheme getDefaultColourScheme() override;
    juce::StringArray getTokenTypes() const;
    juce::Colour getDefaultColour(int tokenType) const { return syntax_getcolor(tokenType); }
    // kind 0: a core function; otherwise one of an object's functions.
    static void addFunctionName(const juce::String &name, int kind);
};

class KIVO_INTERNAL ExprCodeTokeniser : public juce::CodeTokeniser {
public:
    int readNextToken(juce::CodeDocument::Iterator &source) override;
    juce::CodeEditorComponent::ColourScheme getDefaultColourScheme() override;
    juce::StringArray getTokenTypes() const;
    juce::Colour getDefaultColour(int tokenType) const { return syntax_getcolor(tokenType); }
    static void addFunctionName(const juce::String &name, int kind);
};

class KIVO_INTERNAL LuaCodeTokeniser : public juce::CodeTokeniser {
public:
    int readNextToken(juce::CodeDocument::Iterator &source) override;
    juce::CodeEditorComponent::ColourScheme getDefaultColourScheme() override;
    juce::StringArray getTokenTypes() const;
    juce::Colour getDefaultColour(int tokenType) const { return syntax_getcolor(tokenType); }
    static void addFunctionName(const juce::String &name, int kind);
};

// The tokeniser of an editor whose owner has this "syntax" (".cpp", ".js",
// ".quibexpr", ".lua"); null for plain text. The caller owns it.
KIVO_INTERNAL std::unique_ptr<juce::CodeTokeniser> syntax_maketokeniser(const char *syntax);

#endif
