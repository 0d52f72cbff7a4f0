// The code tokenisers: token boundaries and types for each language, the
// colour table, and the function names objects teach them.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kivo/kivo.h"
#include "ui/codetokenisers.h"

namespace {

using Tokens = std::vector<std::pair<std::string, int>>;

// Every token of a text as (text, type); fails when a step consumes nothing.
Tokens tokens_of(juce::CodeTokeniser &t, const juce::String &text) {
    // The text is loaded into a real CodeDocument so the tokeniser reads through the same iterator
    // type the code editor gives it, and token offsets can be mapped back onto the original
    // string.
    juce::CodeDocument doc;
    doc.replaceAllContent(text);
    juce::CodeDocument::Iterator it(doc);
    Tokens out;
    for (;;) {
        // Whitespace is skipped before every token, so no returned token holds leading blanks;
        // tokens joined back together lack the text's whitespace, which the fuzz test allows for
        // by stripping it from both sides.
        it.skipWhitespace();
        // A zero from peekNextChar is treated as the end as well as isEOF, so the loop stops on
        // either signal.
        if (it.isEOF() || it.peekNextChar() == 0) break;
        // Positions are character offsets in the document; substring below uses them on the
        // original text to recover each token's exact characters.
        const int start = it.getPosition();
        const int type = t.readNextToken(it);
        const int end = it.getPosition();
        // A tokeniser that returns without moving the iterator would make this loop spin forever,
        // so a zero-width step is reported as a failure.
        EXPECT_GT(end, start) << "a step consumed nothing in: " << text;
        // Stopping after the failed expectation keeps a stuck tokeniser from hanging the whole
        // test run.
        if (end <= start) break;
        out.emplace_back(text.substring(start, end).toStdString(), type);
    }
    return out;
}

// One table row: a UTF-8 source text and the exact (token text, type) sequence it must split into.
struct Case {
    const char *text;
    Tokens expected;
};

void check_table(juce::CodeTokeniser &t, const std::vector<Case> &cases) {
    // Streaming the source text names the failing row, since all rows share one expectation line.
    for (const Case &c : cases) EXPECT_EQ(tokens_of(t, juce::String::fromUTF8(c.text)), c.expected) << c.text;
}

TEST(CodeTokenisers, JavaScriptTokens) {
    JSCodeTokeniser js;
    // Traced from the table: a minus before a digit joins the number even after an identifier
    // ("a-3" gives "-3"), while "x--" stays an operator; "0x1G" splits into "0" and "x1G"; "1e"
    // with no exponent digits becomes "1" and "e"; an unclosed block comment or string runs to the
    // end of the text; "@foo" and "_bar" are read as identifiers; stray "#", "\x01" and a lone
    // backslash get type 0.
    check_table(js, {
        {"-3.5e2", {{"-3.5e2", 5}}},
        {"a-3", {{"a", 3}, {"-3", 4}}},
        {"x--", {{"x", 3}, {"--", 7}}},
        {"0x1G", {{"0", 0}, {"x1G", 3}}},
        {"0x1F 017 12L 1.5f .5 1e 3u", {{"0x1F", 4}, {"017", 4}, {"12L", 4}, {"1.5f", 5}, {".5", 5}, {"1", 0},
                                        {"e", 3}, {"3u", 4}}},
        {"a.b", {{"a", 3}, {".", 9}, {"b", 3}}},
        {"<<= >>= && |= != ++ += -= ?~ /= / %", {{"<<=", 7}, {">>=", 7}, {"&&", 7}, {"|=", 7}, {"!=", 7},
                                               {"++", 7}, {"+=", 7}, {"-=", 7}, {"?", 7}, {"~", 7},
                                               {"/=", 7}, {"/", 7}, {"%", 7}}},
        {"f(x)[0]{};,:", {{"f", 3}, {"(", 8}, {"x", 3}, {")", 8}, {"[", 8}, {"0", 4}, {"]", 8}, {"{", 8},
                          {"}", 8}, {";", 9}, {",", 9}, {":", 9}}},
        {"// note\nvar", {{"// note", 1}, {"var", 2}}},
        {"/* a\n b */x", {{"/* a\n b */", 1}, {"x", 3}}},
        {"/* never closed", {{"/* never closed", 1}}},
        {"'it\\'s' \"q", {{"'it\\'s'", 6}, {"\"q", 6}}},
        {"@foo _bar instanceof function typeof", {{"@foo", 3}, {"_bar", 3}, {"instanceof", 2}, {"function", 2},
                                                  {"typeof", 2}}},
        {"# \x01", {{"#", 0}, {"\x01", 0}}},
        {"a\\", {{"a", 3}, {"\\", 0}}},
    });
}

TEST(CodeTokenisers, ExpressionTokens) {
    ExprCodeTokeniser ex;
    // "pi" and "PI" are named constants (type 12) but "Pi" is a plain identifier, so the accepted
    // spellings are listed one by one and not matched without regard to case. "in19" and "out12"
    // count as keywords while "in20" does not, and a bare "in" is a keyword too. "2." with a
    // trailing dot is one token.
    check_table(ex, {
        {"e E pi PI p", {{"e", 12}, {"E", 12}, {"pi", 12}, {"PI", 12}, {"p", 3}}},
        {"in3 out12 in19 out9 in20 in", {{"in3", 2}, {"out12", 2}, {"in19", 2}, {"out9", 2}, {"in20", 3},
                                         {"in", 2}}},
        {"sqrt1_2 SQRT1_2 Pi degtorad", {{"sqrt1_2", 12}, {"SQRT1_2", 12}, {"Pi", 3}, {"degtorad", 12}}},
        {"x = -in1 * 2.", {{"x", 3}, {"=", 7}, {"-", 7}, {"in1", 2}, {"*", 7}, {"2.", 5}}},
    });
}

TEST(CodeTokenisers, LuaTokens) {
    LuaCodeTokeniser lua;
    // A long comment opened with two equals signs closes only at "]==]", skipping "]]" and "]=]"
    // inside it; "--[=" with no second bracket is a line comment. "[=" not followed by "[" is one
    // type-0 token, as are a lone "~" and "&", the type the JS table gives stray characters.
    check_table(lua, {
        {"--[==[ a\n]] ]=] b\n]==]x", {{"--[==[ a\n]] ]=] b\n]==]", 1}, {"x", 3}}},
        {"--[==[ never\nclosed", {{"--[==[ never\nclosed", 1}}},
        {"--[= not long\nx", {{"--[= not long", 1}, {"x", 3}}},
        {"-- line\nend", {{"-- line", 1}, {"end", 2}}},
        {"[=[ s ]] ]=]", {{"[=[ s ]] ]=]", 6}}},
        {"[[a]=]]", {{"[[a]=]]", 6}}},
        {"t[1] [= x", {{"t", 3}, {"[", 8}, {"1", 4}, {"]", 8}, {"[=", 0}, {"x", 3}}},
        {"~ ~= ... .. . #t", {{"~", 0}, {"~=", 7}, {"...", 9}, {"..", 7}, {".", 9}, {"#", 7}, {"t", 3}}},
        {"a-1 a - b <= == >", {{"a", 3}, {"-1", 4}, {"a", 3}, {"-", 7}, {"b", 3}, {"<=", 7}, {"==", 7},
                               {">", 7}}},
        {"local function elseif nil repeat", {{"local", 2}, {"function", 2}, {"elseif", 2}, {"nil", 2},
                                              {"repeat", 2}}},
        {"&", {{"&", 0}}},
    });
}

TEST(CodeTokenisers, ColourTable) {
    // The expected colours are fixed values for type indices 0, 6 and 12, the ends and middle of
    // the table.
    EXPECT_EQ(syntax_getcolor(0), juce::Colour(204, 0, 0));
    EXPECT_EQ(syntax_getcolor(6), juce::Colour(154, 50, 210));
    EXPECT_EQ(syntax_getcolor(12), juce::Colour(0, 109, 255));
    // Any index outside 0..12, negative or large, falls back to black and does not index past the
    // table.
    for (int outside : {13, -1, 1000, -1000}) EXPECT_EQ(syntax_getcolor(outside), juce::Colours::black) << outside;

    // The schemes give each type its colour, in type order.
    ExprCodeTokeniser ex;
    JSCodeTokeniser js;
    LuaCodeTokeniser lua;
    const auto es = ex.getDefaultColourScheme(), jss = js.getDefaultColourScheme(), ls = lua.getDefaultColourScheme();
    // The expression scheme carries one extra type, index 12, for its named constants; the JS and
    // Lua schemes have 12.
    ASSERT_EQ(es.types.size(), 13);
    ASSERT_EQ(jss.types.size(), 12);
    ASSERT_EQ(ls.types.size(), 12);
    // The first 12 entries of every scheme must use the shared colour table index for index, so a
    // colour change in the table reaches all three editors.
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(es.types[i].colour, syntax_getcolor(i));
        EXPECT_EQ(jss.types[i].colour, syntax_getcolor(i));
        EXPECT_EQ(ls.types[i].colour, syntax_getcolor(i));
    }
    EXPECT_EQ(es.types[12].name, "Expr Named Constant");
    // Index 11 is the type a taught function name gets when its flag is nonzero, as the token
    // checks below show.
    EXPECT_EQ(jss.types[11].name, "Kivo JS Object Function");
}

