/*
 * The code tokenisers. Each call reads one token from the iterator and
 * answers its type; the editor calls it line by line, carrying the
 * iterator across lines, so a comment or string may span lines.
 *
 * Identifiers are classified without building a juce::String: their first
 * 16 characters are gathered as UTF-8 in a small buffer, which is all any
 * keyword, constant or function name can use (longer ones are plain
 * identifiers whatever they spell).
 */
#include "ui/codetokenisers.h"

#include <array>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

namespace {

using Iter = juce::CodeDocument::Iterator;

// Indexed by the token type numbers the tokenisers answer, 0 to 12; syntax_getcolor guards the
// range and scheme_of hands each named token type the entry at its own position.
const juce::Colour kSyntaxColours[13] = {
    juce::Colour(204, 0, 0),    juce::Colour(12, 127, 61),  juce::Colour(190, 35, 13),
    juce::Colour(0, 0, 0),      juce::Colour(27, 57, 245),  juce::Colour(27, 57, 245),
    juce::Colour(154, 50, 210), juce::Colour(0, 0, 0),      juce::Colour(0, 0, 0),
    juce::Colour(0, 0, 0),      juce::Colour(0, 0, 156),    juce::Colour(242, 5, 159),
    juce::Colour(0, 109, 255),
};

// A name list: ordered for transparent lookup by a string_view.
using NameList = std::set<std::string, std::less<>>;

// Names added with kind 0 go to core and any other kind to user; lookups check core first, so a
// name in both lists shows as a core function.
struct NameLists {
    NameList core, user;
};

// Function-local statics: each language has one pair of lists, built on first use and shared by
// every tokeniser of that language, since addFunctionName is static.
NameLists &js_names() {
    static NameLists lists;
    return lists;
}
NameLists &expr_names() {
    static NameLists lists;
    return lists;
}
NameLists &lua_names() {
    static NameLists lists;
    return lists;
}

// Empty names are dropped; a repeated name collapses into the set's single entry.
void add_name(NameLists &lists, const juce::String &name, int kind) {
    if (name.isEmpty()) return;
    (kind ? lists.user : lists.core).insert(name.toStdString());
}

bool is_digit(juce::juce_wchar c) { return c >= '0' && c <= '9'; }
bool is_hex(juce::juce_wchar c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// ASCII is tested directly; other code points go to the library's letter test, so accented letters
// can form identifiers.
bool is_letter(juce::juce_wchar c) {
    if (c < 128) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return juce::CharacterFunctions::isLetter(c);
}
bool is_letter_or_digit(juce::juce_wchar c) { return is_digit(c) || is_letter(c); }
// '@' and '_' may start an identifier, so "@foo" and "_x1" are each read as one identifier token.
bool is_ident_start(juce::juce_wchar c) { return is_letter(c) || c == '@' || c == '_'; }
bool is_ident_char(juce::juce_wchar c) { return is_ident_start(c) || is_digit(c); }

void skip_digits(Iter &s) {
    while (is_digit(s.peekNextChar())) s.skip();
}

// An optional one-letter suffix, and nothing that could continue a number.
bool suffix_ok(Iter &s) {
    // Takes at most one of l, L, u, U and then fails if a letter or digit follows: "12L" succeeds,
    // "12LL" and "12abc" fail.
    const juce::juce_wchar c = s.peekNextChar();
    if (c == 'l' || c == 'L' || c == 'u' || c == 'U') s.skip();
    return !is_letter_or_digit(s.peekNextChar());
}

// The shared number rule. On success the number is consumed and its type
// answered; on failure the iterator is where it started and -1 answered.
int read_number(Iter &s) {
    // Tries float, hexadecimal, octal and decimal in that order, restoring the iterator between
    // attempts: "0x1F" fails as a float (no point, exponent or f) and then matches as hex; "017"
    // is octal; "08" fails as octal and succeeds as decimal.
    const Iter start = s;
    {   // a float: needs a point, an exponent or an f
        int digits = 0;
        bool isFloat = false;
        while (is_digit(s.peekNextChar())) s.skip(), ++digits;
        if (s.peekNextChar() == '.') {
            s.skip();
            isFloat = true;
            while (is_digit(s.peekNextChar())) s.skip(), ++digits;
        }
        // At least one digit is needed on either side of the point, so "1." and ".5" are floats
        // but a lone "." is not.
        bool ok = digits > 0;
        if (ok && (s.peekNextChar() == 'e' || s.peekNextChar() == 'E')) {
            s.skip();
            if (s.peekNextChar() == '+' || s.peekNextChar() == '-') s.skip();
            // An exponent without digits spoils the whole float attempt: for "1e" the float fails,
            // and decimal then fails because 'e' follows, so -1 is answered.
            if (!is_digit(s.peekNextChar())) ok = false;
            skip_digits(s);
            isFloat = true;
        }
        // A trailing f alone makes a float, so "2f" is a float literal.
        if (ok && (s.peekNextChar() == 'f' || s.peekNextChar() == 'F')) s.skip(), isFloat = true;
        if (ok && isFloat) return syntaxFloat;
        s = start;
    }
    // At least one hex digit must follow "0x"; a bare "0x" falls through, and decimal also fails
    // on the 'x', giving -1.
    if (s.peekNextChar() == '0') {  // hexadecimal
        s.skip();
        if (s.peekNextChar() == 'x' || s.peekNextChar() == 'X') {
            s.skip();
            if (is_hex(s.peekNextChar())) {
                while (is_hex(s.peekNextChar())) s.skip();
                if (suffix_ok(s)) return syntaxInteger;
            }
        }
        s = start;
    }
    // A lone "0" is not octal (nothing from 0 to 7 follows it) and ends up as a decimal integer.
    if (s.peekNextChar() == '0') {  // octal
        s.skip();
        const juce::juce_wchar c = s.peekNextChar();
        if (c >= '0' && c <= '7') {
            while (s.peekNextChar() >= '0' && s.peekNextChar() <= '7') s.skip();
            if (suffix_ok(s)) return syntaxInteger;
        }
        s = start;
    }
    if (is_digit(s.peekNextChar())) {  // decimal
        skip_digits(s);
        if (suffix_ok(s)) return syntaxInteger;
        s = start;
    }
    return -1;
}

// A quoted string: the opening mark has been taken.
void read_string(Iter &s, juce::juce_wchar quote) {
    // The string ends at the matching quote or at the end of the text; line breaks do not end it,
    // so an unterminated string runs across lines. A backslash takes the next character, so \"
    // does not close.
    for (;;) {
        const juce::juce_wchar c = s.nextChar();
        if (c == 0 || c == quote) return;
        if (c == '\\') s.skip();
    }
}

// Stops before the line break, leaving it to the next call's whitespace skip.
void skip_to_end_of_line(Iter &s) {
    for (juce::juce_wchar c = s.peekNextChar(); c != 0 && c != '\n' && c != '\r'; c = s.peekNextChar()) s.skip();
}

// An identifier's first 16 characters as UTF-8, and its length in characters.
struct Ident {
    // Room for 16 characters of at most 4 UTF-8 bytes each.
    char buf[16 * 4];
    size_t bytes = 0;
    int length = 0;
    std::string_view view() const { return {buf, bytes}; }
};

Ident read_ident(Iter &s) {
    Ident id;
    while (is_ident_char(s.peekNextChar())) {
        const juce::juce_wchar c = s.nextChar();
        // Characters past the sixteenth are consumed but not stored, while length keeps counting
        // so the classifiers can reject long names.
        if (++id.length <= 16) {
            char *p = id.buf + id.bytes;
            id.bytes += juce::CharPointer_UTF8(p).getBytesRequiredFor(c);
            juce::CharPointer_UTF8(p).write(c);
        }
    }
    return id;
}

// Keywords by length: [n - 2] holds those of n letters (n of 7 to 16 share
// the last row).
using KeywordTable = std::array<std::initializer_list<std::string_view>, 6>;

bool in_table(const KeywordTable &table, std::string_view name, int length) {
    // Precondition: length of at least 2. "if" reads row 0; "instanceof" (10 letters) reads row 5
    // via min(10, 7) - 2.
    const auto &row = table[static_cast<size_t>(std::min(length, 7) - 2)];
    for (std::string_view k : row)
        if (k == name) return true;
    return false;
}

const KeywordTable kJsKeywords = {{
    {"if", "do", "or", "in"},
    {"for", "int", "new", "try", "xor", "and", "var", "not"},
    {"void", "this", "true", "with", "else", "null", "enum", "case", "goto"},
    {"while", "bitor", "break", "catch", "class", "compl", "const", "false", "throw", "final", "or_eq"},
    {"return", "typeof", "and_eq", "bitand", "delete", "double", "extern", "friend", "inline", "not_eq",
     "public", "sizeof", "static", "switch", "xor_eq"},
    {"continue", "default", "instanceof", "private", "protected", "function", "volatile"},
}};

const KeywordTable kExprKeywords = {{
    {"if", "do", "or", "in"},
    {"for", "xor", "and", "not", "out", "in1", "in2", "in3", "in4", "in5", "in6", "in7", "in8", "in9"},
    {"else", "out1", "out2", "out3", "out4", "out5", "out6", "out7", "out8", "out9", "in10", "in11", "in12",
     "in13", "in14", "in15", "in16", "in17", "in18", "in19"},
    {"out10", "out11", "out12", "out13", "out14", "out15", "out16", "out17", "out18", "out19", "while",
     "break"},
    {"return"},
    {"continue"},
}};

const KeywordTable kLuaKeywords = {{
    {"if", "do", "or", "in"},
    {"for", "and", "not", "end", "nil"},
    {"else", "true", "then"},
    {"while", "break", "false", "local", "until"},
    {"return", "repeat", "elseif"},
    {"function"},
}};

constexpr std::string_view kExprConstants[] = {
    "pi",     "twopi",  "halfpi", "invpi",  "degtorad", "radtodeg", "e",     "ln2",   "ln10",
    "log10e", "log2e",  "sqrt2",  "sqrt1_2", "PI",      "TWOPI",    "HALFPI", "INVPI", "DEGTORAD",
    "RADTODEG", "E",    "LN2",    "LN10",   "LOG10E",   "LOG2E",    "SQRT2", "SQRT1_2",
};

int classify(const Ident &id, const KeywordTable &keywords, const NameLists &names) {
    // One-letter and over-16 identifiers are never keywords or functions, even when such a name is
    // registered.
    if (id.length < 2 || id.length > 16) return syntaxIdentifier;
    const std::string_view name = id.view();
    // Keywords are checked before the name lists, so a function registered under a keyword's
    // spelling still shows as a keyword.
    if (in_table(keywords, name, id.length)) return syntaxKeyword;
    if (names.core.find(name) != names.core.end()) return syntaxCoreFunction;
    if (names.user.find(name) != names.user.end()) return syntaxUserFunction;
    return syntaxIdentifier;
}

int classify_expr(const Ident &id) {
    const std::string_view name = id.view();
    // Among one-letter names only "e" and "E" are named constants.
    if (id.length < 2 || id.length > 16) return (name == "e" || name == "E") ? syntaxNamedConstant : syntaxIdentifier;
    if (in_table(kExprKeywords, name, id.length)) return syntaxKeyword;
    // No constant is longer than 8 letters ("DEGTORAD", "radtodeg"), so longer names skip this
    // scan.
    if (id.length <= 8)
        for (std::string_view k : kExprConstants)
            if (k == name) return syntaxNamedConstant;
    const NameLists &names = expr_names();
    if (names.core.find(name) != names.core.end()) return syntaxCoreFunction;
    if (names.user.find(name) != names.user.end()) return syntaxUserFunction;
    return syntaxIdentifier;
}

// The rules JavaScript and the expression language share; identifiers are
// classified by the caller.
int read_c_like(Iter &s, bool expr) {
    s.skipWhitespace();
    const juce::juce_wchar c = s.peekNextChar();
    switch (c) {
    case '"':
    case '\'':
        s.skip();
        read_string(s, c);
        return syntaxString;
    case '(': case ')': case '[': case ']': case '{': case '}':
        s.skip();
        return syntaxBracket;
    case ',': case ':': case ';':
        s.skip();
        return syntaxPunctuation;
    // A point is tried as a number first, so ".5" is a float; otherwise it is taken alone as
    // punctuation.
    case '.': {
        const int n = read_number(s);
        if (n >= 0) return n;
        s.skip();
        return syntaxPunctuation;
    }
    // A minus followed by a number joins it, so "a-1" gives the identifier "a" and the integer
    // "-1"; otherwise "-", "--" or "-=" is an operator.
    case '-': {
        s.skip();
        const int n = read_number(s);
        if (n >= 0) return n;
        if (s.peekNextChar() == '-' || s.peekNextChar() == '=') s.skip();
        return syntaxOperator;
    }
    case '+':
        s.skip();
        if (s.peekNextChar() == '+' || s.peekNextChar() == '=') s.skip();
        return syntaxOperator;
    case '!': case '%': case '*': case '=':
        s.skip();
        if (s.peekNextChar() == '=') s.skip();
        return syntaxOperator;
    // Takes "<", "<=", "<<" or "<<="; "<>" yields "<" alone, since '>' is neither '=' nor '<'.
    case '&': case '|': case '^': case '<': case '>':
        s.skip();
        if (s.peekNextChar() == '=') {
            s.skip();
        } else if (s.peekNextChar() == c) {
            s.skip();
            if (s.peekNextChar() == '=') s.skip();
        }
        return syntaxOperator;
    case '?': case '~':
        s.skip();
        return syntaxOperator;
    case '/':
        s.skip();
        if (s.peekNextChar() == '=') {
            s.skip();
            return syntaxOperator;
        }
        // The line comment stops before the line break.
        if (s.peekNextChar() == '/') {
            skip_to_end_of_line(s);
            return syntaxComment;
        }
        if (s.peekNextChar() == '*') {
            s.skip();
            for (juce::juce_wchar prev = 0;;) {
                const juce::juce_wchar d = s.nextChar();
                if (d == 0 || (prev == '*' && d == '/')) break;
                prev = d;
            }
            return syntaxComment;
        }
        return syntaxOperator;
    default:
        break;
    }
    // A leading digit that read_number rejects (as in "1e") becomes a one-character error token,
    // and the rest is read afresh, here "e" as an identifier.
    if (is_digit(c)) {
        const int n = read_number(s);
        if (n >= 0) return n;
        s.skip();
        return syntaxError;
    }
    if (is_ident_start(c)) {
        const Ident id = read_ident(s);
        return expr ? classify_expr(id) : classify(id, kJsKeywords, js_names());
    }
    // Any other character, such as '#' or '$', is taken alone as an error, so each call consumes
    // at least one character whenever the text is not at its end.
    s.skip();
    return syntaxError;
}

// After an opening "[": counts the "=" that follow and takes them; answers
// their number when a second "[" follows (and takes it), else -1.
int open_long_bracket(Iter &s) {
    // For "[==[" the first '[' has been taken; two '=' are counted and the second '[' taken,
    // answering 2. For "[=x" the '=' is taken anyway and -1 answered.
    int level = 0;
    while (s.peekNextChar() == '=') s.skip(), ++level;
    if (s.peekNextChar() != '[') return -1;
    s.skip();
    return level;
}

// The body of a long bracket up to "]", level "=", "]" inclusive, or the
// end of the text.
void read_long_bracket(Iter &s, int level) {
    // With level 1 and a body ending "]]=]", the first ']' sees no '=' and is skipped, the second
    // sees one '=' then ']', and that closes the bracket.
    for (;;) {
        const juce::juce_wchar c = s.nextChar();
        if (c == 0) return;
        if (c != ']') continue;
        int n = 0;
        while (s.peekNextChar() == '=') s.skip(), ++n;
        // A "]" that does not close may begin the close, so it is left to
        // the next turn.
        if (n == level && s.peekNextChar() == ']') {
            s.skip();
            return;
        }
    }
}

// Colours go by position in the token type names, so each getTokenTypes list must keep the order
// of the type numbers.
juce::CodeEditorComponent::ColourScheme scheme_of(const juce::StringArray &names) {
    juce::CodeEditorComponent::ColourScheme cs;
    for (int i = 0; i < names.size(); ++i) cs.set(names[i], syntax_getcolor(i));
    return cs;
}

} // namespace

// Types outside 0 to 12 are painted black.
juce::Colour syntax_getcolor(int type) {
    if (type < 0 || type > 12) return juce::Colours::black;
    return kSyntaxColours[type];
}

// ---- JavaScript

int JSCodeTokeniser::readNextToken(juce::CodeDocument::Iterator &source) { return read_c_like(source, false); }

// The order must match the type numbers, since scheme_of assigns colours by index; twelve types,
// so the last colour is not used here.
juce::StringArray JSCodeTokeniser::getTokenTypes() const {
    return {"Error", "Comment", "C++ keyword", "Identifier", "Integer literal", "Float literal",
            "String literal", "Operator", "Bracket", "Punctuation", "JS Core Function",
            "Kivo JS Object Function"};
}

juce::CodeEditorComponent::ColourScheme JSCodeTokeniser::getDefaultColourScheme() {
    return scheme_of(getTokenTypes());
}

void JSCodeTokeniser::addFunctionName(const juce::String &name, int kind) { add_name(js_names(), name, kind); }

// ---- the expression language

int ExprCodeTokeniser::readNextToken(juce::CodeDocument::Iterator &source) { return read_c_like(source, true); }

// Thirteen types: the named constant type uses the last colour.
juce::StringArray ExprCodeTokeniser::getTokenTypes() const {
    return {"Error", "Comment", "Expr keyword", "Identifier", "Integer literal", "Float literal",
            "String literal", "Operator", "Bracket", "Punctuation", "Expr Core Function",
            "Expr User Function", "Expr Named Constant"};
}

juce::CodeEditorComponent::ColourScheme ExprCodeTokeniser::getDefaultColourScheme() {
    return scheme_of(getTokenTypes());
}

void ExprCodeTokeniser::addFunctionName(const juce::String &name, int kind) { add_name(expr_names(), name, kind); }

// ---- Lua

int LuaCodeTokeniser::readNextToken(juce::CodeDocument::Iterator &s) {
    s.skipWhitespace();
    const juce::juce_wchar c = s.peekNextChar();
    switch (c) {
    case '"':
    case '\'':
        s.skip();
        read_string(s, c);
        return syntaxString;
    case '(': case ')': case ']': case '{': case '}':
        s.skip();
        return syntaxBracket;
    case '[': {
        s.skip();
        // Only "[[" or "[=" can begin a long string; any other '[' is an ordinary bracket.
        if (s.peekNextChar() != '[' && s.peekNextChar() != '=') return syntaxBracket;
        const int level = open_long_bracket(s);
        // A '[' followed by '=' signs and no second '[' is an error token covering what was taken.
        if (level < 0) return syntaxError;
        read_long_bracket(s, level);
        return syntaxString;
    }
    // A minus is a number when one follows ("-5"); "--[[" or "--[==[" starts a long comment; any
    // other "--" comments to the end of the line, including a failed "--[=x".
    case '-': {
        s.skip();
        const int n = read_number(s);
        if (n >= 0) return n;
        if (s.peekNextChar() != '-') return syntaxOperator;
        s.skip();
        if (s.peekNextChar() == '[') {
            s.skip();
            const int level = open_long_bracket(s);
            if (level >= 0) {
                read_long_bracket(s, level);
                return syntaxComment;
            }
        }
        skip_to_end_of_line(s);
        return syntaxComment;
    }
    case '.': {
        const int n = read_number(s);
        if (n >= 0) return n;
        s.skip();
        // One point is punctuation, ".." an operator and "..." punctuation.
        if (s.peekNextChar() != '.') return syntaxPunctuation;
        s.skip();
        if (s.peekNextChar() != '.') return syntaxOperator;
        s.skip();
        return syntaxPunctuation;
    }
    case ',': case ':': case ';':
        s.skip();
        return syntaxPunctuation;
    // Takes "<", "=", ">" or the same followed by '=' ("<=", "==", ">=").
    case '<': case '=': case '>':
        s.skip();
        if (s.peekNextChar() == '=') s.skip();
        return syntaxOperator;
    case '#': case '%': case '*': case '+': case '/': case '^':
        s.skip();
        return syntaxOperator;
    case '~':
        s.skip();
        // A '~' counts only as part of "~="; alone it is an error.
        if (s.peekNextChar() != '=') return syntaxError;
        s.skip();
        return syntaxOperator;
    default:
        break;
    }
    if (is_digit(c)) {
        const int n = read_number(s);
        if (n >= 0) return n;
        s.skip();
        return syntaxError;
    }
    // Identifiers use the shared classifier with Lua's keywords and names.
    if (is_ident_start(c)) return classify(read_ident(s), kLuaKeywords, lua_names());
    s.skip();
    return syntaxError;
}

juce::StringArray LuaCodeTokeniser::getTokenTypes() const {
    return {"Error", "Comment", "Lua keyword", "Identifier", "Integer literal", "Float literal",
            "String literal", "Operator", "Bracket", "Punctuation", "Lua Core Function", "Lua User Function"};
}

juce::CodeEditorComponent::ColourScheme LuaCodeTokeniser::getDefaultColourScheme() {
    return scheme_of(getTokenTypes());
}

void LuaCodeTokeniser::addFunctionName(const juce::String &name, int kind) { add_name(lua_names(), name, kind); }

// ---- choosing and teaching

std::unique_ptr<juce::CodeTokeniser> syntax_maketokeniser(const char *syntax) {
    // A null or unknown syntax answers null, which the editor treats as plain text; ".cpp" gets
    // the library's C++ tokeniser, which has no name lists.
    if (!syntax) return nullptr;
    if (!std::strcmp(syntax, ".cpp")) return std::make_unique<juce::CPlusPlusCodeTokeniser>();
    if (!std::strcmp(syntax, ".js")) return std::make_unique<JSCodeTokeniser>();
    if (!std::strcmp(syntax, ".quibexpr")) return std::make_unique<ExprCodeTokeniser>();
    if (!std::strcmp(syntax, ".lua")) return std::make_unique<LuaCodeTokeniser>();
    return nullptr;
}

// A null or empty name is ignored, as is any syntax matching none of the three names; a non-zero
// kind files the name as a user function.
void syntax_addtoken(t_symbol *syntax, t_symbol *name, long kind) {
    if (!syntax || !name || !name->name || !*name->name) return;
    const juce::String n = juce::String::fromUTF8(name->name);
    const int k = kind != 0;
    if (!std::strcmp(syntax->name, ".js"))
        JSCodeTokeniser::addFunctionName(n, k);
    else if (!std::strcmp(syntax->name, ".expr"))
        ExprCodeTokeniser::addFunctionName(n, k);
    else if (!std::strcmp(syntax->name, ".lua"))
        LuaCodeTokeniser::addFunctionName(n, k);
}
