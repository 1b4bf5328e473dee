#include "image/common/linear_assignment.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include "core/host_signals.h"

namespace vexto::image {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Solves with rows <= cols; returns the column of each row.
class Solver {
 public:
  Solver(const double* cost, size_t rows, size_t cols)
      : cost_(cost), rows_(rows), cols_(cols), u_(rows, 0.0), v_(cols, 0.0),
        shortest_(cols), path_(cols, -1), col4row_(rows, -1), row4col_(cols, -1),
        seen_row_(rows), seen_col_(cols), remaining_(cols), dist_(cols), dual_(cols) {}

  std::vector<int64_t> solve() {
    for (size_t row = 0; row < rows_; ++row) {
      poll_host_signals();  // a path costs rows x cols: a thousand rows take seconds
      double min_value = 0;
      const int64_t sink = augmenting_path(row, min_value);
      if (sink < 0) throw std::invalid_argument("cost matrix is infeasible");
      // Dual update keeps reduced costs non-negative.
      u_[row] += min_value;
      for (size_t i = 0; i < rows_; ++i) {
        if (seen_row_[i] && i != row) u_[i] += min_value - shortest_[col4row_[i]];
      }
      for (size_t j = 0; j < cols_; ++j) {
        if (seen_col_[j]) v_[j] -= min_value - shortest_[j];
      }
      // Flip the assignment along the path back to `row`.
      int64_t j = sink;
      for (;;) {
        const int64_t i = path_[j];
        row4col_[j] = i;
        std::swap(col4row_[i], j);
        if (static_cast<size_t>(i) == row) break;
      }
    }
    return col4row_;
  }

 private:
  // Dijkstra over reduced costs from `start` to the nearest free column.
  // The columns not yet reached are kept in SciPy's order (reversed, then
  // swap-removed), with their distance and dual beside them so the scan
  // reads them in sequence; the reduced cost is evaluated left to right as
  // SciPy's solver does, so ties fall the same way.
  int64_t augmenting_path(size_t start, double& min_value) {
    size_t left = cols_;
    size_t* __restrict const col = remaining_.data();
    double* __restrict const dist = dist_.data();
    double* __restrict const dual = dual_.data();
    for (size_t k = 0; k < cols_; ++k) {
      col[k] = cols_ - k - 1;
      dist[k] = kInf;
      dual[k] = v_[col[k]];
    }
    std::fill(seen_row_.begin(), seen_row_.end(), 0);
    std::fill(seen_col_.begin(), seen_col_.end(), 0);
    int64_t* __restrict const path = path_.data();
    const int64_t* __restrict const row4col = row4col_.data();
    double reached = 0;
    int64_t sink = -1;
    size_t i = start;
    while (sink == -1) {
      size_t index = cols_;
      double lowest = kInf;
      seen_row_[i] = 1;
      const double* __restrict const row = cost_ + i * cols_;
      const double ui = u_[i];
      for (size_t k = 0; k < left; ++k) {
        const size_t j = col[k];
        const double r = reached + row[j] - ui - dual[k];
        double d = dist[k];
        if (r < d) {
          path[j] = static_cast<int64_t>(i);
          d = r;
          dist[k] = r;
        }
        // Among equal distances prefer a free column: it ends the search.
        if (d < lowest || (d == lowest && row4col[j] == -1)) {
          lowest = d;
          index = k;
        }
      }
      reached = lowest;
      if (index == cols_ || reached == kInf) return -1;
      const size_t j = col[index];
      shortest_[j] = dist[index];
      if (row4col[j] == -1) {
        sink = static_cast<int64_t>(j);
      } else {
        i = static_cast<size_t>(row4col[j]);
      }
      seen_col_[j] = 1;
      --left;
      col[index] = col[left];
      dist[index] = dist[left];
      dual[index] = dual[left];
    }
    min_value = reached;
    return sink;
  }

  const double* cost_;
  const size_t rows_, cols_;
  std::vector<double> u_, v_, shortest_;
  std::vector<int64_t> path_, col4row_, row4col_;
  std::vector<char> seen_row_, seen_col_;
  std::vector<size_t> remaining_;  // columns not yet reached, in scan order
  std::vector<double> dist_, dual_;  // their distance and dual, by position
};

}  // namespace

Assignment linear_sum_assignment(const double* cost, size_t rows, size_t cols) {
  const size_t n = rows * cols;
  for (size_t k = 0; k < n; ++k) {
    if (std::isnan(cost[k]) || cost[k] == -kInf) {
      throw std::invalid_argument("matrix contains invalid numeric entries");
    }
  }
  Assignment out;
  if (rows == 0 || cols == 0) return out;
  if (rows <= cols) {
    out.cols = Solver(cost, rows, cols).solve();
    out.rows.resize(rows);
    std::iota(out.rows.begin(), out.rows.end(), 0);
    return out;
  }
  // More rows than columns: solve the transpose, then order by row.
  std::vector<double> transposed(n);
  for (size_t i = 0; i < rows; ++i) {
    for (size_t j = 0; j < cols; ++j) transposed[j * rows + i] = cost[i * cols + j];
  }
  const std::vector<int64_t> row_of_col = Solver(transposed.data(), cols, rows).solve();
  std::vector<size_t> order(cols);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return row_of_col[a] < row_of_col[b]; });
  for (size_t c : order) {
    out.rows.push_back(row_of_col[c]);
    out.cols.push_back(static_cast<int64_t>(c));
  }
  return out;
}

}  // namespace vexto::image
