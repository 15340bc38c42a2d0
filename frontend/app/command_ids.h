// Command, pane and string numbers of the desktop program's resources.
#pragma once

namespace qx::ui {

enum CommandId : int {
    kIdAbout = 57664,  // Help: version dialog
    kIdExit = 57665,   // File: end of application
    kIdStart = 32771,
    kIdStop = 32772,
    kIdClear = 32781,     // empty both panes
    kIdViewLast = 32782,  // scroll both panes to their end
    kIdList = 32783,      // list display
    kIdHex = 32784,       // hex display
    kIdAutoStart = 32791,
    kIdSavePlacement = 32792,
    kIdNoTypeCheck = 32793,
    kIdCounters = 32794,     // Help: live counters dialog
    kIdViewLastBar = 32799,  // the menu bar's own "ViewLastLine" item
    kIdNextPane = 0xE150,    // F6
    kIdPrevPane = 0xE151,    // Shift+F6
};

enum StatusPaneId : int {
    kPaneLink0 = 32801,  // width 100, then the left pane's width + 8
    kPaneLink1 = 32802,  // stretches
};

inline constexpr const char* kTextFrameFailed = "Failed to create the main screen";       // 45101
inline constexpr const char* kTextConfirmExit = "Executing now\nDo you want to exit?\t";  // 45102
inline constexpr const char* kTextSplitFailed = "Failed to create split screen";          // 45103
inline constexpr const char* kTextIdle = "Ready";                                         // 57345

inline constexpr const char* kFrameTitle = "Lumetra Quillon Protocol Converter";

// Condition word bits, the option word given to the converter.
inline constexpr int kCondList = 0x0100;
inline constexpr int kCondHex = 0x0200;
inline constexpr int kCondNoTypeCheck = 0x8000;

}  // namespace qx::ui
