# The Open3D peer of the feature-based match benchmark: FPFH + RANSAC + point-to-plane ICP on
# two x y z text files at a given voxel; prints the seconds and the 4 x 4 pose row by row.
import sys
import time

import numpy as np
import open3d as o3d


def main():
    ref_path, src_path, voxel = sys.argv[1], sys.argv[2], float(sys.argv[3])
    ref_xyz = np.loadtxt(ref_path, dtype=np.float64)
    src_xyz = np.loadtxt(src_path, dtype=np.float64)
    # Timed as the road is: from both point arrays in memory to the pose, taking them into
    # Open3D's own clouds included (the road copies them out of the cloud store too).
    t0 = time.perf_counter()
    ref_all = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(ref_xyz))
    src_all = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(src_xyz))
    reg = o3d.pipelines.registration
    ref_down = ref_all.voxel_down_sample(voxel)
    src_down = src_all.voxel_down_sample(voxel)
    for pc in (ref_down, src_down):
        pc.estimate_normals(o3d.geometry.KDTreeSearchParamKNN(24))
        pc.orient_normals_towards_camera_location(np.zeros(3))
    ref_f = reg.compute_fpfh_feature(ref_down, o3d.geometry.KDTreeSearchParamKNN(40))
    src_f = reg.compute_fpfh_feature(src_down, o3d.geometry.KDTreeSearchParamKNN(40))
    d = 1.5 * voxel
    coarse = reg.registration_ransac_based_on_feature_matching(
        src_down, ref_down, src_f, ref_f, True, d, reg.TransformationEstimationPointToPoint(False), 3,
        [reg.CorrespondenceCheckerBasedOnEdgeLength(0.9), reg.CorrespondenceCheckerBasedOnDistance(d)],
        reg.RANSACConvergenceCriteria(250000, 0.999))
    fine_voxel = voxel * 0.2
    ref_fine = ref_all.voxel_down_sample(fine_voxel)
    src_fine = src_all.voxel_down_sample(fine_voxel)
    ref_fine.estimate_normals(o3d.geometry.KDTreeSearchParamKNN(24))
    fine = reg.registration_icp(src_fine, ref_fine, 3 * fine_voxel, coarse.transformation,
                                reg.TransformationEstimationPointToPlane(),
                                reg.ICPConvergenceCriteria(max_iteration=40))
    seconds = time.perf_counter() - t0
    print(seconds)
    for row in fine.transformation:
        print(" ".join(repr(float(v)) for v in row))


if __name__ == "__main__":
    main()
