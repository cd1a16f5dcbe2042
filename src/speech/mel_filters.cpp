#include "speech/mel_filters.h"

#include <algorithm>
#include <cmath>

namespace sorafumi::speech {

namespace {

constexpr double kNyquist = 16000 / 2.0;

// Slaney's scale: linear below 1 kHz, logarithmic above.
double toMel(double hz) {
  return hz >= 1000.0 ? 15.0 + std::log(std::max(hz, 1e-10) / 1000.0) / (std::log(6.4) / 27.0)
                      : hz / (200.0 / 3);
}

double toHz(double mel) {
  return mel >= 15.0 ? 1000.0 * std::exp((std::log(6.4) / 27.0) * (mel - 15.0)) : mel * (200.0 / 3);
}

// numpy.linspace: start + i * step, the last one exactly `stop`.
std::vector<double> linspace(double start, double stop, int count) {
  std::vector<double> values(static_cast<size_t>(count));
  const double step = (stop - start) / (count - 1);
  for (int i = 0; i < count; ++i) values[static_cast<size_t>(i)] = i * step + start;
  values.back() = stop;
  return values;
}

}  // namespace

std::vector<float> melFilters(int mels) {
  const std::vector<double> bins = linspace(0, kNyquist, kFrequencyBins);
  std::vector<double> points = linspace(toMel(0.0), toMel(kNyquist), mels + 2);
  for (double& point : points) point = toHz(point);

  std::vector<float> filters;
  filters.reserve(static_cast<size_t>(mels) * kFrequencyBins);
  for (size_t m = 0; m < static_cast<size_t>(mels); ++m) {
    const double below = points[m + 1] - points[m];
    const double above = points[m + 2] - points[m + 1];
    const double norm = 2.0 / (points[m + 2] - points[m]);
    for (const double bin : bins) {
      const double lower = -(points[m] - bin) / below;
      const double upper = (points[m + 2] - bin) / above;
      const double weight = std::min(lower, upper);
      // A zero keeps its sign, as numpy's maximum leaves it (the first band's first weight is
      // -0): the filters are then bit for bit those that tools computing them in numpy write.
      filters.push_back(static_cast<float>((weight > 0 || weight == 0 ? weight : 0.0) * norm));
    }
  }
  return filters;
}

}  // namespace sorafumi::speech
