#pragma once

namespace velmora
{
/** The header's emblem: an SVG document on a 128 x 128 view box, drawn in gold. */
const char* emblemSvg() noexcept;
} // namespace velmora
