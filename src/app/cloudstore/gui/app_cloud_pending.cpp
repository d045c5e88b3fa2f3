// What the 3D view, the point-edit tools and the registration workflow do for the list of open
// clouds. Each is in its place in the cloud store's steps and does nothing yet (or keeps only
// the App's own records); the subsystem that brings it replaces the body here with its own.
#include "cloudstore/loaded_octree.h"
#include "shell/gui/app.h"

