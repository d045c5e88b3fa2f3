// The analysis' steps the App is called by (Geometric features and Compute normals, Moving
// objects and foliage, the Auto room plan): a base of the App, so the frame, the shutdown, the
// panels and the tests call App::f while this list lives with the analysis. Each hands over to
// analysis/*/gui's free functions with the role's state and the App's services
// (shell/gui/app_rooms.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolm {

struct AnalysisNamedSteps {
    void drawGeometricFeatures();
    void autoRoomPlan();  // analysis/roomplan/gui, on the shared services
    // Geometric features and Compute normals (analysis/features/gui), on the role's state: the
    // operations the frame, the shutdown and the other panels call.
    void resetGeoJob();
    void finishGeoJob();
    void startGeoMeasure(int slot, int measure);
    void buildGlobalConfidence(int slot);
    bool colourByMeasure(int slot, int measure);
    bool isColouredByMeasure(int slot, int measure);
    void measureColourTable(int measure, uint8_t table[256][3]);
    void recolourMeasureClouds();
    void clearShownPlanes();
    bool computeCloudNormals(int slot);
    // Moving objects and foliage (analysis/detect/gui), on the role's state: the start from a
    // bundle's clouds, the pump, the finish, Restore to their scans and the Layers panel's row.
    void movStart(const std::vector<uint64_t>& cloudIds, int kind);
    void movPump();
    void movFinish(const std::string& message);
    void movRestoreToScans();
    bool isDetectionCloud(int slot) const;

protected:
    AnalysisNamedSteps() = default;
    ~AnalysisNamedSteps() = default;
};

}  // namespace tolm
