#include "resources/Emblem.h"

namespace velmora
{
// A gate seen from the front: two posts, the arc over them, and the signal's crest passing under it.
const char* emblemSvg() noexcept
{
    return R"SVG(<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 128 128" width="128" height="128">
  <g fill="none" stroke="#d8b15a" stroke-linecap="round" stroke-linejoin="round">
    <circle cx="64" cy="64" r="58" stroke-width="7"/>
    <path d="M34 98 V52 A30 30 0 0 1 94 52 V98" stroke-width="9"/>
    <path d="M22 84 L40 84 L52 54 L64 104 L76 40 L88 84 L106 84" stroke-width="7"/>
  </g>
</svg>
)SVG";
}
} // namespace velmora
