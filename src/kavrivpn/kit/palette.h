#pragma once
// The colours that more than one tab uses, spelled once. Style sheets take
// them through QString::arg; painting code through QColor(name).

namespace kavri::palette {

// The brand green: connect buttons, their borders, fast pings.
inline constexpr const char* BRAND_GREEN = "#3cd2a0";
// The brand green at half strength, under the pointer.
inline constexpr const char* BRAND_GREEN_HOVER = "rgba(60, 210, 160, 0.5)";
// The power button's disconnected ring and the "connected" status text.
inline constexpr const char* POWER_GREEN = "#00FFAB";
// The power button's connected ring and the first "not connected" status.
inline constexpr const char* ALERT_RED = "#FF4444";
// A slow ping.
inline constexpr const char* AMBER = "#f1a500";
// A ping still being measured.
inline constexpr const char* MEASURING_YELLOW = "#ffff00";

inline constexpr const char* TEXT_WHITE = "#ffffff";
// Titles, check boxes, region titles.
inline constexpr const char* TEXT_LIGHT = "#e0e0e0";
// Quick-connect country names, borders of light controls.
inline constexpr const char* TEXT_SOFT = "#d0d0d0";
// Captions beside values.
inline constexpr const char* TEXT_CAPTION = "#c0c0c0";
// Loading and "unavailable" notes, small captions.
inline constexpr const char* TEXT_MUTED = "#a0a0a0";

// Thin frames and the translucent fill of boxed codes.
inline constexpr const char* FRAME_FAINT = "rgba(255, 255, 255, 0.1)";
// Separators and the frame of a boxed code.
inline constexpr const char* FRAME_SOFT = "rgba(255, 255, 255, 0.3)";
// Drawn placeholder squares (tray icon, missing flags).
inline constexpr const char* PLACEHOLDER_FILL = "#2a2a2a";

}  // namespace kavri::palette
