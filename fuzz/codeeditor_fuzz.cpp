// libFuzzer target for the code editors' text handling: any bytes, read as
// UTF-8 the way the editors take text (damage replaced, well-formed text
// kept byte for byte), go through the three tokenisers, which
// must consume at least one character a step and cover every character
// that is not white space, and through the line-break normaliser, which
// must leave no CR and change nothing else.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <juce_gui_extra/juce_gui_extra.h>

#include "ui/codeeditor.h"
#include "ui/codetokenisers.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void tokenise_all(juce::CodeTokeniser &t, juce::CodeDocument &doc) {
    juce::CodeDocument::Iterator it(doc);
    for (;;) {
        it.skipWhitespace();
        if (it.isEOF() || it.peekNextChar() == 0) return;
        const int start = it.getPosition();
        const int type = t.readNextToken(it);
        check(it.getPosition() > start);
        check(type >= 0 && type <= 12);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *bytes = reinterpret_cast<const char *>(data);
    const juce::String text = codeeditor_string_fromutf8(bytes, size);
    const std::string utf8 = text.toStdString();
    check(juce::CharPointer_UTF8::isValidString(utf8.c_str(), static_cast<int>(utf8.size())));
    check(codeeditor_string_fromutf8(utf8.data(), utf8.size()) == text);
    // Text that is already well formed (as its own reading says) is kept.
    if (!std::memchr(data, 0, size) && utf8.size() == size) check(utf8 == std::string(bytes, size));
    juce::CodeDocument doc;
    doc.replaceAllContent(text);
    JSCodeTokeniser js;
    ExprCodeTokeniser ex;
    LuaCodeTokeniser lua;
    tokenise_all(js, doc);
    tokenise_all(ex, doc);
    tokenise_all(lua, doc);

    const juce::String n = codeeditor_normalize_linebreaks(text);
    check(!n.containsChar('\r'));
    check(n.removeCharacters("\n") == text.removeCharacters("\r\n"));
    check(codeeditor_normalize_linebreaks(n) == n);
    return 0;
}
