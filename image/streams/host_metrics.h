// The host's SSIM and PSNR: scikit-image's structural_similarity (default
// window, constants and sample covariances) and peak_signal_noise_ratio,
// with their argument rules, default data ranges, warnings and errors; the
// sums run natively.
#pragma once

#include <pybind11/pybind11.h>

namespace vexto::image {

// structural_similarity(im1, im2, data_range=..., channel_axis=...): any
// numeric arrays of equal shape, read in the library's float type (float32
// for float16 and float32 samples, float64 otherwise), the channels on any
// axis. Planes of two axes are scored; arrays whose planes have another
// number of axes are refused with ValueError. GIL held; released for the
// sums.
pybind11::object host_structural_similarity(const pybind11::object& im1, const pybind11::object& im2,
                                            const pybind11::object& data_range,
                                            const pybind11::object& channel_axis);

// peak_signal_noise_ratio(image_true, image_test, data_range=...): arrays of
// any shape. GIL held.
pybind11::object host_peak_signal_noise_ratio(const pybind11::object& image_true, const pybind11::object& image_test,
                                              pybind11::object data_range);

}  // namespace vexto::image
