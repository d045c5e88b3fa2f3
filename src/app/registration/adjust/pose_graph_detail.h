// Pieces of the pose-graph solve shared by its files: edge errors, spanning trees and the
// consensus over random trees. Poses here are the internal ones (about each node's pivot).
#pragma once

#include <vector>

#include "registration/adjust/pose_graph.h"
#include "registration/adjust/se3.h"

namespace tolm::pg::detail {

// log of the error Z'^-1 Q_from^-1 Q_to of an edge: zero when the edge agrees.
Vec6 edgeError(const glm::dmat4& qFrom, const glm::dmat4& qTo, const glm::dmat4& relative);

// Maximum spanning tree (by key) over the candidate edges; tree receives its edge indices.
void spanningTree(const std::vector<int>& candidates, const std::vector<double>& key,
                  const std::vector<Edge>& edges, int nodeCount, std::vector<int>& tree);

// Places nodes along the tree from the fixed nodes (then from the best-linked unplaced
// ones); start nodes keep their pose in poses.
void propagate(const std::vector<int>& tree, const std::vector<Edge>& edges, const std::vector<Node>& nodes,
               std::vector<glm::dmat4>& poses, std::vector<char>& placed);

// Whether an edge's agreement counts in the consensus: not a solved layout read back only
// stretched. Several such re-reads of one wrong join all agree with it, each from the same start:
// counted, they outvote a doorway's right pairs (alike rooms, a yard joined a room off).
bool votes(const Edge& e);

// Candidates whose two nodes are placed and whose error is within the consensus limits; the
// count is of those that vote.
int agreement(const std::vector<int>& candidates, const std::vector<Edge>& edges,
              const std::vector<glm::dmat4>& poses, const std::vector<char>& placed, const Options& options,
              std::vector<char>& agrees);

// Drops the active edges that disagree with the best of many random spanning trees.
void consensus(const std::vector<Node>& nodes, std::vector<Edge>& edges, const Options& options,
               Report& report);

}  // namespace tolm::pg::detail
