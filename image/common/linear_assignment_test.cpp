#include "image/common/linear_assignment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

namespace vexto::image {
namespace {

double Total(const std::vector<double>& cost, size_t cols, const Assignment& a) {
  double total = 0;
  for (size_t k = 0; k < a.rows.size(); ++k) total += cost[a.rows[k] * cols + a.cols[k]];
  return total;
}

// Exhaustive minimum over all injective row-to-column maps (rows <= cols).
double BruteForce(const std::vector<double>& cost, size_t rows, size_t cols) {
  std::vector<size_t> perm(cols);
  std::iota(perm.begin(), perm.end(), 0);
  double best = std::numeric_limits<double>::infinity();
  do {
    double total = 0;
    for (size_t i = 0; i < rows; ++i) total += cost[i * cols + perm[i]];
    best = std::min(best, total);
  } while (std::next_permutation(perm.begin(), perm.end()));
  return best;
}

TEST(LinearAssignmentTest, MatchesExhaustiveSearch) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> value(0, 1);
  for (size_t rows = 1; rows <= 5; ++rows) {
    for (size_t cols = rows; cols <= 6; ++cols) {
      std::vector<double> cost(rows * cols);
      for (double& c : cost) c = value(rng);
      const Assignment a = linear_sum_assignment(cost.data(), rows, cols);
      ASSERT_EQ(a.rows.size(), rows);
      EXPECT_NEAR(Total(cost, cols, a), BruteForce(cost, rows, cols), 1e-12);
      // The transpose gives the same total, rows ascending.
      std::vector<double> t(cost.size());
      for (size_t i = 0; i < rows; ++i)
        for (size_t j = 0; j < cols; ++j) t[j * rows + i] = cost[i * cols + j];
      const Assignment b = linear_sum_assignment(t.data(), cols, rows);
      ASSERT_EQ(b.rows.size(), rows);
      EXPECT_TRUE(std::is_sorted(b.rows.begin(), b.rows.end()));
      EXPECT_NEAR(Total(t, rows, b), Total(cost, cols, a), 1e-12);
    }
  }
}

TEST(LinearAssignmentTest, ConstantMatrixGivesTheIdentity) {
  std::vector<double> cost(9, 1.0);
  const Assignment a = linear_sum_assignment(cost.data(), 3, 3);
  EXPECT_EQ(a.cols, (std::vector<int64_t>{0, 1, 2}));
}

TEST(LinearAssignmentTest, RejectsInvalidAndInfeasibleMatrices) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> with_nan{std::nan(""), 1, 1, 1};
  EXPECT_THROW(linear_sum_assignment(with_nan.data(), 2, 2), std::invalid_argument);
  std::vector<double> minus_inf{-inf, 1, 1, 1};
  EXPECT_THROW(linear_sum_assignment(minus_inf.data(), 2, 2), std::invalid_argument);
  std::vector<double> infeasible{inf, inf, 1, inf};
  EXPECT_THROW(linear_sum_assignment(infeasible.data(), 2, 2), std::invalid_argument);
  std::vector<double> feasible{inf, 1, 1, inf};
  EXPECT_EQ(linear_sum_assignment(feasible.data(), 2, 2).cols, (std::vector<int64_t>{1, 0}));
}

TEST(LinearAssignmentTest, EmptyMatrix) {
  EXPECT_TRUE(linear_sum_assignment(nullptr, 0, 3).rows.empty());
}

}  // namespace
}  // namespace vexto::image
