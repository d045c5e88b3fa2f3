// The point edits' side of the cloud list, on their own state with the App's shared services:
// each cloud's crop, delete and class history stashed while another is active and given back,
// carried over a reload or forgotten; the stashed points moved with their cloud; the crops
// replayed after a load or a rebuild; and the shared delete and classify requests served once a
// frame. Most only need the services (the 3D view holds the edit records).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "edit/gui/point_edit_state.h"
#include "shell/gui/app_services.h"

namespace tolm {

void viewStashEditState(AppServices& sv, uint64_t id);
void viewRestoreEditState(AppServices& sv, uint64_t id);
void viewForgetEditState(PointEditState& pe, AppServices& sv, uint64_t id);
void viewClearEditState(AppServices& sv);
void viewResetCloudEdits(AppServices& sv, bool frame);
void viewClassColoursOff(AppServices& sv);
void viewTransformStashedPoints(AppServices& sv, const glm::dmat4& D);
void viewTransformStashedCloud(AppServices& sv, uint64_t id, const glm::dmat4& D);
bool viewPointsEdited(AppServices& sv);
bool viewClassesChanged(AppServices& sv);
uint64_t viewCropRevision(AppServices& sv);
bool viewCloudHasEdits(AppServices& sv, uint64_t id);
bool viewWriteCloudCrops(AppServices& sv, int slot, std::string* error);
void viewShiftStashedPoints(AppServices& sv, uint64_t id, const glm::dvec3& by);
void viewSetLiveWorkPlane(AppServices& sv, const float p[3], const float n[3]);
bool viewCropHistoryConsistent(AppServices& sv, int slot);
// The active cloud's file frame into the frame it is shown in (its pose, shift and origin).
glm::dmat4 activeFileToCurrent(const std::vector<CloudSlot>& clouds, int activeCloud);
void restoreCropsAfterRebuild(PointEditState& pe, AppServices& sv, int slot, bool keepCrops);
void servePointRequests(PointEditState& pe, AppServices& sv);
void pumpObjectSelect(AppServices& sv);

}  // namespace tolm
