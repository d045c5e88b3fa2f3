#include "shell/gui/app.h"

#include "common/paths.h"

// Nothing is read from disk here: only the paths of the files beside the executable.
App::App()
    : recentFilesPath(tolm::pathBesideExe("nirpo_recent.txt")),
      recentProjectsPath(tolm::pathBesideExe("nirpo_recent_projects.txt")),
      guiColoursPath(tolm::pathBesideExe("nirpo_colors.txt")),
      scalesPath(tolm::pathBesideExe("nirpo_scales.txt")),
      layoutsPath(tolm::pathBesideExe("nirpo_layouts.txt")),
      autosavePath(tolm::pathBesideExe("nirpo_autosave.json")),
      defaultProjectPath(tolm::pathBesideExe("nirpo_default.json")) {}
