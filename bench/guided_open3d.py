# The Open3D peer of the guided registration benchmark: the global registration of its
# tutorial (FPFH features, RANSAC on feature matches) followed by point-to-plane ICP, on one
# pair of clouds given as "x y z" text files.
#   guided_open3d.py A.xyz B.xyz VOXEL
# Prints the seconds (after loading) and the 4 x 4 pose of B onto A row by row.
import sys
import time

import numpy as np
import open3d as o3d


def load(path):
    return o3d.geometry.PointCloud(o3d.utility.Vector3dVector(np.loadtxt(path, dtype=np.float64)))


def features(cloud, voxel):
    down = cloud.voxel_down_sample(voxel)
    down.estimate_normals(o3d.geometry.KDTreeSearchParamHybrid(radius=voxel * 2, max_nn=30))
    fpfh = o3d.pipelines.registration.compute_fpfh_feature(
        down, o3d.geometry.KDTreeSearchParamHybrid(radius=voxel * 5, max_nn=100))
    return down, fpfh


def main(a_path, b_path, voxel):
    reg = o3d.pipelines.registration
    a, b = load(a_path), load(b_path)
    t0 = time.perf_counter()
    da, fa = features(a, voxel)
    db, fb = features(b, voxel)
    gate = voxel * 1.5
    coarse = reg.registration_ransac_based_on_feature_matching(
        db, da, fb, fa, True, gate, reg.TransformationEstimationPointToPoint(False), 3,
        [reg.CorrespondenceCheckerBasedOnEdgeLength(0.9), reg.CorrespondenceCheckerBasedOnDistance(gate)],
        reg.RANSACConvergenceCriteria(100000, 0.999))
    fine = reg.registration_icp(db, da, voxel * 0.4, coarse.transformation,
                                reg.TransformationEstimationPointToPlane())
    print(time.perf_counter() - t0)
    for row in np.asarray(fine.transformation):
        print(" ".join(repr(float(v)) for v in row))


if __name__ == "__main__":
    o3d.utility.set_verbosity_level(o3d.utility.VerbosityLevel.Error)
    main(sys.argv[1], sys.argv[2], float(sys.argv[3]))
