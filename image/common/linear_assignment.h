// Optimal one-to-one assignment on a rectangular cost matrix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace vexto::image {

struct Assignment {
  std::vector<int64_t> rows;  // ascending
  std::vector<int64_t> cols;  // the column of each row
};

// Chooses min(rows, cols) (row, column) pairs, no row or column twice, of
// minimum total cost, by shortest augmenting paths with dual variables
// (Jonker-Volgenant as refined by Crouse): the solver SciPy uses, with the
// same tie rules. `cost` holds rows x cols doubles, row by row. Throws
// std::invalid_argument "matrix contains invalid numeric entries" for NaN or
// -inf, and "cost matrix is infeasible" when +inf entries leave no complete
// assignment of finite cost. Polls the host's signals (poll_host_signals)
// once per row.
Assignment linear_sum_assignment(const double* cost, size_t rows, size_t cols);

}  // namespace vexto::image