TEST(CodeTokenisers, FunctionNamesTaughtBySyntax) {
    JSCodeTokeniser js;
    ExprCodeTokeniser ex;
    LuaCodeTokeniser lua;
    // The 17-letter name is taught to ".js" below yet still reads as a plain identifier, so a name
    // this long is not picked up.
    const std::string longName = "abcdefghijklmnopq"; // 17 letters
    // Before any name is taught, the expression tokeniser reads "kvtfoo" as an ordinary
    // identifier.
    EXPECT_EQ(tokens_of(ex, "kvtfoo"), (Tokens{{"kvtfoo", 3}}));

    // ".quibexpr" is the syntax that makes an expression tokeniser (see
    // SyntaxChoosesTheTokeniser), yet names added under it or under ".txt" do not reach that
    // tokeniser's list.
    syntax_addtoken(gensym(".quibexpr"), gensym("kvtfoo"), 1); // the editor's name, not the list's
    syntax_addtoken(gensym(".txt"), gensym("kvtfoo"), 1);
    EXPECT_EQ(tokens_of(ex, "kvtfoo"), (Tokens{{"kvtfoo", 3}}));

    syntax_addtoken(gensym(".expr"), gensym("kvtfoo"), 1);
    // Adding the same name twice must leave a single entry that still tokenises as before.
    syntax_addtoken(gensym(".expr"), gensym("kvtfoo"), 1); // once is enough
    // Flag 0 yields type 10 and flag 1 yields type 11, as the expectations at the end show.
    syntax_addtoken(gensym(".expr"), gensym("kvtcore"), 0);
    syntax_addtoken(gensym(".js"), gensym("kvtpost"), 0);
    // A flag of 7 also yields type 11, so any nonzero flag selects that type.
    syntax_addtoken(gensym(".js"), gensym("kvtoutlet"), 7);
    syntax_addtoken(gensym(".js"), gensym(longName.c_str()), 0);
    syntax_addtoken(gensym(".lua"), gensym("kvtprint"), 0);
    syntax_addtoken(gensym(".lua"), gensym("kvtmine"), 1);
    // An empty name and null syntax or name symbols are to be ignored without effect on the lists.
    syntax_addtoken(gensym(".lua"), gensym(""), 1);
    syntax_addtoken(nullptr, gensym("x"), 0);
    syntax_addtoken(gensym(".lua"), nullptr, 0);

    // The tokenisers were built before these additions, so the names are looked up on each read
    // and not captured when a tokeniser is made.
    EXPECT_EQ(tokens_of(ex, "kvtfoo kvtcore pi"), (Tokens{{"kvtfoo", 11}, {"kvtcore", 10}, {"pi", 12}}));
    // Lists are per syntax: "kvtfoo", taught only to ".expr", stays a plain identifier in JS.
    EXPECT_EQ(tokens_of(js, "kvtpost kvtoutlet kvtfoo"), (Tokens{{"kvtpost", 10}, {"kvtoutlet", 11}, {"kvtfoo", 3}}));
    EXPECT_EQ(tokens_of(js, longName.c_str()), (Tokens{{longName, 3}}));
    EXPECT_EQ(tokens_of(lua, "kvtprint kvtmine kvtpost"), (Tokens{{"kvtprint", 10}, {"kvtmine", 11}, {"kvtpost", 3}}));

    // Case matters, and so does the whole name.
    EXPECT_EQ(tokens_of(lua, "KVTPRINT kvtprin"), (Tokens{{"KVTPRINT", 3}, {"kvtprin", 3}}));
}

