// Stand-ins until the windows' own definitions are linked in.
extern "C" {
__attribute__((weak)) void jdesktop_setnativedialog(long) {}
__attribute__((weak)) long cocoa_utils_getscrollbarpreference(void) { return 1; }
}
