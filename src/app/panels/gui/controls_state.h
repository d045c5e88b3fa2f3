// The Controller buttons window (opened from the Controls panel): its open flag, the last save
// or load outcome, and its two file dialogs. The App owns one.
#pragma once

#include <string>

#include "exchange/gui/file_dialog_window.h"

namespace tolm {

struct ControllerButtonsWindow {
    bool open = false;
    std::string status;
    FileDialogWindow saveDialog, openDialog;
};

}  // namespace tolm