TEST(CodeTokenisers, HostileTextAlwaysAdvances) {
    JSCodeTokeniser js;
    ExprCodeTokeniser ex;
    LuaCodeTokeniser lua;
    // A fixed seed makes the 300 random texts the same on every run, so a failure can be repeated.
    juce::Random rng(63);
    const char alphabet[] = "\"'\\/*-+.=[]~<>&|0123456789eExXfFlLuU_@ab\n\r\t ";
    for (int round = 0; round < 300; ++round) {
        juce::String text;
        const int n = rng.nextInt(40);
        for (int i = 0; i < n; ++i) {
            // sizeof alphabet counts the terminating NUL, so k spans 0..L where L is the visible
            // length; index L, the NUL slot, is swapped for "é", giving each text a chance of a
            // non-ASCII character.
            const int k = rng.nextInt(static_cast<int>(sizeof alphabet));
            text += k == static_cast<int>(sizeof alphabet) - 1 ? juce::String::charToString(0x00e9)
                                                                  : juce::String::charToString(alphabet[k]);
        }
        for (juce::CodeTokeniser *t : {static_cast<juce::CodeTokeniser *>(&js), static_cast<juce::CodeTokeniser *>(&ex),
                                       static_cast<juce::CodeTokeniser *>(&lua)}) {
            juce::String joined;
            for (const auto &[s, type] : tokens_of(*t, text)) joined += juce::String::fromUTF8(s.c_str());
            // With whitespace removed from both sides, equality proves the tokens cover every
            // other character once and in order; together with the zero-width check in tokens_of
            // this shows each tokeniser always advances.
            EXPECT_EQ(joined.removeCharacters(" \t\r\n"), text.removeCharacters(" \t\r\n")) << text;
        }
    }
}

TEST(CodeTokenisers, SyntaxChoosesTheTokeniser) {
    EXPECT_NE(dynamic_cast<JSCodeTokeniser *>(syntax_maketokeniser(".js").get()), nullptr);
    EXPECT_NE(dynamic_cast<ExprCodeTokeniser *>(syntax_maketokeniser(".quibexpr").get()), nullptr);
    EXPECT_NE(dynamic_cast<LuaCodeTokeniser *>(syntax_maketokeniser(".lua").get()), nullptr);
    // C++ sources get JUCE's own tokeniser and not one of the three defined here.
    EXPECT_NE(dynamic_cast<juce::CPlusPlusCodeTokeniser *>(syntax_maketokeniser(".cpp").get()), nullptr);
    // ".expr" gets no tokeniser even though names can be taught under it; plain text, an empty
    // syntax and "js" without its dot give none either.
    for (const char *plain : {".expr", ".txt", "", "js"}) EXPECT_EQ(syntax_maketokeniser(plain), nullptr) << plain;
    EXPECT_EQ(syntax_maketokeniser(nullptr), nullptr);
}

} // namespace
