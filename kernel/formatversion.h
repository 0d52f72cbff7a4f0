/*
 * The generation of the file formats that Kivo reads and writes.
 *
 * Saved patchers carry it as their "appversion", and the version checks of
 * patchers, devices and externals compare against it. It changes only when
 * the formats do, never with Kivo's own release (g_kivo_version, shown as
 * "Kivo 0.1" and in the about text), so files stay exchangeable with the
 * patchers, devices and externals made for this generation.
 *
 * Used by: patcher/ (writer, reader), files/ (externals' version check).
 */
#ifndef KIVO_KERNEL_FORMATVERSION_H
#define KIVO_KERNEL_FORMATVERSION_H

namespace kivo::formatversion {

inline constexpr int kMajor = 7;
inline constexpr int kMinor = 3;
inline constexpr int kRevision = 3;
// Packed as versions are: major in bits 8-11, minor 4-7, revision 0-3.
inline constexpr long kPacked = (kMajor << 8) | (kMinor << 4) | kRevision;
static_assert(kPacked == 0x733);

} // namespace kivo::formatversion

#endif
