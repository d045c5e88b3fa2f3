# The Open3D peer of the multiway benchmark: pairwise point-to-plane ICP between every pair of
# clouds, then Open3D's pose graph optimisation, on x y z text files already in one frame.
# Prints the seconds, then one 4 x 4 correction per cloud, row by row.
import sys
import time

import numpy as np
import open3d as o3d


def main():
    voxel = float(sys.argv[1])
    gate = float(sys.argv[2])
    paths = sys.argv[3:]
    clouds = [o3d.geometry.PointCloud(o3d.utility.Vector3dVector(np.loadtxt(p, dtype=np.float64))) for p in paths]
    t0 = time.perf_counter()
    reg = o3d.pipelines.registration
    down = []
    for pc in clouds:
        d = pc.voxel_down_sample(voxel)
        d.estimate_normals(o3d.geometry.KDTreeSearchParamHybrid(radius=2.5 * voxel, max_nn=30))
        down.append(d)
    graph = reg.PoseGraph()
    odometry = np.identity(4)
    graph.nodes.append(reg.PoseGraphNode(odometry))
    n = len(down)
    for s in range(n):
        for t in range(s + 1, n):
            icp = reg.registration_icp(down[s], down[t], gate, np.identity(4),
                                       reg.TransformationEstimationPointToPlane())
            info = reg.get_information_matrix_from_point_clouds(down[s], down[t], gate, icp.transformation)
            if t == s + 1:
                odometry = np.dot(icp.transformation, odometry)
                graph.nodes.append(reg.PoseGraphNode(np.linalg.inv(odometry)))
                graph.edges.append(reg.PoseGraphEdge(s, t, icp.transformation, info, uncertain=False))
            else:
                graph.edges.append(reg.PoseGraphEdge(s, t, icp.transformation, info, uncertain=True))
    option = reg.GlobalOptimizationOption(max_correspondence_distance=gate, edge_prune_threshold=0.25,
                                          reference_node=0)
    reg.global_optimization(graph, reg.GlobalOptimizationLevenbergMarquardt(),
                            reg.GlobalOptimizationConvergenceCriteria(), option)
    seconds = time.perf_counter() - t0
    print(seconds)
    for node in graph.nodes:
        for row in node.pose:
            print(" ".join(repr(float(v)) for v in row))


if __name__ == "__main__":
    main()
