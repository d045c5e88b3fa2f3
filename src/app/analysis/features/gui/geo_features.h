// The Geometric features' interface steps on their own state with the App's shared services:
// the job's starters and its finish in the frame, the paints, the global confidence, Compute
// normals with its pump, and the panel with its cards. The functions that read the clouds only
// take the services.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/features/gui/geo_features_state.h"
#include "shell/gui/app_services.h"

namespace tolm {

// The job (app_geo_job.cpp).
void geoMessage(AppServices& sv, GeoNote& target, uint64_t cloudId, const std::string& text);
bool geoScannerInCloud(AppServices& sv, int slot, double out[3]);
bool hasMeasure(AppServices& sv, int slot, int measure);
bool cloudHasGroups(AppServices& sv, int slot);
bool geoStartJob(GeoFeaturesState& gf, AppServices& sv, int slot, int kind, GeoNote& target,
                 const std::string& startMessage, const std::string& statusMessage);
void startGeoMeasure(GeoFeaturesState& gf, AppServices& sv, int slot, int measure);
void startPlaneGrouping(GeoFeaturesState& gf, AppServices& sv, int slot);
void startPlaneDetection(GeoFeaturesState& gf, AppServices& sv, int slot);
void startComplexSurfaces(GeoFeaturesState& gf, AppServices& sv, int slot);
void finishGeoJob(GeoFeaturesState& gf, AppServices& sv);
void finishGeoMeasure(GeoFeaturesState& gf, AppServices& sv, int slot);
void finishGeoGroups(GeoFeaturesState& gf, AppServices& sv, int slot);
void finishGeoPlanes(GeoFeaturesState& gf, AppServices& sv, int slot);
void finishGeoComplex(GeoFeaturesState& gf, AppServices& sv, int slot);
void buildGlobalConfidence(GeoFeaturesState& gf, AppServices& sv, int slot);
void rebuildGlobalConfidenceAll(GeoFeaturesState& gf, AppServices& sv);

// A step on every selected cloud (app_geo_batch.cpp): the slot's cloud and, when it is ticked,
// every ticked cloud (the clouds Compute normals runs on), one after another.
void startGeoStep(GeoFeaturesState& gf, AppServices& sv, int slot, int kind);
// The next cloud's turn once the job is free (landed: whether the one before landed its result).
void continueGeoBatch(GeoFeaturesState& gf, AppServices& sv, bool landed = true);
// The step's button text, with the count when it runs on several clouds, then the widget id.
std::string geoStepLabel(AppServices& sv, int slot, const std::string& text, const char* id);
// "cloud 2 of 5" while a step runs on several clouds, else empty.
std::string geoBatchPlace(const GeoFeaturesState& gf);

// The paints (app_geo_paint.cpp).
bool isColouredByMeasure(AppServices& sv, int slot, int measure);
void measureColourTable(AppServices& sv, int measure, uint8_t table[256][3]);
bool geoPaint(AppServices& sv, int slot, const std::vector<uint8_t>& source, const uint8_t table[256][3], uint8_t mode);
bool colourByMeasure(AppServices& sv, int slot, int measure);
bool colourByNormalGroup(AppServices& sv, int slot);
bool colourByComplexSurface(AppServices& sv, int slot);
void recolourMeasureClouds(AppServices& sv);
void clearShownPlanes(GeoFeaturesState& gf, AppServices& sv);
void dropGeoFeatures(GeoFeaturesState& gf, AppServices& sv, int slot);

// Compute normals (app_normals_job.cpp): on the slot's cloud and, when it is ticked, on every
// ticked cloud.
std::vector<uint64_t> normalsTargets(AppServices& sv, int slot);
// "Compute normals", with the count when it runs on several clouds, then the widget id.
std::string normalsButtonLabel(AppServices& sv, int slot, const char* id);
bool computeCloudNormals(GeoFeaturesState& gf, AppServices& sv, int slot);
void landCloudNormals(GeoFeaturesState& gf, AppServices& sv, NormalsTarget& target);
void normalsPump(GeoFeaturesState& gf, AppServices& sv);
// Compute normals runs; the last one's outcome (the View 3D panel shows both).
inline bool normalsRunning(const GeoFeaturesState& gf) { return gf.normals.running.load(); }
inline const std::string& normalsOutcome(const GeoFeaturesState& gf) { return gf.normalsMessage; }

// The panel (geo_panel.cpp, matching_surfaces_card.cpp).
void drawGeoJobProgress(GeoFeaturesState& gf, AppServices& sv, int kind, const char* cancelId,
                        const char* cancelMessage, GeoNote& target);
void drawGeometricFeatures(GeoFeaturesState& gf, AppServices& sv, bool& open);
bool gjValidSlotForPanel(AppServices& sv, int slot);
void drawMeasureCard(GeoFeaturesState& gf, AppServices& sv, int measure, const char* title, const float colour[3],
                     const char* subtitle, const char* help);
void drawMatchingSurfacesCard(GeoFeaturesState& gf, AppServices& sv);

}  // namespace tolm
