/*
 * Builds the process's one umx transform on first use, then only hands it out.
 */
#include "families/umx/umx_stft.h"

#include "families/umx/umx_constants.h"

const Stft &umx_stft() {
  // A function-local static: concurrent first callers wait until construction finishes.
  static const Stft stft(
      StftShape{N_FFT, HOP, StftWindow::HannPeriodic, 1.0f, StftPadding::Zeros, 0});
  return stft;
}
