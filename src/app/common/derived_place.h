// Where the files NIRPO derives from a cloud file live (its octree folder, the LAS a conversion
// writes, a text cloud's column mapping): in the file's own folder, or, for a folder that
// cannot be written (a scan on a DVD, a read-only share), in a place noted for that folder --
// under the user's cache folder unless the user picked another -- so that every later open of
// its files, from a project too, finds them there again.
#pragma once

#include <functional>
#include <string>

namespace tolm {

// The user's cache folder of NIRPO: $XDG_CACHE_HOME/nirpo, else ~/.cache/nirpo; empty without
// either.
std::string userCacheDir();

// True when a file can be made in folder: probed by making and removing one, since permission
// bits say nothing for root, nor for a read-only mount.
bool folderIsWritable(const std::string& folder);
// Tests give their own answer for every folder; an empty probe restores the real one, which
// folderIsWritableOnDisk always asks.
using WritableProbe = std::function<bool(const std::string& folder)>;
void setWritableProbe(WritableProbe probe);
bool folderIsWritableOnDisk(const std::string& folder);

// The place under base for the files derived from those of sourceFolder: base joined with the
// folder's name and a hash of its whole path ("scans-1f2e3d4c"), so that two folders of one
// name keep apart. The default place is under "<user cache>/octrees"; empty without a cache.
std::string placeUnder(const std::string& base, const std::string& sourceFolder);
std::string defaultPlaceFor(const std::string& sourceFolder);

// The list of noted places, one "<source folder>\t<place>" a line, in the settings folder.
std::string placesFilePath();

// The place noted for a folder (taken absolute); empty when none.
std::string notedPlaceOf(const std::string& sourceFolder);
// Notes place for sourceFolder, replacing an older note (an empty place drops it); false with
// the reason when the list cannot be written.
bool notePlace(const std::string& sourceFolder, const std::string& place, std::string* error);

// The folder that holds the files derived from the file at sourcePath: the place noted for its
// folder, else the file's own folder (as given).
std::string derivedFolderOf(const std::string& sourcePath);

// Before files derived from sourcePath are written: when its folder cannot be written and no
// place is noted for it, notes the default place. False with the reason when there is none.
bool ensureWritablePlace(const std::string& sourcePath, std::string* error);

}  // namespace tolm
