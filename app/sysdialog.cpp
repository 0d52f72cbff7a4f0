/*
 * Standard dialogs and shared panels: the text entry, the save and open
 * panels over the application's table of document types, the font panel,
 * the colour panel and the XDG folders. The alert itself is in
 * platform/alert.cpp.
 *
 * Invariants:
 * - A dialog shows only where it can be answered (ui/dialogwindow.h);
 *   elsewhere the text entry and the panels answer "cancel" at once, so a
 *   run that nobody watches never blocks and no output is written.
 * - While a file panel runs, the edit-menu override and the desktop's
 *   native-dialog flag are up, and they come down on every way out.
 * - The colour panel's echo guard is up while the program sets the panel's
 *   colour and while a forwarded change runs, so a receiver that answers by
 *   setting the colour causes no second notification.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "ui/leak_detector.h"

#include "app/app_internal.h"
#include "app/sysdialog_internal.h"
#include "kivo/jdesktop_juce.h"
#include "kivo/jmenu.h"
#include "kivo/kivo.h"
#include "kivo/sysdialog.h"
#include "platform/dialog_hook.h"
#include "ui/dialogwindow.h"
#include "prefs/preferences.h"
#include "prefs/string_tr.h"


namespace {

using kivo::platform::dialog_asked;
using kivo::ui::dialog_canshow;
using kivo::ui::dialog_watch;

constexpr t_fourcc kText = KIVO_FOURCC('T', 'E', 'X', 'T');

// The document types the application declares, in table order. They follow
// the file-type registry's built-in suffixes (files/fileformat.cpp).
const kivo::app::DocumentType kDocumentTypes[] = {
    {"Kivo Patcher", {"JSON", "kvob"}, {"kivopat", "pat", "kvb"}},
    {"Kivo Help File", {"JSON"}, {"kivohelp", "help"}},
    {"Kivo Collective", {"kv@c"}, {"kvf"}},
    {"Kivolink Device", {"akvd"}, {"akvd"}},
    {"Kivo Snapshot", {"kv@s"}, {"kivosnap"}},
    {"Text", {"TEXT"}, {"txt"}},
};

// Brackets a file panel: the override and the flag are up while it lives.
struct PanelScope {
    PanelScope() {
        interface_editmenuoverride_enable(1);
        KivoDesktopSwitches::setNativeDialog(true);
    }
    ~PanelScope() {
        interface_editmenuoverride_enable(0);
        KivoDesktopSwitches::setNativeDialog(false);
    }
    PanelScope(const PanelScope &) = delete;
    PanelScope &operator=(const PanelScope &) = delete;
};

std::string code_text(t_fourcc code) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
    return s;
}

std::string folder_of(short path) {
    if (!path) return {};
    char full[KIVO_PATH_MAX] = "";
    if (path_topathname(path, "", full)) return {};
    char conformed[KIVO_PATH_MAX] = "";
    // The UI library's panel wants the system's own path.
    if (path_nameconform(full, conformed, PATH_STYLE_NATIVE, PATH_TYPE_PATH)) return full;
    return conformed;
}

std::string extension_of(const std::string &name) {
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

void copy_out(char *dst, size_t size, const std::string &src) {
    std::snprintf(dst, size, "%s", src.c_str());
}

// ---- the real panels

// Which items a file panel shows: those whose name matches a pattern,
// ignoring case, and links whose target's full path does; every folder.
class PanelFilter final : public juce::FileFilter {
public:
    explicit PanelFilter(juce::StringArray patterns) : juce::FileFilter("Kivo"), patterns_(std::move(patterns)) {}
    bool isFileSuitable(const juce::File &file) const override {
        if (patterns_.isEmpty() || matches(file.getFileName())) return true;
        return file.isSymbolicLink() && matches(file.getLinkedTarget().getFullPathName());
    }
    bool isDirectorySuitable(const juce::File &) const override { return true; }

private:
    bool matches(const juce::String &name) const {
        for (const juce::String &p : patterns_)
            if (name.matchesWildcard(p, true)) return true;
        return false;
    }
    juce::StringArray patterns_;
};

// Gives a panel's text field the keyboard, its text selected, once the
// panel is on screen and X lets it have the focus.
class FocusUntilHeld final : public juce::Timer {
public:
    FocusUntilHeld(juce::Component &window, juce::TextEditor &field)
        : window_(&window), field_(&field), initial_(field.getText()) {
        startTimer(20);
    }
    ~FocusUntilHeld() override { stopTimer(); }

private:
    // At first the field takes the keyboard until it has held it, with the
    // window focused by the system, for a few ticks (a window manager may
    // hand the system focus over a moment later, and the list may take the
    // toolkit's focus as it fills). Afterwards it takes it again only while
    // nothing inside the panel has it, so that the user may move it.
    void timerCallback() override {
        if (!window_ || !field_) return stopTimer();
        auto *peer = window_->getPeer();
        if (!window_->isShowing() || !peer) return;
        juce::Component *focused = juce::Component::getCurrentlyFocusedComponent();
        if (settled_) {
            if (focused && focused != window_ && window_->isParentOf(focused)) return;
        } else if (field_->hasKeyboardFocus(false)) {
            if (peer->isFocused() && ++held_ >= 10) settled_ = true;
            return;
        }
        held_ = 0;
        window_->toFront(true);
        field_->grabKeyboardFocus();
        // Typing has begun when the text changed: keep what was typed.
        if (!settled_ && field_->getText() == initial_) field_->selectAll();
    }
    juce::Component::SafePointer<juce::Component> window_;
    juce::Component::SafePointer<juce::TextEditor> field_;
    juce::String initial_;
    int held_ = 0;
    bool settled_ = false;
};

// Characters typed into a panel before its name field holds the keyboard
// (the file list may take the toolkit's focus as it fills) reach the panel
// unused, as the list takes only navigation keys: they belong in the field,
// or the name the user typed loses its first characters.
class TypedIntoField final : public juce::KeyListener {
public:
    explicit TypedIntoField(juce::TextEditor &field) : field_(&field), initial_(field.getText()) {}
    bool keyPressed(const juce::KeyPress &key, juce::Component *) override {
        if (!field_ || field_->hasKeyboardFocus(false)) return false;
        const juce::juce_wchar c = key.getTextCharacter();
        const juce::ModifierKeys mods = key.getModifiers();
        if (c < ' ' || c == 127 || mods.isCommandDown() || mods.isAltDown()) return false;
        field_->grabKeyboardFocus();
        // The proposed name is replaced by what is typed, as when the
        // field had the keys from the start.
        if (field_->getText() == initial_) field_->selectAll();
        field_->insertTextAtCaret(juce::String::charToString(c));
        return true;
    }

private:
    juce::Component::SafePointer<juce::TextEditor> field_;
    juce::String initial_;
};

// The file-name field of a save panel's browser: its one text editor.
juce::TextEditor *filename_field(juce::Component &browser) {
    for (juce::Component *c : browser.getChildren())
        if (auto *t = dynamic_cast<juce::TextEditor *>(c)) return t;
    return nullptr;
}

// Runs a UI-library file chooser; the chosen full paths, none when
// cancelled. A test hook that answers once it is on screen cancels it.
std::vector<std::string> run_chooser(bool save, t_sysdialog_query &query, int flags) {
    juce::StringArray patterns;
    for (long i = 0; i < query.numfilters; ++i) patterns.add(juce::String::fromUTF8(query.filters[i]));
    juce::File start = juce::File::getCurrentWorkingDirectory();
    if (query.initialfolder && *query.initialfolder)
        start = juce::File(juce::String::fromUTF8(query.initialfolder));
    if (save && query.initialname && *query.initialname)
        start = start.getChildFile(juce::String::fromUTF8(query.initialname));
    PanelFilter filter(patterns);
    juce::FileBrowserComponent browser(flags, start, &filter, nullptr);
    // A save panel is asked for without a prompt; its window still needs a
    // title saying what it does.
    juce::String title = juce::String::fromUTF8(query.text ? query.text : "");
    if (title.isEmpty() && save) title = "Save As";
    juce::FileChooserDialogBox box(title, {}, browser,
                                   save && (flags & juce::FileBrowserComponent::warnAboutOverwriting) != 0,
                                   juce::Colours::lightgrey);
    box.centreWithSize(600, 500);
    auto watch = dialog_watch(box, query, [&box](const t_sysdialog_query &) { box.exitModalState(0); });
    std::vector<std::string> chosen;
    juce::File typed;
    juce::TextEditor *field = save ? filename_field(browser) : nullptr;
    if (field) {
        // Return in the name field saves, whether it holds a name or a full
        // path; a folder's name or path opens that folder instead.
        field->onReturnKey = [&] {
            const juce::String text = field->getText().trim();
            if (text.isEmpty()) return;
            const juce::File f = text.startsWithChar('~') ? juce::File(text)
                                                          : browser.getRoot().getChildFile(text);
            if (f.isDirectory()) {
                browser.setRoot(f);
                field->setText({}, false);
                return;
            }
            typed = f;
            box.exitModalState(1);
        };
        // The browser selects the whole name whenever the field regains the
        // keys; if the list takes them for a moment while the user types,
        // the next key would replace what was typed. The proposed name is
        // selected once, before typing begins (below).
        field->setSelectAllWhenFocused(false);
        // The field would keep Escape for itself; in a panel it cancels.
        field->onEscapeKey = [&box] { box.exitModalState(0); };
    }
    box.setVisible(true);
    // The user types the name at once: the field has the keys and its text
    // is selected, so typing replaces it. The window must be on screen
    // before X gives it the keyboard, so the grab is retried until it
    // holds (for a few seconds at most).
    std::unique_ptr<juce::Timer> focuser;
    std::unique_ptr<TypedIntoField> redirect;
    if (field) {
        focuser = std::make_unique<FocusUntilHeld>(box, *field);
        redirect = std::make_unique<TypedIntoField>(*field);
        box.addKeyListener(redirect.get());
    }
    if (box.runModalLoop() != 0) {
        if (typed != juce::File()) {
            chosen.push_back(typed.getFullPathName().toStdString());
        } else {
            for (int i = 0; i < browser.getNumSelectedFiles(); ++i)
                chosen.push_back(browser.getSelectedFile(i).getFullPathName().toStdString());
        }
    }
    if (redirect) box.removeKeyListener(redirect.get());
    watch.reset();
    return chosen;
}

std::vector<std::string> split_lines(const char *text) {
    std::vector<std::string> out;
    std::string line;
    for (const char *p = text; *p; ++p) {
        if (*p == '\n') {
            if (!line.empty()) out.push_back(line);
            line.clear();
        } else {
            line += *p;
        }
    }
    if (!line.empty()) out.push_back(line);
    return out;
}

// The open panel shared by the one-item and several-item calls: the chosen
// full paths, none when cancelled.
std::vector<std::string> open_panel(const char *prompt, short initialpath, const t_fourcc *typelist,
                                    long numtypes, long flags) {
    const std::vector<std::string> filters = kivo::app::sysdialog_openfilters(typelist, numtypes);
    std::vector<const char *> filterptrs;
    for (const std::string &f : filters) filterptrs.push_back(f.c_str());
    const std::string folder = folder_of(initialpath);
    PanelScope scope;
    t_sysdialog_query query{};
    query.kind = SYSDIALOG_KIND_OPEN;
    query.text = prompt ? prompt : "";
    query.initialfolder = folder.c_str();
    query.numfilters = static_cast<long>(filterptrs.size());
    query.filters = filterptrs.data();
    query.flags = flags;
    for (const std::string &f : filters)
        if (f == "*.akvd") query.packagebox = 1;
    if (dialog_asked(query)) return query.button ? split_lines(query.answer) : std::vector<std::string>{};
    if (!dialog_canshow()) return {};
    int jflags = juce::FileBrowserComponent::openMode;
    if (flags & SYSDIALOG_CHOOSE_FILES) jflags |= juce::FileBrowserComponent::canSelectFiles;
    if (flags & SYSDIALOG_CHOOSE_FOLDERS) jflags |= juce::FileBrowserComponent::canSelectDirectories;
    if (flags & SYSDIALOG_CHOOSE_MULTIPLE) jflags |= juce::FileBrowserComponent::canSelectMultipleItems;
    return run_chooser(false, query, jflags);
}

// ---- the font panel

struct FontState {
    bool initialised = false;
    bool selected = false;
    juce::String name;
    double size = 12.0;
    bool hascolor = false;
    t_jrgba color{0, 0, 0, 1};
    bool fixedonly = false;
};
FontState g_font;

bool font_exists(const juce::String &name) {
    static juce::StringArray names = juce::Font::findAllTypefaceNames();
    return names.contains(name, true);
}

bool font_fixedpitch(const juce::String &name) {
    juce::Font f(name, 12.0f, juce::Font::plain);
    return std::abs(f.getStringWidthFloat("iiiiiiii") - f.getStringWidthFloat("WWWWWWWW")) < 0.5f;
}

void font_report() {
    t_object *app = kivo_getobject();
    if (!app) return;
    object_attr_setsym(app, gensym("fontpanelfontname"), gensym(g_font.name.toRawUTF8()));
    object_attr_setfloat(app, gensym("fontpanelfontsize"), g_font.size);
    if (g_font.hascolor) {
        t_atom av[4];
        atom_setfloat(av + 0, g_font.color.red);
        atom_setfloat(av + 1, g_font.color.green);
        atom_setfloat(av + 2, g_font.color.blue);
        atom_setfloat(av + 3, g_font.color.alpha);
        object_attr_setvalueof(app, gensym("fontpanelfontcolor"), 4, av);
    }
}

// The user picked a font in the panel.
void font_changed(const juce::String &name, double size, const t_jrgba *color) {
    if (!g_font.selected) return;
    if (g_font.fixedonly && !font_fixedpitch(name)) {
        // Rejected: the remembered font stays and is reported again.
        font_report();
        return;
    }
    g_font.name = name;
    g_font.size = size > 0 ? size : g_font.size;
    if (color) {
        g_font.color = *color;
        g_font.hascolor = true;
    }
    font_report();
}

class FontPanelContent final : public juce::Component {
public:
    FontPanelContent() {
        addAndMakeVisible(names_);
        addAndMakeVisible(size_);
        names_.addItemList(juce::Font::findAllTypefaceNames(), 1);
        for (int s : {9, 10, 11, 12, 13, 14, 18, 24, 36, 48, 64}) size_.addItem(juce::String(s), s);
        size_.setEditableText(true);
        names_.onChange = [this] { changed(); };
        size_.onChange = [this] { changed(); };
        setSize(360, 60);
    }
    void show_selection() {
        names_.setText(g_font.name, juce::dontSendNotification);
        size_.setText(juce::String(g_font.size), juce::dontSendNotification);
    }
    void resized() override {
        names_.setBounds(8, 16, 250, 28);
        size_.setBounds(266, 16, 86, 28);
    }

private:
    void changed() {
        font_changed(names_.getText(), size_.getText().getDoubleValue(), nullptr);
        show_selection();
    }
    juce::ComboBox names_;
    juce::ComboBox size_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FontPanelContent)
};

class FontPanel final : public juce::DocumentWindow {
public:
    FontPanel() : juce::DocumentWindow("Fonts", juce::Colours::lightgrey, closeButton) {
        setUsingNativeTitleBar(true);
        setAlwaysOnTop(true);
        setContentOwned(new FontPanelContent(), true);
        setResizable(false, false);
    }
    void closeButtonPressed() override { setVisible(false); }
    FontPanelContent &content() { return *static_cast<FontPanelContent *>(getContentComponent()); }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FontPanel)
};
FontPanel *g_fontpanel = nullptr; // made on first show, freed at shutdown

// ---- the colour panel

struct ColorState {
    t_object *receiver = nullptr;
    bool guard = false;
};
ColorState g_color;

void color_forward(const t_jrgba &c) {
    if (!g_color.receiver || g_color.guard) return;
    double rgba[4] = {c.red, c.green, c.blue, c.alpha};
    g_color.guard = true;
    object_method(g_color.receiver, gensym("colorchanged"), rgba);
    g_color.guard = false;
}

class ColorPanel final : public juce::DocumentWindow, private juce::ChangeListener {
public:
    ColorPanel() : juce::DocumentWindow("Colors", juce::Colours::lightgrey, closeButton) {
        setUsingNativeTitleBar(true);
        setAlwaysOnTop(true);
        selector_ = new juce::ColourSelector(juce::ColourSelector::showColourAtTop |
                                             juce::ColourSelector::showSliders |
                                             juce::ColourSelector::showColourspace |
                                             juce::ColourSelector::showAlphaChannel);
        selector_->setSize(300, 400);
        selector_->addChangeListener(this);
        setContentOwned(selector_, true);
        setResizable(false, false);
    }
    ~ColorPanel() override { selector_->removeChangeListener(this); }
    void set(const t_jrgba &c, bool alpha) {
        const bool was = g_color.guard;
        g_color.guard = true;
        selector_->setCurrentColour(juce::Colour::fromFloatRGBA(static_cast<float>(c.red),
                                                                static_cast<float>(c.green),
                                                                static_cast<float>(c.blue),
                                                                static_cast<float>(c.alpha)),
                                    juce::dontSendNotification);
        g_color.guard = was;
        alpha_ = alpha;
    }
    void closeButtonPressed() override {
        if (g_color.receiver) object_method(g_color.receiver, gensym("panelclosing"));
        setVisible(false);
    }

private:
    void changeListenerCallback(juce::ChangeBroadcaster *) override {
        juce::Colour c = selector_->getCurrentColour();
        color_forward({c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue(),
                       alpha_ ? c.getFloatAlpha() : 1.0});
    }
    juce::ColourSelector *selector_;
    bool alpha_ = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ColorPanel)
};
ColorPanel *g_colorpanel = nullptr; // made on first show, freed at shutdown

bool can_make_windows() {
    const char *display = std::getenv("DISPLAY");
    auto *mm = juce::MessageManager::getInstanceWithoutCreating();
    return display && *display && mm && mm->isThisTheMessageThread();
}

} // namespace

namespace kivo::app {

const DocumentType *sysdialog_documenttypes(size_t *count) {
    *count = std::size(kDocumentTypes);
    return kDocumentTypes;
}

std::vector<std::string> sysdialog_offeredtypes(const t_fourcc *typelist, long numtypes) {
    std::vector<std::string> offered;
    if (!typelist || numtypes <= 0 || typelist[0] == 0 || (numtypes == 1 && typelist[0] == kText))
        return offered;
    for (long i = 0; i < numtypes; ++i) {
        const std::string code = code_text(typelist[i]);
        bool listed = false;
        for (const DocumentType &d : kDocumentTypes) {
            bool lists = false;
            for (const std::string &c : d.codes) lists = lists || c == code;
            if (!lists) continue;
            listed = true;
            if (std::find(offered.begin(), offered.end(), d.name) == offered.end()) offered.push_back(d.name);
        }
        if (!listed && std::find(offered.begin(), offered.end(), code) == offered.end()) offered.push_back(code);
    }
    return offered;
}

void sysdialog_preferextension(std::vector<std::string> &offered, const char *initialname) {
    if (offered.size() < 2 || !initialname) return;
    const std::string ext = extension_of(initialname);
    if (ext.empty()) return;
    for (size_t i = 0; i < offered.size(); ++i) {
        for (const DocumentType &d : kDocumentTypes) {
            if (d.name != offered[i] || d.extensions.empty() || d.extensions[0] != ext) continue;
            if (i != 0) std::swap(offered[0], offered[i]);
            return;
        }
    }
}

std::string sysdialog_withextension(const std::string &path, const std::string &ext) {
    if (ext.empty()) return path;
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name.find('.', 1) != std::string::npos) return path;
    return path + "." + ext;
}

std::vector<std::string> sysdialog_openfilters(const t_fourcc *typelist, long numtypes) {
    std::string joined;
    for (long i = 0; typelist && i < numtypes; ++i) {
        t_symbol *suffixes[FILEFORMAT_TYPESUFFIXES_MAX] = {};
        long count = 0;
        fileformat_typetosuffix(typelist[i], suffixes, &count);
        for (long k = 0; k < count && k < FILEFORMAT_TYPESUFFIXES_MAX; ++k) {
            if (!suffixes[k]) continue;
            if (!joined.empty()) joined += ',';
            joined += '*';
            joined += suffixes[k]->name;
        }
    }
    for (char &c : joined)
        if (c == ',' || c == ':') c = ';';
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= joined.size()) {
        size_t end = joined.find(';', start);
        if (end == std::string::npos) end = joined.size();
        juce::String piece = juce::String::fromUTF8(joined.substr(start, end - start).c_str()).trim();
        if (piece.isNotEmpty()) out.push_back(piece.toStdString());
        start = end + 1;
    }
    return out;
}

void sysdialog_shutdown() {
    delete g_fontpanel;
    g_fontpanel = nullptr;
    delete g_colorpanel;
    g_colorpanel = nullptr;
    g_color = {};
    g_font = {};
}

} // namespace kivo::app

extern "C" {


t_fourcc cocoa_utils_string_to_ostype(const char *s) {
    t_fourcc code = 0;
    bool ended = !s;
    for (int i = 0; i < 4; ++i) {
        unsigned char c = ' ';
        if (!ended && s[i]) c = static_cast<unsigned char>(s[i]);
        else ended = true;
        code = (code << 8) | c;
    }
    return code;
}

long cocoa_utils_textdialog(const char *prompt, const char *deftext, void *, char **text) {
    t_sysdialog_query query{};
    query.kind = SYSDIALOG_KIND_TEXT;
    query.text = prompt ? prompt : "";
    query.defaulttext = deftext ? deftext : "";
    std::string entered;
    bool ok = false;
    if (dialog_asked(query)) {
        ok = query.button != 0;
        entered = query.answer;
    } else if (dialog_canshow()) {
        juce::AlertWindow w(juce::String::fromUTF8(query.text), "", juce::MessageBoxIconType::NoIcon);
        w.addTextEditor("text", juce::String::fromUTF8(query.defaulttext));
        w.addButton(String_tr("OK"), 1, juce::KeyPress(juce::KeyPress::returnKey));
        w.addButton(String_tr("Cancel"), 0, juce::KeyPress(juce::KeyPress::escapeKey));
        juce::TextEditor *field = w.getTextEditor("text");
        field->setSize(200, 24);
        auto watch = dialog_watch(w, query, [&w, field](const t_sysdialog_query &q) {
            if (q.button) field->setText(juce::String::fromUTF8(q.answer), false);
            w.exitModalState(q.button ? 1 : 0);
        });
        w.enterModalState(true);
        field->grabKeyboardFocus();
        field->selectAll();
        ok = w.runModalLoop() == 1;
        watch.reset();
        entered = field->getText().toStdString();
    }
    if (!ok) return 0;
    if (text) {
        char *block = (char *)sysmem_newptrclear(static_cast<t_ptr_size>(entered.size() + 1));
        if (!block) return 0;
        std::memcpy(block, entered.data(), entered.size());
        *text = block;
    }
    return 1;
}

long cocoa_utils_savedialog(void *, char *filename, short *path, t_fourcc *type, const t_fourcc *typelist,
                            long numtypes, short initialpath, const char *initialname) {
    std::vector<std::string> offered = kivo::app::sysdialog_offeredtypes(typelist, numtypes);
    kivo::app::sysdialog_preferextension(offered, initialname);
    std::vector<const char *> offeredptrs;
    for (const std::string &o : offered) offeredptrs.push_back(o.c_str());
    const std::string folder = folder_of(initialpath);
    PanelScope scope;
    t_sysdialog_query query{};
    query.kind = SYSDIALOG_KIND_SAVE;
    query.text = "";
    query.initialfolder = folder.c_str();
    query.initialname = initialname ? initialname : "";
    query.numoffered = static_cast<long>(offeredptrs.size());
    query.offered = offeredptrs.data();
    std::string chosen, chosentype, again_folder;
    if (dialog_asked(query)) {
        if (query.button) {
            chosen = query.answer;
            chosentype = query.chosentype;
        }
    } else if (dialog_canshow()) {
        // The UI library's panel has no type menu: the type follows the
        // chosen name's extension, else the first type offered.
        std::vector<std::string> filters;
        std::vector<const char *> filterptrs;
        for (const std::string &o : offered)
            for (const kivo::app::DocumentType &d : kDocumentTypes)
                if (d.name == o)
                    for (const std::string &e : d.extensions) filters.push_back("*." + e);
        for (const std::string &f : filters) filterptrs.push_back(f.c_str());
        query.numfilters = static_cast<long>(filterptrs.size());
        query.filters = filterptrs.data();
        // A name typed without an extension gets the first offered type's;
        // a name that is taken is replaced only once the user says so, and
        // otherwise the panel comes back with that name.
        std::string defext;
        for (const std::string &o : offered)
            for (const kivo::app::DocumentType &d : kDocumentTypes)
                if (defext.empty() && d.name == o && !d.extensions.empty()) defext = d.extensions[0];
        std::string again;
        std::vector<std::string> got;
        for (;;) {
            got = run_chooser(true, query,
                              juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles);
            if (got.empty()) break;
            got[0] = kivo::app::sysdialog_withextension(got[0], defext);
            if (!juce::File(juce::String::fromUTF8(got[0].c_str())).exists()) break;
            const juce::File f(juce::String::fromUTF8(got[0].c_str()));
            const std::string text = "\"" + f.getFileName().toStdString() + "\" already exists. Do you want to replace it?";
            const std::string more = "A file with the same name already exists in \"" +
                                     f.getParentDirectory().getFileName().toStdString() +
                                     "\". Replacing it will overwrite its current contents.";
            if (cocoa_utils_advise(nullptr, text.c_str(), more.c_str(), "Replace", "Cancel", nullptr, 1, 1, 0) == 1)
                break;
            again = f.getFileName().toStdString();
            query.initialname = again.c_str();
            const std::string parent = f.getParentDirectory().getFullPathName().toStdString();
            again_folder = parent;
            query.initialfolder = again_folder.c_str();
        }
        if (!got.empty()) {
            chosen = got[0];
            const std::string ext = extension_of(chosen);
            for (const std::string &o : offered)
                for (const kivo::app::DocumentType &d : kDocumentTypes)
                    if (chosentype.empty() && d.name == o && !d.extensions.empty() && d.extensions[0] == ext)
                        chosentype = o;
            if (chosentype.empty() && !offered.empty()) chosentype = offered[0];
        }
    }
    if (chosen.empty()) return -1;
    char conformed[KIVO_PATH_MAX] = "";
    if (path_nameconform(chosen.c_str(), conformed, 0, 3)) copy_out(conformed, sizeof conformed, chosen);
    char name[KIVO_PATH_MAX] = "";
    short folderid = 0;
    if (path_frompotentialpathname(conformed, &folderid, name)) return -1;
    if (filename) std::strcpy(filename, name);
    if (path) *path = folderid;
    if (type) {
        bool set = false;
        for (const std::string &o : offered) {
            if (o != chosentype) continue;
            for (const kivo::app::DocumentType &d : kDocumentTypes)
                if (d.name == o && !d.codes.empty()) {
                    *type = cocoa_utils_string_to_ostype(d.codes[0].c_str());
                    set = true;
                }
            if (!set && o.size() == 4) {
                // A code no document type lists is offered under its own name.
                *type = cocoa_utils_string_to_ostype(o.c_str());
                set = true;
            }
            break;
        }
        if (!set && offered.empty() && typelist && numtypes > 0) *type = typelist[0];
    }
    return 0;
}

long cocoa_utils_openfiledialog(const char *prompt, short initialpath, char *name, short *path, t_fourcc *type,
                                const t_fourcc *typelist, long numtypes, long folderonly) {
    const long flags = folderonly ? SYSDIALOG_CHOOSE_FOLDERS : SYSDIALOG_CHOOSE_FILES;
    std::vector<std::string> chosen = open_panel(prompt, initialpath, typelist, numtypes, flags);
    if (chosen.empty()) return 1;
    char filename[KIVO_PATH_MAX] = "";
    short folderid = 0;
    if (path_frompathname(chosen[0].c_str(), &folderid, filename)) return 1;
    if (name) std::strcpy(name, filename);
    if (path) *path = folderid;
    if (type) {
        t_fourcc t = 0;
        fileformat_type(filename, &t);
        *type = t;
    }
    return 0;
}

long cocoa_utils_openmultiplefiledialog(const char *prompt, short initialpath, t_linklist **list, void *,
                                        const t_fourcc *typelist, long numtypes, long flags) {
    if (list) *list = nullptr;
    std::vector<std::string> chosen = open_panel(prompt, initialpath, typelist, numtypes, flags);
    if (chosen.empty() || !list) return 1;
    t_linklist *out = linklist_new();
    if (!out) return 1;
    linklist_flags(out, LINKLIST_FLAG_MEMORY);
    for (const std::string &full : chosen) {
        auto *rec = reinterpret_cast<t_sysdialog_filerecord *>(sysmem_newptrclear(sizeof(t_sysdialog_filerecord)));
        if (!rec) continue;
        char filename[KIVO_PATH_MAX] = "";
        short folderid = 0;
        if (path_frompathname(full.c_str(), &folderid, filename)) {
            sysmem_freeptr(rec);
            continue;
        }
        rec->path = folderid;
        if (filename[0]) {
            copy_out(rec->name, sizeof rec->name, filename);
            fileformat_type(filename, &rec->type);
        } else {
            rec->type = KIVO_FOURCC('f', 'o', 'l', 'd');
        }
        linklist_append(out, rec);
    }
    linklist_readonly(out, 1);
    *list = out;
    return 0;
}

// ---- font panel

void cocoa_utils_fontpanel_init(void) { g_font.initialised = true; }

void cocoa_utils_fontpanel_show(long flag) {
    cocoa_utils_fontpanel_init();
    if (!flag) {
        if (g_fontpanel) g_fontpanel->setVisible(false);
        return;
    }
    if (!can_make_windows()) return;
    if (!g_fontpanel) g_fontpanel = new FontPanel();
    g_fontpanel->content().show_selection();
    g_fontpanel->centreWithSize(g_fontpanel->getWidth(), g_fontpanel->getHeight());
    g_fontpanel->setVisible(true);
    g_fontpanel->toFront(true);
}

long cocoa_utils_fontpanel_isvisible(void) { return g_fontpanel && g_fontpanel->isVisible() ? 1 : 0; }

void cocoa_utils_fontpanel_setselection(const char *fontname, const t_jrgba *color, long fixedwidthonly,
                                        long, double size) {
    cocoa_utils_fontpanel_init();
    juce::String name = juce::String::fromUTF8(fontname ? fontname : "");
    if (!font_exists(name)) {
        t_symbol *pref = preferences_getdefaultfontname();
        juce::String fallback = juce::String::fromUTF8(pref ? pref->name : "");
        name = font_exists(fallback) ? fallback : juce::String("Lucida Grande");
    }
    g_font.name = name;
    g_font.size = size > 0 ? size : 12.0;
    g_font.hascolor = color != nullptr;
    if (color) g_font.color = *color;
    g_font.fixedonly = fixedwidthonly != 0;
    g_font.selected = true;
    if (g_fontpanel) g_fontpanel->content().show_selection();
}

void sysdialog_test_fontchange(const char *fontname, double size, const t_jrgba *color) {
    font_changed(juce::String::fromUTF8(fontname ? fontname : ""), size, color);
}

// ---- colour panel

void cocoa_utils_colorpanel_init(t_object *receiver) { g_color.receiver = receiver; }

void cocoa_utils_colorpanel_show(const t_jrgba *color, long alpha) {
    if (!g_color.receiver) return;
    if (!can_make_windows()) return;
    if (!g_colorpanel) g_colorpanel = new ColorPanel();
    if (color) g_colorpanel->set(*color, alpha != 0);
    g_colorpanel->centreWithSize(g_colorpanel->getWidth(), g_colorpanel->getHeight());
    g_colorpanel->setVisible(true);
    g_colorpanel->toFront(true);
}

void cocoa_utils_colorpanel_setcolor(const t_jrgba *color) {
    if (!g_color.receiver || g_color.guard || !color) return;
    if (g_colorpanel) g_colorpanel->set(*color, true);
}

void sysdialog_test_colorchange(const t_jrgba *color) {
    if (color) color_forward(*color);
}

void sysdialog_test_colorclose(void) {
    if (g_color.receiver) object_method(g_color.receiver, gensym("panelclosing"));
    if (g_colorpanel) g_colorpanel->setVisible(false);
}

// ---- folders

void cocoa_utils_appsupportfolderpath(short *path) {
    if (!path) return;
    std::string folder;
    const char *data = std::getenv("XDG_DATA_HOME");
    if (data && *data == '/') {
        folder = data;
    } else {
        const char *home = std::getenv("HOME");
        folder = std::string(home && *home ? home : "/tmp") + "/.local/share";
    }
    juce::File(juce::String::fromUTF8(folder.c_str())).createDirectory();
    char name[KIVO_PATH_MAX] = "";
    short id = 0;
    if (!path_frompathname(folder.c_str(), &id, name)) *path = id;
}

void cocoa_utils_usersharedfolderpath(short *path) {
    if (!path) return;
    std::string dirs = std::getenv("XDG_DATA_DIRS") ? std::getenv("XDG_DATA_DIRS") : "";
    if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string folder = dirs.substr(start, end - start);
        start = end + 1;
        if (folder.empty() || folder[0] != '/' || !juce::File(juce::String::fromUTF8(folder.c_str())).isDirectory())
            continue;
        char name[KIVO_PATH_MAX] = "";
        short id = 0;
        if (!path_frompathname(folder.c_str(), &id, name)) {
            *path = id;
            return;
        }
    }
}

} // extern "C"
