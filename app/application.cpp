/*
 * The process entry and the application class that the UI library drives.
 *
 *   kivo_main --> options parsed (bad ones: exit 2) --> UI library's main
 *     --> moreThanOneInstanceAllowed (early initialisation)
 *     --> initialise: started flag, kernel start-up, kivoapplication,
 *         command line; the loader's ready mark and the headless run are
 *         posted to the message loop
 *     --> message loop runs until a quit is accepted
 *     --> shutdown: timer and MIDI stopped, kivoapplication freed, kernel
 *         shutdown (only when started)
 *
 * Main thread only.
 */
#include <cstdio>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/app_internal.h"
#include "app/headless_internal.h"
#include "windows/jwind_internal.h"
#include "app/quit_internal.h"
#include "app/startup.h"
#include "web/web_init.h"
#include "docs/docs_init.h"
#include "app/workspace_internal.h"
#include "graphics/jdesktop_x11.h"
#include "kivo/kivo.h"
#include "kivo/kivolookandfeel.h"
#include "patcherview/patcherview_internal.h"
#include "console/console_internal.h"
#include "console/post_internal.h"
#include "patcherwindow/kivowindow.h"

#ifndef KIVO_VERSION
#define KIVO_VERSION "0.0"
#endif


extern "C" KIVO_INTERNAL void jwind_notifyprocessactive(long active);

namespace kivo::app {
namespace {

// What kivo_main parsed, for the application's initialise.
Options g_options;

// Whether the command line names a document (the words Kivo opens).
bool names_a_file(const std::vector<std::string> &rest) {
    for (const std::string &a : rest) {
        if (a == "/sms" || a.rfind("kdl_", 0) == 0) break;
        if (!a.empty() && a[0] != '-') return true;
    }
    return false;
}

// The last shown window went away: quit, asking about what is unsaved,
// unless a quit is already being decided or was accepted.
void quit_after_last_window() {
    t_object *app = kivo_getobject();
    if (!app || kivo_quitflag() || object_attr_getlong(app, gensym("quitting"))) return;
    object_method(app, gensym("quit"));
}

void phase2_deferred(void *, t_symbol *, short, t_atom *) {
    // The console comes first, so that the files named on the command line
    // and the start-up patcher open in front of it, with the keyboard.
    if (!headless_active()) post_mayshow();
    kivo_startup_phase2();
    if (headless_active()) return;
    // Patchers of a killed run come back, in their windows, with their
    // unsaved edits; a headless run leaves them for the next run with
    // windows.
    workspace_restoreabandoned();
    // A start with nothing to show gives the user a patcher to work in, as
    // a document application does.
    // Where the display named answers nothing, no window could show it.
    if (!names_a_file(g_options.rest) && !jwind_anyvisible() && kivo_x11_reachable())
        if (t_object *app = kivo_getobject()) object_method(app, gensym("newpatcher"));
    jwind_setlastclosedhook(&quit_after_last_window);
}
void headless_deferred(void *, t_symbol *, short, t_atom *) { headless_begin(); }

// The keyboard modifiers as the system's modifier word: Shift 0x200,
// Option (Alt) 0x800, Control 0x1000. Asked only when a display exists.
long display_modifiers() {
    const juce::ModifierKeys m = juce::ModifierKeys::getCurrentModifiersRealtime();
    long word = 0;
    if (m.isShiftDown()) word |= 0x0200;
    if (m.isAltDown()) word |= 0x0800;
    if (m.isCtrlDown()) word |= 0x1000;
    return word;
}

std::vector<std::string> to_strings(const juce::StringArray &array) {
    std::vector<std::string> out;
    for (const juce::String &s : array) out.push_back(s.toStdString());
    return out;
}

class KivoApplication final : public juce::JUCEApplication, public juce::FocusChangeListener {
public:
    KivoApplication() = default;

    const juce::String getApplicationName() override { return juce::String(sysinfo_appname()); }
    const juce::String getApplicationVersion() override { return "6.0"; }

    bool moreThanOneInstanceAllowed() override {
        // Early initialisation: a process started by the web engine is one
        // of its children and does nothing else.
        if (kivo_cef_isavailable() && kivo_cef_startup() >= 0) childProcess = true;
        return true;
    }

