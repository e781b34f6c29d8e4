#include "dsp/spectral_frame.h"

namespace zel::dsp {

double spectralRateHz(double sampleRateHz) noexcept { return sampleRateHz; }
int spectralFrameSize(double) noexcept { return 2048; }
int frequencyBin(double, int, double) noexcept { return 0; }
std::vector<double> analysisWindow(int) { return {}; }
std::vector<double> synthesisWindow(int) { return {}; }
void Fft::prepare(int) {}
void Fft::forward(std::complex<double>*) const noexcept {}
void Fft::inverse(std::complex<double>*) const noexcept {}
void Fft::transform(std::complex<double>*, bool) const noexcept {}
void SpectralFrame::prepare(double, int) {}
FrameShape SpectralFrame::analysePower() noexcept { return {}; }
GovernorFeatures SpectralFrame::governorFeatures() noexcept { return {}; }
AttenuatorFeatures SpectralFrame::attenuatorFeatures(const std::complex<double>*, const std::complex<double>*) noexcept { return {}; }
double binPower(std::complex<double>) noexcept { return 0.0; }

} // namespace zel::dsp
