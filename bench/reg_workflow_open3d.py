# The Open3D peer of the registration workflow benchmark.
#   multiway FOLDER N PAIRS: N clouds "c<i>.xyz" written where their files put them, PAIRS as
#     "a-b,a-b,..."; point-to-plane ICP of each pair from the same start, then Open3D's pose
#     graph optimisation with cloud 0 fixed (its multiway registration). Prints the seconds
#     and each cloud's 4 x 4 pose row by row.
#   distance A B: compute_point_cloud_distance of A to B and of B to A; prints the seconds.
import sys
import time

import numpy as np
import open3d as o3d


def load(path):
    return o3d.geometry.PointCloud(o3d.utility.Vector3dVector(np.loadtxt(path, dtype=np.float64)))


def multiway(folder, n, pairs):
    reg = o3d.pipelines.registration
    clouds = [load(f"{folder}/c{i}.xyz") for i in range(n)]
    t0 = time.perf_counter()
    down = []
    for c in clouds:
        d = c.voxel_down_sample(0.05)
        d.estimate_normals(o3d.geometry.KDTreeSearchParamHybrid(radius=0.15, max_nn=30))
        down.append(d)
    graph = reg.PoseGraph()
    odometry = np.identity(4)
    for i in range(n):
        graph.nodes.append(reg.PoseGraphNode(np.identity(4)))
    for a, b in pairs:
        coarse = reg.registration_icp(down[b], down[a], 0.6, np.identity(4),
                                      reg.TransformationEstimationPointToPlane())
        fine = reg.registration_icp(down[b], down[a], 0.1, coarse.transformation,
                                    reg.TransformationEstimationPointToPlane())
        info = reg.get_information_matrix_from_point_clouds(down[b], down[a], 0.1, fine.transformation)
        graph.edges.append(reg.PoseGraphEdge(b, a, fine.transformation, info, uncertain=True))
    option = reg.GlobalOptimizationOption(max_correspondence_distance=0.1, edge_prune_threshold=0.25,
                                          reference_node=0)
    reg.global_optimization(graph, reg.GlobalOptimizationLevenbergMarquardt(),
                            reg.GlobalOptimizationConvergenceCriteria(), option)
    print(time.perf_counter() - t0)
    for node in graph.nodes:
        print(" ".join(repr(float(v)) for v in np.asarray(node.pose).reshape(-1)))


def distance(a_path, b_path):
    a, b = load(a_path), load(b_path)
    t0 = time.perf_counter()
    da = np.asarray(a.compute_point_cloud_distance(b))
    db = np.asarray(b.compute_point_cloud_distance(a))
    print(time.perf_counter() - t0, float(np.median(da)), float(np.median(db)))


if __name__ == "__main__":
    o3d.utility.set_verbosity_level(o3d.utility.VerbosityLevel.Error)
    if sys.argv[1] == "multiway":
        pairs = [tuple(int(v) for v in p.split("-")) for p in sys.argv[4].split(",") if p]
        multiway(sys.argv[2], int(sys.argv[3]), pairs)
    else:
        distance(sys.argv[2], sys.argv[3])