    void initialise(const juce::String &) override {
        if (childProcess) {
            quit();
            return;
        }
        const bool headless = g_options.nogui || !display_available();
        if (!headless) {
            juce::Desktop::getInstance().addFocusChangeListener(this);
            focusListening = true;
            kivo_modifiers_source_set(&display_modifiers);
            juce::LookAndFeel::setDefaultLookAndFeel(&kivo_lookandfeel());
        }
        // The command-line string: every argument, Kivo's options included.
        const std::vector<std::string> args = to_strings(getCommandLineParameterArray());
        std::string joined;
        for (const std::string &a : args) joined += (joined.empty() ? "" : " ") + a;
        kivo_commandline_set(joined.c_str());

        // Dialogs answer as suppressed from the first start-up file on.
        headless_configure(g_options, headless);
        started = true;
        if (kivo_startup() != 0) {
            quit();
            return;
        }
        // Patchers open in views only with a display: without the class
        // they stay windowless, as a headless run wants.
        if (!headless) patcherview_initclass();
        // Until a console window exists, posts are written to the standard
        // streams by the console's viewer.
        console = headless ? kivo::console::jkivowindow_new() : kivo::console::jkivowindow_new(jkivowindow_viewer_new());
        if (!console) {
            kivo::post::stdsink_enable(true);
            kivo::post::stdsink_write_early();
        }
        kivoapplication_init();
        ::post("Kivo %s", KIVO_VERSION);
        if (!g_options.nogui && headless) ::post("no display: running without windows, as with --nogui");
        headless_note_failures(commandline_process(g_options.rest, headless));
        // After initialise returns and the loop turns: the loader becomes
        // ready (the queued files open), then the headless run begins.
        defer_low(nullptr, &phase2_deferred, nullptr, 0, nullptr);
        defer_low(nullptr, &headless_deferred, nullptr, 0, nullptr);
    }

    void shutdown() override {
        jwind_setlastclosedhook(nullptr);
        headless_end();
        kivo_cef_shutdown();
        if (focusListening) juce::Desktop::getInstance().removeFocusChangeListener(this);
        kivo_application_teardown(started ? 1 : 0);
        if (console) {
            kivo::console::jkivowindow_drainall(console);
            kivo::console::jkivowindow_free();
            console = nullptr;
        }
        jkivowindow_shutdown();
        jclue_shutdown();
        kivo::post::stdsink_enable(true); // what shutdown itself posts
        if (started) kivo_shutdown();
        std::fflush(stdout);
        std::fflush(stderr);
        setApplicationReturnValue(headless_exit_status());
    }

    void anotherInstanceStarted(const juce::String &commandLine) override {
        Options o = options_parse(to_strings(juce::StringArray::fromTokens(commandLine, true)));
        headless_note_failures(commandline_process(o.rest, headless_active()));
    }

    void systemRequestedQuit() override {
        // The application object decides (windows may refuse).
        if (t_object *app = kivo_getobject())
            object_method(app, gensym("quit"));
        else
            quit();
    }

    void globalFocusChanged(juce::Component *) override {
        const bool front = juce::Process::isForegroundProcess();
        if (front && inactive) {
            inactive = false;
            jwind_notifyprocessactive(1);
        } else if (!front && !inactive) {
            inactive = true;
            jwind_notifyprocessactive(0);
        }
    }

    // The application menu's texts; the UI library has no hook for them on
    // this platform, so the menu bar asks here.
    juce::String getServicesMenuItem() const { return "Services"; }
    juce::String getHideApplicationMenuItem() const { return "Hide " + juce::String(sysinfo_appname()); }
    juce::String getHideOthersMenuItem() const { return "Hide Others"; }
    juce::String getShowAllMenuItem() const { return "Show All"; }
    juce::String getQuitApplicationMenuItem() const { return "Quit " + juce::String(sysinfo_appname()); }

private:
    bool childProcess = false;
    bool started = false;
    bool inactive = false;
    bool focusListening = false;
    t_jkivowindow *console = nullptr;
};

juce::JUCEApplicationBase *create_application() { return new KivoApplication(); }

} // namespace
} // namespace kivo::app

extern "C" int kivo_main(int argc, char **argv) {
    using namespace kivo::app;
    // The web helper is Kivo started again; it runs the page engine and
    // nothing of the application.
    if (argc > 1 && std::string(argv[1]) == "--kivo-web-helper") {
        const int status = static_cast<int>(kivo_cef_startup());
        // The engine's libraries are not torn down: the process just ends.
        std::fflush(nullptr);
        _exit(status);
    }
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    g_options = options_parse(args);
    if (!g_options.error.empty()) {
        std::fprintf(stderr, "kivo: %s\n%s", g_options.error.c_str(), options_usage());
        return kExitUsage;
    }
    if (g_options.help) {
        std::fputs(options_help(), stdout);
        return kExitOk;
    }
    if (g_options.version) {
        std::printf("kivo %s\n", KIVO_VERSION);
        return kExitOk;
    }
    headless_watchdog_start(g_options.timeout_s);
    juce::JUCEApplicationBase::createInstance = &create_application;
    const int status = juce::JUCEApplicationBase::main(argc, const_cast<const char **>(argv));
    headless_watchdog_stop();
    return status;
}
