// How deeply the sign-in's JSON readers let objects and arrays nest. Real
// replies and records nest two deep; a text built only to nest costs the
// reader memory and time far beyond its size.
#pragma once

namespace signin {

inline constexpr int kMaxJsonDepth = 64;

}  // namespace signin
