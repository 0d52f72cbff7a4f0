// A desktop of its own for tests that use Kivo as a person does: a virtual
// X server started for the test, a window manager on it, the real kivo
// executable, and the X test extension for the mouse and the keyboard.
// Nothing here reaches into the process under test: what it learns, it
// learns from the X server (windows, titles, pixels) and from files.
//
// Lifetime: Desktop owns the X server and the window manager and ends them
// in its destructor; App owns one kivo process and kills it (and says so)
// when it is still running at the end of the test.
#ifndef KIVO_TESTS_E2E_DESKTOP_SESSION_H
#define KIVO_TESTS_E2E_DESKTOP_SESSION_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace kivo::e2e {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// An RGB image of part of the screen, 0xRRGGBB per pixel.
struct Shot {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
    // Pixels differing from `other` (same size) by more than `tolerance`
    // in any channel.
    long differing(const Shot &other, int tolerance = 24) const;
    // Pixels darker than `level` (max channel below it).
    long dark(int level = 110) const;
    bool save_ppm(const std::string &path) const;
};

class Desktop {
public:
    // Starts Xvfb on a free display and openbox on it. `ok()` is false when
    // either is missing; `why()` says what.
    Desktop(int width = 1280, int height = 800);
    ~Desktop();
    Desktop(const Desktop &) = delete;
    Desktop &operator=(const Desktop &) = delete;

    bool ok() const { return display_ != nullptr; }
    const std::string &why() const { return why_; }
    const std::string &name() const { return name_; } // ":NN"

    // Top-level client windows whose title contains `part`, with their
    // screen rectangles (client area, without the frame).
    std::vector<std::pair<unsigned long, std::string>> windows_of(pid_t pid) const;
    std::optional<unsigned long> find_window(pid_t pid, const std::string &title_part) const;
    std::optional<Rect> client_rect(unsigned long window) const;
    std::string title(unsigned long window) const;
    bool mapped(unsigned long window) const;
    // The keyboard focus is on `window` or inside it.
    bool has_focus(unsigned long window) const;
    // The window manager shows `window` above every other client and names
    // it the active window.
    bool is_front(unsigned long window) const;
    // Polls `pred` every 50 ms until it holds or `seconds` pass.
    static bool wait_for(const std::function<bool()> &pred, double seconds);

    // Input through the X test extension, in screen coordinates.
    void move(int x, int y);
    void click(int x, int y, int button = 1);
    void double_click(int x, int y);
    // With `shift`, Shift is held from before the press to after the release.
    void drag(int x0, int y0, int x1, int y1, bool shift = false);
    // "ctrl+s", "ctrl+shift+z", "Return", "Escape", "a", "plus", "BackSpace".
    void key(const std::string &combo);
    // Types text character by character, with Shift where the keymap needs it.
    void type(const std::string &text);
    // Lets the application take what was sent.
    void settle(int ms = 150);

    Shot grab(const Rect &r) const;
    bool save_screen(const std::string &path) const;

private:
    pid_t xvfb_ = -1, wm_ = -1;
    Display *display_ = nullptr;
    std::string name_, why_;
    int width_, height_;
    void key_event(unsigned keysym, bool down);
    bool keysym_needs_shift(unsigned keysym) const;
};

class App {
public:
    // Starts `exe` with `args` in `folder`, HOME set to `home`, on the
    // desktop's display. Standard output and error go to files in `folder`.
    App(const Desktop &desktop, const std::string &exe, const std::vector<std::string> &args,
        const std::string &folder, const std::string &home);
    ~App();
    pid_t pid() const { return pid_; }
    bool running();
    // Waits for the process to end; its exit status, or nothing after
    // `seconds`.
    std::optional<int> wait_exit(double seconds);
    std::string out() const;
    std::string err() const;

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string out_path_, err_path_;
};

// Runs a command to its end (at most `seconds`), returning its exit status
// and its standard output; standard error is appended to `err` when given.
int run_command(const std::vector<std::string> &argv, const std::string &folder, std::string *out,
                std::string *err, double seconds, const std::vector<std::string> &env = {});

std::string read_file(const std::string &path);

} // namespace kivo::e2e

#endif
